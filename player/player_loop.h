#pragma once
#include <string>

class Player;
class SdlConsole;

// Plays the song at `path` on `player` until Escape (SDL glue), taking keys
// from `window`. On return the audio device is closed and the song released.
void PlayerLoop(Player& player, SdlConsole& window, const std::string& path);
