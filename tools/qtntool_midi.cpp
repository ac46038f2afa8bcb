// qtntool import-midi and export-midi: a composer's MIDI file to a song and
// a song's notes out to MIDI. The mapping lives in midi/ (qtn_midi); this
// file is the one place that turns its rows into song files and back, with
// the tools' packer and the library's code page 437.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/convert.h"
#include "midi/map_file.h"
#include "tools/format/layout.h"
#include "tools/format/pack.h"
#include "tools/format/song_format.h"
#include "tools/output.h"
#include "tools/qtntool.h"
#include "tools/progress.h"
#include "tools/song_rows.h"

namespace {

constexpr size_t kMaxMapBytes = 1u << 20;

// A whole regular file of at most `limit` bytes; a FIFO or device is
// refused without waiting on it.
std::vector<uint8_t> ReadWhole(const std::string& path, size_t limit, const char* what) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + ShownPath(path) + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0) throw std::runtime_error("cannot read " + ShownPath(path) + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(ShownPath(path) + ": not a regular file");
  if (static_cast<uint64_t>(info.st_size) > limit)
    throw std::runtime_error(ShownPath(path) + ": " + std::to_string(info.st_size) + " bytes, more than " +
                             std::to_string(limit) + " for " + what);
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + ShownPath(path) + ": " + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Each code page 437 byte (1 .. 255) as the library shows it in UTF-8: the
// comment of a one-row song made of that byte alone.
std::map<std::string, char> Cp437Glyphs() {
  std::map<std::string, char> map;
  Player player = NewPlayer();
  std::vector<uint8_t> song(songformat::kHeaderSize, 0);
  std::memcpy(song.data(), "ORB", 3);
  song[songformat::kFlagsOffset] = 1 | songformat::kFlagInterleaved;
  song[4] = 50;   // tick rate
  song[10] = 1;   // comment length
  song.resize(songformat::kHeaderSize + 1 + songformat::kChannelRowBytes, 0);
  for (int b = 1; b < 256; ++b) {
    song[songformat::kHeaderSize] = static_cast<uint8_t>(b);
    qtn_song_info info{};
    if (qtn_player_load(player.get(), song.data(), song.size()) != QTN_OK || qtn_player_info(player.get(), &info) != QTN_OK)
      throw std::runtime_error("internal error: the engine refuses a one-row song");
    map.emplace(info.comment_utf8, static_cast<char>(b));
  }
  return map;
}

// UTF-8 text in code page 437: every character with a glyph there becomes
// its byte, line ends stay, anything else becomes '?'.
std::string Cp437FromUtf8(const std::string& text) {
  static const std::map<std::string, char> glyphs = Cp437Glyphs();
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < 0xFFFF;) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    auto found = glyphs.find(text.substr(i, length));
    out += found != glyphs.end() ? found->second : '?';
    i += length;
  }
  return out;
}

// The song file for `song`: the interleaved layout, packed (and checked to
// unpack to the same rows) at `level`, or plain.
std::vector<uint8_t> SongFileOf(const midi::SongRows& song, const std::string& comment437, bool plain,
                                PackLevel level) {
  std::vector<uint8_t> image(songformat::kHeaderSize, 0);
  std::memcpy(image.data(), "ORB", 3);
  image[songformat::kFlagsOffset] = static_cast<uint8_t>(song.voices | songformat::kFlagInterleaved);
  image[4] = static_cast<uint8_t>(song.tickRate);
  image[5] = static_cast<uint8_t>(song.tickRate >> 8);
  for (int i = 0; i < 4; ++i) image[6 + i] = static_cast<uint8_t>(song.loopRow >> (8 * i));
  image[10] = static_cast<uint8_t>(comment437.size());
  image[11] = static_cast<uint8_t>(comment437.size() >> 8);
  image.insert(image.end(), comment437.begin(), comment437.end());
  if (plain) {
    image.insert(image.end(), song.rows.begin(), song.rows.end());
    return PlainSongImage(image.data(), image.size());
  }
  // The rows are packed where they are: a copy would be the largest thing
  // the command holds.
  PackOptions options;
  options.level = level;
  ProgressBar bar("packing rows");
  // Songs of under a mebibyte of rows pack before anyone would wait.
  options.progress = [&bar](size_t done, size_t total) {
    if (total >= kProgressFromBytes) bar.Update(static_cast<double>(done) / static_cast<double>(total));
  };
  std::vector<uint8_t> packed = PackSong(image.data(), image.size(), song.rows.data(), song.rows.size(), options);
  bar.End();
  if (!UnpacksTo(packed, song.rows.data(), song.rows.size()))
    throw std::runtime_error("internal error: the packed rows do not unpack to the song's rows");
  return packed;
}

// The rows of a song the player would play, read as the player reads them.
midi::SongRows SongRowsOf(const std::string& path) {
  ToolSong loaded;
  LoadPlayable(path, loaded);
  midi::SongRows song;
  song.voices = loaded.info.voices;
  song.tickRate = loaded.info.tick_rate;
  song.loopRow = loaded.info.loop_row;
  song.comment = loaded.info.comment_utf8;
  std::vector<uint8_t> rows = RowBlockOf(loaded);
  // Whole rows only, row after row.
  const size_t whole = static_cast<size_t>(loaded.info.rows) * loaded.RowBytes();
  if (!loaded.info.interleaved) rows = InterleavedFromPlanar(rows.data(), rows.size(), static_cast<int>(song.voices));
  rows.resize(whole);
  song.rows = std::move(rows);
  return song;
}

struct ImportArgs {
  std::string in, out, map, comment;
  unsigned voices = 0;
  unsigned tickRate = 0;
  bool plain = false;
  bool smallest = false;
};

void AddImport(CLI::App& app) {
  static ImportArgs args;
  CLI::App* command = app.add_subcommand("import-midi", "Make a song from a Standard MIDI File");
  command->add_option("IN", args.in, "MIDI file to read (format 0 or 1)")->required();
  command->add_option("OUT", args.out, "Song file to write")->required();
  command->add_option("--voices", args.voices, "Voices of the song (1 to 8; default: the file's own, else 8)")->check(CLI::Range(1, midi::kMaxVoices));
  command->add_option("--tick-rate", args.tickRate, "Rows per second (1 to 1000; default: the file's own, else 100: 10 ms rows)")
      ->check(CLI::Range(1u, midi::kMaxTickRate));
  command->add_option("--map", args.map, "JSON file changing the program table and controllers (see qtntool(1))");
  CLI::Option* comment = command->add_option("--comment", args.comment, "Comment (default: the first track's name and the text events)");
  command->add_flag("--plain", args.plain, "Write the rows unpacked");
  command->add_flag("--smallest", args.smallest, "Pack the rows as small as `qtntool pack` does (slower)")
      ->excludes("--plain");
  command->footer("Prints the notes placed and dropped, the rows and the largest timing error.");
  command->callback([comment] {
    midi::ImportOptions options;
    options.voices = args.voices;
    options.tickRate = args.tickRate;
    if (!args.map.empty()) {
      std::vector<uint8_t> text = ReadWhole(args.map, kMaxMapBytes, "a map");
      try {
        midi::ApplyMap(std::string(text.begin(), text.end()), options.map);
      } catch (const midi::MapError& e) {
        throw std::runtime_error(ShownPath(args.map) + ": " + e.what());
      }
    }
    std::vector<uint8_t> bytes = ReadWhole(args.in, midi::kMaxFileBytes, "a MIDI file");
    midi::ImportReport report;
    midi::SongRows song;
    try {
      song = midi::ImportMidi(bytes.data(), bytes.size(), options, &report);
    } catch (const midi::FormatError& e) {
      throw std::runtime_error(ShownPath(args.in) + ": not a usable MIDI file: " + e.what());
    }
    const std::string text = comment->count() > 0 ? args.comment : song.comment;
    std::vector<uint8_t> file =
        SongFileOf(song, Cp437FromUtf8(text), args.plain, args.smallest ? PackLevel::kSmallest : PackLevel::kFast);
    WriteFileAtomically(args.out, file.data(), file.size());
    std::printf("notes: %llu\ndropped: %llu\ncut short: %llu\nrows: %u at %u per second\nloop row: %u\n"
                "largest timing error: %.1f ms\n",
                static_cast<unsigned long long>(report.notes), static_cast<unsigned long long>(report.dropped),
                static_cast<unsigned long long>(report.cut), song.RowCount(), song.tickRate, song.loopRow,
                report.largestErrorMs);
    FlushStandardOutput();
  });
}

void AddExport(CLI::App& app) {
  static std::string in, out;
  CLI::App* command = app.add_subcommand("export-midi", "Write a song's notes as a Standard MIDI File");
  command->add_option("IN", in, "Song file to read")->required();
  command->add_option("OUT", out, "MIDI file to write")->required();
  command->footer("A plain import-midi of the result gives back the same notes, volumes, rate and voices.");
  command->callback([] {
    std::vector<uint8_t> file;
    try {
      file = midi::ExportMidi(SongRowsOf(in));
    } catch (const midi::FormatError& e) {
      throw std::runtime_error(ShownPath(in) + ": cannot be written as MIDI: " + e.what());
    }
    WriteFileAtomically(out, file.data(), file.size());
  });
}

const SubcommandRegistration kImport(40, AddImport);
const SubcommandRegistration kExport(41, AddExport);

}  // namespace
