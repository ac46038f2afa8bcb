#include "tools/format/pack.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tools/format/song_format.h"

namespace {

// Search effort: longer chains and more arrivals per position buy a few
// bytes for a lot of time.
constexpr int kArrivalsPerPosition = 16;
// After a block that did not shrink (noise, or rows packed already) there is
// little to choose between: the next block keeps fewer.
constexpr int kArrivalsWhenIncompressible = 2;
constexpr int kMaxChainSteps = 256;
// Farther offsets tried per position besides the nearest of each length.
// Over fifty songs (demo songs, test tunes, MIDI imports) four packed a
// little smaller in all than sixteen, and the parse has a fifth less to do.
constexpr size_t kFartherMatches = 4;
// A match at least this long is taken at once; the parse does not look for
// anything better inside it.
constexpr uint32_t kLongMatch = 512;
// Every length of a match up to this one is tried; beyond it only the full
// length, since the gamma code of a length grows so slowly.
constexpr uint32_t kEveryLengthUpTo = 40;
// Positions parsed together; the cut between blocks costs a few bits.
constexpr size_t kBlockSize = size_t{1} << 16;
// Threads that parse blocks at once, at most: each holds a table of
// kBlockSize * kArrivalsPerPosition arrivals.
constexpr unsigned kMaxThreads = 4;
// The 3-byte hash grows with the input (one to two keys a position): with a
// fixed size, long inputs made every walk pass thousands of unrelated
// positions. Two keys a position packed no song smaller than one, and its
// table took twice the memory to build.
constexpr int kMinHash3Bits = 17;
constexpr int kMaxHash3Bits = 24;
constexpr uint32_t kNoPosition = UINT32_MAX;

// Short matches and the single-byte code reach back this far.
constexpr uint32_t kShortMatchMaxOffset = 127;
constexpr uint32_t kSingleByteMaxOffset = 15;
// Beyond this a normal match needs at least 3 bytes.
constexpr uint32_t kTwoByteMatchMaxOffset = 1279;

// A table of trivial values, zero-filled. The packer's tables run to tens
// of megabytes for a long input, touched all over: in pages of 4 KB every
// first touch is a fault, and those faults cost more than the parse itself.
// Huge pages, where the kernel grants them, take a five hundredth of the
// faults; a small table stays in ordinary memory, where a huge page would
// only add two megabytes to clear.
template <typename T>
class LargeTable {
 public:
  explicit LargeTable(size_t size) : bytes_(std::max<size_t>(size, 1) * sizeof(T)) {
    if (bytes_ < kHugeFrom) {
      data_ = static_cast<T*>(std::calloc(bytes_, 1));
      if (data_ == nullptr) throw std::bad_alloc();
      return;
    }
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes_, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
  }
  ~LargeTable() {
    if (bytes_ < kHugeFrom) std::free(data_);
    else munmap(data_, bytes_);
  }
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  static constexpr size_t kHugeFrom = size_t{4} << 20;
  T* data_;
  size_t bytes_;
};

enum class Code : uint8_t { Start, Literal, SingleByte, ShortMatch, NormalMatch, RepeatMatch };

// Bits of the gamma code of v (at least 2): a data bit and a continue bit
// for every bit after the leading one.
uint32_t GammaBits(uint32_t v) { return 2 * static_cast<uint32_t>(std::bit_width(v) - 1); }

// How much shorter than the real length a normal match stores its length,
// by offset: the format's way of making far short matches impossible.
uint32_t LengthBias(uint32_t offset) {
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
uint32_t NormalMatchHeadBits(uint32_t offset, bool afterMatch) {
  uint32_t high = (offset >> 8) + (afterMatch ? 2 : 3);
  return 2 + GammaBits(high) + 8;
}
uint32_t RepeatMatchBits(uint32_t length) { return 2 + GammaBits(2) + GammaBits(length); }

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

// The earlier positions of each key, nearest first: every position's key
// gets a list of all positions with that key in rising order, so that the
// walk back from a position reads one stretch of memory instead of chasing
// a link per step through a table far larger than the cache.
class PositionsByKey {
 public:
  // Room for positions 0 to count - 1 under keys below `keys`.
  PositionsByKey(size_t count, size_t keys) : count_(count), keys_(keys), positions_(count), index_(count), ends_(keys) {}

  // Lists every position under keyOf(position).
  template <typename KeyOf>
  void Fill(KeyOf keyOf) {
    const size_t count = count_, keys = keys_;
    for (size_t p = 0; p < count; ++p) ++ends_[keyOf(p)];
    uint32_t total = 0;
    for (size_t k = 0; k < keys; ++k) {
      uint32_t n = ends_[k];
      ends_[k] = total;
      total += n;
    }
    for (size_t p = 0; p < count; ++p) {
      uint32_t i = ends_[keyOf(p)]++;
      positions_[i] = static_cast<uint32_t>(p);
      index_[p] = i;
    }
  }

  // Walks back from a listed position through the earlier ones of its key.
  class Walk {
   public:
    Walk(const PositionsByKey& table, size_t pos, uint32_t key)
        : positions_(&table.positions_[0]), next_(table.index_[pos]), first_(key == 0 ? 0 : table.ends_[key - 1]) {}
    // The next earlier position, kNoPosition past the first.
    uint32_t Next() { return next_ > first_ ? positions_[--next_] : kNoPosition; }
    // Passes over, `budget` at most, the next positions that cannot begin a
    // match longer than `best` at `pos` (whose byte at `best` differs from
    // `want`); within `reach` those must also be in reach, beyond `reach`
    // they are passed over whatever their bytes. Returns how many it passed.
    // Out of line, so that the loop keeps everything in registers.
    [[gnu::noinline]] uint32_t PassOver(uint32_t budget, const uint8_t* data, size_t pos, uint32_t best, uint8_t want,
                                        size_t reach, bool passNear) {
      uint32_t n = next_;
      const uint32_t stop = n - std::min(n - first_, budget);
      if (passNear) {
        // Candidates within `reach` were seen already: pass them all.
        while (n > stop && (pos - positions_[n - 1] <= reach || data[positions_[n - 1] + best] != want)) --n;
      } else {
        // Only candidates within `reach` count at all: stop at the first beyond.
        while (n > stop && pos - positions_[n - 1] <= reach && data[positions_[n - 1] + best] != want) --n;
      }
      const uint32_t passed = next_ - n;
      next_ = n;
      return passed;
    }

   private:
    const uint32_t* positions_;
    uint32_t next_;
    uint32_t first_;
  };

 private:
  size_t count_;
  size_t keys_;
  LargeTable<uint32_t> positions_;  // grouped by key, rising within a key
  LargeTable<uint32_t> index_;      // where each position stands in positions_
  LargeTable<uint32_t> ends_;       // the end of each key's group
};

// Finds the matches at a position: every earlier position with the same
// 2-byte prefix, nearest first, for the offsets where a 2-byte match can be
// coded; with the same 3-byte hash beyond.
class MatchFinder {
 public:
  struct Match {
    uint32_t length;
    uint32_t offset;
  };
  // The matches of one position, in a list that never grows: found once
  // for every position parsed, they must cost nothing to keep.
  template <size_t Capacity>
  class Matches {
   public:
    void clear() { count_ = 0; }
    void push_back(Match match) { items_[count_++] = match; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == Capacity; }
    const Match* begin() const { return items_; }
    const Match* end() const { return items_ + count_; }

   private:
    Match items_[Capacity];
    size_t count_ = 0;
  };
  // Every candidate of both walks adds one nearest match at most.
  using Nearest = Matches<2 * kMaxChainSteps>;
  using Farther = Matches<kFartherMatches>;

  MatchFinder(const uint8_t* data, size_t size)
      : data_(data), size_(size),
        hash3Bits_(std::clamp(static_cast<int>(std::bit_width(size)), kMinHash3Bits, kMaxHash3Bits)),
        by2_(size >= 2 ? size - 1 : 0, 65536), by3_(size >= 3 ? size - 2 : 0, size_t{1} << hash3Bits_) {
    auto fill3 = [this] { by3_.Fill([this](size_t p) { return Hash3(p); }); };
    // The two lists are independent: a long input fills them at once.
    std::thread other;
    if (size >= kBlockSize) {
      try {
        other = std::thread(fill3);
      } catch (const std::system_error&) {
      }
    }
    by2_.Fill([this](size_t p) { return Key2(p); });
    if (other.joinable()) other.join();
    else fill3();
  }

  // The matches at `pos`, none longer than `maxLength`: first the nearest
  // offset of every longer match, then as many farther offsets as fit
  // that reach no further than a nearer one. Those cost more bits here but
  // may set the offset that a repeat match needs later.
  void Find(size_t pos, uint32_t maxLength, Nearest& nearest, Farther& farther) const {
    nearest.clear();
    farther.clear();
    if (maxLength < 2 || pos + 2 > size_) return;
    uint32_t best = 1;
    auto consider = [&](uint32_t q, uint32_t minLength) __attribute__((always_inline)) {
      bool longer = data_[q + best] == data_[pos + best];
      if (!longer && farther.full()) return;
      uint32_t length = Extend(q, pos, maxLength);
      uint32_t offset = static_cast<uint32_t>(pos - q);
      if (length > best) {
        best = length;
        nearest.push_back({length, offset});
      } else if (length >= minLength && !farther.full()) {
        farther.push_back({length, offset});
      }
    };
    auto searching = [&](int step) { return step < kMaxChainSteps && best < maxLength && best < kLongMatch; };

    // Offsets up to kTwoByteMatchMaxOffset, where two bytes make a match.
    // Once the farther list is full, only a match longer than the best so
    // far counts: the walks pass over the others in a tight loop, step by
    // step as before, since most candidates are such.
    PositionsByKey::Walk walk2(by2_, pos, Key2(pos));
    uint32_t q = walk2.Next();
    int step = 0;
    for (; q != kNoPosition && pos - q <= kTwoByteMatchMaxOffset && searching(step); ++step, q = walk2.Next()) {
      if (farther.full()) {
        const uint8_t want = data_[pos + best];
        if (data_[q + best] != want) {
          ++step;
          step += static_cast<int>(walk2.PassOver(static_cast<uint32_t>(kMaxChainSteps - step), data_, pos, best, want,
                                                  kTwoByteMatchMaxOffset, false));
          q = walk2.Next();
          if (step >= kMaxChainSteps || q == kNoPosition || pos - q > kTwoByteMatchMaxOffset) break;
        }
      }
      consider(q, 2);
    }
    // The 2-byte walk ended inside its reach: the 3-byte one goes on beyond it.
    size_t seen = q == kNoPosition || pos - q > kTwoByteMatchMaxOffset ? kTwoByteMatchMaxOffset : pos - q - 1;
    if (maxLength < 3 || pos + 3 > size_) return;
    PositionsByKey::Walk walk3(by3_, pos, Hash3(pos));
    q = walk3.Next();
    for (step = 0; q != kNoPosition && searching(step); ++step, q = walk3.Next()) {
      if (farther.full()) {
        const uint8_t want = data_[pos + best];
        if (pos - q <= seen || data_[q + best] != want) {
          ++step;
          step += static_cast<int>(walk3.PassOver(static_cast<uint32_t>(kMaxChainSteps - step), data_, pos, best, want,
                                                  seen, true));
          if (step >= kMaxChainSteps) break;
          q = walk3.Next();
          if (q == kNoPosition) break;
        }
      }
      if (pos - q > seen) consider(q, 3);
    }
  }

  // Bytes equal at `from` and `pos`, up to `maxLength`.
  uint32_t Extend(size_t from, size_t pos, uint32_t maxLength) const {
    uint32_t length = 0;
    // Eight bytes at a time while they fit; the first differing byte is the
    // lowest differing one, since the words are read little-endian.
    while (maxLength - length >= 8) {
      uint64_t a, b;
      std::memcpy(&a, data_ + from + length, 8);
      std::memcpy(&b, data_ + pos + length, 8);
      if (a != b) return length + static_cast<uint32_t>((std::endian::native == std::endian::little ? std::countr_zero(a ^ b) : std::countl_zero(a ^ b)) / 8);
      length += 8;
    }
    while (length < maxLength && data_[from + length] == data_[pos + length]) ++length;
    return length;
  }

 private:
  uint32_t Key2(size_t pos) const { return data_[pos] | (data_[pos + 1] << 8); }
  uint32_t Hash3(size_t pos) const {
    uint32_t v = data_[pos] | (data_[pos + 1] << 8) | (data_[pos + 2] << 16);
    return (v * 2654435761u) >> (32 - hash3Bits_);
  }

  const uint8_t* data_;
  size_t size_;
  int hash3Bits_;
  PositionsByKey by2_;
  PositionsByKey by3_;
};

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

// The decoder's state between two codes, as far as a parse depends on it.
struct DecoderState {
  uint32_t lastOffset = 0;  // 0: no offset to repeat yet
  bool afterMatch = false;
  bool operator==(const DecoderState&) const = default;
};

// What the parse of a block chose: its codes in order and their bits, and
// what it was parsed from.
struct ParsedBlock {
  std::vector<Arrival> codes;
  uint32_t cost = 0;
  DecoderState entry;
  int limit = 0;  // the arrivals per position it was parsed with
  DecoderState Exit() const { return codes.empty() ? entry : DecoderState{codes.back().lastOffset, codes.back().afterMatch}; }
};

// The arrivals a block is parsed with after one of `bits` bits over
// `bytes` bytes: a block that did not shrink (noise, or rows packed
// already) leaves little to choose between, so the next keeps fewer.
int LimitAfter(uint32_t bits, size_t bytes) {
  return bits >= 8 * bytes ? kArrivalsWhenIncompressible : kArrivalsPerPosition;
}

// Parses a block for the fewest bits, from the decoder state that the
// block before it left.
class BlockParser {
 public:
  BlockParser(const uint8_t* data, size_t size, const MatchFinder& finder)
      : data_(data), finder_(finder), arrivals_((std::min(size, kBlockSize) + 1) * kArrivalsPerPosition),
        counts_(std::min(size, kBlockSize) + 1) {}

  void Parse(size_t start, size_t end, DecoderState entry, int limit, ParsedBlock& block) {
    blockStart_ = start;
    limit_ = limit;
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
        for (uint32_t n = 2; n <= length; n = NextLength(n, length))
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
          for (uint32_t n = first; n <= last; n = everyLength ? NextLength(n, last) : last + 1) {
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

 private:
  Arrival* Slots(size_t pos) { return &arrivals_[(pos - blockStart_) * kArrivalsPerPosition]; }

  // Keeps the cheapest arrivals at `pos`, sorted by cost, one per decoder state.
  [[gnu::always_inline]] void Offer(size_t pos, const Arrival& arrival) {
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
  void OfferLiterals(size_t pos, uint32_t bits, Code code, uint32_t offset) {
    const Arrival* from = Slots(pos);
    const uint8_t fromCount = counts_[pos - blockStart_];
    Arrival* to = Slots(pos + 1);
    uint8_t& toCount = counts_[pos + 1 - blockStart_];
    Arrival merged[kArrivalsPerPosition];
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

  // The lengths of a match worth trying: every one up to kEveryLengthUpTo,
  // then only the longest.
  static uint32_t NextLength(uint32_t length, uint32_t longest) {
    return length >= kEveryLengthUpTo && length < longest ? longest : length + 1;
  }

  // The nearest offset 1-15 holding the byte at `pos`, 0 for a zero byte,
  // -1 when the single-byte code cannot write it.
  int SingleByteOffset(size_t pos) {
    if (data_[pos] == 0) return 0;
    // Where each byte value last occurred, brought up to `pos` (the parse
    // only moves forward, skipping inside long matches).
    for (; lastSeenUpTo_ < pos; ++lastSeenUpTo_) lastSeen_[data_[lastSeenUpTo_]] = lastSeenUpTo_;
    size_t at = lastSeen_[data_[pos]];
    return at != kNotSeen && pos - at <= kSingleByteMaxOffset ? static_cast<int>(pos - at) : -1;
  }

  static constexpr size_t kNotSeen = SIZE_MAX;
  const uint8_t* data_;
  const MatchFinder& finder_;
  size_t lastSeen_[256];  // the last position of each byte value before lastSeenUpTo_
  size_t lastSeenUpTo_ = 0;
  size_t blockStart_ = 0;
  int limit_ = kArrivalsPerPosition;
  LargeTable<Arrival> arrivals_;
  std::vector<uint8_t> counts_;
  MatchFinder::Nearest nearest_;
  MatchFinder::Farther farther_;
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

// Parses the blocks of one input on helper threads, if any, and hands them
// to the emitter in order, as the parse of one thread would. A block's parse
// depends on the block before it through the decoder state it starts from
// and its arrival limit. A thread guesses both from a parse of the last
// kGuessBytes of the block before, which nearly always ends as the whole
// block's parse does; a block parsed from a wrong guess is parsed again in
// order, so the stream never depends on the threads or their timing.
class BlockPacker {
 public:
  BlockPacker(const uint8_t* data, size_t size, const MatchFinder& finder, unsigned helpers)
      : data_(data), size_(size), finder_(finder), blocks_((size - 1 + kBlockSize - 1) / kBlockSize),
        window_(2 * helpers), parsed_(blocks_), done_(blocks_, false) {
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none: the emitting thread parses what is left
      }
    }
  }

  ~BlockPacker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void Run(Emitter& emitter) {
    DecoderState entry;
    int limit = kArrivalsPerPosition;
    for (size_t k = 0; k < blocks_; ++k) {
      ParsedBlock block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_[k] || failure_ || workers_.empty(); });
        if (failure_) std::rethrow_exception(failure_);
        if (done_[k]) block = std::move(parsed_[k]);
      }
      if (block.codes.empty() || !(block.entry == entry) || block.limit != limit) {
        if (!own_) own_ = std::make_unique<BlockParser>(data_, size_, finder_);
        own_->Parse(Start(k), End(k), entry, limit, block);
      }
      emitter.Write(block, Start(k));
      entry = block.Exit();
      limit = LimitAfter(block.cost, End(k) - Start(k));
      {
        std::lock_guard lock(mutex_);
        emitted_ = k + 1;
      }
      changed_.notify_all();
    }
  }

 private:
  // The guess is good when the parse has settled on one way through well
  // before the block's end; a few thousand bytes nearly always are.
  static constexpr size_t kGuessBytes = 4096;
  static_assert(kGuessBytes <= kBlockSize);

  size_t Start(size_t k) const { return 1 + k * kBlockSize; }
  size_t End(size_t k) const { return std::min(size_, Start(k) + kBlockSize); }

  void Work() {
    try {
      BlockParser parser(data_, size_, finder_);
      ParsedBlock tail;
      for (;;) {
        size_t k;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || failure_ || next_ >= blocks_ || next_ < emitted_ + window_; });
          if (stopping_ || failure_ || next_ >= blocks_) return;
          k = next_++;
        }
        DecoderState entry;
        int limit = kArrivalsPerPosition;
        if (k > 0) {
          // The tail of the block before, from a fresh state: if it did not
          // shrink, that block was most likely parsed with the smaller limit.
          size_t end = Start(k), start = end - kGuessBytes;
          parser.Parse(start, end, DecoderState{}, kArrivalsPerPosition, tail);
          limit = LimitAfter(tail.cost, end - start);
          if (limit != kArrivalsPerPosition) parser.Parse(start, end, DecoderState{}, limit, tail);
          entry = tail.Exit();
        }
        ParsedBlock block;
        parser.Parse(Start(k), End(k), entry, limit, block);
        {
          std::lock_guard lock(mutex_);
          parsed_[k] = std::move(block);
          done_[k] = true;
        }
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      changed_.notify_all();
    }
  }

  const uint8_t* data_;
  size_t size_;
  const MatchFinder& finder_;
  const size_t blocks_;
  const size_t window_;  // blocks parsed ahead of the emitter at most
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;     // the next block to hand out
  size_t emitted_ = 0;  // blocks written
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<ParsedBlock> parsed_;
  std::vector<bool> done_;
  std::unique_ptr<BlockParser> own_;  // parses what no helper did, or did from a wrong guess
  std::vector<std::thread> workers_;
};

uint32_t ReadLe16(const uint8_t* p) { return p[0] | (p[1] << 8); }

void WriteLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> PackStream(const uint8_t* data, size_t size, unsigned threads) {
  std::vector<uint8_t> out;
  if (size == 0) return out;
  out.reserve(size / 2 + 16);
  MatchFinder finder(data, size);
  Emitter emitter(data, out);
  const size_t blocks = (size - 1 + kBlockSize - 1) / kBlockSize;
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  // One block, or one thread: no helpers, the calling thread parses them all.
  const size_t helpers = threads > 1 && blocks > 1 ? std::min<size_t>(threads, blocks) : 0;
  BlockPacker(data, size, finder, static_cast<unsigned>(helpers)).Run(emitter);
  emitter.End();
  return out;
}

std::vector<uint8_t> PackSongImage(const uint8_t* image, size_t imageSize) {
  size_t dataOffset = songformat::kHeaderSize + ReadLe16(image + 10);
  std::vector<uint8_t> song(image, image + dataOffset);
  song[songformat::kFlagsOffset] |= songformat::kFlagPacked;
  WriteLe32(song.data() + 12, static_cast<uint32_t>(imageSize - dataOffset));
  std::vector<uint8_t> stream = PackStream(image + dataOffset, imageSize - dataOffset);
  song.insert(song.end(), stream.begin(), stream.end());
  return song;
}

std::vector<uint8_t> PlainSongImage(const uint8_t* image, size_t imageSize) {
  std::vector<uint8_t> song(image, image + imageSize);
  song[songformat::kFlagsOffset] &= static_cast<uint8_t>(~songformat::kFlagPacked);
  WriteLe32(song.data() + 12, 0);
  return song;
}
