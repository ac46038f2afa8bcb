// The player's keys: mutes, instrument edits, seeks, views and the lag.
#include <atomic>
#include <cstring>

#include "console/console.h"
#include "player/player_screen.h"
#include "player/player_state.h"
#include "song/song.h"
#include "synth/audio_output.h"
#include "synth/instrument.h"
#include "synth/sequencer.h"
#include "synth/tables.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void ToggleMute(int voice) { VoiceMuted[voice].store(!VoiceMuted[voice].load(kRelaxed), kRelaxed); }

// Seeks read, compute and write CurrentRow under the audio lock, so that no
// tick advances it in between.
void SeekForward() {
  LockAudioThread();
  const uint32_t row = CurrentRow.load(kRelaxed);
  // Within the last second the seek wraps to the song's start, not LoopRow.
  const bool fits = uint64_t{row} + TickRate < RowCount;
  CurrentRow.store(fits ? row + TickRate : 0, kRelaxed);
  UnlockAudioThread();
}

void SeekBack() {
  LockAudioThread();
  const uint32_t row = CurrentRow.load(kRelaxed);
  CurrentRow.store(row > TickRate ? row - TickRate : 0, kRelaxed);
  UnlockAudioThread();
}

void Restart() {
  LockAudioThread();
  CurrentRow.store(0, kRelaxed);
  UnlockAudioThread();
}

void SwitchView() {
  ShowPanels = !ShowPanels;
  // Neither view may leave text or scope pixels behind for the other.
  ConFillRows(kPanelTopRow, kPanelAreaRows, 0x00);
  std::memset(PixelBuffer + kScopeFirstLine * kPixelWidth, 0,
              (kScopeLastLine - kScopeFirstLine + 1) * kPixelWidth);
}

KeyAction ApplyKey(uint32_t symbol, uint16_t modifiers) {
  const bool shift = (modifiers & kModShift) != 0;
  const bool alt = (modifiers & kModAlt) != 0;
  if (symbol >= '1' && symbol <= '8') {
    StepHarmonic(static_cast<int>(symbol - '1'), shift);
    return KeyAction::None;
  }
  switch (symbol) {
    case kKeyBackspace: FoldPulse.store(!FoldPulse.load(kRelaxed), kRelaxed); break;
    case kKeyTab: SwitchView(); break;
    case kKeyReturn:
      if (alt) return KeyAction::ToggleFullScreen;
      Restart();
      break;
    case kKeyEscape: QuitRequested = true; break;
    case kKeySpace: ToggleEditBank(); break;
    case 'a': SetBaseWave(0, ShiftedSineWave); break;
    case 'c': LoadHarmonicPreset(1); break;
    case 'd': SetBaseWave(1, ShiftedSineWave); break;
    case 'e': RandomiseBank(0); break;
    case 'f': SetBaseWave(1, SineWave); break;
    case 'i': ToggleMute(0); break;
    case 'o': ToggleMute(1); break;
    case 'p': ToggleMute(2); break;
    case 'q': ClearBank(0); break;
    case 'r': RandomiseBank(1); break;
    case 's': SetBaseWave(0, SineWave); break;
    case 't': SwapBanks(); break;
    case 'v': LoadHarmonicPreset(2); break;
    case 'w': ClearBank(1); break;
    case 'x': LoadHarmonicPreset(0); break;
    case kKeyUp:
      if (HistoryLag > 0) --HistoryLag;
      break;
    case kKeyDown:
      if (HistoryLag < 255) ++HistoryLag;
      break;
    case kKeyRight: SeekForward(); break;
    case kKeyLeft: SeekBack(); break;
    default: break;
  }
  return KeyAction::None;
}

}  // namespace

KeyAction HandlePlayerKey(uint32_t symbol, uint16_t modifiers) {
  const KeyAction action = ApplyKey(symbol, modifiers);
  BuildInstrumentWaves();
  return action;
}
