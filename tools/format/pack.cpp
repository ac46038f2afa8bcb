// The packer's threads: blocks parsed at once, written in order.
#include "tools/format/pack.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/format/block_parser.h"
#include "tools/format/match_finder.h"
#include "tools/format/song_format.h"
#include "tools/format/stream_writer.h"

namespace packer {
namespace {

// Threads that parse blocks at once, at most.
constexpr unsigned kMaxThreads = 4;
// What the parsers' tables may take: each parser takes
// BlockParser::ParserBytes, some 22 MB at the smallest level, so a short
// input gets fewer threads, not more memory. With the input, its chain
// (four bytes a byte), the stream and the command's own few megabytes this
// stays within 64 MB plus 16 times the input.
constexpr size_t kParserBudget = size_t{48} << 20;
constexpr size_t kParserBudgetPerInputByte = 8;

Effort EffortOf(PackLevel level) {
  switch (level) {
    // One way of reaching each position, short walks, and far matches of 8
    // bytes at least: on MIDI imports a fifth of the time, for 3% to 6%
    // more bytes.
    case PackLevel::kFast: return Effort{1, 8, 8, true, 8};
    case PackLevel::kSmallest: break;
  }
  return Effort{kMaxArrivals, kMaxChainSteps, 40, false, 3};
}

// Parses the blocks of one input on helper threads, if any, and hands them
// to the emitter in order, as the parse of one thread would. A block's parse
// depends on the block before it through the decoder state it starts from
// and its arrival limit. A thread guesses both from a parse of the last
// kGuessBytes of the block before, which nearly always ends as the whole
// block's parse does; a block parsed from a wrong guess is parsed again in
// order, so the stream never depends on the threads or their timing.
class BlockPacker {
 public:
  BlockPacker(const uint8_t* data, size_t size, const FarPositions* far, const FarChain* chain, const Effort& effort,
              unsigned helpers)
      : data_(data), size_(size), far_(far), chain_(chain), effort_(effort),
        blocks_((size - 1 + kBlockSize - 1) / kBlockSize),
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

  void Run(Emitter& emitter, const std::function<void(size_t done, size_t total)>& progress) {
    DecoderState entry;
    int limit = effort_.arrivals;
    for (size_t k = 0; k < blocks_; ++k) {
      ParsedBlock block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_[k] || failure_ || workers_.empty(); });
        if (failure_) std::rethrow_exception(failure_);
        if (done_[k]) block = std::move(parsed_[k]);
      }
      if (block.codes.empty() || !(block.entry == entry) || block.limit != limit) {
        if (!own_) own_ = std::make_unique<BlockParser>(data_, size_, far_, chain_, effort_);
        own_->Parse(Start(k), End(k), entry, limit, block);
      }
      emitter.Write(block, Start(k));
      entry = block.Exit();
      limit = LimitAfter(effort_, block.cost, End(k) - Start(k));
      {
        std::lock_guard lock(mutex_);
        emitted_ = k + 1;
      }
      changed_.notify_all();
      if (progress) progress(End(k), size_);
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
      BlockParser parser(data_, size_, far_, chain_, effort_);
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
        int limit = effort_.arrivals;
        if (k > 0) {
          // The tail of the block before, from a fresh state: if it did not
          // shrink, that block was most likely parsed with the smaller limit.
          size_t end = Start(k), start = end - kGuessBytes;
          parser.Parse(start, end, DecoderState{}, effort_.arrivals, tail);
          limit = LimitAfter(effort_, tail.cost, end - start);
          if (limit != effort_.arrivals) parser.Parse(start, end, DecoderState{}, limit, tail);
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
  const FarPositions* far_;
  const FarChain* chain_;
  const Effort effort_;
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
}  // namespace packer

std::vector<uint8_t> PackStream(const uint8_t* data, size_t size, const PackOptions& options) {
  using namespace packer;
  std::vector<uint8_t> out;
  if (size == 0) return out;
  out.reserve(size / 2 + 16);
  const Effort effort = EffortOf(options.level);
  // The far search: positions grouped by a 3-byte hash, or a chain of 8-byte ones.
  std::unique_ptr<FarPositions> far;
  std::unique_ptr<FarChain> chain;
  if (effort.farKeyBytes == 3) far = std::make_unique<FarPositions>(data, size, 3);
  else chain = std::make_unique<FarChain>(data, size, effort.farKeyBytes);
  Emitter emitter(data, out);
  const size_t blocks = (size - 1 + kBlockSize - 1) / kBlockSize;
  unsigned threads = options.threads;
  if (threads == 0) {
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    // Helpers, and the calling thread's parser for a block a helper guessed wrong.
    const size_t parsers = (kParserBudget + kParserBudgetPerInputByte * size) / BlockParser::ParserBytes(effort);
    threads = parsers >= 3 ? static_cast<unsigned>(std::min<size_t>(threads, parsers - 1)) : 1;
  }
  // One block, or one thread: no helpers, the calling thread parses them all.
  const size_t helpers = threads > 1 && blocks > 1 ? std::min<size_t>(threads, blocks) : 0;
  BlockPacker(data, size, far.get(), chain.get(), effort, static_cast<unsigned>(helpers)).Run(emitter, options.progress);
  emitter.End();
  return out;
}

std::vector<uint8_t> PackStream(const uint8_t* data, size_t size, unsigned threads) {
  PackOptions options;
  options.threads = threads;
  return PackStream(data, size, options);
}

std::vector<uint8_t> PackSong(const uint8_t* head, size_t headSize, const uint8_t* rows, size_t rowsSize,
                              const PackOptions& options) {
  std::vector<uint8_t> song(head, head + headSize);
  song[songformat::kFlagsOffset] |= songformat::kFlagPacked;
  packer::WriteLe32(song.data() + 12, static_cast<uint32_t>(rowsSize));
  std::vector<uint8_t> stream = PackStream(rows, rowsSize, options);
  song.insert(song.end(), stream.begin(), stream.end());
  return song;
}

std::vector<uint8_t> PackSongImage(const uint8_t* image, size_t imageSize) {
  size_t dataOffset = songformat::kHeaderSize + packer::ReadLe16(image + 10);
  return PackSong(image, dataOffset, image + dataOffset, imageSize - dataOffset);
}

std::vector<uint8_t> PlainSongImage(const uint8_t* image, size_t imageSize) {
  std::vector<uint8_t> song(image, image + imageSize);
  song[songformat::kFlagsOffset] &= static_cast<uint8_t>(~songformat::kFlagPacked);
  packer::WriteLe32(song.data() + 12, 0);
  return song;
}
