#pragma once
// qtntool's subcommands live one module each; each registers itself here.
#include <CLI/CLI.hpp>
#include <string>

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

// Writes `bytes` to `path` (see tools/output.h: a file is replaced whole or
// not at all, standard output and devices are written in place). Throws
// std::runtime_error with a message on failure.
void WriteFileAtomically(const std::string& path, const void* bytes, size_t size);
// Reads a song file into ToolEngine() and checks it as the player does
// (PrepareSong at 48000 Hz). Returns why the player would refuse it, empty
// when it would play it. Only a regular file whose header promises a song is
// read whole; anything else (a FIFO, a device) is refused without waiting on
// it. A file that cannot be read throws std::runtime_error. `fileSize`, when
// given, receives the size of the file.
std::string ReadSongForTool(const std::string& path, size_t* fileSize = nullptr);
// Flushes standard output; throws std::runtime_error when anything written to
// it was lost (a full device, a closed pipe).
void FlushStandardOutput();
