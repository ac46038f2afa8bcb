#pragma once
// The audio device the window player's engine plays on. The device calls
// are SDL glue; an offline stand-in (no device: tests, tools, the page)
// opens nothing and locks nothing, so that the same code runs without one.
#include "qtn.h"

// Whether the sound library may print its own messages (RODIZAR_VERBOSE set,
// not empty and not 0); otherwise they are kept quiet.
bool VerboseSoundLibrary();

class AudioOutput {
 public:
  // The device plays `player`, which outlives it.
  explicit AudioOutput(qtn_player* player) : player_(player) {}
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  qtn_player* Player() const { return player_; }
  // Opens QTN_PLAYER_RATE, S16LE stereo, 2048-frame buffers, paused; the
  // callback renders the player. False when no device would open.
  bool Open();
  // Starts the opened device.
  void Resume();
  // Stops and closes the device, if open.
  void Close();
  // The device's lock: while it is held no render of the player runs, so
  // the calls that need it (seeks) may be made.
  void Lock();
  void Unlock();

 private:
  qtn_player* player_;
  bool open_ = false;
  // Fell back to silence once, and keeps to it (the device glue only; the
  // offline stand-in has no device to fall back from).
  [[maybe_unused]] bool silent_ = false;
};
