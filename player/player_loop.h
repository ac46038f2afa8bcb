#pragma once
class Engine;

// Plays the song named by SongPath in `engine` until Escape (SDL glue). On
// return the audio device is closed and the song released.
void PlayerLoop(Engine& engine);
