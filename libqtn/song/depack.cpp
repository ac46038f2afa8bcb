#include "song/depack.h"

namespace qtn {

namespace {

// Reads the stream strictly forward. Every read is checked against the end
// of the input; a read past it marks the stream broken and yields 0.
struct StreamReader {
  const uint8_t* in;
  size_t inSize;
  size_t inPos = 0;
  uint8_t tag = 0;
  int tagBitsLeft = 0;
  bool broken = false;

  uint8_t Byte() {
    if (inPos >= inSize) {
      broken = true;
      return 0;
    }
    return in[inPos++];
  }

  // Tag bits come most significant first; a new tag byte is taken from the
  // stream at the moment its first bit is needed.
  unsigned Bit() {
    if (tagBitsLeft == 0) {
      tag = Byte();
      tagBitsLeft = 8;
    }
    --tagBitsLeft;
    unsigned bit = (tag >> 7) & 1;
    tag = static_cast<uint8_t>(tag << 1);
    return bit;
  }

  // Elias-gamma-like number, at least 2. A value past 32 bits breaks the stream.
  uint32_t Gamma() {
    uint32_t value = 1;
    do {
      if (value & 0x80000000u) {
        broken = true;
        return 0;
      }
      value = (value << 1) + Bit();
    } while (Bit() && !broken);
    return value;
  }
};

}  // namespace

DepackResult DepackStream(const uint8_t* source, size_t sourceSize, uint8_t* destination,
                          size_t destinationSize) {
  StreamReader reader{source, sourceSize};
  size_t out = 0;
  uint32_t lastOffset = 0;  // 0: no match has set it yet
  bool afterMatch = false;

  auto fail = [&]() { return DepackResult{static_cast<uint32_t>(out), false}; };
  // Copies one byte at a time so that overlapping matches repeat a pattern.
  auto copyMatch = [&](uint32_t offset, uint64_t length) {
    if (offset == 0 || offset > out) return false;
    if (length > destinationSize - out) return false;
    for (uint64_t i = 0; i < length; ++i, ++out) destination[out] = destination[out - offset];
    return true;
  };

  if (destinationSize == 0) return fail();
  destination[out++] = reader.Byte();
  if (reader.broken) return DepackResult{0, false};

  for (;;) {
    if (reader.Bit() == 0) {  // literal
      uint8_t value = reader.Byte();
      if (reader.broken || out >= destinationSize) return fail();
      destination[out++] = value;
      afterMatch = false;
    } else if (reader.Bit() == 0) {  // normal match or repeat match
      uint32_t high = reader.Gamma();
      if (reader.broken) return fail();
      if (!afterMatch && high == 2) {
        uint32_t length = reader.Gamma();
        if (reader.broken || !copyMatch(lastOffset, length)) return fail();
      } else {
        high -= afterMatch ? 2 : 3;
        if (high > 0xFFFFFFu) return fail();  // the offset would not fit 32 bits
        uint32_t offset = (high << 8) + reader.Byte();
        uint64_t length = reader.Gamma();
        if (reader.broken) return fail();
        if (offset >= 32000) length += 2;
        else if (offset >= 1280) length += 1;
        else if (offset < 128) length += 2;
        if (!copyMatch(offset, length)) return fail();
        lastOffset = offset;
      }
      afterMatch = true;
    } else if (reader.Bit() == 0) {  // short match, or the end marker
      uint8_t value = reader.Byte();
      if (reader.broken) return fail();
      uint32_t offset = value >> 1;
      if (offset == 0) break;
      if (!copyMatch(offset, 2 + (value & 1))) return fail();
      lastOffset = offset;
      afterMatch = true;
    } else {  // single byte from a short offset, or a zero byte
      uint32_t offset = 0;
      for (int i = 0; i < 4; ++i) offset = (offset << 1) | reader.Bit();
      if (reader.broken || out >= destinationSize) return fail();
      if (offset == 0) {
        destination[out++] = 0;
      } else {
        if (offset > out) return fail();
        destination[out] = destination[out - offset];
        ++out;
      }
      afterMatch = false;
    }
    if (reader.broken) return fail();
  }
  return DepackResult{static_cast<uint32_t>(out), true};
}

}  // namespace qtn
