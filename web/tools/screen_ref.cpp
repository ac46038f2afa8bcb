// The player's screen as the window player draws it, without a window: a
// song start, one display pass, then per key the key and one more pass, as
// the player loop does them. Writes the 640 x 400 palette indices.
//   web_screen_ref screen SONG OUT [SYMBOL:MODIFIERS ...]
//   web_screen_ref palette OUT        the 16 colours as r, g, b bytes
// SYMBOL and MODIFIERS are SDL 1.2's key values (console/keys.h). No sound
// is rendered, so the rows that follow the sound stay at the song's start.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/console.h"
#include "player/audio_output.h"
#include "player/player_state.h"
#include "qtn.h"

namespace {

bool WriteFile(const char* path, const void* data, size_t size) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

bool ParseKey(const char* text, uint32_t* symbol, uint16_t* modifiers) {
  unsigned long s = 0, m = 0;
  char extra = 0;
  if (std::sscanf(text, "%lu:%lu%c", &s, &m, &extra) != 2 || m > 0xFFFF) return false;
  *symbol = static_cast<uint32_t>(s);
  *modifiers = static_cast<uint16_t>(m);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: web_screen_ref screen SONG OUT [SYMBOL:MODIFIERS ...] | palette OUT\n");
  return 2;
}

struct EngineDeleter {
  void operator()(qtn_player* engine) const { qtn_player_free(engine); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "palette") == 0) {
    uint8_t rgb[kPaletteSize * 3];
    for (int i = 0; i < kPaletteSize; ++i) {
      rgb[3 * i] = ConPalette[i].r;
      rgb[3 * i + 1] = ConPalette[i].g;
      rgb[3 * i + 2] = ConPalette[i].b;
    }
    return WriteFile(argv[2], rgb, sizeof rgb) ? 0 : 1;
  }
  if (argc < 4 || std::strcmp(argv[1], "screen") != 0) return Usage();

  // The window player's start-up: the console and one engine.
  const auto con = std::make_unique<Console>();
  const std::unique_ptr<qtn_player, EngineDeleter> engine(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  if (engine == nullptr) return 1;
  AudioOutput audio(engine.get());
  const auto player = std::make_unique<Player>(*con, audio);

  if (!player->LoadSong(argv[2])) {
    std::fprintf(stderr, "web_screen_ref: %s is refused\n", argv[2]);
    return 1;
  }
  player->ResetForSong();
  player->PrepareSongScreen();
  player->DrawPlayerPass();
  player->EndPlayerPass();
  for (int i = 4; i < argc; ++i) {
    uint32_t symbol;
    uint16_t modifiers;
    if (!ParseKey(argv[i], &symbol, &modifiers)) return Usage();
    player->HandleKey(symbol, modifiers);
    player->DrawPlayerPass();
    player->EndPlayerPass();
  }
  con->Flush();
  return WriteFile(argv[3], con->PixelBuffer, sizeof con->PixelBuffer) ? 0 : 1;
}
