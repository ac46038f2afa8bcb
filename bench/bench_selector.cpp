// Rescanning a full directory: what entering a big song folder costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "selector/selector_screen.h"

namespace {

// 1100 song files and 10 sub-directories: more than the listing keeps, so
// the scan also runs into its entry limit.
void BM_ScanDirectory(benchmark::State& state) {
  char pattern[] = "/tmp/rodizar-bench-selector-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = made;
  const std::string home = CurrentDirectory();
  if (chdir(dir.c_str()) != 0) {
    state.SkipWithError("chdir failed");
    return;
  }
  for (int i = 0; i < 10; ++i) mkdir(("folder" + std::to_string(i)).c_str(), 0755);
  for (int i = 0; i < 1100; ++i) {
    int fd = open(("tune" + std::to_string(i) + ".qtn").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
  }
  Selector selector;
  selector.Init();
  for (auto _ : state) {
    selector.ScanDirectory();
    benchmark::DoNotOptimize(selector.EntryCount);
  }
  state.counters["entries"] = selector.EntryCount;
  state.counters["scans/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  if (chdir(home.c_str()) == 0) selector.TakeStartDirectory();
  selector.Done();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_ScanDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
