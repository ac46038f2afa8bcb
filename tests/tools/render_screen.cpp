// Renders a screen offline, as the program would show it, and writes the
// 640 x 400 palette indices to a file, for the end-to-end tests to compare
// with a grab of the real window. The player's screens are drawn as the
// program draws them: from the engine behind qtn.h, read once per pass.
//   render_screen selector DIR OUT      the first selector page of DIR
//   render_screen player SONG OUT       the player frame of SONG (before any pass)
//   render_screen play SONG OUT PASSES  SONG played for PASSES display passes of
//                                       50 ms of sound each, then the picture
//                                       of the last pass's render
//   render_screen font - OUT            the 2048 bytes of the built-in font
// For the selector an optional fifth argument puts the highlight on that line.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "player/audio_output.h"
#include "player/player_state.h"
#include "qtn.h"
#include "selector/selector_screen.h"

namespace {

constexpr size_t kPassFrames = QTN_PLAYER_RATE / 20;  // the 50 ms between two passes

bool WriteFile(const char* path, const void* data, size_t size) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

struct EngineDeleter {
  void operator()(qtn_player* engine) const { qtn_player_free(engine); }
};

int Usage() {
  std::fprintf(stderr, "usage: render_screen selector DIR OUT [LINE] | player SONG OUT | play SONG OUT PASSES | font - OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return Usage();
  const auto con = std::make_unique<Console>();
  const std::unique_ptr<qtn_player, EngineDeleter> engine(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  if (engine == nullptr) return 1;
  AudioOutput audio(engine.get());
  const auto player = std::make_unique<Player>(*con, audio);
  const std::string mode = argv[1];
  if (mode == "selector") {
    if (chdir(argv[2]) != 0) return 1;
    Selector selector;
    selector.Init();
    selector.PageSize = 47;
    if (argc == 5) selector.HighlightLine = static_cast<uint8_t>(std::stoi(argv[4]));
    con->ClrScr();
    selector.Draw(*con);
    con->Flush();
  } else if (mode == "player" && argc == 4) {
    if (!player->LoadSong(argv[2])) return 1;
    player->ResetForSong();
    player->DrawPlayerFrame();
    con->Flush();
  } else if (mode == "play" && argc == 5) {
    const int passes = std::stoi(argv[4]);
    if (!player->LoadSong(argv[2])) return 1;
    player->ResetForSong();
    player->PrepareSongScreen();
    std::vector<int16_t> sound(2 * kPassFrames);
    for (int pass = 0; pass < passes; ++pass) {
      qtn_player_render(engine.get(), sound.data(), kPassFrames);
      player->DrawPlayerPass();
      player->EndPlayerPass();
    }
  } else if (mode == "font") {
    return WriteFile(argv[3], ConFont, sizeof ConFont) ? 0 : 1;
  } else {
    return Usage();
  }
  return WriteFile(argv[3], con->PixelBuffer, sizeof con->PixelBuffer) ? 0 : 1;
}
