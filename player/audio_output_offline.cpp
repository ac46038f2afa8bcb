#include "player/audio_output.h"

// Without a device no callback runs concurrently, so the lock guards nothing.
AudioOutput::~AudioOutput() = default;
bool AudioOutput::Open() { return false; }
void AudioOutput::Resume() {}
void AudioOutput::Close() { open_ = false; }
void AudioOutput::Lock() {}
void AudioOutput::Unlock() {}
