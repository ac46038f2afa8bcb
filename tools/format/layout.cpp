#include "tools/format/layout.h"

#include <algorithm>

#include "tools/format/song_format.h"

namespace {

// The plane that holds byte `field` of an interleaved ChannelRow: the
// pitchWord is stored low byte first in a row but high plane first.
constexpr int kPlaneOfField[songformat::kChannelRowBytes] = {1, 0, 2, 3, 4, 5};

// Copies every row byte between the two layouts: to planar when
// `toPlanar`, else back.
std::vector<uint8_t> Reorder(const uint8_t* rows, size_t size, int voiceCount, bool toPlanar) {
  const size_t rowBytes = static_cast<size_t>(songformat::kChannelRowBytes) * voiceCount;
  const size_t rowCount = size / rowBytes;
  const size_t plane = rowCount * voiceCount;
  std::vector<uint8_t> out(rows, rows + size);  // keeps the bytes after the last row
  for (size_t r = 0; r < rowCount; ++r) {
    for (int v = 0; v < voiceCount; ++v) {
      for (int field = 0; field < songformat::kChannelRowBytes; ++field) {
        size_t interleaved = r * rowBytes + v * songformat::kChannelRowBytes + field;
        size_t planar = kPlaneOfField[field] * plane + v * rowCount + r;
        if (toPlanar) out[planar] = rows[interleaved];
        else out[interleaved] = rows[planar];
      }
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> InterleavedFromPlanar(const uint8_t* rows, size_t size, int voiceCount) {
  return Reorder(rows, size, voiceCount, false);
}

std::vector<uint8_t> PlanarFromInterleaved(const uint8_t* rows, size_t size, int voiceCount) {
  return Reorder(rows, size, voiceCount, true);
}
