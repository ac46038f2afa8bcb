/*
 * Prepares an engine to render without a device, feeds the audio callback buffer by buffer until
 * the asked frames are out, and turns a loop count into a song length in frames.
 */
#include "synth/render.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "synth/engine.h"

namespace qtn {

void Engine::StartOfflineRender(const RenderSettings& settings) {
  ClearVoiceRegisters();
  for (ChannelRow& row : ChannelRows) row = {};
  PlayTime = 0;
  std::copy(std::begin(settings.muted), std::end(settings.muted), VoiceMuted);
  FoldPulse = settings.foldPulse;
  StartSong();
}

void Engine::RenderFrames(uint8_t* out, size_t frames) {
  while (frames > 0) {
    size_t buffer = std::min<size_t>(frames, kAudioBufferFrames);
    AudioCallback(out, static_cast<int>(buffer * kBytesPerFrame));
    out += buffer * kBytesPerFrame;
    frames -= buffer;
  }
}

// The first pass plays RowCount ticks and a loop adds RowCount - LoopRow: 100 rows looping to row
// 20 with loops = 2 make 260 ticks. Overflow saturates.
uint64_t Engine::SongFrames(uint64_t loops) const {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t loopTicks = 0, ticks = 0;
  if (__builtin_mul_overflow(loops, static_cast<uint64_t>(song.RowCount - song.LoopRow), &loopTicks) ||
      __builtin_add_overflow(loopTicks, static_cast<uint64_t>(song.RowCount), &ticks)) {
    return kMax;
  }
  return TickStartFrame(ticks);
}

}  // namespace qtn
