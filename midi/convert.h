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

struct SongRows {
  unsigned voices = 0;
  unsigned tickRate = 0;
  uint32_t loopRow = 0;
  std::string comment;        // UTF-8
  std::vector<uint8_t> rows;  // RowCount × voices × 6 bytes

  uint32_t RowCount() const { return voices == 0 ? 0 : static_cast<uint32_t>(rows.size() / (voices * kRowBytesPerVoice)); }
};

struct ImportOptions {
  unsigned voices = kMaxVoices;  // 1 .. 8
  unsigned tickRate = 100;       // 1 .. kMaxTickRate rows per second
  MapTable map = DefaultMap();
};

struct ImportReport {
  uint64_t notes = 0;    // note-ons in the file
  uint64_t dropped = 0;  // notes that never sounded: no voice was left for them
  uint64_t cut = 0;      // notes that yielded their voice after sounding
  double largestErrorMs = 0;  // how far the furthest event moved to its row
  double fileSeconds = 0;     // the file's own length: its last event
};

// Parses a MIDI file's bytes and maps it to rows. The comment is the first
// track's name, then every text and copyright event, one a line. Throws
// FormatError for a broken file, one of format 2, a tempo of 0 or a song
// longer than kMaxSongSeconds.
SongRows ImportMidi(const uint8_t* data, size_t size, const ImportOptions& options, ImportReport* report);

// A format 1 file: a first track with the tempo, the comment as a text
// event and a "loopStart" marker at the loop row, then one track per voice,
// named "voice N", on its own channel. One row is a whole number of ticks.
// Importing the result at the same tick rate gives back every row's note,
// octave and volume.
std::vector<uint8_t> ExportMidi(const SongRows& song);

}  // namespace midi
