#pragma once
// qtntool's subcommands live one module each; each registers itself here.
#include <CLI/CLI.hpp>
#include <string>
#include <sys/types.h>

#include "song/song.h"

class Engine;

// The engine every subcommand works with: one for the run, at the player's
// rate, in the state a fresh player starts in.
Engine& ToolEngine();

using SubcommandAdder = void (*)(CLI::App& app);

// Registers a subcommand; `order` sets its place in --help.
struct SubcommandRegistration {
  SubcommandRegistration(int order, SubcommandAdder adder);
};

// Writes `bytes` to `path` through a temporary file beside it and a rename,
// so that a failed run never leaves a truncated file or destroys its input.
// Throws std::runtime_error with a message on failure.
void WriteFileAtomically(const std::string& path, const void* bytes, size_t size);
// The mode a new file gets: that of the file it replaces, else what the
// umask leaves of rw-rw-rw-.
mode_t ModeForReplacing(const std::string& path);
// Reads a whole file; throws std::runtime_error with a message on failure.
std::string ReadWholeFile(const std::string& path);
// Reads a song file whole into ToolEngine() and checks it as the player does
// (PrepareSong at 48000 Hz). Returns the refusal, SongRefusal::None when the
// player would play it; a file that cannot be read throws std::runtime_error.
// `fileSize`, when given, receives the size of the file as read.
SongRefusal ReadSongForTool(const std::string& path, size_t* fileSize = nullptr);
