#pragma once
// The player's side of song files: opening and reading a file into the
// engine, with the run-time failures of the exit report.
#include <string>

#include "qtn.h"

// Loads the file at `path` into `player`. True when it is ready to play;
// false when refused, with nothing shown (the player then has no song). A
// file that cannot be opened or read raises a run-time failure.
bool LoadSongFile(qtn_player* player, const std::string& path);
// The display form of a path: unchanged up to 28 bytes, else "..." + last 28.
std::string DisplayFormOfPath(const std::string& path);
