// The player loop on SDL: song start, the 50 ms display loop and the end.
// Everything it draws or decides is in the SDL-free player core.
#include <SDL.h>

#include "console/console.h"
#include "console/console_sdl.h"
#include "player/player_loop.h"
#include "player/player_state.h"
#include "app/song_file.h"
#include "player/audio_output.h"
#include "synth/engine.h"

namespace {

constexpr Uint32 kPassDelayMs = 50;
constexpr Uint32 kKeyWaitPollMs = 10;  // no busy loop while the message waits

void WaitForKeyPress() {
  while (!ConPollKey()) SDL_Delay(kKeyWaitPollMs);
}

}  // namespace

void PlayerLoop(Engine& engine) {
  QuitRequested = false;
  PlayerEngine = &engine;
  if (!LoadSong(engine)) return;
  ResetPlayerForSong();
  if (!OpenAudioOutput(engine)) {
    ShowAudioFailure(SDL_GetError());
    WaitForKeyPress();
    engine.ReleaseSong();
    return;
  }
  PrepareSongScreen();
  SDL_PauseAudio(0);

  while (!QuitRequested) {
    SDL_Delay(kPassDelayMs);
    DrawPlayerPass();
    if (ConPollKey()) {
      const SDL_keysym& key = LastEvent.key.keysym;
      if (HandlePlayerKey(key.sym, static_cast<uint16_t>(key.mod)) == KeyAction::ToggleFullScreen) {
        ConSetVideoMode(true);
      }
    }
    EndPlayerPass();
  }

  SDL_CloseAudio();
  engine.ReleaseSong();
}
