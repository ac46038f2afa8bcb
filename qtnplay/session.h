// The playlist and the song playing: which file comes next, what the keys
// and the bus ask for, what the status block shows. The main loop is
// Session::Run; everything it does runs on the main thread, but the sound.
#ifndef QTNPLAY_SESSION_H
#define QTNPLAY_SESSION_H

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "measuring.h"
#include "mpris.h"
#include "options.h"
#include "qtn.h"
#include "screen.h"
#include "sound_sdl.h"

// How a song's play ended. Switched: the song ended and the queued next one
// plays on without a gap.
enum class Outcome { Ended, Switched, Next, Previous, Quit, Refused, Signal, SoundLost };

class Session {
 public:
  Session(const Options& options, Sound& sound, Screen& screen, Mpris& mpris);
  ~Session() { Release(); }

  // Plays the list to its end, or until a key, a signal or the sound
  // device ends it.
  Outcome Run();

  // Takes the players back from the sound device and frees them.
  void Release();

  bool Skipped() const { return skipped_; }
  bool LostOutput() const { return lostOutput_; }
  // What could not be said on standard error while the screen was in use.
  const std::vector<std::string>& Deferred() const { return deferred_; }

 private:
  // A fresh player with the song at `at` in the list loaded, set to the
  // list's options, mutes and fold, and the file's bytes in `song`; nullptr
  // when the file is refused, which is then reported and marked.
  qtn_player* Prepare(size_t at, std::string& song);
  // Whether the gain of the song at `at` (bytes `song`) is known; when not,
  // its measurement is started unless already under way.
  bool Measured(size_t at, const std::string& song);
  // Takes what the measurement has done since the last look, and tells the
  // bus of a seek the sound has taken over.
  void LookAtWork();

  // Readies the song that follows `at` when this one ends by itself, and
  // hands it to the sound device to go on with in the same buffer.
  void QueueAfter(size_t at);

  // Plays the song at `at` in the list from row 0, in a fresh player, until
  // it ends or something moves on.
  Outcome Play(size_t at);

  std::optional<Outcome> Obey(const Command& command);

  void Pause(bool paused);
  // A seek while stopped leaves the stop: the player is then paused.
  void LeaveStop();

  // The frame `frames` from where the sound is (back when negative), or
  // from the target of a seek under way.
  uint64_t Moved(int64_t frames) const;
  // A target asked over the bus, held within kRemoteSeekReachFrames under --forever.
  uint64_t RemoteReach(uint64_t frame) const;
  // Starts an exact seek to `frame` on the engine's worker, while the sound
  // plays on from where it is; the sound goes on from the target once the
  // worker is there. A target past a finite play's end ends the play
  // (Outcome::Ended).
  std::optional<Outcome> SeekTo(uint64_t frame);

  // Tells the bus of the song now playing.
  void Tell(size_t at, const std::string& path);

  // Draws the status; true when the sound has moved since the last call.
  bool Show(uint64_t clockMs);

  // Writes a line on standard output. The first that cannot be written (a
  // full disk, a reader gone) is named on standard error and no more are
  // tried; the songs play on, and the exit status tells.
  void Say(const std::string& line);

  void Report(const std::string& path, const std::string& why);

  const Options& options_;
  Sound& sound_;
  Screen& screen_;
  Mpris& mpris_;
  std::vector<size_t> order_;
  std::vector<bool> refused_;
  // Mutes and the fold carry over from song to song, whether from the
  // options or the keys.
  std::array<bool, QTN_MAX_VOICES> muted_{};
  bool fold_ = false;
  bool paused_ = false;
  bool stopped_ = false;  // paused by a stop, at the start
  qtn_player* player_ = nullptr;
  qtn_player* queued_ = nullptr;  // the next song, handed to the sound to follow on
  long queuedAt_ = -1;
  // The bytes of the song playing and of the one queued, to be measured.
  std::string song_;
  std::string queuedSong_;
  bool seekAsked_ = false;  // a seek_async not yet taken over by the sound
  uint64_t seekTarget_ = 0;
  // --normalize: each file's gain, measured once, one file at a time.
  MeasureWork measure_;
  std::vector<double> gains_;
  std::vector<bool> measured_;
  size_t playingAt_ = 0;
  bool waiting_ = false;        // player_ waits for its gain before it sounds
  bool queueLater_ = false;     // the next song is readied once this one sounds
  bool queuedWaiting_ = false;  // queued_ waits for its gain before it is queued
  long refusedCount_ = 0;
  qtn_song_info info_{};
  StatusView view_;
  bool skipped_ = false;
  bool lostOutput_ = false;
  std::vector<std::string> deferred_;
};

#endif  // QTNPLAY_SESSION_H
