#include "saved_state.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <sys/auxv.h>

#include "synth/sequencer.h"

namespace qtn {

namespace {

// The kernel's random bytes for this process (AT_RANDOM): read-only, and
// unknown to any other program, so a tag made with them tells this
// process's saves from bytes made anywhere else. Where there are none (a
// browser), the address of this function stands in.
uint64_t ProcessSecret() {
  uint64_t secret = reinterpret_cast<uintptr_t>(&ProcessSecret) ^ 0x9e3779b97f4a7c15u;
  if (const auto* bytes = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM))) {
    uint64_t words[2];
    std::memcpy(words, bytes, sizeof words);
    secret ^= words[0] ^ (words[1] << 1);
  }
  return secret;
}

// The values the tick gives a voice's output shift: a level's shift plus
// the attenuation of any voice count, or silent.
constexpr uint8_t kShifts[] = {0, 1, 2, 3, 4, 5, 6, 16};

bool ShiftInRange(uint8_t shift) { return std::find(std::begin(kShifts), std::end(kShifts), shift) != std::end(kShifts); }

}  // namespace

uint32_t ExactTag(const SavedState& saved) {
  SavedState copy = saved;
  copy.exactTag = 0;
  uint8_t bytes[sizeof copy];
  std::memcpy(bytes, &copy, sizeof copy);
  uint64_t h = 0xcbf29ce484222325u ^ ProcessSecret();
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  h ^= h >> 32;
  const uint32_t tag = static_cast<uint32_t>(h);
  return tag != 0 ? tag : 1;
}

bool StateInRange(const EngineState& s, const Engine& engine) {
  const Song& song = engine.song;
  if (s.CurrentRow >= song.RowCount || s.TickRemainder >= kPlayerRate || s.PlayTime > kPlayTimeLimit) return false;
  // The longest tick: a countdown is never more than one.
  if (s.TickCountdown > (kPlayerRate - 1 + engine.TickStep) / kPlayerRate) return false;
  const uint32_t* pitches = engine.PitchTable;
  for (const VoiceRegister& g : s.VoiceRegisters) {
    uint8_t noise;
    std::memcpy(&noise, &g.noise, 1);
    if (noise > 1 || g.unused[0] != 0 || g.unused[1] != 0 || g.unused[2] != 0) return false;
    if (!ShiftInRange(g.leftShift) || !ShiftInRange(g.rightShift)) return false;
    // The table rises with the frequency: an increment is one of its entries.
    if (!std::binary_search(pitches, pitches + kPitchTableSize, g.increment)) return false;
  }
  return true;
}

}  // namespace qtn
