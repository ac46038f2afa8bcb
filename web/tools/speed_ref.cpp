// The native engine's render speed, measured as the page measures its own:
// one player at 48000 Hz, SECONDS of the song rendered from its start in
// 2048-frame calls, ROUNDS times; the best round counts.
//   web_speed_ref SONG SECONDS ROUNDS
// Prints "frames_per_second N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qtn.h"

namespace {

constexpr size_t kChunkFrames = 2048;

bool ReadFile(const char* path, std::vector<unsigned char>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
  const bool ok = std::ferror(file) == 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: web_speed_ref SONG SECONDS ROUNDS\n");
    return 2;
  }
  const long seconds = std::atol(argv[2]);
  const long rounds = std::atol(argv[3]);
  std::vector<unsigned char> bytes;
  if (seconds <= 0 || rounds <= 0 || !ReadFile(argv[1], &bytes)) {
    std::fprintf(stderr, "web_speed_ref: cannot read %s, or bad counts\n", argv[1]);
    return 1;
  }
  int error = 0;
  qtn_player* player = qtn_player_new(QTN_PLAYER_RATE, &error);
  if (player == nullptr || (error = qtn_player_load(player, bytes.data(), bytes.size())) != QTN_OK) {
    std::fprintf(stderr, "web_speed_ref: %s\n", qtn_strerror(error));
    return 1;
  }
  const uint64_t frames = static_cast<uint64_t>(seconds) * QTN_PLAYER_RATE;
  std::vector<int16_t> out(2 * kChunkFrames);
  double best = 0;
  for (long round = 0; round < rounds; ++round) {
    qtn_player_seek_frame(player, 0);
    uint64_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < frames) done += qtn_player_render(player, out.data(), kChunkFrames);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() > 0 && done / took.count() > best) best = done / took.count();
  }
  qtn_player_free(player);
  std::printf("frames_per_second %.0f\n", best);
  return 0;
}
