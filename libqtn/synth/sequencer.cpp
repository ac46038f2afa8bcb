/*
 * Moves the song on by one tick: fetches a row, advances the row and the clock, then rewrites the
 * voice registers for the mixer. The timing methods share TickStep, one to step from tick to tick,
 * the other to find a tick's start directly.
 */
#include "synth/sequencer.h"

#include <limits>

#include "synth/engine.h"

namespace qtn {

namespace {

constexpr uint8_t kSilentShift = 16;
constexpr uint8_t kEvenSplit = 127;

// A triangle fold of the pulse width onto odd values 1..255: 0 and 255 give
// 1, 127 and 128 give 255.
uint8_t FoldedPulse(uint8_t pulse) {
  if (pulse > 127) pulse = static_cast<uint8_t>(255 - pulse);
  return static_cast<uint8_t>(2 * pulse + 1);
}

// Code 2 with attenuation 3 shifts by 3 + 3 = 6; code 3 starts at 16, so the sum is held at 16
// whatever the attenuation.
uint8_t OutputShift(uint8_t levelCode, uint8_t attenuation) {
  uint8_t shift = static_cast<uint8_t>(LevelShift[levelCode & 3] + attenuation);
  return shift > 15 ? kSilentShift : shift;
}

}  // namespace

void Engine::SequencerTick() {
  FetchRow();

  const uint32_t next = CurrentRow + 1;
  CurrentRow = next == song.RowCount ? song.LoopRow : next;

  const uint32_t playTime = PlayTime + kPlayTimeUnitsPerSecond / song.TickRate;
  PlayTime = playTime > kPlayTimeLimit ? kPlayTimeLimit : playTime;

  const uint8_t attenuation = VoiceAttenuation[(song.VoiceCount - 1) & (kMaxVoices - 1)];
  for (int v = 0; v < song.VoiceCount && v < kMaxVoices; ++v) {
    const ChannelRow& row = ChannelRows[v];
    VoiceRegister& g = VoiceRegisters[v];
    g.increment = PitchIncrement(NoteOf(row.pitchWord), OctaveOf(row.pitchWord));
    g.volume = VoiceMuted[v] ? 0 : row.volume;
    g.noise = NoiseOf(row.pitchWord);
    // A split at 127 gives both waves 128 phase steps.
    uint8_t pulse = row.waveform == 0 ? row.pulseWidth : kEvenSplit;
    if (FoldPulse && row.waveform == 0) pulse = FoldedPulse(pulse);
    g.pulse = pulse;
    g.cutoff = row.cutoff;
    g.leftShift = OutputShift(LeftLevelOf(row.pitchWord), attenuation);
    g.rightShift = OutputShift(RightLevelOf(row.pitchWord), attenuation);
  }
}

uint32_t Engine::NextTickFrames() {
  // The remainder carries the fraction of a frame: with a step of 2.5 kPlayerRate and remainder 0,
  // ticks last 2, then 3 frames.
  const uint64_t sum = TickRemainder + TickStep;
  TickRemainder = static_cast<uint32_t>(sum % kPlayerRate);
  return static_cast<uint32_t>(sum / kPlayerRate);
}

uint64_t Sequencer::TickStartFrame(uint64_t ticks) const {
  // The product of two 64-bit values needs 128 bits.
  const unsigned __int128 frames = (static_cast<unsigned __int128>(ticks) * TickStep + kHalfFrame) / kPlayerRate;
  return frames > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                       : static_cast<uint64_t>(frames);
}

}  // namespace qtn
