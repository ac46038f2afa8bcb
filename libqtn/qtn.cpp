// The C API: a thin shell over the engine that turns its results into
// codes and keeps a song's position, loop limit and start state.
#include "qtn.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <array>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  } voices[kMaxVoices];
  struct Row {
    uint16_t pitchWord;
    uint8_t pulseWidth, waveform, volume, cutoff;
  } rows[kMaxVoices];
  uint64_t position;
  uint32_t currentRow, tickCountdown, tickRemainder, playTime;
};

void SaveState(const Engine& e, uint64_t position, EngineState& s) {
  for (int v = 0; v < kMaxVoices; ++v) {
    const VoiceRegister& g = e.VoiceRegisters[v];
    s.voices[v] = {g.increment.load(kRelaxed),   g.phase.load(kRelaxed),        g.pulse.load(kRelaxed),
                   g.volume.load(kRelaxed),      g.cutoff.load(kRelaxed),       g.filterLevel.load(kRelaxed),
                   g.leftShift.load(kRelaxed),   g.rightShift.load(kRelaxed),   g.latchedPulse.load(kRelaxed),
                   g.lastPhaseByte.load(kRelaxed), g.noise.load(kRelaxed)};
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
static_assert(kCheckpointFrames % kAudioBufferFrames == 0);
// Checkpoints past the first pass: a fixed number, thinned to every other
// one (their spacing doubled) when full, so memory stays bounded however
// long a song plays.
constexpr size_t kLaterCheckpoints = 128;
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

}  // namespace

struct qtn_player {
  explicit qtn_player(unsigned rate) : engine(rate) {}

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
  std::string commentUtf8;  // the song's comment, converted once at load

  // Checkpoints: firstPass[k] holds the state at frame k * kCheckpointFrames
  // when passValid[k]; later[] those past the first pass, at multiples of
  // laterStep, in order.
  std::vector<EngineState> firstPass;
  std::vector<uint8_t> passValid;
  uint64_t passEnd = 0;  // the first pass's length: the default length
  bool scanned = false;
  std::array<EngineState, kLaterCheckpoints> later{};
  size_t laterCount = 0;
  uint64_t laterStep = kCheckpointFrames;
  // The control calls that change the sound bump settings; checkpoints made
  // under other settings are dropped.
  std::atomic<uint32_t> settings{0};
  uint32_t checkpointSettings = 0;

  bool live = false;  // the song is qtn_player_live_start's one row

  // A pending seek (qtn_player_seek_begin); scanning first when asked to.
  bool seeking = false;
  bool seekScanning = false;
  uint64_t seekTarget = 0;
  std::atomic<uint32_t> interrupts{0};

  bool Loaded() const { return engine.song.Loaded(); }

  uint64_t EndFrame() const {
    return std::min(endFrame, loops < 0 ? UINT64_MAX : engine.SongFrames(static_cast<uint64_t>(loops)));
  }

  void SoundChanged() { settings.fetch_add(1, kRelaxed); }

  void DropCheckpoints() {
    std::fill(passValid.begin(), passValid.end(), 0);
    // The start state depends on no setting.
    if (!passValid.empty()) passValid[0] = 1;
    laterCount = 0;
    laterStep = kCheckpointFrames;
    scanned = false;
  }

  // Checkpoints and exactness hold only for the settings they were made under.
  void CheckSettings() {
    const uint32_t now = settings.load(kRelaxed);
    if (now == checkpointSettings) return;
    checkpointSettings = now;
    DropCheckpoints();
    exact = false;
  }

  // Prepares the checkpoint table for a new song; may throw bad_alloc.
  void ResetCheckpoints() {
    passEnd = engine.SongFrames(1);
    const size_t count = static_cast<size_t>(passEnd / kCheckpointFrames) + 1;
    firstPass.assign(count, EngineState{});
    passValid.assign(count, 0);
    checkpointSettings = settings.load(kRelaxed);
    firstPass[0] = start;
    DropCheckpoints();
  }

  void Record(uint64_t at) {
    if (at <= passEnd) {
      const size_t k = static_cast<size_t>(at / kCheckpointFrames);
      if (!passValid[k]) {
        SaveState(engine, at, firstPass[k]);
        passValid[k] = 1;
      }
      return;
    }
    if (at % laterStep != 0) return;
    if (laterCount > 0 && later[laterCount - 1].position >= at) return;
    if (laterCount == kLaterCheckpoints) {
      laterStep *= 2;
      size_t kept = 0;
      for (size_t i = 0; i < laterCount; ++i) {
        if (later[i].position % laterStep == 0) later[kept++] = later[i];
      }
      laterCount = kept;
      if (at % laterStep != 0) return;
    }
    SaveState(engine, at, later[laterCount++]);
  }

  // Renders `frames` frames from the position (at most to EndFrame, which
  // the caller has checked), keeping checkpoints on the way.
  void RenderFrom(uint64_t at, int16_t* stereo, size_t frames) {
    uint8_t* out = reinterpret_cast<uint8_t*>(stereo);
    while (frames > 0) {
      CheckSettings();
      if (exact && at % kCheckpointFrames == 0) Record(at);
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
    if (seeking) return 0;
    const uint64_t end = EndFrame();
    const uint64_t at = position.load(kRelaxed);
    if (at >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, end - at));
    RenderFrom(at, stereo, n);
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

  // The furthest checkpoint at or before `frame`.
  const EngineState* CheckpointBefore(uint64_t frame) const {
    if (laterCount > 0 && frame > passEnd) {
      for (size_t i = laterCount; i-- > 0;) {
        if (later[i].position <= frame) return &later[i];
      }
    }
    for (size_t k = static_cast<size_t>(std::min(frame, passEnd) / kCheckpointFrames) + 1; k-- > 0;) {
      if (passValid[k]) return &firstPass[k];
    }
    return &start;
  }

  // The nearest exact starting point for `frame`: a checkpoint, or where
  // the player already is when that is closer.
  void MoveNear(uint64_t frame) {
    const EngineState* best = CheckpointBefore(frame);
    const uint64_t at = position.load(kRelaxed);
    if (exact && at <= frame && at >= best->position) return;
    Restore(*best);
  }

  // The scan is worth it when the target lies inside the first pass (or
  // past it) and no checkpoint is within an interval of it.
  bool NeedsScan(uint64_t frame) const {
    return !scanned && frame - CheckpointBefore(frame)->position > kCheckpointFrames;
  }

  uint64_t ScanGoal() const { return std::min(passEnd, EndFrame()); }

  // The scan goes on from the last checkpoint before the first gap.
  void MoveToScanStart() {
    size_t k = 0;
    while (k + 1 < passValid.size() && passValid[k + 1]) ++k;
    const uint64_t at = position.load(kRelaxed);
    if (exact && at >= firstPass[k].position && at < firstPass[k].position + kCheckpointFrames) return;
    Restore(firstPass[k]);
  }

  void Begin(uint64_t frame) {
    CheckSettings();
    seekTarget = std::min(frame, EndFrame());
    seekScanning = NeedsScan(seekTarget);
    if (seekScanning) MoveToScanStart();
    else MoveNear(seekTarget);
    seeking = true;
  }

  // Renders at most `budget` frames toward the pending seek; true when done.
  bool Continue(uint64_t budget) {
    int16_t scratch[2 * kAudioBufferFrames];
    while (budget > 0) {
      CheckSettings();
      if (!exact) {
        if (seekScanning) MoveToScanStart();
        else MoveNear(seekTarget);
      }
      const uint64_t goal = seekScanning ? ScanGoal() : seekTarget;
      const uint64_t at = position.load(kRelaxed);
      if (at >= goal) {
        if (!seekScanning) {
          seeking = false;
          return true;
        }
        seekScanning = false;
        scanned = true;
        MoveNear(seekTarget);
        continue;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>({goal - at, budget, kAudioBufferFrames}));
      RenderFrom(at, scratch, n);
      budget -= n;
    }
    return false;
  }

  // Runs a seek to its end unless interrupted.
  int RunSeek() {
    const uint32_t interruptsAtStart = interrupts.load(kRelaxed);
    while (!Continue(kAudioBufferFrames)) {
      if (interrupts.load(kRelaxed) != interruptsAtStart) {
        seeking = false;
        Publish();
        return QTN_EINTR;
      }
    }
    Publish();
    return QTN_OK;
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
  qtn_player* p = new (std::nothrow) qtn_player(output_rate);
  if (p == nullptr) return fail(QTN_ENOMEM);
  if (error != nullptr) *error = QTN_OK;
  return p;
}

void qtn_player_free(qtn_player* p) {
  if (p == nullptr) return;
  delete p;
}

int qtn_player_load(qtn_player* p, const void* data, size_t size) {
  if (p == nullptr || (data == nullptr && size > 0)) return QTN_EINVAL;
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
  p->exact = true;
  p->seeking = false;
  p->position.store(0, kRelaxed);
  try {
    p->ResetCheckpoints();
  } catch (const std::bad_alloc&) {
    p->engine.ReleaseSong();
    return QTN_ENOMEM;
  }
  p->Publish();
  return QTN_OK;
}

void qtn_player_unload(qtn_player* p) {
  if (p == nullptr) return;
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
  p->Begin(frame);
  return p->RunSeek();
}

int qtn_player_prepare_seeks(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  p->CheckSettings();
  if (p->scanned) return QTN_OK;
  // Back where it was afterwards, exact or not as it was.
  const bool exact = p->exact;
  EngineState here;
  SaveState(p->engine, p->position.load(kRelaxed), here);
  p->seekTarget = p->ScanGoal();
  p->seekScanning = true;
  p->MoveToScanStart();
  p->seeking = true;
  const int code = p->RunSeek();
  if (code != QTN_OK) return code;
  p->Restore(here);
  p->exact = exact;
  p->Publish();
  return QTN_OK;
}

int qtn_player_seek_begin(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  p->Begin(frame);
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
