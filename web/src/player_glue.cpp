// The player's screen and keys on the page: the window player's own code
// (player/, console/) run as its SDL loop runs it, with the page's timer in
// place of the 50 ms delay and the canvas in place of the window. This is
// the one file of the page that reaches into the player's internals.
// The player's code works on the engine inside the page's one qtn_player
// (WebEngine), the same that renders the sound.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "app/shell.h"
#include "console/console.h"
#include "app/song_file.h"
#include "console/keys.h"
#include "libqtn/qtn_engine.h"
#include "player/player_state.h"
#include "web/src/web_glue.h"

static_assert(sizeof(ConColour) == 4, "the script reads the palette as r, g, b, unused");

namespace {

constexpr int kKeyFullScreen = 1;  // Alt+Return: the page toggles the canvas's full screen
constexpr int kKeyQuit = 2;        // Escape: the page leaves the song

}  // namespace

extern "C" {

// Once, after web_init: the font and palette.
EMSCRIPTEN_KEEPALIVE void web_screen_init() {
  ConInit();
  PlayerEngine = &EngineOf(WebEngine());
}

// Song start, right after a successful web_load, as the window player
// starts a song: `name` is the file's name, shown in the status line.
EMSCRIPTEN_KEEPALIVE void web_screen_start(const char* name) {
  SongPath = DisplayFormOfPath(name);
  QuitRequested = false;
  ResetPlayerForSong();
  PrepareSongScreen();
}

// One display pass (every 50 ms while a song is loaded); the picture is in
// web_pixels afterwards.
EMSCRIPTEN_KEEPALIVE void web_screen_pass() {
  DrawPlayerPass();
  EndPlayerPass();
}

// One key press with SDL 1.2's symbol and modifier values (console/keys.h).
// Returns kKeyFullScreen and kKeyQuit bits for what the page must do.
EMSCRIPTEN_KEEPALIVE int web_screen_key(uint32_t symbol, uint32_t modifiers) {
  int result = 0;
  if (HandlePlayerKey(symbol, static_cast<uint16_t>(modifiers)) == KeyAction::ToggleFullScreen) {
    result |= kKeyFullScreen;
  }
  // Right, Left and Return move the row themselves; the position follows.
  const bool seek = symbol == kKeyRight || symbol == kKeyLeft || (symbol == kKeyReturn && !(result & kKeyFullScreen));
  if (seek) NoteRowMoved(WebEngine());
  if (QuitRequested) result |= kKeyQuit;
  return result;
}

// The 640 x 400 picture as palette indices, and the 16 palette entries.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_pixels() { return PixelBuffer; }

EMSCRIPTEN_KEEPALIVE const ConColour* web_palette() { return ConPalette; }

}  // extern "C"
