#pragma once
// qtntool's subcommands live one module each; each registers itself here.
#include <CLI/CLI.hpp>
#include <string>

using SubcommandAdder = void (*)(CLI::App& app);

// Registers a subcommand; `order` sets its place in --help.
struct SubcommandRegistration {
  SubcommandRegistration(int order, SubcommandAdder adder);
};

// Writes `bytes` to `path` through a temporary file beside it and a rename,
// so that a failed run never leaves a truncated file or destroys its input.
// Throws std::runtime_error with a message on failure.
void WriteFileAtomically(const std::string& path, const void* bytes, size_t size);
// Reads a whole file; throws std::runtime_error with a message on failure.
std::string ReadWholeFile(const std::string& path);
