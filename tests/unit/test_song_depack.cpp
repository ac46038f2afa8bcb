// The decoder of packed row blocks: the format's own examples, the edges of
// its codes, and streams that break its rules. Source and destination are
// vectors of exactly the size given, so that a read or write beyond either
// is caught by the address sanitizer build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/depack.h"
#include "test_song_support.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

namespace {

struct Decoded {
  Bytes out;
  DepackResult result;
};

Decoded Decode(const Bytes& stream, size_t destinationSize) {
  Bytes source(stream);  // exactly sized: nothing readable after it
  Decoded decoded{Bytes(destinationSize), {}};
  decoded.result = DepackStream(source.data(), source.size(), decoded.out.data(), decoded.out.size());
  decoded.out.resize(decoded.result.count);
  return decoded;
}

// What a match does to the output: byte by byte, so overlaps repeat.
void CopyFrom(Bytes& out, size_t offset, size_t length) {
  for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
}

TEST(Depack, DecodesTheFormatExamples) {
  struct Case {
    const char* name;
    Bytes stream;
    Bytes expected;
  } cases[] = {
      {"two short matches in one tag byte", {0x41, 0xD8, 0x03, 0x00}, {0x41, 0x41, 0x41, 0x41}},
      {"zero byte, end marker across tag bytes", {0x41, 0xE1, 0x80, 0x00}, {0x41, 0x00}},
      {"repeat match after a literal",
       {0x41, 0x64, 0x42, 0x04, 0x43, 0x18, 0x00},
       {0x41, 0x42, 0x41, 0x42, 0x43, 0x42, 0x43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded exact = Decode(c.stream, c.expected.size());
    EXPECT_TRUE(exact.result.ok);
    EXPECT_EQ(exact.out, c.expected);
    // Room to spare changes nothing: the end marker ends the stream.
    Decoded roomy = Decode(c.stream, c.expected.size() + 100);
    EXPECT_TRUE(roomy.result.ok);
    EXPECT_EQ(roomy.out, c.expected);
  }
}

TEST(Depack, TestStreamBuilderWritesTheExamplesByteForByte) {
  // The builder that crafts the edge cases below must place tag bytes as the
  // examples do, or those cases would test nothing.
  EXPECT_EQ(StreamBuilder().Raw(0x41).Short(0x03).End().bytes(), (Bytes{0x41, 0xD8, 0x03, 0x00}));
  EXPECT_EQ(StreamBuilder().Raw(0x41).Single(0).End().bytes(), (Bytes{0x41, 0xE1, 0x80, 0x00}));
  EXPECT_EQ(StreamBuilder().Raw(0x41).Literal(0x42).Short(0x04).Literal(0x43).Repeat(2).End().bytes(),
            (Bytes{0x41, 0x64, 0x42, 0x04, 0x43, 0x18, 0x00}));
}

TEST(Depack, CodeStatesAndEnds) {
  Bytes abcd = {'a', 'b', 'c', 'd'};
  Bytes afterMatchGammaTwo = abcd;
  CopyFrom(afterMatchGammaTwo, 2, 2);  // short match, offset 2
  CopyFrom(afterMatchGammaTwo, 3, 4);  // gamma 2 right after it: high part 0, offset 3, length 2 + 2
  Bytes repeatAfterSingle = abcd;
  CopyFrom(repeatAfterSingle, 3, 3);   // short match, offset 3
  CopyFrom(repeatAfterSingle, 1, 1);   // single byte, offset 1: LastOffset stays 3
  CopyFrom(repeatAfterSingle, 3, 5);   // repeat match
  Bytes afterMatchFarOffset(300);
  for (size_t i = 0; i < afterMatchFarOffset.size(); ++i) afterMatchFarOffset[i] = static_cast<uint8_t>(i * 7);
  Bytes farExpected = afterMatchFarOffset;
  CopyFrom(farExpected, 2, 3);      // short match
  CopyFrom(farExpected, 0x122, 3);  // after a match the high part is gamma - 2: 1
  StreamBuilder farStream;
  farStream.Raw(afterMatchFarOffset[0]);
  for (size_t i = 1; i < afterMatchFarOffset.size(); ++i) farStream.Literal(afterMatchFarOffset[i]);
  farStream.Short(0x05).Match(3, 0x22, 3).End();
  Bytes run = {'x'};
  CopyFrom(run, 1, 1000);

  struct Case {
    const char* name;
    Bytes stream;
    Bytes expected;
  } cases[] = {
      {"after a match gamma 2 is a normal match",
       StreamBuilder().Raw('a').Literal('b').Literal('c').Literal('d').Short(0x04).Match(2, 3, 2).End().bytes(),
       afterMatchGammaTwo},
      {"single byte keeps LastOffset and opens a repeat",
       StreamBuilder().Raw('a').Literal('b').Literal('c').Literal('d').Short(0x07).Single(1).Repeat(5).End().bytes(),
       repeatAfterSingle},
      {"high part after a match", farStream.bytes(), farExpected},
      {"overlapping match repeats a pattern", StreamBuilder().Raw('x').Match(3, 1, 998).End().bytes(), run},
      {"short-match byte 01 ends the stream", {0x41, 0xD8, 0x03, 0x01}, {0x41, 0x41, 0x41, 0x41}},
      {"bytes after the end marker are not read", {0x41, 0xD8, 0x03, 0x00, 0xFF, 0xFF}, {0x41, 0x41, 0x41, 0x41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded decoded = Decode(c.stream, c.expected.size());
    EXPECT_TRUE(decoded.result.ok);
    EXPECT_EQ(decoded.out, c.expected);
  }
}

TEST(Depack, NormalMatchLengthIsAdjustedByOffset) {
  struct Case {
    uint32_t offset;
    uint32_t added;
  } cases[] = {{1, 2}, {127, 2}, {128, 0}, {1279, 0}, {1280, 1}, {31999, 1}, {32000, 2}, {70000, 2}};
  const Bytes prefix = RandomBytes(70001, 11);
  StreamBuilder literals;
  literals.Raw(prefix[0]);
  for (size_t i = 1; i < prefix.size(); ++i) literals.Literal(prefix[i]);
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    StreamBuilder stream = literals;  // after a literal: high part is gamma - 3
    stream.Match((c.offset >> 8) + 3, c.offset & 0xFF, 2).End();
    Bytes expected = prefix;
    CopyFrom(expected, c.offset, 2 + c.added);
    Decoded decoded = Decode(stream.bytes(), expected.size());
    EXPECT_TRUE(decoded.result.ok);
    EXPECT_EQ(decoded.result.count, prefix.size() + 2 + c.added);
    EXPECT_EQ(decoded.out, expected);
  }
}

TEST(Depack, RefusesStreamsThatBreakTheRules) {
  const Bytes repeatExample = {0x41, 0x64, 0x42, 0x04, 0x43, 0x18, 0x00};
  struct Case {
    const char* name;
    Bytes stream;
    size_t destinationSize;
  } cases[] = {
      {"empty input", {}, 16},
      {"no room for the first byte", {0x41, 0xD8, 0x03, 0x00}, 0},
      {"input ends after the first byte", {0x41}, 16},
      {"input ends before a short-match byte", {0x41, 0xD8, 0x03}, 16},
      {"input ends before a literal byte", StreamBuilder().Raw(0x41).Bit(0).bytes(), 16},
      {"input ends inside a gamma", StreamBuilder().Raw(0x41).Bit(1).Bit(0).Bit(0).Bit(1).Bit(0).Bit(1).Bit(0).Bit(1).bytes(), 16},
      {"input ends before a match offset byte", StreamBuilder().Raw(0x41).Literal(0x42).Bit(1).Bit(0).Gamma(3).bytes(), 16},
      {"input ends after whole codes, no end marker", StreamBuilder().Raw(0x41).Literal(0x42).bytes(), 16},
      {"normal match offset 0", StreamBuilder().Raw(0x41).Literal(0x42).Match(3, 0, 2).End().bytes(), 16},
      {"normal match offset past the output", StreamBuilder().Raw(0x41).Literal(0x42).Match(3, 3, 2).End().bytes(), 16},
      {"short match offset past the output", StreamBuilder().Raw(0x41).Short(0x04).End().bytes(), 16},
      {"single byte before the output start", StreamBuilder().Raw(0x41).Single(2).End().bytes(), 16},
      {"repeat match before any offset", StreamBuilder().Raw(0x41).Literal(0x42).Repeat(2).End().bytes(), 16},
      {"offset gamma past 32 bits", StreamBuilder().Raw(0x41).Match(uint64_t{1} << 33, 1, 2).End().bytes(), 16},
      {"offset high part past 32 bits", StreamBuilder().Raw(0x41).Match(0x1000003, 1, 2).End().bytes(), 16},
      {"length gamma past 32 bits", StreamBuilder().Raw(0x41).Match(3, 1, uint64_t{1} << 32).End().bytes(), 16},
      {"repeat length past the output", StreamBuilder().Raw(0x41).Short(0x03).Literal(0x42).Repeat(0xFFFFFFFF).End().bytes(), 64},
      {"literal past the output", StreamBuilder().Raw(0x41).Literal(0x42).End().bytes(), 1},
      {"short match past the output", {0x41, 0xD8, 0x03, 0x00}, 3},
      {"normal match past the output", StreamBuilder().Raw(0x41).Literal(0x42).Match(3, 1, 2).End().bytes(), 5},
      {"repeat match past the output", repeatExample, 6},
      {"single byte past the output", StreamBuilder().Raw(0x41).Single(0).End().bytes(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded decoded = Decode(c.stream, c.destinationSize);
    EXPECT_FALSE(decoded.result.ok);
    EXPECT_LE(decoded.result.count, c.destinationSize);
  }
}

// Real streams from the independent compressor, cut short or given too
// small a destination, never decode as whole.
TEST(Depack, RefusesTruncatedRealStreams) {
  for (const char* name : {"far_match", "random_101_00", "random_101_01", "random_101_02", "tune4"}) {
    SCOPED_TRACE(name);
    Bytes file = ReadFileBytes(std::string(RODIZAR_FIXTURES) + "/packed/" + name + "_packed.qtn");
    ASSERT_GE(file.size(), 16u);
    SongHeader header = ParseSongHeader(file.data());
    Bytes stream(file.begin() + kSongHeaderSize + header.commentLength, file.end());
    ASSERT_TRUE(Decode(stream, header.unpackedSize).result.ok);

    EXPECT_FALSE(Decode(stream, header.unpackedSize - 1).result.ok);
    // Every cut in small streams, a spread of cuts and the last bytes in large ones.
    size_t step = stream.size() > 4000 ? stream.size() / 300 : 1;
    for (size_t cut = 0; cut < stream.size(); cut += (cut + 32 >= stream.size() ? 1 : step)) {
      Bytes head(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
      Decoded decoded = Decode(head, header.unpackedSize);
      EXPECT_FALSE(decoded.result.ok) << "cut at " << cut;
    }
  }
}

}  // namespace
