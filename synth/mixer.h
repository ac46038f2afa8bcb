#pragma once
// The voice mixer and the audio callback: integer only, no allocation, no
// lock, no I/O.
#include <atomic>
#include <cstdint>

#include "song/song.h"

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

extern VoiceRegister VoiceRegisters[kMaxVoices];
extern std::atomic<uint32_t> TickCountdown;          // frames before the next tick
extern std::atomic<int16_t> ScopeBuffer[kScopeBufferSize]; // left samples of the last buffer
extern std::atomic<uint32_t> ScopeFrames;            // frames in the last buffer

// Renders `count` stereo frames (S16LE, left first) into `out`, no ticks.
void MixFrame(uint8_t* out, int count);
// The SDL audio callback: ticks every SamplesPerTick frames and mixes.
void AudioCallback(void* userdata, uint8_t* stream, int len);
// Song start, with the device paused: phases of the song's voices to 0 and
// TickCountdown to 0, so the first row sounds from the first frame.
void ResetVoicesForSongStart();
// The state a fresh program starts in: every register of every voice 0,
// TickCountdown 0, ScopeBuffer silent, ScopeFrames 2048. Main thread, no
// device running.
void ClearVoiceRegisters();
