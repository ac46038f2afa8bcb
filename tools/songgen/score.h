#pragma once
// Composing demo songs: notes played by instrument patches on voices, then
// sweeps of registers over stretches of rows, all in whole numbers so that
// the same source always gives the same bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One voice's registers for one row, before they are packed into the file.
struct Cell {
  uint8_t note = 0;
  uint8_t octave = 0;
  bool noise = false;
  uint8_t leftLevel = 0;  // 0 full, 1 half, 2 an eighth, 3 silent
  uint8_t rightLevel = 0;
  uint8_t pulseWidth = 127;
  uint8_t waveform = 0;   // non-zero: an even split whatever pulseWidth says
  uint8_t volume = 0;
  uint8_t cutoff = 255;
};

// How one instrument turns a note into rows. The engine has no envelopes:
// every register here is written row by row.
struct Patch {
  // Volume: rises to `peak` over `attackRows`, then falls by `decayStep` a
  // row down to `sustain` while the note is held, and after the note's
  // length fades out over `releaseRows`.
  int peak = 200;
  int attackRows = 0;
  int decayStep = 0;
  int sustain = 200;
  int releaseRows = 0;
  // Percussion: the envelope ignores the note's length and ends when the
  // decay reaches 0 (sustain is then taken as 0).
  bool oneShot = false;

  bool noise = false;
  // Pulse width at the note's start, moving by `pulseStep` a row and turning
  // back at `pulseLow` and `pulseHigh`.
  int pulseWidth = 127;
  int pulseStep = 0;
  int pulseLow = 8;
  int pulseHigh = 247;
  bool evenSplit = false;
  // Filter: `cutoff` at the note's start, moving by `cutoffStep` a row until
  // it reaches `cutoffEnd`.
  int cutoff = 255;
  int cutoffStep = 0;
  int cutoffEnd = 255;

  // Pitch drop: the note starts at (1 + drop) times its pitch and the excess
  // halves every row (drums).
  int drop = 0;
  // Vibrato after `vibratoDelay` rows: a triangle of +-`vibratoDepth`
  // thousandths of the pitch over `vibratoRows` rows.
  int vibratoDelay = 0;
  int vibratoDepth = 0;
  int vibratoRows = 8;
  // Arpeggio: the key steps through these offsets (semitones), one every
  // `arpeggioRows` rows; a length of 0 plays the key alone.
  std::array<int, 4> arpeggio{};
  int arpeggioLength = 0;
  int arpeggioRows = 1;

  int leftLevel = 0;
  int rightLevel = 0;
};

struct NoteEvent {
  int key = 60;          // MIDI numbering, 69 = A 440 Hz
  uint32_t start = 0;    // row
  uint32_t length = 0;   // rows held
  int velocity = 255;    // scales the envelope, 0-255
  Patch patch;
};

struct Score {
  std::string fileName;  // e.g. "first_light.qtn"
  std::string comment;
  uint16_t tickRate = 50;
  uint32_t loopRow = 0;
  bool interleaved = true;
  bool packed = false;
  uint32_t rowCount = 0;
  std::vector<std::vector<NoteEvent>> notes;  // per voice
  std::vector<std::vector<Cell>> cells;       // per voice, rowCount each, after RenderNotes
};

Score NewScore(std::string fileName, int voices, uint16_t tickRate, uint32_t rowCount);

void AddNote(Score& score, int voice, const Patch& patch, int key, uint32_t start,
             uint32_t length, int velocity = 255);

// Parses a key name such as "c4", "f#3" or "bb2" (octave 4 holds middle C).
// Throws std::invalid_argument for anything else.
int KeyOf(std::string_view name);

// Plays a line of steps of `stepRows` rows each from `start`. Tokens are
// separated by spaces: a key name starts a note, "-" holds the note before
// it, "." is a rest and "|" a bar line that takes no time. Returns the row
// after the line.
uint32_t PlayLine(Score& score, int voice, const Patch& patch, uint32_t start,
                  uint32_t stepRows, std::string_view line, int transpose = 0,
                  int velocity = 255);

// A drum kit: each letter of a drum line names one sound.
struct DrumSound {
  char letter;
  int key;
  int velocity;
  Patch patch;
};
// Plays a drum line: every token is one step, a letter of `kit` or "." for
// none ("|" takes no time). Returns the row after the line.
uint32_t PlayDrums(Score& score, int voice, const std::vector<DrumSound>& kit,
                   uint32_t start, uint32_t stepRows, std::string_view line);

// Turns every voice's notes into rows. Notes are laid in order of their
// start; a later note cuts the tail of an earlier one.
void RenderNotes(Score& score);

// Sweeps after RenderNotes, over rows [from, to) of one voice.
void SweepCutoff(Score& score, int voice, uint32_t from, uint32_t to, int startValue,
                 int endValue);
// A triangle between `low` and `high` with a period of `periodRows`,
// starting `phaseRows` into its rise.
void WaveCutoff(Score& score, int voice, uint32_t from, uint32_t to, int low, int high,
                uint32_t periodRows, uint32_t phaseRows = 0);
void WavePulse(Score& score, int voice, uint32_t from, uint32_t to, int low, int high,
               uint32_t periodRows, uint32_t phaseRows = 0);
void SetLevels(Score& score, int voice, uint32_t from, uint32_t to, int left, int right);
// Scales volumes from startPercent to endPercent across the stretch.
void FadeVolume(Score& score, int voice, uint32_t from, uint32_t to, int startPercent,
                int endPercent);
