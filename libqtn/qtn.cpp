// The C API: a thin shell over the engine that turns its results into
// codes and keeps a song's position, loop limit and start state.
#include "qtn.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "libqtn/qtn_engine.h"
#include "song/cp437.h"
#include "synth/engine.h"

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

template <typename T>
void CopyAtomic(const std::atomic<T>& from, std::atomic<T>& to) {
  to.store(from.load(kRelaxed), kRelaxed);
}

// Every voice register and channel row of `from` into `to`.
void CopyVoices(const VoiceRegister* fromRegisters, const ChannelRow* fromRows, VoiceRegister* toRegisters,
                ChannelRow* toRows) {
  for (int v = 0; v < kMaxVoices; ++v) {
    const VoiceRegister& f = fromRegisters[v];
    VoiceRegister& t = toRegisters[v];
    CopyAtomic(f.increment, t.increment);
    CopyAtomic(f.pulse, t.pulse);
    CopyAtomic(f.volume, t.volume);
    CopyAtomic(f.cutoff, t.cutoff);
    CopyAtomic(f.noise, t.noise);
    CopyAtomic(f.filterLevel, t.filterLevel);
    CopyAtomic(f.leftShift, t.leftShift);
    CopyAtomic(f.rightShift, t.rightShift);
    CopyAtomic(f.latchedPulse, t.latchedPulse);
    CopyAtomic(f.lastPhaseByte, t.lastPhaseByte);
    CopyAtomic(f.phase, t.phase);
    CopyAtomic(fromRows[v].pitchWord, toRows[v].pitchWord);
    CopyAtomic(fromRows[v].pulseWidth, toRows[v].pulseWidth);
    CopyAtomic(fromRows[v].waveform, toRows[v].waveform);
    CopyAtomic(fromRows[v].volume, toRows[v].volume);
    CopyAtomic(fromRows[v].cutoff, toRows[v].cutoff);
  }
}

// What a song's voices hold when it is loaded, so that an exact seek can
// replay it from there.
struct StartState {
  VoiceRegister voices[kMaxVoices];
  ChannelRow rows[kMaxVoices];
  uint32_t playTime = 0;
};

}  // namespace

struct qtn_player {
  explicit qtn_player(unsigned rate) : engine(rate) {}

  Engine engine;
  bool exact = true;       // the position is where a render from the start would be
  int64_t loops = -1;
  // Written by the render, read by the meters of another thread.
  std::atomic<uint64_t> position{0};
  StartState start;
  std::string commentUtf8;  // the song's comment, converted once at load

  bool Loaded() const { return engine.song.Loaded(); }

  uint64_t EndFrame() const { return loops < 0 ? UINT64_MAX : engine.SongFrames(static_cast<uint64_t>(loops)); }

  void SaveStart() {
    CopyVoices(engine.VoiceRegisters, engine.ChannelRows, start.voices, start.rows);
    start.playTime = engine.PlayTime.load(kRelaxed);
  }

  void RestoreStart() {
    CopyVoices(start.voices, start.rows, engine.VoiceRegisters, engine.ChannelRows);
    engine.PlayTime.store(start.playTime, kRelaxed);
    engine.CurrentRow.store(0, kRelaxed);
    engine.TickCountdown.store(0, kRelaxed);
    position.store(0, kRelaxed);
    exact = true;
  }

  size_t Render(int16_t* stereo, size_t frames) {
    const uint64_t end = EndFrame();
    const uint64_t at = position.load(kRelaxed);
    if (at >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, end - at));
    uint8_t* out = reinterpret_cast<uint8_t*>(stereo);
    engine.RenderFrames(out, n);
    if constexpr (std::endian::native == std::endian::big) {
      for (size_t i = 0; i < 2 * n; ++i) {
        const uint8_t* b = out + 2 * i;
        stereo[i] = static_cast<int16_t>(b[0] | (b[1] << 8));
      }
    }
    position.store(at + n, kRelaxed);
    return n;
  }
};

Engine& EngineOf(qtn_player* player) { return player->engine; }

void NoteRowMoved(qtn_player* player) {
  if (player == nullptr || !player->Loaded()) return;
  player->position.store(uint64_t{player->engine.CurrentRow.load(kRelaxed)} * player->engine.song.SamplesPerTick, kRelaxed);
  player->exact = false;
}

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
  p->SaveStart();
  p->exact = true;
  p->position.store(0, kRelaxed);
  return QTN_OK;
}

void qtn_player_unload(qtn_player* p) {
  if (p == nullptr) return;
  p->engine.ReleaseSong();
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
  info->frames_per_tick = p->engine.song.SamplesPerTick;
  info->frames_to_end = p->engine.SongFrames(0);
  info->loop_frames = static_cast<uint64_t>(p->engine.song.RowCount - p->engine.song.LoopRow) * p->engine.song.SamplesPerTick;
  info->comment = p->engine.song.CommentText.c_str();
  info->comment_length = p->engine.song.CommentText.size();
  info->comment_utf8 = p->commentUtf8.c_str();
  return QTN_OK;
}

uint64_t qtn_player_song_frames(const qtn_player* p, uint64_t loops) {
  if (p == nullptr || !p->Loaded()) return 0;
  return p->engine.SongFrames(loops);
}

int qtn_player_set_loops(qtn_player* p, long loops) {
  if (p == nullptr) return QTN_EINVAL;
  p->loops = loops < 0 ? -1 : loops;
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
  p->engine.CurrentRow.store(row, kRelaxed);
  p->position.store(uint64_t{row} * p->engine.song.SamplesPerTick, kRelaxed);
  p->exact = false;
  return QTN_OK;
}

int qtn_player_seek_frame(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  frame = std::min(frame, p->EndFrame());
  if (!p->exact || frame < p->position.load(kRelaxed)) p->RestoreStart();
  int16_t scratch[2 * kAudioBufferFrames];
  for (uint64_t at; (at = p->position.load(kRelaxed)) < frame;) {
    p->Render(scratch, static_cast<size_t>(std::min<uint64_t>(frame - at, kAudioBufferFrames)));
  }
  return QTN_OK;
}

int qtn_player_mute(qtn_player* p, unsigned voice, int on) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  p->engine.VoiceMuted[voice].store(on != 0, kRelaxed);
  return QTN_OK;
}

int qtn_player_muted(const qtn_player* p, unsigned voice) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  return p->engine.VoiceMuted[voice].load(kRelaxed) ? 1 : 0;
}

int qtn_player_set_fold(qtn_player* p, int on) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.FoldPulse.store(on != 0, kRelaxed);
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
  return QTN_OK;
}

int qtn_player_randomise_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.RandomiseBank(bank);
  p->engine.BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_clear_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.ClearBank(bank);
  p->engine.BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_swap_banks(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.SwapBanks();
  p->engine.BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_step_harmonic(qtn_player* p, int harmonic, int down) {
  if (p == nullptr || harmonic < 0 || harmonic > 7) return QTN_EINVAL;
  p->engine.StepHarmonic(harmonic, down != 0);
  p->engine.BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_toggle_edit_bank(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.ToggleEditBank();
  p->engine.BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_set_source_wave(qtn_player* p, int bank, int shifted) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.SetBaseWave(bank, shifted ? p->engine.ShiftedSineWave : p->engine.SineWave);
  p->engine.BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_weights(const qtn_player* p, uint8_t weights[16]) {
  if (p == nullptr || weights == nullptr) return QTN_EINVAL;
  std::memcpy(weights, p->engine.HarmonicWeights, kWeightCount);
  return p->engine.EditBank == 0 ? 0 : 1;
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

}  // extern "C"
