// Exact seeks through qtn.h. In a 10-minute song: the first far seek, which
// renders to its target to make its checkpoints, then 100 seeks to random
// points inside the default length; milliseconds per seek (median and
// maximum); fails when the second after a seek differs from the render from
// the start. The first seek to 10 s alone (how far a first seek scans), the
// heap a player takes with its song and seek index filled (10 minutes, and a
// song of 10^6 one-second rows, loaded only), and the library's render speed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <random>
#include <vector>

#include "qtn.h"

namespace {

constexpr unsigned kRate = QTN_PLAYER_RATE;
constexpr uint16_t kTickRate = 50;
constexpr uint32_t kRows = 10 * 60 * kTickRate;
constexpr uint32_t kLoopRow = 8 * 60 * kTickRate;
constexpr int kVoices = 8;

// Eight voices that change every few rows, so that no stretch repeats.
std::vector<uint8_t> TenMinuteSong() {
  std::vector<uint8_t> file = {'O', 'R', 'B', kVoices | 0x10, kTickRate & 0xFF, kTickRate >> 8};
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(kLoopRow >> (8 * i)));
  file.resize(16, 0);
  std::mt19937 random(10);
  std::array<std::array<uint8_t, 6>, kVoices> voice{};
  for (uint32_t r = 0; r < kRows; ++r) {
    for (int v = 0; v < kVoices; ++v) {
      if (random() % 8 == 0) {
        const uint16_t pitch = static_cast<uint16_t>((random() % 256) | (3 + random() % 3) << 8 | (random() % 4) << 12);
        voice[v] = {static_cast<uint8_t>(pitch), static_cast<uint8_t>(pitch >> 8), static_cast<uint8_t>(random()),
                    static_cast<uint8_t>(random() % 2 ? 0 : 16), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
      }
      file.insert(file.end(), voice[v].begin(), voice[v].end());
    }
  }
  return file;
}

using Player = std::unique_ptr<qtn_player, decltype(&qtn_player_free)>;

Player Loaded(const std::vector<uint8_t>& song) {
  Player p(qtn_player_new(kRate, nullptr), qtn_player_free);
  if (!p || qtn_player_load(p.get(), song.data(), song.size()) != QTN_OK) std::abort();
  return p;
}

double ThreadCpuMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1e3 * static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_nsec);
}

struct Cost {
  double wall, cpu;  // milliseconds; the CPU time leaves out what a busy machine takes away
};

Cost CostOf(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ThreadCpuMilliseconds();
  work();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
          ThreadCpuMilliseconds() - cpu};
}

void BM_SeekInATenMinuteSong(benchmark::State& state) {
  const std::vector<uint8_t> song = TenMinuteSong();
  Player reference = Loaded(song);
  const uint64_t length = qtn_player_song_frames(reference.get(), 1);
  std::vector<int16_t> whole(2 * length);
  whole.resize(2 * qtn_player_render(reference.get(), whole.data(), length));

  std::vector<int16_t> second(2 * kRate);
  bool exact = true;
  for (auto _ : state) {
    Player p = Loaded(song);
    std::mt19937_64 random(7);
    const Cost firstSeek = CostOf([&] { qtn_player_seek_frame(p.get(), length - kRate); });
    std::vector<double> times, cpu;
    for (int i = 0; i < 100; ++i) {
      const uint64_t target = random() % (length - kRate);
      const Cost cost = CostOf([&] { qtn_player_seek_frame(p.get(), target); });
      times.push_back(cost.wall);
      cpu.push_back(cost.cpu);
      qtn_player_render(p.get(), second.data(), kRate);
      exact = exact && std::equal(second.begin(), second.end(), whole.begin() + static_cast<ptrdiff_t>(2 * target));
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["first_seek_ms"] = firstSeek.wall;
    state.counters["first_seek_cpu_ms"] = firstSeek.cpu;
    state.counters["median_ms"] = (times[49] + times[50]) / 2;
    state.counters["max_ms"] = times.back();
    state.counters["median_cpu_ms"] = (cpu[49] + cpu[50]) / 2;
    state.counters["max_cpu_ms"] = cpu.back();
  }
  if (!exact) state.SkipWithError("the second after a seek differs from the render from the start");
}
BENCHMARK(BM_SeekInATenMinuteSong)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstSeekToTenSeconds(benchmark::State& state) {
  const std::vector<uint8_t> song = TenMinuteSong();
  for (auto _ : state) {
    Player p = Loaded(song);
    const Cost cost = CostOf([&] { qtn_player_seek_frame(p.get(), 10 * kRate); });
    state.counters["first_seek_ms"] = cost.wall;
    state.counters["first_seek_cpu_ms"] = cost.cpu;
  }
}
BENCHMARK(BM_FirstSeekToTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A player's heap beyond its song's rows: with the first pass's checkpoints
// all made (prepare_seeks), or, for `prepare` false, just loaded.
void HeapOfAPlayer(benchmark::State& state, const std::vector<uint8_t>& song, bool prepare) {
  for (auto _ : state) {
    const size_t before = HeapInUse();
    Player p(nullptr, qtn_player_free);
    const Cost load = CostOf([&] { p = Loaded(song); });
    if (prepare) qtn_player_prepare_seeks(p.get());
    const size_t rows = qtn_player_rows(p.get(), nullptr);
    state.counters["load_ms"] = load.wall;
    state.counters["heap_MB"] = static_cast<double>(HeapInUse() - before) / 1e6;
    state.counters["heap_beyond_rows_MB"] = static_cast<double>(HeapInUse() - before - rows) / 1e6;
  }
}

void BM_HeapTenMinutesPrepared(benchmark::State& state) { HeapOfAPlayer(state, TenMinuteSong(), true); }
BENCHMARK(BM_HeapTenMinutesPrepared)->Iterations(1)->Unit(benchmark::kMillisecond);

// One voice, one row a second, 10^6 rows: 11.6 days. Its rows are 6 MB.
std::vector<uint8_t> MillionRowSong() {
  std::vector<uint8_t> file = {'O', 'R', 'B', 1 | 0x10, 1, 0};
  file.resize(16, 0);
  for (uint32_t r = 0; r < 1000000; ++r) {
    const uint8_t row[6] = {static_cast<uint8_t>(r * 37), 4, 128, 0, 200, 255};
    file.insert(file.end(), row, row + 6);
  }
  return file;
}

void BM_HeapMillionRowsLoaded(benchmark::State& state) { HeapOfAPlayer(state, MillionRowSong(), false); }
BENCHMARK(BM_HeapMillionRowsLoaded)->Iterations(1)->Unit(benchmark::kMillisecond);

// qtn_player_render of the 10-minute song's first pass in 2048-frame calls.
void BM_LibraryRender(benchmark::State& state) {
  const std::vector<uint8_t> song = TenMinuteSong();
  std::vector<int16_t> buffer(2 * 2048);
  uint64_t frames = 0;
  for (auto _ : state) {
    Player p = Loaded(song);
    for (uint64_t done = 0; done < uint64_t{600} * kRate;) done += qtn_player_render(p.get(), buffer.data(), 2048);
    frames += uint64_t{600} * kRate;
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibraryRender)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
