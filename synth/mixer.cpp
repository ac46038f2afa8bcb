#include "synth/mixer.h"

#include <algorithm>
#include <cstring>

#include "synth/instrument.h"
#include "synth/sequencer.h"
#include "synth/tables.h"

VoiceRegister VoiceRegisters[kMaxVoices];
std::atomic<uint16_t> TickCountdown{0};
std::atomic<int16_t> ScopeBuffer[kScopeBufferSize];
std::atomic<uint32_t> ScopeFrames{kAudioBufferFrames};

// The per-frame model of one voice (phase, phase byte, latch at wrap, wave
// index, filter, volume, shifts) is the same in every loop below. The loops
// differ only in what they can leave out, and every one of them gives the
// same bits as the plain frame-by-frame mix:
//
// - The buffer is cut at ticks, so within a piece the tick-owned registers
//   are constant and live in locals for the whole piece.
// - A latch sets latchedPulse to pulse, which is constant within a piece, so
//   after a voice's first latch in a piece the test can be left out.
// - Cutoff 255 makes the filter output equal its input.
// - The filter step l + ((c + 1) * (s - l) >> 8) equals
//   ((255 - c) * l + (c + 1) * s) >> 8 (l is whole, so it moves in and out of
//   the floor), which has one multiply on the level's dependency chain.
// - Two voices run in one loop so that one's filter multiply hides behind the
//   other's work.
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int kMixChunk = 1024;  // frames summed per pass: the sums stay in L1 cache
constexpr uint32_t kTicklessCountdown = 65536;  // a reload of 0 wraps the 16-bit countdown

// One voice's registers held in locals while a piece is mixed.
struct VoiceState {
  uint32_t phase;
  uint32_t increment;
  uint32_t lastPhaseByte;
  uint32_t latchedPulse;
  uint32_t pulse;
  uint32_t filterLevel;
  uint32_t cutoffWeight;  // cutoff + 1: the share of the new sample, in 256ths
  uint32_t keepWeight;    // 255 - cutoff: the share of the old level
  int32_t volume;
  int32_t volumeBias;     // 128 * volume, so that a = volume * level - bias
  uint32_t leftShift;
  uint32_t rightShift;
  bool noise;
  bool filtered;
};

// Left and right sums of the frames of one chunk.
struct ChunkSums {
  int32_t left[kMixChunk];
  int32_t right[kMixChunk];
};
ChunkSums Sums;

VoiceState LoadVoice(const VoiceRegister& g) {
  VoiceState v;
  v.phase = g.phase.load(kRelaxed);
  v.increment = g.increment.load(kRelaxed);
  v.lastPhaseByte = g.lastPhaseByte.load(kRelaxed);
  v.latchedPulse = g.latchedPulse.load(kRelaxed);
  v.pulse = g.pulse.load(kRelaxed);
  v.filterLevel = g.filterLevel.load(kRelaxed);
  uint32_t cutoff = g.cutoff.load(kRelaxed);
  v.cutoffWeight = cutoff + 1;
  v.keepWeight = 255 - cutoff;
  v.volume = g.volume.load(kRelaxed);
  v.volumeBias = 128 * v.volume;
  // The tick sets shifts of 0-16; a 16-bit value shifted by 16 or more is 0
  // or -1 whatever the count, so capping at 31 keeps any register in range.
  v.leftShift = std::min<uint32_t>(g.leftShift.load(kRelaxed), 31);
  v.rightShift = std::min<uint32_t>(g.rightShift.load(kRelaxed), 31);
  v.noise = g.noise.load(kRelaxed);
  v.filtered = cutoff != 255;
  return v;
}

void StoreVoice(const VoiceState& v, VoiceRegister& g) {
  g.phase.store(v.phase, kRelaxed);
  g.lastPhaseByte.store(static_cast<uint8_t>(v.lastPhaseByte), kRelaxed);
  g.latchedPulse.store(static_cast<uint8_t>(v.latchedPulse), kRelaxed);
  g.filterLevel.store(static_cast<uint8_t>(v.filterLevel), kRelaxed);
}

inline uint32_t PhaseByte(uint32_t phase) { return (phase >> 16) & 0xFF; }

// The wave sample for phase `phase` through the pulse shaper row `shape`.
template <bool kNoise>
inline uint32_t WaveSample(uint32_t phase, const uint16_t* shape) {
  uint32_t x = kNoise ? NoiseTable[phase >> 20] : PhaseByte(phase);
  return InstrumentWaves[shape[x]].load(kRelaxed);
}

template <bool kFilter>
inline uint32_t FilterStep(uint32_t level, uint32_t sample, uint32_t keep, uint32_t take) {
  if constexpr (kFilter) return (keep * level + take * sample) >> 8;
  return sample;
}

// Mixes frames [begin, end) of voice v into the sums. With kLatchTest the
// loop tests for the wrap and stops after the first latch; it returns the
// frame where it stopped. Without, latchedPulse must already equal pulse.
template <bool kNoise, bool kFilter, bool kLatchTest>
int MixVoice(VoiceState& v, int begin, int end) {
  uint32_t phase = v.phase;
  uint32_t last = v.lastPhaseByte;
  uint32_t level = v.filterLevel;
  const uint32_t increment = v.increment, keep = v.keepWeight, take = v.cutoffWeight;
  const int32_t volume = v.volume, bias = v.volumeBias;
  const uint32_t leftShift = v.leftShift, rightShift = v.rightShift;
  const uint16_t* shape = WaveIndexByPulse[v.latchedPulse];
  int32_t* left = Sums.left;
  int32_t* right = Sums.right;
  int i = begin;
  while (i < end) {
    phase += increment;
    bool latched = false;
    if constexpr (kLatchTest) {
      uint32_t p = PhaseByte(phase);
      if (last > p) {
        v.latchedPulse = v.pulse;
        shape = WaveIndexByPulse[v.pulse];
        latched = true;
      }
      last = p;
    }
    level = FilterStep<kFilter>(level, WaveSample<kNoise>(phase, shape), keep, take);
    int32_t a = volume * static_cast<int32_t>(level) - bias;
    left[i] += a >> leftShift;
    right[i] += a >> rightShift;
    ++i;
    if (kLatchTest && latched) break;
  }
  if (!kLatchTest && i > begin) last = PhaseByte(phase);
  v.phase = phase;
  v.lastPhaseByte = last;
  v.filterLevel = level;
  return i;
}

// Two voices over the same frames, neither needing the latch test.
template <bool kNoise1, bool kFilter1, bool kNoise2, bool kFilter2>
void MixVoicePair(VoiceState& v, VoiceState& w, int begin, int end) {
  if (begin >= end) return;
  uint32_t phase1 = v.phase, level1 = v.filterLevel;
  uint32_t phase2 = w.phase, level2 = w.filterLevel;
  const uint32_t increment1 = v.increment, keep1 = v.keepWeight, take1 = v.cutoffWeight;
  const uint32_t increment2 = w.increment, keep2 = w.keepWeight, take2 = w.cutoffWeight;
  const int32_t volume1 = v.volume, bias1 = v.volumeBias;
  const int32_t volume2 = w.volume, bias2 = w.volumeBias;
  const uint32_t leftShift1 = v.leftShift, rightShift1 = v.rightShift;
  const uint32_t leftShift2 = w.leftShift, rightShift2 = w.rightShift;
  const uint16_t* shape1 = WaveIndexByPulse[v.latchedPulse];
  const uint16_t* shape2 = WaveIndexByPulse[w.latchedPulse];
  int32_t* left = Sums.left;
  int32_t* right = Sums.right;
  for (int i = begin; i < end; ++i) {
    phase1 += increment1;
    phase2 += increment2;
    level1 = FilterStep<kFilter1>(level1, WaveSample<kNoise1>(phase1, shape1), keep1, take1);
    level2 = FilterStep<kFilter2>(level2, WaveSample<kNoise2>(phase2, shape2), keep2, take2);
    int32_t a1 = volume1 * static_cast<int32_t>(level1) - bias1;
    int32_t a2 = volume2 * static_cast<int32_t>(level2) - bias2;
    left[i] += (a1 >> leftShift1) + (a2 >> leftShift2);
    right[i] += (a1 >> rightShift1) + (a2 >> rightShift2);
  }
  v.phase = phase1;
  v.lastPhaseByte = PhaseByte(phase1);
  v.filterLevel = level1;
  w.phase = phase2;
  w.lastPhaseByte = PhaseByte(phase2);
  w.filterLevel = level2;
}

// The variant of a voice: bit 0 noise, bit 1 filtered.
int VariantOf(const VoiceState& v) { return (v.noise ? 1 : 0) | (v.filtered ? 2 : 0); }

template <bool kLatchTest>
int MixVoiceAnyVariant(VoiceState& v, int begin, int end) {
  switch (VariantOf(v)) {
    case 0: return MixVoice<false, false, kLatchTest>(v, begin, end);
    case 1: return MixVoice<true, false, kLatchTest>(v, begin, end);
    case 2: return MixVoice<false, true, kLatchTest>(v, begin, end);
    default: return MixVoice<true, true, kLatchTest>(v, begin, end);
  }
}

template <bool kNoise1, bool kFilter1>
void MixVoicePairSecond(VoiceState& v, VoiceState& w, int begin, int end) {
  switch (VariantOf(w)) {
    case 0: return MixVoicePair<kNoise1, kFilter1, false, false>(v, w, begin, end);
    case 1: return MixVoicePair<kNoise1, kFilter1, true, false>(v, w, begin, end);
    case 2: return MixVoicePair<kNoise1, kFilter1, false, true>(v, w, begin, end);
    default: return MixVoicePair<kNoise1, kFilter1, true, true>(v, w, begin, end);
  }
}

void MixVoicePairAnyVariant(VoiceState& v, VoiceState& w, int begin, int end) {
  switch (VariantOf(v)) {
    case 0: return MixVoicePairSecond<false, false>(v, w, begin, end);
    case 1: return MixVoicePairSecond<true, false>(v, w, begin, end);
    case 2: return MixVoicePairSecond<false, true>(v, w, begin, end);
    default: return MixVoicePairSecond<true, true>(v, w, begin, end);
  }
}

// Until its first latch a voice whose latched pulse differs from its pulse
// needs the wrap test; returns the frame from which it no longer does.
int MixUntilLatched(VoiceState& v, int end) {
  if (v.latchedPulse == v.pulse) return 0;
  return MixVoiceAnyVariant<true>(v, 0, end);
}

void WriteFrames(uint8_t* out, int count, std::atomic<int16_t>* scope, int scopeCount) {
  for (int i = 0; i < count; ++i) {
    // Stored as 16 bits: the voices' shifts keep a song's sums within range.
    auto left = static_cast<uint16_t>(Sums.left[i]);
    auto right = static_cast<uint16_t>(Sums.right[i]);
    out[4 * i + 0] = static_cast<uint8_t>(left);
    out[4 * i + 1] = static_cast<uint8_t>(left >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(right);
    out[4 * i + 3] = static_cast<uint8_t>(right >> 8);
  }
  for (int i = 0; i < std::min(count, scopeCount); ++i) {
    scope[i].store(static_cast<int16_t>(Sums.left[i]), kRelaxed);
  }
}

// Mixes `count` frames (no tick among them) into `out`, and their left
// samples into `scope` as far as `scopeCount` allows.
void MixPiece(uint8_t* out, int count, std::atomic<int16_t>* scope, int scopeCount) {
  const int voices = std::clamp<int>(VoiceCount, 0, kMaxVoices);
  VoiceState state[kMaxVoices];
  for (int v = 0; v < voices; ++v) state[v] = LoadVoice(VoiceRegisters[v]);

  for (int done = 0; done < count; done += kMixChunk) {
    const int n = std::min(kMixChunk, count - done);
    std::memset(Sums.left, 0, sizeof(int32_t) * n);
    std::memset(Sums.right, 0, sizeof(int32_t) * n);
    int v = 0;
    for (; v + 1 < voices; v += 2) {
      VoiceState& first = state[v];
      VoiceState& second = state[v + 1];
      int begin1 = MixUntilLatched(first, n);
      int begin2 = MixUntilLatched(second, n);
      int common = std::max(begin1, begin2);
      if (begin1 < common) MixVoiceAnyVariant<false>(first, begin1, common);
      if (begin2 < common) MixVoiceAnyVariant<false>(second, begin2, common);
      MixVoicePairAnyVariant(first, second, common, n);
    }
    if (v < voices) {
      int begin = MixUntilLatched(state[v], n);
      MixVoiceAnyVariant<false>(state[v], begin, n);
    }
    WriteFrames(out + static_cast<size_t>(done) * kBytesPerFrame, n,
                scope + done, std::max(0, scopeCount - done));
  }

  for (int v = 0; v < voices; ++v) StoreVoice(state[v], VoiceRegisters[v]);
}

}  // namespace

void MixFrame(uint8_t* out, int count) {
  if (count > 0) MixPiece(out, count, ScopeBuffer, 0);
}

void AudioCallback(void* /*userdata*/, uint8_t* stream, int len) {
  const int frames = len > 0 ? len / kBytesPerFrame : 0;
  ScopeFrames.store(static_cast<uint32_t>(std::min(frames, kScopeBufferSize)), kRelaxed);
  if (!SongImage) {
    // No song: nothing to tick. Only reachable by a caller's mistake.
    if (frames > 0) std::memset(stream, 0, static_cast<size_t>(frames) * kBytesPerFrame);
    return;
  }
  uint32_t countdown = TickCountdown.load(kRelaxed);
  int i = 0;
  while (i < frames) {
    if (countdown == 0) {
      SequencerTick();
      countdown = static_cast<uint16_t>(SamplesPerTick);
      if (countdown == 0) countdown = kTicklessCountdown;
    }
    int piece = static_cast<int>(std::min<uint32_t>(countdown, static_cast<uint32_t>(frames - i)));
    MixPiece(stream + static_cast<size_t>(i) * kBytesPerFrame, piece, ScopeBuffer + std::min(i, kScopeBufferSize),
             std::max(0, kScopeBufferSize - i));
    countdown -= static_cast<uint32_t>(piece);
    i += piece;
  }
  TickCountdown.store(static_cast<uint16_t>(countdown), kRelaxed);
}

void ResetVoicesForSongStart() {
  for (int v = 0; v < VoiceCount && v < kMaxVoices; ++v) VoiceRegisters[v].phase.store(0, kRelaxed);
  TickCountdown.store(0, kRelaxed);
}

void ClearVoiceRegisters() {
  for (VoiceRegister& g : VoiceRegisters) {
    g.increment.store(0, kRelaxed);
    g.pulse.store(0, kRelaxed);
    g.volume.store(0, kRelaxed);
    g.cutoff.store(0, kRelaxed);
    g.noise.store(false, kRelaxed);
    g.filterLevel.store(0, kRelaxed);
    g.leftShift.store(0, kRelaxed);
    g.rightShift.store(0, kRelaxed);
    g.latchedPulse.store(0, kRelaxed);
    g.lastPhaseByte.store(0, kRelaxed);
    g.phase.store(0, kRelaxed);
  }
  TickCountdown.store(0, kRelaxed);
  for (auto& sample : ScopeBuffer) sample.store(0, kRelaxed);
  ScopeFrames.store(kAudioBufferFrames, kRelaxed);
}
