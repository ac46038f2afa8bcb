// The importer and exporter at their limits: what export refuses and what
// it records for a plain import, and the comment's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/convert.h"
#include "midi/smf.h"
#include "qtn.h"

namespace {

// A song of `voices` voices whose every voice sounds a new note each row.
midi::SongRows Busy(unsigned voices, unsigned rate, uint32_t rows) {
  midi::SongRows song;
  song.voices = voices;
  song.tickRate = rate;
  for (uint32_t r = 0; r < rows; ++r)
    for (unsigned v = 0; v < voices; ++v) {
      const uint16_t word = static_cast<uint16_t>(0x300 + (r * 7 + v * 19) % 0x200);
      song.rows.insert(song.rows.end(), {uint8_t(word), uint8_t(word >> 8), 50, 0, uint8_t(40 + (r + v) % 200), 255});
    }
  return song;
}

// One voice at one row a second: a note, `gap` silent rows, a note.
midi::SongRows TwoNotesApart(uint32_t gap) {
  midi::SongRows song;
  song.voices = 1;
  song.tickRate = 1;
  song.rows.assign(size_t{gap + 2} * 6, 0);
  for (size_t at : {size_t{0}, size_t{gap + 1} * 6}) {
    song.rows[at] = 0x40;
    song.rows[at + 1] = 0x03;
    song.rows[at + 4] = 200;
  }
  return song;
}

std::string ReasonOf(const midi::SongRows& song) {
  try {
    midi::ExportMidi(song);
  } catch (const midi::FormatError& e) {
    return e.what();
  }
  return "";
}

TEST(Export, RefusesOnlyWhatAnImportCannotReadBack) {
  // Four hours exactly (14,400 rows at one a second) is a song; a row more is not.
  const midi::SongRows longest = TwoNotesApart(14400 - 2);
  std::vector<uint8_t> file = midi::ExportMidi(longest);
  midi::SongRows back = midi::ImportMidi(file.data(), file.size(), {}, nullptr);
  ASSERT_EQ(back.RowCount(), longest.RowCount());
  EXPECT_EQ(back.rows[(14400 - 1) * 6 + 4], 200);

  struct Case {
    const char* name;
    midi::SongRows song;
    const char* reason;
  } cases[] = {
      {"a row over four hours", TwoNotesApart(14400 - 1), "over the 4 hours"},
      // The note at 599,999 s that a 28-bit delta once moved to 40,758.5 s.
      {"a week of silence", TwoNotesApart(599998), "over the 4 hours"},
      {"over 16 MiB of events", Busy(8, 100, 120000), "over 16777216 bytes, more than a MIDI import accepts"},
  };
  for (const Case& c : cases) {
    const std::string reason = ReasonOf(c.song);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
}

// The size is counted before anything is built: the count is the file's
// size to the byte, whatever the song holds.
TEST(Export, TheCountedSizeIsTheFileSize) {
  midi::SongRows commented = Busy(2, 1000, 3000);
  commented.comment = std::string(20000, 'c');  // a length of three bytes
  commented.loopRow = 2999;
  midi::SongRows silentThenNote = TwoNotesApart(500);
  silentThenNote.loopRow = 250;
  const struct {
    const char* name;
    midi::SongRows song;
  } cases[] = {
      {"a busy song", Busy(8, 100, 400)},
      {"an odd rate", Busy(3, 37, 90)},
      {"a long comment and a late loop", commented},
      {"long silences", silentThenNote},
      {"no rows", midi::SongRows{1, 50, 0, "", {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(midi::ExportedMidiBytes(c.song), midi::ExportMidi(c.song).size()) << c.name;
  }
}

// A file of exactly 16 MiB is written; one byte more is refused, by the
// count, before the file is built.
TEST(Export, RefusesOneBytePastTheLimit) {
  constexpr uint64_t kLimit = midi::kMaxFileBytes;
  // Rows that come to some tens of kilobytes under the limit, and a
  // comment that makes up the rest.
  uint32_t rows = static_cast<uint32_t>((kLimit - 40000) / (midi::ExportedMidiBytes(Busy(8, 100, 1000)) / 1000));
  midi::SongRows song = Busy(8, 100, rows);
  while (midi::ExportedMidiBytes(song) > kLimit - 20000) song = Busy(8, 100, rows -= 100);
  while (midi::ExportedMidiBytes(song) < kLimit - 60000) song = Busy(8, 100, rows += 100);
  song.comment.assign(kLimit - midi::ExportedMidiBytes(song) - 6, 'x');  // a text event of 6 bytes and the text
  ASSERT_EQ(midi::ExportedMidiBytes(song), kLimit);
  EXPECT_EQ(midi::ExportMidi(song).size(), kLimit);

  song.comment += 'x';
  ASSERT_EQ(midi::ExportedMidiBytes(song), kLimit + 1);
  EXPECT_EQ(ReasonOf(song), "the MIDI file would take over 16777216 bytes, more than a MIDI import accepts");
  // The count stops soon after the limit, however long the song.
  const midi::SongRows longer = Busy(8, 100, rows * 4);
  const uint64_t stopped = midi::ExportedMidiBytes(longer, kLimit);
  EXPECT_GT(stopped, kLimit);
  EXPECT_LT(stopped, kLimit + 1000);
  EXPECT_GT(midi::ExportedMidiBytes(longer), 3 * kLimit);
}

TEST(Export, APlainImportRestoresTheRateAndVoices) {
  const midi::SongRows song = Busy(3, 37, 90);
  const std::vector<uint8_t> file = midi::ExportMidi(song);
  midi::SongRows back = midi::ImportMidi(file.data(), file.size(), {}, nullptr);
  EXPECT_EQ(back.tickRate, 37u);
  EXPECT_EQ(back.voices, 3u);
  ASSERT_EQ(back.RowCount(), song.RowCount());
  for (size_t i = 0; i < song.rows.size(); i += 6) {
    ASSERT_EQ(song.rows[i + 4], back.rows[i + 4]) << i / 6;
    ASSERT_EQ((song.rows[i] | song.rows[i + 1] << 8) & 0xFFF, (back.rows[i] | back.rows[i + 1] << 8) & 0xFFF) << i / 6;
  }
  // What is asked for wins over what the file records.
  midi::ImportOptions options;
  options.tickRate = 50;
  options.voices = 5;
  back = midi::ImportMidi(file.data(), file.size(), options, nullptr);
  EXPECT_EQ(back.tickRate, 50u);
  EXPECT_EQ(back.voices, 5u);
}

// The rows a song may hold: 5,592,405 rows of eight voices (48 bytes each)
// are the most under QTN_MAX_ROW_BYTES, 16 bytes short of it, since no
// whole number of rows meets it; a row more is refused.
TEST(Import, RefusesRowsPastTheLimitByOneRow) {
  constexpr uint64_t kRowBytes = 8 * midi::kRowBytesPerVoice;
  constexpr uint64_t kMostRows = QTN_MAX_ROW_BYTES / kRowBytes;
  static_assert(kMostRows * kRowBytes <= QTN_MAX_ROW_BYTES && (kMostRows + 1) * kRowBytes > QTN_MAX_ROW_BYTES);
  midi::ImportOptions options;
  options.voices = 8;
  options.tickRate = 1000;
  for (const uint64_t rows : {kMostRows, kMostRows + 1}) {
    // 500 ticks a quarter at 120 bpm: a tick is a millisecond, one row;
    // the song ends where its only track does.
    midi::File file;
    file.format = 0;
    file.division = 500;
    file.tracks.resize(1);
    file.AddMeta(file.tracks[0], rows, midi::kMetaEndOfTrack, "");
    const std::vector<uint8_t> bytes = midi::WriteFile(file);
    if (rows == kMostRows) {
      const midi::SongRows song = midi::ImportMidi(bytes.data(), bytes.size(), options, nullptr);
      EXPECT_EQ(song.RowCount(), kMostRows);
      EXPECT_EQ(song.rows.size(), kMostRows * kRowBytes);
    } else {
      try {
        midi::ImportMidi(bytes.data(), bytes.size(), options, nullptr);
        ADD_FAILURE() << "a song of " << rows << " rows was accepted";
      } catch (const midi::FormatError& e) {
        EXPECT_EQ(std::string(e.what()), "the song would take " + std::to_string(rows * kRowBytes) +
                                             " bytes of rows, more than a song may");
      }
    }
  }
}

TEST(Import, TheCommentKeepsDistinctLinesUpToItsLimit) {
  midi::File file;
  file.format = 1;
  file.division = 96;
  file.tracks.resize(2);
  file.AddMeta(file.tracks[0], 0, midi::kMetaTrackName, "Title");
  file.AddMeta(file.tracks[1], 0, midi::kMetaTrackName, "not the first track");
  std::vector<std::string> lines = {"Title"};
  for (int i = 0; i < 8000; ++i) {
    const std::string line = "line " + std::to_string(100000 + i);
    file.AddMeta(file.tracks[0], static_cast<uint64_t>(i), midi::kMetaText, line);
    file.AddMeta(file.tracks[0], static_cast<uint64_t>(i), midi::kMetaCopyright, i % 2 == 0 ? "Title" : line);
    lines.push_back(line);
  }
  const std::vector<uint8_t> bytes = midi::WriteFile(file);
  const midi::SongRows song = midi::ImportMidi(bytes.data(), bytes.size(), {}, nullptr);
  // The lines in order, each once, as many as fit.
  std::string want;
  for (const std::string& line : lines) {
    if (want.size() + (want.empty() ? 0 : 1) + line.size() > midi::kMaxCommentChars) break;
    want += (want.empty() ? "" : "\n") + line;
  }
  EXPECT_GT(want.size(), midi::kMaxCommentChars - 12);
  EXPECT_EQ(song.comment.size(), want.size());
  EXPECT_TRUE(song.comment == want);
}

}  // namespace
