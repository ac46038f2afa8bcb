#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The voice mixer and the audio callback (Engine::AudioCallback): integer
// only, no allocation, no lock, no I/O. The registers it works on.
#include <atomic>
#include <cstdint>

#include "song/song.h"

namespace qtn {

// One voice's registers. The tick writes increment..rightShift, the mixer
// the rest; the screen reads volume, pulse and cutoff. Relaxed atomics.
struct VoiceRegister {
  std::atomic<uint32_t> increment{0};
  std::atomic<uint8_t> pulse{0};
  std::atomic<uint8_t> volume{0};
  std::atomic<uint8_t> cutoff{0};
  std::atomic<bool> noise{false};
  std::atomic<uint8_t> filterLevel{0};
  std::atomic<uint8_t> leftShift{0};
  std::atomic<uint8_t> rightShift{0};
  std::atomic<uint8_t> latchedPulse{0};
  std::atomic<uint8_t> lastPhaseByte{0};
  std::atomic<uint32_t> phase{0};
};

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

// The mixer's state: the voices' registers, the tick countdown and the
// scope of the last buffer, and the mixer's scratch.
struct Mixer {
  VoiceRegister VoiceRegisters[kMaxVoices];
  std::atomic<uint32_t> TickCountdown{0};                  // frames before the next tick
  std::atomic<int16_t> ScopeBuffer[kScopeBufferSize] = {}; // left samples of the last buffer
  std::atomic<uint32_t> ScopeFrames{kAudioBufferFrames};   // frames in the last buffer

 protected:
  ChunkBuffers Chunk;
};

}  // namespace qtn
