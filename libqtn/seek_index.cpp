/*
 * Keeps engine states at evenly spaced frames, so that a seek can start close to its target.
 * Record, Before and Reset hold busy_ while they use the slots; for a position past the last slot,
 * Record has Thin double the spacing until it fits.
 */
#include "seek_index.h"

#include <algorithm>
#include <thread>

namespace qtn {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

void SeekIndex::Reset() {
  Acquire(true);
  for (size_t k = 0; k < kSlots; ++k) slots_[k].valid = 0;
  step_.store(kCheckpointFrames, kRelaxed);
  Release();
}

void SeekIndex::Record(const EngineState& state, uint32_t settings, bool wait) {
  if (!Acquire(wait)) return;
  const uint64_t at = state.Position;
  while (at / Step() >= kSlots) Thin();
  if (at % Step() == 0) {
    Checkpoint& c = slots_[at / Step()];
    // A checkpoint of the same settings stays; one of other settings gives way.
    if (!c.valid || c.settings != settings) c = Checkpoint{state, settings, 1};
  }
  Release();
}

bool SeekIndex::Before(uint64_t frame, uint32_t settings, EngineState& out) {
  Acquire(true);
  bool found = false;
  for (size_t k = static_cast<size_t>(std::min<uint64_t>(frame / Step(), kSlots - 1)) + 1; k-- > 0;) {
    const Checkpoint& c = slots_[k];
    if (c.valid && c.settings == settings) {
      out = c.state;
      found = true;
      break;
    }
  }
  Release();
  return found;
}

void SeekIndex::Thin() {
  step_.store(Step() * 2, kRelaxed);
  // Slot 6 at the old step is the same frame as slot 3 at the doubled one. Going upward, each slot
  // is read before it is overwritten.
  for (size_t k = 0; k < kSlots / 2; ++k) slots_[k] = slots_[2 * k];
  for (size_t k = kSlots / 2; k < kSlots; ++k) slots_[k].valid = 0;
}

// Held for a copy or two; only Thin, once per doubling, holds it longer.
bool SeekIndex::Acquire(bool wait) {
  while (busy_.exchange(true, std::memory_order_acquire)) {
    if (!wait) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qtn
