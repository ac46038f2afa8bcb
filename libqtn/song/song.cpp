/*
 * Turns the bytes of a song file into a checked, unpacked image with derived playback values, and
 * copies single rows out of it for the tick. LoadSongFromBytes probes the header, copies the bytes
 * and passes them to AdoptSongImage, which stores them and runs PrepareSong; that checks the file,
 * has UnpackSong decode a packed row block and works out the row layout. The row fetches check
 * nothing themselves, so they need a load that returned None and a row below RowCount.
 */
#include "song/song.h"

#include <algorithm>
#include <cstring>

#include "song/depack.h"

namespace qtn {

namespace {

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as a plain int, a top byte of 128 or more shifted by 24
// would run into the sign bit.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// At least one byte, so that an empty file still has an image to refuse.
std::unique_ptr<uint8_t[]> AllocateImage(size_t size) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[std::max<size_t>(size, 1)]);
}

}  // namespace

SongHeader ParseSongHeader(const uint8_t* bytes) {
  SongHeader header;
  std::memcpy(header.magic, bytes, 3);
  header.flags = bytes[3];
  header.tickRate = ReadLe16(bytes + 4);
  header.loopRow = ReadLe32(bytes + 6);
  header.commentLength = ReadLe16(bytes + 10);
  header.unpackedSize = ReadLe32(bytes + 12);
  return header;
}

SongRefusal ProbeSongHeader(const uint8_t* bytes, uint64_t fileSize) {
  // The size comes first, since the magic test and the parse read the header bytes.
  if (fileSize < kSongHeaderSize) return SongRefusal::TooShort;
  if (bytes[0] != 'O' || bytes[1] != 'R' || bytes[2] != 'B') return SongRefusal::BadMagic;
  const SongHeader header = ParseSongHeader(bytes);
  // At most 16 + 65535 = 65551. The test below it keeps the later subtraction from wrapping.
  const uint64_t dataOffset = kSongHeaderSize + header.commentLength;
  if (fileSize < dataOffset) return SongRefusal::TooShort;
  if (fileSize - dataOffset > kMaxRowBytes) return SongRefusal::TooLarge;
  if (header.flags & kFlagPacked) {
    if (header.unpackedSize == 0) return SongRefusal::PackedSizeZero;
    if (header.unpackedSize > kMaxRowBytes) return SongRefusal::TooLarge;
  }
  return SongRefusal::None;
}

const char* RefusalText(SongRefusal refusal) {
  switch (refusal) {
    case SongRefusal::None: return "playable";
    case SongRefusal::TooShort: return "file too short for its header and comment";
    case SongRefusal::BadMagic: return "not a song file (magic is not \"ORB\")";
    case SongRefusal::PackedSizeZero: return "packed, but the unpacked size is 0";
    case SongRefusal::UnpackFailed: return "packed row data is malformed or does not unpack to the unpacked size";
    case SongRefusal::BadVoiceCount: return "voice count outside 1 to 8";
    case SongRefusal::ZeroTickRate: return "tick rate is 0";
    case SongRefusal::TickRateTooHigh: return "tick rate above the output rate";
    case SongRefusal::NoRows: return "no complete row";
    case SongRefusal::LoopRowOutOfRange: return "loop row is not below the row count";
    case SongRefusal::TooLarge: return "rows larger than 256 MiB";
  }
  return "unknown";
}

// The header and comment are carried over unchanged, so DataOffset holds for the new image too.
// The packed flag in its header also stays set, so PrepareSong must not run again on the result.
bool Song::UnpackSong() {
  size_t unpackedImageSize = static_cast<size_t>(DataOffset) + UnpackedSize;
  std::unique_ptr<uint8_t[]> unpacked = AllocateImage(unpackedImageSize);
  std::memcpy(unpacked.get(), SongImage.get(), DataOffset);
  DepackResult result = DepackStream(SongImage.get() + DataOffset, ImageSize - DataOffset,
                                     unpacked.get() + DataOffset, UnpackedSize);
  // A new image replaces the old one instead of overwriting it, because copies of this Song may
  // share the old one. This happens on failure too; PrepareSong then releases it.
  SongImage = std::move(unpacked);
  ImageSize = unpackedImageSize;
  // A stream can end properly yet give fewer bytes than the header promised, so the count is
  // tested as well.
  return result.ok && result.count == UnpackedSize;
}

SongRefusal Song::LoadSongFromBytes(const uint8_t* image, size_t size) {
  // What the header already refuses is not copied, however large.
  if (size >= kSongHeaderSize) {
    const SongRefusal early = ProbeSongHeader(image, size);
    if (early != SongRefusal::None) {
      // A refused file also drops the song held before, as a refusal in PrepareSong does.
      ReleaseSong();
      return early;
    }
  }
  std::unique_ptr<uint8_t[]> copy = AllocateImage(size);
  if (size > 0) std::memcpy(copy.get(), image, size);
  return AdoptSongImage(std::move(copy), size);
}

SongRefusal Song::AdoptSongImage(std::unique_ptr<uint8_t[]> image, size_t size) {
  // The size is taken before the move empties `image`. A null image becomes an empty file, which
  // PrepareSong refuses as TooShort.
  ImageSize = image ? size : 0;
  SongImage = image ? std::move(image) : AllocateImage(0);
  return PrepareSong();
}

SongRefusal Song::PrepareSong() {
  // Only the image and its size are cleared: fields already assigned keep the refused file's
  // values, so Loaded() tells whether there is a song, not VoiceCount or RowCount.
  auto Refuse = [this](SongRefusal refusal) {
    ReleaseSong();
    return refusal;
  };
  if (ImageSize < kSongHeaderSize) return Refuse(SongRefusal::TooShort);
  const uint8_t* image = SongImage.get();
  if (image[0] != 'O' || image[1] != 'R' || image[2] != 'B') return Refuse(SongRefusal::BadMagic);

  SongHeader header = ParseSongHeader(image);
  SongFlags = header.flags;
  TickRate = header.tickRate;
  LoopRow = header.loopRow;
  CommentLength = header.commentLength;
  UnpackedSize = header.unpackedSize;
  DataOffset = kSongHeaderSize + CommentLength;
  // Everything below reads the comment and the row block from the image.
  if (ImageSize < DataOffset) return Refuse(SongRefusal::TooShort);
  // Assigned by length, so zero bytes inside the comment are kept.
  CommentText.assign(reinterpret_cast<const char*>(image + kSongHeaderSize), CommentLength);
  RowsInterleaved = (SongFlags & kFlagInterleaved) != 0;

  // Past this size, stored or unpacked, a file is a mistake or a bomb.
  if (ImageSize - DataOffset > kMaxRowBytes) return Refuse(SongRefusal::TooLarge);
  if (SongFlags & kFlagPacked) {
    if (UnpackedSize == 0) return Refuse(SongRefusal::PackedSizeZero);
    if (UnpackedSize > kMaxRowBytes) return Refuse(SongRefusal::TooLarge);
    // From here on `image` points to the replaced image, which may be freed; the code below uses
    // only the members.
    if (!UnpackSong()) return Refuse(SongRefusal::UnpackFailed);
  }

  VoiceCount = SongFlags & kFlagVoiceMask;
  // This must pass before RowBytes divides below. It also bounds RowBytes to 6 * 8 = 48, which
  // fits its 8 bits.
  if (VoiceCount < 1 || VoiceCount > kMaxVoices) return Refuse(SongRefusal::BadVoiceCount);
  RowBytes = static_cast<uint8_t>(kChannelRowBytes * VoiceCount);

  // The tick divides by TickRate, and the player needs at least one frame
  // per tick; other rates keep the player's tempo (Engine::NextTickFrames).
  if (TickRate == 0) return Refuse(SongRefusal::ZeroTickRate);
  if (TickRate > kPlayerRate) return Refuse(SongRefusal::TickRateTooHigh);
  // Rounds down: rate 50 gives 960 frames, rate 7 gives 6857.
  SamplesPerTick = kPlayerRate / TickRate;

  // Bytes after the last complete row are ignored: with 3 voices a row takes 18 bytes, so a block
  // of 100 bytes holds 5 rows and 10 bytes are left over.
  size_t rows = (ImageSize - DataOffset) / RowBytes;
  // The tick fetches rows 0 .. RowCount - 1 and loops to LoopRow: both must exist.
  if (rows == 0) return Refuse(SongRefusal::NoRows);
  RowCount = static_cast<uint32_t>(rows);
  if (LoopRow >= RowCount) return Refuse(SongRefusal::LoopRowOutOfRange);
  return SongRefusal::None;
}

void Song::ReleaseSong() {
  // Drops this Song's share only; a copy that holds the image keeps it alive.
  SongImage.reset();
  ImageSize = 0;
}

// Rows follow one another, each with 6 bytes per voice, pitch low byte first. With 2 voices, row 3
// of voice 1 starts 3 * 12 + 6 = 42 bytes into the block.
void Song::FetchRowInterleaved(uint32_t rowIndex, ChannelRow* rows) const {
  const uint8_t* row = SongImage.get() + DataOffset + static_cast<size_t>(rowIndex) * RowBytes;
  for (int v = 0; v < VoiceCount; ++v, row += kChannelRowBytes) {
    ChannelRow& entry = rows[v];
    entry = {static_cast<uint16_t>(row[0] | (row[1] << 8)), row[2], row[3], row[4], row[5]};
  }
}

// The block is six planes, one per register byte, pitch high byte first; each plane holds RowCount
// bytes for voice 0, then for voice 1 and so on. With 2 voices and 100 rows a plane is 200 bytes,
// so row 5 of voice 1 has its bytes at 105, 305, 505, 705, 905 and 1105.
void Song::FetchRowPlanar(uint32_t rowIndex, ChannelRow* rows) const {
  const size_t plane = static_cast<size_t>(VoiceCount) * RowCount;
  const uint8_t* base = SongImage.get() + DataOffset + rowIndex;
  for (int v = 0; v < VoiceCount; ++v, base += RowCount) {
    ChannelRow& entry = rows[v];
    entry = {static_cast<uint16_t>(base[0] * 256 + base[plane]), base[2 * plane], base[3 * plane], base[4 * plane],
             base[5 * plane]};
  }
}

void Song::FetchRow(uint32_t row, ChannelRow* rows) const {
  if (RowsInterleaved) FetchRowInterleaved(row, rows);
  else FetchRowPlanar(row, rows);
}

}  // namespace qtn
