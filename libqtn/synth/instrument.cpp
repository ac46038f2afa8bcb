/*
 * Builds the two instrument waves, each a weighted sum of eight harmonics of its bank's source
 * wave, and edits the weights. The edits change only the editor's own state, so
 * BuildInstrumentWaves must run before they reach the waves; LoadDefaultInstrument does both.
 */
#include "synth/instrument.h"

#include <algorithm>
#include <cstring>

namespace qtn {


const uint8_t HarmonicPresets[3][kWeightCount] = {
    {31, 0, 15, 0, 12, 0, 11, 0, 63, 0, 47, 0, 44, 0, 43, 0},
    {15, 0, 1, 0, 0, 0, 0, 0, 63, 14, 37, 34, 0, 0, 0, 0},
    {0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0},
};

namespace {

constexpr int kHarmonics = 8;
constexpr int kWaveSamples = 256;
constexpr uint8_t kMagnitudeMask = 31;
constexpr uint8_t kInvertBit = 32;
constexpr uint8_t kWeightMask = 63;

int BankOffset(int bank) { return (bank & 1) * kHarmonics; }

}  // namespace

void Instrument::BuildInstrumentWaves(uint8_t (&waves)[kInstrumentWaveSize]) const {
  for (int bank = 0; bank < 2; ++bank) {
    const uint8_t* source = BaseWaves[bank];
    const uint8_t* weights = HarmonicWeights + BankOffset(bank);
    for (int n = 0; n < kWaveSamples; ++n) {
      int acc = 0;
      for (int h = 0; h < kHarmonics; ++h) {
        uint8_t w = weights[h];
        // Harmonic h steps through the source h + 1 samples at a time, wrapping at its end.
        int s = source[((h + 1) * n) % kSourceWaveSize];
        // Inversion is the one's complement of s - 128, so 128 gives -1.
        int v = (w & kInvertBit) ? 127 - s : s - 128;
        // Magnitude 16 is full scale and 31 nearly double: s = 255 gives 31 * 127 / 16 = 246,
        // which the clamp below cuts to 127, stored as 255.
        acc += (w & kMagnitudeMask) * v / 16;
      }
      acc = std::clamp(acc, -128, 127);
      waves[bank * kWaveSamples + n] = static_cast<uint8_t>(acc + 128);
    }
  }
}

void Instrument::LoadHarmonicPreset(int preset) {
  std::memcpy(HarmonicWeights, HarmonicPresets[std::clamp(preset, 0, 2)], kWeightCount);
}

void Instrument::RandomiseBank(int bank, Tables& tables) {
  uint8_t* weights = HarmonicWeights + BankOffset(bank);
  for (int h = 0; h < kHarmonics; ++h) weights[h] = static_cast<uint8_t>(tables.RandomBelow(64));
}

void Instrument::ClearBank(int bank) { std::memset(HarmonicWeights + BankOffset(bank), 0, kHarmonics); }

void Instrument::SwapBanks() {
  // Each harmonic changes bank inverted, so each half of the cycle keeps its polarity.
  for (int h = 0; h < kHarmonics; ++h) {
    // Swapping twice restores the weights, since the second flip of the invert bit undoes the
    // first.
    uint8_t lower = HarmonicWeights[h];
    HarmonicWeights[h] = HarmonicWeights[kHarmonics + h] ^ kInvertBit;
    HarmonicWeights[kHarmonics + h] = lower ^ kInvertBit;
  }
}

void Instrument::StepHarmonic(int harmonic, bool down) {
  // The masks keep the index within 0 to 15 for any `harmonic`.
  uint8_t& weight = HarmonicWeights[(EditBank & kHarmonics) + (harmonic & (kHarmonics - 1))];
  // Wraps in 6 bits: up from 63 gives 0, down from 0 gives 63. Up from 31 gives 32, which is
  // magnitude 0 with the invert bit set.
  weight = static_cast<uint8_t>((weight + (down ? -1 : 1)) & kWeightMask);
}

void Instrument::ToggleEditBank() { EditBank = EditBank == 0 ? kHarmonics : 0; }

void Instrument::SetBaseWave(int bank, const uint8_t* wave) {
  std::memcpy(BaseWaves[bank & 1], wave, kSourceWaveSize);
}

void Instrument::LoadDefaultInstrument(const Tables& tables, uint8_t (&waves)[kInstrumentWaveSize]) {
  LoadHarmonicPreset(0);
  SetBaseWave(0, tables.SineWave);
  SetBaseWave(1, tables.SineWave);
  // Comes last, as it reads the weights and source waves set above.
  BuildInstrumentWaves(waves);
}

}  // namespace qtn
