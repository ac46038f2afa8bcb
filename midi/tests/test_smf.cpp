// The Standard MIDI File reader on broken files, and the writer read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/smf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 14-byte file header, high byte first as the format has it: "MThd", a length of 6, then three
// 16-bit fields. A division of 96 becomes 0, 96.
Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
          uint8_t(division >> 8), uint8_t(division)};
}

// The declared length is separate from the body, so that a test can announce more bytes than
// follow.
Bytes Chunk(const char* id, const Bytes& body, uint32_t declared) {
  Bytes out(id, id + 4);
  // Writes the length high byte first: 100 becomes 0, 0, 0, 100.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(declared >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A format 1 file with a single track whose length is right. The track's bytes are taken as they
// are, with no End of Track added, so a test controls exactly where the data stops.
Bytes FileOf(const Bytes& track, uint16_t division = 96) {
  Bytes out = Header(1, 1, division);
  Bytes chunk = Chunk("MTrk", track, uint32_t(track.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

midi::File Read(const Bytes& bytes) { return midi::ReadFile(bytes.data(), bytes.size()); }

TEST(SmfReader, RefusesBrokenFilesWithTheirReason) {
  // Delta time 0, then the meta event 0x2F with a length of 0.
  const Bytes endOfTrack = {0, 0xFF, 0x2F, 0};
  Bytes truncatedChunk = Header(0, 1, 96);
  // Announces 100 bytes over a body of 4.
  Bytes chunk = Chunk("MTrk", endOfTrack, 100);
  truncatedChunk.insert(truncatedChunk.end(), chunk.begin(), chunk.end());
  // A division with its top bit set is SMPTE: the high byte is the negative frame rate, 0xE9 = 233
  // - 256 = -23, and the low byte the ticks per frame, 0x28 = 40.
  Bytes smpteBadRate = FileOf(endOfTrack, 0xE928);  // -23 frames per second
  // The reason is a part of the expected message, so that a file refused on other grounds than the
  // intended one still fails its case. In the track bytes the first 0 is the delta time. The long
  // delta has the continuation bit set in four bytes, which makes a fifth necessary.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "no MThd"},
      {"not midi", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "no MThd"},
      {"short header length", {'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0, 96}, "under 6"},
      {"header past the end", {'M', 'T', 'h', 'd', 0, 0, 1, 0, 0, 0, 0, 1, 0, 96}, "past the end"},
      {"format 3", Header(3, 1, 96), "unknown format 3"},
      {"zero tracks", Header(1, 0, 96), "no tracks"},
      {"division 0", FileOf(endOfTrack, 0), "division of 0"},
      {"smpte rate", smpteBadRate, "SMPTE rate 23"},
      {"smpte 0 ticks", FileOf(endOfTrack, 0xE700), "0 ticks per frame"},
      {"missing track", Header(1, 2, 96), "declares 2 tracks, the file holds 0"},
      {"chunk past the end", truncatedChunk, "a chunk of 100 bytes, but only 4 follow"},
      {"running status without status", FileOf({0, 0x40, 0x40}), "no status"},
      {"note cut short", FileOf({0, 0x90, 0x40}), "runs past the end"},
      {"data byte above 127", FileOf({0, 0x90, 0x40, 0x80}), "above 127"},
      {"delta of five bytes", FileOf({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1}), "longer than four bytes"},
      {"meta past the end", FileOf({0, 0xFF, 0x01, 0x20, 'a'}), "meta event of 32 bytes"},
      {"sysex past the end", FileOf({0, 0xF0, 0x7F}), "SysEx event of 127 bytes"},
      // One byte short of its length, at the very end of the track.
      {"meta one byte past the end", FileOf({0, 0xFF, 0x01, 0x03, 'a', 'b'}), "meta event of 3 bytes"},
      {"sysex one byte past the end", FileOf({0, 0xF0, 0x02, 0xF7}), "SysEx event of 2 bytes"},
      {"live status", FileOf({0, 0xF8}), "live stream"},
  };
  for (const Case& c : cases) {
    try {
      Read(c.bytes);
      // Reached only if the reader did not throw. It is not fatal, so the other cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const midi::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(SmfReader, ReadsPayloadsThatEndTheirTrackExactly) {
  // The refusals above, one byte shorter: the payloads end with the track.
  midi::File meta = Read(FileOf({0, 0xFF, 0x01, 0x02, 'a', 'b'}));
  // Exactly one event: the track has no End of Track, and the reader neither refuses it nor adds
  // one.
  ASSERT_EQ(meta.tracks[0].events.size(), 1u);
  EXPECT_EQ(meta.PayloadOf(meta.tracks[0].events[0]), "ab");
  midi::File sysex = Read(FileOf({0, 0xF0, 0x01, 0xF7}));
  ASSERT_EQ(sysex.tracks[0].events.size(), 1u);
  // The closing 0xF7 is counted in the SysEx length and stays in the payload.
  EXPECT_EQ(sysex.PayloadOf(sysex.tracks[0].events[0]), "\xF7");
}

TEST(SmfReader, RefusesAbsurdSizesUnread) {
  Bytes big = FileOf({0, 0xFF, 0x2F, 0});
  // The size passed is far larger than the buffer, so the reader must refuse it before touching
  // the data, or it would read past the vector's end.
  EXPECT_THROW(midi::ReadFile(big.data(), midi::kMaxFileBytes + 1), midi::FormatError);
}

TEST(SmfReader, ReadsRunningStatusSysexAndMetaInOddPlaces) {
  // Running status carries over a meta and a SysEx event; a meta event
  // between the notes; an unknown chunk before the track is skipped.
  Bytes track = {0, 0x91, 60, 100, 10, 62, 90, 0, 0xFF, 0x06, 1, 'x', 0, 0xF0, 2, 0x7E, 0xF7, 5, 64, 80,
                 0x83, 0x00, 0xC2, 7, 0, 0xFF, 0x2F, 0, 0x55};
  Bytes bytes = Header(0, 1, 96);
  // Its length is correct, which is what lets the reader step over it to the track.
  Bytes junk = Chunk("XFIH", {1, 2, 3}, 3);
  Bytes chunk = Chunk("MTrk", track, uint32_t(track.size()));
  bytes.insert(bytes.end(), junk.begin(), junk.end());
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  bytes.insert(bytes.end(), {0, 0});  // padding after the last chunk
  midi::File file = Read(bytes);
  ASSERT_EQ(file.tracks.size(), 1u);
  const auto& events = file.tracks[0].events;
  // The 0x55 after End of Track must not be read as an event.
  ASSERT_EQ(events.size(), 7u);
  // Ticks are absolute, the sum of the delta times. The delta 0x83 0x00 is 3 * 128 + 0 = 384, so
  // the program change falls on 15 + 384 = 399. Keys 62 and 64 have no status byte in the track
  // and must come back with 0x91.
  struct Want {
    uint64_t tick;
    uint8_t status, data1, data2;
  } want[] = {{0, 0x91, 60, 100}, {10, 0x91, 62, 90}, {10, 0xFF, 0x06, 0}, {10, 0xF0, 0, 0},
              {15, 0x91, 64, 80}, {399, 0xC2, 7, 0}, {399, 0xFF, 0x2F, 0}};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].tick, want[i].tick) << i;
    EXPECT_EQ(events[i].status, want[i].status) << i;
    EXPECT_EQ(events[i].data1, want[i].data1) << i;
    // The second data byte is compared for channel events alone; meta and SysEx events are checked
    // by their payloads below.
    if (events[i].IsChannel()) {
      EXPECT_EQ(events[i].data2, want[i].data2) << i;
    }
  }
  EXPECT_EQ(file.PayloadOf(events[2]), "x");
  EXPECT_EQ(file.PayloadOf(events[3]), std::string("\x7E\xF7"));
}

TEST(SmfWriter, WritesWhatTheReaderReadsBack) {
  midi::File file;
  file.format = 1;
  // The high byte 0xE7 is -25 and the low byte 0x28 is 40. The value must come back bit for bit.
  file.division = 0xE728;  // SMPTE 25 fps, 40 ticks per frame
  file.tracks.resize(2);
  file.AddMeta(file.tracks[0], 0, midi::kMetaText, "hello");
  midi::Event note;
  note.status = 0x93;
  note.data1 = 70;
  note.data2 = 1;
  // The last gap is longer than a delta time can hold: it is bridged.
  for (uint64_t tick : {0ull, 127ull, 128ull, 0x0FFFFFFFull, 3 * 0x0FFFFFFFull + 5}) {
    // The list holds gaps, which add up to absolute ticks. 127 is the longest one-byte delta, 128
    // the shortest of two bytes and 0x0FFFFFFF the longest of four.
    note.tick += tick;
    file.tracks[1].events.push_back(note);
  }
  std::vector<uint8_t> bytes = midi::WriteFile(file);
  midi::File back = midi::ReadFile(bytes.data(), bytes.size());
  EXPECT_EQ(back.format, 1);
  EXPECT_EQ(back.division, 0xE728);
  ASSERT_EQ(back.tracks.size(), 2u);
  ASSERT_EQ(back.tracks[0].events.size(), 2u);  // End of Track added
  EXPECT_EQ(back.PayloadOf(back.tracks[0].events[0]), "hello");
  // The notes at their exact ticks; between them only empty text events,
  // then End of Track.
  std::vector<midi::Event> notes;
  // Taken by reference because the last event is told apart by its address below; a copy would
  // never match it.
  for (const midi::Event& event : back.tracks[1].events) {
    if (event.IsChannel()) {
      notes.push_back(event);
    } else if (&event != &back.tracks[1].events.back()) {
      EXPECT_TRUE(event.IsMeta() && event.data1 == midi::kMetaText && event.length == 0);
    }
  }
  // Five notes, three empty texts and End of Track. The last gap of 3 * 0x0FFFFFFF + 5 takes three
  // full deltas, and the note follows with the remaining 5.
  EXPECT_EQ(back.tracks[1].events.size(), 5u + 3u + 1u);
  ASSERT_EQ(notes.size(), 5u);
  for (size_t i = 0; i < notes.size(); ++i) {
    // The bridging events must use up exactly the ticks they stand for, or the last note would
    // shift.
    EXPECT_EQ(notes[i].tick, file.tracks[1].events[i].tick) << i;
    EXPECT_EQ(notes[i].status, 0x93);
    EXPECT_EQ(notes[i].data1, 70);
  }
}

}  // namespace
