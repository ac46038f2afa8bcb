// Fuzzes the song loader's front door: a whole file image through the
// checks, the unpacking and a few row fetches, and the same bytes as a raw
// packed stream into a bounded destination. Every buffer is allocated at its
// exact size, so the address sanitizer sees a read or write one byte beyond.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "song/depack.h"
#include "song/song.h"
#include "synth/tables.h"

namespace {

// Packed songs may declare up to 4 GiB of rows. An allocation that size is
// the loader's legitimate answer (or a run-time failure 203), but it would
// trip libFuzzer's malloc limit, so such inputs are left out.
constexpr uint32_t kMaxFuzzedUnpackedSize = 64u << 20;

void FuzzSongImage(const uint8_t* data, size_t size) {
  if (size >= kSongHeaderSize) {
    SongHeader header = ParseSongHeader(data);
    if ((header.flags & kFlagPacked) && header.unpackedSize > kMaxFuzzedUnpackedSize) return;
  }
  SongImage = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(SongImage.get(), data, size);
  ImageSize = size;
  if (PrepareSong() == SongRefusal::None) {
    // The rows playback reaches first, last, and after the last.
    for (uint32_t row : {0u, RowCount - 1, LoopRow}) {
      CurrentRow.store(row, std::memory_order_relaxed);
      FetchRow();
    }
  }
  ReleaseSong();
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OutputRate = 48000;  // the player's rate, which the tick-rate check uses
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSongImage(data, size);
  FuzzRawStream(data, size);
  return 0;
}
