#pragma once
// The sequencer tick: one row of the song turned into voice registers.
#include <atomic>
#include <cstdint>

#include "song/song.h"

constexpr uint32_t kPlayTimeUnitsPerSecond = 300000;
constexpr uint32_t kPlayTimeLimit = 1799999999;
constexpr uint8_t LevelShift[4] = {0, 1, 3, 16};
constexpr uint8_t VoiceAttenuation[kMaxVoices] = {0, 1, 2, 2, 3, 3, 3, 3};

// Written by the keys, read by the tick.
extern std::atomic<bool> VoiceMuted[kMaxVoices];
extern std::atomic<bool> FoldPulse;
// Written by the tick, read by the screen; 1/300000 s, capped.
extern std::atomic<uint32_t> PlayTime;

// Audio thread only (through AudioCallback). Assumes CurrentRow < RowCount.
void SequencerTick();
