#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The sequencer tick turns one row of the song into voice registers
// (Engine::SequencerTick); its constants.
#include <atomic>
#include <cstdint>

#include "song/song.h"

namespace qtn {

constexpr uint32_t kPlayTimeUnitsPerSecond = 300000;
constexpr uint32_t kPlayTimeLimit = 1799999999;
constexpr uint8_t LevelShift[4] = {0, 1, 3, 16};
constexpr uint8_t VoiceAttenuation[kMaxVoices] = {0, 1, 2, 2, 3, 3, 3, 3};

// The sequencer's state: where the song is, what the last tick fetched,
// the keys' mutes and fold, and when the next tick falls.
struct Sequencer {
  // The row that the next tick plays. Advanced by the audio thread; moved
  // by the main thread only while it holds the audio lock.
  std::atomic<uint32_t> CurrentRow{0};
  // One entry per voice; FetchRow fills entries 0 .. VoiceCount - 1.
  ChannelRow ChannelRows[kMaxVoices];
  // Written by the keys, read by the tick.
  std::atomic<bool> VoiceMuted[kMaxVoices] = {};
  std::atomic<bool> FoldPulse{false};
  // Written by the tick, read by the screen; 1/300000 s, capped.
  std::atomic<uint32_t> PlayTime{0};

  // Tick timing. At kPlayerRate every tick lasts song.SamplesPerTick frames.
  // At other rates tick i starts at the frame nearest its time in the
  // player, i * SamplesPerTick * OutputRate / kPlayerRate, so that tempo and
  // length match the player's to within a frame; a tick may then last no
  // frame at all, and several ticks fall in one frame.
  uint64_t TickStep = 0;        // SamplesPerTick * OutputRate: a tick in 1/kPlayerRate frames
  uint32_t TickRemainder = 0;   // the next tick's start past its frame, in 1/kPlayerRate frames
  void PrepareTicks(uint32_t samplesPerTick, uint32_t outputRate);
  // Song start: tick 0 starts on frame 0.
  void RestartTicks();
  // The length of the next tick in frames; advances TickRemainder.
  uint32_t NextTickFrames();
  // The frame tick `ticks` starts at from the song's start; saturates.
  uint64_t TickStartFrame(uint64_t ticks) const;
};

}  // namespace qtn
