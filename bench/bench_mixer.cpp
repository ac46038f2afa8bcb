// Speed of the voice mixer and of the whole render path, as "x realtime":
// seconds of 48000 Hz audio made per second of one core.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <memory>

#include "synth/engine.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

namespace {

constexpr uint32_t kRate = kPlayerRate;

// A plain interleaved song of `rows` rows; `row(r, v)` gives the six bytes.
template <typename RowMaker>
void LoadBenchSong(Engine& engine, int voices, uint16_t tickRate, int rows, RowMaker row) {
  std::string bytes = {'O', 'R', 'B', static_cast<char>(voices | kFlagInterleaved),
                       static_cast<char>(tickRate & 0xFF), static_cast<char>(tickRate >> 8)};
  bytes.append(10, '\0');  // loop row 0, no comment, not packed
  for (int r = 0; r < rows; ++r) {
    for (int v = 0; v < voices; ++v) {
      std::array<uint8_t, 6> six = row(r, v);
      bytes.append(reinterpret_cast<const char*>(six.data()), six.size());
    }
  }
  if (engine.LoadSongFromBytes(bytes) != SongRefusal::None) std::abort();
  engine.StartOfflineRender(RenderSettings{});
}

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Runs `mix` once per iteration, each time making `frames` frames, and
// reports audio seconds per second of this thread's CPU time.
template <typename Mix>
void MeasureRealtime(benchmark::State& state, uint64_t frames, Mix mix) {
  double start = ThreadCpuSeconds();
  for (auto _ : state) mix();
  double cpu = ThreadCpuSeconds() - start;
  double audio = static_cast<double>(frames) * static_cast<double>(state.iterations()) / kRate;
  state.counters["x_realtime"] = cpu > 0 ? audio / cpu : 0;
}

// The kinds of voices the mixer specialises for.
enum VoiceKind { kFiltered = 0, kOpen = 1, kSongLike = 2 };

// MixFrame alone over 2048-frame pieces, the registers as a tick leaves them
// (phase 0 aside): different pitches, full levels.
void BM_Mixer(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const auto kind = static_cast<VoiceKind>(state.range(1));
  state.SetLabel(kind == kFiltered ? "filtered" : kind == kOpen ? "cutoff 255" : "mixed: half cutoff 255, one noise");
  const auto engine = std::make_unique<Engine>(kRate);
  LoadBenchSong(*engine, voices, 50, 1, [](int, int) { return std::array<uint8_t, 6>{}; });
  for (int v = 0; v < voices; ++v) {
    VoiceRegister& g = engine->VoiceRegisters[v];
    g.increment = engine->PitchIncrement(static_cast<uint8_t>(37 * v), static_cast<uint8_t>(2 + v % 5));
    g.pulse = static_cast<uint8_t>(40 + 20 * v);
    g.latchedPulse = g.pulse;
    g.volume = static_cast<uint8_t>(200 + v);
    g.leftShift = 3;
    g.rightShift = static_cast<uint8_t>(3 + v % 2);
    bool open = kind == kOpen || (kind == kSongLike && v % 2 == 1);
    g.cutoff = open ? 255 : static_cast<uint8_t>(120 + 15 * v);
    g.noise = kind == kSongLike && v == voices - 1 && voices > 1;
  }
  std::vector<uint8_t> out(kAudioBufferFrames * kBytesPerFrame);
  MeasureRealtime(state, kAudioBufferFrames, [&] {
    engine->MixFrame(out.data(), kAudioBufferFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Mixer)
    ->ArgNames({"voices", "kind"})
    ->ArgsProduct({{1, 4, 8}, {kFiltered}})
    ->ArgsProduct({{8}, {kOpen, kSongLike}});

// For scale: the plain frame-by-frame mix, one voice after the other on
// every frame, registers read and written in place in the engine.
void PlainMixFrame(Engine& engine, uint8_t* out) {
  int32_t sumLeft = 0, sumRight = 0;
  for (int v = 0; v < engine.song.VoiceCount; ++v) {
    VoiceRegister& g = engine.VoiceRegisters[v];
    uint32_t phase = g.phase + g.increment;
    g.phase = phase;
    uint8_t p = static_cast<uint8_t>(phase >> 16);
    if (g.lastPhaseByte > p) g.latchedPulse = g.pulse;
    g.lastPhaseByte = p;
    uint8_t x = g.noise ? engine.NoiseTable[phase >> 20] : p;
    int s = engine.InstrumentWaves[WaveIndexTable[x][g.latchedPulse]];
    int level = g.filterLevel;
    level += ((g.cutoff + 1) * (s - level)) >> 8;
    g.filterLevel = static_cast<uint8_t>(level);
    int16_t a = static_cast<int16_t>(g.volume * (level - 128));
    sumLeft += a >> g.leftShift;
    sumRight += a >> g.rightShift;
  }
  int16_t frame[2] = {static_cast<int16_t>(sumLeft), static_cast<int16_t>(sumRight)};
  std::memcpy(out, frame, sizeof frame);
}

void BM_PlainFrameByFrame(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const auto engine = std::make_unique<Engine>(kRate);
  LoadBenchSong(*engine, voices, 50, 1, [](int, int) { return std::array<uint8_t, 6>{}; });
  for (int v = 0; v < voices; ++v) {
    VoiceRegister& g = engine->VoiceRegisters[v];
    g.increment = engine->PitchIncrement(static_cast<uint8_t>(37 * v), static_cast<uint8_t>(2 + v % 5));
    g.volume = 200;
    g.cutoff = static_cast<uint8_t>(120 + 15 * v);
    g.leftShift = 3;
    g.rightShift = 3;
  }
  std::vector<uint8_t> out(kAudioBufferFrames * kBytesPerFrame);
  MeasureRealtime(state, kAudioBufferFrames, [&] {
    for (int f = 0; f < kAudioBufferFrames; ++f) PlainMixFrame(*engine, out.data() + kBytesPerFrame * f);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_PlainFrameByFrame)->ArgNames({"voices"})->Arg(8);

// The player's whole audio path for an eight-voice song: AudioCallback on
// 2048-frame buffers, with a tick every 960 frames fetching rows that change
// pitch, pulse width, volume, cutoff, noise and levels.
void BM_RenderSong(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const auto engine = std::make_unique<Engine>(kRate);
  std::mt19937 random(2024);
  std::vector<std::array<uint8_t, 6>> rows;
  for (int i = 0; i < 64 * voices; ++i) {
    uint8_t octave = static_cast<uint8_t>(1 + random() % 6);
    uint8_t flags = static_cast<uint8_t>(octave | (random() % 16 == 0 ? 0x08 : 0) | ((random() % 3) << 4) |
                                         ((random() % 3) << 6));
    rows.push_back({static_cast<uint8_t>(random()), flags, static_cast<uint8_t>(random()),
                    static_cast<uint8_t>(random() % 4 == 0), static_cast<uint8_t>(random() % 8 == 0 ? 0 : random()),
                    static_cast<uint8_t>(random() % 3 == 0 ? 255 : random())});
  }
  LoadBenchSong(*engine, voices, 50, 64, [&](int r, int v) { return rows[r * voices + v]; });
  std::vector<uint8_t> out(kAudioBufferFrames * kBytesPerFrame);
  MeasureRealtime(state, kAudioBufferFrames, [&] {
    engine->AudioCallback(out.data(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_RenderSong)->ArgNames({"voices"})->Arg(8);

}  // namespace
