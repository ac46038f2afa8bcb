#include "synth/sequencer.h"

#include <limits>

#include "synth/engine.h"

namespace qtn {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint8_t kSilentShift = 16;
constexpr uint8_t kEvenSplit = 127;

// A triangle fold of the pulse width onto odd values 1..255: 0 and 255 give
// 1, 127 and 128 give 255.
uint8_t FoldedPulse(uint8_t pulse) {
  if (pulse > 127) pulse = static_cast<uint8_t>(255 - pulse);
  return static_cast<uint8_t>(2 * pulse + 1);
}

uint8_t OutputShift(uint8_t levelCode, uint8_t attenuation) {
  uint8_t shift = static_cast<uint8_t>(LevelShift[levelCode & 3] + attenuation);
  return shift > 15 ? kSilentShift : shift;
}

}  // namespace

void Engine::SequencerTick() {
  FetchRow();

  // One store of the new value: no reader ever sees CurrentRow == RowCount.
  uint32_t next = CurrentRow.load(kRelaxed) + 1;
  CurrentRow.store(next == song.RowCount ? song.LoopRow : next, kRelaxed);

  uint32_t playTime = PlayTime.load(kRelaxed) + kPlayTimeUnitsPerSecond / song.TickRate;
  PlayTime.store(playTime > kPlayTimeLimit ? kPlayTimeLimit : playTime, kRelaxed);

  const bool fold = FoldPulse.load(kRelaxed);
  const uint8_t attenuation = VoiceAttenuation[(song.VoiceCount - 1) & (kMaxVoices - 1)];
  for (int v = 0; v < song.VoiceCount && v < kMaxVoices; ++v) {
    const ChannelRow& row = ChannelRows[v];
    VoiceRegister& g = VoiceRegisters[v];
    const uint16_t pitchWord = row.pitchWord.load(kRelaxed);
    const uint8_t waveform = row.waveform.load(kRelaxed);

    g.increment.store(PitchIncrement(NoteOf(pitchWord), OctaveOf(pitchWord)), kRelaxed);
    g.volume.store(VoiceMuted[v].load(kRelaxed) ? 0 : row.volume.load(kRelaxed), kRelaxed);
    g.noise.store(NoiseOf(pitchWord), kRelaxed);
    uint8_t pulse = waveform == 0 ? row.pulseWidth.load(kRelaxed) : kEvenSplit;
    if (fold && waveform == 0) pulse = FoldedPulse(pulse);
    g.pulse.store(pulse, kRelaxed);
    g.cutoff.store(row.cutoff.load(kRelaxed), kRelaxed);
    g.leftShift.store(OutputShift(LeftLevelOf(pitchWord), attenuation), kRelaxed);
    g.rightShift.store(OutputShift(RightLevelOf(pitchWord), attenuation), kRelaxed);
  }
}

// Rounding to the nearest frame starts half a frame in.
constexpr uint32_t kHalfFrame = kPlayerRate / 2;

void Sequencer::PrepareTicks(uint32_t samplesPerTick, uint32_t outputRate) {
  TickStep = uint64_t{samplesPerTick} * outputRate;
  RestartTicks();
}

void Sequencer::RestartTicks() { TickRemainder = kHalfFrame; }

uint32_t Sequencer::NextTickFrames() {
  const uint64_t sum = TickRemainder + TickStep;
  TickRemainder = static_cast<uint32_t>(sum % kPlayerRate);
  return static_cast<uint32_t>(sum / kPlayerRate);
}

uint64_t Sequencer::TickStartFrame(uint64_t ticks) const {
  const unsigned __int128 frames = (static_cast<unsigned __int128>(ticks) * TickStep + kHalfFrame) / kPlayerRate;
  return frames > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                       : static_cast<uint64_t>(frames);
}

}  // namespace qtn
