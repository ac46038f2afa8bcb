#include "midi/mapper.h"

#include <cmath>
#include <cstring>

namespace midi {
namespace {

constexpr uint16_t kBendCentre = 8192;
constexpr uint8_t kNoRpn = 127;
// Channel volume after a reset, as General MIDI sets it; expression full.
constexpr uint16_t kDefaultVolume14 = 100 << 7;
constexpr uint16_t kDefaultExpression14 = 127 << 7;
constexpr uint16_t kDefaultBendRangeCents = 200;
// A voice's row before its first note: silent, unfiltered.
constexpr uint8_t kSilentRow[kRowBytesPerVoice] = {0, 0, 127, 0, 0, 255};

// One patch per General MIDI family, in family order.
constexpr Patch kFamilyPatches[kPrograms / 8] = {
    {0, 96, false},   // piano
    {0, 32, false},   // chromatic percussion
    {1, 127, false},  // organ
    {0, 64, false},   // guitar
    {1, 127, false},  // bass
    {0, 160, false},  // strings
    {0, 176, false},  // ensemble
    {0, 48, false},   // brass
    {0, 80, false},   // reed
    {1, 127, false},  // pipe
    {0, 16, false},   // synth lead
    {0, 200, false},  // synth pad
    {0, 224, false},  // synth effects
    {0, 64, false},   // ethnic
    {0, 24, false},   // percussive
    {1, 127, true},   // sound effects
};

}  // namespace

MapTable DefaultMap() {
  MapTable table;
  for (int p = 0; p < kPrograms; ++p) table.programs[p] = kFamilyPatches[p / 8];
  table.drums = {1, 127, true};
  return table;
}

double FrequencyOfStep(uint16_t step) {
  return (256.0 + (step & 0xFF)) * static_cast<double>(1u << ((step >> 8) & 7)) / 16.0;
}

uint16_t StepOfFrequency(double hz) {
  double x = hz * 16.0;  // (256 + note) * 2^octave
  while (x < 255.5) x *= 2.0;
  int octave = 0;
  while (x >= 511.5 && octave < 7) {
    x /= 2.0;
    ++octave;
  }
  while (x >= 511.5) x /= 2.0;
  long note = std::lround(x) - 256;
  if (note < 0) note = 0;
  if (note > 255) note = 255;
  return static_cast<uint16_t>(octave << 8 | note);
}

double FrequencyOfKey(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

double KeyOfStep(uint16_t step) { return 69.0 + 12.0 * std::log2(FrequencyOfStep(step) / 440.0); }

uint8_t VolumeOf(uint32_t velocity, uint32_t volume14, uint32_t expression14) {
  constexpr uint64_t kScale = 127ull * kFullController * kFullController;
  uint64_t product = 255ull * (velocity > 127 ? 127 : velocity) * (volume14 > kFullController ? kFullController : volume14) *
                     (expression14 > kFullController ? kFullController : expression14);
  return static_cast<uint8_t>((product + kScale / 2) / kScale);
}

void LevelsOfPan(uint8_t pan, uint8_t* left, uint8_t* right) {
  int offset = static_cast<int>(pan > 127 ? 127 : pan) - 64;
  int distance = offset < 0 ? -offset : offset;
  uint8_t code = distance < 16 ? 0 : distance < 40 ? 1 : distance < 60 ? 2 : 3;
  // Panning left quietens the right side, and the other way round.
  *left = offset > 0 ? code : 0;
  *right = offset < 0 ? code : 0;
}

uint8_t CutoffOfBrightness(uint8_t value) {
  if (value > 127) value = 127;
  return static_cast<uint8_t>(value * 2 + (value >> 6));
}

Mapper::Mapper(const MapTable& table, int voices) : table_(table) {
  voiceCount_ = voices < 1 ? 1 : voices > kMaxVoices ? kMaxVoices : voices;
  for (int c = 0; c < kChannels; ++c) ResetChannel(c);
  for (Voice& voice : voices_) {
    voice = Voice{};
    voice.channel = -1;
    std::memcpy(voice.lastRow, kSilentRow, sizeof kSilentRow);
  }
}

void Mapper::ResetChannel(int channel) {
  ChannelState& c = channels_[channel];
  c.volume14 = kDefaultVolume14;
  c.pan = 64;
  c.cutoff = 255;
  c.program = 0;
  c.bendRangeCents = kDefaultBendRangeCents;
  ResetControllers(channel);
}

// What "reset all controllers" resets; volume, pan, program and the
// cutoff stay, as General MIDI players keep them.
void Mapper::ResetControllers(int channel) {
  ChannelState& c = channels_[channel];
  c.expression14 = kDefaultExpression14;
  c.bend = kBendCentre;
  c.rpnMsb = c.rpnLsb = kNoRpn;
  c.sustain = false;
}

void Mapper::Message(uint8_t status, uint8_t data1, uint8_t data2) {
  int channel = status & 0x0F;
  data1 &= 0x7F;
  data2 &= 0x7F;
  switch (status & 0xF0) {
    case 0x80: NoteOff(channel, data1); break;
    case 0x90: NoteOn(channel, data1, data2); break;
    case 0xB0: Controller(channel, data1, data2); break;
    case 0xC0: Program(channel, data1); break;
    case 0xE0: PitchBend(channel, data1 | data2 << 7); break;
    default: break;
  }
}

uint8_t Mapper::LoudnessOf(const Voice& voice) const {
  const ChannelState& c = channels_[voice.channel];
  return VolumeOf(voice.velocity, c.volume14, c.expression14);
}

// A free voice for a note of `channel`: the one this channel used last,
// else the channel's home voice (channel modulo the voice count) while no
// other channel holds it, else one never used, else the longest free.
int Mapper::FreeVoiceFor(int channel) const {
  int same = -1, unused = -1, oldest = -1;
  const int home = channel % voiceCount_;
  for (int v = 0; v < voiceCount_; ++v) {
    const Voice& voice = voices_[v];
    if (voice.active) continue;
    if (voice.channel == channel) {
      if (same < 0 || voice.serial > voices_[same].serial) same = v;
    } else if (voice.channel < 0) {
      if (unused < 0 || v == home) unused = v;
    } else if (oldest < 0 || voice.serial < voices_[oldest].serial) {
      oldest = v;
    }
  }
  return same >= 0 ? same : unused >= 0 ? unused : oldest;
}

void Mapper::NoteOn(int channel, int key, int velocity) {
  if (channel < 0 || channel >= kChannels || key < 0 || key > 127) return;
  if (velocity <= 0) {
    NoteOff(channel, key);
    return;
  }
  int chosen = -1;
  for (int v = 0; v < voiceCount_ && chosen < 0; ++v)
    if (voices_[v].active && voices_[v].channel == channel && voices_[v].key == key) chosen = v;
  if (chosen >= 0) {
    // The same key again: it restarts on its voice.
    if (!voices_[chosen].sounded) ++dropped_;
  } else {
    chosen = FreeVoiceFor(channel);
  }
  if (chosen < 0) {
    // Every voice busy: the quietest note yields, the oldest of equals.
    chosen = 0;
    for (int v = 1; v < voiceCount_; ++v) {
      uint8_t loudness = LoudnessOf(voices_[v]), best = LoudnessOf(voices_[chosen]);
      if (loudness < best || (loudness == best && voices_[v].serial < voices_[chosen].serial)) chosen = v;
    }
    if (voices_[chosen].sounded) ++cut_;
    else ++dropped_;
  }
  Voice& voice = voices_[chosen];
  voice.active = true;
  voice.sounded = voice.released = voice.held = false;
  voice.channel = static_cast<int8_t>(channel);
  voice.key = static_cast<uint8_t>(key);
  voice.velocity = static_cast<uint8_t>(velocity > 127 ? 127 : velocity);
  voice.serial = ++serial_;
  voice.patch = channel == kDrumChannel ? table_.drums : table_.programs[channels_[channel].program];
  ++notes_;
}

void Mapper::EndVoice(Voice& voice) {
  // A note must be heard for a row before it ends.
  if (voice.sounded) voice.active = false;
  else voice.released = true;
}

void Mapper::NoteOff(int channel, int key) {
  if (channel < 0 || channel >= kChannels) return;
  for (int v = 0; v < voiceCount_; ++v) {
    Voice& voice = voices_[v];
    if (!voice.active || voice.channel != channel || voice.key != key || voice.released || voice.held) continue;
    if (channels_[channel].sustain) voice.held = true;
    else EndVoice(voice);
    return;
  }
}

void Mapper::Controller(int channel, int number, int value) {
  if (channel < 0 || channel >= kChannels || number < 0 || number > 127) return;
  ChannelState& c = channels_[channel];
  value &= 0x7F;
  const int volume = table_.volumeController, expression = table_.expressionController;
  // A controller's MSB clears its LSB; the LSB (number + 32) refines it.
  if (number == volume) c.volume14 = static_cast<uint16_t>(value << 7);
  else if (volume >= 0 && volume < 32 && number == volume + 32) c.volume14 = static_cast<uint16_t>((c.volume14 & ~0x7F) | value);
  else if (number == expression) c.expression14 = static_cast<uint16_t>(value << 7);
  else if (expression >= 0 && expression < 32 && number == expression + 32)
    c.expression14 = static_cast<uint16_t>((c.expression14 & ~0x7F) | value);
  else if (number == table_.panController) c.pan = static_cast<uint8_t>(value);
  else if (number == table_.cutoffController) c.cutoff = CutoffOfBrightness(static_cast<uint8_t>(value));
  else if (number == table_.sustainController) {
    c.sustain = value >= 64;
    if (!c.sustain)
      for (int v = 0; v < voiceCount_; ++v)
        if (voices_[v].active && voices_[v].channel == channel && voices_[v].held) {
          voices_[v].held = false;
          EndVoice(voices_[v]);
        }
  } else if (number == 101) c.rpnMsb = static_cast<uint8_t>(value);
  else if (number == 100) c.rpnLsb = static_cast<uint8_t>(value);
  else if ((number == 6 || number == 38) && c.rpnMsb == 0 && c.rpnLsb == 0) {
    // RPN 0, the pitch-bend range: semitones in the MSB, cents in the LSB.
    if (number == 6) c.bendRangeCents = static_cast<uint16_t>(value * 100);
    else c.bendRangeCents = static_cast<uint16_t>(c.bendRangeCents / 100 * 100 + (value > 99 ? 99 : value));
  } else if (number == 121) ResetControllers(channel);
  else if (number == 120 || number == 123) {
    for (int v = 0; v < voiceCount_; ++v)
      if (voices_[v].active && voices_[v].channel == channel) {
        voices_[v].held = false;
        EndVoice(voices_[v]);
      }
  }
}

void Mapper::Program(int channel, int program) {
  if (channel >= 0 && channel < kChannels) channels_[channel].program = static_cast<uint8_t>(program & 0x7F);
}

void Mapper::PitchBend(int channel, int value14) {
  if (channel >= 0 && channel < kChannels) channels_[channel].bend = static_cast<uint16_t>(value14 & 0x3FFF);
}

void Mapper::Row(uint8_t* row) {
  for (int v = 0; v < voiceCount_; ++v) {
    Voice& voice = voices_[v];
    uint8_t* out = row + v * kRowBytesPerVoice;
    if (!voice.active) {
      std::memcpy(out, voice.lastRow, kRowBytesPerVoice);
      out[4] = 0;  // silence keeps the last note's other registers
      continue;
    }
    const ChannelState& c = channels_[voice.channel];
    double key = voice.key + (static_cast<int>(c.bend) - kBendCentre) / 8192.0 * c.bendRangeCents / 100.0;
    if (voice.channel == kDrumChannel) key += table_.drumTranspose;
    uint8_t left, right;
    LevelsOfPan(c.pan, &left, &right);
    if (key != voice.stepKey) {
      voice.step = StepOfFrequency(FrequencyOfKey(key));
      voice.stepKey = key;
    }
    uint16_t pitchWord = static_cast<uint16_t>(voice.step | (voice.patch.noise ? 1 << 11 : 0) |
                                               right << 12 | left << 14);
    out[0] = static_cast<uint8_t>(pitchWord);
    out[1] = static_cast<uint8_t>(pitchWord >> 8);
    out[2] = voice.patch.pulseWidth;
    out[3] = voice.patch.waveform;
    out[4] = LoudnessOf(voice);
    out[5] = c.cutoff;
    std::memcpy(voice.lastRow, out, kRowBytesPerVoice);
    voice.sounded = true;
    if (voice.released) voice.active = false;
  }
}

}  // namespace midi
