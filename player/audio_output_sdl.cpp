// The audio device through SDL 1.2. The engine never sees SDL: the callback
// below only adapts SDL's signature.
#include <SDL.h>

#include "player/audio_output.h"
#include "synth/engine.h"

namespace {

constexpr int kOutputChannels = 2;

void SdlAudioCallback(void* userdata, Uint8* stream, int len) {
  static_cast<Engine*>(userdata)->AudioCallback(stream, len);
}

}  // namespace

bool OpenAudioOutput(Engine& engine) {
  SDL_AudioSpec desired{};
  desired.freq = static_cast<int>(engine.OutputRate);
  desired.format = AUDIO_S16LSB;
  desired.channels = kOutputChannels;
  desired.samples = kAudioBufferFrames;
  desired.callback = SdlAudioCallback;
  desired.userdata = &engine;
  // No obtained format: SDL converts to whatever the hardware needs, so the
  // callback always sees exactly this format.
  return SDL_OpenAudio(&desired, nullptr) >= 0;
}

void LockAudioThread() { SDL_LockAudio(); }
void UnlockAudioThread() { SDL_UnlockAudio(); }
