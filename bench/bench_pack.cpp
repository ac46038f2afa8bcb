// Speed of the packer (`qtntool pack`) in input bytes per second, and the
// size it reaches: "ratio" is input bytes per packed byte, "packed" the
// stream's bytes, so that a faster packer shows what it gives up. Times are
// wall-clock, since a long input is packed on several threads.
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

const std::string kSourceDir = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/..";

// The row block of a song file, unpacked.
std::vector<uint8_t> SongRows(const std::string& relativePath) {
  std::ifstream in(kSourceDir + "/" + relativePath, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  if (file.size() < kSongHeaderSize) return {};
  SongHeader header = ParseSongHeader(file.data());
  size_t dataOffset = kSongHeaderSize + header.commentLength;
  if (file.size() < dataOffset) return {};
  if (!(header.flags & kFlagPacked)) return std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(dataOffset), file.end());
  std::vector<uint8_t> rows(header.unpackedSize);
  DepackResult result = DepackStream(file.data() + dataOffset, file.size() - dataOffset, rows.data(), rows.size());
  if (!result.ok || result.count != rows.size()) return {};
  return rows;
}

void RunPack(benchmark::State& state, const std::vector<uint8_t>& rows) {
  if (rows.empty()) {
    state.SkipWithError("no rows");
    return;
  }
  size_t packed = 0;
  for (auto _ : state) {
    std::vector<uint8_t> stream = PackStream(rows.data(), rows.size());
    packed = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
  state.counters["packed"] = static_cast<double>(packed);
  state.counters["ratio"] = static_cast<double>(rows.size()) / static_cast<double>(packed);
}

// Register noise, the slowest input, at one megabyte and at 9.6 MB (the
// search grows with the input, so a small block alone would flatter it).
void BM_PackRandomRows(benchmark::State& state) {
  const size_t rowCount = static_cast<size_t>(state.range(0));
  std::mt19937 random(7);
  std::vector<uint8_t> rows(8 * 6 * rowCount);
  for (uint8_t& b : rows) b = static_cast<uint8_t>(random());
  RunPack(state, rows);
}
BENCHMARK(BM_PackRandomRows)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Real songs: the demo songs and the test tunes.
void BM_PackSong(benchmark::State& state, const char* path) {
  static std::vector<uint8_t> rows;
  rows = SongRows(path);
  RunPack(state, rows);
}
BENCHMARK_CAPTURE(BM_PackSong, carousel, "songs/carousel.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, eight_lanes, "songs/eight_lanes.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, first_light, "songs/first_light.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, harbour_lights, "songs/harbour_lights.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, night_drive, "songs/night_drive.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, tidepools, "songs/tidepools.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, tune4, "tests/fixtures/packed/tune4.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, far_match, "tests/fixtures/packed/far_match.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, random_101_00, "tests/fixtures/packed/random_101_00.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, random_101_01, "tests/fixtures/packed/random_101_01.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PackSong, random_101_02, "tests/fixtures/packed/random_101_02.qtn")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
