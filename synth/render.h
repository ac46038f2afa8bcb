#pragma once
// Offline rendering: the player's audio path (AudioCallback on 2048-frame
// buffers, ticks included) driven without a device. Used by qtntool, the
// tests and the benchmarks; the output is the player's, frame for frame.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "song/song.h"

struct RenderSettings {
  bool muted[kMaxVoices] = {};  // VoiceMuted for the render
  bool foldPulse = false;       // FoldPulse for the render
};

// Copies `bytes` into SongImage and checks it with PrepareSong.
SongRefusal LoadSongFromBytes(std::string_view bytes);

// Puts the loaded song at its start in the state a fresh program has (every
// voice register 0, PlayTime 0, ChannelRows 0, scope silent), with the given
// mutes and FoldPulse, then starts it as the player does: CurrentRow 0 and
// ResetVoicesForSongStart. The instrument waves are left as they are.
void StartOfflineRender(const RenderSettings& settings);

// Renders the next `frames` frames into `out` (S16LE stereo, 4 bytes a
// frame) through AudioCallback, 2048 frames per call; a last call of fewer
// frames gives the first frames of a full buffer.
void RenderFrames(uint8_t* out, size_t frames);

// Frames from the song's start to its last row and then `loops` times round
// its loop (RowCount + loops * (RowCount - LoopRow) ticks); saturates.
uint64_t SongFrames(uint64_t loops);
