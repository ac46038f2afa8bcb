#pragma once
// A song's sound as qtntool makes it: a fresh player per render, set up as
// the options say.
#include <cstdint>
#include <functional>
#include <memory>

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
// kRenderBlockFrames, handing each step to `sink`. Returns the frames
// rendered (fewer only when the player's play ends first).
uint64_t RenderFrames(qtn_player* player, uint64_t frames,
                      const std::function<void(int16_t* stereo, size_t frames)>& sink);
