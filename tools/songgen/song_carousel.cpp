// Carousel: a waltz for two voices in G major. One voice plays the bass on
// the first beat and the chord, arpeggiated, on the second and third; the
// other plays the tune, the second time an octave higher like a music box.
#include "tools/songgen/songs.h"

namespace {

constexpr uint16_t kTickRate = 60;
constexpr uint32_t kStepRows = 12;  // an eighth, three beats a bar at 150 a minute
constexpr uint32_t kStepsPerBar = 6;
constexpr uint32_t kBarRows = kStepRows * kStepsPerBar;
constexpr uint32_t kIntroBars = 2;

constexpr int kTune = 0;
constexpr int kWaltz = 1;

constexpr int G2 = 43, C3 = 48, D3 = 50;

// One chord a bar: two bars of intro, then the sixteen-bar round twice, 34 in all. The length of
// this list sets the length of the song, so a round must stay as long as kTuneBars or tune and
// waltz part ways.
std::vector<Chord> Progression() {
  std::vector<Chord> chords = {Major(G2), Major(G2)};  // intro
  for (int round = 0; round < 2; ++round)
    for (Chord chord : {Major(G2), Major(G2), Seventh(D3), Seventh(D3), Seventh(D3),
                        Seventh(D3), Major(G2), Major(G2), Major(G2), Major(G2), Major(C3),
                        Major(C3), Major(G2), Seventh(D3), Major(G2), Major(G2)})
      chords.push_back(chord);
  return chords;
}

// Each string must add up to kStepsPerBar steps, since the tune takes its next start from the row
// PlayLine returns; a missing token would shift all later bars. The two closing rests are 24 rows,
// room for the last note's release before the loop.
constexpr const char* kTuneBars[] = {
    "b4 - - - d5 -",  "g5 - - - - -",   "f#5 - - - e5 -",   "d5 - - - c5 -",
    "a4 - c5 - f#5 -", "e5 - d5 - c5 -", "b4 - - - d5 -",    "g4 - - - - -",
    "b4 - d5 - g5 -", "b5 - a5 - g5 -", "e5 - - - g5 -",    "c6 - - - - -",
    "b5 - - - g5 -",  "a5 - c6 - f#5 -", "g5 - - - - -",    "g4 - - - . .",
};

}  // namespace

Score Carousel() {
  std::vector<Chord> chords = Progression();
  uint32_t bars = static_cast<uint32_t>(chords.size());
  Score score = NewScore("carousel.qtn", 2, kTickRate, bars * kBarRows);
  score.comment = "Carousel, a waltz";
  score.interleaved = false;
  score.packed = false;
  score.loopRow = kIntroBars * kBarRows;

  Patch bass;
  bass.peak = 210;
  bass.decayStep = 6;
  bass.sustain = 120;
  bass.releaseRows = 4;
  bass.evenSplit = true;
  bass.cutoff = 40;
  Patch chordPatch;
  chordPatch.peak = 120;
  chordPatch.decayStep = 5;
  chordPatch.sustain = 50;
  chordPatch.releaseRows = 2;
  chordPatch.pulseWidth = 70;
  chordPatch.cutoff = 110;
  chordPatch.arpeggioRows = 2;
  for (uint32_t bar = 0; bar < bars; ++bar) {
    const Chord& chord = chords[bar];
    uint32_t start = bar * kBarRows;
    // Held for 22 rows with a release of 4, the bass would sound until row 26, but the first chord
    // on the same voice starts at row 24 and cuts its tail.
    AddNote(score, kWaltz, bass, chord.root, start, 2 * kStepRows - 2);
    Patch pah = chordPatch;
    pah.arpeggioLength = static_cast<int>(chord.tones.size());
    // Patch::arpeggio has room for four offsets, so a chord may have at most four tones. At two
    // rows a tone, three tones repeat every 6 rows and four every 8.
    for (int i = 0; i < pah.arpeggioLength; ++i) pah.arpeggio[i] = chord.tones[i];
    for (uint32_t beat = 1; beat < 3; ++beat)
      AddNote(score, kWaltz, pah, chord.root + 12, start + beat * 2 * kStepRows,
              2 * kStepRows - 4);
  }

  Patch tune;
  tune.attackRows = 1;
  tune.peak = 200;
  tune.decayStep = 4;
  tune.sustain = 110;
  tune.releaseRows = 10;
  tune.pulseWidth = 80;
  tune.cutoff = 160;
  tune.vibratoDelay = 20;
  tune.vibratoDepth = 4;
  tune.vibratoRows = 12;
  Patch musicBox;
  musicBox.peak = 190;
  musicBox.decayStep = 9;
  musicBox.sustain = 30;
  musicBox.releaseRows = 14;
  musicBox.pulseWidth = 48;
  musicBox.cutoff = 90;
  // The row runs on from the first pass into the second: 144 + 2 * 16 * 72 = 2448, exactly the
  // score's row count.
  uint32_t row = score.loopRow;
  for (const char* bar : kTuneBars) row = PlayLine(score, kTune, tune, row, kStepRows, bar);
  for (const char* bar : kTuneBars)
    row = PlayLine(score, kTune, musicBox, row, kStepRows, bar, 12);
  RenderNotes(score);
  return score;
}
