// Throughput of the packed-row decoder. Bytes per second count output
// bytes; "x_realtime" is seconds of song unpacked per second, at the song's
// tick rate, which is what a load waits for.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "song/depack.h"
#include "tools/format/pack.h"
#include "song/song.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

namespace {

struct PackedRows {
  std::vector<uint8_t> stream;
  size_t unpackedSize = 0;
  double songSeconds = 0;
};

// Rows as a tracker writes them: a handful of patterns in some order, notes
// on some rows, a volume slide, and the odd change to a register.
std::vector<uint8_t> TrackerRows(int voices, size_t rowCount) {
  std::mt19937 random(42);
  const size_t rowBytes = 6 * static_cast<size_t>(voices);
  constexpr int kPatterns = 12, kPatternRows = 64;
  std::vector<uint8_t> patterns(kPatterns * kPatternRows * rowBytes);
  for (size_t i = 0; i < patterns.size(); ++i) {
    bool noteRow = (i / rowBytes) % 4 == 0;
    patterns[i] = noteRow || i % 6 >= 2 ? static_cast<uint8_t>(random()) : 0;
  }
  std::vector<uint8_t> rows;
  while (rows.size() < rowCount * rowBytes) {
    size_t pattern = random() % kPatterns;
    for (int r = 0; r < kPatternRows; ++r)
      for (size_t b = 0; b < rowBytes; ++b) {
        uint8_t value = patterns[(pattern * kPatternRows + r) * rowBytes + b];
        if (b % 6 == 4) value = static_cast<uint8_t>(255 - (r % 16) * 12);
        if (random() % 40 == 0) value = static_cast<uint8_t>(random());
        rows.push_back(value);
      }
  }
  rows.resize(rowCount * rowBytes);
  return rows;
}

PackedRows Pack(const std::vector<uint8_t>& rows, int voices, int tickRate) {
  PackedRows packed{PackStream(rows.data(), rows.size()), rows.size(), 0};
  packed.songSeconds = static_cast<double>(rows.size()) / (6.0 * voices) / tickRate;
  return packed;
}

// The four-voice test tune, packed by an independent compressor.
PackedRows IndependentTune() {
  std::string path = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) +
                     "/../tests/fixtures/packed/tune4_packed.qtn";
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  if (file.size() < kSongHeaderSize) return {};
  SongHeader header = ParseSongHeader(file.data());
  size_t dataOffset = kSongHeaderSize + header.commentLength;
  PackedRows packed{std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(dataOffset), file.end()),
                    header.unpackedSize, 0};
  packed.songSeconds = static_cast<double>(header.unpackedSize) / (6.0 * (header.flags & kFlagVoiceMask)) / header.tickRate;
  return packed;
}

void RunDepack(benchmark::State& state, const PackedRows& packed) {
  if (packed.stream.empty()) {
    state.SkipWithError("no packed rows");
    return;
  }
  std::vector<uint8_t> out(packed.unpackedSize);
  for (auto _ : state) {
    DepackResult result = DepackStream(packed.stream.data(), packed.stream.size(), out.data(), out.size());
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.data());
    if (!result.ok || result.count != packed.unpackedSize) state.SkipWithError("stream did not decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packed.unpackedSize));
  state.counters["x_realtime"] = benchmark::Counter(packed.songSeconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["ratio"] = static_cast<double>(packed.unpackedSize) / static_cast<double>(packed.stream.size());
}

void BM_DepackIndependentTune(benchmark::State& state) {
  static const PackedRows packed = IndependentTune();
  RunDepack(state, packed);
}
BENCHMARK(BM_DepackIndependentTune);

// Five minutes of an eight-voice song at 50 ticks per second.
void BM_DepackTrackerRows(benchmark::State& state) {
  static const PackedRows packed = Pack(TrackerRows(8, 15000), 8, 50);
  RunDepack(state, packed);
}
BENCHMARK(BM_DepackTrackerRows);

// Register noise: almost every byte a literal, the decoder's slowest case.
void BM_DepackRandomRows(benchmark::State& state) {
  static const PackedRows packed = [] {
    std::mt19937 random(7);
    std::vector<uint8_t> rows(8 * 6 * 3000);
    for (uint8_t& b : rows) b = static_cast<uint8_t>(random());
    return Pack(rows, 8, 50);
  }();
  RunDepack(state, packed);
}
BENCHMARK(BM_DepackRandomRows);

}  // namespace
