// The player's keys: mutes, instrument edits, seeks, views and the lag.
#include <atomic>
#include <cstring>

#include "console/console.h"
#include "player/player_screen.h"
#include "player/player_state.h"
#include "player/audio_output.h"
#include "synth/engine.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void Toggle(std::atomic<bool>& flag) { flag.store(!flag.load(kRelaxed), kRelaxed); }

// Seeks read, compute and write CurrentRow under the audio lock, so that no
// tick advances it in between.
void SeekForward(Engine& engine) {
  LockAudioThread();
  const uint32_t tickRate = engine.song.TickRate;
  const uint32_t row = engine.CurrentRow.load(kRelaxed);
  // Within the last second the seek wraps to the song's start, not LoopRow.
  const bool fits = uint64_t{row} + tickRate < engine.song.RowCount;
  engine.CurrentRow.store(fits ? row + tickRate : 0, kRelaxed);
  UnlockAudioThread();
}

void SeekBack(Engine& engine) {
  LockAudioThread();
  const uint32_t tickRate = engine.song.TickRate;
  const uint32_t row = engine.CurrentRow.load(kRelaxed);
  engine.CurrentRow.store(row > tickRate ? row - tickRate : 0, kRelaxed);
  UnlockAudioThread();
}

void Restart(Engine& engine) {
  LockAudioThread();
  engine.CurrentRow.store(0, kRelaxed);
  UnlockAudioThread();
}

void SwitchView() {
  ShowPanels = !ShowPanels;
  // Neither view may leave text or scope pixels behind for the other.
  ConFillRows(kPanelTopRow, kPanelAreaRows, 0x00);
  std::memset(PixelBuffer + kScopeFirstLine * kPixelWidth, 0,
              (kScopeLastLine - kScopeFirstLine + 1) * kPixelWidth);
  ConMarkLinesChanged(kScopeFirstLine, kScopeLastLine + 1);
}

KeyAction ApplyKey(Engine& engine, uint32_t symbol, uint16_t modifiers) {
  const bool shift = (modifiers & kModShift) != 0;
  const bool alt = (modifiers & kModAlt) != 0;
  if (symbol >= '1' && symbol <= '8') {
    engine.StepHarmonic(static_cast<int>(symbol - '1'), shift);
    return KeyAction::None;
  }
  switch (symbol) {
    case kKeyBackspace: Toggle(engine.FoldPulse); break;
    case kKeyTab: SwitchView(); break;
    case kKeyReturn:
      if (alt) return KeyAction::ToggleFullScreen;
      Restart(engine);
      break;
    case kKeyEscape: QuitRequested = true; break;
    case kKeySpace: engine.ToggleEditBank(); break;
    case 'a': engine.SetBaseWave(0, engine.ShiftedSineWave); break;
    case 'c': engine.LoadHarmonicPreset(1); break;
    case 'd': engine.SetBaseWave(1, engine.ShiftedSineWave); break;
    case 'e': engine.RandomiseBank(0); break;
    case 'f': engine.SetBaseWave(1, engine.SineWave); break;
    case 'i': Toggle(engine.VoiceMuted[0]); break;
    case 'o': Toggle(engine.VoiceMuted[1]); break;
    case 'p': Toggle(engine.VoiceMuted[2]); break;
    case 'q': engine.ClearBank(0); break;
    case 'r': engine.RandomiseBank(1); break;
    case 's': engine.SetBaseWave(0, engine.SineWave); break;
    case 't': engine.SwapBanks(); break;
    case 'v': engine.LoadHarmonicPreset(2); break;
    case 'w': engine.ClearBank(1); break;
    case 'x': engine.LoadHarmonicPreset(0); break;
    case kKeyUp:
      if (HistoryLag > 0) --HistoryLag;
      break;
    case kKeyDown:
      if (HistoryLag < 255) ++HistoryLag;
      break;
    case kKeyRight: SeekForward(engine); break;
    case kKeyLeft: SeekBack(engine); break;
    default: break;
  }
  return KeyAction::None;
}

}  // namespace

KeyAction HandlePlayerKey(uint32_t symbol, uint16_t modifiers) {
  Engine& engine = *PlayerEngine;
  const KeyAction action = ApplyKey(engine, symbol, modifiers);
  engine.BuildInstrumentWaves();
  return action;
}
