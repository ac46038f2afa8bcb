#pragma once
// The instrument: two 256-sample waves built by additive synthesis from
// eight weighted harmonics of a source wave each, edited live by the keys.
#include <atomic>
#include <cstdint>

constexpr int kWeightCount = 16;        // two banks of eight
constexpr int kInstrumentWaveSize = 512; // lower wave 0-255, upper wave 256-511

extern uint8_t HarmonicWeights[kWeightCount]; // 0-63: bits 0-4 magnitude, bit 5 inverts
extern uint8_t BaseWaves[2][512];
// Read by the mixer on the audio thread while the keys rebuild it.
extern std::atomic<uint8_t> InstrumentWaves[kInstrumentWaveSize];
extern uint8_t EditBank;                      // 0 or 8: the bank StepHarmonic edits
extern const uint8_t HarmonicPresets[3][kWeightCount];

void BuildInstrumentWaves();
// The instrument a fresh program plays: preset 0 on the sine in both banks.
void LoadDefaultInstrument();
void LoadHarmonicPreset(int preset);     // 0-2
void RandomiseBank(int bank);            // 8 draws of RandomBelow(64)
void ClearBank(int bank);
void SwapBanks();
void StepHarmonic(int harmonic, bool down); // harmonic 0-7 within EditBank
void ToggleEditBank();
void SetBaseWave(int bank, const uint8_t* wave); // wave: SineWave or ShiftedSineWave
