#pragma once
// Standard MIDI Files in memory: the chunks, the tracks and their events, as
// bytes in and bytes out. Nothing here knows about time in seconds, songs or
// voices; the importer and exporter build on it.
//
// The reader takes untrusted bytes. Every length is checked against what is
// left before it is used, and a broken file is refused with a FormatError
// naming the byte and the reason. Meta and SysEx events leave running status
// as it was, as common writers expect.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace midi {

// Files beyond this size are refused unread: a 5-minute song of 16 channels
// takes about 100 KB, and the reader's events cost some 20 bytes per byte.
constexpr size_t kMaxFileBytes = 16u << 20;

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Meta event types the importer and exporter use.
enum MetaType : uint8_t {
  kMetaText = 0x01,
  kMetaCopyright = 0x02,
  kMetaTrackName = 0x03,
  kMetaMarker = 0x06,
  kMetaEndOfTrack = 0x2F,
  kMetaTempo = 0x51,
  kMetaSequencer = 0x7F,  // sequencer-specific: a maker's ID, then its data
};

// One event. `status` is the channel message's status byte (0x80-0xEF) with
// its data in data1/data2, 0xFF for a meta event (its type in data1), or
// 0xF0/0xF7 for SysEx. Meta and SysEx payloads are bytes [offset, offset +
// length) of the owning File's `payload`.
struct Event {
  uint64_t tick = 0;  // absolute, in the file's division
  uint32_t offset = 0;
  uint32_t length = 0;
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;

  bool IsChannel() const { return status >= 0x80 && status < 0xF0; }
  bool IsMeta() const { return status == 0xFF; }
  uint8_t Kind() const { return status & 0xF0; }
  uint8_t Channel() const { return status & 0x0F; }
};

struct Track {
  std::vector<Event> events;  // in file order, ticks never decreasing
};

struct File {
  uint16_t format = 1;    // 0, 1 or 2
  uint16_t division = 480;  // raw header word: ticks per quarter, or SMPTE when bit 15 is set
  std::vector<Track> tracks;
  std::vector<uint8_t> payload;

  // The bytes of a meta or SysEx event.
  std::string PayloadOf(const Event& event) const {
    return std::string(payload.begin() + event.offset, payload.begin() + event.offset + event.length);
  }
  // Appends a meta event to `track` (for writers).
  void AddMeta(Track& track, uint64_t tick, uint8_t type, const std::string& bytes);
};

// Where a file's tracks lie: the header's fields and each MTrk chunk's
// bytes [begin, end), with the same checks and refusals as ReadFile's.
struct Chunks {
  uint16_t format = 1;
  uint16_t division = 480;
  struct Range {
    size_t begin, end;
  };
  std::vector<Range> tracks;
};
Chunks ReadChunks(const uint8_t* data, size_t size);

// Reads one track's events in order, straight from the file's bytes, so
// that a reader need not hold a whole file's events. A meta or SysEx
// event's payload is bytes [offset, offset + length) of the file itself.
class TrackReader {
 public:
  TrackReader(const uint8_t* data, Chunks::Range range) : data_(data), pos_(range.begin), end_(range.end) {}
  // The next event into `event`; false after End of Track or the chunk's
  // end. Throws FormatError as ReadFile does.
  bool Next(Event& event);

 private:
  const uint8_t* data_;
  size_t pos_, end_;
  uint64_t tick_ = 0;
  uint8_t running_ = 0;
  bool ended_ = false;
};

// Parses a whole file (`size` bytes at `data`). Throws FormatError for a
// file that is not a Standard MIDI File or is broken: a missing or short
// header, format above 2, division 0 or an unknown SMPTE rate, no tracks or
// fewer than the header declares, a chunk longer than the rest of the file,
// a data byte without a status, a status a file may not hold, a number or
// payload running past its chunk. Unknown chunks are skipped; an event after
// End of Track is not read.
File ReadFile(const uint8_t* data, size_t size);

// The longest delta time a file can hold: four bytes of seven bits.
constexpr uint64_t kMaxDelta = 0x0FFFFFFF;

// The file's bytes: header, then one MTrk per track, every status written
// out (no running status) and End of Track added where the track lacks it.
// Events must be in tick order within each track. A gap longer than
// kMaxDelta is bridged by empty text events, which readers pass over, so
// every event keeps its exact tick.
std::vector<uint8_t> WriteFile(const File& file);

}  // namespace midi
