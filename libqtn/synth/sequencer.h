#pragma once
// The sequencer tick turns one row of the song into voice registers
// (Engine::SequencerTick); its constants.
#include <cstdint>

#include "song/song.h"

constexpr uint32_t kPlayTimeUnitsPerSecond = 300000;
constexpr uint32_t kPlayTimeLimit = 1799999999;
constexpr uint8_t LevelShift[4] = {0, 1, 3, 16};
constexpr uint8_t VoiceAttenuation[kMaxVoices] = {0, 1, 2, 2, 3, 3, 3, 3};
