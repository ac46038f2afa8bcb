/*
 * Turns MIDI channel messages into rows of six bytes per voice, sharing a few voices among the
 * channels. Messages update the state of a channel and start or end notes on voices; Row then
 * writes one row for every voice and moves their ages on. Messages therefore have to be given
 * before the Row call in which they should be heard, and envelopes, sweeps, vibrato and slides are
 * all counted in rows. A note keeps a copy of its patch, but bend, pan, volume, expression and
 * cutoff are read from its channel at each row. The free functions hold the arithmetic and keep no
 * state.
 */
#include "midi/mapper.h"

#include <cmath>
#include <cstring>

namespace midi {
namespace {

// The middle of the fourteen-bit range 0 to 16383, where a note is not bent.
constexpr uint16_t kBendCentre = 8192;
// The null parameter: while it is selected, Controller ignores data entry, so a stray controller 6
// cannot change the bend range.
constexpr uint8_t kNoRpn = 127;
// Channel volume after a reset, as General MIDI sets it; expression full.
constexpr uint16_t kDefaultVolume14 = 100 << 7;
// The coarse value sits in the upper seven bits, the fine one in the lower seven, here 0: 127 << 7
// is 16256.
constexpr uint16_t kDefaultExpression14 = 127 << 7;
// Two semitones each way, in hundredths of a semitone.
constexpr uint16_t kDefaultBendRangeCents = 200;
// A voice's row before its first note: silent, unfiltered.
constexpr uint8_t kSilentRow[kRowBytesPerVoice] = {0, 0, 127, 0, 0, 255};

// A patch whose rows do not move.
constexpr Patch Flat(uint8_t waveform, uint8_t pulseWidth, bool noise) {
  // The envelope, sweeps, vibrato and slide keep the defaults of Patch.
  Patch patch;
  patch.waveform = waveform;
  patch.pulseWidth = pulseWidth;
  patch.noise = noise;
  return patch;
}

// One patch per General MIDI family, in family order.
constexpr Patch kFamilyPatches[kPrograms / 8] = {
    Flat(0, 96, false),   // piano
    Flat(0, 32, false),   // chromatic percussion
    Flat(1, 127, false),  // organ
    Flat(0, 64, false),   // guitar
    Flat(1, 127, false),  // bass
    Flat(0, 160, false),  // strings
    Flat(0, 176, false),  // ensemble
    Flat(0, 48, false),   // brass
    Flat(0, 80, false),   // reed
    Flat(1, 127, false),  // pipe
    Flat(0, 16, false),   // synth lead
    Flat(0, 200, false),  // synth pad
    Flat(0, 224, false),  // synth effects
    Flat(0, 64, false),   // ethnic
    Flat(0, 24, false),   // percussive
    Flat(1, 127, true),   // sound effects
};

}  // namespace

// Eight programs in a row share one family patch: program 40 takes entry 5, strings. What is not
// set here, such as the controller numbers, keeps the defaults of MapTable.
MapTable DefaultMap() {
  MapTable table;
  for (int p = 0; p < kPrograms; ++p) table.programs[p] = kFamilyPatches[p / 8];
  for (Patch& drum : table.drums) drum = Flat(1, 127, true);
  return table;
}

// A step is an octave in bits 8 to 10 and a note in the low eight bits, linear in frequency within
// the octave. Step 0 is 16 Hz, 0x4B8 is (256 + 184) * 16 / 16 = 440 Hz, and 0x7FF is 4088 Hz.
double FrequencyOfStep(uint16_t step) {
  return (256.0 + (step & 0xFF)) * static_cast<double>(1u << ((step >> 8) & 7)) / 16.0;
}

// Finds the nearest step; a pitch out of range is moved by whole octaves until it fits. The
// frequency must be above 0, or the doubling below would not end. For 440 Hz, x is 7040, four
// halvings bring it to 440, and the result is octave 4, note 184.
uint16_t StepOfFrequency(double hz) {
  double x = hz * 16.0;  // (256 + note) * 2^octave
  while (x < 255.5) x *= 2.0;
  // From 511.5 on, x would round to 512, one past the last note of an octave. Halved, it is
  // 255.75, which rounds to 256, note 0 of the next octave. Above octave 7 the halving goes on
  // without counting octaves.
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

// Equal temperament with key 69 at 440 Hz. The key may be a fraction, which is how a pitch bend
// comes in.
double FrequencyOfKey(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

// The key is usually a fraction, since steps do not fall on semitones; step 0x4B8 gives 69.
double KeyOfStep(uint16_t step) { return 69.0 + 12.0 * std::log2(FrequencyOfStep(step) / 440.0); }

// Multiplies the three levels and scales to 0 to 255, rounding once at the end by adding half the
// divisor. Velocity 100 with the other two full gives 25500 / 127, so 201. The product needs 64
// bits.
uint8_t VolumeOf(uint32_t velocity, uint32_t volume14, uint32_t expression14) {
  constexpr uint64_t kScale = 127ull * kFullController * kFullController;
  uint64_t product = 255ull * (velocity > 127 ? 127 : velocity) * (volume14 > kFullController ? kFullController : volume14) *
                     (expression14 > kFullController ? kFullController : expression14);
  return static_cast<uint8_t>((product + kScale / 2) / kScale);
}

// The codes are two-bit attenuations, 0 for full level. Pan 100 lies 36 right of centre and gives
// the left side 1; pan 0 gives the right side 3. Within 15 of the centre both sides stay full.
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
  // Doubling alone would end at 254; the added top bit makes 127 reach 255, while 0 stays 0 and 64
  // becomes 129.
  return static_cast<uint8_t>(value * 2 + (value >> 6));
}

// The attack counts from age + 1, so its first row is already audible and its last is at 255: an
// attack of 4 gives 63, 127, 191, 255. The decay likewise lands on the sustain level in its last
// row. A length of 0 skips its stage and with it the division.
uint8_t EnvelopeLevel(const Envelope& e, uint32_t age) {
  if (age < e.attack) return static_cast<uint8_t>(255u * (age + 1) / e.attack);
  if (age - e.attack < e.decay)
    return static_cast<uint8_t>(255u - (255u - e.sustain) * (age - e.attack + 1) / e.decay);
  return e.sustain;
}

// Dividing by release + 1 spreads the fade so that its first row is already below `from` and its
// last still above the end: from 96 over 6 rows it runs from 82 down to 13, then 0.
uint8_t ReleaseLevel(const Envelope& e, uint8_t from, uint32_t releaseRow) {
  if (releaseRow >= e.release) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(from) * (e.release - releaseRow) / (e.release + 1u));
}

// An oscillating sweep goes there and back in 2 * rows; otherwise it stays at `to`. From 32 to 96
// over 40 rows, age 60 folds back to t = 20 and gives 64.
uint8_t SweepValue(const Sweep& s, uint32_t age) {
  if (s.rows == 0) return s.from;
  uint32_t t = age;
  if (s.oscillate) {
    t = age % (2u * s.rows);
    if (t > s.rows) t = 2u * s.rows - t;
  } else if (t > s.rows) {
    t = s.rows;
  }
  return static_cast<uint8_t>(s.from + (static_cast<int>(s.to) - s.from) * static_cast<int>(t) / s.rows);
}

// A triangle wave that starts at 0 once the delay is over, so the pitch does not jump. u runs
// through one period as 0 to 4 * depth, and the three returns fold it into rise, fall and rise.
// With depth 3 and rate 12, p = 3 gives 3, p = 6 gives 0 and p = 9 gives -3.
int VibratoOffset(const Vibrato& v, uint32_t age) {
  if (v.depth == 0 || v.rate == 0 || age < v.delay) return 0;
  const uint32_t p = (age - v.delay) % v.rate;
  const int u = static_cast<int>((4u * p * v.depth + v.rate / 2u) / v.rate);
  if (u <= v.depth) return u;
  if (u <= 3 * v.depth) return 2 * v.depth - u;
  return u - 4 * v.depth;
}

// The note begins `steps` away and reaches its own pitch after `rows`: 300 over 6 gives 300, 250
// and so on to 0. The age test also keeps the unsigned subtraction from wrapping.
int SlideOffset(const Slide& s, uint32_t age) {
  if (s.rows == 0 || age > s.rows) return 0;
  return s.steps * static_cast<int>(s.rows - age) / s.rows;
}

// The table is kept by pointer and read again for later notes, so it must outlive the mapper.
// Channel -1 marks a voice that has never had a note.
Mapper::Mapper(const MapTable* table, int voices) : table_(table) {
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
  c.arpeggioVoice = -1;
  c.arpeggioCount = 0;
  c.arpeggioHeld = 0;
  ResetControllers(channel);
}

// What "reset all controllers" resets; volume, pan, program and the
// cutoff stay, as General MIDI players keep them.
void Mapper::ResetControllers(int channel) {
  ChannelState& c = channels_[channel];
  c.expression14 = kDefaultExpression14;
  c.bend = kBendCentre;
  // With no parameter selected, the bend range already set stays as it is.
  c.rpnMsb = c.rpnLsb = kNoRpn;
  // This does not end the notes the pedal held; Controller calls ReleasePedalled for that.
  c.sustain = false;
}

void Mapper::Message(uint8_t status, uint8_t data1, uint8_t data2) {
  int channel = status & 0x0F;
  data1 &= 0x7F;
  data2 &= 0x7F;
  // Key pressure, channel pressure and system messages fall to the default and change nothing.
  switch (status & 0xF0) {
    case 0x80: NoteOff(channel, data1); break;
    case 0x90: NoteOn(channel, data1, data2); break;
    case 0xB0: Controller(channel, data1, data2); break;
    case 0xC0: Program(channel, data1); break;
    // The low seven bits come first: data bytes 0 and 64 make 8192, the centre.
    case 0xE0: PitchBend(channel, data1 | data2 << 7); break;
    default: break;
  }
}

// Needs a voice that has had a note, as channel -1 would index before the array. The envelope is
// not counted, so a note in its decay is as loud here as at its start.
uint8_t Mapper::LoudnessOf(const Voice& voice) const {
  const ChannelState& c = channels_[voice.channel];
  return VolumeOf(voice.velocity, c.volume14, c.expression14);
}

// A free voice for a note of `channel`: the one this channel used last,
// else the channel's home voice (channel modulo the voice count) while no
// other channel holds it, else one never used, else the longest free; with
// none free, the one furthest into its release.
int Mapper::FreeVoiceFor(int channel) const {
  int same = -1, unused = -1, oldest = -1, releasing = -1;
  const int home = channel % voiceCount_;
  for (int v = 0; v < voiceCount_; ++v) {
    const Voice& voice = voices_[v];
    if (voice.active) {
      // On equal progress the older note goes first. A releasing voice is the last resort, but
      // taking it does not count as a cut.
      if (voice.releasing && (releasing < 0 || voice.releaseRow > voices_[releasing].releaseRow ||
                              (voice.releaseRow == voices_[releasing].releaseRow && voice.serial < voices_[releasing].serial)))
        releasing = v;
      continue;
    }
    if (voice.channel == channel) {
      if (same < 0 || voice.serial > voices_[same].serial) same = v;
    } else if (voice.channel < 0) {
      // The first unused voice is kept unless the home voice is unused too, which replaces it:
      // with four voices, channel 5 has voice 1 as home.
      if (unused < 0 || v == home) unused = v;
    } else if (oldest < 0 || voice.serial < voices_[oldest].serial) {
      oldest = v;
    }
  }
  // The result is -1 when every voice holds a note that is not yet releasing.
  return same >= 0 ? same : unused >= 0 ? unused : oldest >= 0 ? oldest : releasing;
}

// The channel's index alone is not enough: the voice may have ended, been taken by another note or
// begun to end. The callers rely on this before they use arpeggioVoice as an index.
bool Mapper::OwnsArpeggio(int channel) const {
  const int v = channels_[channel].arpeggioVoice;
  if (v < 0 || v >= voiceCount_) return false;
  const Voice& voice = voices_[v];
  return voice.active && voice.arpeggio && voice.channel == channel && !voice.releasing && !voice.released;
}

// The channel's arpeggio forgets its keys; its voice, if it still has one,
// is the caller's.
void Mapper::EndArpeggio(int channel) {
  ChannelState& c = channels_[channel];
  c.arpeggioVoice = -1;
  c.arpeggioCount = 0;
  c.arpeggioHeld = 0;
}

void Mapper::NoteOn(int channel, int key, int velocity) {
  if (channel < 0 || channel >= kChannels || key < 0 || key > 127) return;
  // In MIDI a note-on with velocity 0 is a note-off.
  if (velocity <= 0) {
    NoteOff(channel, key);
    return;
  }
  ChannelState& c = channels_[channel];
  const Patch& patch = channel == kDrumChannel ? table_->drums[key] : table_->programs[c.program];
  // On the drum channel the key selects a sound, so drum keys do not form a cycle.
  const bool arpeggio = channel != kDrumChannel && patch.arpeggioRows > 0;
  if (arpeggio && OwnsArpeggio(channel)) {
    // The key joins the voice's cycle; one already in it stays where it is.
    ++notes_;
    for (int i = 0; i < c.arpeggioCount; ++i)
      if (c.arpeggioKeys[i] == key) {
        // The key is down again, so the pedal's claim on it goes; otherwise lifting the pedal
        // would remove a key still pressed.
        c.arpeggioHeld = static_cast<uint16_t>(c.arpeggioHeld & ~(1u << i));
        return;
      }
    if (c.arpeggioCount == kMaxArpeggioKeys) {
      ++dropped_;
      return;
    }
    c.arpeggioKeys[c.arpeggioCount++] = static_cast<uint8_t>(key);
    ++arpeggiated_;
    return;
  }
  int chosen = -1;
  // Arpeggio voices are left out because Row overwrites their key with the one the cycle has
  // reached. A voice in its release does match and is started again.
  for (int v = 0; v < voiceCount_ && chosen < 0; ++v)
    if (voices_[v].active && voices_[v].channel == channel && voices_[v].key == key && !voices_[v].arpeggio) chosen = v;
  if (chosen >= 0) {
    // The same key again: it restarts on its voice.
    if (!voices_[chosen].sounded) ++dropped_;
  } else {
    chosen = FreeVoiceFor(channel);
  }
  if (chosen < 0) {
    // Every voice busy: the quietest note yields, the oldest of equals.
    chosen = 0;
    // Every voice is active here, so each has a valid channel for LoudnessOf.
    for (int v = 1; v < voiceCount_; ++v) {
      uint8_t loudness = LoudnessOf(voices_[v]), best = LoudnessOf(voices_[chosen]);
      if (loudness < best || (loudness == best && voices_[v].serial < voices_[chosen].serial)) chosen = v;
    }
    if (voices_[chosen].sounded) ++cut_;
    else ++dropped_;
  }
  Voice& voice = voices_[chosen];
  // A voice taken from an arpeggio must be struck from the channel that ran it, and before
  // voice.channel is overwritten below.
  if (voice.active && voice.arpeggio && voice.channel >= 0 && channels_[voice.channel].arpeggioVoice == chosen)
    EndArpeggio(voice.channel);
  voice.active = true;
  voice.sounded = voice.released = voice.held = voice.releasing = false;
  voice.arpeggio = arpeggio;
  voice.channel = static_cast<int8_t>(channel);
  voice.key = static_cast<uint8_t>(key);
  voice.velocity = static_cast<uint8_t>(velocity > 127 ? 127 : velocity);
  voice.serial = ++serial_;
  voice.age = 0;
  voice.level = 0;
  voice.releaseRow = 0;
  // The copy lets the note keep its sound through a later program change.
  voice.patch = patch;
  if (arpeggio) {
    // Clears leftover keys and pedal bits before the new cycle begins with this key.
    EndArpeggio(channel);
    c.arpeggioVoice = static_cast<int8_t>(chosen);
    c.arpeggioKeys[0] = static_cast<uint8_t>(key);
    c.arpeggioCount = 1;
  }
  ++notes_;
}

// The fade starts from the level last written, so a note ended during its attack does not jump to
// full level first.
void Mapper::StartRelease(Voice& voice) {
  voice.releasing = true;
  voice.releaseRow = 0;
  voice.releaseFrom = voice.level;
}

void Mapper::EndVoice(Voice& voice) {
  // A note must be heard for a row before it ends.
  if (!voice.sounded) voice.released = true;
  else if (voice.patch.envelope.release > 0) StartRelease(voice);
  else voice.active = false;
}

// A key of the channel's arpeggio goes (or is held by the pedal); the voice
// ends with the last.
void Mapper::ArpeggioOff(int channel, int key) {
  ChannelState& c = channels_[channel];
  for (int i = 0; i < c.arpeggioCount; ++i) {
    if (c.arpeggioKeys[i] != key) continue;
    if (c.sustain) {
      c.arpeggioHeld = static_cast<uint16_t>(c.arpeggioHeld | 1u << i);
      return;
    }
    // The pedal bits have to follow their keys: bits below i stay, those above move down one. With
    // held bits 1101 and i = 1, the result is 0111.
    const uint16_t below = static_cast<uint16_t>(c.arpeggioHeld & ((1u << i) - 1));
    c.arpeggioHeld = static_cast<uint16_t>(below | (c.arpeggioHeld >> 1 & ~((1u << i) - 1)));
    for (int k = i + 1; k < c.arpeggioCount; ++k) c.arpeggioKeys[k - 1] = c.arpeggioKeys[k];
    if (--c.arpeggioCount == 0) {
      // The voice is looked up first because EndArpeggio sets arpeggioVoice to -1.
      Voice& voice = voices_[c.arpeggioVoice];
      EndArpeggio(channel);
      EndVoice(voice);
    }
    return;
  }
}

void Mapper::NoteOff(int channel, int key) {
  if (channel < 0 || channel >= kChannels) return;
  if (OwnsArpeggio(channel)) {
    ArpeggioOff(channel, key);
    return;
  }
  for (int v = 0; v < voiceCount_; ++v) {
    Voice& voice = voices_[v];
    // A voice whose note-off has already come is passed over, so a second one does not restart its
    // release.
    if (!voice.active || voice.channel != channel || voice.key != key || voice.released || voice.held ||
        voice.releasing)
      continue;
    if (channels_[channel].sustain) voice.held = true;
    else EndVoice(voice);
    return;
  }
}

// The pedal lifts: the notes it held end, and so do the arpeggio's keys.
void Mapper::ReleasePedalled(int channel) {
  for (int v = 0; v < voiceCount_; ++v)
    if (voices_[v].active && voices_[v].channel == channel && voices_[v].held) {
      // The mark is cleared first so that the voice is not ended again by the next lift of the
      // pedal.
      voices_[v].held = false;
      EndVoice(voices_[v]);
    }
  if (!OwnsArpeggio(channel)) return;
  ChannelState& c = channels_[channel];
  // Runs downwards because ArpeggioOff moves the later keys down a place; the indices still to
  // visit stay right. It stops once the last key has gone.
  for (int i = c.arpeggioCount - 1; i >= 0 && OwnsArpeggio(channel); --i)
    if (c.arpeggioHeld >> i & 1) ArpeggioOff(channel, c.arpeggioKeys[i]);
}

void Mapper::Controller(int channel, int number, int value) {
  if (channel < 0 || channel >= kChannels || number < 0 || number > 127) return;
  ChannelState& c = channels_[channel];
  value &= 0x7F;
  // The mapped numbers are tested before the fixed ones, so a map can claim them. Only numbers
  // below 32 have a fine partner: 7 pairs with 39, and 100 followed by a fine 5 gives 12805. For
  // the bend range, 12 and then 50 give 1250 cents.
  const int volume = table_->volumeController, expression = table_->expressionController;
  // A controller's MSB clears its LSB; the LSB (number + 32) refines it.
  if (number == volume) c.volume14 = static_cast<uint16_t>(value << 7);
  else if (volume >= 0 && volume < 32 && number == volume + 32) c.volume14 = static_cast<uint16_t>((c.volume14 & ~0x7F) | value);
  else if (number == expression) c.expression14 = static_cast<uint16_t>(value << 7);
  else if (expression >= 0 && expression < 32 && number == expression + 32)
    c.expression14 = static_cast<uint16_t>((c.expression14 & ~0x7F) | value);
  else if (number == table_->panController) c.pan = static_cast<uint8_t>(value);
  else if (number == table_->cutoffController) c.cutoff = CutoffOfBrightness(static_cast<uint8_t>(value));
  else if (number == table_->sustainController) {
    // The flag must be cleared before ReleasePedalled runs, because ArpeggioOff would otherwise
    // hold the keys again.
    c.sustain = value >= 64;
    if (!c.sustain) ReleasePedalled(channel);
  } else if (number == 101) c.rpnMsb = static_cast<uint8_t>(value);
  else if (number == 100) c.rpnLsb = static_cast<uint8_t>(value);
  else if ((number == 6 || number == 38) && c.rpnMsb == 0 && c.rpnLsb == 0) {
    // RPN 0, the pitch-bend range: semitones in the MSB, cents in the LSB.
    if (number == 6) c.bendRangeCents = static_cast<uint16_t>(value * 100);
    else c.bendRangeCents = static_cast<uint16_t>(c.bendRangeCents / 100 * 100 + (value > 99 ? 99 : value));
  } else if (number == 121) {
    // This order matters for the same reason: the reset clears the pedal flag first.
    ResetControllers(channel);
    ReleasePedalled(channel);
  } else if (number == 120 || number == 123) {
    // The keys go at once and the loop ends the voice itself. Both controllers override the pedal
    // and let releases run; voices already releasing are left alone so that their fade does not
    // start over.
    EndArpeggio(channel);
    for (int v = 0; v < voiceCount_; ++v)
      if (voices_[v].active && voices_[v].channel == channel && !voices_[v].releasing) {
        voices_[v].held = false;
        EndVoice(voices_[v]);
      }
  }
}

void Mapper::Program(int channel, int program) {
  // Notes already sounding keep their patch; the next note-on looks the program up.
  if (channel >= 0 && channel < kChannels) channels_[channel].program = static_cast<uint8_t>(program & 0x7F);
}

void Mapper::PitchBend(int channel, int value14) {
  // Row reads the bend each time, so sounding notes follow it from the next row.
  if (channel >= 0 && channel < kChannels) channels_[channel].bend = static_cast<uint16_t>(value14 & 0x3FFF);
}

// Needs room for voiceCount_ * kRowBytesPerVoice bytes at `row`.
void Mapper::Row(uint8_t* row) {
  for (int v = 0; v < voiceCount_; ++v) {
    Voice& voice = voices_[v];
    uint8_t* out = row + v * kRowBytesPerVoice;
    const Patch& patch = voice.patch;
    // A finished release is noticed only here, one call after its last row; until then the voice
    // still counts as releasing.
    if (voice.active && voice.releasing && voice.releaseRow >= patch.envelope.release) voice.active = false;
    if (!voice.active) {
      std::memcpy(out, voice.lastRow, kRowBytesPerVoice);
      out[4] = 0;  // silence keeps the last note's other registers
      continue;
    }
    const ChannelState& c = channels_[voice.channel];
    int noteKey = voice.key;
    // The division is sound because a voice is marked as an arpeggio only with arpeggioRows above
    // 0. With 2 rows and three keys, ages 0 and 1 play the first, 2 and 3 the second, 4 and 5 the
    // third, and 6 the first again.
    if (voice.arpeggio && c.arpeggioVoice == v && c.arpeggioCount > 0)
      // Kept, so that the release stays on the pitch the cycle reached.
      voice.key = static_cast<uint8_t>(noteKey = c.arpeggioKeys[voice.age / patch.arpeggioRows % c.arpeggioCount]);
    // The bend is a share of the range: 12288 is half way up, which at 200 cents adds one
    // semitone.
    double key = noteKey + (static_cast<int>(c.bend) - kBendCentre) / 8192.0 * c.bendRangeCents / 100.0;
    // A fixed pitch replaces the key but keeps the bend already added.
    if (voice.channel == kDrumChannel) key += patch.pitch >= 0 ? patch.pitch - noteKey : table_->drumTranspose;
    uint8_t left, right;
    LevelsOfPan(c.pan, &left, &right);
    // The conversion is repeated only when the key has changed; slide and vibrato are added after
    // it and do not disturb the stored step.
    if (key != voice.stepKey) {
      voice.step = StepOfFrequency(FrequencyOfKey(key));
      voice.stepKey = key;
    }
    int step = voice.step + SlideOffset(patch.slide, voice.age) + VibratoOffset(patch.vibrato, voice.age);
    // Without the limit a slide or vibrato could carry into bit 11, the noise flag, or go
    // negative.
    step = step < 0 ? 0 : step > 0x7FF ? 0x7FF : step;
    // Bits 0 to 10 hold the step, 11 the noise flag, 12 and 13 the right level, 14 and 15 the
    // left. The low byte is written first.
    uint16_t pitchWord = static_cast<uint16_t>(step | (patch.noise ? 1 << 11 : 0) | right << 12 | left << 14);
    uint8_t level;
    if (voice.releasing) level = ReleaseLevel(patch.envelope, voice.releaseFrom, voice.releaseRow++);
    else level = voice.level = EnvelopeLevel(patch.envelope, voice.age);
    out[0] = static_cast<uint8_t>(pitchWord);
    out[1] = static_cast<uint8_t>(pitchWord >> 8);
    out[2] = patch.pulseSweep.rows > 0 ? SweepValue(patch.pulseSweep, voice.age) : patch.pulseWidth;
    out[3] = patch.waveform;
    const uint8_t loudness = LoudnessOf(voice);
    // Rounded to nearest: loudness 201 at level 96 gives 76.
    out[4] = level == 255 ? loudness : static_cast<uint8_t>((loudness * level + 127u) / 255u);
    out[5] = patch.cutoffSweep.rows > 0
                 ? static_cast<uint8_t>((SweepValue(patch.cutoffSweep, voice.age) * c.cutoff + 127u) / 255u)
                 : c.cutoff;
    // Saved with its volume; the silent branch above sets that byte to 0 in its output.
    std::memcpy(voice.lastRow, out, kRowBytesPerVoice);
    voice.sounded = true;
    // The age stops at its maximum, since wrapping to 0 would start the attack again.
    if (voice.age != UINT32_MAX) ++voice.age;
    // With decay 8 and sustain 0, age 7 writes level 0 and the voice is freed as the age becomes
    // 8. A patch with neither attack nor decay is not ended this way.
    const Envelope& e = patch.envelope;
    // The note ended before its first row; now that the row is written, the release can start from
    // a real level.
    if (voice.released) {
      voice.released = false;
      if (e.release > 0) StartRelease(voice);
      else voice.active = false;
    } else if (!voice.releasing && e.sustain == 0 && e.attack + e.decay > 0 && voice.age >= e.attack + e.decay) {
      // A decay to nothing ends the note; its voice is free.
      voice.active = false;
    }
    // A cycle that ended by its decay leaves no keys behind in its channel.
    if (!voice.active && voice.arpeggio && c.arpeggioVoice == v) EndArpeggio(voice.channel);
  }
}

}  // namespace midi
