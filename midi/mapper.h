#pragma once
// The mapping from MIDI channel events to song rows, as a streaming state
// machine. `qtntool import-midi` feeds it a file's events row by row; a live
// instrument can feed it events as they arrive, and the rows it yields are
// the same for the same events on the same row boundaries.
//
// Driving it:
//   MapTable table = DefaultMap();         // or changed by ApplyMap
//   Mapper mapper(&table, voices);
//   for each row:
//     for each event due before this row: mapper.Message(status, d1, d2)
//     mapper.Row(registers);                // voices × 6 bytes
// Events between two Row calls all take effect at the next row, in the
// order given. A note that starts and ends between the same two calls still
// sounds for one row.
//
// Real time: a Mapper holds fixed-size state only; after construction no
// call allocates, locks, blocks or throws, and each costs a few hundred
// operations at most. It may be copied to save and restore its state.
//
// The six bytes of a voice's row, as the song format stores them:
// pitchWord (low byte first: note, octave in bits 8-10, noise bit 11, right
// level bits 12-13, left level bits 14-15), pulseWidth, waveform, volume,
// cutoff.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace midi {

constexpr int kChannels = 16;
constexpr int kDrumChannel = 9;  // channel 10 as musicians count
constexpr int kMaxVoices = 8;
constexpr int kRowBytesPerVoice = 6;
constexpr int kPrograms = 128;

// A patch's volume over a note, in rows and levels of 0-255 (255: the
// note's full volume). Row n of a note (0 first) plays at:
//   attack  n < attack:               255 * (n + 1) / attack
//   decay   n < attack + decay:       255 - (255 - sustain) * (n - attack + 1) / decay
//   then    sustain, while the key is held.
// After the note off, release r (0 first) of `release` rows plays at
//   L * (release - r) / (release + 1), L being the level of the row before;
// the voice stays the note's while it releases, then falls silent. With a
// sustain of 0 the note ends when its decay does, key held or not.
// All divisions round down. The default is a flat, full, unreleased note.
struct Envelope {
  uint16_t attack = 0;
  uint16_t decay = 0;
  uint8_t sustain = 255;
  uint16_t release = 0;
};

// A register moving over a note: from `from` at row 0 to `to` at row
// `rows`, then staying (`from + (to - from) * n / rows`, rounded toward
// from); or, oscillating, back and forth between them, a whole cycle in
// 2 * rows rows. `rows` 0: no sweep.
struct Sweep {
  uint8_t from = 0;
  uint8_t to = 0;
  uint16_t rows = 0;
  bool oscillate = false;
};

// A triangle around the pitch, `depth` pitch steps each way, a cycle every
// `rate` rows, starting `delay` rows into the note. Row n's offset, with
// p = (n - delay) mod rate and u = (4 * p * depth + rate / 2) / rate:
// u up to depth, 2 * depth - u up to 3 * depth, else u - 4 * depth.
struct Vibrato {
  uint8_t depth = 0;  // 0: none
  uint8_t rate = 8;
  uint16_t delay = 0;
};

// The note starts `steps` pitch steps away (above when positive) and comes
// to its pitch in a straight line: row n < rows is off by
// steps * (rows - n) / rows, rounded toward zero.
struct Slide {
  int16_t steps = 0;
  uint16_t rows = 0;  // 0: none
};

// What a note sounds like, chosen by its channel's program (or by its key
// on the drum channel): the row's waveform and pulse width, whether it
// plays noise, and how its rows move. Pitch offsets add up in pitch steps,
// held between 0 and the highest step.
struct Patch {
  uint8_t waveform = 0;
  uint8_t pulseWidth = 127;
  bool noise = false;
  Envelope envelope;
  Sweep pulseSweep;   // in place of pulseWidth
  Sweep cutoffSweep;  // scaled by the channel's brightness controller
  Vibrato vibrato;
  Slide slide;
  // Rows per pitch of an arpeggio; 0: none. A channel whose patch has one
  // plays on a single voice: a note that comes while it holds others joins
  // them, and the voice cycles through the held keys in the order they came,
  // key (n / rows) mod held on row n of the voice. Drum keys have none.
  uint8_t arpeggioRows = 0;
  // A drum key's own pitch as a MIDI key; -1: the key plus drumTranspose.
  int8_t pitch = -1;
};

// The most keys an arpeggio holds; one more is dropped.
constexpr int kMaxArpeggioKeys = 16;

// Controller numbers (0-127) for each effect, or kNoController to ignore it.
constexpr int kNoController = -1;

// The mapping's choices: what each program plays, how each key of the drum
// channel plays, which controllers do what. DefaultMap documents the
// defaults.
struct MapTable {
  Patch programs[kPrograms];
  Patch drums[kPrograms];      // by key
  int drumTranspose = 36;      // semitones added to a drum key's pitch
  int volumeController = 7;    // with its LSB at +32
  int expressionController = 11;
  int panController = 10;
  int cutoffController = 74;
  int loopController = 111;    // read by the importer: the loop row
  int sustainController = 64;
};

// The default table: one patch per General MIDI family of eight programs
// (pulse widths from thin for leads to wide for pads, the even split for
// organs, basses and pipes, noise for the sound effects), the drum channel
// on noise with the even split and keys raised three octaves.
MapTable DefaultMap();

// Pitch steps: (octave << 8) | note, as bits 0-10 of a pitchWord. A step
// sounds at (256 + note) * 2^octave / 16 Hz: 256 linear steps per octave
// from 16 Hz to 4088 Hz.
double FrequencyOfStep(uint16_t step);
// The step nearest to `hz`; a frequency outside the table moves by whole
// octaves into it. `hz` must be positive.
uint16_t StepOfFrequency(double hz);
// The frequency of MIDI key `key`, fractional for bends (69 = A = 440 Hz).
double FrequencyOfKey(double key);
// The fractional MIDI key of a step: the inverse of FrequencyOfKey.
double KeyOfStep(uint16_t step);

// 14-bit controller values (MSB * 128 + LSB) count as full at 127 * 128;
// the LSB only adds precision below that.
constexpr uint32_t kFullController = 127 * 128;
// A note's row volume: velocity (0-127) × channel volume × expression
// (14-bit values, capped at kFullController), scaled to 0-255 and rounded.
uint8_t VolumeOf(uint32_t velocity, uint32_t volume14, uint32_t expression14);
// The left and right level codes (0 full, 1 half, 2 an eighth, 3 silent)
// for pan `pan` (0 left, 64 centre, 127 right).
void LevelsOfPan(uint8_t pan, uint8_t* left, uint8_t* right);
// The filter cutoff for brightness `value` (0-127): 0 to 255.
uint8_t CutoffOfBrightness(uint8_t value);

class Mapper {
 public:
  // `table` is read, never copied, and must outlive the mapper (or be
  // replaced by UseTable first). `voices` is clamped to 1 .. kMaxVoices.
  Mapper(const MapTable* table, int voices);

  int voices() const { return voiceCount_; }
  // Another table from the next note on: the notes sounding keep the
  // patches they started with. One pointer's hand-over.
  void UseTable(const MapTable* table) { table_ = table; }

  // One channel message: status byte 0x80-0xEF and its data bytes (0-127).
  // Handles note off and on (velocity 0 is off), controllers (the table's,
  // sustain, RPN 0 pitch-bend range through 101/100/6/38, reset all
  // controllers 121, all notes off 123 and all sound off 120), program
  // change and pitch bend. Other messages are ignored.
  void Message(uint8_t status, uint8_t data1, uint8_t data2);
  void NoteOn(int channel, int key, int velocity);
  void NoteOff(int channel, int key);
  void Controller(int channel, int number, int value);
  void Program(int channel, int program);
  void PitchBend(int channel, int value14);  // 0 .. 16383, 8192 centre

  // Writes the next row of every voice: voices() × 6 bytes at `row`. Then
  // ends the notes whose release came before they had sounded.
  void Row(uint8_t* row);

  // Notes started, notes that yielded their voice before sounding a row
  // (dropped, with those an arpeggio had no room for), notes that yielded
  // after sounding (cut short), and notes that joined an arpeggio.
  uint64_t notes() const { return notes_; }
  uint64_t dropped() const { return dropped_; }
  uint64_t cut() const { return cut_; }
  uint64_t arpeggiated() const { return arpeggiated_; }

 private:
  struct ChannelState {
    uint16_t volume14;
    uint16_t expression14;
    uint16_t bend;
    uint16_t bendRangeCents;
    uint8_t pan;
    uint8_t cutoff;
    uint8_t program;
    uint8_t rpnMsb;
    uint8_t rpnLsb;
    bool sustain;
    // The arpeggio's voice (-1: none) and its keys in the order they came;
    // a set bit of `arpeggioHeld` marks a key released under the pedal.
    int8_t arpeggioVoice;
    uint8_t arpeggioCount;
    uint16_t arpeggioHeld;
    uint8_t arpeggioKeys[kMaxArpeggioKeys];
  };
  struct Voice {
    bool active;
    bool sounded;    // has been written in a row
    bool released;   // note off came; ends after its first row
    bool held;       // note off came while the sustain pedal was down
    bool releasing;  // in its envelope's release
    bool arpeggio;   // plays its channel's arpeggio
    int8_t channel;  // -1 before the first note
    uint8_t key;
    uint8_t velocity;
    uint8_t level;         // the envelope's level on the last row
    uint8_t releaseFrom;   // the level the release falls from
    uint16_t releaseRow;   // rows of release played
    uint32_t age;          // rows sounded
    uint64_t serial;  // start order, for "oldest"
    Patch patch;
    uint8_t lastRow[kRowBytesPerVoice];
    // The last key (with bend) turned into a pitch step: a held note then
    // costs no exponential per row.
    double stepKey = std::numeric_limits<double>::quiet_NaN();
    uint16_t step = 0;
  };

  void ResetChannel(int channel);
  void ResetControllers(int channel);
  void EndVoice(Voice& voice);
  void StartRelease(Voice& voice);
  int FreeVoiceFor(int channel) const;
  uint8_t LoudnessOf(const Voice& voice) const;
  bool OwnsArpeggio(int channel) const;
  void EndArpeggio(int channel);
  void ArpeggioOff(int channel, int key);
  void ReleasePedalled(int channel);

  const MapTable* table_;
  int voiceCount_;
  ChannelState channels_[kChannels];
  Voice voices_[kMaxVoices];
  uint64_t serial_ = 0;
  uint64_t notes_ = 0;
  uint64_t dropped_ = 0;
  uint64_t cut_ = 0;
  uint64_t arpeggiated_ = 0;
};

// The rows a patch's envelope, sweeps and pitch offsets give on row `age`
// of a note, as the mapper computes them; exposed for tests and tools.
uint8_t EnvelopeLevel(const Envelope& envelope, uint32_t age);
uint8_t ReleaseLevel(const Envelope& envelope, uint8_t from, uint32_t releaseRow);
uint8_t SweepValue(const Sweep& sweep, uint32_t age);
int VibratoOffset(const Vibrato& vibrato, uint32_t age);
int SlideOffset(const Slide& slide, uint32_t age);

}  // namespace midi
