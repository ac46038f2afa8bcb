// The song overview of a 10-minute 8-voice song, as qtntool picture draws
// it: the picture alone, the picture and its PNG, the SVG, and a thumbnail.
// The drawing samples a bounded number of rows per pixel column, so its
// cost follows the picture's size; the hour-long song shows it does not
// follow the song's length. Each must stay well under 200 ms.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/overview.h"
#include "picture/png.h"
#include "qtn.h"

namespace {

constexpr int kVoices = 8;

// Eight voices that change every few rows, with noise and every level code.
std::vector<uint8_t> Song(uint16_t tickRate, uint32_t seconds) {
  const uint32_t rows = seconds * tickRate, loopRow = rows / 5;
  std::vector<uint8_t> file = {'O', 'R', 'B', kVoices | 0x10, static_cast<uint8_t>(tickRate), static_cast<uint8_t>(tickRate >> 8)};
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(loopRow >> (8 * i)));
  const std::string comment = "Ten minutes, eight voices";
  file.push_back(static_cast<uint8_t>(comment.size()));
  file.push_back(0);
  file.resize(16, 0);
  file.insert(file.end(), comment.begin(), comment.end());
  std::mt19937 random(28);
  std::array<std::array<uint8_t, 6>, kVoices> voice{};
  for (uint32_t r = 0; r < rows; ++r) {
    for (int v = 0; v < kVoices; ++v) {
      if (random() % 8 == 0) {
        const unsigned pitch = (random() % 256) | (2 + random() % 4) << 8 | (random() % 8 == 0 ? 0x800 : 0) |
                               (random() % 4) << 12 | (random() % 4) << 14;
        voice[v] = {static_cast<uint8_t>(pitch), static_cast<uint8_t>(pitch >> 8), static_cast<uint8_t>(random()), 0,
                    static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
      }
      file.insert(file.end(), voice[v].begin(), voice[v].end());
    }
  }
  return file;
}

struct PlayerFree {
  void operator()(qtn_player* p) const { qtn_player_free(p); }
};

std::unique_ptr<qtn_player, PlayerFree> Loaded(uint16_t tickRate, uint32_t seconds) {
  const std::vector<uint8_t> file = Song(tickRate, seconds);
  std::unique_ptr<qtn_player, PlayerFree> p(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  if (qtn_player_load(p.get(), file.data(), file.size()) != QTN_OK) p.reset();
  return p;
}

void Run(benchmark::State& state, uint32_t seconds, const picture::Options& options, bool png, bool svg) {
  auto p = Loaded(200, seconds);
  if (!p) {
    state.SkipWithError("the song did not load");
    return;
  }
  std::string error;
  for (auto _ : state) {
    if (svg) {
      const std::string text = picture::Svg(p.get(), options, error);
      benchmark::DoNotOptimize(text.data());
      if (text.empty()) state.SkipWithError(error.c_str());
      continue;
    }
    picture::Image image;
    picture::Layout layout{};
    std::vector<uint8_t> bytes;
    if (!picture::Draw(p.get(), options, image, layout, error) || (png && !picture::WritePng(image, bytes, error)))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.rgba.data());
  }
}

void BM_PictureTenMinutes(benchmark::State& state) { Run(state, 600, {}, false, false); }
void BM_PictureTenMinutesPng(benchmark::State& state) { Run(state, 600, {}, true, false); }
void BM_PictureTenMinutesSvg(benchmark::State& state) { Run(state, 600, {}, false, true); }
void BM_PictureOneHourPng(benchmark::State& state) { Run(state, 3600, {}, true, false); }
void BM_ThumbnailTenMinutesPng(benchmark::State& state) {
  picture::Options options;
  options.thumbnail = true;
  options.width = options.height = 256;
  Run(state, 600, options, true, false);
}

BENCHMARK(BM_PictureTenMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureTenMinutesPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureTenMinutesSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureOneHourPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailTenMinutesPng)->Unit(benchmark::kMillisecond);

}  // namespace
