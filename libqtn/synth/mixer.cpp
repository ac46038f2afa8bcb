#include "synth/mixer.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "synth/engine.h"

namespace qtn {

// The per-frame model of one voice (phase, phase byte, latch at wrap, wave
// index, filter, volume, shifts) is the same in every loop below. The loops
// differ only in what they can leave out, and every one of them gives the
// same bits as the plain frame-by-frame mix:
//
// - The buffer is cut at ticks, so within a piece the tick-owned registers
//   are constant and live in locals for the whole piece.
// - A latch sets latchedPulse to pulse, which is constant within a piece, so
//   only a voice's first latch in a piece changes anything: the piece is cut
//   there, and no frame loop tests for the wrap.
// - A voice is mixed in two passes over a chunk of frames. The first steps
//   phase and filter and keeps the filter levels; it runs two voices at once,
//   because the filter makes each frame of a voice wait for the one before
//   and the other voice's work fills that wait. The second turns levels into
//   channel values (volume, shifts) and adds them up, eight frames at a time
//   where the machine allows.
// - Cutoff 255 makes the filter output equal its input.
// - The sums are kept in 16 bits. The output is the sum stored as signed 16
//   bits, and a sum taken modulo 2^16 has the same 16 bits as one taken
//   wider and cut, so nothing is lost even where a sum would overflow.
namespace {

constexpr uint32_t kTicklessCountdown = 65536;  // no song: a stray tick period of 0 stays harmless
constexpr int kMaxShift = 16;  // a 16-bit value shifted by 16 or more is 0 or -1

// One voice's registers, copied whole into a local while a piece is mixed
// and back after it, with what the loops derive from them.
struct VoiceState {
  VoiceRegister g;
  int32_t cutoffWeight;  // cutoff + 1: the filter's step, in 256ths of the distance
  int32_t keepWeight;    // 255 - cutoff: the rest
  int32_t leftShift;     // capped at kMaxShift
  int32_t rightShift;
  bool filtered;
};

// What the frame loops read besides a voice's own state: the engine's noise
// table and instrument waves, and its scratch.
struct MixTables {
  const uint8_t* noise;
  const uint8_t* waves;
  ChunkBuffers& chunk;
};

VoiceState LoadVoice(const VoiceRegister& g) {
  return {g, g.cutoff + 1, 255 - g.cutoff, std::min<int32_t>(g.leftShift, kMaxShift),
          std::min<int32_t>(g.rightShift, kMaxShift), g.cutoff != 255};
}

inline uint32_t PhaseByte(uint32_t phase) { return (phase >> 16) & 0xFF; }

// The wave sample for phase `phase` through the pulse shaper row `shape`.
template <bool kNoise>
inline int32_t WaveSample(uint32_t phase, const uint16_t* shape, const uint8_t* noise, const uint8_t* waves) {
  uint32_t x = kNoise ? noise[phase >> 20] : PhaseByte(phase);
  return waves[shape[x]];
}

// The one-pole low-pass: level + (((cutoff + 1) * (sample - level)) >> 8),
// moving (cutoff + 1) / 256 of the way to the sample and rounding toward
// minus infinity. The level is whole, so it can move into the floor:
// ((255 - cutoff) * level + (cutoff + 1) * sample) >> 8 is the same value,
// and the next level waits on one step fewer (no subtraction before the
// multiply).
template <bool kFilter>
inline int32_t FilterStep(int32_t level, int32_t sample, int32_t keepWeight, int32_t cutoffWeight) {
  if constexpr (kFilter) return (keepWeight * level + cutoffWeight * sample) >> 8;
  return sample;
}

// First pass, one voice: its filter levels for frames [begin, end), with
// latchedPulse constant over them.
template <bool kNoise, bool kFilter>
void StepVoice(const MixTables& t, VoiceState& v, int16_t* levels, int begin, int end) {
  uint32_t phase = v.g.phase;
  int32_t level = v.g.filterLevel;
  const uint32_t increment = v.g.increment;
  const int32_t cutoffWeight = v.cutoffWeight, keepWeight = v.keepWeight;
  const uint16_t* shape = WaveIndexByPulse[v.g.latchedPulse].data();
  const uint8_t* noise = t.noise;
  const uint8_t* waves = t.waves;
  for (int i = begin; i < end; ++i) {
    phase += increment;
    level = FilterStep<kFilter>(level, WaveSample<kNoise>(phase, shape, noise, waves), keepWeight, cutoffWeight);
    levels[i] = static_cast<int16_t>(level);
  }
  v.g.phase = phase;
  v.g.filterLevel = static_cast<uint8_t>(level);  // a filter level stays within 0 .. 255
}

// First pass, two voices in one loop.
template <bool kNoise1, bool kFilter1, bool kNoise2, bool kFilter2>
void StepVoicePair(const MixTables& t, VoiceState& v, VoiceState& w, int begin, int end) {
  uint32_t phase1 = v.g.phase, phase2 = w.g.phase;
  int32_t level1 = v.g.filterLevel, level2 = w.g.filterLevel;
  const uint32_t increment1 = v.g.increment, increment2 = w.g.increment;
  const int32_t cutoffWeight1 = v.cutoffWeight, cutoffWeight2 = w.cutoffWeight;
  const int32_t keepWeight1 = v.keepWeight, keepWeight2 = w.keepWeight;
  const uint16_t* shape1 = WaveIndexByPulse[v.g.latchedPulse].data();
  const uint16_t* shape2 = WaveIndexByPulse[w.g.latchedPulse].data();
  const uint8_t* noise = t.noise;
  const uint8_t* waves = t.waves;
  int16_t* levels1 = t.chunk.levels[0];
  int16_t* levels2 = t.chunk.levels[1];
  for (int i = begin; i < end; ++i) {
    phase1 += increment1;
    phase2 += increment2;
    level1 = FilterStep<kFilter1>(level1, WaveSample<kNoise1>(phase1, shape1, noise, waves), keepWeight1, cutoffWeight1);
    level2 = FilterStep<kFilter2>(level2, WaveSample<kNoise2>(phase2, shape2, noise, waves), keepWeight2, cutoffWeight2);
    levels1[i] = static_cast<int16_t>(level1);
    levels2[i] = static_cast<int16_t>(level2);
  }
  v.g.phase = phase1;
  v.g.filterLevel = static_cast<uint8_t>(level1);
  w.g.phase = phase2;
  w.g.filterLevel = static_cast<uint8_t>(level2);
}

// The variant of a voice: bit 0 noise, bit 1 filtered.
int VariantOf(const VoiceState& v) { return (v.g.noise ? 1 : 0) | (v.filtered ? 2 : 0); }

void StepVoiceAnyVariant(const MixTables& t, VoiceState& v, int begin, int end) {
  int16_t* levels = t.chunk.levels[0];
  switch (VariantOf(v)) {
    case 0: return StepVoice<false, false>(t, v, levels, begin, end);
    case 1: return StepVoice<true, false>(t, v, levels, begin, end);
    case 2: return StepVoice<false, true>(t, v, levels, begin, end);
    default: return StepVoice<true, true>(t, v, levels, begin, end);
  }
}

template <bool kNoise1, bool kFilter1>
void StepVoicePairSecond(const MixTables& t, VoiceState& v, VoiceState& w, int begin, int end) {
  switch (VariantOf(w)) {
    case 0: return StepVoicePair<kNoise1, kFilter1, false, false>(t, v, w, begin, end);
    case 1: return StepVoicePair<kNoise1, kFilter1, true, false>(t, v, w, begin, end);
    case 2: return StepVoicePair<kNoise1, kFilter1, false, true>(t, v, w, begin, end);
    default: return StepVoicePair<kNoise1, kFilter1, true, true>(t, v, w, begin, end);
  }
}

void StepVoicePairAnyVariant(const MixTables& t, VoiceState& v, VoiceState& w, int begin, int end) {
  switch (VariantOf(v)) {
    case 0: return StepVoicePairSecond<false, false>(t, v, w, begin, end);
    case 1: return StepVoicePairSecond<true, false>(t, v, w, begin, end);
    case 2: return StepVoicePairSecond<false, true>(t, v, w, begin, end);
    default: return StepVoicePairSecond<true, true>(t, v, w, begin, end);
  }
}

// The frame of the chunk's first n frames at which the voice's phase byte
// wraps and latches its pulse, or n when it does not or when the latch would
// change nothing. Only the phase is stepped, so this costs little per frame.
int FirstLatchFrame(const VoiceState& v, int n) {
  if (v.g.latchedPulse == v.g.pulse) return n;
  uint32_t phase = v.g.phase;
  uint32_t last = v.g.lastPhaseByte;
  for (int i = 0; i < n; ++i) {
    phase += v.g.increment;
    uint32_t p = PhaseByte(phase);
    if (last > p) return i;
    last = p;
  }
  return n;
}

// First pass over frames [0, n) of one voice, or of two when `w` is given:
// cut where a voice latches, so that each stretch has constant pulse widths.
void StepVoices(const MixTables& t, VoiceState& v, VoiceState* w, int n) {
  const int latchV = FirstLatchFrame(v, n);
  const int latchW = w ? FirstLatchFrame(*w, n) : n;
  const int ends[] = {std::min(latchV, latchW), std::max(latchV, latchW), n};
  int begin = 0;
  for (int end : ends) {
    if (end <= begin) continue;
    if (begin >= latchV) v.g.latchedPulse = v.g.pulse;
    if (w && begin >= latchW) w->g.latchedPulse = w->g.pulse;
    if (w) StepVoicePairAnyVariant(t, v, *w, begin, end);
    else StepVoiceAnyVariant(t, v, begin, end);
    begin = end;
  }
  if (latchV < n) v.g.latchedPulse = v.g.pulse;
  if (w && latchW < n) w->g.latchedPulse = w->g.pulse;
  if (n > 0) {
    v.g.lastPhaseByte = static_cast<uint8_t>(PhaseByte(v.g.phase));
    if (w) w->g.lastPhaseByte = static_cast<uint8_t>(PhaseByte(w->g.phase));
  }
}

// Second pass: adds a = volume * (level - 128), a 16-bit value, shifted
// right arithmetically by each channel's shift, to the sums of frames [0, n).
void AddVoice(ChunkBuffers& chunk, const VoiceState& v, const int16_t* levels, int n) {
  int16_t* left = chunk.left;
  int16_t* right = chunk.right;
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi16(128);
  const __m128i volume = _mm_set1_epi16(static_cast<int16_t>(v.g.volume));
  const __m128i leftShift = _mm_cvtsi32_si128(v.leftShift);
  const __m128i rightShift = _mm_cvtsi32_si128(v.rightShift);
  for (; i + 8 <= n; i += 8) {
    // The product fits 16 bits, so the low half of the multiply is all of it.
    __m128i level = _mm_load_si128(reinterpret_cast<const __m128i*>(levels + i));
    __m128i a = _mm_mullo_epi16(_mm_sub_epi16(level, zero), volume);
    __m128i* l = reinterpret_cast<__m128i*>(left + i);
    __m128i* r = reinterpret_cast<__m128i*>(right + i);
    _mm_store_si128(l, _mm_add_epi16(_mm_load_si128(l), _mm_sra_epi16(a, leftShift)));
    _mm_store_si128(r, _mm_add_epi16(_mm_load_si128(r), _mm_sra_epi16(a, rightShift)));
  }
#endif
  for (; i < n; ++i) {
    const int32_t a = v.g.volume * (levels[i] - 128);
    left[i] = static_cast<int16_t>(left[i] + (a >> v.leftShift));
    right[i] = static_cast<int16_t>(right[i] + (a >> v.rightShift));
  }
}

void WriteFrames(const ChunkBuffers& chunk, uint8_t* out, int count, int16_t* scope, int scopeCount) {
  for (int i = 0; i < count; ++i) {
    auto left = static_cast<uint16_t>(chunk.left[i]);
    auto right = static_cast<uint16_t>(chunk.right[i]);
    out[4 * i + 0] = static_cast<uint8_t>(left);
    out[4 * i + 1] = static_cast<uint8_t>(left >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(right);
    out[4 * i + 3] = static_cast<uint8_t>(right >> 8);
  }
  if (scopeCount > 0) std::memcpy(scope, chunk.left, sizeof(int16_t) * std::min(count, scopeCount));
}

}  // namespace

// Mixes `count` frames (no tick among them) into `out`, and their left
// samples into `scope` as far as `scopeCount` allows.
void Engine::MixPiece(uint8_t* out, int count, int16_t* scope, int scopeCount) {
  const MixTables t{NoiseTable, InstrumentWaves, Chunk};
  const int voices = std::clamp<int>(song.VoiceCount, 0, kMaxVoices);
  VoiceState state[kMaxVoices];
  for (int v = 0; v < voices; ++v) state[v] = LoadVoice(VoiceRegisters[v]);

  for (int done = 0; done < count; done += kMixChunk) {
    const int n = std::min(kMixChunk, count - done);
    std::memset(Chunk.left, 0, sizeof(int16_t) * n);
    std::memset(Chunk.right, 0, sizeof(int16_t) * n);
    for (int v = 0; v < voices; v += 2) {
      const bool pair = v + 1 < voices;
      StepVoices(t, state[v], pair ? &state[v + 1] : nullptr, n);
      AddVoice(Chunk, state[v], Chunk.levels[0], n);
      if (pair) AddVoice(Chunk, state[v + 1], Chunk.levels[1], n);
    }
    WriteFrames(Chunk, out + static_cast<size_t>(done) * kBytesPerFrame, n,
                scope + done, std::max(0, scopeCount - done));
  }

  for (int v = 0; v < voices; ++v) VoiceRegisters[v] = state[v].g;
}

void Engine::MixFrame(uint8_t* out, int count) {
  if (count > 0) MixPiece(out, count, ScopeBuffer, 0);
}

void Engine::AudioCallback(uint8_t* stream, int len) {
  const int frames = len > 0 ? len / kBytesPerFrame : 0;
  ScopeFrames = static_cast<uint32_t>(std::min(frames, kScopeBufferSize));
  Position += static_cast<uint64_t>(frames);
  if (!song.Loaded()) {
    // No song: nothing to tick. Only reachable by a caller's mistake.
    if (frames > 0) std::memset(stream, 0, static_cast<size_t>(frames) * kBytesPerFrame);
    return;
  }
  uint32_t countdown = TickCountdown;
  int i = 0;
  while (i < frames) {
    // Several ticks fall in one frame where a tick is shorter than a frame.
    while (countdown == 0) {
      SequencerTick();
      countdown = TickStep != 0 ? NextTickFrames() : kTicklessCountdown;
    }
    int piece = static_cast<int>(std::min<uint32_t>(countdown, static_cast<uint32_t>(frames - i)));
    MixPiece(stream + static_cast<size_t>(i) * kBytesPerFrame, piece, ScopeBuffer + std::min(i, kScopeBufferSize),
             std::max(0, kScopeBufferSize - i));
    countdown -= static_cast<uint32_t>(piece);
    i += piece;
  }
  TickCountdown = countdown;
}

void Engine::ResetVoicesForSongStart() {
  for (int v = 0; v < song.VoiceCount && v < kMaxVoices; ++v) VoiceRegisters[v].phase = 0;
  TickCountdown = 0;
  RestartTicks();
}

void Engine::ClearVoiceRegisters() {
  for (VoiceRegister& g : VoiceRegisters) g = {};
  TickCountdown = 0;
  std::fill(std::begin(ScopeBuffer), std::end(ScopeBuffer), int16_t{0});
  ScopeFrames = kAudioBufferFrames;
}

}  // namespace qtn
