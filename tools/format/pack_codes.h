#pragma once
// The packed stream's codes as the packer prices them: what each code costs
// in bits and how far back it reaches, as DepackStream reads them. Shared by
// the parse, which chooses codes by their bits, and the writer, which
// writes them.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace packer {

enum class Code : uint8_t { Start, Literal, SingleByte, ShortMatch, NormalMatch, RepeatMatch };

// Short matches and the single-byte code reach back this far.
constexpr uint32_t kShortMatchMaxOffset = 127;
constexpr uint32_t kSingleByteMaxOffset = 15;
// Beyond this a normal match needs at least 3 bytes.
constexpr uint32_t kTwoByteMatchMaxOffset = 1279;

// Bits of the gamma code of v (at least 2): a data bit and a continue bit
// for every bit after the leading one.
inline uint32_t GammaBits(uint32_t v) { return 2 * static_cast<uint32_t>(std::bit_width(v) - 1); }

// How much shorter than the real length a normal match stores its length,
// by offset: the format's way of making far short matches impossible.
inline uint32_t LengthBias(uint32_t offset) {
  if (offset >= 32000) return 2;
  if (offset >= 1280) return 1;
  if (offset < 128) return 2;
  return 0;
}

constexpr uint32_t kLiteralBits = 1 + 8;
constexpr uint32_t kSingleByteBits = 3 + 4;
constexpr uint32_t kShortMatchBits = 3 + 8;

// A normal match's bits before its length, whose own bits are
// GammaBits(length - LengthBias(offset)).
inline uint32_t NormalMatchHeadBits(uint32_t offset, bool afterMatch) {
  uint32_t high = (offset >> 8) + (afterMatch ? 2 : 3);
  return 2 + GammaBits(high) + 8;
}
inline uint32_t RepeatMatchBits(uint32_t length) { return 2 + GammaBits(2) + GammaBits(length); }

// One way of reaching a position: the code that ends there, the state it
// leaves for the next code, and the way it continued.
struct Arrival {
  uint32_t cost;        // bits since the start of the block
  uint32_t lastOffset;  // the decoder's LastOffset after the code (0: none yet)
  uint32_t offset;      // the code's offset (single-byte code: 0 writes a zero)
  uint32_t length;      // bytes the code writes
  Code code;
  bool afterMatch;      // the decoder's AfterMatch after the code
  uint8_t from;         // the arrival it continues, at position - length
};

// The decoder's state between two codes, as far as a parse depends on it.
struct DecoderState {
  uint32_t lastOffset = 0;  // 0: no offset to repeat yet
  bool afterMatch = false;
  bool operator==(const DecoderState&) const = default;
};

}  // namespace packer
