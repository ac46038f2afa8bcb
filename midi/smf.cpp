/*
 * Turns the bytes of a Standard MIDI File into tracks of events, and such tracks back into bytes.
 * ReadFile has ReadChunks check the header and find the track ranges, then runs a fresh
 * TrackReader over each range and gathers the payloads in one buffer that all tracks share.
 * TrackReader does its reading through a Cursor, which throws FormatError rather than pass the
 * track's end. An event's offset points into the input when it comes from TrackReader, but into
 * File::payload once ReadFile has stored it, and WriteFile expects the latter.
 */
#include "midi/smf.h"

#include <cstring>

namespace midi {
namespace {

// Reads one chunk's bytes, refusing anything that runs past its end.
class Cursor {
 public:
  // Positions count from the start of the whole file, so errors name a file byte. begin must not
  // exceed end, or Left() would wrap.
  Cursor(const uint8_t* data, size_t begin, size_t end) : data_(data), pos_(begin), end_(end) {}

  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= end_; }
  size_t Left() const { return end_ - pos_; }

  uint8_t Byte(const char* what) {
    if (pos_ >= end_) Fail(std::string(what) + " runs past the end of its track");
    return data_[pos_++];
  }
  // A variable-length quantity: at most four bytes of seven bits.
  uint32_t Number(const char* what) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = Byte(what);
      // The high group comes first: 0x81 0x48 gives 1, then 1 * 128 + 72 = 200.
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) return value;
    }
    Fail(std::string(what) + " is longer than four bytes");
  }
  void Skip(size_t count, const char* what) {
    // Comparing with what is left, instead of adding to pos_ first, keeps a huge count from
    // wrapping around.
    if (count > Left()) Fail(std::string(what) + " of " + std::to_string(count) + " bytes runs past the end of its track");
    pos_ += count;
  }
  [[noreturn]] void Fail(const std::string& why) const {
    throw FormatError("at byte " + std::to_string(pos_) + ": " + why);
  }

 private:
  const uint8_t* data_;
  size_t pos_;
  size_t end_;
};

uint32_t Be32(const uint8_t* p) {
  // The cast matters: p[0] would otherwise promote to a signed int, which a byte of 0x80 or more
  // overflows when shifted by 24.
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// `kind` is a status with its channel bits cleared. Program change and channel pressure carry one
// data byte, the other channel messages two.
uint32_t DataBytes(uint8_t kind) { return kind == 0xC0 || kind == 0xD0 ? 1 : 2; }

// The number as a variable-length quantity; at most kMaxDelta.
void PutNumber(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t bytes[5];
  int n = 0;
  // Groups are collected lowest first and written in reverse, with the top bit on all but the
  // last: 200 gives 0x48 and 1, written as 0x81 0x48. Testing at the end makes 0 still yield one
  // byte.
  do {
    bytes[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0 && n < 4);
  while (n > 0) {
    uint8_t b = bytes[--n];
    out.push_back(n > 0 ? b | 0x80 : b);
  }
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

bool TrackReader::Next(Event& event) {
  if (ended_ || pos_ >= end_) return false;
  Cursor in(data_, pos_, end_);
  tick_ += in.Number("a delta time");
  event = Event();
  event.tick = tick_;
  uint8_t status = in.Byte("an event");
  if (status < 0x80) {
    // Zero can mark "no status yet" because a stored running status is at least 0x80.
    if (running_ == 0) in.Fail("a data byte with no status before it");
    event.status = running_;
    // The byte just read was no status but the message's first data byte.
    event.data1 = status;
    if (DataBytes(running_ & 0xF0) == 2) event.data2 = in.Byte("a channel message");
  } else if (status < 0xF0) {
    running_ = event.status = status;
    event.data1 = in.Byte("a channel message");
    if (DataBytes(status & 0xF0) == 2) event.data2 = in.Byte("a channel message");
  } else if (status == 0xFF || status == 0xF0 || status == 0xF7) {
    event.status = status;
    if (status == 0xFF) event.data1 = in.Byte("a meta event");
    uint32_t length = in.Number("an event length");
    event.offset = static_cast<uint32_t>(in.pos());
    event.length = length;
    in.Skip(length, status == 0xFF ? "a meta event" : "a SysEx event");
  } else {
    in.Fail("status byte " + std::to_string(status) + " belongs to a live stream, not a file");
  }
  // One test covers both bytes, as data2 stays 0 in messages that have only one.
  if (event.IsChannel() && ((event.data1 | event.data2) & 0x80)) in.Fail("a data byte above 127");
  // The position moves only after the whole event has passed its checks.
  pos_ = in.pos();
  // End of Track is itself handed to the caller; the next call returns false.
  ended_ = event.IsMeta() && event.data1 == kMetaEndOfTrack;
  return true;
}

void File::AddMeta(Track& track, uint64_t tick, uint8_t type, const std::string& bytes) {
  Event event;
  event.tick = tick;
  event.status = 0xFF;
  event.data1 = type;
  // Must be taken before the insert, while the payload's size is still where the new bytes will
  // start.
  event.offset = static_cast<uint32_t>(payload.size());
  event.length = static_cast<uint32_t>(bytes.size());
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  track.events.push_back(event);
}

Chunks ReadChunks(const uint8_t* data, size_t size) {
  if (size > kMaxFileBytes)
    throw FormatError("the file has " + std::to_string(size) + " bytes, more than the " +
                      std::to_string(kMaxFileBytes) + " a MIDI file is allowed");
  // 14 bytes are the 8 of the chunk's head and the 6 of its fields, so the fixed offsets read
  // below are in range and size - 8 cannot wrap.
  if (size < 14 || std::memcmp(data, "MThd", 4) != 0) throw FormatError("not a Standard MIDI File (no MThd header)");
  uint32_t headerLength = Be32(data + 4);
  if (headerLength < 6) throw FormatError("the MThd header is " + std::to_string(headerLength) + " bytes, under 6");
  if (headerLength > size - 8) throw FormatError("the MThd header runs past the end of the file");
  Chunks file;
  file.format = Be16(data + 8);
  uint16_t declared = Be16(data + 10);
  file.division = Be16(data + 12);
  if (file.format > 2) throw FormatError("unknown format " + std::to_string(file.format));
  if (declared == 0) throw FormatError("the header declares no tracks");
  if (file.division & 0x8000) {
    // The high byte holds the frame rate negated: 0xE7 is -25 as a signed byte, giving 25.
    int fps = -static_cast<int8_t>(file.division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
      throw FormatError("unknown SMPTE rate " + std::to_string(fps) + " frames per second");
    if ((file.division & 0xFF) == 0) throw FormatError("SMPTE division with 0 ticks per frame");
  } else if (file.division == 0) {
    throw FormatError("division of 0 ticks per quarter note");
  }

  // A header longer than 6 bytes is allowed, and its extra bytes are skipped. From here on pos
  // never exceeds size, which keeps size - pos from wrapping.
  size_t pos = 8 + static_cast<size_t>(headerLength);
  // A few bytes of padding after the last chunk are common and harmless.
  while (file.tracks.size() < declared && size - pos >= 8) {
    uint32_t length = Be32(data + pos + 4);
    if (length > size - pos - 8)
      throw FormatError("at byte " + std::to_string(pos) + ": a chunk of " + std::to_string(length) +
                        " bytes, but only " + std::to_string(size - pos - 8) + " follow");
    // Chunks of other types are stepped over without counting towards the declared tracks.
    if (std::memcmp(data + pos, "MTrk", 4) == 0) file.tracks.push_back({pos + 8, pos + 8 + length});
    pos += 8 + static_cast<size_t>(length);
  }
  if (file.tracks.size() < declared)
    throw FormatError("the header declares " + std::to_string(declared) + " tracks, the file holds " +
                      std::to_string(file.tracks.size()));
  return file;
}

File ReadFile(const uint8_t* data, size_t size) {
  const Chunks chunks = ReadChunks(data, size);
  File file;
  file.format = chunks.format;
  file.division = chunks.division;
  for (const Chunks::Range& range : chunks.tracks) {
    Track& track = file.tracks.emplace_back();
    TrackReader reader(data, range);
    for (Event event; reader.Next(event);) {
      if (event.length > 0) {
        const size_t at = event.offset;
        // Moves the offset from the input to the shared payload, so the File does not depend on
        // `data` afterwards.
        event.offset = static_cast<uint32_t>(file.payload.size());
        file.payload.insert(file.payload.end(), data + at, data + at + event.length);
      } else {
        // Events without a payload also get an offset within the buffer's bounds, so taking their
        // empty range stays valid.
        event.offset = static_cast<uint32_t>(file.payload.size());
      }
      track.events.push_back(event);
    }
  }
  return file;
}

std::vector<uint8_t> WriteFile(const File& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  out.push_back(static_cast<uint8_t>(file.format >> 8));
  out.push_back(static_cast<uint8_t>(file.format));
  out.push_back(static_cast<uint8_t>(file.tracks.size() >> 8));
  out.push_back(static_cast<uint8_t>(file.tracks.size()));
  out.push_back(static_cast<uint8_t>(file.division >> 8));
  out.push_back(static_cast<uint8_t>(file.division));
  for (const Track& track : file.tracks) {
    std::vector<uint8_t> body;
    uint64_t tick = 0;
    bool ended = false;
    for (const Event& event : track.events) {
      // Unsigned, so an event earlier than its predecessor would wrap to an enormous gap.
      uint64_t delta = event.tick - tick;
      // Each filler is a delta of kMaxDelta and an empty text event. A gap of 0x10000000 takes one
      // filler and leaves a delta of 1; a gap of exactly kMaxDelta needs none.
      for (; delta > kMaxDelta; delta -= kMaxDelta) body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, kMetaText, 0});
      PutNumber(body, delta);
      tick = event.tick;
      body.push_back(event.status);
      if (event.IsChannel()) {
        body.push_back(event.data1);
        if (DataBytes(event.Kind()) == 2) body.push_back(event.data2);
        continue;
      }
      if (event.IsMeta()) body.push_back(event.data1);
      PutNumber(body, event.length);
      body.insert(body.end(), file.payload.begin() + event.offset, file.payload.begin() + event.offset + event.length);
      // Whatever the track holds after its End of Track is left out.
      if (event.IsMeta() && event.data1 == kMetaEndOfTrack) {
        ended = true;
        break;
      }
    }
    // The added End of Track has delta 0, so it falls on the last event's tick, or on tick 0 in an
    // empty track.
    if (!ended) body.insert(body.end(), {0, 0xFF, kMetaEndOfTrack, 0});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // The length precedes the events, which is why the body is built separately first.
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

}  // namespace midi
