// Loading songs: the header checks and refusals, derived values, both row
// layouts, packed files against their plain twins, and the file errors that
// end the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "failure/failure.h"
#include "player/song_loader.h"
#include "qtn.h"
#include "tools/format/pack.h"
#include "test_song_support.h"

namespace {

namespace fs = std::filesystem;

using SongLoad = SongTest;

// A playable song of `rows` interleaved rows for `voices` voices, to be
// broken one field at a time.
Bytes Playable(int voices, size_t rows, SongFields fields = {}) {
  // Only the low nibble is replaced, so the caller's layout bits survive and the voice count
  // always agrees with the row size: 2 voices and 4 rows give 48 bytes.
  fields.flags = static_cast<uint8_t>((fields.flags & 0xF0) | voices);
  return SongFile(fields, RandomBytes(rows * 6 * voices, 5));
}

TEST_F(SongLoad, RefusesWhatThePlayerCannotPlay) {
  SongFields packed;
  // 0x51 is bit 6 for packed, bit 4 for interleaved and one voice. Four bytes are less than a
  // 6-byte row, so the broken streams below must be reported as UnpackFailed ahead of NoRows.
  packed.flags = 0x51;
  packed.unpackedSize = 4;
  const Bytes packedAs = {0x41, 0xD8, 0x03, 0x00};  // unpacks to 4 bytes
  // Several cases sit one step past a limit: 15 bytes of a 16-byte header, 39 of 40 comment bytes,
  // 11 bytes where two voices need 12, LoopRow 4 in a song of rows 0 to 3. A comment that is
  // complete but fills the file passes the length check and fails only for want of rows.
  struct Case {
    const char* name;
    Bytes file;
    SongRefusal refusal;
  } cases[] = {
      {"empty file", {}, SongRefusal::TooShort},
      {"header cut at 15 bytes", [] { Bytes f = Playable(1, 4); f.resize(15); return f; }(), SongRefusal::TooShort},
      {"comment longer than the file",
       [] { Bytes f = SongFile(SongFields().Comment(std::string(40, 'c')), {}); f.resize(16 + 39); return f; }(),
       SongRefusal::TooShort},
      {"comment filling the file", SongFile(SongFields().Comment(std::string(40, 'c')), {}), SongRefusal::NoRows},
      {"magic ORC", [] { Bytes f = Playable(1, 4); f[2] = 'C'; return f; }(), SongRefusal::BadMagic},
      {"magic in lower case", [] { Bytes f = Playable(1, 4); f[0] = 'o'; f[1] = 'r'; f[2] = 'b'; return f; }(),
       SongRefusal::BadMagic},
      {"magic ORb", [] { Bytes f = Playable(1, 4); f[2] = 'b'; return f; }(), SongRefusal::BadMagic},
      {"packed with UnpackedSize 0", SongFile(SongFields().Flags(0x51).UnpackedSize(0), packedAs), SongRefusal::PackedSizeZero},
      {"packed stream gives fewer bytes", SongFile(SongFields().Flags(0x51).UnpackedSize(12), packedAs), SongRefusal::UnpackFailed},
      {"packed stream gives more bytes", SongFile(SongFields().Flags(0x51).UnpackedSize(3), packedAs), SongRefusal::UnpackFailed},
      {"packed stream cut short", SongFile(packed, {0x41, 0xD8, 0x03}), SongRefusal::UnpackFailed},
      {"packed stream empty", SongFile(packed, {}), SongRefusal::UnpackFailed},
      {"TickRate 0", Playable(1, 4, SongFields().TickRate(0)), SongRefusal::ZeroTickRate},
      {"TickRate above the output rate", Playable(1, 4, SongFields().TickRate(48001)), SongRefusal::TickRateTooHigh},
      {"no whole row", SongFile(SongFields().Flags(0x12), Bytes(11)), SongRefusal::NoRows},
      {"LoopRow at RowCount", Playable(2, 4, SongFields().LoopRow(4)), SongRefusal::LoopRowOutOfRange},
      {"LoopRow far beyond", Playable(2, 4, SongFields().LoopRow(0xFFFFFFFF)), SongRefusal::LoopRowOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrepareFromBytes(c.file), c.refusal);
    EXPECT_EQ(E->song.SongImage, nullptr) << "a refused image is released";
  }
}

TEST_F(SongLoad, RefusesEveryVoiceCountOutsideOneToEight) {
  for (uint8_t nibble = 0; nibble < 16; ++nibble) {
    // These high nibbles cover planar, interleaved, packed, and all four upper bits set, so the
    // voice count check has to ignore everything above bit 3.
    for (uint8_t high : {0x00, 0x10, 0x40, 0xF0}) {
      uint8_t flags = high | nibble;
      SCOPED_TRACE("flags " + std::to_string(flags));
      // 384 bytes hold a whole row even for nibble 15, which would need 90, so a bad count cannot
      // be mistaken for missing rows.
      Bytes rows = RandomBytes(6 * 16 * 4, nibble);
      Bytes file;
      // The temporary image lives until the end of the full expression, so the pointer from data()
      // stays valid during the call. With no comment the image is 16 header bytes plus the rows.
      if (flags & kFlagPacked) file = PackSongImage(SongFile(SongFields().Flags(flags), rows).data(), 16 + rows.size());
      else file = SongFile(SongFields().Flags(flags), rows);
      bool valid = nibble >= 1 && nibble <= 8;
      EXPECT_EQ(PrepareFromBytes(file), valid ? SongRefusal::None : SongRefusal::BadVoiceCount);
      if (valid) {
        EXPECT_EQ(E->song.RowBytes, 6 * nibble);
      }
    }
  }
}

TEST_F(SongLoad, DerivesPlaybackValues) {
  // Three voices interleaved, a 10-byte comment, 1831 bytes in all.
  Bytes file = SongFile(SongFields().Flags(0x13).TickRate(50).LoopRow(99).Comment("0123456789"), Bytes(1831 - 26, 7));
  ASSERT_EQ(file.size(), 1831u);
  ASSERT_EQ(PrepareFromBytes(file), SongRefusal::None);
  // The 16-byte header and the 10-byte comment put the rows at 26. The remaining 1805 bytes make
  // 100 rows of 18, and the 5 left over do not count as a row.
  EXPECT_EQ(E->song.DataOffset, 26u);
  EXPECT_EQ(E->song.RowBytes, 18);
  EXPECT_EQ(E->song.RowCount, 100u);
  EXPECT_EQ(E->song.VoiceCount, 3);
  EXPECT_TRUE(E->song.RowsInterleaved);
  EXPECT_EQ(E->song.CommentText, "0123456789");
  // Row 99 is the last of the 100, the highest LoopRow that is accepted.
  EXPECT_EQ(E->song.LoopRow, 99u);

  // Samples per tick are the 48000 Hz output rate divided by TickRate; 48000 / 7 is 6857.14 and is
  // kept as 6857. TickRate 48000 gives one sample per tick and is the upper limit, since 48001 is
  // refused.
  struct Rate {
    uint16_t tickRate;
    uint32_t samplesPerTick;
  } rates[] = {{50, 960}, {60, 800}, {7, 6857}, {1, 48000}, {48000, 1}};
  for (const Rate& r : rates) {
    ASSERT_EQ(PrepareFromBytes(Playable(1, 2, SongFields().TickRate(r.tickRate))), SongRefusal::None);
    EXPECT_EQ(E->song.SamplesPerTick, r.samplesPerTick) << "TickRate " << r.tickRate;
  }

  // Nibble 8 with bit 4 and without bit 6: plain, interleaved, eight voices.
  ASSERT_EQ(PrepareFromBytes(SongFile(SongFields().Flags(0x18), Bytes(48 * 3 + 47))), SongRefusal::None);
  // The block is 191 bytes, one short of a fourth 48-byte row, so RowCount stays at 3.
  EXPECT_EQ(E->song.RowBytes, 48);
  EXPECT_EQ(E->song.RowCount, 3u);
  EXPECT_TRUE(E->song.RowsInterleaved);

  // A plain file ignores UnpackedSize; a packed one takes RowCount from it.
  ASSERT_EQ(PrepareFromBytes(Playable(2, 5, SongFields().UnpackedSize(0xFFFFFFFF))), SongRefusal::None);
  EXPECT_EQ(E->song.RowCount, 5u);
  Bytes plain = SongFile(SongFields().Flags(0x12), StructuredRows(2, 300, 3));
  Bytes packedFile = PackSongImage(plain.data(), plain.size());
  // This makes the next check meaningful: the plain file is 3616 bytes, so a packed one under 1808
  // could hold at most 149 rows of 12 bytes. A RowCount of 300 can then only come from the
  // unpacked size.
  ASSERT_LT(packedFile.size(), plain.size() / 2);
  ASSERT_EQ(PrepareFromBytes(packedFile), SongRefusal::None);
  EXPECT_EQ(E->song.RowCount, 300u);
  // The image in memory is the unpacked one, as large as the plain file with its header.
  EXPECT_EQ(E->song.ImageSize, plain.size());
}

TEST_F(SongLoad, FlagBitsFiveAndSevenAreNotRead) {
  Bytes rows = StructuredRows(3, 40, 9);
  for (uint8_t base : {0x03, 0x13}) {
    ASSERT_EQ(PrepareFromBytes(SongFile(SongFields().Flags(base), rows)), SongRefusal::None);
    // Rows and layout are saved here because the next PrepareFromBytes replaces the loaded song.
    Bytes expected = LoadedRows();
    bool interleaved = E->song.RowsInterleaved;
    // 0xA0 is bits 5 and 7, turning 0x03 into 0xA3 and 0x13 into 0xB3. Bit 6 stays clear, so the
    // file is still read as plain.
    ASSERT_EQ(PrepareFromBytes(SongFile(SongFields().Flags(static_cast<uint8_t>(base | 0xA0)), rows)), SongRefusal::None);
    EXPECT_EQ(LoadedRows(), expected);
    EXPECT_EQ(E->song.RowsInterleaved, interleaved);
    EXPECT_EQ(E->song.VoiceCount, 3);
  }
}

// A row block whose every byte holds its own offset, so a fetched value
// tells where it came from.
Bytes NumberedRows(size_t size) {
  Bytes rows(size);
  // Offsets wrap at 256. They are unique in the 36- and 60-byte blocks, while the 336-byte block
  // for eight voices repeats values, so the test using it casts its expected offset the same way.
  for (size_t i = 0; i < size; ++i) rows[i] = static_cast<uint8_t>(i);
  return rows;
}

// Fills every voice with marker values before a fetch, so a voice that FetchRow leaves alone can
// be told from one it wrote.
void ClearChannelRows(uint16_t pitchWord) {
  for (ChannelRow& row : E->ChannelRows) {
    row.pitchWord = pitchWord;
    row.pulseWidth = 0xEE;
    row.waveform = 0xEE;
    row.volume = 0xEE;
    row.cutoff = 0xEE;
  }
}

// A copy of the values compared after a fetch. It does not change when a later FetchRow overwrites
// the channel row.
struct Fetched {
  uint16_t pitchWord;
  uint8_t pulseWidth, waveform, volume, cutoff;
  bool operator==(const Fetched&) const = default;
};

Fetched FetchedVoice(int voice) {
  const ChannelRow& row = E->ChannelRows[voice];
  return {row.pitchWord, row.pulseWidth, row.waveform, row.volume, row.cutoff};
}

TEST_F(SongLoad, FetchesPlanarRowsFromTheirPlanes) {
  // Two voices, three rows: P = 6. Voice 1 at row 2.
  ASSERT_EQ(PrepareFromBytes(SongFile(SongFields().Flags(0x02), NumberedRows(36))), SongRefusal::None);
  ASSERT_EQ(E->song.RowCount, 3u);
  ClearChannelRows(0xEEEE);
  E->CurrentRow = 2;
  E->FetchRow();
  // Each plane holds P = 6 bytes, three rows of voice 0 and then three of voice 1, so voice 1 at
  // row 2 has index 1 * 3 + 2 = 5. Adding 6 per plane gives offsets 5, 11, 17, 23, 29 and 35. The
  // high pitch byte comes from the first plane and the low one from the second.
  EXPECT_EQ(FetchedVoice(1), (Fetched{5 * 256 + 11, 17, 23, 29, 35}));
  EXPECT_EQ(FetchedVoice(0), (Fetched{2 * 256 + 8, 14, 20, 26, 32}));
  // Voices the song does not have must keep their markers.
  for (int v = 2; v < kMaxVoices; ++v) EXPECT_EQ(FetchedVoice(v), (Fetched{0xEEEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(SongLoad, FetchesInterleavedRowsAsStored) {
  // Two voices: voice 1 at row 3 is the six bytes from 42, low pitch byte first.
  ASSERT_EQ(PrepareFromBytes(SongFile(SongFields().Flags(0x12), NumberedRows(12 * 5))), SongRefusal::None);
  ClearChannelRows(0xEEEE);
  E->CurrentRow = 3;
  E->FetchRow();
  // A row is 12 bytes, so row 3 starts at 36 and voice 1 six bytes later at 42. The pitch bytes
  // are in the opposite order to the planar layout: low at 42, high at 43.
  EXPECT_EQ(FetchedVoice(1), (Fetched{43 * 256 + 42, 44, 45, 46, 47}));
  EXPECT_EQ(FetchedVoice(0), (Fetched{37 * 256 + 36, 38, 39, 40, 41}));
  for (int v = 2; v < kMaxVoices; ++v) EXPECT_EQ(FetchedVoice(v), (Fetched{0xEEEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(SongLoad, LastRowOfEveryVoiceCountStaysInsideTheImage) {
  // The last row, in both layouts, from an image of exactly its size: under
  // the address sanitizer a fetch past it would be caught.
  for (int voices = 1; voices <= kMaxVoices; ++voices) {
    for (uint8_t layout : {0x00, 0x10}) {
      size_t rowBytes = 6 * static_cast<size_t>(voices);
      Bytes file = SongFile(SongFields().Flags(static_cast<uint8_t>(layout | voices)), NumberedRows(rowBytes * 7));
      ASSERT_EQ(PrepareFromBytes(file), SongRefusal::None);
      ASSERT_EQ(E->song.RowCount, 7u);
      // A heap block of exactly ImageSize bytes replaces the loaded one, so the byte after the
      // last row is out of bounds whatever size the loader allocated. The file is plain, so its
      // bytes can be copied in unchanged.
      E->song.SongImage = std::make_unique<uint8_t[]>(E->song.ImageSize);
      std::memcpy(E->song.SongImage.get(), file.data(), E->song.ImageSize);
      E->CurrentRow = E->song.RowCount - 1;
      E->FetchRow();
      // The last voice's cutoff is the last byte of the block in either layout.
      EXPECT_EQ(E->ChannelRows[voices - 1].cutoff, static_cast<uint8_t>(rowBytes * 7 - 1));
    }
  }
}

TEST_F(SongLoad, PackedFixturesGiveTheRowsOfTheirPlainTwins) {
  for (const char* name : {"far_match", "random_101_00", "random_101_01", "random_101_02", "tune4"}) {
    SCOPED_TRACE(name);
    std::string base = std::string(RODIZAR_FIXTURES) + "/packed/" + name;
    Bytes plainFile = ReadFileBytes(base + ".qtn");
    Bytes packedFile = ReadFileBytes(base + "_packed.qtn");
    ASSERT_EQ(PrepareFromBytes(plainFile), SongRefusal::None);
    // The image, row count and fetched rows of the plain song are copied out, because loading the
    // packed twin replaces them in the engine.
    Bytes plainImage(E->song.SongImage.get(), E->song.SongImage.get() + E->song.ImageSize);
    uint32_t rowCount = E->song.RowCount;
    std::vector<Fetched> plainRows;
    for (uint32_t r = 0; r < E->song.RowCount; ++r) {
      E->CurrentRow = r;
      E->FetchRow();
      for (int v = 0; v < E->song.VoiceCount; ++v) plainRows.push_back(FetchedVoice(v));
    }
    ASSERT_EQ(PrepareFromBytes(packedFile), SongRefusal::None);
    // The packed bit stays set in SongFlags although the image now holds unpacked rows.
    EXPECT_TRUE(E->song.SongFlags & kFlagPacked);
    EXPECT_EQ(E->song.RowCount, rowCount);
    // Equal sizes are required before std::equal, which takes no end for its second range and
    // would otherwise read past the image.
    ASSERT_EQ(E->song.ImageSize, plainImage.size());
    // The comparison starts at DataOffset because the headers differ, at least in the packed bit.
    EXPECT_TRUE(std::equal(plainImage.begin() + E->song.DataOffset, plainImage.end(), E->song.SongImage.get() + E->song.DataOffset));
    std::vector<Fetched> packedRows;
    for (uint32_t r = 0; r < E->song.RowCount; ++r) {
      E->CurrentRow = r;
      E->FetchRow();
      for (int v = 0; v < E->song.VoiceCount; ++v) packedRows.push_back(FetchedVoice(v));
    }
    EXPECT_TRUE(packedRows == plainRows);
  }
}

TEST(SongPathDisplay, KeepsTwentyEightBytesAndCutsLonger) {
  std::string twentyEight = "abcdefghijklmnopqrstuvwxyz12";
  ASSERT_EQ(twentyEight.size(), 28u);
  EXPECT_EQ(DisplayFormOfPath(twentyEight), twentyEight);
  // At 29 bytes the result is longer than the path: three dots and the last 28 bytes make 31. The
  // cut counts bytes and may fall inside a directory name.
  EXPECT_EQ(DisplayFormOfPath("0" + twentyEight), "..." + twentyEight);
  EXPECT_EQ(DisplayFormOfPath(""), "");
  EXPECT_EQ(DisplayFormOfPath("/very/long/directory/name/and/then/a/song.qtn"), "...ory/name/and/then/a/song.qtn");
}

// Gives each test a directory for its files and a player of its own. The songs loaded here go into
// that player, so tests ask it through qtn_player_info and not through E.
class SongFiles : public SongTest {
 protected:
  void SetUp() override {
    SongTest::SetUp();
    // The process ID keeps test processes running at the same time apart. Tests within one process
    // reuse the name, which works because TearDown removes the directory.
    dir_ = fs::temp_directory_path() / ("rodizar-song-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    player_ = qtn_player_new(QTN_PLAYER_RATE, nullptr);
    ASSERT_NE(player_, nullptr);
  }
  void TearDown() override {
    qtn_player_free(player_);
    SongTest::TearDown();
    fs::remove_all(dir_);
  }
  bool Loaded() const {
    qtn_song_info info;
    return qtn_player_info(player_, &info) == QTN_OK;
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete on return. Opening it also empties an existing file of that name, which lets a test
    // write the same name repeatedly.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path dir_;
  qtn_player* player_ = nullptr;  // the window player reads song files into its engine through qtn.h
};

TEST_F(SongFiles, LoadSongReadsTheFileAndShowsTheDisplayPath) {
  // The file name is 254 bytes, within the usual limit of 255 for one name, and the directory in
  // front takes the whole path beyond 255.
  std::string path = Write(std::string(300, 'n').substr(0, 250) + ".qtn", Playable(2, 9));
  ASSERT_GT(path.size(), 255u) << "the path is opened whole, not cut to 255 bytes";
  ASSERT_TRUE(LoadSongFile(player_, path));
  qtn_song_info info;
  ASSERT_EQ(qtn_player_info(player_, &info), QTN_OK);
  EXPECT_EQ(info.rows, 9u);
  EXPECT_EQ(DisplayFormOfPath(path), "..." + path.substr(path.size() - 28));

  // Flags 0x19 ask for nine voices. The 60 bytes would hold one 54-byte row, so the voice count is
  // the only reason to refuse. The good song loaded before must be gone too.
  EXPECT_FALSE(LoadSongFile(player_, Write("bad.qtn", SongFile(SongFields().Flags(0x19), Bytes(60)))));
  EXPECT_FALSE(Loaded()) << "a refused file leaves no song";
}

// Files no song can be are refused from their header: a huge file is not
// read, and a small one that declares a huge unpacked size is not unpacked.
// Either would otherwise take gigabytes of memory, which the peak resident
// size would show.
TEST_F(SongFiles, HugeFilesAndBombsAreRefusedWithoutReadingThem) {
  // The cast comes before the shift because 2 << 30 does not fit a 32-bit int.
  constexpr off_t kTwoGigabytes = off_t{2} << 30;
  struct Case {
    const char* name;
    Bytes start;
    off_t size;  // sparse beyond `start`
  } cases[] = {
      {"2 GB that is no song", Bytes(16, 'x'), kTwoGigabytes},
      {"2 GB of rows", SongFile(SongFields().Flags(0x18), {}), kTwoGigabytes},
      {"30-byte bomb", SongFile(SongFields().Flags(0x51).UnpackedSize(0xFFFFFFFCu), Bytes(14, 0x55)), 30},
  };
  rusage before;
  // ru_maxrss is the highest resident size so far and does not fall when memory is freed, so a
  // buffer of gigabytes released before LoadSongFile returns would still show.
  getrusage(RUSAGE_SELF, &before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("huge.qtn", c.start);
    // Extending the file leaves a hole that reads as zeros, so the large cases need almost no disk
    // space. The bomb is already 30 bytes long, 16 of header and 14 of stream, and keeps its size.
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    EXPECT_FALSE(LoadSongFile(player_, path));
    EXPECT_FALSE(Loaded());
  }
  rusage after;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST_F(SongFiles, UnreadableFilesEndTheProgramWithTheirCode) {
  // This file has to exist, so that the last case fails on a path component that is no directory
  // and not on a missing one.
  std::string plainFile = Write("plain.qtn", Playable(1, 2));
  struct Case {
    const char* name;
    std::string path;
    uint16_t code;
  } cases[] = {
      {"missing file", (dir_ / "missing.qtn").string(), 2},
      {"directory", dir_.string(), 5},
      {"path through a plain file", plainFile + "/song.qtn", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file that cannot be read is reported by throwing RuntimeFailure, unlike a refused song,
    // for which LoadSongFile returns false. Returning at all is therefore a failure here.
    try {
      LoadSongFile(player_, c.path);
      ADD_FAILURE() << "LoadSongFile returned";
    } catch (const RuntimeFailure& failure) {
      EXPECT_EQ(failure.code, c.code);
    }
    // The player must hold no song after the exception either.
    EXPECT_FALSE(Loaded());
  }
}

}  // namespace
