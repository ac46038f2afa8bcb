// The player's screen and keys on the page: the window player's own code
// (player/, console/) run as its SDL loop runs it, with the page's timer in
// place of the 50 ms delay and the canvas in place of the window. It plays
// on the module's qtn_player (WebEngine) through qtn.h like the window
// player. The worklet's copy of the module runs the same keys on its own
// player, which makes the sound; the page's screen draws the snapshots it
// sends (web_screen_pass_snapshot).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "player/audio_output.h"
#include "player/player_state.h"
#include "web/src/web_glue.h"

static_assert(sizeof(ConColour) == 4, "the script reads the palette as r, g, b, unused");

namespace {

constexpr int kKeyFullScreen = 1;  // Alt+Return: the page toggles the canvas's full screen
constexpr int kKeyQuit = 2;        // Escape: the page leaves the song

// What the window program's start makes for its player. Each copy of the
// module renders on the thread that takes its keys, so the device stand-in,
// whose lock locks nothing, is enough.
struct PageScreen {
  explicit PageScreen(qtn_player* engine) : audio(engine), player(con, audio) {}
  Console con;
  AudioOutput audio;
  Player player;
};

// Made by web_screen_init; the page's script is its one caller.
std::unique_ptr<PageScreen> page;

}  // namespace

extern "C" {

// Once, after web_init.
EMSCRIPTEN_KEEPALIVE void web_screen_init() { page = std::make_unique<PageScreen>(WebEngine()); }

// Song start, right after a successful web_load, as the window player
// starts a song: `name` is the file's name, shown in the status line.
EMSCRIPTEN_KEEPALIVE void web_screen_start(const char* name) {
  Player& player = page->player;
  player.TakeLoadedSong(name);
  player.view.QuitRequested = false;
  player.ResetForSong();
  player.PrepareSongScreen();
}

// One display pass (every 50 ms while a song is loaded); the picture is in
// web_pixels afterwards.
EMSCRIPTEN_KEEPALIVE void web_screen_pass() {
  page->player.DrawPlayerPass();
  page->player.EndPlayerPass();
}

// The same pass drawn from `bytes`, a qtn_snapshot of web_snapshot_size()
// bytes that the worklet's player took, in place of this player's own.
EMSCRIPTEN_KEEPALIVE void web_screen_pass_snapshot(const void* bytes) {
  std::memcpy(&page->player.snap, bytes, sizeof(qtn_snapshot));
  page->player.DrawPass();
  page->player.EndPlayerPass();
}

// One key press with SDL 1.2's symbol and modifier values (console/keys.h).
// Returns kKeyFullScreen and kKeyQuit bits for what the page must do.
EMSCRIPTEN_KEEPALIVE int web_screen_key(uint32_t symbol, uint32_t modifiers) {
  int result = 0;
  if (page->player.HandleKey(symbol, static_cast<uint16_t>(modifiers)) == KeyAction::ToggleFullScreen) {
    result |= kKeyFullScreen;
  }
  if (page->player.view.QuitRequested) result |= kKeyQuit;
  return result;
}

// The 640 x 400 picture as palette indices, and the 16 palette entries.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_pixels() { return page->con.PixelBuffer; }

EMSCRIPTEN_KEEPALIVE const ConColour* web_palette() { return ConPalette; }

}  // extern "C"
