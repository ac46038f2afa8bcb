#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The engine's tables. The wave index tables depend on nothing and are
// constants shared by every engine; the pitch table (for an output rate),
// the noise table and the sine waves belong to an engine (see engine.h).
//
// Phase convention: a voice's phase is u32; bits 16-23 are the phase byte
// (position in one waveform cycle), bits 20-31 index NoiseTable.
#include <array>
#include <cstdint>
#include <random>

namespace qtn {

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

// An engine's own tables: built once, for its output rate, at construction.
struct Tables {
  explicit Tables(uint32_t outputRate) : OutputRate(outputRate) { InitSynthTables(); }

  uint32_t OutputRate;
  uint32_t PitchTable[kPitchTableSize];  // hertz -> phase increment per frame
  uint8_t NoiseTable[kNoiseTableSize];
  uint8_t SineWave[kSourceWaveSize];        // 128 is zero; period 511 samples
  uint8_t ShiftedSineWave[kSourceWaveSize]; // the same, delayed by 127 samples
  // The engine's one generator. std::mt19937 is the reference MT19937 and
  // its seeding is init_genrand, so every engine draws the same stream.
  std::mt19937 Generator;

  // Builds every table; seeds the generator. Once, at construction.
  void InitSynthTables();
  void BuildSineWaves();
  // Recomputes PitchTable for OutputRate.
  void BuildPitchTable();
  // PitchTable[((256 + note) * 8) >> (7 - octave)]; octave 0-7.
  uint32_t PitchIncrement(uint8_t note, uint8_t octave) const;
  // Seeds the generator with `seed` and fills NoiseTable with RandomBelow(256).
  void FillNoiseTable(uint32_t seed);
  // The top bits of the next MT19937 output scaled to 0 .. n-1 (n at least 1).
  uint32_t RandomBelow(uint32_t n);
};

}  // namespace qtn
