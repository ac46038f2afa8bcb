#include "synth/render.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "synth/engine.h"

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

Engine::Engine(uint32_t outputRate) : OutputRate(outputRate) {
  InitSynthTables();
  LoadDefaultInstrument();
  ClearVoiceRegisters();
}

SongRefusal Engine::LoadSongFromBytes(std::string_view bytes) {
  const SongRefusal refusal = song.LoadSongFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (refusal == SongRefusal::None) PrepareTicks();
  return refusal;
}

SongRefusal Engine::AdoptSongImage(std::unique_ptr<uint8_t[]> image, size_t size) {
  const SongRefusal refusal = song.AdoptSongImage(std::move(image), size);
  if (refusal == SongRefusal::None) PrepareTicks();
  return refusal;
}

// Rounding to the nearest frame starts half a frame in.
constexpr uint32_t kHalfFrame = kPlayerRate / 2;

void Engine::PrepareTicks() {
  TickStep = uint64_t{song.SamplesPerTick} * OutputRate;
  TickRemainder = kHalfFrame;
}

uint32_t Engine::NextTickFrames() {
  const uint64_t sum = TickRemainder + TickStep;
  TickRemainder = static_cast<uint32_t>(sum % kPlayerRate);
  return static_cast<uint32_t>(sum / kPlayerRate);
}

uint64_t Engine::TickStartFrame(uint64_t ticks) const {
  const unsigned __int128 frames = (static_cast<unsigned __int128>(ticks) * TickStep + kHalfFrame) / kPlayerRate;
  return frames > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                       : static_cast<uint64_t>(frames);
}

void Engine::StartSong() {
  CurrentRow.store(0, kRelaxed);
  ResetVoicesForSongStart();
}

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
