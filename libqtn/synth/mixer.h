#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The voice mixer and the audio callback (Engine::AudioCallback): integer
// only, no allocation, no lock, no I/O. Its constants, its scratch and the
// scope it leaves; the voices' registers are the engine's state (state.h).
#include <cstdint>

#include "synth/state.h"

namespace qtn {

constexpr int kScopeBufferSize = 65536;
constexpr int kAudioBufferFrames = 2048;
constexpr int kBytesPerFrame = 4;
constexpr int kMixChunk = 1024;  // frames per mixing pass: levels and sums stay in L1 cache

// One chunk's filter levels of the two voices being mixed, and its sums:
// the mixer's scratch, one per engine.
struct ChunkBuffers {
  alignas(16) int16_t levels[2][kMixChunk];
  alignas(16) int16_t left[kMixChunk];
  alignas(16) int16_t right[kMixChunk];
};

// What the mixer leaves besides the state: the scope of the last buffer,
// and its scratch.
struct Mixer {
  int16_t ScopeBuffer[kScopeBufferSize] = {};  // left samples of the last buffer
  uint32_t ScopeFrames = kAudioBufferFrames;   // frames in the last buffer

 protected:
  ChunkBuffers Chunk;
};

}  // namespace qtn
