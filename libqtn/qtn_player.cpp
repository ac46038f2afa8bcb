#include "qtn_player.h"

#include <algorithm>
#include <bit>
#include <system_error>

using namespace qtn;

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

uint64_t qtn_player::EndFrame() const {
  return std::min(endFrame, loops < 0 ? UINT64_MAX : engine.SongFrames(static_cast<uint64_t>(loops)));
}

void qtn_player::CheckSettings() {
  const uint32_t now = engine.Version;
  if (now == renderSettings) return;
  renderSettings = now;
  exact = false;
}

void qtn_player::RenderFrom(uint64_t at, int16_t* stereo, size_t frames, bool wait) {
  uint8_t* out = reinterpret_cast<uint8_t*>(stereo);
  // The settings change only between renders (ApplyCommands).
  CheckSettings();
  while (frames > 0) {
    if (exact && at % kCheckpointFrames == 0 && at % index.Step() == 0) index.Record(engine.State(), renderSettings, wait);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(frames, kCheckpointFrames - at % kCheckpointFrames));
    engine.RenderFrames(out, piece);
    at += piece;
    position.store(at, kRelaxed);  // the engine's Position, now `at`
    out += piece * kBytesPerFrame;
    frames -= piece;
  }
}

void qtn_player::ApplyFade(int16_t* stereo, uint64_t at, size_t n) {
  const uint64_t end = EndFrame();
  if (fadeFrames == 0 || end == UINT64_MAX) return;
  const uint64_t fade = std::min(fadeFrames, end);
  const uint64_t fadeStart = end - fade;
  // Most renders end before the fade: they are left as they are, untouched.
  if (at + n <= fadeStart) return;
  const unsigned __int128 whole = static_cast<unsigned __int128>(fade) * fade;
  for (size_t i = at < fadeStart ? static_cast<size_t>(fadeStart - at) : 0; i < n; ++i) {
    const unsigned __int128 r = end - 1 - (at + i);
    for (int c = 0; c < 2; ++c) {
      const int64_t sample = stereo[2 * i + c];
      const int64_t magnitude = static_cast<int64_t>(static_cast<unsigned __int128>(sample < 0 ? -sample : sample) * r * r / whole);
      stereo[2 * i + c] = static_cast<int16_t>(sample < 0 ? -magnitude : magnitude);
    }
  }
}

size_t qtn_player::Render(int16_t* stereo, size_t frames) {
  ApplyCommands();
  TakeOverSeek();
  if (seeking) return 0;
  const uint64_t end = EndFrame();
  const uint64_t at = position.load(kRelaxed);
  if (at >= end) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, end - at));
  RenderFrom(at, stereo, n, false);
  if constexpr (std::endian::native == std::endian::big) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stereo);
    for (size_t i = 0; i < 2 * n; ++i) stereo[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  ApplyFade(stereo, at, n);
  Publish();
  return n;
}

void qtn_player::Restore(const EngineState& state) {
  engine.State() = state;
  position.store(state.Position, kRelaxed);
  exact = true;
}

void qtn_player::MoveNear(uint64_t frame) {
  EngineState best = start;
  index.Before(frame, renderSettings, best);
  const uint64_t at = position.load(kRelaxed);
  if (exact && at <= frame && at >= best.Position) return;
  Restore(best);
}

bool qtn_player::Begin(uint64_t frame) {
  CancelAsync();
  ApplyCommands();
  CheckSettings();
  seeking = false;
  const uint64_t end = EndFrame();
  if (frame >= end) {
    // Past a finite play's end: the play is over, nothing to render.
    SetPosition(end);
    exact = false;
    return false;
  }
  seekTarget = frame;
  MoveNear(seekTarget);
  seeking = true;
  return true;
}

bool qtn_player::Continue(uint64_t budget) {
  int16_t scratch[2 * kAudioBufferFrames];
  ApplyCommands();
  CheckSettings();
  // A changed sound starts the seek again from a checkpoint of its settings.
  if (!exact) MoveNear(seekTarget);
  while (budget > 0) {
    const uint64_t at = position.load(kRelaxed);
    if (at >= seekTarget) {
      seeking = false;
      return true;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>({seekTarget - at, budget, kAudioBufferFrames}));
    RenderFrom(at, scratch, n, true);
    budget -= n;
  }
  return false;
}

int qtn_player::RunSeek(const EngineState& here, bool hereExact) {
  const uint32_t interruptsAtStart = interrupts.load(kRelaxed);
  while (!Continue(kAudioBufferFrames)) {
    if (interrupts.load(kRelaxed) != interruptsAtStart) {
      seeking = false;
      Restore(here);
      exact = hereExact;
      Publish();
      return QTN_EINTR;
    }
  }
  Publish();
  return QTN_OK;
}

void qtn_player::CancelAsync() {
  wanted.store(0, std::memory_order_seq_cst);
  // A take-over already under way finishes first; it was before the cancel.
  while (ready.load(std::memory_order_acquire) & kTaking) std::this_thread::yield();
}

void qtn_player::TakeOverSeek() {
  uint64_t r = ready.load(std::memory_order_acquire);
  if (r == 0 || (r & kTaking)) return;
  if (!ready.compare_exchange_strong(r, r | kTaking, std::memory_order_acquire)) return;
  if (wanted.load(std::memory_order_acquire) == r) {
    if (resultEnds) {
      SetPosition(result.Position);
      exact = false;
    } else {
      CheckSettings();
      Restore(result);
      // Made under other settings than the sound's now: the state is the
      // target's, the mutes and instrument take over from here, as they
      // would from a key pressed during play.
      exact = resultSettings == renderSettings;
    }
    uint64_t expected = r;
    wanted.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  ready.store(0, std::memory_order_release);
}

int qtn_player::PostAsync(uint64_t frame) {
  CancelAsync();
  seeking = false;
  {
    std::lock_guard lock(jobLock);
    if (!worker.joinable()) {
      try {
        worker = std::thread([this] { WorkerLoop(); });
      } catch (const std::system_error&) {
        return QTN_ENOMEM;
      }
    }
    job.song = engine.song;
    job.start = start;
    const uint64_t end = EndFrame();
    job.target = std::min(frame, end);
    job.ends = end != UINT64_MAX && job.target == end;
    job.generation = ++generations;
    job.sound = control;
    wanted.store(job.generation, std::memory_order_release);
  }
  jobPosted.notify_one();
  return QTN_OK;
}

void qtn_player::StopWorker() {
  {
    std::lock_guard lock(jobLock);
    quit = true;
  }
  wanted.store(0);
  jobPosted.notify_one();
  if (worker.joinable()) worker.join();
}

void qtn_player::WorkerLoop() {
  uint64_t done = 0;
  for (;;) {
    SeekJob mine;
    {
      std::unique_lock lock(jobLock);
      jobPosted.wait(lock, [&] { return quit || job.generation != done; });
      if (quit) return;
      mine = job;
      done = job.generation;
      job.song = Song{};  // the worker's copy holds the rows from here on
    }
    if (wanted.load(std::memory_order_acquire) != mine.generation) continue;
    RunJob(mine);
  }
}

void qtn_player::RunJob(const SeekJob& j) {
  if (!shadow) shadow = std::make_unique<Engine>(engine.OutputRate);
  Engine& e = *shadow;
  e.song = j.song;
  e.PrepareTicks();
  e.Settings() = j.sound;
  const bool ends = j.ends;
  EngineState s = j.start;
  if (!ends) index.Before(j.target, j.sound.Version, s);
  e.State() = s;
  uint64_t at = s.Position;
  uint8_t scratch[kAudioBufferFrames * kBytesPerFrame];
  while (!ends && at < j.target) {
    if (wanted.load(kRelaxed) != j.generation) return;
    if (at % kCheckpointFrames == 0 && at % index.Step() == 0) index.Record(e.State(), j.sound.Version, true);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(
        {j.target - at, kCheckpointFrames - at % kCheckpointFrames, kAudioBufferFrames}));
    e.RenderFrames(scratch, piece);
    at += piece;
  }
  // Claims the result: a stale one not yet taken is dropped, one being
  // taken is waited for (a copy's time).
  for (uint64_t r = ready.load(std::memory_order_acquire);;) {
    if (r & kTaking) {
      std::this_thread::yield();
      r = ready.load(std::memory_order_acquire);
    } else if (ready.compare_exchange_weak(r, 0, std::memory_order_acquire)) {
      break;
    }
  }
  if (wanted.load(std::memory_order_acquire) != j.generation) return;
  result = e.State();
  result.Position = j.target;
  resultEnds = ends;
  resultSettings = j.sound.Version;
  ready.store(j.generation, std::memory_order_release);
  e.song = Song{};
}
