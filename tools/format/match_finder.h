#pragma once
// Finds where the bytes at a position occurred before: the packer's search
// for matches. Near offsets (where two bytes make a match) come from a
// list of the block being parsed; farther ones from a chain over the whole
// input, shared by every thread that parses.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/format/large_table.h"
#include "tools/format/pack_codes.h"

namespace packer {

constexpr uint32_t kNoPosition = UINT32_MAX;
// Most candidates a search visits in each of its two walks.
constexpr int kMaxChainSteps = 256;
// Farther offsets tried per position besides the nearest of each length.
// Over fifty songs (demo songs, test tunes, MIDI imports) four packed a
// little smaller in all than sixteen, and the parse has a fifth less to do.
constexpr size_t kFartherMatches = 4;
// A match at least this long is taken at once; the parse does not look for
// anything better inside it.
constexpr uint32_t kLongMatch = 512;

// The positions of the whole input grouped by the hash of their key (3
// bytes, or 8), rising within a group: a walk back from a position reads
// one stretch of memory instead of chasing a link per step. A position's
// place in its group is found by bisection rather than kept, so the table
// takes four bytes a position beside the groups' ends, and the packer's
// memory stays a small multiple of its input. Built once, read by every
// parse at once.
class FarPositions {
 public:
  // `keyBytes`: 3, or 8 for a short search, whose few steps would otherwise
  // end among the many 3-byte repeats of nearby rows.
  FarPositions(const uint8_t* data, size_t size, size_t keyBytes = 3);
  // Whether a walk can start at `pos`: its key lies inside the input.
  bool Covers(size_t pos) const { return pos + keyBytes_ <= size_; }
  uint32_t Hash(size_t pos) const {
    if (keyBytes_ == 8) {
      uint64_t v;
      std::memcpy(&v, data_ + pos, 8);
      return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    uint32_t v = data_[pos] | (data_[pos + 1] << 8) | (data_[pos + 2] << 16);
    return (v * 2654435761u) >> (32 - bits_);
  }

  // Walks back from a covered position through the earlier ones of its hash.
  class Walk {
   public:
    Walk(const FarPositions& table, size_t pos) : positions_(&table.positions_[0]) {
      const uint32_t key = table.Hash(pos);
      first_ = key == 0 ? 0 : table.ends_[key - 1];
      next_ = static_cast<uint32_t>(
          std::lower_bound(positions_ + first_, positions_ + table.ends_[key], static_cast<uint32_t>(pos)) - positions_);
    }
    // The next earlier position, kNoPosition past the first.
    uint32_t Next() { return next_ > first_ ? positions_[--next_] : kNoPosition; }
    // Passes over, `budget` at most, the next positions that are within
    // `reach` of `pos` (seen already) or cannot begin a match longer than
    // `best` there (whose byte at `best` differs from `want`). Returns how
    // many it passed. Out of line, so that the loop keeps everything in
    // registers.
    [[gnu::noinline]] uint32_t PassOver(uint32_t budget, const uint8_t* data, size_t pos, uint32_t best, uint8_t want,
                                        size_t reach) {
      uint32_t n = next_;
      const uint32_t stop = n - std::min(n - first_, budget);
      while (n > stop && (pos - positions_[n - 1] <= reach || data[positions_[n - 1] + best] != want)) --n;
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
  const uint8_t* data_;
  size_t size_;
  size_t keyBytes_;
  int bits_;
  LargeTable<uint32_t> positions_;  // grouped by hash, rising within a group
  LargeTable<uint32_t> ends_;       // the end of each hash's group
};

// The earlier positions of each hash of an 8-byte key over the whole input,
// as one link per position to the one before with the same hash, for the
// fast level: its short walks need no bisection into a group, which for the
// zeros of silent voices runs to a million positions. Built once, read by
// every parse at once.
class FarChain {
 public:
  FarChain(const uint8_t* data, size_t size, size_t keyBytes);
  // The position before `pos` with its hash, kNoPosition for none.
  uint32_t Before(size_t pos) const { return before_[pos]; }
  // Whether a walk can start at `pos`: its key lies inside the input.
  bool Covers(size_t pos) const { return pos + keyBytes_ <= size_; }
  uint32_t Hash(size_t pos) const {
    if (keyBytes_ == 8) {
      uint64_t v;
      std::memcpy(&v, data_ + pos, 8);
      return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    uint32_t v = data_[pos] | (data_[pos + 1] << 8) | (data_[pos + 2] << 16);
    return (v * 2654435761u) >> (32 - bits_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t keyBytes_;
  int bits_;
  LargeTable<uint32_t> before_;
};

// The positions of a stretch of the input grouped by their first two bytes,
// rising within a key, so that the walk back from a position reads one
// stretch of memory instead of chasing a link per step. A stretch is one
// block and the kTwoByteMatchMaxOffset bytes before it: the 2-byte walk
// never reaches further.
class NearPositions {
 public:
  explicit NearPositions(size_t capacity) : positions_(capacity), index_(capacity), ends_(kKeys) {}

  // Lists positions [first, end) under their 2-byte keys.
  void Fill(const uint8_t* data, size_t first, size_t end) {
    first_ = first;
    std::fill(&ends_[0], &ends_[0] + kKeys, 0u);
    for (size_t p = first; p < end; ++p) ++ends_[Key(data, p)];
    uint32_t total = 0;
    for (size_t k = 0; k < kKeys; ++k) {
      uint32_t n = ends_[k];
      ends_[k] = total;
      total += n;
    }
    for (size_t p = first; p < end; ++p) {
      uint32_t i = ends_[Key(data, p)]++;
      positions_[i] = static_cast<uint32_t>(p);
      index_[p - first] = i;
    }
  }
  static uint32_t Key(const uint8_t* data, size_t pos) { return data[pos] | (data[pos + 1] << 8); }

  // Walks back from a listed position through the earlier ones of its key.
  class Walk {
   public:
    Walk(const NearPositions& table, size_t pos, uint32_t key)
        : positions_(&table.positions_[0]), next_(table.index_[pos - table.first_]),
          first_(key == 0 ? 0 : table.ends_[key - 1]) {}
    // The next earlier position, kNoPosition past the first.
    uint32_t Next() { return next_ > first_ ? positions_[--next_] : kNoPosition; }
    // Passes over, `budget` at most, the next positions within `reach` of
    // `pos` that cannot begin a match longer than `best` (whose byte at
    // `best` differs from `want`), stopping at the first beyond `reach`.
    // Returns how many it passed. Out of line, so that the loop keeps
    // everything in registers.
    [[gnu::noinline]] uint32_t PassOver(uint32_t budget, const uint8_t* data, size_t pos, uint32_t best, uint8_t want,
                                        size_t reach) {
      uint32_t n = next_;
      const uint32_t stop = n - std::min(n - first_, budget);
      while (n > stop && pos - positions_[n - 1] <= reach && data[positions_[n - 1] + best] != want) --n;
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
  static constexpr size_t kKeys = 65536;
  size_t first_ = 0;
  LargeTable<uint32_t> positions_;  // grouped by key, rising within a key
  LargeTable<uint32_t> index_;      // where each position stands in positions_
  LargeTable<uint32_t> ends_;       // the end of each key's group
};

// The matches at the positions of one parse: every earlier position with the
// same 2-byte prefix, nearest first, for the offsets where a 2-byte match
// can be coded; with the same 3-byte hash beyond.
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

  // `far` or `chain`: the search beyond the near offsets (the other is
  // null). `blockSize`: the longest stretch Prepare is given. `chainSteps`:
  // the candidates each walk visits at most (up to kMaxChainSteps).
  // `passSeen`: the far walk passes over what the near one saw without
  // counting it.
  MatchFinder(const uint8_t* data, size_t size, const FarPositions* far, const FarChain* chain, size_t blockSize,
              int chainSteps, bool passSeen)
      : data_(data), size_(size), far_(far), chain_(chain), near_(std::min(size, blockSize + kTwoByteMatchMaxOffset)),
        chainSteps_(std::min(chainSteps, kMaxChainSteps)), passSeen_(passSeen) {}

  // Readies the search for positions [start, end).
  void Prepare(size_t start, size_t end) {
    if (size_ < 2) return;
    near_.Fill(data_, start > kTwoByteMatchMaxOffset ? start - kTwoByteMatchMaxOffset : 0, std::min(end, size_ - 1));
  }

  // The matches at `pos` (inside the stretch prepared), none longer than
  // `maxLength`: first the nearest offset of every longer match, then as
  // many farther offsets as fit that reach no further than a nearer one.
  // Those cost more bits here but may set the offset that a repeat match
  // needs later.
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
    const int steps = chainSteps_;
    auto searching = [&](int step) { return step < steps && best < maxLength && best < kLongMatch; };

    // Offsets up to kTwoByteMatchMaxOffset, where two bytes make a match.
    // Once the farther list is full, only a match longer than the best so
    // far counts: the walks pass over the others in a tight loop, step by
    // step as before, since most candidates are such.
    NearPositions::Walk walk2(near_, pos, NearPositions::Key(data_, pos));
    uint32_t q = walk2.Next();
    int step = 0;
    for (; q != kNoPosition && pos - q <= kTwoByteMatchMaxOffset && searching(step); ++step, q = walk2.Next()) {
      if (farther.full()) {
        const uint8_t want = data_[pos + best];
        if (data_[q + best] != want) {
          ++step;
          step += static_cast<int>(
              walk2.PassOver(static_cast<uint32_t>(steps - step), data_, pos, best, want, kTwoByteMatchMaxOffset));
          q = walk2.Next();
          if (step >= steps || q == kNoPosition || pos - q > kTwoByteMatchMaxOffset) break;
        }
      }
      consider(q, 2);
    }
    // The 2-byte walk ended inside its reach: the 3-byte one goes on beyond it.
    size_t seen = q == kNoPosition || pos - q > kTwoByteMatchMaxOffset ? kTwoByteMatchMaxOffset : pos - q - 1;
    if (maxLength < 3) return;
    if (chain_ != nullptr) {
      if (!chain_->Covers(pos)) return;
      q = chain_->Before(pos);
      // The chain is nearest first, so what the 2-byte walk saw comes
      // first: a short search passes over it for free, or its few steps
      // would end there.
      if (passSeen_)
        while (q != kNoPosition && pos - q <= seen) q = chain_->Before(q);
      for (step = 0; q != kNoPosition && searching(step); ++step, q = chain_->Before(q))
        if (pos - q > seen) consider(q, 3);
      return;
    }
    if (!far_->Covers(pos)) return;
    FarPositions::Walk walk3(*far_, pos);
    q = walk3.Next();
    for (step = 0; q != kNoPosition && searching(step); ++step, q = walk3.Next()) {
      if (farther.full()) {
        const uint8_t want = data_[pos + best];
        if (pos - q <= seen || data_[q + best] != want) {
          ++step;
          step += static_cast<int>(walk3.PassOver(static_cast<uint32_t>(steps - step), data_, pos, best, want, seen));
          if (step >= steps) break;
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
      if (a != b)
        return length + static_cast<uint32_t>((std::endian::native == std::endian::little ? std::countr_zero(a ^ b)
                                                                                          : std::countl_zero(a ^ b)) /
                                              8);
      length += 8;
    }
    while (length < maxLength && data_[from + length] == data_[pos + length]) ++length;
    return length;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  const FarPositions* far_;  // one of the two: the grouped positions,
  const FarChain* chain_;    // or the chain
  NearPositions near_;
  int chainSteps_;
  bool passSeen_;
};

}  // namespace packer
