#pragma once
// The audio device. OpenAudioOutput and the device calls are SDL glue; the
// audio lock has an offline stand-in so that the same code runs without a
// device (tests, qtntool render).

class Engine;

// Opens the engine's OutputRate, S16LE stereo, 2048 frames, with its
// AudioCallback; paused.
bool OpenAudioOutput(Engine& engine);
// The audio lock, held by the main thread while it moves CurrentRow.
void LockAudioThread();
void UnlockAudioThread();
