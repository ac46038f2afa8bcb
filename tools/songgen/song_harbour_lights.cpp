// Harbour Lights: three voices in D minor. A plucked bass, a broken-chord
// arpeggio whose filter opens and closes over eight bars, and a singing lead
// with vibrato and a slowly turning pulse width. Two bars of intro, then the
// loop.
#include "tools/songgen/songs.h"

namespace {

constexpr uint16_t kTickRate = 60;
constexpr uint32_t kStepRows = 8;  // a sixteenth at 112 beats a minute
constexpr uint32_t kStepsPerBar = 16;
constexpr uint32_t kBarRows = kStepRows * kStepsPerBar;
constexpr uint32_t kIntroBars = 2;

constexpr int kBass = 0;
constexpr int kArpeggio = 1;
constexpr int kLead = 2;

// Keys of the bass roots, octave 2.
constexpr int D2 = 38, F2 = 41, G2 = 43, A2 = 45, Bb1 = 34, C2 = 36;

std::vector<Chord> Progression() {
  std::vector<Chord> chords = {Major(Bb1), Major(C2)};  // intro
  for (int round = 0; round < 2; ++round)
    for (Chord chord : {Minor(D2), Major(Bb1), Major(F2), Major(C2)}) chords.push_back(chord);
  for (Chord chord : {Minor(G2), Major(Bb1), Major(F2), Major(A2), Minor(G2), Major(Bb1),
                      Major(C2), Major(A2)})
    chords.push_back(chord);
  return chords;
}

// Sixteen steps of bass: offsets from the root, -1 for a rest; a note lasts
// until the next step that is not `kHold`.
constexpr int kHold = -2;
constexpr int kBassFigure[16] = {0, kHold, 12, -1, 0, kHold, 0, 12,
                                 0, kHold, 12, -1, 7, kHold, 12, 0};
// Eight steps of arpeggio over the triad, two octaves wide.
int ArpeggioTone(const Chord& chord, int step) {
  int third = chord.tones[1];
  static constexpr int kUp[8] = {0, 7, 12, -1, 24, -1, 12, 7};
  return kUp[step] >= 0 ? kUp[step] : 12 + third;
}

constexpr const char* kMelody[] = {
    "a4 - - - - - - - d5 - - - c5 - a4 -",    "bb4 - - - - - - - f4 - - - g4 - a4 -",
    "c5 - - - a4 - - - f4 - - - a4 - c5 -",   "e5 - - - d5 - c5 - - - - - . . . .",
    "a4 - - - - - - - d5 - - - e5 - f5 -",    "f5 - - - e5 - d5 - - - - - c5 - bb4 -",
    "a4 - - - c5 - - - f5 - - - e5 - c5 -",   "g4 - - - - - - - - - - - . . . .",
    "g4 - bb4 - d5 - - - - - g5 - f5 - d5 -", "f5 - - - d5 - - - bb4 - - - c5 - d5 -",
    "c5 - - - a4 - - - c5 - f5 - - - e5 -",   "e5 - - - - - - - c#5 - - - . . e5 -",
    "d5 - - - bb4 - g4 - - - bb4 - d5 - g5 -", "f5 - - - - - d5 - - - bb4 - c5 - d5 -",
    "e5 - - - - - c5 - - - g4 - - - e5 -",    "c#5 - - - - - - - - - - - a4 - - -",
};

}  // namespace

Score HarbourLights() {
  std::vector<Chord> chords = Progression();
  uint32_t bars = static_cast<uint32_t>(chords.size());
  Score score = NewScore("harbour_lights.qtn", 3, kTickRate, bars * kBarRows);
  score.comment = "Harbour Lights - three voices by the water.";
  score.interleaved = false;
  score.packed = false;
  score.loopRow = kIntroBars * kBarRows;

  Patch bass;
  bass.peak = 230;
  bass.decayStep = 12;
  bass.sustain = 150;
  bass.releaseRows = 2;
  bass.pulseWidth = 90;
  bass.cutoff = 150;
  bass.cutoffStep = -12;
  bass.cutoffEnd = 45;

  Patch pluck;
  pluck.peak = 160;
  pluck.decayStep = 11;
  pluck.sustain = 60;
  pluck.evenSplit = true;
  pluck.leftLevel = 0;
  pluck.rightLevel = 1;

  Patch lead;
  lead.attackRows = 3;
  lead.peak = 180;
  lead.decayStep = 2;
  lead.sustain = 140;
  lead.releaseRows = 8;
  lead.vibratoDelay = 16;
  lead.vibratoDepth = 5;
  lead.vibratoRows = 10;
  lead.leftLevel = 1;
  lead.rightLevel = 0;

  for (uint32_t bar = 0; bar < bars; ++bar) {
    const Chord& chord = chords[bar];
    uint32_t barStart = bar * kBarRows;
    for (int step = 0; step < 16; ++step) {
      int offset = kBassFigure[step];
      if (offset < 0) continue;
      int steps = 1;
      while (step + steps < 16 && kBassFigure[step + steps] == kHold) ++steps;
      AddNote(score, kBass, bass, chord.root + offset, barStart + step * kStepRows,
              steps * kStepRows - 1);
      AddNote(score, kArpeggio, pluck, chord.root + 12 + ArpeggioTone(chord, step % 8),
              barStart + step * kStepRows, kStepRows);
    }
  }
  uint32_t row = score.loopRow;
  for (const char* bar : kMelody) row = PlayLine(score, kLead, lead, row, kStepRows, bar);
  RenderNotes(score);

  // The arpeggio's filter opens through the intro, then breathes every eight bars.
  SweepCutoff(score, kArpeggio, 0, score.loopRow, 12, 90);
  // The loop holds two whole periods, so the sweep joins up where it loops.
  WaveCutoff(score, kArpeggio, score.loopRow, score.rowCount, 25, 200, 8 * kBarRows, 190);
  WavePulse(score, kLead, score.loopRow, score.rowCount, 30, 200, 2 * kBarRows);
  return score;
}
