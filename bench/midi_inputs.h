#pragma once
// MIDI files the import and pack benchmarks share, written in memory.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "midi/smf.h"

namespace bench_inputs {

inline void Send(midi::Track& track, uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
  midi::Event e;
  e.tick = tick;
  e.status = status;
  e.data1 = d1;
  e.data2 = d2;
  track.events.push_back(e);
}

// Each channel plays eighth notes at 120 bpm with a controller change per
// beat and a bend per bar: 16 × 1200 notes in 5 minutes, with a tempo change
// per bar on the first track.
inline std::vector<uint8_t> FiveMinutesOf16Channels() {
  midi::File file;
  file.format = 1;
  file.division = 480;
  file.tracks.resize(17);
  constexpr uint64_t kBars = 150;
  for (uint64_t bar = 0; bar < kBars; ++bar)
    file.AddMeta(file.tracks[0], bar * 1920, midi::kMetaTempo, std::string{0x07, static_cast<char>(0xA1), 0x20});
  for (uint8_t channel = 0; channel < 16; ++channel) {
    midi::Track& track = file.tracks[1 + channel];
    for (uint64_t eighth = 0; eighth < kBars * 8; ++eighth) {
      uint64_t tick = eighth * 240;
      if (eighth % 8 == 0) Send(track, tick, 0xE0 | channel, 0, static_cast<uint8_t>(64 + eighth % 3));
      if (eighth % 2 == 0) Send(track, tick, 0xB0 | channel, 11, static_cast<uint8_t>(80 + eighth % 40));
      uint8_t key = static_cast<uint8_t>(36 + (eighth * 7 + channel * 5) % 48);
      Send(track, tick, 0x90 | channel, key, 100);
      Send(track, tick + 200, 0x80 | channel, key, 0);
    }
  }
  return midi::WriteFile(file);
}

// Five minutes of 16 channels as dense and random as a file gets: on every
// channel an event every 2 to 18 ms, a third of them notes (most cut short
// by the voices running out), the rest note offs, pitch bends and
// controllers (volume, expression, pan, cutoff, modulation), so that nearly
// every row of every voice changes.
inline std::vector<uint8_t> DenseRandomFiveMinutes() {
  midi::File file;
  file.format = 1;
  file.division = 480;  // 960 ticks a second at the default tempo
  file.tracks.resize(16);
  std::mt19937 random(5);
  auto in = [&](int low, int high) { return static_cast<int>(random() % static_cast<unsigned>(high - low + 1)) + low; };
  static constexpr uint8_t kControllers[] = {7, 11, 10, 74, 1};
  for (uint8_t channel = 0; channel < 16; ++channel) {
    midi::Track& track = file.tracks[channel];
    std::vector<uint8_t> held;
    for (uint64_t tick = static_cast<uint64_t>(in(2, 18)); tick < 300 * 960; tick += static_cast<uint64_t>(in(2, 18))) {
      const int kind = in(0, 99);
      if (kind < 30) {
        held.push_back(static_cast<uint8_t>(in(24, 100)));
        Send(track, tick, 0x90 | channel, held.back(), static_cast<uint8_t>(in(1, 127)));
      } else if (kind < 50 && !held.empty()) {
        Send(track, tick, 0x80 | channel, held.front(), 0);
        held.erase(held.begin());
      } else if (kind < 75) {
        const int bend = in(0, 16383);
        Send(track, tick, 0xE0 | channel, static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7));
      } else {
        Send(track, tick, 0xB0 | channel, kControllers[in(0, 4)], static_cast<uint8_t>(in(0, 127)));
      }
    }
  }
  return midi::WriteFile(file);
}

// 37 bytes: one note held for 93 minutes (division 24000, a delta of
// 267,840,000 ticks at 120 bpm). At 1000 rows a second, 268 MB of rows.
inline std::vector<uint8_t> HeldNote() {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x5D, 0xC0, 'M', 'T', 'r', 'k', 0, 0, 0, 15,
          0, 0x90, 0x3C, 0x64, 0xFF, 0xDB, 0xD4, 0x00, 0x80, 0x3C, 0x00, 0, 0xFF, 0x2F, 0};
}

// `count` distinct text events, one a tick, and a note.
inline std::vector<uint8_t> TextEvents(int count) {
  midi::File file;
  file.format = 0;
  file.division = 96;
  file.tracks.resize(1);
  for (int i = 0; i < count; ++i)
    file.AddMeta(file.tracks[0], static_cast<uint64_t>(i), midi::kMetaText, "line " + std::to_string(i));
  Send(file.tracks[0], 0, 0x90, 60, 100);
  Send(file.tracks[0], 96, 0x80, 60, 0);
  return midi::WriteFile(file);
}

}  // namespace bench_inputs
