#pragma once
// The engine's tables. The wave index tables depend on nothing and are
// constants shared by every engine; the pitch table (for an output rate),
// the noise table and the sine waves belong to an engine (see engine.h).
//
// Phase convention: a voice's phase is u32; bits 16-23 are the phase byte
// (position in one waveform cycle), bits 20-31 index NoiseTable.
#include <array>
#include <cstdint>

constexpr int kPitchTableSize = 4096;
constexpr int kNoiseTableSize = 4096;
constexpr int kSourceWaveSize = 512;
constexpr uint32_t kNoiseSeed = 0x12345678;

using WaveIndexRows = std::array<std::array<uint16_t, 256>, 256>;
// [phase byte][pulse width] -> 0..511: where a cycle split at the pulse
// width reads the instrument waves.
extern const WaveIndexRows WaveIndexTable;
// The same entries with the pulse width major: a voice keeps one pulse width
// for a whole cycle, so the mixer walks one contiguous row of this copy.
extern const WaveIndexRows WaveIndexByPulse;
