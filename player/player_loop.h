#pragma once
// Plays the song named by SongPath until Escape (SDL glue). On return the
// audio device is closed and the SongImage released.
void PlayerLoop();
