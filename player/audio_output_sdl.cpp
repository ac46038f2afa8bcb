// The audio device through SDL 1.2: the callback only adapts SDL's
// signature to the library's render.
#include <SDL.h>

#include <bit>
#include <cstring>

#include "player/audio_output.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Whether the machine has nothing to play sound on: the user named no
// driver, and there is no sound card (ALSA's or OSS's devices) and no sound
// server (PulseAudio's or PipeWire's socket). A device that is there but
// fails is another matter, which the player reports.
bool NoSoundDeviceHere() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (driver != nullptr && driver[0] != '\0') return false;
  const char* server = std::getenv("PULSE_SERVER");
  if (server != nullptr && server[0] != '\0') return false;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0') {
    const std::filesystem::path dir(runtime);
    if (Exists(dir / "pulse" / "native") || Exists(dir / "pipewire-0")) return false;
  }
  if (Exists("/dev/dsp")) return false;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/snd", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("pcm")) return false;
  }
  return true;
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
  bool silent = false;
  {
    const QuietStderr quiet(!VerboseSoundLibrary());
    open_ = SDL_OpenAudio(&desired, nullptr) >= 0;
    if (!open_ && (silent_ || NoSoundDeviceHere())) {
      // Nothing to play on (a server without a sound card, a container):
      // the songs play on SDL's silent driver, at the pace of a device,
      // rather than not at all.
      open_ = SDL_AudioInit("dummy") >= 0 && SDL_OpenAudio(&desired, nullptr) >= 0;
      silent = open_;
    }
  }
  if (silent && !silent_) {
    // The first time, one line says how to get the sound.
    std::fprintf(stderr,
                 "rodizar: no sound card or sound server here, so the songs play silently; for their sound, "
                 "render one to a file: qtntool render SONG.qtn SONG.wav\n");
    silent_ = true;
  }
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
