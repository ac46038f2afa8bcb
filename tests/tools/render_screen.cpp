// Renders a screen offline, exactly as the program would show it first, and
// writes the 640 x 400 palette indices to a file, for the end-to-end tests
// to compare with a grab of the real window.
//   render_screen selector DIR OUT   the first selector page of DIR
//   render_screen player SONG OUT    the player frame of SONG (before any pass)
//   render_screen font - OUT         the 2048 bytes of the built-in font
// An optional fifth argument puts the selector's highlight on that line.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/shell.h"
#include "console/console.h"
#include "player/player_screen.h"
#include "player/player_state.h"
#include "selector/listing.h"
#include "selector/selector_screen.h"
#include "app/song_file.h"
#include "synth/engine.h"

namespace {

bool WritePixels(const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(PixelBuffer, 1, sizeof PixelBuffer, file) == sizeof PixelBuffer;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: render_screen selector DIR OUT | player SONG OUT\n");
    return 2;
  }
  ConInit();
  Engine engine(kPlayerRate);
  PlayerEngine = &engine;
  if (std::strcmp(argv[1], "selector") == 0) {
    if (chdir(argv[2]) != 0) return 1;
    SelectorInit();
    PageSize = 47;
    if (argc == 5) HighlightLine = static_cast<uint8_t>(std::stoi(argv[4]));
    ConClrScr();
    DrawSelector();
    ConFlush();
  } else if (std::strcmp(argv[1], "player") == 0) {
    SongPath = argv[2];
    if (!LoadSong(engine)) return 1;
    ResetPlayerForSong();
    DrawPlayerFrame();
    ConFlush();
  } else if (std::strcmp(argv[1], "font") == 0) {
    FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr) return 1;
    bool ok = std::fwrite(ConFont, 1, sizeof ConFont, file) == sizeof ConFont;
    return std::fclose(file) == 0 && ok ? 0 : 1;
  } else {
    return 2;
  }
  return WritePixels(argv[3]) ? 0 : 1;
}
