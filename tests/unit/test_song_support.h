#pragma once
// Shared by the song tests: song files built in memory, a stream writer that
// crafts packed streams code by code, and loading from memory or from disk.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "song/song.h"
#include "test_engine_support.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

using Bytes = std::vector<uint8_t>;

struct SongFields {
  uint8_t flags = 0x11;  // one voice, interleaved, plain
  uint16_t tickRate = 50;
  uint32_t loopRow = 0;
  uint32_t unpackedSize = 0;
  std::string comment;

  SongFields& Flags(uint8_t value) { flags = value; return *this; }
  SongFields& TickRate(uint16_t value) { tickRate = value; return *this; }
  SongFields& LoopRow(uint32_t value) { loopRow = value; return *this; }
  SongFields& UnpackedSize(uint32_t value) { unpackedSize = value; return *this; }
  SongFields& Comment(std::string value) { comment = std::move(value); return *this; }
};

// A song file: the 16-byte header from `fields`, the comment, then `body`.
inline Bytes SongFile(const SongFields& fields, const Bytes& body) {
  Bytes file = {'O', 'R', 'B', fields.flags};
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(fields.tickRate, 2);
  put(fields.loopRow, 4);
  put(static_cast<uint32_t>(fields.comment.size()), 2);
  put(fields.unpackedSize, 4);
  file.insert(file.end(), fields.comment.begin(), fields.comment.end());
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

inline Bytes RandomBytes(size_t size, uint32_t seed, int alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

// Rows that look like a tune: patterns of a few rows repeated in an order,
// with a slide in one field and rare changes, as trackers write them.
inline Bytes StructuredRows(int voices, size_t rowCount, uint32_t seed) {
  std::mt19937 random(seed);
  const size_t rowBytes = 6 * static_cast<size_t>(voices);
  constexpr int kPatterns = 6, kPatternRows = 32;
  Bytes patterns(kPatterns * kPatternRows * rowBytes);
  for (size_t i = 0; i < patterns.size(); ++i) patterns[i] = (i % 6 == 0 || random() % 4 == 0) ? random() : 0;
  Bytes rows;
  while (rows.size() < rowCount * rowBytes) {
    size_t pattern = random() % kPatterns;
    for (int r = 0; r < kPatternRows; ++r) {
      for (size_t b = 0; b < rowBytes; ++b) {
        uint8_t value = patterns[(pattern * kPatternRows + r) * rowBytes + b];
        if (b % 6 == 4) value = static_cast<uint8_t>(255 - r * 6);  // a volume slide
        if (random() % 50 == 0) value ^= 0x5A;
        rows.push_back(value);
      }
    }
  }
  rows.resize(rowCount * rowBytes);
  return rows;
}

// Crafts packed streams code by code, exactly as the decoder reads them.
// The caller keeps track of AfterMatch, which decides how a normal match's
// high part is written.
class StreamBuilder {
 public:
  StreamBuilder& Raw(uint8_t byte) {
    out_.push_back(byte);
    return *this;
  }
  StreamBuilder& Bit(unsigned bit) {
    if (bitsLeft_ == 0) {
      tagAt_ = out_.size();
      out_.push_back(0);
      bitsLeft_ = 8;
    }
    --bitsLeft_;
    if (bit) out_[tagAt_] |= static_cast<uint8_t>(1 << bitsLeft_);
    return *this;
  }
  StreamBuilder& Gamma(uint64_t v) {
    for (int i = std::bit_width(v) - 2; i >= 0; --i) Bit((v >> i) & 1).Bit(i > 0);
    return *this;
  }
  StreamBuilder& Literal(uint8_t byte) { return Bit(0).Raw(byte); }
  // A normal match with its gamma high value and stored length as written.
  StreamBuilder& Match(uint64_t highGamma, uint8_t lowByte, uint64_t storedLength) {
    return Bit(1).Bit(0).Gamma(highGamma).Raw(lowByte).Gamma(storedLength);
  }
  StreamBuilder& Repeat(uint64_t length) { return Bit(1).Bit(0).Gamma(2).Gamma(length); }
  StreamBuilder& Short(uint8_t byte) { return Bit(1).Bit(1).Bit(0).Raw(byte); }
  StreamBuilder& Single(unsigned offset) {
    Bit(1).Bit(1).Bit(1);
    for (int i = 3; i >= 0; --i) Bit((offset >> i) & 1);
    return *this;
  }
  StreamBuilder& End() { return Short(0); }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  size_t tagAt_ = 0;
  int bitsLeft_ = 0;
};

// Loads a song image from memory as LoadSong does after reading the file.
inline SongRefusal PrepareFromBytes(const Bytes& file) {
  return E->song.LoadSongFromBytes(file.data(), file.size());
}

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The row block of the loaded song.
inline Bytes LoadedRows() {
  const Song& song = E->song;
  return Bytes(song.SongImage.get() + song.DataOffset, song.SongImage.get() + song.ImageSize);
}

class SongTest : public testing::Test {};
