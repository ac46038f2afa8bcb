// Fuzzes the engine's front door as other programs meet it: a whole file
// image through the C API (load, render, seek by row and by time, render
// again, read-outs), and the same bytes as a raw packed stream into a
// bounded destination. The API copies the image into a buffer of its exact
// size, so the address sanitizer sees a read or write one byte beyond.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "qtn.h"
#include "song/depack.h"
#include "song/song.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

namespace {

// Packed songs may declare up to 256 MiB of rows. Allocating that much is
// the loader's legitimate answer, but it would slow the run to a crawl, so
// such inputs are left out.
constexpr uint32_t kMaxFuzzedUnpackedSize = 64u << 20;
constexpr size_t kRenderFrames = 3000;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

void FuzzPlayer(const uint8_t* data, size_t size) {
  if (size >= kSongHeaderSize) {
    SongHeader header = ParseSongHeader(data);
    if ((header.flags & kFlagPacked) && header.unpackedSize > kMaxFuzzedUnpackedSize) return;
  }
  int error = 0;
  qtn_player* player = qtn_player_new(QTN_PLAYER_RATE, &error);
  if (player == nullptr) __builtin_trap();
  static int16_t frames[2 * kRenderFrames];
  if (qtn_player_load(player, data, size) == QTN_OK) {
    qtn_song_info info;
    if (qtn_player_info(player, &info) != QTN_OK || std::strlen(info.comment_utf8) < info.comment_length) __builtin_trap();
    qtn_player_set_loops(player, 0);
    qtn_player_render(player, frames, kRenderFrames);
    // Seek targets from the file's own bytes: within the song, past its end.
    const uint32_t word = size >= 20 ? Le32(data + size - 4) : 0;
    qtn_player_seek_row(player, word % (info.rows + 1));
    qtn_player_render(player, frames, kRenderFrames / 3);
    qtn_player_seek_frame(player, word % (4 * kRenderFrames));
    if (qtn_player_render(player, frames, kRenderFrames) > kRenderFrames) __builtin_trap();
    qtn_voice_state voice;
    for (unsigned v = 0; v < QTN_MAX_VOICES; ++v) qtn_player_voice(player, v, &voice);
    qtn_player_scope(player, frames, kRenderFrames);
  }
  qtn_player_free(player);
}

// The first two bytes choose the destination's size (0 to 65535), the rest
// is the stream.
void FuzzRawStream(const uint8_t* data, size_t size) {
  if (size < 2) return;
  size_t destinationSize = data[0] | (data[1] << 8);
  std::unique_ptr<uint8_t[]> source = std::make_unique<uint8_t[]>(size - 2);
  std::memcpy(source.get(), data + 2, size - 2);
  std::unique_ptr<uint8_t[]> destination = std::make_unique<uint8_t[]>(destinationSize);
  DepackResult result = DepackStream(source.get(), size - 2, destination.get(), destinationSize);
  if (result.count > destinationSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzPlayer(data, size);
  FuzzRawStream(data, size);
  return 0;
}
