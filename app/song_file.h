#pragma once
// The program's side of song files: opening and reading the file named by
// SongPath into an engine, with the run-time failures of the exit report.
#include <string>

class Engine;

// Loads the file named by SongPath into `engine`. True when it is ready to
// play (SongPath then holds its display form); false when refused, with
// nothing shown. A file that cannot be opened or read raises a run-time
// failure.
bool LoadSong(Engine& engine);
// The display form of a path: unchanged up to 28 bytes, else "..." + last 28.
std::string DisplayFormOfPath(const std::string& path);
