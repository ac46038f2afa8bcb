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

#include "song/cp437.h"
#include "song/song.h"
#include "synth/instrument.h"
#include "synth/mixer.h"
#include "synth/render.h"
#include "synth/sequencer.h"
#include "synth/tables.h"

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

// What a song's voices hold when it is loaded, so that an exact seek can
// replay it from there.
struct StartState {
  struct Voice {
    uint32_t increment, phase;
    uint8_t pulse, volume, cutoff, filterLevel, leftShift, rightShift, latchedPulse, lastPhaseByte;
    bool noise;
  } voices[kMaxVoices];
  struct Row {
    uint16_t pitchWord;
    uint8_t pulseWidth, waveform, volume, cutoff;
  } rows[kMaxVoices];
  uint32_t playTime;
};

}  // namespace

struct qtn_player {
  unsigned rate = 0;
  bool loaded = false;
  bool exact = true;       // the position is where a render from the start would be
  int64_t loops = -1;
  uint64_t position = 0;
  StartState start{};
  std::string comment;
  std::string commentUtf8;

  uint64_t EndFrame() const { return loops < 0 ? UINT64_MAX : SongFrames(static_cast<uint64_t>(loops)); }

  void SaveStart() {
    for (int v = 0; v < kMaxVoices; ++v) {
      const VoiceRegister& g = VoiceRegisters[v];
      start.voices[v] = {g.increment.load(kRelaxed), g.phase.load(kRelaxed), g.pulse.load(kRelaxed),
                         g.volume.load(kRelaxed), g.cutoff.load(kRelaxed), g.filterLevel.load(kRelaxed),
                         g.leftShift.load(kRelaxed), g.rightShift.load(kRelaxed), g.latchedPulse.load(kRelaxed),
                         g.lastPhaseByte.load(kRelaxed), g.noise.load(kRelaxed)};
      const ChannelRow& r = ChannelRows[v];
      start.rows[v] = {r.pitchWord.load(kRelaxed), r.pulseWidth.load(kRelaxed), r.waveform.load(kRelaxed),
                       r.volume.load(kRelaxed), r.cutoff.load(kRelaxed)};
    }
    start.playTime = PlayTime.load(kRelaxed);
  }

  void RestoreStart() {
    for (int v = 0; v < kMaxVoices; ++v) {
      VoiceRegister& g = VoiceRegisters[v];
      const StartState::Voice& s = start.voices[v];
      g.increment.store(s.increment, kRelaxed);
      g.phase.store(s.phase, kRelaxed);
      g.pulse.store(s.pulse, kRelaxed);
      g.volume.store(s.volume, kRelaxed);
      g.cutoff.store(s.cutoff, kRelaxed);
      g.filterLevel.store(s.filterLevel, kRelaxed);
      g.leftShift.store(s.leftShift, kRelaxed);
      g.rightShift.store(s.rightShift, kRelaxed);
      g.latchedPulse.store(s.latchedPulse, kRelaxed);
      g.lastPhaseByte.store(s.lastPhaseByte, kRelaxed);
      g.noise.store(s.noise, kRelaxed);
      ChannelRow& r = ChannelRows[v];
      const StartState::Row& t = start.rows[v];
      r.pitchWord.store(t.pitchWord, kRelaxed);
      r.pulseWidth.store(t.pulseWidth, kRelaxed);
      r.waveform.store(t.waveform, kRelaxed);
      r.volume.store(t.volume, kRelaxed);
      r.cutoff.store(t.cutoff, kRelaxed);
    }
    PlayTime.store(start.playTime, kRelaxed);
    CurrentRow.store(0, kRelaxed);
    TickCountdown.store(0, kRelaxed);
    position = 0;
    exact = true;
  }

  size_t Render(int16_t* stereo, size_t frames) {
    const uint64_t end = EndFrame();
    if (position >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, end - position));
    uint8_t* out = reinterpret_cast<uint8_t*>(stereo);
    for (size_t done = 0; done < n;) {
      const size_t step = std::min<size_t>(n - done, kAudioBufferFrames);
      AudioCallback(nullptr, out + done * kBytesPerFrame, static_cast<int>(step * kBytesPerFrame));
      done += step;
    }
    if constexpr (std::endian::native == std::endian::big) {
      for (size_t i = 0; i < 2 * n; ++i) {
        const uint8_t* b = out + 2 * i;
        stereo[i] = static_cast<int16_t>(b[0] | (b[1] << 8));
      }
    }
    position += n;
    return n;
  }
};

extern "C" {

unsigned qtn_version(void) { return (QTN_VERSION_MAJOR << 16) | (QTN_VERSION_MINOR << 8) | QTN_VERSION_PATCH; }

const char* qtn_version_string(void) { return "1.1.0"; }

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
  qtn_player* p = new (std::nothrow) qtn_player;
  if (p == nullptr) return fail(QTN_ENOMEM);
  p->rate = output_rate;
  OutputRate = output_rate;
  InitSynthTables();
  LoadDefaultInstrument();
  EditBank = 0;
  StartOfflineRender(RenderSettings{});
  ReleaseSong();
  if (error != nullptr) *error = QTN_OK;
  return p;
}

void qtn_player_free(qtn_player* p) {
  if (p == nullptr) return;
  ReleaseSong();
  delete p;
}

int qtn_player_load(qtn_player* p, const void* data, size_t size) {
  if (p == nullptr || (data == nullptr && size > 0)) return QTN_EINVAL;
  p->loaded = false;
  p->comment.clear();
  p->commentUtf8.clear();
  SongRefusal refusal;
  try {
    refusal = LoadSongFromBytes(std::string_view(static_cast<const char*>(data), size));
  } catch (...) {
    ReleaseSong();
    return QTN_ENOMEM;
  }
  if (refusal != SongRefusal::None) return CodeOf(refusal);
  try {
    p->comment = CommentText;
    p->commentUtf8 = Cp437ToUtf8(CommentText);
  } catch (...) {
    ReleaseSong();
    return QTN_ENOMEM;
  }
  // The window player's song start: row 0, the song's phases and the tick.
  CurrentRow.store(0, kRelaxed);
  ResetVoicesForSongStart();
  p->SaveStart();
  p->loaded = true;
  p->exact = true;
  p->position = 0;
  return QTN_OK;
}

void qtn_player_unload(qtn_player* p) {
  if (p == nullptr) return;
  p->loaded = false;
  ReleaseSong();
}

size_t qtn_player_render(qtn_player* p, int16_t* stereo, size_t frames) {
  if (p == nullptr || stereo == nullptr || !p->loaded) return 0;
  return p->Render(stereo, frames);
}

int qtn_player_info(const qtn_player* p, qtn_song_info* info) {
  if (p == nullptr || info == nullptr) return QTN_EINVAL;
  if (!p->loaded) return QTN_ENOSONG;
  info->voices = VoiceCount;
  info->interleaved = RowsInterleaved ? 1 : 0;
  info->packed = (SongFlags & kFlagPacked) ? 1 : 0;
  info->tick_rate = TickRate;
  info->rows = RowCount;
  info->loop_row = LoopRow;
  info->frames_per_tick = SamplesPerTick;
  info->frames_to_end = SongFrames(0);
  info->loop_frames = static_cast<uint64_t>(RowCount - LoopRow) * SamplesPerTick;
  info->comment = p->comment.c_str();
  info->comment_length = p->comment.size();
  info->comment_utf8 = p->commentUtf8.c_str();
  return QTN_OK;
}

uint64_t qtn_player_song_frames(const qtn_player* p, uint64_t loops) {
  if (p == nullptr || !p->loaded) return 0;
  return SongFrames(loops);
}

int qtn_player_set_loops(qtn_player* p, long loops) {
  if (p == nullptr) return QTN_EINVAL;
  p->loops = loops < 0 ? -1 : loops;
  return QTN_OK;
}

uint32_t qtn_player_row(const qtn_player* p) {
  if (p == nullptr || !p->loaded) return 0;
  return CurrentRow.load(kRelaxed);
}

uint64_t qtn_player_position(const qtn_player* p) { return p != nullptr && p->loaded ? p->position : 0; }

int qtn_player_seek_row(qtn_player* p, uint32_t row) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->loaded) return QTN_ENOSONG;
  if (row >= RowCount) return QTN_EINVAL;
  CurrentRow.store(row, kRelaxed);
  p->position = uint64_t{row} * SamplesPerTick;
  p->exact = false;
  return QTN_OK;
}

int qtn_player_seek_frame(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->loaded) return QTN_ENOSONG;
  frame = std::min(frame, p->EndFrame());
  if (!p->exact || frame < p->position) p->RestoreStart();
  int16_t scratch[2 * kAudioBufferFrames];
  while (p->position < frame) {
    p->Render(scratch, static_cast<size_t>(std::min<uint64_t>(frame - p->position, kAudioBufferFrames)));
  }
  return QTN_OK;
}

int qtn_player_mute(qtn_player* p, unsigned voice, int on) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  VoiceMuted[voice].store(on != 0, kRelaxed);
  return QTN_OK;
}

int qtn_player_muted(const qtn_player* p, unsigned voice) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  return VoiceMuted[voice].load(kRelaxed) ? 1 : 0;
}

int qtn_player_set_fold(qtn_player* p, int on) {
  if (p == nullptr) return QTN_EINVAL;
  FoldPulse.store(on != 0, kRelaxed);
  return QTN_OK;
}

int qtn_player_fold(const qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  return FoldPulse.load(kRelaxed) ? 1 : 0;
}

int qtn_player_load_preset(qtn_player* p, int preset) {
  if (p == nullptr || preset < 0 || preset > 2) return QTN_EINVAL;
  LoadHarmonicPreset(preset);
  BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_randomise_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  RandomiseBank(bank);
  BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_clear_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  ClearBank(bank);
  BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_swap_banks(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  SwapBanks();
  BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_step_harmonic(qtn_player* p, int harmonic, int down) {
  if (p == nullptr || harmonic < 0 || harmonic > 7) return QTN_EINVAL;
  StepHarmonic(harmonic, down != 0);
  BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_toggle_edit_bank(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  ToggleEditBank();
  BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_set_source_wave(qtn_player* p, int bank, int shifted) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  SetBaseWave(bank, shifted ? ShiftedSineWave : SineWave);
  BuildInstrumentWaves();
  return QTN_OK;
}

int qtn_player_weights(const qtn_player* p, uint8_t weights[16]) {
  if (p == nullptr || weights == nullptr) return QTN_EINVAL;
  std::memcpy(weights, HarmonicWeights, kWeightCount);
  return EditBank == 0 ? 0 : 1;
}

int qtn_player_voice(const qtn_player* p, unsigned voice, qtn_voice_state* out) {
  if (p == nullptr || out == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  const ChannelRow& row = ChannelRows[voice];
  const VoiceRegister& g = VoiceRegisters[voice];
  const uint16_t pitchWord = row.pitchWord.load(kRelaxed);
  out->note = NoteOf(pitchWord);
  out->octave = OctaveOf(pitchWord);
  out->noise = NoiseOf(pitchWord) ? 1 : 0;
  out->volume = g.volume.load(kRelaxed);
  out->row_volume = row.volume.load(kRelaxed);
  out->pulse = g.pulse.load(kRelaxed);
  out->cutoff = g.cutoff.load(kRelaxed);
  out->muted = VoiceMuted[voice].load(kRelaxed) ? 1 : 0;
  return QTN_OK;
}

size_t qtn_player_scope(const qtn_player* p, int16_t* left, size_t max) {
  if (p == nullptr || left == nullptr) return 0;
  const size_t n = std::min<size_t>({max, ScopeFrames.load(kRelaxed), kAudioBufferFrames});
  for (size_t i = 0; i < n; ++i) left[i] = ScopeBuffer[i].load(kRelaxed);
  return n;
}

uint32_t qtn_player_play_time(const qtn_player* p) { return p == nullptr ? 0 : PlayTime.load(kRelaxed); }

}  // extern "C"
