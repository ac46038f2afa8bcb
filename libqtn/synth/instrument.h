#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The instrument: two 256-sample waves built by additive synthesis from
// eight weighted harmonics of a source wave each, edited live by the keys.
// Its state and edits are the engine's (engine.h).
#include <atomic>
#include <cstdint>

#include "synth/tables.h"

namespace qtn {

constexpr int kWeightCount = 16;        // two banks of eight
constexpr int kInstrumentWaveSize = 512; // lower wave 0-255, upper wave 256-511

extern const uint8_t HarmonicPresets[3][kWeightCount];

// The instrument's state and edits. Main thread, except InstrumentWaves,
// which the mixer reads while the keys rebuild it.
struct Instrument {
  uint8_t HarmonicWeights[kWeightCount] = {};  // 0-63: bits 0-4 magnitude, bit 5 inverts
  uint8_t BaseWaves[2][512] = {};
  std::atomic<uint8_t> InstrumentWaves[kInstrumentWaveSize] = {};
  uint8_t EditBank = 0;  // 0 or 8: the bank StepHarmonic edits

  void BuildInstrumentWaves();
  // The instrument a fresh program plays: preset 0 on the sine in both banks.
  void LoadDefaultInstrument(const Tables& tables);
  void LoadHarmonicPreset(int preset);     // 0-2
  void RandomiseBank(int bank, Tables& tables); // 8 draws of tables.RandomBelow(64)
  void ClearBank(int bank);
  void SwapBanks();
  void StepHarmonic(int harmonic, bool down); // harmonic 0-7 within EditBank
  void ToggleEditBank();
  void SetBaseWave(int bank, const uint8_t* wave); // wave: SineWave or ShiftedSineWave
};

}  // namespace qtn
