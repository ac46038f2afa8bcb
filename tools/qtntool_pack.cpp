// qtntool pack, unpack and convert: the same song with its row block packed,
// plain, or in the other layout. Each reads IN whole and only a song the
// player would play, and writes OUT as tools/output.h does, so OUT may be IN.
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/format/layout.h"
#include "tools/format/pack.h"
#include "tools/format/song_format.h"
#include "tools/output.h"
#include "tools/qtntool.h"
#include "tools/progress.h"
#include "tools/song_rows.h"

namespace {

struct Paths {
  std::string in;
  std::string out;
};

// The song's header and comment, then its rows unpacked.
std::vector<uint8_t> UnpackedImage(const ToolSong& song) {
  std::vector<uint8_t> image(song.bytes.begin(), song.bytes.begin() + static_cast<ptrdiff_t>(song.DataOffset()));
  std::vector<uint8_t> rows = RowBlockOf(song);
  image.insert(image.end(), rows.begin(), rows.end());
  return image;
}

// Packs a song's header and comment and its rows, checking that the stream
// decodes back to the same rows before anything is written. A bar shows
// how far it has come, on a terminal, labelled with `path`.
std::vector<uint8_t> PackRows(const std::vector<uint8_t>& head, const std::vector<uint8_t>& rows,
                              const std::string& path) {
  ProgressBar bar("packing " + ShownPath(path));
  PackOptions options;
  // Songs of under a mebibyte of rows pack before anyone would wait.
  options.progress = [&bar](size_t done, size_t total) {
    if (total >= kProgressFromBytes) bar.Update(static_cast<double>(done) / static_cast<double>(total));
  };
  std::vector<uint8_t> packed = PackSong(head.data(), head.size(), rows.data(), rows.size(), options);
  bar.End();
  if (!UnpacksTo(packed, rows.data(), rows.size()))
    throw std::runtime_error("internal error: the packed rows do not unpack to the song's rows");
  return packed;
}

// The song's header and comment as read.
std::vector<uint8_t> HeadOf(const ToolSong& song) {
  return std::vector<uint8_t>(song.bytes.begin(), song.bytes.begin() + static_cast<ptrdiff_t>(song.DataOffset()));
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
    ToolSong song;
    LoadPlayable(paths.in, song);
    // Only the rows and the header are kept while packing: memory stays a
    // small multiple of the rows.
    const std::vector<uint8_t> head = HeadOf(song);
    std::vector<uint8_t> rows = RowBlockOf(song);
    song = ToolSong();
    const size_t plainSize = head.size() + rows.size();
    std::vector<uint8_t> packed = PackRows(head, rows, paths.out);
    rows = std::vector<uint8_t>();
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
    ToolSong song;
    LoadPlayable(paths.in, song);
    // A plain song is written as it was read.
    std::vector<uint8_t> plain;
    if (song.info.packed) {
      const std::vector<uint8_t> image = UnpackedImage(song);
      plain = PlainSongImage(image.data(), image.size());
    } else {
      plain = std::move(song.bytes);
    }
    song = ToolSong();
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
    ToolSong loaded;
    LoadPlayable(paths.in, loaded);
    const bool toInterleaved = layout == "interleaved";
    const int voices = static_cast<int>(loaded.info.voices);
    std::vector<uint8_t> song = HeadOf(loaded);
    std::vector<uint8_t> rows = RowBlockOf(loaded);
    if (toInterleaved != (loaded.info.interleaved != 0))
      rows = toInterleaved ? InterleavedFromPlanar(rows.data(), rows.size(), voices)
                           : PlanarFromInterleaved(rows.data(), rows.size(), voices);
    if (toInterleaved) song[songformat::kFlagsOffset] |= songformat::kFlagInterleaved;
    else song[songformat::kFlagsOffset] &= static_cast<uint8_t>(~songformat::kFlagInterleaved);
    const bool packed = loaded.info.packed != 0;
    loaded = ToolSong();
    if (packed) {
      WriteSong(paths.out, PackRows(song, rows, paths.out));
    } else {
      song.insert(song.end(), rows.begin(), rows.end());
      WriteSong(paths.out, song);
    }
  });
}
const SubcommandRegistration kPack(20, AddPack);
const SubcommandRegistration kUnpack(21, AddUnpack);
const SubcommandRegistration kConvert(22, AddConvert);

}  // namespace
