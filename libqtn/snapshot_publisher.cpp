/*
 * Carries a render's state and scope across to the screens and spreads them into the fields of a
 * qtn_snapshot. Publish fills the back record and hands it over; Read takes the newest one through
 * Latest and derives the note, level and register fields from it. Mutes, fold and instrument waves
 * come from the settings passed in, so a change to them can show before the next render.
 */
#include "snapshot_publisher.h"

#include <algorithm>
#include <cstring>

namespace qtn {

// Publish and Read copy between the engine's arrays and the public struct by these sizes, so the
// two sets of constants must agree.
static_assert(QTN_SCOPE_FRAMES == kAudioBufferFrames);
static_assert(2 * QTN_WAVE_SIZE == kInstrumentWaveSize);
static_assert(sizeof(qtn_snapshot{}.weights) == kWeightCount);

void SnapshotPublisher::Publish(const Engine& e) {
  Record& r = records_.Back();
  r.state = e.State();
  r.scopeFrames = std::min<uint32_t>(e.ScopeFrames, QTN_SCOPE_FRAMES);
  std::memcpy(r.scope, e.ScopeBuffer, sizeof(int16_t) * r.scopeFrames);
  records_.Publish();
}

const SnapshotPublisher::Record& SnapshotPublisher::Latest() const {
  records_.Take();
  return records_.Front();
}

void SnapshotPublisher::Read(const Engine& e, const SoundSettings& sound, bool loaded, qtn_snapshot& out) const {
  const Record& r = Latest();
  const EngineState& s = r.state;
  out.output_rate = e.OutputRate;
  out.loaded = loaded ? 1 : 0;
  out.position = loaded ? s.Position : 0;
  out.row = loaded ? s.CurrentRow : 0;
  out.play_time = s.PlayTime;
  out.voices = loaded ? e.song.VoiceCount : 0;
  for (int v = 0; v < kMaxVoices; ++v) {
    const ChannelRow& row = s.ChannelRows[v];
    const VoiceRegister& g = s.VoiceRegisters[v];
    qtn_voice_snapshot& o = out.voice[v];
    o.pitch_word = row.pitchWord;
    o.note = NoteOf(row.pitchWord);
    o.octave = OctaveOf(row.pitchWord);
    o.noise = NoiseOf(row.pitchWord) ? 1 : 0;
    o.left_level = LeftLevelOf(row.pitchWord);
    o.right_level = RightLevelOf(row.pitchWord);
    o.row_pulse = row.pulseWidth;
    o.waveform = row.waveform;
    o.row_volume = row.volume;
    o.row_cutoff = row.cutoff;
    o.volume = g.volume;
    o.pulse = g.pulse;
    o.cutoff = g.cutoff;
    o.left_shift = g.leftShift;
    o.right_shift = g.rightShift;
    o.increment = g.increment;
    o.phase = g.phase;
    o.filter_level = g.filterLevel;
    o.muted = sound.VoiceMuted[v] ? 1 : 0;
  }
  // The flat wave array splits into two halves: index QTN_WAVE_SIZE lands at waves[1][0].
  for (int i = 0; i < kInstrumentWaveSize; ++i) out.waves[i / QTN_WAVE_SIZE][i % QTN_WAVE_SIZE] = sound.InstrumentWaves[i];
  std::memcpy(out.weights, e.HarmonicWeights, kWeightCount);
  out.edit_bank = e.EditBank == 0 ? 0 : 1;
  out.fold = sound.FoldPulse ? 1 : 0;
  out.scope_frames = r.scopeFrames;
  std::copy(r.scope, r.scope + r.scopeFrames, out.scope);
  // The caller's struct may still hold a longer scope from an earlier read, so the tail is
  // cleared.
  std::fill(out.scope + r.scopeFrames, out.scope + QTN_SCOPE_FRAMES, int16_t{0});
}

}  // namespace qtn
