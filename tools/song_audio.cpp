#include "tools/song_audio.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "tools/output.h"

Player PlayerFor(const ToolSong& song, const PlaySettings& settings) {
  Player player = NewPlayer();
  qtn_player* p = player.get();
  for (unsigned v = 0; v < QTN_MAX_VOICES; ++v) qtn_player_mute(p, v, settings.muted[v] ? 1 : 0);
  qtn_player_set_fold(p, settings.foldPulse ? 1 : 0);
  if (settings.preset >= 0) qtn_player_load_preset(p, settings.preset);
  const int code = qtn_player_load(p, song.bytes.data(), song.bytes.size());
  if (code != QTN_OK) throw std::runtime_error(ShownPath(song.path) + ": " + qtn_strerror(code));
  return player;
}

void FadeFrames(int16_t* stereo, size_t frames, uint64_t at, uint64_t end, uint64_t fade) {
  fade = std::min(fade, end);
  if (fade == 0) return;
  const uint64_t fadeStart = end - fade;
  const unsigned __int128 whole = static_cast<unsigned __int128>(fade) * fade;
  for (size_t i = 0; i < frames; ++i) {
    const uint64_t frame = at + i;
    if (frame < fadeStart || frame >= end) continue;
    const unsigned __int128 r = end - 1 - frame;
    for (int c = 0; c < 2; ++c) {
      const int64_t sample = stereo[2 * i + c];
      const auto magnitude =
          static_cast<int64_t>(static_cast<unsigned __int128>(sample < 0 ? -sample : sample) * r * r / whole);
      stereo[2 * i + c] = static_cast<int16_t>(sample < 0 ? -magnitude : magnitude);
    }
  }
}

uint64_t RenderFrames(qtn_player* player, uint64_t frames, uint64_t fadeFrames,
                      const std::function<void(int16_t* stereo, size_t frames)>& sink) {
  std::vector<int16_t> block(2 * kRenderBlockFrames);
  uint64_t done = 0;
  while (done < frames) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kRenderBlockFrames, frames - done));
    const size_t got = qtn_player_render(player, block.data(), step);
    if (got == 0) break;
    FadeFrames(block.data(), got, done, frames, fadeFrames);
    sink(block.data(), got);
    done += got;
  }
  return done;
}

// Blocks of frames handed from the caller's thread to the peak threads: a
// ring of slots, each free again once both channels have read it.
struct ParallelMeter::Shared {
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
  uint64_t written = 0;       // slots filled so far
  bool closed = false;
  uint64_t read[2] = {0, 0};  // slots each channel has read
  double peak[2] = {0, 0};
  ebur128_state* loudness = nullptr;
  std::thread threads[2];

  void Peak(int channel) {
    ebur128_state* meter = ebur128_init(1, QTN_PLAYER_RATE, EBUR128_MODE_TRUE_PEAK);
    std::vector<int16_t> mono(kSlotFrames);
    for (;;) {
      Slot* slot;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return read[channel] < written || closed; });
        if (read[channel] == written) break;
        slot = &slots[read[channel] % kSlots];
      }
      for (size_t i = 0; i < slot->frames; ++i) mono[i] = slot->stereo[2 * i + channel];
      if (meter != nullptr) ebur128_add_frames_short(meter, mono.data(), slot->frames);
      std::lock_guard<std::mutex> hold(lock);
      ++read[channel];
      if (--slot->readers == 0) changed.notify_all();
    }
    double value = 0;
    if (meter != nullptr && ebur128_true_peak(meter, 0, &value) == EBUR128_SUCCESS) peak[channel] = value;
    if (meter == nullptr) peak[channel] = -1;  // no meter: reported as a failure
    ebur128_destroy(&meter);
  }
};

ParallelMeter::ParallelMeter() : shared_(std::make_unique<Shared>()) {
  shared_->loudness = ebur128_init(2, QTN_PLAYER_RATE, EBUR128_MODE_I);
  if (shared_->loudness == nullptr) throw std::runtime_error("cannot start the loudness meter");
  for (int channel = 0; channel < 2; ++channel) shared_->threads[channel] = std::thread([this, channel] { shared_->Peak(channel); });
}

ParallelMeter::~ParallelMeter() {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->closed = true;
    shared_->changed.notify_all();
  }
  for (std::thread& thread : shared_->threads)
    if (thread.joinable()) thread.join();
  ebur128_destroy(&shared_->loudness);
}

void ParallelMeter::Add(const int16_t* stereo, size_t frames) {
  Shared& s = *shared_;
  ebur128_add_frames_short(s.loudness, stereo, frames);
  while (frames > 0) {
    const size_t n = std::min(frames, Shared::kSlotFrames);
    Shared::Slot* slot;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      slot = &s.slots[s.written % Shared::kSlots];
      s.changed.wait(hold, [&] { return slot->readers == 0; });
    }
    std::copy(stereo, stereo + 2 * n, slot->stereo.begin());
    slot->frames = n;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      slot->readers = 2;
      ++s.written;
      s.changed.notify_all();
    }
    stereo += 2 * n;
    frames -= n;
  }
}

loudness::Measure ParallelMeter::Result() {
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
  if (m.truePeak > 0) m.truePeakDbtp = 20 * std::log10(m.truePeak);
  return m;
}

loudness::Measure MeasureLoudness(qtn_player* player, uint64_t frames, uint64_t fadeFrames) {
  ParallelMeter meter;
  RenderFrames(player, frames, fadeFrames, [&](int16_t* stereo, size_t n) { meter.Add(stereo, n); });
  return meter.Result();
}

loudness::Measure MeasureDefaultLength(const ToolSong& song) {
  Player player = PlayerFor(song, PlaySettings());
  qtn_player_set_loops(player.get(), 1);
  return MeasureLoudness(player.get(), song.lengths.default_frames, 0);
}
