#include "snapshot_publisher.h"

#include <algorithm>
#include <cstring>

namespace qtn {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

static_assert(QTN_SCOPE_FRAMES == kAudioBufferFrames);
static_assert(2 * QTN_WAVE_SIZE == kInstrumentWaveSize);
static_assert(sizeof(qtn_snapshot{}.weights) == kWeightCount);

void SnapshotPublisher::Publish(const Engine& e, uint64_t position) {
  Record& r = records_[back_];
  r.position = position;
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
  back_ = middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & 3;
}

void SnapshotPublisher::Read(const Engine& e, bool loaded, qtn_snapshot& out) const {
  if (middle_.load(kRelaxed) & kFresh) front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3;
  const Record& r = records_[front_];
  out.output_rate = e.OutputRate;
  out.loaded = loaded ? 1 : 0;
  out.position = loaded ? r.position : 0;
  out.row = loaded ? r.row : 0;
  out.play_time = r.playTime;
  out.voices = loaded ? e.song.VoiceCount : 0;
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

}  // namespace qtn
