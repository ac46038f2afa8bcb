/*
 * Copies the loaded song's rows out of its player, so the caller owns bytes independent of it.
 */
#include "tools/song_rows.h"

#include <cstring>
#include <stdexcept>

std::vector<uint8_t> RowBlockOf(const ToolSong& song) {
  const uint8_t* rows = nullptr;
  const size_t size = qtn_player_rows(song.player.get(), &rows);
  if (rows == nullptr) throw std::runtime_error("internal error: no song loaded");
  return std::vector<uint8_t>(rows, rows + size);
}
