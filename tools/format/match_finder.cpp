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
