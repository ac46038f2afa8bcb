#include "player/audio_output.h"

// Without a device no callback runs concurrently, so the lock guards nothing.
bool OpenAudioOutput(Engine&) { return false; }
void LockAudioThread() {}
void UnlockAudioThread() {}
