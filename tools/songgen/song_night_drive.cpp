// Night Drive: four voices in A minor. Drums on one voice (a pulse kick
// that drops in pitch, noise snare and hats), an octave-jumping bass,
// chords as fast arpeggios under a moving filter, and a lead. Four bars of
// intro build up the groove; the loop starts at bar 4.
#include "tools/songgen/songs.h"

namespace {

constexpr uint16_t kTickRate = 50;
constexpr uint32_t kStepRows = 6;  // a sixteenth at 125 beats a minute
constexpr uint32_t kStepsPerBar = 16;
// That makes 96 rows, or 1.92 seconds at 50 rows a second.
constexpr uint32_t kBarRows = kStepRows * kStepsPerBar;
constexpr uint32_t kIntroBars = 4;

constexpr int kDrums = 0;
constexpr int kBass = 1;
constexpr int kChords = 2;
constexpr int kLead = 3;

// MIDI keys for the chord roots. The bass plays them as they stand and an octave up; the stabs add
// two octaves.
constexpr int A2 = 45, C3 = 48, E2 = 40, F2 = 41, G2 = 43;

// One chord a bar, so the length of this list sets the length of the song: 4 intro bars and 16
// looped ones. The closing E seventh is the dominant of A minor and leads back to the first looped
// bar.
std::vector<Chord> Progression() {
  return {
      Minor(A2), Major(F2), Major(C3), Major(G2),  // intro
      Minor(A2), Major(F2), Major(C3), Major(G2), Minor(A2), Major(F2), Major(G2), Major(E2),
      Major(F2), Major(G2), Minor(E2), Minor(A2), Major(F2), Major(G2), Major(E2), Seventh(E2),
  };
}

// The letter in each entry is the one the pattern lines below use, so a new letter there needs an
// entry here.
std::vector<DrumSound> Kit() {
  Patch kick;
  kick.oneShot = true;
  kick.peak = 255;
  kick.decayStep = 26;
  kick.drop = 5;
  kick.evenSplit = true;
  kick.cutoff = 40;
  Patch snare;
  snare.oneShot = true;
  snare.noise = true;
  snare.peak = 210;
  snare.decayStep = 24;
  snare.drop = 1;
  snare.cutoff = 210;
  Patch hat;
  hat.oneShot = true;
  hat.noise = true;
  hat.peak = 90;
  hat.decayStep = 32;
  // Copied once the hat is complete, so the two differ only in how fast they decay.
  Patch openHat = hat;
  openHat.decayStep = 9;
  return {{'k', 33, 255, kick}, {'s', 79, 255, snare}, {'h', 103, 255, hat},
          {'o', 103, 255, openHat}};
}

// Each pattern holds 16 marks, one for each sixteenth of its bar.
constexpr const char* kHatsOnly = "h . h . h . h . h . h . h . o .";
constexpr const char* kKickAndHats = "k . h . k . h . k . h . k . o .";
constexpr const char* kGroove = "k . h . s . h . k . h k s . h h";
constexpr const char* kFill = "k . h . s . h . k . s . s s s s";

// One line for each of the 16 looped bars. Chords added to the progression need lines here too, or
// the lead has no notes for the new bars.
constexpr const char* kMelody[] = {
    "e5 - - - - - - - c5 - - - a4 - - -",   "a4 - - - c5 - - - f5 - - - e5 - c5 -",
    "e5 - - - - - - - g5 - - - e5 - - -",   "d5 - - - - - - - b4 - - - d5 - - -",
    "e5 - - - - - a5 - - - g5 - e5 - - -",  "f5 - - - e5 - - - c5 - - - a4 - - -",
    "b4 - - - d5 - - - g5 - - - f5 - - -",  "e5 - - - - - - - g#4 - - - b4 - - -",
    "c5 - - - - - a4 - c5 - - - f5 - - -",  "d5 - - - - - b4 - d5 - - - g5 - - -",
    "g5 - - - - - e5 - - - b4 - e5 - g5 -", "a5 - - - - - - - - - - - e5 - - -",
    "f5 - - - e5 - - - c5 - - - a4 - c5 -", "d5 - - - - - - - b4 - - - g4 - b4 -",
    "e5 - - - - - - - - - - - d5 - b4 -",   "g#4 - - - - - - - - - - - . . . .",
};

// Chord stabs: steps where a stab starts and how many steps it lasts.
constexpr int kStabStart[5] = {0, 3, 6, 10, 12};
// Each stab reaches to the next start and the last to the end of the bar: 3 + 3 + 4 + 2 + 4 = 16
// steps.
constexpr int kStabSteps[5] = {3, 3, 4, 2, 4};

}  // namespace

Score NightDrive() {
  std::vector<Chord> chords = Progression();
  uint32_t bars = static_cast<uint32_t>(chords.size());
  Score score = NewScore("night_drive.qtn", 4, kTickRate, bars * kBarRows);
  score.comment =
      "Night Drive - four voices on an empty road: a pulse kick with noise snare and hats on "
      "voice 1, octave bass on voice 2, chords as fast arpeggios under a moving filter on "
      "voice 3 and the lead on voice 4. Four bars of intro, then it loops for ever.";
  score.interleaved = true;
  score.packed = true;
  score.loopRow = kIntroBars * kBarRows;

  std::vector<DrumSound> kit = Kit();
  for (uint32_t bar = 0; bar < bars; ++bar) {
    // The intro test comes before the subtraction, which would wrap below bar 4. The fill closes
    // each group of four looped bars: 7, 11, 15 and 19.
    const char* line = bar < 2 ? kHatsOnly
                       : bar < kIntroBars ? kKickAndHats
                       : (bar - kIntroBars) % 4 == 3 ? kFill
                                                     : kGroove;
    PlayDrums(score, kDrums, kit, bar * kBarRows, kStepRows, line);
  }

  Patch bass;
  bass.peak = 220;
  bass.decayStep = 10;
  bass.sustain = 140;
  bass.releaseRows = 2;
  bass.pulseWidth = 70;
  bass.cutoff = 170;
  bass.cutoffStep = -16;
  bass.cutoffEnd = 50;
  // Octave bass in eighths: the root on the beats, the octave between them.
  for (uint32_t bar = 2; bar < bars; ++bar)
    for (uint32_t eighth = 0; eighth < 8; ++eighth)
      AddNote(score, kBass, bass, chords[bar].root + (eighth % 2 ? 12 : 0),
              bar * kBarRows + eighth * 2 * kStepRows, 2 * kStepRows - 1);

  // The patch is built anew for each bar because it carries that bar's chord tones as its
  // arpeggio.
  for (uint32_t bar = 0; bar < bars; ++bar) {
    Patch stab;
    stab.peak = 170;
    stab.decayStep = 5;
    stab.sustain = 110;
    stab.releaseRows = 3;
    stab.pulseWidth = 100;
    stab.arpeggioRows = 2;
    // Three for the triads, four for the seventh in the last bar.
    stab.arpeggioLength = static_cast<int>(chords[bar].tones.size());
    for (int i = 0; i < stab.arpeggioLength; ++i) stab.arpeggio[i] = chords[bar].tones[i];
    stab.leftLevel = 0;
    stab.rightLevel = 1;
    // Two octaves up, the lowest stab root is 64, above the highest bass key of 60. A three-step
    // stab is held for 16 of its 18 rows.
    for (int i = 0; i < 5; ++i)
      AddNote(score, kChords, stab, chords[bar].root + 24,
              bar * kBarRows + kStabStart[i] * kStepRows, kStabSteps[i] * kStepRows - 2);
  }

  Patch lead;
  lead.attackRows = 2;
  lead.peak = 200;
  lead.decayStep = 3;
  lead.sustain = 150;
  lead.releaseRows = 6;
  lead.pulseWidth = 60;
  lead.pulseStep = 3;
  lead.pulseLow = 30;
  lead.pulseHigh = 140;
  lead.vibratoDelay = 12;
  lead.vibratoDepth = 6;
  lead.vibratoRows = 8;
  lead.leftLevel = 1;
  lead.rightLevel = 0;
  uint32_t row = score.loopRow;
  // The row returned by one line is where the next begins, starting from the loop row, 384.
  for (const char* bar : kMelody) row = PlayLine(score, kLead, lead, row, kStepRows, bar);
  // Comes after the last note is added and before the volume and cutoff changes below; keep new
  // notes above it.
  RenderNotes(score);

  FadeVolume(score, kBass, 2 * kBarRows, kIntroBars * kBarRows, 30, 100);
  // The rise belongs to the intro alone. The wave after it has a period of 768 rows, which fits
  // the 1536-row loop exactly twice, so the filter meets itself at the loop point; another loop
  // length needs a matching period.
  SweepCutoff(score, kChords, 0, score.loopRow, 15, 60);
  // Two periods in the loop, starting where the intro's sweep ends.
  WaveCutoff(score, kChords, score.loopRow, score.rowCount, 40, 180, 8 * kBarRows, 55);
  return score;
}
