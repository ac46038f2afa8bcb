#include "seek_index.h"

#include <algorithm>
#include <thread>

namespace qtn {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

void SaveState(const Engine& e, uint64_t position, EngineState& s) {
  for (int v = 0; v < kMaxVoices; ++v) {
    const VoiceRegister& g = e.VoiceRegisters[v];
    s.voices[v] = {g.increment.load(kRelaxed),   g.phase.load(kRelaxed),        g.pulse.load(kRelaxed),
                   g.volume.load(kRelaxed),      g.cutoff.load(kRelaxed),       g.filterLevel.load(kRelaxed),
                   g.leftShift.load(kRelaxed),   g.rightShift.load(kRelaxed),   g.latchedPulse.load(kRelaxed),
                   g.lastPhaseByte.load(kRelaxed), g.noise.load(kRelaxed), {}};
    const ChannelRow& r = e.ChannelRows[v];
    s.rows[v] = {r.pitchWord.load(kRelaxed), r.pulseWidth.load(kRelaxed), r.waveform.load(kRelaxed),
                 r.volume.load(kRelaxed), r.cutoff.load(kRelaxed)};
  }
  s.position = position;
  s.currentRow = e.CurrentRow.load(kRelaxed);
  s.tickCountdown = e.TickCountdown.load(kRelaxed);
  s.tickRemainder = e.TickRemainder;
  s.playTime = e.PlayTime.load(kRelaxed);
}

void LoadState(const EngineState& s, Engine& e) {
  for (int v = 0; v < kMaxVoices; ++v) {
    VoiceRegister& g = e.VoiceRegisters[v];
    const EngineState::Voice& f = s.voices[v];
    g.increment.store(f.increment, kRelaxed);
    g.phase.store(f.phase, kRelaxed);
    g.pulse.store(f.pulse, kRelaxed);
    g.volume.store(f.volume, kRelaxed);
    g.cutoff.store(f.cutoff, kRelaxed);
    g.filterLevel.store(f.filterLevel, kRelaxed);
    g.leftShift.store(f.leftShift, kRelaxed);
    g.rightShift.store(f.rightShift, kRelaxed);
    g.latchedPulse.store(f.latchedPulse, kRelaxed);
    g.lastPhaseByte.store(f.lastPhaseByte, kRelaxed);
    g.noise.store(f.noise, kRelaxed);
    ChannelRow& r = e.ChannelRows[v];
    r.pitchWord.store(s.rows[v].pitchWord, kRelaxed);
    r.pulseWidth.store(s.rows[v].pulseWidth, kRelaxed);
    r.waveform.store(s.rows[v].waveform, kRelaxed);
    r.volume.store(s.rows[v].volume, kRelaxed);
    r.cutoff.store(s.rows[v].cutoff, kRelaxed);
  }
  e.CurrentRow.store(s.currentRow, kRelaxed);
  e.TickCountdown.store(s.tickCountdown, kRelaxed);
  e.TickRemainder = s.tickRemainder;
  e.PlayTime.store(s.playTime, kRelaxed);
}

void SeekIndex::Reset() {
  Acquire(true);
  for (size_t k = 0; k < kSlots; ++k) slots_[k].valid = 0;
  step_.store(kCheckpointFrames, kRelaxed);
  Release();
}

void SeekIndex::Record(const EngineState& state, uint32_t settings, bool wait) {
  if (!Acquire(wait)) return;
  const uint64_t at = state.position;
  while (at / Step() >= kSlots) Thin();
  if (at % Step() == 0) {
    Checkpoint& c = slots_[at / Step()];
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
