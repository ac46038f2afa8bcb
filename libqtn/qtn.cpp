// The C API: a thin shell over the engine that turns its results into
// codes and keeps a song's position, loop limit and start state.
#include "qtn.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "song/cp437.h"
#include "synth/engine.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

int CodeOf(SongRefusal refusal) {
  switch (refusal) {
    case SongRefusal::None: return QTN_OK;
    case SongRefusal::TooShort: return QTN_E_TOO_SHORT;
    case SongRefusal::BadMagic: return QTN_E_BAD_MAGIC;
    case SongRefusal::PackedSizeZero: return QTN_E_PACKED_SIZE_ZERO;
    case SongRefusal::UnpackFailed: return QTN_E_UNPACK_FAILED;
    case SongRefusal::BadVoiceCount: return QTN_E_BAD_VOICE_COUNT;
    case SongRefusal::ZeroTickRate: return QTN_E_ZERO_TICK_RATE;
    case SongRefusal::TickRateTooHigh: return QTN_E_TICK_RATE_TOO_HIGH;
    case SongRefusal::NoRows: return QTN_E_NO_ROWS;
    case SongRefusal::LoopRowOutOfRange: return QTN_E_LOOP_ROW;
    case SongRefusal::TooLarge: return QTN_E_TOO_LARGE;
  }
  return QTN_EINVAL;
}

static_assert(QTN_PLAYER_RATE == kPlayerRate);
static_assert(QTN_MAX_VOICES == kMaxVoices);
static_assert(QTN_HEADER_SIZE == kSongHeaderSize);
static_assert(QTN_MAX_ROW_BYTES == kMaxRowBytes);
static_assert(QTN_SCOPE_FRAMES == kAudioBufferFrames);
static_assert(2 * QTN_WAVE_SIZE == kInstrumentWaveSize);
static_assert(sizeof(qtn_snapshot{}.weights) == kWeightCount);

// Everything the sound from here on depends on, besides the song, the
// instrument, the mutes and the fold: what a checkpoint keeps.
struct EngineState {
  struct Voice {
    uint32_t increment, phase;
    uint8_t pulse, volume, cutoff, filterLevel, leftShift, rightShift, latchedPulse, lastPhaseByte;
    bool noise;
    uint8_t unused[3];  // no padding: equal states are equal bytes
  } voices[kMaxVoices];
  struct Row {
    uint16_t pitchWord;
    uint8_t pulseWidth, waveform, volume, cutoff;
  } rows[kMaxVoices];
  uint64_t position;
  uint32_t currentRow, tickCountdown, tickRemainder, playTime;
};

static_assert(std::has_unique_object_representations_v<EngineState>);

// Tells one song from another for a saved state: the header, the row count
// and the first rows, cheap at any size.
uint64_t SongKey(const Song& song) {
  uint64_t h = 0xcbf29ce484222325u;
  auto mix = [&](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3u;
  };
  mix(song.SongImage.get(), kSongHeaderSize);
  const uint32_t rows = song.RowCount;
  mix(reinterpret_cast<const uint8_t*>(&rows), sizeof rows);
  mix(song.SongImage.get() + song.DataOffset, std::min<size_t>(song.ImageSize - song.DataOffset, 4096));
  return h;
}

void SaveState(const Engine& e, uint64_t position, EngineState& s) {
  for (int v = 0; v < kMaxVoices; ++v) {
    const VoiceRegister& g = e.VoiceRegisters[v];
    s.voices[v] = {g.increment.load(kRelaxed),   g.phase.load(kRelaxed),        g.pulse.load(kRelaxed),
                   g.volume.load(kRelaxed),      g.cutoff.load(kRelaxed),       g.filterLevel.load(kRelaxed),
                   g.leftShift.load(kRelaxed),   g.rightShift.load(kRelaxed),   g.latchedPulse.load(kRelaxed),
                   g.lastPhaseByte.load(kRelaxed), g.noise.load(kRelaxed), {}};
    const ChannelRow& r = e.ChannelRows[v];
    s.rows[v] = {r.pitchWord.load(kRelaxed), r.pulseWidth.load(kRelaxed), r.waveform.load(kRelaxed),
                 r.volume.load(kRelaxed), r.cutoff.load(kRelaxed)};
  }
  s.position = position;
  s.currentRow = e.CurrentRow.load(kRelaxed);
  s.tickCountdown = e.TickCountdown.load(kRelaxed);
  s.tickRemainder = e.TickRemainder;
  s.playTime = e.PlayTime.load(kRelaxed);
}

void LoadState(const EngineState& s, Engine& e) {
  for (int v = 0; v < kMaxVoices; ++v) {
    VoiceRegister& g = e.VoiceRegisters[v];
    const EngineState::Voice& f = s.voices[v];
    g.increment.store(f.increment, kRelaxed);
    g.phase.store(f.phase, kRelaxed);
    g.pulse.store(f.pulse, kRelaxed);
    g.volume.store(f.volume, kRelaxed);
    g.cutoff.store(f.cutoff, kRelaxed);
    g.filterLevel.store(f.filterLevel, kRelaxed);
    g.leftShift.store(f.leftShift, kRelaxed);
    g.rightShift.store(f.rightShift, kRelaxed);
    g.latchedPulse.store(f.latchedPulse, kRelaxed);
    g.lastPhaseByte.store(f.lastPhaseByte, kRelaxed);
    g.noise.store(f.noise, kRelaxed);
    ChannelRow& r = e.ChannelRows[v];
    r.pitchWord.store(s.rows[v].pitchWord, kRelaxed);
    r.pulseWidth.store(s.rows[v].pulseWidth, kRelaxed);
    r.waveform.store(s.rows[v].waveform, kRelaxed);
    r.volume.store(s.rows[v].volume, kRelaxed);
    r.cutoff.store(s.rows[v].cutoff, kRelaxed);
  }
  e.CurrentRow.store(s.currentRow, kRelaxed);
  e.TickCountdown.store(s.tickCountdown, kRelaxed);
  e.TickRemainder = s.tickRemainder;
  e.PlayTime.store(s.playTime, kRelaxed);
}

constexpr uint64_t kCheckpointFrames = QTN_CHECKPOINT_FRAMES;
static_assert(sizeof(EngineState) <= 256, "qtn.h states a checkpoint's size");
static_assert(std::is_trivially_copyable_v<EngineState>);
static_assert(kCheckpointFrames % kAudioBufferFrames == 0);

// What a render leaves for a screen: published whole at the end of each
// render and read whole, so a screen never mixes two moments.
struct RenderRecord {
  uint64_t position;
  uint32_t row;
  uint32_t playTime;
  uint32_t scopeFrames;
  qtn_voice_snapshot voices[kMaxVoices];
  int16_t scope[QTN_SCOPE_FRAMES];
};
constexpr uint8_t kFresh = 4;  // the middle record is newer than the reader's

// The seek index: a fixed number of checkpoints, slot k holding the state at
// frame k * step. A play or a seek past the last slot doubles the step and
// keeps every other checkpoint, so the index never grows, whatever the
// song's length, and a seek to a point once passed renders at most one step.
// Each checkpoint is tagged with the settings (mutes, fold, instrument) it
// was made under; one of other settings is passed over.
struct Checkpoint {
  EngineState state;
  uint32_t settings;
  uint32_t valid;
};
constexpr size_t kIndexSlots = 4096;
static_assert(kIndexSlots * sizeof(Checkpoint) <= QTN_SEEK_INDEX_BYTES);

class SeekIndex {
 public:
  // Empty, with the first step.
  void Reset() {
    Acquire(true);
    for (size_t k = 0; k < kIndexSlots; ++k) slots_[k].valid = 0;
    step_.store(kCheckpointFrames, kRelaxed);
    Release();
  }

  // Keeps `state` if its position falls on a slot. The renderer passes
  // `wait` false: when another thread holds the index it skips the
  // checkpoint rather than wait, as the next one will do.
  void Record(const EngineState& state, uint32_t settings, bool wait) {
    if (!Acquire(wait)) return;
    const uint64_t at = state.position;
    while (at / Step() >= kIndexSlots) Thin();
    if (at % Step() == 0) {
      Checkpoint& c = slots_[at / Step()];
      if (!c.valid || c.settings != settings) c = Checkpoint{state, settings, 1};
    }
    Release();
  }

  // The state of the furthest checkpoint at or before `frame` made under
  // `settings`; false when there is none.
  bool Before(uint64_t frame, uint32_t settings, EngineState& out) {
    Acquire(true);
    bool found = false;
    for (size_t k = static_cast<size_t>(std::min<uint64_t>(frame / Step(), kIndexSlots - 1)) + 1; k-- > 0;) {
      const Checkpoint& c = slots_[k];
      if (c.valid && c.settings == settings) {
        out = c.state;
        found = true;
        break;
      }
    }
    Release();
    return found;
  }

  // Frames between two slots; any thread.
  uint64_t Step() const { return step_.load(kRelaxed); }

 private:
  void Thin() {
    step_.store(Step() * 2, kRelaxed);
    for (size_t k = 0; k < kIndexSlots / 2; ++k) slots_[k] = slots_[2 * k];
    for (size_t k = kIndexSlots / 2; k < kIndexSlots; ++k) slots_[k].valid = 0;
  }
  bool Acquire(bool wait) {
    while (busy_.exchange(true, std::memory_order_acquire)) {
      if (!wait) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void Release() { busy_.store(false, std::memory_order_release); }

  // Allocated once, never touched past the slots in use.
  std::unique_ptr<Checkpoint[]> slots_{new Checkpoint[kIndexSlots]};
  std::atomic<uint64_t> step_{kCheckpointFrames};
  std::atomic<bool> busy_{false};
};

// What a worker needs to render a seek apart from the player: a copy of the
// song (the rows are shared) and the settings of the sound.
struct SeekJob {
  Song song;
  uint64_t target = 0;
  uint64_t generation = 0;
  uint32_t settings = 0;
  bool muted[kMaxVoices] = {};
  bool fold = false;
  uint8_t waves[kInstrumentWaveSize] = {};
  EngineState start{};  // the song's start, where a seek with no checkpoint begins
  bool ends = false;    // the target is a finite play's end: nothing to render
};

// The state a saved-state blob holds: the engine state and what it is only
// valid for.
struct SavedState {
  uint32_t magic;
  uint32_t rate;
  uint64_t song;  // SongKey of the song it was saved from
  uint32_t exact;
  uint32_t reserved;
  EngineState state;
};
constexpr uint32_t kSavedStateMagic = 0x31534E51;  // "QNS1"

}  // namespace

struct qtn_player {
  explicit qtn_player(unsigned rate) : engine(rate) {}
  ~qtn_player() { StopWorker(); }

  Engine engine;
  // The position is where a render from the start, with the current mutes,
  // fold and instrument, would be. A jump by row or a change of those ends it.
  bool exact = true;
  int64_t loops = -1;
  uint64_t fadeFrames = 0;
  uint64_t endFrame = UINT64_MAX;  // qtn_player_set_end's
  // Written by the render, read by the meters of another thread.
  std::atomic<uint64_t> position{0};
  // Three records passed between the renderer (back) and a reader
  // (front) through `middle`, so that neither ever waits for the other.
  mutable std::array<RenderRecord, 3> records{};
  uint8_t back = 0;
  mutable uint8_t front = 1;
  mutable std::atomic<uint8_t> middle{2};

  // The rendering side's state as one record for the screens.
  void Publish() {
    RenderRecord& r = records[back];
    const Engine& e = engine;
    r.position = position.load(kRelaxed);
    r.row = e.CurrentRow.load(kRelaxed);
    r.playTime = e.PlayTime.load(kRelaxed);
    for (int v = 0; v < kMaxVoices; ++v) {
      const ChannelRow& row = e.ChannelRows[v];
      const VoiceRegister& g = e.VoiceRegisters[v];
      qtn_voice_snapshot& o = r.voices[v];
      const uint16_t pitchWord = row.pitchWord.load(kRelaxed);
      o.pitch_word = pitchWord;
      o.note = NoteOf(pitchWord);
      o.octave = OctaveOf(pitchWord);
      o.noise = NoiseOf(pitchWord) ? 1 : 0;
      o.left_level = LeftLevelOf(pitchWord);
      o.right_level = RightLevelOf(pitchWord);
      o.row_pulse = row.pulseWidth.load(kRelaxed);
      o.waveform = row.waveform.load(kRelaxed);
      o.row_volume = row.volume.load(kRelaxed);
      o.row_cutoff = row.cutoff.load(kRelaxed);
      o.volume = g.volume.load(kRelaxed);
      o.pulse = g.pulse.load(kRelaxed);
      o.cutoff = g.cutoff.load(kRelaxed);
      o.left_shift = g.leftShift.load(kRelaxed);
      o.right_shift = g.rightShift.load(kRelaxed);
      o.increment = g.increment.load(kRelaxed);
      o.phase = g.phase.load(kRelaxed);
      o.filter_level = g.filterLevel.load(kRelaxed);
      o.muted = 0;  // the reader's: mutes are the control side's
    }
    r.scopeFrames = std::min<uint32_t>(e.ScopeFrames.load(kRelaxed), QTN_SCOPE_FRAMES);
    for (uint32_t i = 0; i < r.scopeFrames; ++i) r.scope[i] = e.ScopeBuffer[i].load(kRelaxed);
    back = middle.exchange(static_cast<uint8_t>(back | kFresh), std::memory_order_acq_rel) & 3;
  }

  const RenderRecord& LatestRecord() const {
    if (middle.load(kRelaxed) & kFresh) front = middle.exchange(front, std::memory_order_acq_rel) & 3;
    return records[front];
  }
  EngineState start{};
  uint64_t songKey = 0;     // tells a saved state's song from another
  std::string commentUtf8;  // the song's comment, converted once at load

  SeekIndex index;
  // The control calls that change the sound bump settings; checkpoints made
  // under other settings are passed over.
  std::atomic<uint32_t> settings{0};
  uint32_t renderSettings = 0;  // the settings the position's exactness holds for

  bool live = false;  // the song is qtn_player_live_start's one row

  // A pending stepped seek (qtn_player_seek_begin).
  bool seeking = false;
  uint64_t seekTarget = 0;
  std::atomic<uint32_t> interrupts{0};

  bool Loaded() const { return engine.song.Loaded(); }

  uint64_t EndFrame() const {
    return std::min(endFrame, loops < 0 ? UINT64_MAX : engine.SongFrames(static_cast<uint64_t>(loops)));
  }

  void SoundChanged() { settings.fetch_add(1, kRelaxed); }

  // Exactness holds only for the settings the play was made under.
  void CheckSettings() {
    const uint32_t now = settings.load(kRelaxed);
    if (now == renderSettings) return;
    renderSettings = now;
    exact = false;
  }

  // Renders `frames` frames from the position (at most to EndFrame, which
  // the caller has checked), keeping checkpoints on the way. `wait`: whether
  // the index may be waited for (not by the renderer).
  void RenderFrom(uint64_t at, int16_t* stereo, size_t frames, bool wait) {
    uint8_t* out = reinterpret_cast<uint8_t*>(stereo);
    while (frames > 0) {
      CheckSettings();
      if (exact && at % kCheckpointFrames == 0 && at % index.Step() == 0) {
        EngineState here;
        SaveState(engine, at, here);
        index.Record(here, renderSettings, wait);
      }
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(frames, kCheckpointFrames - at % kCheckpointFrames));
      engine.RenderFrames(out, piece);
      at += piece;
      position.store(at, kRelaxed);
      out += piece * kBytesPerFrame;
      frames -= piece;
    }
  }

  void ApplyFade(int16_t* stereo, uint64_t at, size_t n) {
    const uint64_t end = EndFrame();
    if (fadeFrames == 0 || end == UINT64_MAX) return;
    const uint64_t fade = std::min(fadeFrames, end);
    const uint64_t fadeStart = end - fade;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t frame = at + i;
      if (frame < fadeStart) continue;
      const unsigned __int128 r = end - 1 - frame;
      const unsigned __int128 whole = static_cast<unsigned __int128>(fade) * fade;
      for (int c = 0; c < 2; ++c) {
        const int64_t sample = stereo[2 * i + c];
        const int64_t magnitude = static_cast<int64_t>(static_cast<unsigned __int128>(sample < 0 ? -sample : sample) * r * r / whole);
        stereo[2 * i + c] = static_cast<int16_t>(sample < 0 ? -magnitude : magnitude);
      }
    }
  }

  size_t Render(int16_t* stereo, size_t frames) {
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

  void Restore(const EngineState& state) {
    LoadState(state, engine);
    position.store(state.position, kRelaxed);
    exact = true;
  }

  // The nearest exact starting point for `frame`: a checkpoint, or where
  // the player already is when that is closer.
  void MoveNear(uint64_t frame) {
    EngineState best = start;
    index.Before(frame, renderSettings, best);
    const uint64_t at = position.load(kRelaxed);
    if (exact && at <= frame && at >= best.position) return;
    Restore(best);
  }

  // Sets up a seek to `frame`; false when nothing is left to render.
  bool Begin(uint64_t frame) {
    CancelAsync();
    CheckSettings();
    seeking = false;
    const uint64_t end = EndFrame();
    if (frame >= end) {
      // Past a finite play's end: the play is over, nothing to render.
      position.store(end, kRelaxed);
      exact = false;
      return false;
    }
    seekTarget = frame;
    MoveNear(seekTarget);
    seeking = true;
    return true;
  }

  // Renders at most `budget` frames toward the pending seek; true when done.
  bool Continue(uint64_t budget) {
    int16_t scratch[2 * kAudioBufferFrames];
    while (budget > 0) {
      CheckSettings();
      if (!exact) MoveNear(seekTarget);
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

  // Runs the pending seek to its end. Interrupted, the player is put back
  // where it was before `here` was saved: never at a point in between.
  int RunSeek(const EngineState& here, bool hereExact) {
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

  // ------------------------------------------------ seeks on the worker
  //
  // The control thread posts a SeekJob and bumps `wanted`; the worker renders
  // a copy of the engine from the nearest checkpoint to the target and leaves
  // the state in `result`, flagged by `ready` (the job's generation); the
  // next render takes it over with one copy. `wanted` 0 cancels.
  static constexpr uint64_t kTaking = uint64_t{1} << 63;  // the renderer is copying `result`
  std::thread worker;
  std::mutex jobLock;
  std::condition_variable jobPosted;
  SeekJob job;           // under jobLock
  bool quit = false;     // under jobLock
  uint64_t generations = 0;
  std::atomic<uint64_t> wanted{0};
  std::atomic<uint64_t> ready{0};
  EngineState result{};
  bool resultEnds = false;       // the target was the play's end: only the position moves
  uint32_t resultSettings = 0;
  std::unique_ptr<Engine> shadow;  // the worker's engine, built on first use

  void CancelAsync() {
    wanted.store(0, std::memory_order_seq_cst);
    // A take-over already under way finishes first; it was before the cancel.
    while (ready.load(std::memory_order_acquire) & kTaking) std::this_thread::yield();
  }

  // The renderer's side: the one copy that moves the play to the target.
  void TakeOverSeek() {
    uint64_t r = ready.load(std::memory_order_acquire);
    if (r == 0 || (r & kTaking)) return;
    if (!ready.compare_exchange_strong(r, r | kTaking, std::memory_order_acquire)) return;
    if (wanted.load(std::memory_order_acquire) == r) {
      if (resultEnds) {
        position.store(result.position, kRelaxed);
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

  int PostAsync(uint64_t frame) {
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
      job.settings = settings.load(kRelaxed);
      for (int v = 0; v < kMaxVoices; ++v) job.muted[v] = engine.VoiceMuted[v].load(kRelaxed);
      job.fold = engine.FoldPulse.load(kRelaxed);
      for (int i = 0; i < kInstrumentWaveSize; ++i) job.waves[i] = engine.InstrumentWaves[i].load(kRelaxed);
      wanted.store(job.generation, std::memory_order_release);
    }
    jobPosted.notify_one();
    return QTN_OK;
  }

  void StopWorker() {
    {
      std::lock_guard lock(jobLock);
      quit = true;
    }
    wanted.store(0);
    jobPosted.notify_one();
    if (worker.joinable()) worker.join();
  }

  void WorkerLoop() {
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

  void RunJob(const SeekJob& j) {
    if (!shadow) shadow = std::make_unique<Engine>(engine.OutputRate);
    Engine& e = *shadow;
    e.song = j.song;
    e.PrepareTicks();
    for (int v = 0; v < kMaxVoices; ++v) e.VoiceMuted[v].store(j.muted[v], kRelaxed);
    e.FoldPulse.store(j.fold, kRelaxed);
    for (int i = 0; i < kInstrumentWaveSize; ++i) e.InstrumentWaves[i].store(j.waves[i], kRelaxed);
    const bool ends = j.ends;
    EngineState s = j.start;
    if (!ends) index.Before(j.target, j.settings, s);
    LoadState(s, e);
    uint64_t at = s.position;
    uint8_t scratch[kAudioBufferFrames * kBytesPerFrame];
    while (!ends && at < j.target) {
      if (wanted.load(kRelaxed) != j.generation) return;
      if (at % kCheckpointFrames == 0 && at % index.Step() == 0) {
        EngineState here;
        SaveState(e, at, here);
        index.Record(here, j.settings, true);
      }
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
    SaveState(e, at, result);
    result.position = j.target;
    resultEnds = ends;
    resultSettings = j.settings;
    ready.store(j.generation, std::memory_order_release);
    e.song = Song{};
  }
};

extern "C" {

unsigned qtn_version(void) { return (QTN_VERSION_MAJOR << 16) | (QTN_VERSION_MINOR << 8) | QTN_VERSION_PATCH; }

#define QTN_TEXT(x) #x
#define QTN_VERSION_TEXT(major, minor, patch) QTN_TEXT(major) "." QTN_TEXT(minor) "." QTN_TEXT(patch)

const char* qtn_version_string(void) {
  return QTN_VERSION_TEXT(QTN_VERSION_MAJOR, QTN_VERSION_MINOR, QTN_VERSION_PATCH);
}

const char* qtn_strerror(int code) {
  switch (code) {
    case QTN_OK: return "success";
    case QTN_EINVAL: return "invalid argument";
    case QTN_ENOMEM: return "out of memory";
    case QTN_ERATE: return "output rate outside 8000 to 192000";
    case QTN_ENOSONG: return "no song loaded";
    case QTN_EINTR: return "seek interrupted";
    case QTN_E_TOO_SHORT: return RefusalText(SongRefusal::TooShort);
    case QTN_E_BAD_MAGIC: return RefusalText(SongRefusal::BadMagic);
    case QTN_E_PACKED_SIZE_ZERO: return RefusalText(SongRefusal::PackedSizeZero);
    case QTN_E_UNPACK_FAILED: return RefusalText(SongRefusal::UnpackFailed);
    case QTN_E_BAD_VOICE_COUNT: return RefusalText(SongRefusal::BadVoiceCount);
    case QTN_E_ZERO_TICK_RATE: return RefusalText(SongRefusal::ZeroTickRate);
    case QTN_E_TICK_RATE_TOO_HIGH: return RefusalText(SongRefusal::TickRateTooHigh);
    case QTN_E_NO_ROWS: return RefusalText(SongRefusal::NoRows);
    case QTN_E_LOOP_ROW: return RefusalText(SongRefusal::LoopRowOutOfRange);
    case QTN_E_TOO_LARGE: return RefusalText(SongRefusal::TooLarge);
    default: return "unknown error";
  }
}

int qtn_probe(const void* header, size_t size, uint64_t file_size) {
  if (header == nullptr) return QTN_EINVAL;
  if (size < kSongHeaderSize || file_size < kSongHeaderSize) return QTN_E_TOO_SHORT;
  return CodeOf(ProbeSongHeader(static_cast<const uint8_t*>(header), file_size));
}

qtn_player* qtn_player_new(unsigned output_rate, int* error) {
  auto fail = [&](int code) -> qtn_player* {
    if (error != nullptr) *error = code;
    return nullptr;
  };
  if (output_rate < QTN_MIN_RATE || output_rate > QTN_MAX_RATE) return fail(QTN_ERATE);
  qtn_player* p = nullptr;
  try {
    p = new qtn_player(output_rate);
  } catch (const std::bad_alloc&) {
    return fail(QTN_ENOMEM);
  }
  if (error != nullptr) *error = QTN_OK;
  return p;
}

void qtn_player_free(qtn_player* p) {
  if (p == nullptr) return;
  delete p;
}

int qtn_player_load(qtn_player* p, const void* data, size_t size) {
  if (p == nullptr || (data == nullptr && size > 0)) return QTN_EINVAL;
  p->CancelAsync();
  p->commentUtf8.clear();
  p->seeking = false;
  p->live = false;
  SongRefusal refusal;
  try {
    refusal = p->engine.LoadSongFromBytes(std::string_view(static_cast<const char*>(data), size));
  } catch (const std::bad_alloc&) {
    p->engine.ReleaseSong();
    return QTN_ENOMEM;
  }
  if (refusal != SongRefusal::None) return CodeOf(refusal);
  try {
    p->commentUtf8 = Cp437ToUtf8(p->engine.song.CommentText);
  } catch (const std::bad_alloc&) {
    p->engine.ReleaseSong();
    return QTN_ENOMEM;
  }
  p->engine.StartSong();
  SaveState(p->engine, 0, p->start);
  p->songKey = SongKey(p->engine.song);
  // Checkpoints a worker may still make of the last song carry the old
  // settings and are passed over.
  p->SoundChanged();
  p->renderSettings = p->settings.load(kRelaxed);
  p->index.Reset();
  p->exact = true;
  p->position.store(0, kRelaxed);
  p->Publish();
  return QTN_OK;
}

void qtn_player_unload(qtn_player* p) {
  if (p == nullptr) return;
  p->CancelAsync();
  p->engine.ReleaseSong();
  p->seeking = false;
  p->live = false;
}

size_t qtn_player_render(qtn_player* p, int16_t* stereo, size_t frames) {
  if (p == nullptr || stereo == nullptr || !p->Loaded()) return 0;
  return p->Render(stereo, frames);
}

int qtn_player_info(const qtn_player* p, qtn_song_info* info) {
  if (p == nullptr || info == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  info->voices = p->engine.song.VoiceCount;
  info->interleaved = p->engine.song.RowsInterleaved ? 1 : 0;
  info->packed = (p->engine.song.SongFlags & kFlagPacked) ? 1 : 0;
  info->tick_rate = p->engine.song.TickRate;
  info->rows = p->engine.song.RowCount;
  info->loop_row = p->engine.song.LoopRow;
  // Nominal where the rate makes ticks of unequal length.
  info->frames_per_tick = static_cast<unsigned>((p->engine.TickStep + kPlayerRate / 2) / kPlayerRate);
  info->frames_to_end = p->engine.SongFrames(0);
  info->loop_frames = p->engine.SongFrames(1) - info->frames_to_end;
  info->comment = p->engine.song.CommentText.c_str();
  info->comment_length = p->engine.song.CommentText.size();
  info->comment_utf8 = p->commentUtf8.c_str();
  return QTN_OK;
}

size_t qtn_player_rows(const qtn_player* p, const uint8_t** rows) {
  if (p == nullptr || !p->Loaded()) return 0;
  const Song& song = p->engine.song;
  if (rows != nullptr) *rows = song.SongImage.get() + song.DataOffset;
  return song.ImageSize - song.DataOffset;
}

uint64_t qtn_player_song_frames(const qtn_player* p, uint64_t loops) {
  if (p == nullptr || !p->Loaded()) return 0;
  return p->engine.SongFrames(loops);
}

int qtn_player_lengths(const qtn_player* p, qtn_lengths* out) {
  if (p == nullptr || out == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  const Engine& e = p->engine;
  const double rate = e.OutputRate;
  out->intro_rows = e.song.LoopRow;
  out->loop_rows = e.song.RowCount - e.song.LoopRow;
  out->intro_frames = e.TickStartFrame(e.song.LoopRow);
  out->default_frames = e.SongFrames(1);
  out->loop_frames = e.SongFrames(1) - e.SongFrames(0);
  out->intro_seconds = static_cast<double>(out->intro_frames) / rate;
  out->loop_seconds = static_cast<double>(out->loop_frames) / rate;
  out->default_seconds = static_cast<double>(out->default_frames) / rate;
  return QTN_OK;
}

int qtn_player_set_loops(qtn_player* p, long loops) {
  if (p == nullptr) return QTN_EINVAL;
  p->loops = loops < 0 ? -1 : loops;
  return QTN_OK;
}

int qtn_player_set_end(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  p->endFrame = frame;
  return QTN_OK;
}

int qtn_player_set_fade(qtn_player* p, uint64_t frames) {
  if (p == nullptr) return QTN_EINVAL;
  p->fadeFrames = frames;
  return QTN_OK;
}

uint32_t qtn_player_row(const qtn_player* p) {
  if (p == nullptr || !p->Loaded()) return 0;
  return p->engine.CurrentRow.load(kRelaxed);
}

uint64_t qtn_player_position(const qtn_player* p) { return p != nullptr && p->Loaded() ? p->position.load(kRelaxed) : 0; }

int qtn_player_seek_row(qtn_player* p, uint32_t row) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  if (row >= p->engine.song.RowCount) return QTN_EINVAL;
  p->CancelAsync();
  p->seeking = false;
  p->engine.CurrentRow.store(row, kRelaxed);
  p->position.store(p->engine.TickStartFrame(row), kRelaxed);
  p->exact = false;
  p->Publish();
  return QTN_OK;
}

int qtn_player_seek_second(qtn_player* p, int forward) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  const uint32_t second = p->engine.song.TickRate;
  const uint32_t row = p->engine.CurrentRow.load(kRelaxed);
  // Within the last second the jump forward wraps to the song's start, not
  // to the loop row.
  if (forward) return qtn_player_seek_row(p, uint64_t{row} + second < p->engine.song.RowCount ? row + second : 0);
  return qtn_player_seek_row(p, row > second ? row - second : 0);
}

int qtn_player_seek_frame(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  EngineState here;
  SaveState(p->engine, p->position.load(kRelaxed), here);
  const bool exact = p->exact;
  if (!p->Begin(frame)) {
    p->Publish();
    return QTN_OK;
  }
  return p->RunSeek(here, exact);
}

int qtn_player_prepare_seeks(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  p->CheckSettings();
  // Back where it was afterwards, exact or not as it was, with a pending
  // stepped seek still pending.
  const bool exact = p->exact;
  const bool seeking = p->seeking;
  const uint64_t seekTarget = p->seekTarget;
  EngineState here;
  SaveState(p->engine, p->position.load(kRelaxed), here);
  p->seekTarget = std::min(p->engine.SongFrames(1), p->EndFrame());
  p->MoveNear(p->seekTarget);
  p->seeking = true;
  const int code = p->RunSeek(here, exact);
  p->Restore(here);
  p->exact = exact;
  p->seeking = seeking;
  p->seekTarget = seekTarget;
  p->Publish();
  return code;
}

int qtn_player_seek_begin(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  p->Begin(frame);
  p->Publish();
  return QTN_OK;
}

int qtn_player_seek_continue(qtn_player* p, size_t max_frames) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  if (!p->seeking) return 0;
  const bool done = p->Continue(max_frames);
  p->Publish();
  return done ? 0 : 1;
}

int qtn_player_seeking(const qtn_player* p) { return p != nullptr && p->Loaded() && p->seeking ? 1 : 0; }

int qtn_player_seek_async(qtn_player* p, uint64_t frame) {
  if (p == nullptr || p->live) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  return p->PostAsync(frame);
}

int qtn_player_seek_pending(const qtn_player* p) {
  return p != nullptr && p->wanted.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

void qtn_player_seek_cancel(qtn_player* p) {
  if (p != nullptr) p->CancelAsync();
}

size_t qtn_player_state_size(void) { return sizeof(SavedState); }

int qtn_player_save_state(const qtn_player* p, void* out, size_t size) {
  if (p == nullptr || out == nullptr || size != sizeof(SavedState)) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  SavedState saved;
  // Whole bytes, padding included, so that equal states save equal bytes.
  std::memset(&saved, 0, sizeof saved);
  saved.magic = kSavedStateMagic;
  saved.rate = p->engine.OutputRate;
  saved.song = p->songKey;
  saved.exact = p->exact ? 1 : 0;
  SaveState(p->engine, p->position.load(kRelaxed), saved.state);
  std::memcpy(out, &saved, sizeof saved);
  return QTN_OK;
}

int qtn_player_restore_state(qtn_player* p, const void* in, size_t size) {
  if (p == nullptr || in == nullptr || size != sizeof(SavedState)) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  SavedState saved;
  std::memcpy(&saved, in, sizeof saved);
  if (saved.magic != kSavedStateMagic || saved.rate != p->engine.OutputRate || saved.song != p->songKey) return QTN_EINVAL;
  const EngineState& s = saved.state;
  if (s.currentRow >= p->engine.song.RowCount || s.tickRemainder >= kPlayerRate) return QTN_EINVAL;
  p->seeking = false;
  p->CheckSettings();
  p->Restore(s);
  p->exact = saved.exact != 0;
  p->Publish();
  return QTN_OK;
}

void qtn_player_interrupt(qtn_player* p) {
  if (p != nullptr) p->interrupts.fetch_add(1, kRelaxed);
}

int qtn_player_live_start(qtn_player* p, unsigned voices, unsigned tick_rate) {
  if (p == nullptr || voices < 1 || voices > kMaxVoices || tick_rate < 1 || tick_rate > 0xFFFF) return QTN_EINVAL;
  // A one-row song that loops on its row: the row is what live_row sets.
  uint8_t file[kSongHeaderSize + kMaxVoices * kChannelRowBytes] = {'O', 'R', 'B',
                                                                    static_cast<uint8_t>(voices | kFlagInterleaved),
                                                                    static_cast<uint8_t>(tick_rate),
                                                                    static_cast<uint8_t>(tick_rate >> 8)};
  const int code = qtn_player_load(p, file, kSongHeaderSize + voices * kChannelRowBytes);
  if (code != QTN_OK) return code;
  p->live = true;
  return QTN_OK;
}

int qtn_player_live_row(qtn_player* p, const uint8_t* row, size_t size) {
  if (p == nullptr || row == nullptr || !p->live || !p->Loaded()) return QTN_EINVAL;
  const Song& song = p->engine.song;
  if (size != song.RowBytes) return QTN_EINVAL;
  std::memcpy(song.SongImage.get() + song.DataOffset, row, size);
  return QTN_OK;
}

uint64_t qtn_player_frames_to_tick(const qtn_player* p) {
  return p != nullptr && p->Loaded() ? p->engine.TickCountdown.load(kRelaxed) : 0;
}

int qtn_player_mute(qtn_player* p, unsigned voice, int on) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  p->engine.VoiceMuted[voice].store(on != 0, kRelaxed);
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_muted(const qtn_player* p, unsigned voice) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  return p->engine.VoiceMuted[voice].load(kRelaxed) ? 1 : 0;
}

int qtn_player_set_fold(qtn_player* p, int on) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.FoldPulse.store(on != 0, kRelaxed);
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_fold(const qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  return p->engine.FoldPulse.load(kRelaxed) ? 1 : 0;
}

int qtn_player_load_preset(qtn_player* p, int preset) {
  if (p == nullptr || preset < 0 || preset > 2) return QTN_EINVAL;
  p->engine.LoadHarmonicPreset(preset);
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_randomise_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.RandomiseBank(bank);
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_clear_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.ClearBank(bank);
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_swap_banks(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.SwapBanks();
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_step_harmonic(qtn_player* p, int harmonic, int down) {
  if (p == nullptr || harmonic < 0 || harmonic > 7) return QTN_EINVAL;
  p->engine.StepHarmonic(harmonic, down != 0);
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_toggle_edit_bank(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.ToggleEditBank();
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_set_source_wave(qtn_player* p, int bank, int shifted) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.SetBaseWave(bank, shifted ? p->engine.ShiftedSineWave : p->engine.SineWave);
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_weights(const qtn_player* p, uint8_t weights[16]) {
  if (p == nullptr || weights == nullptr) return QTN_EINVAL;
  std::memcpy(weights, p->engine.HarmonicWeights, kWeightCount);
  return p->engine.EditBank == 0 ? 0 : 1;
}

int qtn_player_set_weights(qtn_player* p, const uint8_t weights[16]) {
  if (p == nullptr || weights == nullptr) return QTN_EINVAL;
  if (std::any_of(weights, weights + kWeightCount, [](uint8_t w) { return w > 63; })) return QTN_EINVAL;
  std::memcpy(p->engine.HarmonicWeights, weights, kWeightCount);
  p->engine.BuildInstrumentWaves();
  p->SoundChanged();
  return QTN_OK;
}

int qtn_player_source_wave(const qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  return std::memcmp(p->engine.BaseWaves[bank], p->engine.ShiftedSineWave, kSourceWaveSize) == 0 ? 1 : 0;
}

int qtn_player_voice(const qtn_player* p, unsigned voice, qtn_voice_state* out) {
  if (p == nullptr || out == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  const ChannelRow& row = p->engine.ChannelRows[voice];
  const VoiceRegister& g = p->engine.VoiceRegisters[voice];
  const uint16_t pitchWord = row.pitchWord.load(kRelaxed);
  out->note = NoteOf(pitchWord);
  out->octave = OctaveOf(pitchWord);
  out->noise = NoiseOf(pitchWord) ? 1 : 0;
  out->volume = g.volume.load(kRelaxed);
  out->row_volume = row.volume.load(kRelaxed);
  out->pulse = g.pulse.load(kRelaxed);
  out->cutoff = g.cutoff.load(kRelaxed);
  out->muted = p->engine.VoiceMuted[voice].load(kRelaxed) ? 1 : 0;
  return QTN_OK;
}

size_t qtn_player_scope(const qtn_player* p, int16_t* left, size_t max) {
  if (p == nullptr || left == nullptr) return 0;
  const size_t n = std::min<size_t>({max, p->engine.ScopeFrames.load(kRelaxed), kAudioBufferFrames});
  for (size_t i = 0; i < n; ++i) left[i] = p->engine.ScopeBuffer[i].load(kRelaxed);
  return n;
}

uint32_t qtn_player_play_time(const qtn_player* p) { return p == nullptr ? 0 : p->engine.PlayTime.load(kRelaxed); }

namespace {

void ReadSnapshot(const qtn_player& p, qtn_snapshot& out) {
  const Engine& e = p.engine;
  const RenderRecord& r = p.LatestRecord();
  out.output_rate = e.OutputRate;
  out.loaded = p.Loaded() ? 1 : 0;
  out.position = p.Loaded() ? r.position : 0;
  out.row = p.Loaded() ? r.row : 0;
  out.play_time = r.playTime;
  out.voices = p.Loaded() ? e.song.VoiceCount : 0;
  for (int v = 0; v < kMaxVoices; ++v) {
    out.voice[v] = r.voices[v];
    out.voice[v].muted = e.VoiceMuted[v].load(kRelaxed) ? 1 : 0;
  }
  for (int i = 0; i < kInstrumentWaveSize; ++i) out.waves[i / QTN_WAVE_SIZE][i % QTN_WAVE_SIZE] = e.InstrumentWaves[i].load(kRelaxed);
  std::memcpy(out.weights, e.HarmonicWeights, kWeightCount);
  out.edit_bank = e.EditBank == 0 ? 0 : 1;
  out.fold = e.FoldPulse.load(kRelaxed) ? 1 : 0;
  out.scope_frames = r.scopeFrames;
  std::copy(r.scope, r.scope + r.scopeFrames, out.scope);
  std::fill(out.scope + r.scopeFrames, out.scope + QTN_SCOPE_FRAMES, int16_t{0});
}

}  // namespace

int qtn_player_snapshot(const qtn_player* p, qtn_snapshot* out) {
  if (p == nullptr || out == nullptr) return QTN_EINVAL;
  ReadSnapshot(*p, *out);
  return QTN_OK;
}

}  // extern "C"
