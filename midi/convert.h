#pragma once
// A MIDI file to song rows and song rows to a MIDI file. The rows here are
// plain: RowCount rows of `voices` six-byte voice rows, interleaved, as the
// song format's interleaved layout stores them. Turning them into a .qtn
// file (header, comment in code page 437, packing) is the caller's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/mapper.h"
#include "midi/smf.h"

namespace midi {

// The longest song either direction makes: a longer MIDI file is refused.
constexpr double kMaxSongSeconds = 4 * 3600;
constexpr unsigned kMaxTickRate = 1000;
constexpr unsigned kDefaultTickRate = 100;
// The most characters a song's comment holds (its length is 16 bits).
constexpr size_t kMaxCommentChars = 0xFFFF;
// The payload of export-midi's sequencer-specific meta event begins so
// (0x7D: the ID for non-commercial use), then the rows per second (two
// bytes, high first) and the voice count.
constexpr char kSongEventTag[4] = {0x7D, 'Q', 'T', 'N'};

struct SongRows {
  unsigned voices = 0;
  unsigned tickRate = 0;
  uint32_t loopRow = 0;
  std::string comment;        // UTF-8
  std::vector<uint8_t> rows;  // RowCount × voices × 6 bytes

  uint32_t RowCount() const { return voices == 0 ? 0 : static_cast<uint32_t>(rows.size() / (voices * kRowBytesPerVoice)); }
};

// A voice count or rate of 0 takes the file's own, as export-midi records
// them, or else kMaxVoices and kDefaultTickRate.
struct ImportOptions {
  unsigned voices = 0;    // 1 .. 8
  unsigned tickRate = 0;  // 1 .. kMaxTickRate rows per second
  MapTable map = DefaultMap();
};

struct ImportReport {
  uint64_t notes = 0;    // note-ons in the file
  uint64_t dropped = 0;  // notes that never sounded: no voice was left for them
  uint64_t cut = 0;      // notes that yielded their voice after sounding
  uint64_t arpeggiated = 0;  // notes that joined an arpeggio on a voice already sounding
  double largestErrorMs = 0;  // how far the furthest event moved to its row
  double fileSeconds = 0;     // the file's own length: its last event
};

// Parses a MIDI file's bytes and maps it to rows, in four stages: the time
// base from the header, a merge of the tracks into one time order (read as
// it goes, so memory does not grow with the events), a scan for the song's
// length, loop, comment and own rate, then the rows. The comment is the
// first track's name, then every distinct text and copyright event, one a
// line, up to kMaxCommentChars. Throws FormatError for a broken file, one
// of format 2, a tempo of 0 or a song longer than kMaxSongSeconds.
SongRows ImportMidi(const uint8_t* data, size_t size, const ImportOptions& options, ImportReport* report);

// A format 1 file: a first track with the tempo, the comment as a text
// event, the rows per second and voices (kSongEventTag), a "loopStart"
// marker at the loop row, then one track per voice,
// named "voice N", on its own channel. One row is a whole number of ticks.
// Importing the result gives back every row's note, octave and volume.
// Throws FormatError, before writing anything, for what an import could not
// read back: a song over kMaxSongSeconds or a file over kMaxFileBytes. A
// song's own rate is restored up to the player's rate, beyond --tick-rate's
// kMaxTickRate.
std::vector<uint8_t> ExportMidi(const SongRows& song);

// The size ExportMidi's file of `song` has, counted without building it:
// a pass over the rows that holds no events. The count stops once it is
// past `stopAbove`, so that a song too large is refused in the time a
// file of that size takes to count, however long the song.
uint64_t ExportedMidiBytes(const SongRows& song, uint64_t stopAbove = UINT64_MAX);

}  // namespace midi
