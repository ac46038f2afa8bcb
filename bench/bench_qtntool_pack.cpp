// import-midi and pack as the real qtntool runs them, wall time and peak
// memory (the child's, from the kernel): a 5-minute file of 16 channels, a
// dense random one, and a 37-byte note held for 93 minutes at 1000 rows a
// second (268 MB of rows), whose budget is 64 MB plus 16 times the rows.
// import-midi packs at its fast level unless --smallest; pack always packs
// for the fewest bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "midi_inputs.h"

extern char** environ;

namespace {

// A directory of the inputs, written once.
const std::string& InputDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/bench_qtntool_pack_XXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made != nullptr ? made : "/tmp";
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
      std::ofstream(path + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
    };
    write("five_minutes.mid", bench_inputs::FiveMinutesOf16Channels());
    write("dense_random.mid", bench_inputs::DenseRandomFiveMinutes());
    write("held_note.mid", bench_inputs::HeldNote());
    return path;
  }();
  return dir;
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double peakMb = 0;
};

// Runs qtntool with `args`, its output discarded.
Run Qtntool(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  std::string program = QTNTOOL_BIN;
  argv.push_back(program.data());
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run run;
  if (posix_spawn(&pid, QTNTOOL_BIN, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid) {
      run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

void Report(benchmark::State& state, const std::vector<std::string>& args) {
  double peak = 0;
  for (auto _ : state) {
    const Run run = Qtntool(args);
    if (!run.ok) {
      state.SkipWithError("qtntool failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peakMb);
  }
  state.counters["peak_MB"] = peak;
}

void BM_ImportMidi(benchmark::State& state, const char* name, const char* rate, bool smallest) {
  const std::string in = InputDir() + "/" + name + ".mid", out = InputDir() + "/" + name + ".qtn";
  std::vector<std::string> args = {"import-midi", "--tick-rate", rate, in, out};
  if (smallest) args.insert(args.begin() + 1, "--smallest");
  Report(state, args);
}
BENCHMARK_CAPTURE(BM_ImportMidi, five_minutes, "five_minutes", "100", false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportMidi, dense_random, "dense_random", "100", false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportMidi, five_minutes_smallest, "five_minutes", "100", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportMidi, dense_random_smallest, "dense_random", "100", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportMidi, held_note, "held_note", "1000", false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// pack of what the import wrote (unpacked and packed again).
void BM_Pack(benchmark::State& state, const char* name, const char* rate) {
  const std::string in = InputDir() + "/" + name + ".mid", song = InputDir() + "/" + name + ".qtn";
  if (!Qtntool({"import-midi", "--tick-rate", rate, in, song}).ok) {
    state.SkipWithError("import-midi failed");
    return;
  }
  Report(state, {"pack", song, InputDir() + "/" + name + ".packed.qtn"});
}
BENCHMARK_CAPTURE(BM_Pack, dense_random, "dense_random", "100")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pack, held_note, "held_note", "1000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
