// qtntool info: a song's header fields and what the player derives from
// them, or why the player would refuse it.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "song/cp437.h"
#include "synth/engine.h"
#include "tools/output.h"
#include "tools/qtntool.h"

namespace {

// The comment as printable ASCII: code page 437 bytes outside it appear as
// \xNN, so the line stays readable on any terminal.
std::string PrintableComment(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// Playing time of `rows` ticks, in seconds: every tick lasts SamplesPerTick
// whole frames.
double SecondsOf(uint64_t rows) {
  return static_cast<double>(rows) * ToolEngine().song.SamplesPerTick / ToolEngine().OutputRate;
}

void PrintSong(const std::string& path, size_t fileSize) {
  const Song& song = ToolEngine().song;
  bool packed = (song.SongFlags & kFlagPacked) != 0;
  std::printf("%s\n", ShownPath(path).c_str());
  std::printf("  flags:          0x%02X\n", song.SongFlags);
  std::printf("  voices:         %u\n", song.VoiceCount);
  std::printf("  layout:         %s\n", song.RowsInterleaved ? "interleaved" : "planar");
  if (packed)
    std::printf("  storage:        packed, %zu bytes unpack to %u\n", fileSize - song.DataOffset, song.UnpackedSize);
  else
    std::printf("  storage:        plain, %zu bytes of rows\n", fileSize - song.DataOffset);
  std::printf("  tick rate:      %u rows per second, %u frames per tick\n", song.TickRate, song.SamplesPerTick);
  std::printf("  rows:           %u of %u bytes\n", song.RowCount, song.RowBytes);
  std::printf("  loop row:       %u\n", song.LoopRow);
  std::printf("  length:         %.3f s\n", SecondsOf(song.RowCount));
  std::printf("  loop length:    %.3f s\n", SecondsOf(song.RowCount - song.LoopRow));
  std::printf("  comment:        %u bytes \"%s\"\n", song.CommentLength, PrintableComment(song.CommentText).c_str());
}

// The same for the JSON document: the header as stored, then what the
// player derives from it.
nlohmann::ordered_json SongJson(size_t fileSize) {
  const Song& loaded = ToolEngine().song;
  nlohmann::ordered_json song;
  song["playable"] = true;
  song["file_size"] = fileSize;
  song["header"] = {
      {"flags", loaded.SongFlags},
      {"voices", loaded.VoiceCount},
      {"interleaved", loaded.RowsInterleaved},
      {"packed", (loaded.SongFlags & kFlagPacked) != 0},
      {"tick_rate", loaded.TickRate},
      {"loop_row", loaded.LoopRow},
      {"comment_length", loaded.CommentLength},
      {"unpacked_size", loaded.UnpackedSize},
  };
  song["row_block_bytes"] = fileSize - loaded.DataOffset;
  song["rows"] = loaded.RowCount;
  song["row_bytes"] = loaded.RowBytes;
  song["frames_per_tick"] = loaded.SamplesPerTick;
  song["length_seconds"] = SecondsOf(loaded.RowCount);
  song["loop_length_seconds"] = SecondsOf(loaded.RowCount - loaded.LoopRow);
  song["comment"] = Cp437ToUtf8(loaded.CommentText);
  return song;
}

void AddInfo(CLI::App& app) {
  static std::vector<std::string> files;
  static bool json = false;
  CLI::App* info = app.add_subcommand("info", "Show songs' header fields and derived values");
  info->add_option("FILE", files, "Song files")->required();
  info->add_flag("--json", json, "One JSON document (an array with an object per file) instead of text");
  info->footer(
      "A song the player would refuse is shown as one line, FILE: refused: REASON.\n"
      "Exit status 0 when every file is playable, 1 otherwise.");
  info->callback([] {
    bool allPlayable = true;
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    for (const std::string& path : files) {
      nlohmann::ordered_json entry;
      try {
        size_t fileSize = 0;
        std::string refusal = ReadSongForTool(path, &fileSize);
        if (!refusal.empty()) {
          allPlayable = false;
          if (json) entry = {{"playable", false}, {"refusal", refusal}};
          else std::printf("%s: refused: %s\n", ShownPath(path).c_str(), refusal.c_str());
        } else if (json) {
          entry = SongJson(fileSize);
        } else {
          PrintSong(path, fileSize);
        }
      } catch (const std::runtime_error& e) {
        allPlayable = false;
        if (json) {
          entry = {{"playable", false}, {"error", e.what()}};
        } else {
          FlushStandardOutput();
          std::fprintf(stderr, "qtntool: %s\n", e.what());
        }
      }
      ToolEngine().ReleaseSong();
      if (json) {
        nlohmann::ordered_json named = {{"file", path}};
        named.update(entry);
        document.push_back(named);
      } else {
        FlushStandardOutput();
      }
    }
    if (json) {
      // File names need not be UTF-8; JSON text must be.
      std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      std::printf("%s\n", text.c_str());
      FlushStandardOutput();
    }
    if (!allPlayable) throw CLI::RuntimeError(1);
  });
}

const SubcommandRegistration kInfo(10, AddInfo);

}  // namespace
