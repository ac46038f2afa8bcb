#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The engine's state as plain data, in two parts that the engine holds whole
// (engine.h), so that each is taken, kept or put back with one copy:
//
// - EngineState: where the play is and what sounds, the registers of every
//   voice, the rows the last tick fetched and the sequencer's counters. A
//   checkpoint, a saved state, a seek's hand-over and a published snapshot
//   are each one copy of it.
// - SoundSettings: what the keys set, the instrument's waves, the mutes and
//   the fold. A player's control thread keeps its own and sends it whole to
//   the renderer (qtn_player.h); the renderer takes it on at the start of a
//   render.
//
// Neither holds a pointer, an atomic or padding: equal states are equal bytes.
#include <cstdint>
#include <type_traits>

#include "song/song.h"

namespace qtn {

constexpr int kInstrumentWaveSize = 512;  // lower wave 0-255, upper wave 256-511

// One voice's registers. The tick sets increment .. rightShift from the row,
// the mixer moves phase, filterLevel, latchedPulse and lastPhaseByte.
struct VoiceRegister {
  uint32_t increment;
  uint32_t phase;
  uint8_t pulse;
  uint8_t volume;
  uint8_t cutoff;
  uint8_t filterLevel;
  uint8_t leftShift;
  uint8_t rightShift;
  uint8_t latchedPulse;
  uint8_t lastPhaseByte;
  bool noise;
  uint8_t unused[3];
};

struct EngineState {
  VoiceRegister VoiceRegisters[kMaxVoices];
  ChannelRow ChannelRows[kMaxVoices];  // entries 0 .. VoiceCount - 1 are the song's
  uint64_t Position;       // frames rendered since the song's start
  uint32_t CurrentRow;     // the row the next tick plays; below the song's RowCount
  uint32_t TickCountdown;  // frames before the next tick
  uint32_t TickRemainder;  // the next tick's start past its frame, in 1/kPlayerRate frames
  uint32_t PlayTime;       // 1/300000 s, capped; carries over from song to song
};

struct SoundSettings {
  uint8_t InstrumentWaves[kInstrumentWaveSize];
  bool VoiceMuted[kMaxVoices];
  bool FoldPulse;
  uint8_t unused[3];
  // Counts the changes: a checkpoint made under one count is passed over
  // under another.
  uint32_t Version;
};

static_assert(std::is_trivially_copyable_v<EngineState> && std::is_trivially_copyable_v<SoundSettings>);
static_assert(std::has_unique_object_representations_v<EngineState>);
static_assert(std::has_unique_object_representations_v<SoundSettings>);
static_assert(sizeof(EngineState) <= 256, "qtn.h states a checkpoint's size");

}  // namespace qtn
