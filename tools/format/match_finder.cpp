#include "tools/format/match_finder.h"

namespace packer {
namespace {

// The 3-byte hash grows with the input (one to two keys a position): with a
// fixed size, long inputs made every walk pass thousands of unrelated
// positions. Two keys a position packed no song smaller than one, and its
// table took twice the memory to build.
constexpr int kMinHashBits = 17;
constexpr int kMaxHashBits = 24;

}  // namespace

FarPositions::FarPositions(const uint8_t* data, size_t size, size_t keyBytes)
    : data_(data), size_(size), keyBytes_(keyBytes),
      bits_(std::clamp(static_cast<int>(std::bit_width(size)), kMinHashBits, kMaxHashBits)),
      positions_(size >= keyBytes ? size - keyBytes + 1 : 0), ends_(size_t{1} << bits_) {
  const size_t count = size >= keyBytes ? size - keyBytes + 1 : 0;
  for (size_t p = 0; p < count; ++p) ++ends_[Hash(p)];
  uint32_t total = 0;
  for (size_t k = 0; k < (size_t{1} << bits_); ++k) {
    uint32_t n = ends_[k];
    ends_[k] = total;
    total += n;
  }
  for (size_t p = 0; p < count; ++p) positions_[ends_[Hash(p)]++] = static_cast<uint32_t>(p);
}

FarChain::FarChain(const uint8_t* data, size_t size, size_t keyBytes)
    : data_(data), size_(size), keyBytes_(keyBytes),
      bits_(std::clamp(static_cast<int>(std::bit_width(size)), kMinHashBits, kMaxHashBits)),
      before_(size >= keyBytes ? size - keyBytes + 1 : 0) {
  if (size < keyBytes) return;
  // The latest position of each hash, plus one (0: none yet); only needed
  // while the chain is built.
  LargeTable<uint32_t> latest(size_t{1} << bits_);
  for (size_t p = 0; p + keyBytes <= size; ++p) {
    uint32_t& last = latest[Hash(p)];
    before_[p] = last - 1;  // 0 - 1 is kNoPosition
    last = static_cast<uint32_t>(p + 1);
  }
}

}  // namespace packer
