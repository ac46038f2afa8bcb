// Tidepools: five voices in C major, slow and wide. Two pads hold the
// third and seventh of each chord and swell in, their pulse widths turning
// at different speeds; a soft bass holds the roots; a bell plays a
// pentatonic tune on the left and its echo answers on the right.
#include "tools/songgen/songs.h"

namespace {

constexpr uint16_t kTickRate = 60;
constexpr uint32_t kStepRows = 10;  // an eighth at 90 beats a minute
constexpr uint32_t kStepsPerBar = 8;
constexpr uint32_t kBarRows = kStepRows * kStepsPerBar;
constexpr uint32_t kChordRows = 2 * kBarRows;
constexpr uint32_t kEchoDelay = 3 * kStepRows;

constexpr int kPadLow = 0;
constexpr int kPadHigh = 1;
constexpr int kBass = 2;
constexpr int kBell = 3;
constexpr int kEcho = 4;

// Each chord two bars long: the bass root and the two pad tones.
struct PadChord {
  const char* bass;
  const char* low;
  const char* high;
};
constexpr PadChord kCmaj7{"c3", "e4", "b4"};
constexpr PadChord kAm7{"a2", "e4", "c5"};
constexpr PadChord kFmaj7{"f2", "e4", "a4"};
constexpr PadChord kG6{"g2", "d4", "b4"};

constexpr PadChord kChords[] = {kCmaj7, kAm7, kFmaj7, kG6, kCmaj7, kAm7, kFmaj7,
                                kG6,    kCmaj7, kAm7, kFmaj7, kG6, kFmaj7, kG6};

// The bell comes in with the third chord.
constexpr uint32_t kBellFirstChord = 2;
constexpr const char* kBellLines[] = {
    "a5 . g5 . e5 . c5 . d5 - - - e5 - - -",  "d5 - - - - - b4 . d5 . e5 . g5 - - -",
    "g5 . e5 . d5 . e5 . g5 - - - b5 - - -",  "a5 - - - g5 . e5 . c5 - - - d5 . e5 .",
    "c6 - - - a5 - - - g5 . a5 . e5 - - -",   "d5 - - - e5 . d5 . b4 - - - . . . .",
    "e6 - - - d6 . b5 . g5 - - - e5 - - -",   "a5 . c6 . b5 . a5 . e5 - - - . . . .",
    "a5 - - - g5 . e5 . c5 - - - e5 . g5 .",  "b5 - - - - - - - d5 - - - . . . .",
    "c6 - - - a5 . g5 . e5 - - - c5 - - -",   "d5 - - - - - - - - - - - . . . .",
};

}  // namespace

Score Tidepools() {
  constexpr uint32_t kChordCount = std::size(kChords);
  Score score = NewScore("tidepools.qtn", 5, kTickRate, kChordCount * kChordRows);
  score.comment = "Tidepools - pads, bass, and a bell with its echo.";
  score.interleaved = false;
  score.packed = true;

  Patch pad;
  pad.attackRows = 40;
  pad.peak = 220;
  pad.sustain = 220;
  pad.releaseRows = 30;
  pad.cutoff = 60;
  Patch padLow = pad;
  padLow.leftLevel = 0;
  padLow.rightLevel = 2;
  Patch padHigh = pad;
  padHigh.leftLevel = 2;
  padHigh.rightLevel = 0;

  Patch bass;
  bass.attackRows = 4;
  bass.peak = 240;
  bass.decayStep = 1;
  bass.sustain = 210;
  bass.releaseRows = 20;
  bass.evenSplit = true;
  bass.cutoff = 20;

  for (uint32_t i = 0; i < kChordCount; ++i) {
    uint32_t start = i * kChordRows;
    AddNote(score, kPadLow, padLow, KeyOf(kChords[i].low), start, kChordRows);
    AddNote(score, kPadHigh, padHigh, KeyOf(kChords[i].high), start, kChordRows);
    AddNote(score, kBass, bass, KeyOf(kChords[i].bass), start, kChordRows - 10);
  }

  Patch bell;
  bell.peak = 250;
  bell.decayStep = 10;
  bell.sustain = 0;
  bell.releaseRows = 10;
  bell.pulseWidth = 40;
  bell.cutoff = 200;
  bell.leftLevel = 0;
  bell.rightLevel = 3;
  Patch echo = bell;
  echo.cutoff = 110;
  echo.leftLevel = 3;
  echo.rightLevel = 0;
  uint32_t row = kBellFirstChord * kChordRows;
  for (const char* line : kBellLines) {
    PlayLine(score, kBell, bell, row, kStepRows, line);
    PlayLine(score, kEcho, echo, row + kEchoDelay, kStepRows, line, 0, 110);
    row += kChordRows;
  }
  RenderNotes(score);

  WavePulse(score, kPadLow, 0, score.rowCount, 40, 210, 300);
  WavePulse(score, kPadHigh, 0, score.rowCount, 60, 190, 420, 150);
  return score;
}
