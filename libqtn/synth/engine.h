#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The engine: one song and one synthesizer, owned by its caller. Everything
// the sound depends on lives here, under the names of the sound model, so
// that any number of engines can play side by side.
//
// Threads: an engine is plain data, used by one thread at a time. In a
// player the renderer owns it; the control thread sends it the keys' sound
// settings and reads what it published (qtn_player.h), and touches the
// engine itself only while it holds the renderer still (the caller's lock),
// apart from the instrument editor, which is the control thread's.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

#include "song/song.h"
#include "synth/instrument.h"
#include "synth/mixer.h"
#include "synth/render.h"
#include "synth/sequencer.h"
#include "synth/state.h"
#include "synth/tables.h"

namespace qtn {

// The parts, each with its code in its own file pair: tables, instrument,
// sequencer, mixer; the state they work on is two plain structs (state.h),
// each taken or put back whole with one copy (State, Settings). The engine
// joins them with the song and does what needs several: the tick, the
// audio callback, loading and rendering.
class Engine : public Tables,
               public Instrument,
               public EngineState,
               public SoundSettings,
               public Sequencer,
               public Mixer {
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
  void ReleaseSong() { song.ReleaseSong(); }

  EngineState& State() { return *this; }
  const EngineState& State() const { return *this; }
  SoundSettings& Settings() { return *this; }
  const SoundSettings& Settings() const { return *this; }

  // The instrument's edits that need the tables; the waves go to this
  // engine's own settings.
  void LoadDefaultInstrument() { Instrument::LoadDefaultInstrument(*this, InstrumentWaves); }
  void RandomiseBank(int bank) { Instrument::RandomiseBank(bank, *this); }
  void BuildInstrumentWaves() { Instrument::BuildInstrumentWaves(InstrumentWaves); }
  using Instrument::BuildInstrumentWaves;

  // Copies row CurrentRow into ChannelRows. Audio thread, every tick.
  void FetchRow() { song.FetchRow(CurrentRow, ChannelRows); }
  // Audio thread only (through AudioCallback). Assumes CurrentRow < RowCount.
  void SequencerTick();
  // The tick timing for the loaded song at OutputRate.
  void PrepareTicks() {
    Sequencer::PrepareTicks(song.SamplesPerTick, OutputRate);
    RestartTicks();
  }
  // Song start: tick 0 starts on frame 0.
  void RestartTicks() { TickRemainder = kHalfFrame; }
  // The length of the next tick in frames; advances TickRemainder.
  uint32_t NextTickFrames();

  // Renders `count` stereo frames (S16LE, left first) into `out`, no ticks:
  // the mixer alone, for its tests and benchmark.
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

  // Song start as the player does it, with no device running: CurrentRow
  // and Position 0, then ResetVoicesForSongStart. Everything else carries over.
  void StartSong();

  // Offline rendering (render.cpp).
  // Puts the loaded song at its start in the state a fresh program has (every
  // voice register 0, PlayTime 0, ChannelRows 0, scope silent), with the given
  // mutes and FoldPulse, then starts it as the player does. The instrument
  // waves are left as they are.
  void StartOfflineRender(const RenderSettings& settings);
  // Renders the next `frames` frames into `out` (S16LE stereo, 4 bytes a
  // frame) through AudioCallback, 2048 frames per call; a last call of fewer
  // frames gives the first frames of a full buffer. Position counts them.
  void RenderFrames(uint8_t* out, size_t frames);
  // Frames from the song's start to its last row and then `loops` times round
  // its loop (RowCount + loops * (RowCount - LoopRow) ticks); saturates.
  uint64_t SongFrames(uint64_t loops) const;

 private:
  void MixPiece(uint8_t* out, int count, int16_t* scope, int scopeCount);
};

}  // namespace qtn
