/*
 * Measures a song's loudness and true peak and derives playback gains from them. MeasureSong
 * renders through a player and passes slices to a Meter, which measures loudness on the calling
 * thread and copies the frames into a ring read by one peak thread per channel. Result closes the
 * ring, joins the threads and only then gathers their peaks. The C functions at the end wrap this
 * and turn its outcomes into library codes.
 */
#include "loudness/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loudness/loudness_c.h"
#include "qtn.h"

namespace loudness {

// Blocks of frames handed from the caller's thread to the peak threads: a
// ring of slots, each free again once both channels have read it.
struct Meter::Shared {
  static constexpr size_t kSlots = 8;
  static constexpr size_t kSlotFrames = 8192;
  struct Slot {
    std::vector<int16_t> stereo = std::vector<int16_t>(2 * kSlotFrames);
    size_t frames = 0;
    int readers = 0;  // peak threads still to read it
  };
  std::mutex lock;
  std::condition_variable changed;
  Slot slots[kSlots];
  // Both counters only grow and are taken modulo kSlots to find a slot; written is never more than
  // kSlots ahead of either reader.
  uint64_t written = 0;       // slots filled so far
  bool closed = false;
  uint64_t read[2] = {0, 0};  // slots each channel has read
  // Set by the channel's thread as it ends and read after the join, so it needs no lock.
  double peak[2] = {0, 0};
  unsigned rate = 0;
  ebur128_state* loudness = nullptr;
  std::thread threads[2];

  void Peak(int channel) {
    ebur128_state* meter = ebur128_init(1, rate, EBUR128_MODE_TRUE_PEAK);
    std::vector<int16_t> mono(kSlotFrames);
    for (;;) {
      Slot* slot;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return read[channel] < written || closed; });
        // Closing wakes the thread but does not end it early: it leaves only once it has read all
        // slots written, so queued blocks still count.
        if (read[channel] == written) break;
        slot = &slots[read[channel] % kSlots];
      }
      // Read without the lock: Add does not refill the slot until readers falls to 0, and this
      // thread has not yet counted itself out.
      for (size_t i = 0; i < slot->frames; ++i) mono[i] = slot->stereo[2 * i + channel];
      // Without a meter the thread still consumes slots; otherwise Add would wait forever on a
      // full ring.
      if (meter != nullptr) ebur128_add_frames_short(meter, mono.data(), slot->frames);
      std::lock_guard<std::mutex> hold(lock);
      ++read[channel];
      // Only the last reader frees the slot, and that is what Add waits for.
      if (--slot->readers == 0) changed.notify_all();
    }
    double value = 0;
    if (meter != nullptr && ebur128_true_peak(meter, 0, &value) == EBUR128_SUCCESS) peak[channel] = value;
    if (meter == nullptr) peak[channel] = -1;  // no meter: reported as a failure
    ebur128_destroy(&meter);
  }
};

Meter::Meter(unsigned rate) : shared_(std::make_unique<Shared>()) {
  shared_->rate = rate;
  shared_->loudness = ebur128_init(2, rate, EBUR128_MODE_I);
  if (shared_->loudness == nullptr) throw std::runtime_error("cannot start the loudness meter");
  for (int channel = 0; channel < 2; ++channel) shared_->threads[channel] = std::thread([this, channel] { shared_->Peak(channel); });
}

Meter::~Meter() {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->closed = true;
    shared_->changed.notify_all();
  }
  // Result may already have joined the threads, in which case nothing is left to wait for.
  for (std::thread& thread : shared_->threads)
    if (thread.joinable()) thread.join();
  ebur128_destroy(&shared_->loudness);
}

void Meter::Add(const int16_t* stereo, size_t frames) {
  Shared& s = *shared_;
  ebur128_add_frames_short(s.loudness, stereo, frames);
  while (frames > 0) {
    // A slice of 16384 frames fills two slots of 8192.
    const size_t n = std::min(frames, Shared::kSlotFrames);
    Shared::Slot* slot;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      slot = &s.slots[s.written % Shared::kSlots];
      // Blocks when the ring is full, that is when the slower channel is eight slots behind.
      s.changed.wait(hold, [&] { return slot->readers == 0; });
    }
    // Copied outside the lock, as the peak threads do not look at this slot until written has
    // passed it.
    std::copy(stereo, stereo + 2 * n, slot->stereo.begin());
    slot->frames = n;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      // The reader count must be set together with written, under one lock, before a peak thread
      // can count itself out.
      slot->readers = 2;
      ++s.written;
      s.changed.notify_all();
    }
    stereo += 2 * n;
    frames -= n;
  }
}

loudness::Measure Meter::Result() {
  Shared& s = *shared_;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.closed = true;
    s.changed.notify_all();
  }
  for (std::thread& thread : s.threads)
    if (thread.joinable()) thread.join();
  if (s.peak[0] < 0 || s.peak[1] < 0) throw std::runtime_error("cannot start the loudness meter");
  loudness::Measure m{-HUGE_VAL, std::max(s.peak[0], s.peak[1]), -HUGE_VAL};
  double lufs = 0;
  if (ebur128_loudness_global(s.loudness, &lufs) == EBUR128_SUCCESS) m.integratedLufs = lufs;
  // A linear peak of 0.5 gives about -6.02 dB; a zero peak keeps -HUGE_VAL.
  if (m.truePeak > 0) m.truePeakDbtp = 20 * std::log10(m.truePeak);
  return m;
}

bool MeasureSong(const void* data, size_t size, unsigned rate, Measure& out, std::string& error,
                 const MeasureControl& control) {
  int code = QTN_OK;
  std::unique_ptr<qtn_player, decltype(&qtn_player_free)> player(qtn_player_new(rate, &code), qtn_player_free);
  if (player) code = qtn_player_load(player.get(), data, size);
  if (code != QTN_OK) {
    error = qtn_strerror(code);
    return false;
  }
  const uint64_t whole = qtn_player_song_frames(player.get(), 1);
  // At 48000 Hz the limit is 86,400,000 frames.
  const uint64_t limit = static_cast<uint64_t>(kMeasureLimitSeconds * rate);
  const uint64_t total = std::min(whole, limit);
  qtn_player_set_loops(player.get(), 1);
  qtn_player_set_end(player.get(), total);
  Meter meter(rate);
  std::vector<int16_t> buffer(2 * 16384);
  uint64_t done = 0;
  for (size_t n; (n = qtn_player_render(player.get(), buffer.data(), buffer.size() / 2)) > 0;) {
    meter.Add(buffer.data(), n);
    done += n;
    if (control.progress) control.progress(done, total);
    if (control.cancelled && control.cancelled()) {
      // Joins the peak threads; the partial measurement is dropped and out stays as it was.
      meter.Result();
      error = "cancelled";
      return false;
    }
  }
  out = meter.Result();
  out.cut = whole > limit;
  return true;
}

double NormalizeGainDb(const Measure& m, double target, double ceiling) {
  if (!std::isfinite(m.integratedLufs)) return 0.0;
  // At -23 LUFS with a peak of -3 dBTP, the defaults ask for 5 dB, but the ceiling allows only -1
  // + 3 - 0.001 = 1.999 dB.
  double gain = target - m.integratedLufs;
  // Rounding to 16 bits moves a sample by half a step at most: keep clear of that too.
  if (m.truePeak > 0) gain = std::min(gain, ceiling - m.truePeakDbtp - 0.001);
  return gain;
}

double ReplayGainDb(const Measure& m) { return std::isfinite(m.integratedLufs) ? kTargetLufs - m.integratedLufs : 0.0; }

void ApplyGain(int16_t* samples, size_t count, double gainDb) {
  const double factor = std::pow(10.0, gainDb / 20);
  for (size_t i = 0; i < count; ++i) {
    // Clamped before the narrowing, which would wrap: at 20 dB a sample of 4000 becomes 40000 and
    // is held at 32767.
    samples[i] = static_cast<int16_t>(std::clamp(std::lround(samples[i] * factor), -32768L, 32767L));
  }
}

}  // namespace loudness

extern "C" int qtn_loudness_replaygain(const void* data, size_t size, unsigned rate, double* gain_db, double* peak) {
  return qtn_loudness_replaygain_bounded(data, size, rate, nullptr, gain_db, peak, nullptr);
}

// Writes gain_db, peak and cut only when it returns QTN_OK; the first two must not be null.
extern "C" int qtn_loudness_replaygain_bounded(const void* data, size_t size, unsigned rate, const int* cancel,
                                               double* gain_db, double* peak, int* cut) {
  loudness::Measure m;
  std::string error;
  loudness::MeasureControl control;
  // Relaxed order is enough, since the flag guards no other data.
  if (cancel != nullptr) control.cancelled = [cancel] { return __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0; };
  try {
    // Cancellation is told from a refused song by this text alone, so it must match the string
    // MeasureSong sets.
    if (!loudness::MeasureSong(data, size, rate, m, error, control)) return error == "cancelled" ? QTN_EINTR : QTN_EINVAL;
  } catch (const std::exception&) {
    return QTN_ENOMEM;
  }
  *gain_db = loudness::ReplayGainDb(m);
  *peak = m.truePeak;
  if (cut != nullptr) *cut = m.cut ? 1 : 0;
  return QTN_OK;
}
