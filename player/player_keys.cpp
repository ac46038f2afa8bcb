// The player's keys: mutes, instrument edits, seeks, views and the lag. The
// engine's own keys are calls of the library, which rebuilds the
// instrument's waves with each edit.
#include <cstring>

#include "console/console.h"
#include "player/audio_output.h"
#include "player/player_screen.h"
#include "player/player_state.h"

// Seeks are made under the device's lock, so that no render runs while the
// row moves.
void Player::Seek(int forward) {
  audio.Lock();
  qtn_player_seek_second(engine, forward);
  audio.Unlock();
}

void Player::Restart() {
  audio.Lock();
  qtn_player_seek_row(engine, 0);
  audio.Unlock();
}

void Player::SwitchView() {
  view.ShowPanels = !view.ShowPanels;
  // Neither view may leave text or scope pixels behind for the other.
  con.FillRows(kPanelTopRow, kPanelAreaRows, 0x00);
  std::memset(con.PixelBuffer + kScopeFirstLine * kPixelWidth, 0,
              (kScopeLastLine - kScopeFirstLine + 1) * kPixelWidth);
  con.MarkLinesChanged(kScopeFirstLine, kScopeLastLine + 1);
}

KeyAction Player::HandleKey(uint32_t symbol, uint16_t modifiers) {
  const bool shift = (modifiers & kModShift) != 0;
  const bool alt = (modifiers & kModAlt) != 0;
  if (symbol >= '1' && symbol <= '8') {
    qtn_player_step_harmonic(engine, static_cast<int>(symbol - '1'), shift ? 1 : 0);
    return KeyAction::None;
  }
  const auto toggleMute = [this](unsigned voice) {
    qtn_player_mute(engine, voice, qtn_player_muted(engine, voice) == 1 ? 0 : 1);
  };
  switch (symbol) {
    case kKeyBackspace: qtn_player_set_fold(engine, qtn_player_fold(engine) == 1 ? 0 : 1); break;
    case kKeyTab: SwitchView(); break;
    case kKeyReturn:
      if (alt) return KeyAction::ToggleFullScreen;
      Restart();
      break;
    case kKeyEscape: view.QuitRequested = true; break;
    case kKeySpace: qtn_player_toggle_edit_bank(engine); break;
    case 'a': qtn_player_set_source_wave(engine, 0, 1); break;
    case 'c': qtn_player_load_preset(engine, 1); break;
    case 'd': qtn_player_set_source_wave(engine, 1, 1); break;
    case 'e': qtn_player_randomise_bank(engine, 0); break;
    case 'f': qtn_player_set_source_wave(engine, 1, 0); break;
    case 'i': toggleMute(0); break;
    case 'o': toggleMute(1); break;
    case 'p': toggleMute(2); break;
    case 'q': qtn_player_clear_bank(engine, 0); break;
    case 'r': qtn_player_randomise_bank(engine, 1); break;
    case 's': qtn_player_set_source_wave(engine, 0, 0); break;
    case 't': qtn_player_swap_banks(engine); break;
    case 'v': qtn_player_load_preset(engine, 2); break;
    case 'w': qtn_player_clear_bank(engine, 1); break;
    case 'x': qtn_player_load_preset(engine, 0); break;
    case kKeyUp:
      if (view.HistoryLag > 0) --view.HistoryLag;
      break;
    case kKeyDown:
      if (view.HistoryLag < 255) ++view.HistoryLag;
      break;
    case kKeyRight: Seek(1); break;
    case kKeyLeft: Seek(0); break;
    default: break;
  }
  return KeyAction::None;
}
