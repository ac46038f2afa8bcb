// qtntool pack, unpack and convert: the same song with its row block packed,
// plain, or in the other layout. Each reads IN whole and only a song the
// player would play, and writes OUT as tools/output.h does, so OUT may be IN.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "song/depack.h"
#include "tools/format/layout.h"
#include "tools/format/pack.h"
#include "song/song.h"
#include "synth/engine.h"
#include "tools/output.h"
#include "tools/qtntool.h"

namespace {

struct Paths {
  std::string in;
  std::string out;
};

// Loads IN, unpacked, or throws with the player's reason.
Song& LoadPlayable(const std::string& path) {
  std::string refusal = ReadSongForTool(path);
  if (!refusal.empty()) throw std::runtime_error(ShownPath(path) + ": not a playable song: " + refusal);
  return ToolEngine().song;
}

// Packs the unpacked song in SongImage, checking that the stream decodes
// back to the same rows before anything is written.
std::vector<uint8_t> PackLoadedSong(const uint8_t* image, size_t imageSize, size_t dataOffset) {
  std::vector<uint8_t> packed = PackSongImage(image, imageSize);
  size_t rowsSize = imageSize - dataOffset;
  std::vector<uint8_t> rows(rowsSize);
  DepackResult result = DepackStream(packed.data() + dataOffset, packed.size() - dataOffset, rows.data(), rowsSize);
  if (!result.ok || result.count != rowsSize || std::memcmp(rows.data(), image + dataOffset, rowsSize) != 0)
    throw std::runtime_error("internal error: the packed rows do not unpack to the song's rows");
  return packed;
}

void WriteSong(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileAtomically(path, bytes.data(), bytes.size());
}

void AddInOut(CLI::App* command, Paths& paths) {
  command->add_option("IN", paths.in, "Song file to read")->required();
  command->add_option("OUT", paths.out, "Song file to write (may be IN)")->required();
}

void AddPack(CLI::App& app) {
  static Paths paths;
  CLI::App* pack = app.add_subcommand("pack", "Write a song with its row block packed");
  AddInOut(pack, paths);
  pack->footer("A packed IN is unpacked and packed again.");
  pack->callback([] {
    Song& song = LoadPlayable(paths.in);
    std::vector<uint8_t> packed = PackLoadedSong(song.SongImage.get(), song.ImageSize, song.DataOffset);
    const size_t plainSize = song.ImageSize;
    song.ReleaseSong();
    WriteSong(paths.out, packed);
    // Rows without repeats (noise, or rows packed already) cannot shrink.
    if (packed.size() > plainSize)
      std::fprintf(stderr, "qtntool: %s: the packed song (%zu bytes) is larger than the plain one (%zu bytes)\n",
                   ShownPath(paths.out).c_str(), packed.size(), plainSize);
  });
}

void AddUnpack(CLI::App& app) {
  static Paths paths;
  CLI::App* unpack = app.add_subcommand("unpack", "Write a song with its row block plain");
  AddInOut(unpack, paths);
  unpack->footer(
      "The written header has flags bit 6 clear and UnpackedSize 0, as a plain file does not use it.\n"
      "A plain IN is written unchanged.");
  unpack->callback([] {
    Song& song = LoadPlayable(paths.in);
    const uint8_t* image = song.SongImage.get();
    // A plain song's image is the file itself.
    std::vector<uint8_t> plain = (song.SongFlags & kFlagPacked) ? PlainSongImage(image, song.ImageSize)
                                                                : std::vector<uint8_t>(image, image + song.ImageSize);
    song.ReleaseSong();
    WriteSong(paths.out, plain);
  });
}

void AddConvert(CLI::App& app) {
  static Paths paths;
  static std::string layout;
  CLI::App* convert = app.add_subcommand("convert", "Write a song with its rows in the other layout");
  convert->add_option("--layout", layout, "Row layout to write")
      ->required()
      ->check(CLI::IsMember({"interleaved", "planar"}));
  AddInOut(convert, paths);
  convert->footer(
      "A packed IN gives a packed OUT. Bytes after the last whole row stay at the end.");
  convert->callback([] {
    Song& loaded = LoadPlayable(paths.in);
    bool toInterleaved = layout == "interleaved";
    const uint8_t* image = loaded.SongImage.get();
    std::vector<uint8_t> song(image, image + loaded.DataOffset);
    std::vector<uint8_t> rows(image + loaded.DataOffset, image + loaded.ImageSize);
    if (toInterleaved != loaded.RowsInterleaved)
      rows = toInterleaved ? InterleavedFromPlanar(rows.data(), rows.size(), loaded.VoiceCount)
                           : PlanarFromInterleaved(rows.data(), rows.size(), loaded.VoiceCount);
    if (toInterleaved) song[3] |= kFlagInterleaved;
    else song[3] &= static_cast<uint8_t>(~kFlagInterleaved);
    song.insert(song.end(), rows.begin(), rows.end());
    bool packed = (loaded.SongFlags & kFlagPacked) != 0;
    size_t dataOffset = loaded.DataOffset;
    loaded.ReleaseSong();
    WriteSong(paths.out, packed ? PackLoadedSong(song.data(), song.size(), dataOffset) : song);
  });
}

const SubcommandRegistration kPack(20, AddPack);
const SubcommandRegistration kUnpack(21, AddUnpack);
const SubcommandRegistration kConvert(22, AddConvert);

}  // namespace
