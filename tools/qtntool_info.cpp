// qtntool info: a song's header fields and what the player derives from
// them, or why the player would refuse it.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "synth/engine.h"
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
  std::printf("%s\n", path.c_str());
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

void AddInfo(CLI::App& app) {
  static std::vector<std::string> files;
  CLI::App* info = app.add_subcommand("info", "Show songs' header fields and derived values");
  info->add_option("FILE", files, "Song files")->required();
  info->footer(
      "A song the player would refuse is shown as one line, FILE: refused: REASON.\n"
      "Exit status 0 when every file is playable, 1 otherwise.");
  info->callback([] {
    bool allPlayable = true;
    for (const std::string& path : files) {
      try {
        size_t fileSize = 0;
        SongRefusal refusal = ReadSongForTool(path, &fileSize);
        if (refusal != SongRefusal::None) {
          std::printf("%s: refused: %s\n", path.c_str(), RefusalText(refusal));
          allPlayable = false;
          continue;
        }
        PrintSong(path, fileSize);
      } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qtntool: %s\n", e.what());
        allPlayable = false;
      }
      ToolEngine().ReleaseSong();
    }
    std::fflush(stdout);
    if (!allPlayable) throw CLI::RuntimeError(1);
  });
}

const SubcommandRegistration kInfo(10, AddInfo);

}  // namespace
