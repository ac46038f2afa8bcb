#pragma once
// The audio device. OpenAudioOutput and the device calls are SDL glue; the
// audio lock has an offline stand-in so that the same code runs without a
// device (tests, qtntool render).

// Opens 48000 Hz S16LE stereo, 2048 frames, with AudioCallback; paused.
bool OpenAudioOutput();
// The audio lock, held by the main thread while it moves CurrentRow.
void LockAudioThread();
void UnlockAudioThread();
