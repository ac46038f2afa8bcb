/*
 * Converts between the engine's loaded song, midi::SongRows and the bytes of a song file.
 * SongRowsOf reads a loaded player into rows, and SongFileOf writes rows back as a plain or packed
 * file, the packed one checked through UnpacksTo. Cp437FromUtf8 prepares the comment that
 * SongFileOf expects. The engine itself serves as the reference for both the glyph table and the
 * unpacking, so neither is written a second time here.
 */
#include "tools/song_image.h"

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "qtn.h"
#include "tools/format/layout.h"
#include "tools/format/song_format.h"

namespace {

struct PlayerFree {
  void operator()(qtn_player* p) const { qtn_player_free(p); }
};
using Player = std::unique_ptr<qtn_player, PlayerFree>;

// Each code page 437 byte (1 .. 255) as the library shows it in UTF-8: the
// comment of a one-row song made of that byte alone.
std::map<std::string, char> Cp437Glyphs() {
  std::map<std::string, char> map;
  Player player(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  if (!player) throw std::runtime_error("out of memory");
  std::vector<uint8_t> song(songformat::kHeaderSize, 0);
  std::memcpy(song.data(), "ORB", 3);
  // One voice, interleaved, so the single row needs just kChannelRowBytes after the comment byte.
  song[songformat::kFlagsOffset] = 1 | songformat::kFlagInterleaved;
  song[4] = 50;   // tick rate
  song[10] = 1;   // comment length
  song.resize(songformat::kHeaderSize + 1 + songformat::kChannelRowBytes, 0);
  for (int b = 1; b < 256; ++b) {
    song[songformat::kHeaderSize] = static_cast<uint8_t>(b);
    qtn_song_info info{};
    if (qtn_player_load(player.get(), song.data(), song.size()) != QTN_OK || qtn_player_info(player.get(), &info) != QTN_OK)
      throw std::runtime_error("internal error: the engine refuses a one-row song");
    // emplace keeps the first entry, so if two bytes show as the same text the lower byte wins.
    map.emplace(info.comment_utf8, static_cast<char>(b));
  }
  return map;
}

}  // namespace

bool UnpacksTo(const std::vector<uint8_t>& file, const uint8_t* rows, size_t size) {
  // The player's own loader decodes the stream, as it will when the song plays.
  Player player(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  if (!player || qtn_player_load(player.get(), file.data(), file.size()) != QTN_OK) return false;
  const uint8_t* loaded = nullptr;
  // The sizes are compared first, so memcmp never reads beyond the loaded rows.
  return qtn_player_rows(player.get(), &loaded) == size && std::memcmp(loaded, rows, size) == 0;
}

midi::SongRows SongRowsOf(const qtn_player* player) {
  qtn_song_info info{};
  const uint8_t* rows = nullptr;
  const size_t size = qtn_player_rows(player, &rows);
  if (qtn_player_info(player, &info) != QTN_OK || rows == nullptr)
    throw std::runtime_error("internal error: no song loaded");
  midi::SongRows song;
  song.voices = info.voices;
  song.tickRate = info.tick_rate;
  song.loopRow = info.loop_row;
  song.comment = info.comment_utf8;
  // The player may hold either layout, but SongRows is always interleaved, so planar rows are
  // rearranged.
  std::vector<uint8_t> block =
      info.interleaved ? std::vector<uint8_t>(rows, rows + size) : InterleavedFromPlanar(rows, size, static_cast<int>(info.voices));
  // Cuts off bytes after the last whole row, which the player's block can still hold.
  block.resize(static_cast<size_t>(info.rows) * info.voices * songformat::kChannelRowBytes);
  song.rows = std::move(block);
  return song;
}

std::string Cp437FromUtf8(const std::string& text) {
  // Built on the first call and kept, since it takes 255 song loads.
  static const std::map<std::string, char> glyphs = Cp437Glyphs();
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < 0xFFFF;) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character: 0xC3 >> 5 is 6, so two bytes are looked up
    // together. A stray continuation byte counts as one and ends up as a single '?'.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    auto found = glyphs.find(text.substr(i, length));
    out += found != glyphs.end() ? found->second : '?';
    i += length;
  }
  return out;
}

std::vector<uint8_t> SongFileOf(const midi::SongRows& song, const std::string& comment437, bool plain,
                                PackLevel level, const std::function<void(size_t, size_t)>& progress) {
  // Multi-byte header fields are stored low byte first: a loop row of 0x00012345 becomes 45 23 01
  // 00.
  std::vector<uint8_t> image(songformat::kHeaderSize, 0);
  std::memcpy(image.data(), "ORB", 3);
  image[songformat::kFlagsOffset] = static_cast<uint8_t>(song.voices | songformat::kFlagInterleaved);
  image[4] = static_cast<uint8_t>(song.tickRate);
  image[5] = static_cast<uint8_t>(song.tickRate >> 8);
  for (int i = 0; i < 4; ++i) image[6 + i] = static_cast<uint8_t>(song.loopRow >> (8 * i));
  // The length field has two bytes, so the comment may hold at most 65535, the limit Cp437FromUtf8
  // keeps.
  image[10] = static_cast<uint8_t>(comment437.size());
  image[11] = static_cast<uint8_t>(comment437.size() >> 8);
  image.insert(image.end(), comment437.begin(), comment437.end());
  if (plain) {
    image.insert(image.end(), song.rows.begin(), song.rows.end());
    return PlainSongImage(image.data(), image.size());
  }
  // The rows are packed where they are: a copy would be the largest thing
  // an import holds.
  PackOptions options;
  options.level = level;
  options.progress = progress;
  // Only the header and comment are in image here; the rows go in as a separate range.
  std::vector<uint8_t> packed = PackSong(image.data(), image.size(), song.rows.data(), song.rows.size(), options);
  if (!UnpacksTo(packed, song.rows.data(), song.rows.size()))
    throw std::runtime_error("internal error: the packed rows do not unpack to the song's rows");
  return packed;
}
