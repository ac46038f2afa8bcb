// Eight Lanes: all eight voices in E minor. Kick, snare and hats split over
// two voices, a syncopated bass, three pad voices with their own pulse
// sweeps under one filter sweep, a lead, and the lead's echo far right.
// Four bars of intro, then the loop.
#include "tools/songgen/songs.h"

namespace {

constexpr uint16_t kTickRate = 50;
constexpr uint32_t kStepRows = 6;  // a sixteenth at 125 beats a minute
constexpr uint32_t kStepsPerBar = 16;
constexpr uint32_t kBarRows = kStepRows * kStepsPerBar;
constexpr uint32_t kIntroBars = 4;
constexpr uint32_t kEchoDelay = 3 * kStepRows;

constexpr int kKick = 0;
constexpr int kNoise = 1;
constexpr int kBass = 2;
constexpr int kPadFirst = 3;  // voices 3, 4 and 5
constexpr int kPadCount = 3;
constexpr int kLead = 6;
constexpr int kEcho = 7;

// Keys for one bar. Voice kPadFirst + i plays pad[i], so the order within a chord decides how each
// voice moves: from kEm to kC the lower two stay where they are and the top one goes from 71 to
// 72.
struct BandChord {
  int bass;
  int pad[kPadCount];
};
constexpr BandChord kEm{40, {64, 67, 71}};
constexpr BandChord kC{48, {64, 67, 72}};
constexpr BandChord kG{43, {62, 67, 71}};
constexpr BandChord kD{50, {62, 66, 69}};
constexpr BandChord kBm{47, {62, 66, 71}};
constexpr BandChord kAm{45, {60, 64, 69}};
constexpr BandChord kD7{50, {60, 66, 69}};

constexpr BandChord kChords[] = {
    kEm, kC, kG, kD,                      // intro
    kEm, kC, kG, kD,  kEm, kC,  kG, kD,   // verse
    kC,  kD, kBm, kEm, kC, kAm, kD, kD7,  // bridge
};
constexpr uint32_t kBridgeFirstBar = 12;

constexpr const char* kKicks = "k . . . k . . . k . . . k . . .";
constexpr const char* kHats = "l . r . l . r . l . r . l . r o";
constexpr const char* kBackbeat = "l . r . s . r . l . r . s . r o";
constexpr const char* kFill = "l . r . s . r . s . s s s . s s";

// Bass figure: semitones above the root, kRest or kHold.
constexpr int kRest = -1;
constexpr int kHold = -2;
// Notes are told from rests and holds by their sign, so a note below the root can't be written
// here. A hold lengthens the note before it, so the figure can't begin with one.
constexpr int kBassFigure[16] = {0, kHold, kRest, 0,     kRest, kRest, 12, kRest,
                                 0, kHold, kRest, 0,     7,     kRest, 12, kRest};

constexpr const char* kMelody[] = {
    "b4 - - - - - e5 - - - g5 - - - f#5 -",  "e5 - - - - - - - - - . . g5 - a5 -",
    "b5 - - - - - a5 - g5 - - - d5 - - -",   "f#5 - - - - - - - a5 - - - - - - -",
    "g5 - - - f#5 - e5 - - - b4 - e5 - g5 -", "g5 - - - - - e5 - - - c5 - e5 - g5 -",
    "b5 - - - a5 - g5 - - - d5 - g5 - b5 -", "a5 - - - - - - - - - - - . . . .",
    "e5 - - - g5 - c6 - - - b5 - c6 - - -",   "d6 - - - - - a5 - - - f#5 - a5 - - -",
    "b5 - - - - - f#5 - - - d5 - f#5 - - -", "g5 - - - - - - - e5 - - - b4 - - -",
    "c5 - - - e5 - g5 - - - c6 - - - b5 -",   "a5 - - - - - e5 - - - c5 - e5 - a5 -",
    "f#5 - - - - - - - - - d5 - f#5 - a5 -", "c6 - - - - - - - a5 - - - f#5 - - -",
};

std::vector<DrumSound> KickKit() {
  Patch kick;
  kick.oneShot = true;
  kick.peak = 255;
  kick.decayStep = 24;
  // A drop of 6 starts the kick at seven times its pitch, then 4, then 2.5: key 33 is 55 Hz, so it
  // falls from 385 Hz. The decay of 24 a row silences it in 11 rows, well before the next kick 24
  // rows later.
  kick.drop = 6;
  kick.evenSplit = true;
  kick.cutoff = 40;
  return {{'k', 33, 255, kick}};
}

std::vector<DrumSound> NoiseKit() {
  Patch snare;
  snare.oneShot = true;
  snare.noise = true;
  snare.peak = 240;
  snare.decayStep = 22;
  snare.drop = 1;
  snare.cutoff = 200;
  Patch hat;
  hat.oneShot = true;
  hat.noise = true;
  hat.peak = 130;
  hat.decayStep = 40;
  Patch hatLeft = hat;
  hatLeft.rightLevel = 2;
  Patch hatRight = hat;
  hatRight.leftLevel = 2;
  Patch openHat = hat;
  // A peak of 130 falling by 12 lasts 11 rows, but the patterns put this sound on the last step,
  // so the first hit of a following bar cuts it after 6.
  openHat.decayStep = 12;
  return {{'s', 81, 255, snare}, {'l', 104, 255, hatLeft}, {'r', 106, 255, hatRight},
          {'o', 104, 200, openHat}};
}

}  // namespace

Score EightLanes() {
  // Twenty chords make 1920 rows. The 16 bars after the intro must match the 16 strings of
  // kMelody.
  constexpr uint32_t kBars = std::size(kChords);
  Score score = NewScore("eight_lanes.qtn", 8, kTickRate, kBars * kBarRows);
  score.comment =
      "Eight Lanes - every voice at work. 1: kick, 2: snare and hats (hats left and right), "
      "3: bass, 4-6: pads with their own pulse sweeps under one filter sweep, 7: lead, "
      "8: the lead's echo, heard on the right only. The keys i, o and p mute the first three.";
  score.interleaved = true;
  score.packed = true;
  score.loopRow = kIntroBars * kBarRows;

  std::vector<DrumSound> kickKit = KickKit();
  std::vector<DrumSound> noiseKit = NoiseKit();
  // The intro builds up in layers: pads from bar 0, bass from bar 1, drums from bar 2.
  for (uint32_t bar = 2; bar < kBars; ++bar) {
    uint32_t start = bar * kBarRows;
    PlayDrums(score, kKick, kickKit, start, kStepRows, kKicks);
    // Bars 2 and 3 have hats alone; after that the last bar of every four (7, 11, 15 and 19) is a
    // fill.
    const char* noise = bar < kIntroBars ? kHats
                        : (bar - kIntroBars) % 4 == 3 ? kFill
                                                      : kBackbeat;
    PlayDrums(score, kNoise, noiseKit, start, kStepRows, noise);
  }

  Patch bass;
  bass.peak = 230;
  bass.decayStep = 8;
  bass.sustain = 160;
  bass.releaseRows = 2;
  bass.pulseWidth = 60;
  bass.cutoff = 120;
  bass.cutoffStep = -10;
  bass.cutoffEnd = 40;
  for (uint32_t bar = 1; bar < kBars; ++bar)
    for (int step = 0; step < 16; ++step) {
      int offset = kBassFigure[step];
      if (offset < 0) continue;
      // Counts the holds that follow: step 0 has one, so it lasts 2 * 6 - 1 = 11 rows. The search
      // stops at the end of the bar, so a note can't be held into the next.
      int steps = 1;
      while (step + steps < 16 && kBassFigure[step + steps] == kHold) ++steps;
      AddNote(score, kBass, bass, kChords[bar].bass + offset,
              bar * kBarRows + step * kStepRows, steps * kStepRows - 1);
    }

  Patch pad;
  pad.attackRows = 6;
  pad.peak = 170;
  pad.decayStep = 2;
  pad.sustain = 140;
  pad.releaseRows = 10;
  static constexpr int kPadLeft[kPadCount] = {0, 0, 1};
  static constexpr int kPadRight[kPadCount] = {1, 0, 0};
  for (uint32_t bar = 0; bar < kBars; ++bar)
    for (int i = 0; i < kPadCount; ++i) {
      Patch voicePad = pad;
      voicePad.leftLevel = kPadLeft[i];
      voicePad.rightLevel = kPadRight[i];
      // The bridge strikes its chords twice a bar.
      uint32_t strikes = bar >= kBridgeFirstBar ? 2 : 1;
      // A single strike is held for 92 rows; two are held for 44 each and start 48 apart. The
      // release of 10 is longer than the 4 rows left over, so a following chord cuts it short.
      for (uint32_t s = 0; s < strikes; ++s)
        AddNote(score, kPadFirst + i, voicePad, kChords[bar].pad[i],
                bar * kBarRows + s * kBarRows / strikes, kBarRows / strikes - 4);
    }

  Patch lead;
  lead.attackRows = 2;
  lead.peak = 230;
  lead.decayStep = 3;
  lead.sustain = 180;
  lead.releaseRows = 6;
  lead.pulseWidth = 50;
  lead.pulseStep = 4;
  lead.pulseLow = 20;
  lead.pulseHigh = 130;
  lead.vibratoDelay = 12;
  lead.vibratoDepth = 6;
  lead.vibratoRows = 8;
  lead.rightLevel = 1;
  Patch echo = lead;
  echo.cutoff = 90;
  echo.leftLevel = 3;
  echo.rightLevel = 1;
  uint32_t row = score.loopRow;
  for (const char* bar : kMelody) {
    // Both lines count from the same row, the echo 18 rows later. As every string fills 96 rows,
    // the echo's bars also meet end to end: the first ends at row 498, where the second begins.
    PlayLine(score, kLead, lead, row, kStepRows, bar);
    PlayLine(score, kEcho, echo, row + kEchoDelay, kStepRows, bar, 0, 150);
    row += kBarRows;
  }
  // The sweeps below work on the rendered cells, so they have to come after this call.
  RenderNotes(score);

  for (int i = 0; i < kPadCount; ++i) {
    int voice = kPadFirst + i;
    WavePulse(score, voice, 0, score.rowCount, 30, 220, 500 + 130 * i, 170 * i);
    // All three pads get the same filter values. This sweep ends near 120, and the wave takes over
    // from there: 165 rows into a 384-row rise from 60 to 200 is 60 + 140 * 165 / 384, about 120.
    // Changing any of these numbers alone makes the filter jump at the loop row.
    SweepCutoff(score, voice, 0, score.loopRow, 10, 120);
    // Two periods in the loop, starting where the intro's sweep ends.
    WaveCutoff(score, voice, score.loopRow, score.rowCount, 60, 200, 8 * kBarRows, 165);
  }
  return score;
}
