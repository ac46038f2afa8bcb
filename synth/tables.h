#pragma once
// The engine's tables, built once at start-up, and its one random generator.
//
// Phase convention: a voice's phase is u32; bits 16-23 are the phase byte
// (position in one waveform cycle), bits 20-31 index NoiseTable.
#include <cstdint>

constexpr int kPitchTableSize = 4096;
constexpr int kNoiseTableSize = 4096;
constexpr int kSourceWaveSize = 512;
constexpr uint32_t kNoiseSeed = 0x12345678;

extern uint32_t OutputRate;                      // 44100 until the shell sets 48000
extern uint32_t PitchTable[kPitchTableSize];     // hertz -> phase increment per frame
extern uint8_t NoiseTable[kNoiseTableSize];
extern uint16_t WaveIndexTable[256][256];        // [phase byte][pulse width] -> 0..511
// The same entries with the pulse width major: a voice keeps one pulse width
// for a whole cycle, so the mixer walks one contiguous row of this copy.
extern uint16_t WaveIndexByPulse[256][256];      // [pulse width][phase byte]
extern uint8_t SineWave[kSourceWaveSize];        // 128 is zero; period 511 samples
extern uint8_t ShiftedSineWave[kSourceWaveSize]; // the same, delayed by 127 samples

// Builds every table; seeds the generator. Once, at program start.
void InitSynthTables();
// Recomputes PitchTable for the current OutputRate. Never while audio runs.
void BuildPitchTable();
// PitchTable[((256 + note) * 8) >> (7 - octave)]; octave 0-7.
uint32_t PitchIncrement(uint8_t note, uint8_t octave);
// Seeds the generator with `seed` and fills NoiseTable with RandomBelow(256).
void FillNoiseTable(uint32_t seed);
// The top bits of the next MT19937 output scaled to 0 .. n-1 (n at least 1).
uint32_t RandomBelow(uint32_t n);
