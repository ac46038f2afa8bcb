// First Light: one voice playing broken chords in the manner of a keyboard
// prelude, five tones a bar, while its pulse width and filter sweep slowly.
#include "tools/songgen/songs.h"

namespace {

constexpr uint16_t kTickRate = 50;
constexpr uint32_t kStepRows = 6;  // a sixteenth at 125 beats a minute
constexpr uint32_t kStepsPerBar = 16;

// Five tones per bar, lowest first.
constexpr const char* kBars[] = {
    "c4 e4 g4 c5 e5",   "c4 e4 a4 c5 e5",   "c4 d4 a4 d5 f5",  "b3 d4 g4 d5 f5",
    "c4 e4 g4 c5 e5",   "b3 e4 g4 b4 e5",   "a3 e4 a4 c5 e5",  "f#3 d4 a4 c5 d5",
    "g3 d4 g4 b4 d5",   "g3 e4 g4 b4 d5",   "f3 c4 f4 a4 c5",  "f3 c4 f4 ab4 d5",
    "g3 e4 g4 c5 e5",   "g3 e4 a4 c#5 e5",  "f3 d4 a4 d5 f5",  "g3 d4 f4 b4 d5",
    "a3 c4 e4 a4 c5",   "f3 c4 f4 a4 c5",   "g3 c4 f4 g4 c5",  "g3 d4 f4 b4 d5",
    "c3 g3 c4 e4 g4",
};
// Each half bar: tones 1 2 3 4 5 3 4 5.
constexpr int kFigure[8] = {0, 1, 2, 3, 4, 2, 3, 4};
constexpr const char* kClosing = "c3 g3 c4 e4 g4 c5 - - - - - - - - - -";

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

}  // namespace

Score FirstLight() {
  constexpr uint32_t kBarCount = std::size(kBars) + 1;
  Score score = NewScore("first_light.qtn", 1, kTickRate, Bars(kBarCount, kStepsPerBar, kStepRows));
  score.interleaved = true;
  score.packed = false;

  Patch harp;
  harp.peak = 160;
  harp.decayStep = 10;
  harp.sustain = 90;
  Patch lastTone = harp;
  lastTone.decayStep = 2;
  lastTone.sustain = 0;
  lastTone.releaseRows = 20;

  uint32_t row = 0;
  for (const char* bar : kBars) {
    std::vector<std::string> tones = Words(bar);
    std::string line;
    for (int half = 0; half < 2; ++half)
      for (int step : kFigure) line += tones[step] + " ";
    row = PlayLine(score, 0, harp, row, kStepRows, line);
  }
  PlayLine(score, 0, lastTone, row, kStepRows, kClosing);
  RenderNotes(score);

  // The pulse width turns every four bars, the filter every eight, so the
  // colour of the repeated figure keeps changing.
  WavePulse(score, 0, 0, score.rowCount, 24, 232, Bars(4, kStepsPerBar, kStepRows));
  WaveCutoff(score, 0, 0, score.rowCount, 30, 170, Bars(8, kStepsPerBar, kStepRows));
  return score;
}
