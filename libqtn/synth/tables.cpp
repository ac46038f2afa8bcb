#include "synth/tables.h"

#include <cmath>
#include <numbers>

namespace qtn {


namespace {

constexpr int kSinePeriod = 511;  // entry 511 repeats entry 0
constexpr double kSineAmplitude = 127.0;
constexpr int kShiftedSineDelay = 127;

// Cycle split at pulse width w: phase bytes 0..w stretch the upper wave over
// w + 1 steps, the rest play the lower wave.
constexpr uint16_t WaveIndex(int p, int w) {
  int q = (256 * p) / (w + 1);
  return q <= 255 ? static_cast<uint16_t>(256 + q) : static_cast<uint16_t>((256 * (p - w)) / (256 - w));
}

constexpr WaveIndexRows BuildWaveIndexTable(bool pulseMajor) {
  WaveIndexRows rows{};
  for (int w = 0; w < 256; ++w) {
    for (int p = 0; p < 256; ++p) (pulseMajor ? rows[w][p] : rows[p][w]) = WaveIndex(p, w);
  }
  return rows;
}

uint8_t SineSample(int j) {
  double angle = 2.0 * std::numbers::pi * j / kSinePeriod;
  return static_cast<uint8_t>(std::lround(kSineAmplitude * std::sin(angle)) + 128);
}

}  // namespace

constexpr WaveIndexRows WaveIndexTable = BuildWaveIndexTable(false);
constexpr WaveIndexRows WaveIndexByPulse = BuildWaveIndexTable(true);

void Tables::InitSynthTables() {
  // The order fixes the random stream: the noise takes the first draws.
  FillNoiseTable(kNoiseSeed);
  BuildPitchTable();
  BuildSineWaves();
}

void Tables::BuildSineWaves() {
  for (int j = 0; j < kSourceWaveSize; ++j) {
    SineWave[j] = SineSample(j);
    ShiftedSineWave[j] = SineSample(j - kShiftedSineDelay);
  }
}

void Tables::BuildPitchTable() {
  for (uint32_t f = 0; f < kPitchTableSize; ++f) {
    PitchTable[f] = static_cast<uint32_t>((static_cast<uint64_t>(f) << 24) / OutputRate);
  }
}

uint32_t Tables::PitchIncrement(uint8_t note, uint8_t octave) const {
  return PitchTable[((256u + note) * 8u) >> (7 - (octave & 7))];
}

void Tables::FillNoiseTable(uint32_t seed) {
  Generator.seed(seed);
  for (int i = 0; i < kNoiseTableSize; ++i) NoiseTable[i] = static_cast<uint8_t>(RandomBelow(256));
}

uint32_t Tables::RandomBelow(uint32_t n) {
  uint64_t g = static_cast<uint32_t>(Generator());
  return static_cast<uint32_t>((g * n) >> 32);
}

}  // namespace qtn
