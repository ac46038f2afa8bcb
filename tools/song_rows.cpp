// The one use of the engine's own code outside qtn.h: its decoder of packed
// row blocks, so that the tools read a packed song exactly as the player
// does. A qtn.h call giving the loaded song's row block would replace it.
#include "tools/song_rows.h"

#include <stdexcept>

#include "song/depack.h"

std::optional<std::vector<uint8_t>> UnpackRowStream(const uint8_t* stream, size_t size, size_t unpackedSize) {
  std::vector<uint8_t> rows(unpackedSize);
  DepackResult result = DepackStream(stream, size, rows.data(), rows.size());
  if (!result.ok || result.count != unpackedSize) return std::nullopt;
  return rows;
}

std::vector<uint8_t> RowBlockOf(const ToolSong& song) {
  const size_t offset = song.DataOffset();
  const uint8_t* stored = song.bytes.data() + offset;
  const size_t storedSize = song.bytes.size() - offset;
  if (!song.info.packed) return std::vector<uint8_t>(stored, stored + storedSize);
  // The player unpacked these same bytes when it loaded the song.
  std::optional<std::vector<uint8_t>> rows = UnpackRowStream(stored, storedSize, song.UnpackedSize());
  if (!rows) throw std::runtime_error("internal error: a song the player loaded does not unpack");
  return *std::move(rows);
}
