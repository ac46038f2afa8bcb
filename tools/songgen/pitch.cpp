#include "tools/songgen/pitch.h"

#include <algorithm>

namespace {

// C4 to B4 in millihertz, rounded; other octaves double or halve these.
constexpr uint64_t kMiddleOctave[12] = {261626, 277183, 293665, 311127, 329628, 349228,
                                        369994, 391995, 415305, 440000, 466164, 493883};
constexpr int kMiddleC = 60;

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

uint64_t KeyMillihertz(int key) {
  int fromMiddle = key - kMiddleC;
  int octaves = fromMiddle >= 0 ? fromMiddle / 12 : -((11 - fromMiddle) / 12);
  uint64_t base = kMiddleOctave[fromMiddle - 12 * octaves];
  if (octaves >= 0) return base << octaves;
  // Halving rounds to nearest, so a key an octave down stays within a millihertz.
  return (base + (uint64_t{1} << (-octaves - 1))) >> -octaves;
}

uint32_t PitchHertz(Pitch pitch) { return ((256u + pitch.note) * 8u) >> (7 - pitch.octave); }

Pitch PitchOfMillihertz(uint64_t millihertz) {
  millihertz = std::clamp(millihertz, kLowestMillihertz, kHighestMillihertz);
  // Octave o spans 16 * 2^o to 32 * 2^o hertz (octave 7 ends at 4088).
  uint8_t octave = 0;
  while (octave < 7 && millihertz >= (uint64_t{32000} << octave)) ++octave;
  Pitch best{0, octave};
  uint64_t bestDistance = UINT64_MAX;
  for (int note = 0; note < 256; ++note) {
    Pitch candidate{static_cast<uint8_t>(note), octave};
    uint64_t distance = Distance(uint64_t{PitchHertz(candidate)} * 1000, millihertz);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}
