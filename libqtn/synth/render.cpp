#include "synth/render.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "synth/engine.h"

namespace qtn {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void ClearChannelRows(ChannelRow* rows) {
  for (int v = 0; v < kMaxVoices; ++v) {
    ChannelRow& row = rows[v];
    row.pitchWord.store(0, kRelaxed);
    row.pulseWidth.store(0, kRelaxed);
    row.waveform.store(0, kRelaxed);
    row.volume.store(0, kRelaxed);
    row.cutoff.store(0, kRelaxed);
  }
}

}  // namespace

void Engine::StartOfflineRender(const RenderSettings& settings) {
  ClearVoiceRegisters();
  ClearChannelRows(ChannelRows);
  PlayTime.store(0, kRelaxed);
  for (int v = 0; v < kMaxVoices; ++v) VoiceMuted[v].store(settings.muted[v], kRelaxed);
  FoldPulse.store(settings.foldPulse, kRelaxed);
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
