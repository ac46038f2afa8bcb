#pragma once
// Writes the codes a parse chose as the packed stream's bits and bytes,
// exactly as DepackStream reads them.
#include <cstddef>
#include <cstdint>
#include <bit>
#include <vector>

#include "tools/format/block_parser.h"
#include "tools/format/pack_codes.h"

namespace packer {

// Writes the stream exactly as DepackStream reads it: a tag byte is placed
// at the moment its first bit is needed, after the data bytes before it.
class StreamWriter {
 public:
  explicit StreamWriter(std::vector<uint8_t>& out) : out_(out) {}

  void Bit(unsigned bit) {
    if (bitsLeft_ == 0) {
      tagPos_ = out_.size();
      out_.push_back(0);
      bitsLeft_ = 8;
    }
    --bitsLeft_;
    if (bit) out_[tagPos_] |= static_cast<uint8_t>(1u << bitsLeft_);
  }
  void Byte(uint8_t value) { out_.push_back(value); }
  void Gamma(uint32_t v) {
    for (int i = std::bit_width(v) - 2; i >= 0; --i) {
      Bit((v >> i) & 1);
      Bit(i > 0);
    }
  }

 private:
  std::vector<uint8_t>& out_;
  size_t tagPos_ = 0;
  int bitsLeft_ = 0;
};


// Writes the codes of parsed blocks, in order, as one stream.
class Emitter {
 public:
  Emitter(const uint8_t* data, std::vector<uint8_t>& out) : data_(data), writer_(out) {
    writer_.Byte(data_[0]);  // the first byte goes bare, without a tag bit
  }

  void Write(const ParsedBlock& block, size_t start) {
    size_t pos = start;
    for (const Arrival& code : block.codes) {
      Emit(code, pos, afterMatch_);
      afterMatch_ = code.afterMatch;
      pos += code.length;
    }
  }

  // The end marker: a short match whose offset is 0.
  void End() {
    writer_.Bit(1);
    writer_.Bit(1);
    writer_.Bit(0);
    writer_.Byte(0);
  }

 private:
  void Emit(const Arrival& code, size_t pos, bool afterMatch) {
    switch (code.code) {
      case Code::Start:
        break;
      case Code::Literal:
        writer_.Bit(0);
        writer_.Byte(data_[pos]);
        break;
      case Code::SingleByte:
        writer_.Bit(1);
        writer_.Bit(1);
        writer_.Bit(1);
        for (int i = 3; i >= 0; --i) writer_.Bit((code.offset >> i) & 1);
        break;
      case Code::ShortMatch:
        writer_.Bit(1);
        writer_.Bit(1);
        writer_.Bit(0);
        writer_.Byte(static_cast<uint8_t>((code.offset << 1) | (code.length - 2)));
        break;
      case Code::NormalMatch:
        writer_.Bit(1);
        writer_.Bit(0);
        writer_.Gamma((code.offset >> 8) + (afterMatch ? 2 : 3));
        writer_.Byte(static_cast<uint8_t>(code.offset & 0xFF));
        writer_.Gamma(code.length - LengthBias(code.offset));
        break;
      case Code::RepeatMatch:
        writer_.Bit(1);
        writer_.Bit(0);
        writer_.Gamma(2);
        writer_.Gamma(code.length);
        break;
    }
  }

  const uint8_t* data_;
  StreamWriter writer_;
  bool afterMatch_ = false;  // the decoder's AfterMatch before the next code
};

}  // namespace packer
