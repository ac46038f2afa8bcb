/*
 * Turns notes and effects into the cells that each voice plays, row by row. AddNote, called
 * directly or through PlayLine and PlayDrums, only queues notes; RenderNotes sorts them, settles
 * overlaps and computes each sounding row with CellOf from the note's age alone. The sweeps,
 * waves, levels and fades then edit finished cells in place. They must follow RenderNotes, which
 * builds the cells afresh and so discards earlier edits.
 */
#include "tools/songgen/score.h"

#include <algorithm>
#include <stdexcept>

#include "tools/songgen/pitch.h"

namespace {

// The % operator keeps the sign of the value, so -3 % 10 is -3; adding the divisor gives 7. Bounce
// needs this for negative steps.
int PositiveModulo(int64_t value, int64_t divisor) {
  int64_t m = value % divisor;
  return static_cast<int>(m < 0 ? m + divisor : m);
}

uint8_t ToByte(int64_t value) { return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255)); }

// A value that moves by `step` a row from `start` and turns back at the
// edges of [low, high].
int Bounce(int start, int step, int low, int high, uint32_t age) {
  int range = high - low;
  if (step == 0 || range <= 0) return start;
  // The path up and back is unfolded into a loop of 2 * range. With edges 10 and 20, start 18 and
  // step 3, age 1 gives position 11, past the range of 10, so the result is 10 + 20 - 11 = 19.
  int position = PositiveModulo(int64_t{start - low} + int64_t{step} * age, 2 * range);
  return low + (position <= range ? position : 2 * range - position);
}

// A triangle wave of period `period` rising from low at age 0 to high at half.
int Triangle(int low, int high, uint32_t period, uint32_t age) {
  if (period < 2) return low;
  uint32_t t = age % period;
  uint32_t half = period / 2;
  // With an odd period the fall takes the extra row: period 5 from 0 to 100 gives 0, 50, 100, 66,
  // 33. A high below low also works and starts by falling.
  int64_t span = high - low;
  return static_cast<int>(t < half ? low + span * t / half
                                   : low + span * (period - t) / (period - half));
}

// +-depth along a triangle of `period` rows, starting at 0 on the rise.
int Vibrato(int depth, int period, uint32_t age) {
  // Also keeps a zero or negative period away from the modulo and division below.
  if (period < 4) return 0;
  int t = static_cast<int>(age % static_cast<uint32_t>(period));
  // v climbs to 4 * depth over the period and is folded into three parts. Depth 8 and period 16
  // give 0 at row 0, 8 at row 4, 0 at row 8 and -8 at row 12.
  int v = 4 * depth * t / period;
  if (4 * t < period) return v;
  if (4 * t < 3 * period) return 2 * depth - v;
  return v - 4 * depth;
}

// Level of the envelope `age` rows into a note that is still held.
int HeldLevel(const Patch& patch, uint32_t age) {
  // Using age + 1 makes the first row audible and the last attack row reach the peak: peak 200
  // over 4 rows gives 50, 100, 150, 200. With no attack rows the division is skipped.
  if (age < static_cast<uint32_t>(patch.attackRows))
    return patch.peak * static_cast<int>(age + 1) / patch.attackRows;
  int64_t fallen = int64_t{patch.decayStep} * (age - patch.attackRows);
  // A one-shot decays to silence; other notes stop at the sustain level, which can't lift them
  // above the peak.
  int floor = patch.oneShot ? 0 : std::min(patch.sustain, patch.peak);
  return static_cast<int>(std::max<int64_t>(patch.peak - fallen, floor));
}

int EnvelopeLevel(const Patch& patch, uint32_t length, uint32_t age) {
  if (patch.oneShot || age < length) return HeldLevel(patch, age);
  // A zero length must leave here, because length - 1 below would wrap around.
  if (length == 0 || patch.releaseRows <= 0) return 0;
  uint32_t intoRelease = age - length;
  if (intoRelease >= static_cast<uint32_t>(patch.releaseRows)) return 0;
  int releasedFrom = HeldLevel(patch, length - 1);
  // Dividing by releaseRows + 1 makes the first release row already quieter and the last still
  // audible: from 100 over 3 rows it gives 75, 50, 25, then 0.
  return releasedFrom * (patch.releaseRows - static_cast<int>(intoRelease)) /
         (patch.releaseRows + 1);
}

// Rows a note occupies before anything cuts it.
uint64_t NoteSpan(const NoteEvent& event) {
  const Patch& patch = event.patch;
  if (!patch.oneShot) return uint64_t{event.length} + std::max(patch.releaseRows, 0);
  // Without decay a one-shot never ends by itself; RenderNotes cuts it at the next note or the
  // song's end.
  if (patch.decayStep <= 0) return UINT32_MAX;
  // Rounds the decay up to whole rows: peak 200 with step 30 needs 7, the last of them at level
  // 20.
  return uint64_t(patch.attackRows) + uint64_t(patch.peak + patch.decayStep - 1) / patch.decayStep;
}

Cell CellOf(const NoteEvent& event, uint32_t age) {
  const Patch& patch = event.patch;
  Cell cell;
  int key = event.key;
  if (patch.arpeggioLength > 0) {
    // With 2 rows per step and 3 offsets, age 7 is step 3, which wraps to the first offset.
    uint32_t step = age / static_cast<uint32_t>(std::max(patch.arpeggioRows, 1));
    key += patch.arpeggio[step % static_cast<uint32_t>(patch.arpeggioLength)];
  }
  uint64_t millihertz = KeyMillihertz(key);
  // The extra pitch halves each row: a drop of 3 starts at 4 times the key's frequency, then 2.5,
  // then 1.75. The age limit keeps the shift within the 64-bit width.
  if (patch.drop > 0 && age < 32) millihertz += (millihertz * patch.drop) >> age;
  if (patch.vibratoDepth > 0 && age >= static_cast<uint32_t>(patch.vibratoDelay)) {
    // The offset is in thousandths of the frequency, so 10 raises it by one percent. Age counts
    // from the delay, so the swing starts at zero without a jump.
    int offset = Vibrato(patch.vibratoDepth, patch.vibratoRows, age - patch.vibratoDelay);
    millihertz = millihertz * static_cast<uint64_t>(1000 + offset) / 1000;
  }
  Pitch pitch = PitchOfMillihertz(millihertz);
  cell.note = pitch.note;
  cell.octave = pitch.octave;
  cell.noise = patch.noise;
  cell.leftLevel = static_cast<uint8_t>(patch.leftLevel & 3);
  cell.rightLevel = static_cast<uint8_t>(patch.rightLevel & 3);
  cell.pulseWidth = ToByte(Bounce(patch.pulseWidth, patch.pulseStep, patch.pulseLow,
                                  patch.pulseHigh, age));
  cell.waveform = patch.evenSplit ? 1 : 0;
  int64_t cutoff = patch.cutoff + int64_t{patch.cutoffStep} * age;
  // cutoffEnd stops the movement in the direction of the step: 100 with step -5 and end 40 reaches
  // 40 at age 12 and stays. With step 0 the end is ignored.
  if (patch.cutoffStep > 0) cutoff = std::min<int64_t>(cutoff, patch.cutoffEnd);
  if (patch.cutoffStep < 0) cutoff = std::max<int64_t>(cutoff, patch.cutoffEnd);
  cell.cutoff = ToByte(cutoff);
  int level = EnvelopeLevel(patch, event.length, age);
  cell.volume = ToByte(int64_t{level} * std::clamp(event.velocity, 0, 255) / 255);
  return cell;
}

// Checks against cells, not notes, since the effects index cells directly. The stretch is half
// open, and from equal to to is a valid empty one.
void CheckStretch(const Score& score, int voice, uint32_t from, uint32_t to) {
  if (voice < 0 || voice >= static_cast<int>(score.cells.size()) || from > to ||
      to > score.rowCount)
    throw std::out_of_range(score.fileName + ": stretch outside the song");
}

int Interpolate(int startValue, int endValue, uint32_t from, uint32_t to, uint32_t row) {
  // A single-row stretch takes the start value; the division below would otherwise be by zero.
  if (to <= from + 1) return startValue;
  return startValue +
         static_cast<int>(int64_t{endValue - startValue} * (row - from) / (to - 1 - from));
}

// The views point into the caller's text, which must outlive them. A lone "|" is dropped and takes
// up no step, so bar marks don't shift the timing.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < line.size()) {
    size_t begin = line.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) break;
    size_t end = line.find(' ', begin);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(begin, end - begin);
    if (token != "|") tokens.push_back(token);
    at = end;
  }
  return tokens;
}

}  // namespace

Score NewScore(std::string fileName, int voices, uint16_t tickRate, uint32_t rowCount) {
  Score score;
  score.fileName = std::move(fileName);
  score.tickRate = tickRate;
  score.rowCount = rowCount;
  // Only the note lists are sized here; RenderNotes sizes the cells.
  score.notes.resize(voices);
  return score;
}

void AddNote(Score& score, int voice, const Patch& patch, int key, uint32_t start,
             uint32_t length, int velocity) {
  if (voice < 0 || voice >= static_cast<int>(score.notes.size()) || start >= score.rowCount)
    throw std::out_of_range(score.fileName + ": note outside the song");
  // The start is checked but the length is not, as RenderNotes trims notes that run past the end.
  score.notes[voice].push_back(NoteEvent{key, start, length, velocity, patch});
}

int KeyOf(std::string_view name) {
  static constexpr int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (name.size() < 2 || name[0] < 'a' || name[0] > 'g')
    throw std::invalid_argument("not a key: " + std::string(name));
  int key = kSemitones[name[0] - 'a'];
  size_t at = 1;
  if (name[at] == '#') {
    ++key;
    // A 'b' after the letter is a flat only if a digit can still follow, so "bb3" is 11 - 1 + 48 =
    // 58.
    ++at;
  } else if (name[at] == 'b' && name.size() > 2) {
    --key;
    ++at;
  }
  // The length is tested first, so a name such as "c#" is refused before its missing digit is
  // read.
  if (at + 1 != name.size() || name[at] < '0' || name[at] > '9')
    throw std::invalid_argument("not a key: " + std::string(name));
  return key + 12 * (name[at] - '0' + 1);
}

uint32_t PlayLine(Score& score, int voice, const Patch& patch, uint32_t start,
                  uint32_t stepRows, std::string_view line, int transpose, int velocity) {
  std::vector<std::string_view> tokens = Tokens(line);
  for (size_t i = 0; i < tokens.size(); ++i) {
    // A "-" seen here was already counted into its note, or follows a rest and stays silent.
    if (tokens[i] == "-" || tokens[i] == ".") continue;
    size_t steps = 1;
    while (i + steps < tokens.size() && tokens[i + steps] == "-") ++steps;
    AddNote(score, voice, patch, KeyOf(tokens[i]) + transpose,
            start + static_cast<uint32_t>(i) * stepRows, static_cast<uint32_t>(steps) * stepRows,
            velocity);
  }
  // Returns the row after the line, so calls can be chained. With 6 rows a step, "c4 - . e4" from
  // row 0 places c4 for 12 rows, e4 at row 18, and returns 24.
  return start + static_cast<uint32_t>(tokens.size()) * stepRows;
}

uint32_t PlayDrums(Score& score, int voice, const std::vector<DrumSound>& kit,
                   uint32_t start, uint32_t stepRows, std::string_view line) {
  std::vector<std::string_view> tokens = Tokens(line);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == ".") continue;
    // The first match in the kit wins. Unlike in PlayLine, "-" has no holding role here and must
    // be a kit letter or it throws.
    auto sound = std::find_if(kit.begin(), kit.end(), [&](const DrumSound& s) {
      return tokens[i].size() == 1 && tokens[i][0] == s.letter;
    });
    if (sound == kit.end()) throw std::invalid_argument("no such drum: " + std::string(tokens[i]));
    AddNote(score, voice, sound->patch, sound->key, start + static_cast<uint32_t>(i) * stepRows,
            stepRows, sound->velocity);
  }
  return start + static_cast<uint32_t>(tokens.size()) * stepRows;
}

void RenderNotes(Score& score) {
  score.cells.assign(score.notes.size(), std::vector<Cell>(score.rowCount));
  for (size_t voice = 0; voice < score.notes.size(); ++voice) {
    std::vector<NoteEvent> events = score.notes[voice];
    // Works on a copy, so score.notes keeps its order. A stable sort leaves notes with equal
    // starts in the order they were added, so the last one added is heard.
    std::stable_sort(events.begin(), events.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });
    std::vector<Cell>& cells = score.cells[voice];
    std::vector<bool> sounded(score.rowCount, false);
    for (size_t i = 0; i < events.size(); ++i) {
      uint64_t end = std::min<uint64_t>(uint64_t{events[i].start} + NoteSpan(events[i]),
                                        score.rowCount);
      // A voice plays one note at a time: the next start cuts this one, release included. Of two
      // notes at the same row the earlier gets no rows.
      if (i + 1 < events.size()) end = std::min<uint64_t>(end, events[i + 1].start);
      for (uint32_t row = events[i].start; row < end; ++row) {
        cells[row] = CellOf(events[i], row - events[i].start);
        sounded[row] = true;
      }
    }
    // Between notes the voice keeps its last registers at volume 0, so the
    // player's note display and the filter rest where the last note left them.
    for (uint32_t row = 1; row < score.rowCount; ++row) {
      // Going upward lets each silent row copy the one before, carrying the last registers across
      // the whole gap. Rows before the first note keep the default cell's settings.
      if (sounded[row]) continue;
      cells[row] = cells[row - 1];
      cells[row].volume = 0;
    }
  }
}

void SweepCutoff(Score& score, int voice, uint32_t from, uint32_t to, int startValue,
                 int endValue) {
  CheckStretch(score, voice, from, to);
  // Replaces the cutoff that CellOf computed, in silent rows too.
  for (uint32_t row = from; row < to; ++row)
    score.cells[voice][row].cutoff = ToByte(Interpolate(startValue, endValue, from, to, row));
}

void WaveCutoff(Score& score, int voice, uint32_t from, uint32_t to, int low, int high,
                uint32_t periodRows, uint32_t phaseRows) {
  CheckStretch(score, voice, from, to);
  // phaseRows starts the wave part of the way in: half a period begins at high.
  for (uint32_t row = from; row < to; ++row)
    score.cells[voice][row].cutoff = ToByte(Triangle(low, high, periodRows, row - from + phaseRows));
}

void WavePulse(Score& score, int voice, uint32_t from, uint32_t to, int low, int high,
               uint32_t periodRows, uint32_t phaseRows) {
  CheckStretch(score, voice, from, to);
  for (uint32_t row = from; row < to; ++row)
    score.cells[voice][row].pulseWidth =
        ToByte(Triangle(low, high, periodRows, row - from + phaseRows));
}

void SetLevels(Score& score, int voice, uint32_t from, uint32_t to, int left, int right) {
  CheckStretch(score, voice, from, to);
  for (uint32_t row = from; row < to; ++row) {
    // Levels keep only their low two bits, as in CellOf.
    score.cells[voice][row].leftLevel = static_cast<uint8_t>(left & 3);
    score.cells[voice][row].rightLevel = static_cast<uint8_t>(right & 3);
  }
}

void FadeVolume(Score& score, int voice, uint32_t from, uint32_t to, int startPercent,
                int endPercent) {
  CheckStretch(score, voice, from, to);
  for (uint32_t row = from; row < to; ++row) {
    Cell& cell = score.cells[voice][row];
    int percent = Interpolate(startPercent, endPercent, from, to, row);
    // Scales the volume already there, so silent rows stay silent and overlapping fades multiply:
    // 200 at 50 percent twice gives 50.
    cell.volume = ToByte(int64_t{cell.volume} * percent / 100);
  }
}
