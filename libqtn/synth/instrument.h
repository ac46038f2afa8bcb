#pragma once
// The instrument: two 256-sample waves built by additive synthesis from
// eight weighted harmonics of a source wave each, edited live by the keys.
// Its state and edits are the engine's (engine.h).
#include <cstdint>

constexpr int kWeightCount = 16;        // two banks of eight
constexpr int kInstrumentWaveSize = 512; // lower wave 0-255, upper wave 256-511

extern const uint8_t HarmonicPresets[3][kWeightCount];
