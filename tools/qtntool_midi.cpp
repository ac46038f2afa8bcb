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
#include "tools/song_image.h"
#include "tools/song_rows.h"

namespace {

// 1,048,576 bytes: ReadWhole refuses a larger map by its size, before any of it is read into
// memory.
constexpr size_t kMaxMapBytes = 1u << 20;

// A whole regular file of at most `limit` bytes; a FIFO or device is
// refused without waiting on it.
std::vector<uint8_t> ReadWhole(const std::string& path, size_t limit, const char* what) {
  // O_NONBLOCK lets the open of a FIFO with no writer return at once, so that the file type check
  // below can refuse it; O_NOCTTY keeps a terminal named here from becoming the controlling one.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + ShownPath(path) + ": " + std::strerror(errno));
  // Closes the descriptor on every way out, the throws below included. It is made only after the
  // open succeeded, so it never holds -1.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (fstat(fd, &info) != 0) throw std::runtime_error("cannot read " + ShownPath(path) + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(ShownPath(path) + ": not a regular file");
  // Checked before the buffer is allocated, so an oversized file costs no memory; a file of
  // exactly `limit` bytes passes.
  if (static_cast<uint64_t>(info.st_size) > limit)
    throw std::runtime_error(ShownPath(path) + ": " + std::to_string(info.st_size) + " bytes, more than " +
                             std::to_string(limit) + " for " + what);
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // A read may return fewer bytes than asked for, so `done` collects them until the size seen by
  // fstat is reached. An interrupted read is repeated; bytes appended after the fstat are not
  // read.
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + ShownPath(path) + ": " + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // A file that shrank after the fstat ends early; this cuts off the zeros left in the unread
  // tail.
  bytes.resize(done);
  return bytes;
}

// The song file for `song`, with a bar on a terminal while its rows pack.
std::vector<uint8_t> ImportedSongFile(const midi::SongRows& song, const std::string& comment437, bool plain,
                                      PackLevel level) {
  ProgressBar bar("packing rows");
  // Songs of under a mebibyte of rows pack before anyone would wait.
  std::vector<uint8_t> file = SongFileOf(song, comment437, plain, level, [&bar](size_t done, size_t total) {
    if (total >= kProgressFromBytes) bar.Update(static_cast<double>(done) / static_cast<double>(total));
  });
  bar.End();
  return file;
}

// The rows of a song the player would play, read as the player reads them.
midi::SongRows SongRowsOf(const std::string& path) {
  // Owns the player, so it must outlive the call below, which picks the overload taking a player
  // and is no recursion.
  ToolSong loaded;
  LoadPlayable(path, loaded);
  return SongRowsOf(loaded.player.get());
}

// Zero in `voices` or `tickRate` means the option was not given: their accepted ranges start at 1,
// so a user cannot enter it.
struct ImportArgs {
  std::string in, out, map, comment;
  unsigned voices = 0;
  unsigned tickRate = 0;
  bool plain = false;
  bool smallest = false;
};

void AddImport(CLI::App& app) {
  // Static because the parser keeps references to these fields and the callback reads them during
  // parsing, after AddImport has returned.
  static ImportArgs args;
  CLI::App* command = app.add_subcommand("import-midi", "Make a song from a Standard MIDI File");
  command->add_option("IN", args.in, "MIDI file to read (format 0 or 1)")->required();
  command->add_option("OUT", args.out, "Song file to write")->required();
  command->add_option("--voices", args.voices, "Voices of the song (1 to 8; default: the file's own, else 8)")->check(CLI::Range(1, midi::kMaxVoices));
  command->add_option("--tick-rate", args.tickRate, "Rows per second (1 to 1000; default: the file's own, else 100: 10 ms rows)")
      ->check(CLI::Range(1u, midi::kMaxTickRate));
  command->add_option("--map", args.map, "JSON file of patches (envelopes, sweeps, vibrato, drum kit, arpeggio) and controllers (see qtntool(1))");
  CLI::Option* comment = command->add_option("--comment", args.comment, "Comment (default: the first track's name and the text events)");
  command->add_flag("--plain", args.plain, "Write the rows unpacked");
  // The exclusion looks up --plain by name, so that flag has to be added first.
  command->add_flag("--smallest", args.smallest, "Pack the rows as small as `qtntool pack` does (slower)")
      ->excludes("--plain");
  command->footer("Prints the notes placed, dropped, cut short and arpeggiated, the rows and the largest timing error.");
  command->callback([comment] {
    midi::ImportOptions options;
    options.voices = args.voices;
    options.tickRate = args.tickRate;
    // Both inputs are read and converted before OUT is touched, so a bad map or MIDI file leaves
    // an existing OUT as it was.
    if (!args.map.empty()) {
      std::vector<uint8_t> text = ReadWhole(args.map, kMaxMapBytes, "a map");
      try {
        midi::ApplyMap(std::string(text.begin(), text.end()), options.map);
      } catch (const midi::MapError& e) {
        // A MapError gets the path put in front here; ReadWhole stays outside the try because its
        // messages already name the file.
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
    // Goes by whether the option was given, not by its text: --comment "" yields an empty comment
    // instead of the one from the MIDI file.
    const std::string text = comment->count() > 0 ? args.comment : song.comment;
    std::vector<uint8_t> file =
        ImportedSongFile(song, Cp437FromUtf8(text), args.plain, args.smallest ? PackLevel::kSmallest : PackLevel::kFast);
    // Written before the report is printed, so the counts appear only once the song file has been
    // written.
    WriteFileAtomically(args.out, file.data(), file.size());
    std::printf("notes: %llu\ndropped: %llu\ncut short: %llu\narpeggiated: %llu\nrows: %u at %u per second\n"
                "loop row: %u\nlargest timing error: %.1f ms\n",
                static_cast<unsigned long long>(report.notes), static_cast<unsigned long long>(report.dropped),
                static_cast<unsigned long long>(report.cut), static_cast<unsigned long long>(report.arpeggiated),
                song.RowCount(), song.tickRate, song.loopRow,
                report.largestErrorMs);
    FlushStandardOutput();
  });
}

void AddExport(CLI::App& app) {
  // Static for the same reason as the import's arguments: the callback runs after this function
  // has returned.
  static std::string in, out;
  CLI::App* command = app.add_subcommand("export-midi", "Write a song's notes as a Standard MIDI File");
  command->add_option("IN", in, "Song file to read")->required();
  command->add_option("OUT", out, "MIDI file to write")->required();
  command->footer("A plain import-midi of the result gives back the same notes, volumes, rate and voices.");
  command->callback([] {
    std::vector<uint8_t> file;
    try {
      // A song the player refuses throws from LoadPlayable with its own message; the catch rewords
      // only a FormatError, for a song that loads but does not fit MIDI.
      file = midi::ExportMidi(SongRowsOf(in));
    } catch (const midi::FormatError& e) {
      throw std::runtime_error(ShownPath(in) + ": cannot be written as MIDI: " + e.what());
    }
    WriteFileAtomically(out, file.data(), file.size());
  });
}

// Orders 40 and 41 list import-midi just ahead of export-midi in --help, both after info with its
// 10.
const SubcommandRegistration kImport(40, AddImport);
const SubcommandRegistration kExport(41, AddExport);

}  // namespace
