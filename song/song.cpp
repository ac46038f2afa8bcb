/*
 * Reads a song file whole into memory, validates and if necessary unpacks it, and then hands out
 * one row of voice registers per tick. LoadSong runs ReadSongFile and then PrepareSong, which
 * calls UnpackSong between the header checks and the row checks. The stages share the globals
 * below, and FetchRow uses them unchecked, so it needs a PrepareSong that returned None and an
 * image not yet released. Bad content comes back as a SongRefusal, while I/O and memory trouble
 * goes through RaiseRuntimeFailure, which the code relies on not to return.
 */
#include "song/song.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "app/failure.h"
#include "app/shell.h"
#include "song/depack.h"
#include "synth/tables.h"

std::unique_ptr<uint8_t[]> SongImage;
size_t ImageSize = 0;

uint8_t SongFlags = 0;
uint16_t TickRate = 0;
uint32_t LoopRow = 0;
uint16_t CommentLength = 0;
uint32_t UnpackedSize = 0;
uint8_t VoiceCount = 0;
uint8_t RowBytes = 0;
uint32_t DataOffset = 0;
uint32_t RowCount = 0;
uint32_t SamplesPerTick = 0;
std::string CommentText;
bool RowsInterleaved = false;

std::atomic<uint32_t> CurrentRow{0};
ChannelRow ChannelRows[kMaxVoices];

namespace {

constexpr size_t kDisplayPathLength = 28;

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as a plain int,
// would run into the sign bit.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::unique_ptr<uint8_t[]> AllocateImage(size_t size) {
  // At least one byte, so that an empty file still has an image to refuse.
  uint8_t* block = new (std::nothrow) uint8_t[size > 0 ? size : 1];
  // The nothrow form yields null, so running out of memory becomes a run-time failure instead of
  // std::bad_alloc.
  if (block == nullptr) RaiseRuntimeFailure(kFailOutOfMemory);
  return std::unique_ptr<uint8_t[]>(block);
}

// Drops only the image and its size; header globals that PrepareSong has already set keep the
// refused file's values.
SongRefusal Refuse(SongRefusal refusal) {
  ReleaseSong();
  return refusal;
}

}  // namespace

// Fields are read at their file offsets, not copied as a block: LoopRow sits at byte 6, where a
// compiler would normally pad the struct to align it.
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
  if (fileSize < kSongHeaderSize) return SongRefusal::TooShort;
  if (bytes[0] != 'O' || bytes[1] != 'R' || bytes[2] != 'B') return SongRefusal::BadMagic;
  const SongHeader header = ParseSongHeader(bytes);
  const uint64_t dataOffset = kSongHeaderSize + header.commentLength;
  if (fileSize < dataOffset) return SongRefusal::TooShort;
  // The sizes are unsigned, so this subtraction depends on the check above: a 100-byte file with a
  // data offset of 116 would otherwise wrap to a huge value.
  if (fileSize - dataOffset > kMaxRowBytes) return SongRefusal::TooLarge;
  if (header.flags & kFlagPacked) {
    if (header.unpackedSize == 0) return SongRefusal::PackedSizeZero;
    if (header.unpackedSize > kMaxRowBytes) return SongRefusal::TooLarge;
  }
  return SongRefusal::None;
}

// Every enumerator has its case, so "unknown" is reached only by a value outside the enum.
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

void ReadSongFile() {
  // Non-blocking, so that a FIFO or device named like a song cannot hang the
  // open; such files report size 0 and are then refused as too short.
  int fd = open(SongPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) RaiseRuntimeFailure(FailureCodeForErrno(errno));
  struct stat info;
  if (fstat(fd, &info) != 0) {
    // errno is saved first because close() may overwrite it.
    int error = errno;
    close(fd);
    RaiseRuntimeFailure(FailureCodeForErrno(error));
  }
  if (S_ISDIR(info.st_mode)) {
    // Reading a directory fails with EISDIR; fail before allocating for it.
    close(fd);
    RaiseRuntimeFailure(FailureCodeForErrno(EISDIR));
  }
  size_t size = static_cast<size_t>(info.st_size);
  std::unique_ptr<uint8_t[]> image;
  try {
    image = AllocateImage(size);
  } catch (...) {
    close(fd);
    throw;
  }
  size_t got = 0;
  // read() may deliver less than asked, so the loop continues at the bytes still missing. A file
  // that shrank since fstat() ends it early and fails the size comparison below.
  while (got < size) {
    ssize_t n = read(fd, image.get() + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      RaiseRuntimeFailure(FailureCodeForErrno(error));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (close(fd) != 0) RaiseRuntimeFailure(FailureCodeForErrno(errno));
  if (got != size) RaiseRuntimeFailure(kFailShortRead);
  // The globals change only after a complete read, so a failure above leaves the previous image in
  // place.
  SongImage = std::move(image);
  ImageSize = size;
}

// The header and comment are copied in front of the rows, so DataOffset holds for the new image
// too: offset 116 and UnpackedSize 4800 give 4916 bytes. The packed image must live until
// DepackStream has read it. The packed flag stays set in the copied header.
bool UnpackSong() {
  size_t unpackedImageSize = static_cast<size_t>(DataOffset) + UnpackedSize;
  std::unique_ptr<uint8_t[]> unpacked = AllocateImage(unpackedImageSize);
  std::memcpy(unpacked.get(), SongImage.get(), DataOffset);
  DepackResult result = DepackStream(SongImage.get() + DataOffset, ImageSize - DataOffset,
                                     unpacked.get() + DataOffset, UnpackedSize);
  SongImage = std::move(unpacked);
  ImageSize = unpackedImageSize;
  return result.ok && result.count == UnpackedSize;
}

SongRefusal PrepareSong() {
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
  CommentText.assign(reinterpret_cast<const char*>(image + kSongHeaderSize), CommentLength);
  RowsInterleaved = (SongFlags & kFlagInterleaved) != 0;

  // Past this size, stored or unpacked, a file is a mistake or a bomb.
  if (ImageSize - DataOffset > kMaxRowBytes) return Refuse(SongRefusal::TooLarge);
  if (SongFlags & kFlagPacked) {
    if (UnpackedSize == 0) return Refuse(SongRefusal::PackedSizeZero);
    if (UnpackedSize > kMaxRowBytes) return Refuse(SongRefusal::TooLarge);
    // UnpackSong frees the buffer that the local image pointer refers to, so that pointer must not
    // be used from here on.
    if (!UnpackSong()) return Refuse(SongRefusal::UnpackFailed);
  }

  VoiceCount = SongFlags & kFlagVoiceMask;
  // The mask lets through 0 to 15. Refusing 0 here also keeps RowBytes from being a zero divisor
  // below.
  if (VoiceCount < 1 || VoiceCount > kMaxVoices) return Refuse(SongRefusal::BadVoiceCount);
  RowBytes = static_cast<uint8_t>(kChannelRowBytes * VoiceCount);

  // The tick divides by TickRate and needs at least one frame per tick.
  if (TickRate == 0) return Refuse(SongRefusal::ZeroTickRate);
  if (TickRate > OutputRate) return Refuse(SongRefusal::TickRateTooHigh);
  // Whole frames only: with an OutputRate of 48000, a TickRate of 50 gives 960, and 7 gives 6857
  // with the remainder dropped.
  SamplesPerTick = OutputRate / TickRate;

  // An incomplete last row is ignored: 100 bytes at 18 per row make 5 rows, with 10 bytes left
  // over.
  size_t rows = (ImageSize - DataOffset) / RowBytes;
  // The tick fetches rows 0 .. RowCount - 1 and loops to LoopRow: both must exist.
  if (rows == 0) return Refuse(SongRefusal::NoRows);
  RowCount = static_cast<uint32_t>(rows);
  if (LoopRow >= RowCount) return Refuse(SongRefusal::LoopRowOutOfRange);
  return SongRefusal::None;
}

// The dots come on top of the 28 bytes kept, so a shortened path is 31 bytes long.
std::string DisplayFormOfPath(const std::string& path) {
  if (path.size() <= kDisplayPathLength) return path;
  return "..." + path.substr(path.size() - kDisplayPathLength);
}

bool LoadSong() {
  ReadSongFile();
  if (PrepareSong() != SongRefusal::None) return false;
  // A shortened path no longer names the file, so SongPath must be set again before another load.
  // A refused song leaves it untouched.
  SongPath = DisplayFormOfPath(SongPath);
  return true;
}

void ReleaseSong() {
  SongImage.reset();
  ImageSize = 0;
}

// Rows lie one after another, six bytes per voice. With 3 voices, row 5 starts 90 bytes into the
// block and its second voice at 96.
void FetchRowInterleaved() {
  const uint8_t* row = SongImage.get() + DataOffset + static_cast<size_t>(CurrentRow.load(std::memory_order_relaxed)) * RowBytes;
  for (int v = 0; v < VoiceCount; ++v, row += kChannelRowBytes) {
    ChannelRow& entry = ChannelRows[v];
    // Relaxed stores keep each field whole but set no order between them, so a reader on another
    // thread may see fields of two rows mixed.
    entry.pitchWord.store(static_cast<uint16_t>(row[0] | (row[1] << 8)), std::memory_order_relaxed);
    entry.pulseWidth.store(row[2], std::memory_order_relaxed);
    entry.waveform.store(row[3], std::memory_order_relaxed);
    entry.volume.store(row[4], std::memory_order_relaxed);
    entry.cutoff.store(row[5], std::memory_order_relaxed);
  }
}

// The block is six planes, one per register byte, each holding all rows of the first voice, then
// the next. With 3 voices and 100 rows a plane is 300 bytes, so row 5 of the second voice has its
// bytes at 105, 405, 705, 1005, 1305 and 1605.
void FetchRowPlanar() {
  const size_t plane = static_cast<size_t>(VoiceCount) * RowCount;
  const uint8_t* base = SongImage.get() + DataOffset + CurrentRow.load(std::memory_order_relaxed);
  for (int v = 0; v < VoiceCount; ++v, base += RowCount) {
    ChannelRow& entry = ChannelRows[v];
    // The high byte's plane comes first here, whereas the interleaved layout stores the low byte
    // first.
    entry.pitchWord.store(static_cast<uint16_t>(base[0] * 256 + base[plane]), std::memory_order_relaxed);
    entry.pulseWidth.store(base[2 * plane], std::memory_order_relaxed);
    entry.waveform.store(base[3 * plane], std::memory_order_relaxed);
    entry.volume.store(base[4 * plane], std::memory_order_relaxed);
    entry.cutoff.store(base[5 * plane], std::memory_order_relaxed);
  }
}

void FetchRow() {
  if (RowsInterleaved) FetchRowInterleaved();
  else FetchRowPlanar();
}
