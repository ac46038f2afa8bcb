#include "tools/format/block_parser.h"

#include <algorithm>
#include <iterator>

namespace packer {
namespace {

// After a block that did not shrink (noise, or rows packed already) there is
// little to choose between: the next block keeps fewer.
constexpr int kArrivalsWhenIncompressible = 2;
// The lengths of a match worth trying: every one up to `every`, then only
// the longest, since the gamma code of a length grows so slowly.
inline uint32_t NextLength(uint32_t length, uint32_t longest, uint32_t every) {
  return length >= every && length < longest ? longest : length + 1;
}

}  // namespace

int LimitAfter(const Effort& effort, uint32_t bits, size_t bytes) {
  return bits >= 8 * bytes ? std::min(kArrivalsWhenIncompressible, effort.arrivals) : effort.arrivals;
}

size_t BlockParser::ParserBytes(const Effort& effort) {
  return (kBlockSize + 1) * static_cast<size_t>(effort.arrivals) * sizeof(Arrival) +
         (kBlockSize + kTwoByteMatchMaxOffset) * 2 * sizeof(uint32_t) + 65536 * sizeof(uint32_t);
}

BlockParser::BlockParser(const uint8_t* data, size_t size, const FarPositions* far, const FarChain* chain,
                         const Effort& effort)
    : data_(data), finder_(data, size, far, chain, kBlockSize, effort.chainSteps, effort.passSeen), stride_(effort.arrivals),
      everyLengthUpTo_(effort.everyLengthUpTo),
      limit_(effort.arrivals), arrivals_((std::min(size, kBlockSize) + 1) * static_cast<size_t>(effort.arrivals)),
      counts_(std::min(size, kBlockSize) + 1) {}


// Keeps the cheapest arrivals at `pos`, sorted by cost, one per decoder state.
[[gnu::always_inline]] inline void BlockParser::Offer(size_t pos, const Arrival& arrival) {
  Arrival* slots = Slots(pos);
  uint8_t& count = counts_[pos - blockStart_];
  // Full, and dearer than the dearest: whether or not one there has its
  // state, it goes (most offers end here).
  if (count >= limit_ && arrival.cost >= slots[count - 1].cost) return;
  for (int i = 0; i < count; ++i) {
    if (slots[i].lastOffset != arrival.lastOffset || slots[i].afterMatch != arrival.afterMatch) continue;
    if (arrival.cost >= slots[i].cost) return;
    std::copy(slots + i + 1, slots + count, slots + i);
    --count;
    break;
  }
  if (count >= limit_) {
    if (arrival.cost >= slots[count - 1].cost) return;
    --count;
  }
  int i = count;
  for (; i > 0 && slots[i - 1].cost > arrival.cost; --i) slots[i] = slots[i - 1];
  slots[i] = arrival;
  ++count;
}

// Offers every arrival at `pos` one code of `bits` further, at pos + 1:
// the same as an Offer of each in turn, done as one merge. It can be,
// because every arrival gets the same price and so stays in cost order,
// and because the arrivals already at pos + 1 come from matches (their
// AfterMatch is set) so none has the state of a literal's arrival. Two
// arrivals at `pos` that differ only in AfterMatch become one state; the
// cheaper, met first, stays.
void BlockParser::OfferLiterals(size_t pos, uint32_t bits, Code code, uint32_t offset) {
  const Arrival* from = Slots(pos);
  const uint8_t fromCount = counts_[pos - blockStart_];
  Arrival* to = Slots(pos + 1);
  uint8_t& toCount = counts_[pos + 1 - blockStart_];
  Arrival merged[kMaxArrivals];
  // Nothing there yet (the common case): the arrivals go straight in.
  Arrival* out = toCount == 0 ? to : merged;
  int n = 0, kept = 0;
  uint64_t offsetsSeen = 0;  // a bit per hash of each LastOffset met: most need no search
  for (uint8_t i = 0; i < fromCount && n < limit_; ++i) {
    uint64_t bit = uint64_t{1} << ((from[i].lastOffset * 2654435761u) >> 26);
    if (offsetsSeen & bit) {
      bool seen = false;
      for (uint8_t j = 0; j < i; ++j) seen |= from[j].lastOffset == from[i].lastOffset;
      if (seen) continue;
    }
    offsetsSeen |= bit;
    Arrival next{from[i].cost + bits, from[i].lastOffset, offset, 1, code, false, i};
    while (kept < toCount && to[kept].cost <= next.cost && n < limit_) out[n++] = to[kept++];
    if (n < limit_) out[n++] = next;
  }
  while (kept < toCount && n < limit_) out[n++] = to[kept++];
  if (out == merged) std::copy(merged, merged + n, to);
  toCount = static_cast<uint8_t>(n);
}


// The nearest offset 1-15 holding the byte at `pos`, 0 for a zero byte,
// -1 when the single-byte code cannot write it.
int BlockParser::SingleByteOffset(size_t pos) {
  if (data_[pos] == 0) return 0;
  // Where each byte value last occurred, brought up to `pos` (the parse
  // only moves forward, skipping inside long matches).
  for (; lastSeenUpTo_ < pos; ++lastSeenUpTo_) lastSeen_[data_[lastSeenUpTo_]] = lastSeenUpTo_;
  size_t at = lastSeen_[data_[pos]];
  return at != kNotSeen && pos - at <= kSingleByteMaxOffset ? static_cast<int>(pos - at) : -1;
}

void BlockParser::Parse(size_t start, size_t end, DecoderState entry, int limit, ParsedBlock& block) {
  blockStart_ = start;
  limit_ = limit;
  finder_.Prepare(start, end);
  const uint32_t every = everyLengthUpTo_;
  std::fill(counts_.begin(), counts_.begin() + static_cast<ptrdiff_t>(end - start + 1), 0);
  // Only the last 15 bytes can be reached by a single-byte code.
  std::fill(std::begin(lastSeen_), std::end(lastSeen_), kNotSeen);
  lastSeenUpTo_ = start > kSingleByteMaxOffset ? start - kSingleByteMaxOffset : 0;
  Offer(start, Arrival{0, entry.lastOffset, 0, 0, Code::Start, entry.afterMatch, 0});

  for (size_t pos = start; pos < end; ++pos) {
    uint8_t count = counts_[pos - start];
    if (count == 0) continue;
    const Arrival* slots = Slots(pos);
    uint32_t maxLength = static_cast<uint32_t>(std::min<size_t>(end - pos, UINT32_MAX));
    uint32_t longest = 0;

    // A literal or a single byte: the state carries through unchanged.
    int single = SingleByteOffset(pos);
    if (single >= 0) OfferLiterals(pos, kSingleByteBits, Code::SingleByte, static_cast<uint32_t>(single));
    else OfferLiterals(pos, kLiteralBits, Code::Literal, 0);

    // A repeat match, open only right after a literal or a single byte.
    for (uint8_t i = 0; i < count; ++i) {
      const Arrival& from = slots[i];
      if (from.afterMatch || from.lastOffset == 0) continue;
      uint32_t length = finder_.Extend(pos - from.lastOffset, pos, maxLength);
      longest = std::max(longest, length);
      for (uint32_t n = 2; n <= length; n = NextLength(n, length, every))
        Offer(pos + n, {from.cost + RepeatMatchBits(n), from.lastOffset, from.lastOffset, n,
                        Code::RepeatMatch, true, i});
    }

    // New offsets: only the cheapest arrival of each AfterMatch state can
    // gain, since the match leaves the same state whichever it continues.
    finder_.Find(pos, maxLength, nearest_, farther_);
    for (int afterMatch = 0; afterMatch < 2 && !nearest_.empty(); ++afterMatch) {
      int source = -1;
      for (uint8_t i = 0; i < count && source < 0; ++i)
        if (slots[i].afterMatch == (afterMatch != 0)) source = i;
      if (source < 0) continue;
      const Arrival& from = slots[source];
      // Every length of one offset: its bias and the bits before the
      // length are the same for all.
      auto offerLengths = [&](uint32_t offset, uint32_t first, uint32_t last, bool everyLength) {
        const uint32_t bias = LengthBias(offset);
        const uint32_t head = from.cost + NormalMatchHeadBits(offset, afterMatch != 0);
        for (uint32_t n = first; n <= last; n = everyLength ? NextLength(n, last, every) : last + 1) {
          Arrival next{0, offset, offset, n, Code::NormalMatch, true, static_cast<uint8_t>(source)};
          if (offset <= kShortMatchMaxOffset && n <= 3) {
            next.code = Code::ShortMatch;
            next.cost = from.cost + kShortMatchBits;
          } else if (n >= bias + 2) {
            next.cost = head + GammaBits(n - bias);
          } else {
            continue;  // too short for a normal match this far back
          }
          Offer(pos + n, next);
        }
      };
      uint32_t shorter = 1;
      for (const auto& [length, offset] : nearest_) {
        longest = std::max(longest, length);
        offerLengths(offset, shorter + 1, length, true);
        shorter = length;
      }
      for (const auto& [length, offset] : farther_) {
        if (offset <= kShortMatchMaxOffset && length > 2) offerLengths(offset, 2, std::min<uint32_t>(length - 1, 3), true);
        offerLengths(offset, length, length, false);
      }
    }

    // A long match is taken as it is: forget what arrived inside it.
    if (longest >= kLongMatch) {
      std::fill(counts_.begin() + static_cast<ptrdiff_t>(pos + 1 - start),
                counts_.begin() + static_cast<ptrdiff_t>(pos + longest - start), 0);
      pos += longest - 1;
    }
  }

  // Walk back from the cheapest arrival at the end.
  block.codes.clear();
  size_t pos = end;
  uint8_t index = 0;
  while (pos > start) {
    const Arrival& arrival = Slots(pos)[index];
    block.codes.push_back(arrival);
    pos -= arrival.length;
    index = arrival.from;
  }
  std::reverse(block.codes.begin(), block.codes.end());
  block.cost = Slots(end)[0].cost;
  block.entry = entry;
  block.limit = limit;
}



}  // namespace packer
