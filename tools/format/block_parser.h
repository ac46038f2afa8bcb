#pragma once
// The parse of one block of the packer's input for the fewest bits: every
// position keeps a few cheapest ways of reaching it, told apart by the
// decoder state they leave, so that a cheap repeat match later can pay for
// a dearer code now.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/format/large_table.h"
#include "tools/format/match_finder.h"
#include "tools/format/pack_codes.h"

namespace packer {

// Positions parsed together; the cut between blocks costs a few bits.
constexpr size_t kBlockSize = size_t{1} << 16;
// The most ways of reaching a position a parse keeps.
constexpr int kMaxArrivals = 16;

// How hard a parse looks: longer chains and more arrivals per position buy
// a few bytes for a lot of time.
struct Effort {
  int arrivals;              // ways of reaching a position kept, up to kMaxArrivals
  int chainSteps;            // candidates each walk of the match search visits
  uint32_t everyLengthUpTo;  // every length of a match up to this is tried, beyond it the longest only
  bool passSeen;             // the far walk passes over what the near walk saw without counting it
  size_t farKeyBytes;        // the far walk's key: 3 bytes (FarPositions), or 8 (FarChain)
};

// What the parse of a block chose: its codes in order and their bits, and
// what it was parsed from.
struct ParsedBlock {
  std::vector<Arrival> codes;
  uint32_t cost = 0;
  DecoderState entry;
  int limit = 0;  // the arrivals per position it was parsed with
  DecoderState Exit() const {
    return codes.empty() ? entry : DecoderState{codes.back().lastOffset, codes.back().afterMatch};
  }
};

// The arrivals a block is parsed with after one of `bits` bits over
// `bytes` bytes: a block that did not shrink (noise, or rows packed
// already) leaves little to choose between, so the next keeps fewer.
int LimitAfter(const Effort& effort, uint32_t bits, size_t bytes);

// Parses blocks for the fewest bits, each from the decoder state that the
// block before it left. One parser per thread; its tables take
// ParserBytes(effort) whatever the block.
class BlockParser {
 public:
  // `far` or `chain` (the other null) finds the far matches; the caller
  // builds the one the effort's farKeyBytes asks for (3: far, 8: chain).
  BlockParser(const uint8_t* data, size_t size, const FarPositions* far, const FarChain* chain, const Effort& effort);

  // Parses [start, end), at most kBlockSize bytes, with `limit` arrivals a
  // position (at most the effort's).
  void Parse(size_t start, size_t end, DecoderState entry, int limit, ParsedBlock& block);

  // The memory a parser of `effort` holds for a long input.
  static size_t ParserBytes(const Effort& effort);

 private:
  Arrival* Slots(size_t pos) { return &arrivals_[(pos - blockStart_) * static_cast<size_t>(stride_)]; }
  void Offer(size_t pos, const Arrival& arrival);
  void OfferLiterals(size_t pos, uint32_t bits, Code code, uint32_t offset);
  int SingleByteOffset(size_t pos);

  static constexpr size_t kNotSeen = SIZE_MAX;
  const uint8_t* data_;
  MatchFinder finder_;
  size_t lastSeen_[256];  // the last position of each byte value before lastSeenUpTo_
  size_t lastSeenUpTo_ = 0;
  size_t blockStart_ = 0;
  int stride_;
  uint32_t everyLengthUpTo_;
  int limit_;
  LargeTable<Arrival> arrivals_;
  std::vector<uint8_t> counts_;
  MatchFinder::Nearest nearest_;
  MatchFinder::Farther farther_;
};

}  // namespace packer
