// The sound device through SDL's audio alone: no window, no video. The
// callback renders from the player it has been handed and does nothing
// else; everything else happens on the main thread.
#ifndef QTNPLAY_SOUND_SDL_H
#define QTNPLAY_SOUND_SDL_H

#include <atomic>
#include <cstdint>
#include <string>

#include "qtn.h"

class Sound {
 public:
  // The callback renders this many frames at a time (171 ms), and the
  // device asks for them once in a buffer's length: the audio thread wakes
  // six times a second, and a key is heard within a buffer or two.
  static constexpr unsigned kBufferFrames = 8192;
  static constexpr uint64_t kBufferMs = kBufferFrames * 1000 / QTN_PLAYER_RATE;

  Sound() = default;
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;
  ~Sound() { Close(); }

  // Opens the device for 48000 Hz 16-bit stereo, paused and silent.
  // Returns "" or SDL's reason. What the sound library prints meanwhile
  // reaches standard error only when `verbose`.
  std::string Open(bool verbose = false);
  void Close();

  // Hands `player` (nullptr: silence) to the callback, waiting out a
  // callback in progress; the previous player and a queued one are then the
  // caller's again. A `gainDb` other than 0 scales what the player renders
  // (--normalize); 0 leaves the exact output.
  void Play(qtn_player* player, double gainDb = 0.0);
  // The player to go on with, in the same buffer, when the one playing
  // ends, so that one song follows another without a gap. The callback
  // takes it at most once; Switched() then tells, until the next Play.
  void Queue(qtn_player* next, double gainDb = 0.0);
  bool Switched() const { return switched_.load(std::memory_order_relaxed); }
  // After a switch: the queued player is now the one playing.
  void Adopt();
  void Pause(bool paused);
  // While paused the callback does not run, so nothing takes over a seek
  // the engine's worker has finished: this does, as the next buffer would,
  // so that a seek made while paused lands (the position and the read-outs
  // show its target). Nothing when the worker is not there yet.
  void TakeOverSeek(qtn_player* player);

  // The player's end was reached: it rendered fewer frames than asked.
  bool Ended() const { return ended_.load(std::memory_order_relaxed); }
  // SDL reports the device stopped (lost or failed) while open.
  bool Lost() const;

 private:
  static void Fill(void* userdata, unsigned char* stream, int length);

  std::atomic<qtn_player*> player_{nullptr};
  std::atomic<qtn_player*> next_{nullptr};
  std::atomic<double> gain_{0.0};
  std::atomic<double> nextGain_{0.0};
  std::atomic<bool> switched_{false};
  std::atomic<bool> ended_{false};
  bool open_ = false;
};

#endif  // QTNPLAY_SOUND_SDL_H
