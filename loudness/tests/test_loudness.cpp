// The meter against the reference signal of loudness meters (a 1 kHz sine
// in both channels reads its level in dBFS as LUFS), and the gain rule.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "loudness/loudness.h"

namespace {

std::vector<int16_t> Sine(unsigned rate, double dbfs, double seconds) {
  const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20);
  std::vector<int16_t> out(2 * static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size() / 2; ++i) {
    const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * i / rate)));
    out[2 * i] = out[2 * i + 1] = s;
  }
  return out;
}

TEST(Loudness, ASineReadsItsLevel) {
  for (unsigned rate : {44100u, 48000u}) {
    for (double dbfs : {-23.0, -6.0}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << dbfs << " dBFS");
      const std::vector<int16_t> sine = Sine(rate, dbfs, 20);
      loudness::Meter meter(rate);
      meter.Add(sine.data(), sine.size() / 2);
      const loudness::Measure m = meter.Result();
      EXPECT_NEAR(m.integratedLufs, dbfs, 0.1);
      EXPECT_NEAR(m.truePeakDbtp, dbfs, 0.1);
    }
  }
  loudness::Meter silent(48000);
  const std::vector<int16_t> zeros(2 * 48000);
  silent.Add(zeros.data(), 48000);
  EXPECT_EQ(loudness::NormalizeGainDb(silent.Result()), 0.0);
}

// Each channel has a peak meter of its own: the louder one is the true peak,
// whichever side it is on.
TEST(Loudness, TruePeakIsTheLouderChannels) {
  const unsigned rate = 48000;
  auto tone = [&](double dbfs, double hz, size_t i) {
    return static_cast<int16_t>(std::lround(32767.0 * std::pow(10.0, dbfs / 20) * std::sin(2 * std::numbers::pi * hz * i / rate)));
  };
  for (int loud = 0; loud < 2; ++loud) {
    SCOPED_TRACE(loud == 0 ? "loud left" : "loud right");
    std::vector<int16_t> stereo(2 * 5 * rate);
    for (size_t i = 0; i < stereo.size() / 2; ++i) {
      stereo[2 * i + loud] = tone(-6.0, 1000.0, i);
      stereo[2 * i + 1 - loud] = tone(-20.0, 440.0, i);
    }
    loudness::Meter meter(rate);
    meter.Add(stereo.data(), stereo.size() / 2);
    const loudness::Measure m = meter.Result();
    EXPECT_NEAR(m.truePeakDbtp, -6.0, 0.1);
    EXPECT_NEAR(m.truePeak, std::pow(10.0, -6.0 / 20), 0.01);
  }
}

// A song of one voice holding one note, a row a second, looping from its
// start: its default length is twice `rows` seconds.
std::vector<uint8_t> SteadySong(uint32_t rows) {
  std::vector<uint8_t> file = {'O', 'R', 'B', 0x11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t row[6] = {0x46, 0x43, 30, 0, 175, 50};  // pitch word, pulse, waveform, volume, cutoff
  for (uint32_t r = 0; r < rows; ++r) file.insert(file.end(), row, row + 6);
  return file;
}

// No measurement renders past kMeasureLimitSeconds: a default length of
// exactly that much is measured whole, one a tick longer only that far, and
// cut. At 8000 Hz, to keep it short.
TEST(Loudness, AMeasurementStopsAtTheBound) {
  const unsigned rate = 8000;
  const uint64_t bound = static_cast<uint64_t>(loudness::kMeasureLimitSeconds) * rate;
  const uint32_t halfBound = static_cast<uint32_t>(loudness::kMeasureLimitSeconds / 2);
  for (const auto& [rows, cut] : {std::pair{halfBound, false}, std::pair{halfBound + 1, true}}) {
    SCOPED_TRACE(rows);
    const std::vector<uint8_t> song = SteadySong(rows);
    uint64_t done = 0, total = 0;
    loudness::MeasureControl control;
    control.progress = [&](uint64_t d, uint64_t t) {
      done = d;
      total = t;
    };
    loudness::Measure m{};
    std::string error;
    ASSERT_TRUE(loudness::MeasureSong(song.data(), song.size(), rate, m, error, control)) << error;
    EXPECT_EQ(m.cut, cut);
    EXPECT_EQ(done, bound);
    EXPECT_EQ(total, bound);
    EXPECT_TRUE(std::isfinite(m.integratedLufs));
  }
}

TEST(Loudness, GainReachesTheTargetUnlessThePeakWouldPassTheCeiling) {
  const struct {
    double lufs, peakDbtp, gain;
  } cases[] = {
      {-23.0, -10.0, 5.0},    // room to spare
      {-12.0, -1.0, -6.0},    // louder than the target: turned down
      {-30.0, -3.0, 1.999},   // the peak holds it below +12
      {-18.0, 0.5, -1.501},   // already at the target, but peaking over: turned down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lufs);
    const loudness::Measure m{c.lufs, std::pow(10.0, c.peakDbtp / 20), c.peakDbtp};
    EXPECT_NEAR(loudness::NormalizeGainDb(m), c.gain, 1e-9);
  }
  // Applied, the sine at -23 dBFS comes out at -18 LUFS.
  std::vector<int16_t> sine = Sine(48000, -23, 20);
  loudness::ApplyGain(sine.data(), sine.size(), 5.0);
  loudness::Meter meter(48000);
  meter.Add(sine.data(), sine.size() / 2);
  EXPECT_NEAR(meter.Result().integratedLufs, -18.0, 0.1);
  int16_t loud[2] = {30000, -30000};
  loudness::ApplyGain(loud, 2, 6.0);
  EXPECT_EQ(loud[0], 32767);
  EXPECT_EQ(loud[1], -32768);
}

}  // namespace
