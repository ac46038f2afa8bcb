#pragma once
// A song's sound as qtntool makes it: a fresh player per render, set up as
// the options say, and the loudness of what it renders.
#include <cstdint>
#include <functional>
#include <memory>

#include "loudness/loudness.h"
#include "tools/qtntool.h"

struct PlaySettings {
  bool muted[QTN_MAX_VOICES] = {};
  bool foldPulse = false;
  int preset = -1;  // 0 .. 2, or none
};

// A player of its own with `song` loaded and set as `settings`: the state a
// fresh player starts a song in. Throws std::runtime_error on failure.
Player PlayerFor(const ToolSong& song, const PlaySettings& settings);

// Frames in one render step; a multiple of the engine's 2048-frame steps.
constexpr size_t kRenderBlockFrames = 16 * 2048;

// Renders `frames` frames from `player` in steps of at most
// kRenderBlockFrames, handing each step to `sink`; the last `fadeFrames` of
// them fade out along the library's curve (for a length the player's loop
// limit does not end: a loop limit's end fades through qtn_player_set_fade).
// Returns the frames rendered (fewer only when the loop limit ends first).
uint64_t RenderFrames(qtn_player* player, uint64_t frames, uint64_t fadeFrames,
                      const std::function<void(int16_t* stereo, size_t frames)>& sink);

// The same fade the library applies: frame `at` of a render ending at
// `end`, the fade covering its last `fade` frames.
void FadeFrames(int16_t* stereo, size_t frames, uint64_t at, uint64_t end, uint64_t fade);

// EBU R128 integrated loudness and true peak of interleaved stereo at the
// player's rate, as loudness::Meter measures them, in a third of the time on
// three cores: libebur128's true peak (its 4x oversampling) costs four times
// its loudness, so each channel's true peak has a meter and a thread of its
// own while the caller's thread renders and measures the loudness.
class ParallelMeter {
 public:
  ParallelMeter();
  ~ParallelMeter();
  ParallelMeter(const ParallelMeter&) = delete;
  ParallelMeter& operator=(const ParallelMeter&) = delete;
  void Add(const int16_t* stereo, size_t frames);
  // Waits for the peak meters; call once, after the last Add.
  loudness::Measure Result();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// Measures EBU R128 integrated loudness and true peak of `frames` frames of
// `player` (as RenderFrames renders them), at the player's rate.
loudness::Measure MeasureLoudness(qtn_player* player, uint64_t frames, uint64_t fadeFrames);

// Loudness of `song`'s exact default length (to the last row, then once round
// the loop), from a fresh player.
loudness::Measure MeasureDefaultLength(const ToolSong& song);
