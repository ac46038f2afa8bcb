#include "tools/song_rows.h"

#include <cstring>
#include <stdexcept>

bool UnpacksTo(const std::vector<uint8_t>& packedFile, const uint8_t* rows, size_t size) {
  // The player's own loader decodes the stream, as it will when the song plays.
  Player player(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  if (!player || qtn_player_load(player.get(), packedFile.data(), packedFile.size()) != QTN_OK) return false;
  const uint8_t* loaded = nullptr;
  return qtn_player_rows(player.get(), &loaded) == size && std::memcmp(loaded, rows, size) == 0;
}

std::vector<uint8_t> RowBlockOf(const ToolSong& song) {
  const uint8_t* rows = nullptr;
  const size_t size = qtn_player_rows(song.player.get(), &rows);
  if (rows == nullptr) throw std::runtime_error("internal error: no song loaded");
  return std::vector<uint8_t>(rows, rows + size);
}
