#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The sequencer tick turns one row of the song into voice registers
// (Engine::SequencerTick); its constants and the song's tick timing. Where
// the song is and what the last tick fetched are the engine's state (state.h).
#include <cstdint>

#include "song/song.h"

namespace qtn {

constexpr uint32_t kPlayTimeUnitsPerSecond = 300000;
constexpr uint32_t kPlayTimeLimit = 1799999999;
constexpr uint8_t LevelShift[4] = {0, 1, 3, 16};
constexpr uint8_t VoiceAttenuation[kMaxVoices] = {0, 1, 2, 2, 3, 3, 3, 3};
// Rounding to the nearest frame starts half a frame in.
constexpr uint32_t kHalfFrame = kPlayerRate / 2;

// Tick timing. At kPlayerRate every tick lasts song.SamplesPerTick frames.
// At other rates tick i starts at the frame nearest its time in the player,
// i * SamplesPerTick * OutputRate / kPlayerRate, so that tempo and length
// match the player's to within a frame; a tick may then last no frame at
// all, and several ticks fall in one frame. The engine's TickRemainder
// carries the next tick's start (Engine::NextTickFrames).
struct Sequencer {
  uint64_t TickStep = 0;  // SamplesPerTick * OutputRate: a tick in 1/kPlayerRate frames
  void PrepareTicks(uint32_t samplesPerTick, uint32_t outputRate) { TickStep = uint64_t{samplesPerTick} * outputRate; }
  // The frame tick `ticks` starts at from the song's start; saturates.
  uint64_t TickStartFrame(uint64_t ticks) const;
};

}  // namespace qtn
