// The real qtntool binary on the demo songs, as a user runs it:
// - `info --loudness`: the songs' default lengths rendered and measured
//   (EBU R128 loudness and true peak), one song at a time; reports
//   x_realtime, seconds of song measured per second of wall time.
// - a batch `render -o DIR/%n.flac` of twelve songs with --jobs 1 and
//   --jobs 2 in turn; reports both times and jobs2_over_jobs1, their ratio
//   (on two free cores it should be at most 0.6).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::vector<std::string> DemoSongs() {
  std::vector<std::string> songs;
  if (DIR* dir = opendir(RODIZAR_SONGS_DIR)) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qtn") == 0)
        songs.push_back(std::string(RODIZAR_SONGS_DIR) + "/" + name);
    }
    closedir(dir);
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

// Runs qtntool with `args`; its standard output, or the failure in `state`.
std::string Run(benchmark::State& state, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) {
    state.SkipWithError("pipe");
    return "";
  }
  std::vector<char*> argv;
  std::string program = QTNTOOL_BIN;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, QTNTOOL_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    state.SkipWithError("qtntool failed");
  return text;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InfoLoudness(benchmark::State& state) {
  const std::vector<std::string> songs = DemoSongs();
  double audio = 0, wall = 0;
  for (auto _ : state) {
    for (const std::string& song : songs) {
      const auto start = std::chrono::steady_clock::now();
      const std::string out = Run(state, {"info", "--jsonl", "--loudness", song});
      wall += Seconds(start);
      const auto entry = nlohmann::json::parse(out, nullptr, false);
      if (entry.is_discarded() || !entry.contains("loudness")) {
        state.SkipWithError("no loudness in the output");
        return;
      }
      audio += entry["lengths"]["default_seconds"].get<double>();
    }
  }
  state.counters["x_realtime"] = audio / wall;
}
BENCHMARK(BM_InfoLoudness)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RenderBatch(benchmark::State& state) {
  const std::vector<std::string> demo = DemoSongs();
  std::vector<std::string> songs = demo;
  songs.insert(songs.end(), demo.begin(), demo.end());  // twelve
  char pattern[] = "/tmp/bench_qtntool_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  double times[2] = {0, 0};
  for (auto _ : state) {
    for (int jobs = 1; jobs <= 2; ++jobs) {
      std::vector<std::string> args = {"render", "--jobs", std::to_string(jobs), "-o", std::string(dir) + "/%i.flac"};
      args.insert(args.end(), songs.begin(), songs.end());
      const auto start = std::chrono::steady_clock::now();
      Run(state, args);
      times[jobs - 1] += Seconds(start);
    }
  }
  for (size_t i = 1; i <= songs.size(); ++i) unlink((std::string(dir) + "/" + std::to_string(i) + ".flac").c_str());
  rmdir(dir);
  const double n = static_cast<double>(state.iterations());
  state.counters["jobs1_s"] = times[0] / n;
  state.counters["jobs2_s"] = times[1] / n;
  state.counters["jobs2_over_jobs1"] = times[1] / times[0];
}
BENCHMARK(BM_RenderBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
