#include "qtn_player.h"

#include <algorithm>
#include <bit>
#include <utility>

using namespace qtn;

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

uint64_t qtn_player::EndFrame() const {
  return std::min(endFrame, loops < 0 ? UINT64_MAX : engine.SongFrames(static_cast<uint64_t>(loops)));
}

void qtn_player::DropExactnessOnNewSettings() {
  const uint32_t now = engine.Version;
  if (now == exactSettings) return;
  exactSettings = now;
  exact = false;
}

void qtn_player::RenderFrom(uint64_t at, int16_t* stereo, size_t frames, bool wait) {
  uint8_t* out = reinterpret_cast<uint8_t*>(stereo);
  // The settings change only between renders (TakeSentSettings).
  DropExactnessOnNewSettings();
  while (frames > 0) {
    if (exact && at % kCheckpointFrames == 0 && at % index.Step() == 0) index.Record(engine.State(), exactSettings, wait);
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
  TakeSentSettings();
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
  index.Before(frame, exactSettings, best);
  const uint64_t at = position.load(kRelaxed);
  if (exact && at <= frame && at >= best.Position) return;
  Restore(best);
}

bool qtn_player::Begin(uint64_t frame) {
  seeks.Cancel();
  TakeSentSettings();
  DropExactnessOnNewSettings();
  seeking = false;
  const uint64_t end = EndFrame();
  // An endless play never ends: there even the largest frame is a seek like
  // any other, which the caller may interrupt.
  if (end != UINT64_MAX && frame >= end) {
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
  TakeSentSettings();
  DropExactnessOnNewSettings();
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

void qtn_player::TakeOverSeek() {
  seeks.TakeOver([this](const qtn::SeekResult& r) {
    // A seek taken over ends a stepped one: the play is at the newer target.
    seeking = false;
    if (r.ends) {
      SetPosition(r.state.Position);
      exact = false;
      return;
    }
    DropExactnessOnNewSettings();
    Restore(r.state);
    // Made under other settings than the sound's now: the state is the
    // target's, the mutes and instrument take over from here, as they
    // would from a key pressed during play.
    exact = r.settings == exactSettings;
  });
}

int qtn_player::PostAsync(uint64_t frame) {
  // A pending stepped seek belongs to the renderer's side; the take-over
  // drops it (TakeOverSeek), never this thread.
  qtn::SeekJob job;
  job.song = engine.song;
  job.start = start;
  const uint64_t end = EndFrame();
  job.target = std::min(frame, end);
  job.ends = end != UINT64_MAX && job.target == end;
  job.sound = control;
  return seeks.Post(std::move(job));
}

int qtn_player::PrepareSeeks() {
  TakeSentSettings();
  DropExactnessOnNewSettings();
  // Back where it was afterwards, exact or not as it was, with a pending
  // stepped seek still pending.
  const bool wasExact = exact;
  const bool wasSeeking = seeking;
  const uint64_t wasTarget = seekTarget;
  const EngineState here = engine.State();
  seekTarget = std::min(engine.SongFrames(1), EndFrame());
  MoveNear(seekTarget);
  seeking = true;
  const int code = RunSeek(here, wasExact);
  Restore(here);
  exact = wasExact;
  seeking = wasSeeking;
  seekTarget = wasTarget;
  Publish();
  return code;
}
