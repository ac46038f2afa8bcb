#pragma once
// The engine: one song and one synthesizer, owned by its caller. Everything
// the sound depends on lives here, under the names of the sound model, so
// that any number of engines can play side by side.
//
// Threads: one audio thread runs AudioCallback (or RenderFrames); one main
// thread loads songs, reads the state for the screen and makes the keys'
// edits. Values both touch are relaxed atomics; the main thread moves
// CurrentRow only while the audio thread is held (the device's lock).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

#include "song/song.h"
#include "synth/instrument.h"
#include "synth/mixer.h"
#include "synth/render.h"
#include "synth/sequencer.h"
#include "synth/tables.h"

class Engine {
 public:
  // Builds the tables for `outputRate` frames per second (at least 1; the
  // player's is 48000), loads the default instrument and silences every
  // voice: the state a fresh program starts in.
  explicit Engine(uint32_t outputRate);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The song (song/). Loading replaces it; the voices carry over.
  Song song;
  // Copies `bytes` and checks them by the player's rule; on success the
  // tick timing follows the song (PrepareTicks).
  SongRefusal LoadSongFromBytes(std::string_view bytes);
  SongRefusal AdoptSongImage(std::unique_ptr<uint8_t[]> image, size_t size);
  void ReleaseSong() { song.ReleaseSong(); }

  // Tables (tables.cpp).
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

  // The instrument (instrument.cpp). Main thread, except InstrumentWaves,
  // which the mixer reads while the keys rebuild it.
  uint8_t HarmonicWeights[kWeightCount] = {};  // 0-63: bits 0-4 magnitude, bit 5 inverts
  uint8_t BaseWaves[2][512] = {};
  std::atomic<uint8_t> InstrumentWaves[kInstrumentWaveSize] = {};
  uint8_t EditBank = 0;  // 0 or 8: the bank StepHarmonic edits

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

  // The sequencer (sequencer.cpp).
  // The row that the next tick plays. Advanced by the audio thread; moved
  // by the main thread only while it holds the audio lock.
  std::atomic<uint32_t> CurrentRow{0};
  // One entry per voice; FetchRow fills entries 0 .. VoiceCount - 1.
  ChannelRow ChannelRows[kMaxVoices];
  // Written by the keys, read by the tick.
  std::atomic<bool> VoiceMuted[kMaxVoices] = {};
  std::atomic<bool> FoldPulse{false};
  // Written by the tick, read by the screen; 1/300000 s, capped.
  std::atomic<uint32_t> PlayTime{0};

  // Copies row CurrentRow into ChannelRows. Audio thread, every tick.
  void FetchRow() { song.FetchRow(CurrentRow.load(std::memory_order_relaxed), ChannelRows); }
  // Audio thread only (through AudioCallback). Assumes CurrentRow < RowCount.
  void SequencerTick();

  // Tick timing. At kPlayerRate every tick lasts song.SamplesPerTick frames.
  // At other rates tick i starts at the frame nearest its time in the
  // player, i * SamplesPerTick * OutputRate / kPlayerRate, so that tempo and
  // length match the player's to within a frame; a tick may then last no
  // frame at all, and several ticks fall in one frame.
  uint64_t TickStep = 0;        // SamplesPerTick * OutputRate: a tick in 1/kPlayerRate frames
  uint32_t TickRemainder = 0;   // the next tick's start past its frame, in 1/kPlayerRate frames
  void PrepareTicks();
  // The length of the next tick in frames; advances TickRemainder.
  uint32_t NextTickFrames();
  // The frame tick `ticks` starts at from the song's start; saturates.
  uint64_t TickStartFrame(uint64_t ticks) const;

  // The mixer (mixer.cpp).
  VoiceRegister VoiceRegisters[kMaxVoices];
  std::atomic<uint32_t> TickCountdown{0};                  // frames before the next tick
  std::atomic<int16_t> ScopeBuffer[kScopeBufferSize] = {}; // left samples of the last buffer
  std::atomic<uint32_t> ScopeFrames{kAudioBufferFrames};   // frames in the last buffer

  // Renders `count` stereo frames (S16LE, left first) into `out`, no ticks.
  void MixFrame(uint8_t* out, int count);
  // The audio callback: ticks every SamplesPerTick frames and mixes `len`
  // bytes of S16LE stereo into `stream`.
  void AudioCallback(uint8_t* stream, int len);
  // Song start, with the device paused: phases of the song's voices to 0 and
  // TickCountdown to 0, so the first row sounds from the first frame.
  void ResetVoicesForSongStart();
  // The state a fresh program starts in: every register of every voice 0,
  // TickCountdown 0, ScopeBuffer silent, ScopeFrames 2048. No device running.
  void ClearVoiceRegisters();

  // Song start as the player does it, with no device running: CurrentRow 0,
  // then ResetVoicesForSongStart. Everything else carries over.
  void StartSong();

  // Offline rendering (render.cpp).
  // Puts the loaded song at its start in the state a fresh program has (every
  // voice register 0, PlayTime 0, ChannelRows 0, scope silent), with the given
  // mutes and FoldPulse, then starts it as the player does. The instrument
  // waves are left as they are.
  void StartOfflineRender(const RenderSettings& settings);
  // Renders the next `frames` frames into `out` (S16LE stereo, 4 bytes a
  // frame) through AudioCallback, 2048 frames per call; a last call of fewer
  // frames gives the first frames of a full buffer.
  void RenderFrames(uint8_t* out, size_t frames);
  // Frames from the song's start to its last row and then `loops` times round
  // its loop (RowCount + loops * (RowCount - LoopRow) ticks); saturates.
  uint64_t SongFrames(uint64_t loops) const;

 private:
  void MixPiece(uint8_t* out, int count, std::atomic<int16_t>* scope, int scopeCount);

  ChunkBuffers Chunk;
};
