/*
 * Drives the audio callback from ordinary memory instead of a device. A caller loads a song, calls
 * StartOfflineRender, then RenderFrames as often as needed. The position between calls lives in
 * the engine's globals, so a process can run one render at a time.
 */
#include "synth/render.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "synth/mixer.h"
#include "synth/sequencer.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void ClearChannelRows() {
  for (ChannelRow& row : ChannelRows) {
    row.pitchWord.store(0, kRelaxed);
    row.pulseWidth.store(0, kRelaxed);
    row.waveform.store(0, kRelaxed);
    row.volume.store(0, kRelaxed);
    row.cutoff.store(0, kRelaxed);
  }
}

}  // namespace

SongRefusal LoadSongFromBytes(std::string_view bytes) {
  // At least one byte, so that an empty file still has an image to refuse.
  SongImage = std::make_unique<uint8_t[]>(std::max<size_t>(bytes.size(), 1));
  if (!bytes.empty()) std::memcpy(SongImage.get(), bytes.data(), bytes.size());
  // Keeps the true size, so an empty file counts 0 bytes despite its one-byte buffer.
  ImageSize = bytes.size();
  return PrepareSong();
}

void StartOfflineRender(const RenderSettings& settings) {
  ClearVoiceRegisters();
  ClearChannelRows();
  PlayTime.store(0, kRelaxed);
  for (int v = 0; v < kMaxVoices; ++v) VoiceMuted[v].store(settings.muted[v], kRelaxed);
  FoldPulse.store(settings.foldPulse, kRelaxed);
  CurrentRow.store(0, kRelaxed);
  ResetVoicesForSongStart();
}

void RenderFrames(uint8_t* out, size_t frames) {
  while (frames > 0) {
    size_t buffer = std::min<size_t>(frames, kAudioBufferFrames);
    // TickCountdown carries over between calls, so 5000 frames go out as 2048, 2048 and 904
    // without disturbing the ticks.
    AudioCallback(nullptr, out, static_cast<int>(buffer * kBytesPerFrame));
    out += buffer * kBytesPerFrame;
    frames -= buffer;
  }
}

uint64_t SongFrames(uint64_t loops) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t loopTicks = 0, ticks = 0, frames = 0;
  // With RowCount 10, LoopRow 4 and 2 loops: 12 + 10 = 22 ticks.
  if (__builtin_mul_overflow(loops, static_cast<uint64_t>(RowCount - LoopRow), &loopTicks) ||
      __builtin_add_overflow(loopTicks, static_cast<uint64_t>(RowCount), &ticks) ||
      __builtin_mul_overflow(ticks, static_cast<uint64_t>(SamplesPerTick), &frames)) {
    return kMax;
  }
  return frames;
}
