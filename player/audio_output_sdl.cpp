// The audio device through SDL 1.2: the callback only adapts SDL's
// signature to the library's render.
#include <SDL.h>

#include <bit>
#include <cstring>

#include "player/audio_output.h"

#include <cstdlib>

#include "player/quiet_stderr.h"

namespace {

constexpr int kOutputChannels = 2;
constexpr int kBufferFrames = 2048;
constexpr int kBytesPerFrame = 2 * kOutputChannels;

void SdlAudioCallback(void* userdata, Uint8* stream, int len) {
  if (len <= 0) return;
  auto* player = static_cast<qtn_player*>(userdata);
  const size_t frames = static_cast<size_t>(len) / kBytesPerFrame;
  // SDL's stream buffer is aligned for any sample format.
  auto* samples = reinterpret_cast<int16_t*>(stream);
  const size_t written = qtn_player_render(player, samples, frames);
  // Only a player without a song renders less: silence then.
  std::memset(stream + written * kBytesPerFrame, 0, static_cast<size_t>(len) - written * kBytesPerFrame);
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < 2 * written; ++i) {
      const auto value = static_cast<uint16_t>(samples[i]);
      stream[2 * i] = static_cast<Uint8>(value & 0xFF);
      stream[2 * i + 1] = static_cast<Uint8>(value >> 8);
    }
  }
}

}  // namespace

AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::Open() {
  SDL_AudioSpec desired{};
  desired.freq = static_cast<int>(QTN_PLAYER_RATE);
  desired.format = AUDIO_S16LSB;
  desired.channels = kOutputChannels;
  desired.samples = kBufferFrames;
  desired.callback = SdlAudioCallback;
  desired.userdata = player_;
  // No obtained format: SDL converts to whatever the hardware needs, so the
  // callback always sees exactly this format.
  // What the drivers print while SDL looks for a device stays quiet; the
  // player says what happened in its own words.
  const QuietStderr quiet(!VerboseSoundLibrary());
  open_ = SDL_OpenAudio(&desired, nullptr) >= 0;
  return open_;
}

bool VerboseSoundLibrary() {
  const char* verbose = std::getenv("RODIZAR_VERBOSE");
  return verbose != nullptr && verbose[0] != '\0' && verbose[0] != '0';
}

void AudioOutput::Resume() {
  if (open_) SDL_PauseAudio(0);
}

void AudioOutput::Close() {
  if (!open_) return;
  SDL_CloseAudio();
  open_ = false;
}

void AudioOutput::Lock() { SDL_LockAudio(); }
void AudioOutput::Unlock() { SDL_UnlockAudio(); }
