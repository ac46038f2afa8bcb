// import-midi's work in process: parsing, the tempo map and the mapping to
// rows at the default 100 rows per second, on a 5-minute file of 16
// channels and a dense random one; then the whole of it as the command does
// it, with the rows packed (at import's fast level and at pack's smallest)
// and the packed stream checked to unpack to them; and files of many
// distinct text events, whose comment must be collected in linear time.
// bench_qtntool_pack runs the real command, with its peak memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi/convert.h"
#include "midi/smf.h"
#include "midi_inputs.h"
#include "song/depack.h"
#include "tools/format/pack.h"

namespace {

const std::vector<uint8_t>& Input(int which) {
  static const std::vector<uint8_t> five = bench_inputs::FiveMinutesOf16Channels();
  static const std::vector<uint8_t> dense = bench_inputs::DenseRandomFiveMinutes();
  return which == 0 ? five : dense;
}

void BM_Import(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    midi::SongRows song = midi::ImportMidi(bytes.data(), bytes.size(), midi::ImportOptions{}, nullptr);
    benchmark::DoNotOptimize(song.rows.data());
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "five minutes, " : "dense random, ") + std::to_string(bytes.size()) +
                 " bytes of MIDI");
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: the input (0 five minutes, 1 dense random), the level (0 fast, 1 smallest).
void BM_ImportAndPack(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Input(static_cast<int>(state.range(0)));
  PackOptions options;
  options.level = state.range(1) == 0 ? PackLevel::kFast : PackLevel::kSmallest;
  size_t packedSize = 0;
  for (auto _ : state) {
    midi::SongRows song = midi::ImportMidi(bytes.data(), bytes.size(), midi::ImportOptions{}, nullptr);
    std::vector<uint8_t> packed = PackStream(song.rows.data(), song.rows.size(), options);
    std::vector<uint8_t> check(song.rows.size());
    qtn::DepackResult result = qtn::DepackStream(packed.data(), packed.size(), check.data(), check.size());
    if (!result.ok || check != song.rows) {
      state.SkipWithError("the packed rows do not unpack to the song's rows");
      return;
    }
    packedSize = packed.size();
  }
  state.counters["packed"] = static_cast<double>(packedSize);
  state.SetLabel(std::string(state.range(0) == 0 ? "five minutes" : "dense random") +
                 (state.range(1) == 0 ? ", fast" : ", smallest"));
}
BENCHMARK(BM_ImportAndPack)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportTextEvents(benchmark::State& state) {
  const std::vector<uint8_t> bytes = bench_inputs::TextEvents(static_cast<int>(state.range(0)));
  size_t comment = 0;
  for (auto _ : state) {
    midi::SongRows song = midi::ImportMidi(bytes.data(), bytes.size(), midi::ImportOptions{}, nullptr);
    comment = song.comment.size();
  }
  state.counters["comment_bytes"] = static_cast<double>(comment);
}
BENCHMARK(BM_ImportTextEvents)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
