#include "synth/tables.h"

#include <cmath>
#include <numbers>
#include <random>

uint32_t OutputRate = 44100;
uint32_t PitchTable[kPitchTableSize];
uint8_t NoiseTable[kNoiseTableSize];
uint16_t WaveIndexTable[256][256];
uint16_t WaveIndexByPulse[256][256];
uint8_t SineWave[kSourceWaveSize];
uint8_t ShiftedSineWave[kSourceWaveSize];

namespace {

// The program's one generator. std::mt19937 is the reference MT19937 and its
// seeding is init_genrand, so every run draws the same stream.
std::mt19937 Generator;

constexpr int kSinePeriod = 511;  // entry 511 repeats entry 0
constexpr double kSineAmplitude = 127.0;
constexpr int kShiftedSineDelay = 127;

// Cycle split at pulse width w: phase bytes 0..w stretch the upper wave over
// w + 1 steps, the rest play the lower wave.
void BuildWaveIndexTable() {
  for (int w = 0; w < 256; ++w) {
    for (int p = 0; p < 256; ++p) {
      int q = (256 * p) / (w + 1);
      uint16_t index = q <= 255 ? static_cast<uint16_t>(256 + q)
                                : static_cast<uint16_t>((256 * (p - w)) / (256 - w));
      WaveIndexTable[p][w] = index;
      WaveIndexByPulse[w][p] = index;
    }
  }
}

uint8_t SineSample(int j) {
  double angle = 2.0 * std::numbers::pi * j / kSinePeriod;
  return static_cast<uint8_t>(std::lround(kSineAmplitude * std::sin(angle)) + 128);
}

void BuildSineWaves() {
  for (int j = 0; j < kSourceWaveSize; ++j) {
    SineWave[j] = SineSample(j);
    ShiftedSineWave[j] = SineSample(j - kShiftedSineDelay);
  }
}

}  // namespace

void InitSynthTables() {
  // The order fixes the random stream: the noise takes the first draws.
  BuildWaveIndexTable();
  FillNoiseTable(kNoiseSeed);
  BuildPitchTable();
  BuildSineWaves();
}

void BuildPitchTable() {
  for (uint32_t f = 0; f < kPitchTableSize; ++f) {
    PitchTable[f] = static_cast<uint32_t>((static_cast<uint64_t>(f) << 24) / OutputRate);
  }
}

uint32_t PitchIncrement(uint8_t note, uint8_t octave) {
  return PitchTable[((256u + note) * 8u) >> (7 - (octave & 7))];
}

void FillNoiseTable(uint32_t seed) {
  Generator.seed(seed);
  for (int i = 0; i < kNoiseTableSize; ++i) NoiseTable[i] = static_cast<uint8_t>(RandomBelow(256));
}

uint32_t RandomBelow(uint32_t n) {
  uint64_t g = static_cast<uint32_t>(Generator());
  return static_cast<uint32_t>((g * n) >> 32);
}
