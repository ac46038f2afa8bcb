// Console::Flush without an output: the cost of expanding cells. A page
// where every cell changed is the worst case; an unchanged page is what the
// selector costs on every pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

#include "console/console.h"

namespace {

void FillPage(Cell* page, int seed) {
  for (int i = 0; i < kScreenCells; ++i) {
    page[i] = static_cast<Cell>(((i * 31 + seed) & 0xFF) | ((i + seed) % 16) << 8 | ((i / 80 + seed) % 16) << 12);
  }
}

using Clock = std::chrono::steady_clock;

// Items are cells looked at; "x display rate" is how many times faster than
// 20 flushes per second the loop ran (wall time of the whole loop).
void SetCounters(benchmark::State& state, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kScreenCells);
  state.counters["x display rate"] = static_cast<double>(state.iterations()) / 20.0 / seconds;
}

void BM_FlushEveryCellChanged(benchmark::State& state) {
  const auto con = std::make_unique<Console>();
  const auto pages = std::make_unique<Cell[][kScreenCells]>(2);
  FillPage(pages[0], 1);
  FillPage(pages[1], 2);
  int page = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    // The two pages differ in every cell, so each flush expands all 4000.
    std::copy(std::begin(pages[page]), std::end(pages[page]), con->TextScreen);
    page ^= 1;
    con->Flush();
    benchmark::DoNotOptimize(con->PixelBuffer);
  }
  SetCounters(state, start);
}
BENCHMARK(BM_FlushEveryCellChanged);

void BM_FlushNothingChanged(benchmark::State& state) {
  const auto con = std::make_unique<Console>();
  FillPage(con->TextScreen, 3);
  con->Flush();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    con->Flush();
    benchmark::DoNotOptimize(con->PixelBuffer);
  }
  SetCounters(state, start);
}
BENCHMARK(BM_FlushNothingChanged);

}  // namespace
