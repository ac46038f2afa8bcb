#include "sound_sdl.h"

#include <SDL.h>

#include <cstring>

#include "loudness/loudness.h"
#include "player/quiet_stderr.h"

namespace {

constexpr int kChannels = 2;
constexpr size_t kFrameBytes = kChannels * sizeof(int16_t);

// The normalising gain, after the engine: no gain leaves its exact output.
void Scale(int16_t* stereo, size_t frames, double gainDb) {
  if (gainDb != 0.0) loudness::ApplyGain(stereo, kChannels * frames, gainDb);
}

}  // namespace

std::string Sound::Open(bool verbose) {
  const QuietStderr quiet(!verbose);
  if (SDL_Init(SDL_INIT_AUDIO) != 0) return SDL_GetError();
  SDL_AudioSpec desired{};
  desired.freq = QTN_PLAYER_RATE;
  desired.format = AUDIO_S16SYS;  // the engine renders native-endian samples
  desired.channels = kChannels;
  desired.samples = kBufferFrames;
  desired.callback = Fill;
  desired.userdata = this;
  // No obtained format: SDL converts to whatever the device needs, so the
  // callback always renders exactly the engine's stream.
  if (SDL_OpenAudio(&desired, nullptr) < 0) {
    std::string reason = SDL_GetError();
    SDL_Quit();
    return reason;
  }
  open_ = true;
  return "";
}

void Sound::Close() {
  if (!open_) return;
  SDL_CloseAudio();
  SDL_Quit();
  open_ = false;
  player_.store(nullptr, std::memory_order_relaxed);
}

void Sound::Play(qtn_player* player, double gainDb) {
  SDL_LockAudio();
  player_.store(player, std::memory_order_relaxed);
  gain_.store(gainDb, std::memory_order_relaxed);
  next_.store(nullptr, std::memory_order_relaxed);
  switched_.store(false, std::memory_order_relaxed);
  ended_.store(false, std::memory_order_relaxed);
  SDL_UnlockAudio();
}

void Sound::Queue(qtn_player* next, double gainDb) {
  SDL_LockAudio();
  next_.store(next, std::memory_order_relaxed);
  nextGain_.store(gainDb, std::memory_order_relaxed);
  SDL_UnlockAudio();
}

void Sound::Adopt() {
  SDL_LockAudio();
  switched_.store(false, std::memory_order_relaxed);
  SDL_UnlockAudio();
}

void Sound::Pause(bool paused) { SDL_PauseAudio(paused ? 1 : 0); }

void Sound::TakeOverSeek(qtn_player* player) {
  // A render of no frames takes the seek over and renders nothing; the lock
  // keeps it apart from a callback, should the device run meanwhile.
  int16_t none[2];
  SDL_LockAudio();
  qtn_player_render(player, none, 0);
  SDL_UnlockAudio();
}

bool Sound::Lost() const { return open_ && SDL_GetAudioStatus() == SDL_AUDIO_STOPPED; }

void Sound::Fill(void* userdata, unsigned char* stream, int length) {
  Sound* sound = static_cast<Sound*>(userdata);
  const size_t frames = static_cast<size_t>(length) / kFrameBytes;
  qtn_player* player = sound->player_.load(std::memory_order_relaxed);
  int16_t* out = reinterpret_cast<int16_t*>(stream);
  size_t done = 0;
  if (player != nullptr) done = qtn_player_render(player, out, frames);
  Scale(out, done, sound->gain_.load(std::memory_order_relaxed));
  qtn_player* next = sound->next_.load(std::memory_order_relaxed);
  if (done < frames && player != nullptr && next != nullptr) {
    // The song ended inside this buffer: the next one starts on its frame.
    const double gain = sound->nextGain_.load(std::memory_order_relaxed);
    sound->next_.store(nullptr, std::memory_order_relaxed);
    sound->player_.store(next, std::memory_order_relaxed);
    sound->gain_.store(gain, std::memory_order_relaxed);
    sound->switched_.store(true, std::memory_order_relaxed);
    player = next;
    const size_t more = qtn_player_render(player, out + 2 * done, frames - done);
    Scale(out + 2 * done, more, gain);
    done += more;
  }
  if (done < frames) {
    // The song's end, or no song: the rest of the buffer is silence.
    std::memset(stream + done * kFrameBytes, 0, static_cast<size_t>(length) - done * kFrameBytes);
    if (player != nullptr) sound->ended_.store(true, std::memory_order_relaxed);
  }
}
