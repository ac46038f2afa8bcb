#include "loudness/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "loudness/loudness_c.h"
#include "qtn.h"

namespace loudness {

Meter::Meter(unsigned rate) : state_(ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {
  if (state_ == nullptr) throw std::runtime_error("cannot start the loudness meter");
}

Meter::~Meter() { ebur128_destroy(&state_); }

void Meter::Add(const int16_t* stereo, size_t frames) { ebur128_add_frames_short(state_, stereo, frames); }

Measure Meter::Result() const {
  Measure m{-HUGE_VAL, 0.0, -HUGE_VAL};
  double lufs = 0;
  if (ebur128_loudness_global(state_, &lufs) == EBUR128_SUCCESS) m.integratedLufs = lufs;
  for (unsigned channel = 0; channel < 2; ++channel) {
    double peak = 0;
    if (ebur128_true_peak(state_, channel, &peak) == EBUR128_SUCCESS) m.truePeak = std::max(m.truePeak, peak);
  }
  if (m.truePeak > 0) m.truePeakDbtp = 20 * std::log10(m.truePeak);
  return m;
}

bool MeasureSong(const void* data, size_t size, unsigned rate, Measure& out, std::string& error) {
  int code = QTN_OK;
  std::unique_ptr<qtn_player, decltype(&qtn_player_free)> player(qtn_player_new(rate, &code), qtn_player_free);
  if (player) code = qtn_player_load(player.get(), data, size);
  if (code != QTN_OK) {
    error = qtn_strerror(code);
    return false;
  }
  qtn_player_set_loops(player.get(), 1);
  Meter meter(rate);
  std::vector<int16_t> buffer(2 * 16384);
  for (size_t n; (n = qtn_player_render(player.get(), buffer.data(), buffer.size() / 2)) > 0;) meter.Add(buffer.data(), n);
  out = meter.Result();
  return true;
}

double NormalizeGainDb(const Measure& m, double target, double ceiling) {
  if (!std::isfinite(m.integratedLufs)) return 0.0;
  double gain = target - m.integratedLufs;
  // Rounding to 16 bits moves a sample by half a step at most: keep clear of that too.
  if (m.truePeak > 0) gain = std::min(gain, ceiling - m.truePeakDbtp - 0.001);
  return gain;
}

double ReplayGainDb(const Measure& m) { return std::isfinite(m.integratedLufs) ? kTargetLufs - m.integratedLufs : 0.0; }

void ApplyGain(int16_t* samples, size_t count, double gainDb) {
  const double factor = std::pow(10.0, gainDb / 20);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(std::clamp(std::lround(samples[i] * factor), -32768L, 32767L));
  }
}

}  // namespace loudness

extern "C" int qtn_loudness_replaygain(const void* data, size_t size, unsigned rate, double* gain_db, double* peak) {
  loudness::Measure m;
  std::string error;
  try {
    if (!loudness::MeasureSong(data, size, rate, m, error)) return QTN_EINVAL;
  } catch (const std::exception&) {
    return QTN_ENOMEM;
  }
  *gain_db = loudness::ReplayGainDb(m);
  *peak = m.truePeak;
  return QTN_OK;
}
