// qtntool: inspect, pack, convert, render and trace .QTN songs.
#include "tools/qtntool.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tools/format/song_format.h"
#include "tools/output.h"

namespace {

std::vector<std::pair<int, SubcommandAdder>>& Registry() {
  static std::vector<std::pair<int, SubcommandAdder>> registry;
  return registry;
}

std::string ErrorText(const std::string& what, const std::string& path) {
  return what + " " + ShownPath(path) + ": " + std::strerror(errno);
}

constexpr int kExitUsage = 2;

// Edits (insertions, deletions, substitutions) between a and b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean 'x'?)" for the nearest of `names` to a mistyped `word`,
// when it is near enough to be a slip; else nothing.
std::string Suggestion(const std::string& word, const std::vector<std::string>& names) {
  const std::string* best = nullptr;
  size_t bestDistance = 3;  // more edits than this is another word
  for (const std::string& name : names) {
    const size_t distance = EditDistance(word, name);
    if (distance < bestDistance) {
      best = &name;
      bestDistance = distance;
    }
  }
  return best == nullptr ? std::string() : " (did you mean '" + *best + "'?)";
}

std::vector<std::string> CommandNames(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(command->get_name());
  return names;
}

std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// A usage error, said as `qtntool: ...` on standard error, with where to
// look for the right usage.
int UsageError(const CLI::App* command, const std::string& message) {
  const std::string help = command == nullptr ? "qtntool --help" : "qtntool " + command->get_name() + " --help";
  std::fprintf(stderr, "qtntool: %s\nSee '%s'.\n", message.c_str(), help.c_str());
  return kExitUsage;
}

// What the parser found wrong, in the program's words where its own would
// mislead: an unknown option is named as one, not as stray arguments.
int ReportParseError(CLI::App& app, const CLI::ParseError& error) {
  const std::vector<CLI::App*> parsed = app.get_subcommands();
  CLI::App* command = parsed.empty() ? nullptr : parsed.front();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    CLI::App& owner = command != nullptr ? *command : app;
    const std::vector<std::string> extras = owner.remaining();
    for (const std::string& extra : extras) {
      if (extra.size() > 1 && extra[0] == '-') {
        const std::string name = extra.substr(0, extra.find('='));
        return UsageError(command, "unknown option '" + name + "'" + Suggestion(name, OptionNames(owner)));
      }
    }
    if (!extras.empty()) return UsageError(command, "unexpected argument '" + extras.front() + "'");
  }
  const std::string prefix = command == nullptr ? "" : command->get_name() + ": ";
  return UsageError(command, prefix + error.what());
}

// Help written for people: an option's value is named by a word (its own
// option_text, else the option's name), a choice lists its values, and what
// an option cannot go with or that it must be given is said in words; none
// of the parser's type names, ranges or marks.
class PlainFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_positional() || option->get_expected_max() == 0) return "";
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    const std::string type = option->get_type_name();
    const size_t open = type.find('{'), close = type.find('}');
    if (open != std::string::npos && close != std::string::npos && open < close) {
      std::string choices = type.substr(open + 1, close - open - 1);
      std::replace(choices.begin(), choices.end(), ',', '|');
      return " " + choices;
    }
    std::string word = option->get_lnames().empty() ? "VALUE" : option->get_lnames().front();
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return " " + word;
  }

  std::string make_option_desc(const CLI::Option* option) const override {
    std::string text = option->get_description();
    if (option->get_required() && !option->get_positional()) text += " (required)";
    std::vector<std::string> excludes;
    for (const CLI::Option* other : option->get_excludes()) excludes.push_back(other->get_name());
    std::sort(excludes.begin(), excludes.end());
    for (size_t i = 0; i < excludes.size(); ++i)
      text += (i == 0 ? " (not with " : i + 1 == excludes.size() ? " or " : ", ") + excludes[i];
    if (!excludes.empty()) text += ")";
    return text;
  }
};

}  // namespace

SubcommandRegistration::SubcommandRegistration(int order, SubcommandAdder adder) {
  Registry().emplace_back(order, adder);
}

Player NewPlayer() {
  int error = QTN_OK;
  Player player(qtn_player_new(QTN_PLAYER_RATE, &error));
  if (!player) throw std::runtime_error(std::string("cannot start the engine: ") + qtn_strerror(error));
  return player;
}

uint8_t ToolSong::Flags() const { return bytes.size() > songformat::kFlagsOffset ? bytes[songformat::kFlagsOffset] : 0; }

uint32_t ToolSong::UnpackedSize() const {
  if (bytes.size() < songformat::kHeaderSize) return 0;
  return static_cast<uint32_t>(bytes[12] | bytes[13] << 8 | bytes[14] << 16) | static_cast<uint32_t>(bytes[15]) << 24;
}

size_t ToolSong::DataOffset() const { return songformat::kHeaderSize + info.comment_length; }

std::string ReadSongBytes(const std::string& path, ToolSong& song) {
  song = ToolSong();
  song.path = path;
  // Non-blocking, so that a FIFO or a device cannot hold the open up.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(ErrorText("cannot open", path));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0) throw std::runtime_error(ErrorText("cannot read", path));
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    throw std::runtime_error(ErrorText("cannot read", path));
  }
  // The player reads nothing from such a file and so refuses it.
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  song.fileSize = size;

  // The header alone refuses what is not worth reading: a large file of
  // another kind, or a packed one that would unpack to too much.
  uint8_t header[QTN_HEADER_SIZE] = {};
  size_t headerBytes = 0;
  while (headerBytes < sizeof header) {
    ssize_t n = read(fd, header + headerBytes, sizeof header - headerBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(ErrorText("cannot read", path));
    if (n == 0) break;
    headerBytes += static_cast<size_t>(n);
  }
  int code = qtn_probe(header, headerBytes, size);
  if (code != QTN_OK) return qtn_strerror(code);

  song.bytes.resize(static_cast<size_t>(size));
  std::memcpy(song.bytes.data(), header, headerBytes);
  size_t done = headerBytes;
  while (done < size) {
    ssize_t n = read(fd, song.bytes.data() + done, static_cast<size_t>(size) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(ErrorText("cannot read", path));
    if (n == 0) break;  // shrank while being read: what is there is checked
    done += static_cast<size_t>(n);
  }
  song.bytes.resize(done);
  return "";
}

std::string LoadSongBytes(ToolSong& song) {
  Player player = NewPlayer();
  const int code = qtn_player_load(player.get(), song.bytes.data(), song.bytes.size());
  if (code == QTN_ENOMEM) throw std::runtime_error(ShownPath(song.path) + ": " + qtn_strerror(code));
  if (code != QTN_OK) return qtn_strerror(code);
  qtn_player_info(player.get(), &song.info);
  qtn_player_lengths(player.get(), &song.lengths);
  song.player = std::move(player);
  return "";
}

std::string LoadSongOrRefusal(const std::string& path, ToolSong& song) {
  std::string refusal = ReadSongBytes(path, song);
  return refusal.empty() ? LoadSongBytes(song) : refusal;
}

bool LengthsFromHeader(const ToolSong& song, HeaderLengths& out) {
  const std::vector<uint8_t>& b = song.bytes;
  if (b.size() < songformat::kHeaderSize) return false;
  auto word = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
  const uint8_t flags = b[songformat::kFlagsOffset];
  const unsigned voices = flags & songformat::kFlagVoiceMask;
  const uint32_t tickRate = word(4);
  const uint32_t loopRow = word(6) | word(8) << 16;
  const size_t dataOffset = songformat::kHeaderSize + word(10);
  if (voices == 0 || voices > QTN_MAX_VOICES || tickRate == 0 || tickRate > QTN_PLAYER_RATE || b.size() < dataOffset)
    return false;
  const uint64_t rowBlock = (flags & songformat::kFlagPacked) ? song.UnpackedSize() : b.size() - dataOffset;
  const uint64_t rows = rowBlock / (voices * songformat::kChannelRowBytes);
  if (rows == 0 || loopRow >= rows) return false;
  const uint64_t framesPerTick = QTN_PLAYER_RATE / tickRate;
  out.firstPassFrames = rows * framesPerTick;
  out.loopFrames = (rows - loopRow) * framesPerTick;
  return true;
}

void LoadPlayable(const std::string& path, ToolSong& song) {
  std::string refusal = LoadSongOrRefusal(path, song);
  if (!refusal.empty()) throw std::runtime_error(ShownPath(path) + ": not a playable song: " + refusal);
}

unsigned JobCount(unsigned asked) {
  if (asked > 0) return asked;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void WriteFileAtomically(const std::string& path, const void* bytes, size_t size) {
  OutputSet outputs;
  outputs.Add(path).WriteAll(bytes, size);
  outputs.Commit();
}

void FlushStandardOutput() {
  // A flush after a failed write tries the rest again, and fails with the
  // same reason.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  int error = errno != 0 ? errno : EIO;
  throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(error));
}

int main(int argc, char** argv) {
  InstallOutputCleanup();

  // Named, so that help says "qtntool", not the path it was started by.
  CLI::App app{"qtntool: inspect, pack, convert, render and trace .QTN songs", "qtntool"};
  // Before the commands are added: each takes the formatter over.
  app.formatter(std::make_shared<PlainFormatter>());
  app.set_version_flag("--version", "qtntool " RODIZAR_VERSION);
  app.require_subcommand(1);
  auto& registry = Registry();
  std::stable_sort(registry.begin(), registry.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, adder] : registry) adder(app);
  const std::vector<std::string> names = CommandNames(app);
  if (argc == 1) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return UsageError(nullptr, "a command is required: " + list);
  }
  // A first word that names no command is a mistyped one, whatever follows.
  if (argv[1][0] != '-') {
    if (std::find(names.begin(), names.end(), argv[1]) == names.end())
      return UsageError(nullptr, std::string("unknown command '") + argv[1] + "'" + Suggestion(argv[1], names));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help, the version and a command's own exit status go as the parser
    // has them; the rest are usage errors.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success) ||
        dynamic_cast<const CLI::RuntimeError*>(&e) != nullptr)
      return app.exit(e);
    return ReportParseError(app, e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qtntool: %s\n", e.what());
    return 1;
  }
  return 0;
}
