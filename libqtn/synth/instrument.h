#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The instrument: two 256-sample waves built by additive synthesis from
// eight weighted harmonics of a source wave each, edited live by the keys.
// The editor's state is the engine's (engine.h); the waves it builds are
// part of the sound settings (state.h). In a player the editor belongs to
// the control thread, which sends the waves to the renderer.
#include <cstdint>

#include "synth/state.h"
#include "synth/tables.h"

namespace qtn {

constexpr int kWeightCount = 16;        // two banks of eight

extern const uint8_t HarmonicPresets[3][kWeightCount];

// The instrument editor's state and edits.
struct Instrument {
  uint8_t HarmonicWeights[kWeightCount] = {};  // 0-63: bits 0-4 magnitude, bit 5 inverts
  uint8_t BaseWaves[2][512] = {};
  uint8_t EditBank = 0;  // 0 or 8: the bank StepHarmonic edits

  // The two waves of the weights and source waves into `waves`.
  void BuildInstrumentWaves(uint8_t (&waves)[kInstrumentWaveSize]) const;
  // Preset 0 on the sine in both banks, the instrument a fresh program
  // plays, with its waves into `waves`.
  void LoadDefaultInstrument(const Tables& tables, uint8_t (&waves)[kInstrumentWaveSize]);
  void LoadHarmonicPreset(int preset);     // 0-2
  void RandomiseBank(int bank, Tables& tables); // 8 draws of tables.RandomBelow(64)
  void ClearBank(int bank);
  void SwapBanks();
  void StepHarmonic(int harmonic, bool down); // harmonic 0-7 within EditBank
  void ToggleEditBank();
  void SetBaseWave(int bank, const uint8_t* wave); // wave: SineWave or ShiftedSineWave
};

}  // namespace qtn
