// The player loop on SDL: song start, the 50 ms display loop and the end.
// Everything it draws or decides is in the SDL-free player core.
#include <SDL.h>

#include "console/console_sdl.h"
#include "player/audio_output.h"
#include "player/player_loop.h"
#include "player/player_state.h"

namespace {

constexpr Uint32 kPassDelayMs = 50;
constexpr Uint32 kKeyWaitPollMs = 10;  // no busy loop while the message waits

void WaitForKeyPress(SdlConsole& window) {
  while (!window.PollKey()) SDL_Delay(kKeyWaitPollMs);
}

}  // namespace

void PlayerLoop(Player& player, SdlConsole& window, const std::string& path) {
  player.view.QuitRequested = false;
  if (!player.LoadSong(path)) return;
  player.ResetForSong();
  if (!player.audio.Open()) {
    player.ShowAudioFailure(SDL_GetError());
    WaitForKeyPress(window);
    qtn_player_unload(player.engine);
    return;
  }
  player.PrepareSongScreen();
  player.audio.Resume();

  while (!player.view.QuitRequested) {
    SDL_Delay(kPassDelayMs);
    player.DrawPlayerPass();
    if (window.PollKey()) {
      const SDL_keysym& key = window.LastEvent().key.keysym;
      if (player.HandleKey(key.sym, static_cast<uint16_t>(key.mod)) == KeyAction::ToggleFullScreen) {
        window.SetVideoMode(true);
      }
    }
    player.EndPlayerPass();
  }

  player.audio.Close();
  qtn_player_unload(player.engine);
}
