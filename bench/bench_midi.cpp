// import-midi's work on a 5-minute file of 16 channels: parsing, the tempo
// map and the mapping to rows at the default 100 rows per second; then the
// whole of it as the command does it by default, with the rows packed and
// the packed stream checked to unpack to them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi/convert.h"
#include "midi/smf.h"
#include "song/depack.h"
#include "tools/format/pack.h"

namespace {

// Each channel plays eighth notes at 120 bpm with a controller change per
// beat and a bend per bar: 16 × 1200 notes in 5 minutes, with a tempo change
// per bar on the first track.
std::vector<uint8_t> FiveMinutesOf16Channels() {
  midi::File file;
  file.format = 1;
  file.division = 480;
  file.tracks.resize(17);
  constexpr uint64_t kBars = 150;
  for (uint64_t bar = 0; bar < kBars; ++bar)
    file.AddMeta(file.tracks[0], bar * 1920, midi::kMetaTempo, std::string{0x07, static_cast<char>(0xA1), 0x20});
  for (uint8_t channel = 0; channel < 16; ++channel) {
    midi::Track& track = file.tracks[1 + channel];
    auto send = [&](uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
      midi::Event e;
      e.tick = tick;
      e.status = static_cast<uint8_t>(status | channel);
      e.data1 = d1;
      e.data2 = d2;
      track.events.push_back(e);
    };
    for (uint64_t eighth = 0; eighth < kBars * 8; ++eighth) {
      uint64_t tick = eighth * 240;
      if (eighth % 8 == 0) send(tick, 0xE0, 0, static_cast<uint8_t>(64 + eighth % 3));
      if (eighth % 2 == 0) send(tick, 0xB0, 11, static_cast<uint8_t>(80 + eighth % 40));
      uint8_t key = static_cast<uint8_t>(36 + (eighth * 7 + channel * 5) % 48);
      send(tick, 0x90, key, 100);
      send(tick + 200, 0x80, key, 0);
    }
  }
  return midi::WriteFile(file);
}

void BM_ImportFiveMinutes16Channels(benchmark::State& state) {
  const std::vector<uint8_t> bytes = FiveMinutesOf16Channels();
  for (auto _ : state) {
    midi::SongRows song = midi::ImportMidi(bytes.data(), bytes.size(), midi::ImportOptions{}, nullptr);
    benchmark::DoNotOptimize(song.rows.data());
  }
  state.SetLabel(std::to_string(bytes.size()) + " bytes of MIDI");
}
BENCHMARK(BM_ImportFiveMinutes16Channels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportAndPackFiveMinutes16Channels(benchmark::State& state) {
  const std::vector<uint8_t> bytes = FiveMinutesOf16Channels();
  size_t packedSize = 0;
  for (auto _ : state) {
    midi::SongRows song = midi::ImportMidi(bytes.data(), bytes.size(), midi::ImportOptions{}, nullptr);
    std::vector<uint8_t> packed = PackStream(song.rows.data(), song.rows.size());
    std::vector<uint8_t> check(song.rows.size());
    qtn::DepackResult result = qtn::DepackStream(packed.data(), packed.size(), check.data(), check.size());
    if (!result.ok || check != song.rows) {
      state.SkipWithError("the packed rows do not unpack to the song's rows");
      return;
    }
    packedSize = packed.size();
  }
  state.counters["packed"] = static_cast<double>(packedSize);
}
BENCHMARK(BM_ImportAndPackFiveMinutes16Channels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
