// The audio device through SDL 1.2. The engine never sees SDL: the callback
// below only adapts SDL's signature.
#include <SDL.h>

#include "synth/audio_output.h"
#include "synth/mixer.h"
#include "synth/tables.h"

namespace {

constexpr int kOutputChannels = 2;

void SdlAudioCallback(void* userdata, Uint8* stream, int len) { AudioCallback(userdata, stream, len); }

}  // namespace

bool OpenAudioOutput() {
  SDL_AudioSpec desired{};
  desired.freq = OutputRate;
  desired.format = AUDIO_S16LSB;
  desired.channels = kOutputChannels;
  desired.samples = kAudioBufferFrames;
  desired.callback = SdlAudioCallback;
  desired.userdata = nullptr;
  // No obtained format: SDL converts to whatever the hardware needs, so the
  // callback always sees exactly this format.
  return SDL_OpenAudio(&desired, nullptr) >= 0;
}

void LockAudioThread() { SDL_LockAudio(); }
void UnlockAudioThread() { SDL_UnlockAudio(); }
