// The packer and the layout conversion: whatever goes in comes back out
// byte for byte, and the packer stays close to an independent compressor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "song/depack.h"
#include "tools/format/layout.h"
#include "tools/format/pack.h"
#include "test_song_support.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

namespace {

Bytes Unpack(const Bytes& stream, size_t size, bool* ok) {
  Bytes out(size);
  DepackResult result = DepackStream(stream.data(), stream.size(), out.data(), out.size());
  *ok = result.ok && result.count == size;
  return out;
}

Bytes Concatenated(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(Pack, StreamsDecodeBackToTheirInput) {
  // Long runs and far repeats: a block of one byte longer than the parse
  // block, and random data whose second half repeats its first from afar.
  Bytes zeros(200000, 0);
  Bytes farRepeat = RandomBytes(40000, 3);
  farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 30000);
  Bytes nearlyRuns = RandomBytes(30000, 4, 2);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"one byte", {0x7F}},
      {"two bytes", {0, 0}},
      {"three bytes", {1, 2, 3}},
      {"random 100", RandomBytes(100, 1)},
      {"random across parse blocks", RandomBytes(140000, 2)},
      {"noise, then rows: the effort drops and comes back", Concatenated(RandomBytes(70000, 9), StructuredRows(8, 3000, 10))},
      {"small alphabet", RandomBytes(20000, 5, 4)},
      {"two symbols", nearlyRuns},
      {"zeros", zeros},
      {"far repeat", farRepeat},
      {"structured rows, 1 voice", StructuredRows(1, 3000, 6)},
      {"structured rows, 4 voices", StructuredRows(4, 3000, 7)},
      {"structured rows, 8 voices", StructuredRows(8, 2000, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = PackStream(c.data.data(), c.data.size());
    bool ok = false;
    Bytes back = Unpack(stream, c.data.size(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(back == c.data);
  }
  EXPECT_TRUE(PackStream(nullptr, 0).empty());
}

TEST(Pack, TheStreamIsTheSameOnAnyNumberOfThreads) {
  // Blocks of 65536 bytes (after the first byte) are parsed at once, each
  // from a guess of how the one before ends, made from its last few
  // thousand bytes. The first block is rows ending in noise: from its tail
  // it looks as if it did not shrink, so the guess for the second is wrong
  // and that block must be parsed again from the truth.
  Bytes data(1, 0);
  Bytes rows = StructuredRows(8, 1250, 11);
  data.insert(data.end(), rows.begin(), rows.end());
  Bytes noise = RandomBytes(65536 - rows.size(), 12);
  data.insert(data.end(), noise.begin(), noise.end());
  for (uint32_t seed : {13u, 14u}) {
    Bytes more = StructuredRows(8, 1250, seed);
    data.insert(data.end(), more.begin(), more.end());
  }
  Bytes one = PackStream(data.data(), data.size(), 1);
  bool ok = false;
  EXPECT_TRUE(Unpack(one, data.size(), &ok) == data);
  EXPECT_TRUE(ok);
  for (unsigned threads : {2u, 3u, 4u}) EXPECT_TRUE(PackStream(data.data(), data.size(), threads) == one) << threads << " threads";
}

TEST(Pack, CompressesRepetitiveData) {
  Bytes zeros(200000, 0);
  EXPECT_LT(PackStream(zeros.data(), zeros.size()).size(), 64u);
  Bytes rows = StructuredRows(4, 3000, 7);
  EXPECT_LT(PackStream(rows.data(), rows.size()).size(), rows.size() / 4);
}

// The shared fixtures were packed by an independent compressor for the same
// format; the packer should come within one percent of its streams.
TEST(Pack, RatioIsCloseToAnIndependentCompressor) {
  for (const char* name : {"far_match", "random_101_00", "random_101_01", "random_101_02", "tune4"}) {
    SCOPED_TRACE(name);
    std::string base = std::string(RODIZAR_FIXTURES) + "/packed/" + name;
    Bytes plain = ReadFileBytes(base + ".qtn");
    Bytes theirs = ReadFileBytes(base + "_packed.qtn");
    Bytes ours = PackSongImage(plain.data(), plain.size());
    EXPECT_LE(ours.size(), theirs.size() + theirs.size() / 100) << "independent " << theirs.size();
  }
}

// What the packer reached on real songs before its search was made faster
// for long noisy inputs (stream bytes); it may not grow by more than 0.5%.
TEST(Pack, RealSongsStayWithinHalfAPercentOfTheirEarlierSize) {
  const struct {
    const char* path;
    size_t streamBytes;
  } songs[] = {
      {"/../../songs/carousel.qtn", 626},      {"/../../songs/eight_lanes.qtn", 25795},
      {"/../../songs/first_light.qtn", 4799},  {"/../../songs/harbour_lights.qtn", 1812},
      {"/../../songs/night_drive.qtn", 9652},  {"/../../songs/tidepools.qtn", 1355},
      {"/packed/tune4.qtn", 2813},             {"/packed/far_match.qtn", 40233},
      {"/packed/random_101_00.qtn", 7840},     {"/packed/random_101_01.qtn", 16599},
      {"/packed/random_101_02.qtn", 1669},
  };
  for (const auto& song : songs) {
    SCOPED_TRACE(song.path);
    Bytes file = ReadFileBytes(std::string(RODIZAR_FIXTURES) + song.path);
    ASSERT_GE(file.size(), kSongHeaderSize);
    SongHeader header = ParseSongHeader(file.data());
    const size_t dataOffset = kSongHeaderSize + header.commentLength;
    Bytes rows(file.begin() + static_cast<ptrdiff_t>(dataOffset), file.end());
    if (header.flags & kFlagPacked) {
      bool ok = false;
      rows = Unpack(rows, header.unpackedSize, &ok);
      ASSERT_TRUE(ok);
    }
    EXPECT_LE(PackStream(rows.data(), rows.size()).size(), song.streamBytes + song.streamBytes / 200);
  }
}

TEST(Pack, SongFilesRoundTripThroughPackAndPlain) {
  struct Case {
    const char* name;
    Bytes plain;
  } cases[] = {
      {"interleaved, comment, loop", SongFile(SongFields().Flags(0x14).LoopRow(10).Comment("a comment"), StructuredRows(4, 500, 1))},
      {"planar, ragged end", [] {
         Bytes rows = StructuredRows(3, 200, 2);
         rows.insert(rows.end(), {1, 2, 3, 4, 5});
         return SongFile(SongFields().Flags(0x03), rows);
       }()},
      {"random rows, bits 5 and 7", SongFile(SongFields().Flags(0xB8), RandomBytes(48 * 100, 3))},
      {"one byte of rows", SongFile(SongFields().Flags(0x01), {0x42})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed = PackSongImage(c.plain.data(), c.plain.size());
    SongHeader header = ParseSongHeader(packed.data());
    EXPECT_EQ(header.flags, c.plain[3] | kFlagPacked);
    EXPECT_EQ(header.unpackedSize, c.plain.size() - kSongHeaderSize - header.commentLength);
    EXPECT_TRUE(std::equal(c.plain.begin() + 4, c.plain.begin() + 12, packed.begin() + 4));

    // The loader unpacks it to the plain song's image, header aside.
    SongRefusal refusal = PrepareFromBytes(packed);
    if (c.plain.size() - kSongHeaderSize - header.commentLength >= 6u * (c.plain[3] & 15)) {
      ASSERT_EQ(refusal, SongRefusal::None);
      ASSERT_EQ(E->song.ImageSize, c.plain.size());
      Bytes image(E->song.SongImage.get(), E->song.SongImage.get() + E->song.ImageSize);
      EXPECT_EQ(PlainSongImage(image.data(), image.size()), c.plain) << "plain again, byte for byte";
      E->ReleaseSong();
    }
    bool ok = false;
    size_t dataOffset = kSongHeaderSize + header.commentLength;
    Bytes rows = Unpack(Bytes(packed.begin() + static_cast<ptrdiff_t>(dataOffset), packed.end()), header.unpackedSize, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), c.plain.begin() + static_cast<ptrdiff_t>(dataOffset)));
  }
}

TEST(Layout, ConversionKeepsEveryRowAndTheRaggedEnd) {
  for (int voices = 1; voices <= kMaxVoices; ++voices) {
    SCOPED_TRACE("voices " + std::to_string(voices));
    constexpr int kRagged = 5;  // bytes after the last whole row
    Bytes planar = RandomBytes(6 * voices * 37 + kRagged, voices);
    Bytes interleaved = InterleavedFromPlanar(planar.data(), planar.size(), voices);
    EXPECT_NE(interleaved, planar);
    EXPECT_EQ(PlanarFromInterleaved(interleaved.data(), interleaved.size(), voices), planar);
    EXPECT_TRUE(std::equal(planar.end() - kRagged, planar.end(), interleaved.end() - kRagged));

    // Both layouts fetch the same registers on every row.
    auto fetchAll = [&](const Bytes& rows, uint8_t layout) {
      EXPECT_EQ(PrepareFromBytes(SongFile(SongFields().Flags(static_cast<uint8_t>(layout | voices)), rows)), SongRefusal::None);
      std::vector<int> values;
      for (uint32_t r = 0; r < E->song.RowCount; ++r) {
        E->CurrentRow = r;
        E->FetchRow();
        for (int v = 0; v < voices; ++v) {
          const ChannelRow& c = E->ChannelRows[v];
          values.insert(values.end(), {c.pitchWord, c.pulseWidth, c.waveform, c.volume, c.cutoff});
        }
      }
      E->ReleaseSong();
      return values;
    };
    std::vector<int> fromPlanar = fetchAll(planar, 0x00);
    EXPECT_EQ(fromPlanar.size(), 37u * 5 * voices);
    EXPECT_EQ(fetchAll(interleaved, kFlagInterleaved), fromPlanar);
  }
}

}  // namespace
