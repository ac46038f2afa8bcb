// The player loop on SDL: song start, the 50 ms display loop and the end.
// Everything it draws or decides is in the SDL-free player core.
#include <SDL.h>

#include <cstdio>
#include <string>

#include "console/console_sdl.h"
#include "player/audio_output.h"
#include "player/player_loop.h"
#include "player/player_state.h"

namespace {

constexpr Uint32 kPassDelayMs = 50;
constexpr Uint32 kKeyWaitPollMs = 10;  // no busy loop while the message waits

// The window's title while a song plays: its file name, then the program's.
std::string SongCaption(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)) + " - ";
}

void WaitForKeyPress(SdlConsole& window) {
  while (!window.PollKey()) SDL_Delay(kKeyWaitPollMs);
}

}  // namespace

void PlayerLoop(Player& player, SdlConsole& window, const std::string& path) {
  player.view.QuitRequested = false;
  if (!player.LoadSong(path)) return;
  player.ResetForSong();
  if (!player.audio.Open()) {
    // One line of the program's own where the window's message may not be seen.
    std::fprintf(stderr,
                 "rodizar: no sound device (%s); choose one with SDL_AUDIODRIVER, e.g. pulseaudio or alsa; "
                 "RODIZAR_VERBOSE=1 shows what the sound library tried\n",
                 SDL_GetError());
    player.ShowAudioFailure(SDL_GetError());
    WaitForKeyPress(window);
    qtn_player_unload(player.engine);
    return;
  }
  player.PrepareSongScreen();
  player.audio.Resume();
  window.SetCaption(SongCaption(path));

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
  window.SetCaption("");
}
