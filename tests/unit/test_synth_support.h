#pragma once
// Shared by the synthesizer tests: the engine in its start-up state, and
// songs built in memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "test_engine_support.h"

constexpr auto kRelaxed = std::memory_order_relaxed;

// Each test's engine is the program's before its first song: tables at
// 48000 Hz, default instrument, all registers zero, no mutes, no folding.
class SynthTest : public testing::Test {};

// One voice's six bytes of a row.
struct TestRow {
  uint16_t pitchWord = 0;
  uint8_t pulseWidth = 0;
  uint8_t waveform = 0;
  uint8_t volume = 0;
  uint8_t cutoff = 0;
};

constexpr uint16_t PitchWord(uint8_t note, uint8_t octave, bool noise = false, uint8_t rightLevel = 0,
                             uint8_t leftLevel = 0) {
  return static_cast<uint16_t>(note | (octave << 8) | (noise ? 0x800 : 0) | (rightLevel << 12) |
                               (leftLevel << 14));
}

// rows[r][v]: the song's rows; each row has `voices` entries.
using TestRows = std::vector<std::vector<TestRow>>;

inline std::string SongBytes(int voices, uint16_t tickRate, uint32_t loopRow, const TestRows& rows,
                             bool interleaved = true) {
  std::string bytes = "ORB";
  bytes += static_cast<char>(voices | (interleaved ? kFlagInterleaved : 0));
  auto put16 = [&](uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
  };
  auto put32 = [&](uint32_t value) {
    put16(static_cast<uint16_t>(value));
    put16(static_cast<uint16_t>(value >> 16));
  };
  put16(tickRate);
  put32(loopRow);
  put16(0);  // no comment
  put32(0);  // not packed
  if (interleaved) {
    for (const auto& row : rows) {
      for (int v = 0; v < voices; ++v) {
        const TestRow& c = row[v];
        put16(c.pitchWord);
        for (uint8_t b : {c.pulseWidth, c.waveform, c.volume, c.cutoff}) bytes += static_cast<char>(b);
      }
    }
  } else {
    const size_t count = rows.size();
    std::string planes(6 * voices * count, '\0');
    const size_t plane = voices * count;
    for (size_t r = 0; r < count; ++r) {
      for (int v = 0; v < voices; ++v) {
        const TestRow& c = rows[r][v];
        const size_t at = v * count + r;
        planes[0 * plane + at] = static_cast<char>(c.pitchWord >> 8);
        planes[1 * plane + at] = static_cast<char>(c.pitchWord & 0xFF);
        planes[2 * plane + at] = static_cast<char>(c.pulseWidth);
        planes[3 * plane + at] = static_cast<char>(c.waveform);
        planes[4 * plane + at] = static_cast<char>(c.volume);
        planes[5 * plane + at] = static_cast<char>(c.cutoff);
      }
    }
    bytes += planes;
  }
  return bytes;
}

// Loads the song and starts it as the player does.
inline void LoadTestSong(int voices, uint16_t tickRate, uint32_t loopRow, const TestRows& rows,
                         bool interleaved = true, const RenderSettings& settings = {}) {
  SongRefusal refusal = E->LoadSongFromBytes(SongBytes(voices, tickRate, loopRow, rows, interleaved));
  ASSERT_EQ(refusal, SongRefusal::None) << RefusalText(refusal);
  E->StartOfflineRender(settings);
}

// Every wave sample set to `value`: the voice's sample is then known
// whatever its phase and pulse width.
inline void FillInstrumentWaves(uint8_t value) {
  for (auto& sample : E->InstrumentWaves) sample = value;
}

inline int16_t LeftSample(const std::vector<uint8_t>& frames, size_t frame) {
  return static_cast<int16_t>(frames[4 * frame] | (frames[4 * frame + 1] << 8));
}
inline int16_t RightSample(const std::vector<uint8_t>& frames, size_t frame) {
  return static_cast<int16_t>(frames[4 * frame + 2] | (frames[4 * frame + 3] << 8));
}
