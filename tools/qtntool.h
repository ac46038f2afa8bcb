#pragma once
// qtntool's subcommands live one module each; each registers itself here.
// They meet the engine as any program does, through qtn.h.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qtn.h"

using SubcommandAdder = void (*)(CLI::App& app);

// Registers a subcommand; `order` sets its place in --help.
struct SubcommandRegistration {
  SubcommandRegistration(int order, SubcommandAdder adder);
};

struct PlayerFree {
  void operator()(qtn_player* p) const { qtn_player_free(p); }
};
using Player = std::unique_ptr<qtn_player, PlayerFree>;

// A fresh player at the player's rate; throws std::runtime_error when the
// library cannot make one.
Player NewPlayer();

// A song file as read, and the player's view of it once loaded.
struct ToolSong {
  std::string path;
  uint64_t fileSize = 0;       // as the file system gave it
  std::vector<uint8_t> bytes;  // the file as read (empty when the header alone refused it)
  Player player;               // the song loaded at QTN_PLAYER_RATE; null when refused
  qtn_song_info info{};
  qtn_lengths lengths{};

  // Header fields the player does not report (tools/format/song_format.h).
  uint8_t Flags() const;
  uint32_t UnpackedSize() const;
  size_t DataOffset() const;  // header and comment
  size_t RowBytes() const { return static_cast<size_t>(info.voices) * 6; }
};

// Reads a song file whole, checked by its header first. Returns why the
// player would refuse it, as far as the header tells, empty otherwise. Only
// a regular file whose header promises a song is read; anything else (a
// FIFO, a device) is refused without waiting on it. A file that cannot be
// read throws std::runtime_error. Safe on any thread.
std::string ReadSongBytes(const std::string& path, ToolSong& song);
// Loads what ReadSongBytes read into a fresh player, checked as the player
// checks it: the player's refusal, empty when it would play the song.
std::string LoadSongBytes(ToolSong& song);
// Both: the song read and loaded, or why the player would refuse it.
std::string LoadSongOrRefusal(const std::string& path, ToolSong& song);
// The same, throwing "PATH: not a playable song: REASON" for a refusal.
void LoadPlayable(const std::string& path, ToolSong& song);

// A song's lengths at QTN_PLAYER_RATE from its header alone, before its rows
// are loaded: the rows the header promises, each tick 48000 / tick rate
// frames, as the player counts them. False when the header cannot tell (the
// player will refuse the song, or the file is not one).
struct HeaderLengths {
  uint64_t firstPassFrames = 0;  // row 0 to the end of the last row
  uint64_t loopFrames = 0;       // the loop row to the end of the last row
};
bool LengthsFromHeader(const ToolSong& song, HeaderLengths& out);

// Writes `bytes` to `path` (see tools/output.h: a file is replaced whole or
// not at all, standard output and devices are written in place). Throws
// std::runtime_error with a message on failure.
void WriteFileAtomically(const std::string& path, const void* bytes, size_t size);
// Flushes standard output; throws std::runtime_error when anything written to
// it was lost (a full device, a closed pipe).
void FlushStandardOutput();

// --jobs: how many songs a batch works on at once; 0 asks for every core.
unsigned JobCount(unsigned asked);
