// qtntool render: songs to sound files through the library's player, from
// the state a fresh player starts in. The frames are the player's, bit for
// bit, unless --normalize or --fade asks for a change after them. Many songs
// render at once, one player per thread.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "loudness/loudness.h"
#include "tools/batch.h"
#include "tools/output.h"
#include "tools/progress.h"
#include "tools/qtntool.h"
#include "tools/song_audio.h"

namespace {

// WAV keeps its sizes in 32 bits; six hours of 16-bit stereo stay below.
constexpr uint64_t kMaxRenderSeconds = 6 * 3600;
constexpr uint64_t kProgressFromSeconds = 60;  // shorter renders stay quiet
constexpr size_t kBytesPerFrame = 4;

enum class FileKind { Raw, Wav, Flac, Ogg, Mp3, Opus };

struct KindName {
  const char* name;    // --format and the extension
  const char* title;   // for messages, with its article
  FileKind kind;
  int format;          // libsndfile's
};
constexpr KindName kKinds[] = {
    {"wav", "a WAV", FileKind::Wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"flac", "a FLAC", FileKind::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ogg", "an Ogg Vorbis", FileKind::Ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"mp3", "an MP3", FileKind::Mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {"opus", "an Opus", FileKind::Opus, SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"raw", "a raw", FileKind::Raw, 0},
};

const KindName& NameOf(FileKind kind) {
  for (const KindName& entry : kKinds)
    if (entry.kind == kind) return entry;
  return kKinds[0];
}

struct RenderOptions {
  std::vector<std::string> files;  // SONG OUT, or the songs of a batch
  std::string song;
  std::string out;
  std::string outputTemplate;      // -o: a batch
  unsigned jobs = 0;
  bool normalize = false;
  double fadeSeconds = 0;
  double seconds = -1;
  int64_t loops = -1;
  std::vector<int> mute;
  bool foldPulse = false;
  int preset = -1;
  bool raw = false;
  std::string format;
  bool stems = false;
};

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Where the extension of the file name in `path` starts, or npos.
size_t ExtensionStart(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return std::string::npos;
  return dot;
}

// The kind --format or --raw asks for, else the one OUT's extension names
// (raw never comes from a name); nothing when neither says.
std::optional<FileKind> ChosenKind(const RenderOptions& options, const std::string& path) {
  std::string name = options.raw ? "raw" : options.format;
  bool fromName = name.empty();
  if (fromName) {
    size_t dot = ExtensionStart(path);
    if (dot == std::string::npos) return std::nullopt;
    name = Lowercase(path.substr(dot + 1));
  }
  for (const KindName& entry : kKinds)
    if (name == entry.name && !(fromName && entry.kind == FileKind::Raw)) return entry.kind;
  return std::nullopt;
}

std::string StemPath(const std::string& out, int voice) {
  size_t dot = ExtensionStart(out);
  std::string suffix = "-voice" + std::to_string(voice);
  if (dot == std::string::npos) return out + suffix;
  return out.substr(0, dot) + suffix + out.substr(dot);
}

// The song's comment as tags, as every client gives them: the title by
// the library's rule (qtn_title), the comment tag all of it.
struct Tags {
  std::string title;
  std::string comment;
};

Tags TagsOfComment(const std::string& utf8) {
  char title[QTN_TITLE_BYTES];
  qtn_title(utf8.c_str(), title, sizeof title);
  return Tags{title, utf8};
}

// `utf8` in Latin-1, with ? for what Latin-1 lacks.
std::string Latin1Of(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length == 1) out += static_cast<char>(lead);
    else if (length == 2 && lead <= 0xC3 && i + 1 < utf8.size())
      out += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
    else out += '?';
    i += length;
  }
  return out;
}

// libsndfile writes through these, so that a failed write keeps its errno
// (a full disk says so) and a file at an offset of standard output works.
struct SoundStream {
  int fd = -1;
  off_t base = 0;
  int error = 0;  // errno of the first failed write
};

sf_count_t StreamLength(void* user) {
  auto* stream = static_cast<SoundStream*>(user);
  struct stat info;
  if (fstat(stream->fd, &info) != 0) return -1;
  return info.st_size - stream->base;
}
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  auto* stream = static_cast<SoundStream*>(user);
  off_t target = whence == SEEK_SET ? stream->base + offset : offset;
  off_t at = lseek(stream->fd, target, whence);
  return at < 0 ? -1 : at - stream->base;
}
sf_count_t StreamRead(void* data, sf_count_t count, void* user) {
  auto* stream = static_cast<SoundStream*>(user);
  ssize_t n;
  do n = read(stream->fd, data, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}
sf_count_t StreamWrite(const void* data, sf_count_t count, void* user) {
  auto* stream = static_cast<SoundStream*>(user);
  const char* bytes = static_cast<const char*>(data);
  sf_count_t done = 0;
  while (done < count && stream->error == 0) {
    ssize_t n = write(stream->fd, bytes + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) stream->error = n == 0 ? EIO : errno;
    else done += n;
  }
  return done;
}
sf_count_t StreamTell(void* user) {
  auto* stream = static_cast<SoundStream*>(user);
  off_t at = lseek(stream->fd, 0, SEEK_CUR);
  return at < 0 ? -1 : at - stream->base;
}
SF_VIRTUAL_IO kStreamIo = {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};

// An unnamed file under TMPDIR for a sound that must be assembled with seeks
// before it goes to a pipe, a terminal or a socket.
int OpenSpool() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = "/tmp";
  int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = memfd_create("qtntool-spool", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot create a temporary file: ") + std::strerror(errno));
  return fd;
}

// One sound being written to an Output: raw frames as they are, the other
// kinds through libsndfile.
class SoundFile {
 public:
  SoundFile(Output& output, FileKind kind, const Tags& tags) : output_(output), kind_(kind) {
    if (kind == FileKind::Raw) return;
    stream_.fd = output.fd();
    stream_.base = lseek(output.fd(), 0, SEEK_CUR);
    if (stream_.base < 0) {
      stream_.fd = spool_ = OpenSpool();
      stream_.base = 0;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(QTN_PLAYER_RATE);
    info.channels = 2;
    info.format = NameOf(kind).format;
    sound_ = sf_open_virtual(&kStreamIo, SFM_WRITE, &info, &stream_);
    if (sound_ == nullptr) throw std::runtime_error(Message(sf_strerror(nullptr)));
    // libsndfile hands MP3 tags to the encoder as Latin-1 (ID3v2's first
    // text encoding); the other formats take UTF-8.
    auto text = [kind](const std::string& utf8) { return kind == FileKind::Mp3 ? Latin1Of(utf8) : utf8; };
    if (!tags.title.empty()) sf_set_string(sound_, SF_STR_TITLE, text(tags.title).c_str());
    if (!tags.comment.empty()) sf_set_string(sound_, SF_STR_COMMENT, text(tags.comment).c_str());
    CheckStream();
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile() {
    if (sound_ != nullptr) sf_close(sound_);
    if (spool_ >= 0) close(spool_);
  }

  // `frames` S16LE stereo frames.
  void Write(const uint8_t* bytes, size_t frames) {
    if (kind_ == FileKind::Raw) {
      output_.WriteAll(bytes, frames * kBytesPerFrame);
      return;
    }
    samples_.resize(frames * 2);
    for (size_t i = 0; i < frames * 2; ++i) samples_[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    sf_count_t written = sf_writef_short(sound_, samples_.data(), static_cast<sf_count_t>(frames));
    CheckStream();
    if (written != static_cast<sf_count_t>(frames)) throw std::runtime_error(Message(sf_strerror(sound_)));
  }

  // Completes the sound (headers, last pages) and, for a spooled one, sends it on.
  void Finish() {
    if (sound_ == nullptr) return;
    int error = sf_close(sound_);
    sound_ = nullptr;
    CheckStream();
    if (error != 0) throw std::runtime_error(Message(sf_error_number(error)));
    if (spool_ < 0) return;
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
      ssize_t n = pread(spool_, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(std::string("cannot read the temporary file: ") + std::strerror(errno));
      if (n == 0) break;
      output_.WriteAll(buffer.data(), static_cast<size_t>(n));
      at += n;
    }
  }

 private:
  std::string Message(const std::string& what) const { return ShownPath(output_.path()) + ": " + what; }
  // libsndfile does not pass every failed write on; the stream remembers it.
  void CheckStream() const {
    if (stream_.error == 0) return;
    if (spool_ >= 0) throw std::runtime_error(std::string("cannot write the temporary file: ") + std::strerror(stream_.error));
    throw std::runtime_error(output_.Failure(stream_.error));
  }

  Output& output_;
  FileKind kind_;
  SoundStream stream_;
  int spool_ = -1;
  SNDFILE* sound_ = nullptr;
  std::vector<int16_t> samples_;
};

uint64_t LoopsToRender(const RenderOptions& options) { return options.loops >= 0 ? static_cast<uint64_t>(options.loops) : 1; }

void CheckRenderLength(const std::string& path, uint64_t frames) {
  if (frames > kMaxRenderSeconds * QTN_PLAYER_RATE) {
    throw std::runtime_error(ShownPath(path) + ": a render of more than " + std::to_string(kMaxRenderSeconds / 3600) +
                             " hours is refused; use --seconds or fewer --loops");
  }
}

// The length from the header alone, so that a song too long to render is
// refused before its rows are unpacked, let alone played.
void CheckRenderLengthFromHeader(const RenderOptions& options, const ToolSong& song) {
  HeaderLengths header;
  if (options.seconds >= 0 || !LengthsFromHeader(song, header)) return;
  const uint64_t loops = LoopsToRender(options);
  const bool past = loops > (UINT64_MAX - header.firstPassFrames) / header.loopFrames;
  CheckRenderLength(song.path, past ? UINT64_MAX : header.firstPassFrames + loops * header.loopFrames);
}

uint64_t FramesToRender(const RenderOptions& options, const ToolSong& song) {
  // --seconds is checked against the limit when it is parsed.
  if (options.seconds >= 0) return static_cast<uint64_t>(std::round(options.seconds * QTN_PLAYER_RATE));
  const uint64_t frames = qtn_player_song_frames(song.player.get(), LoopsToRender(options));
  CheckRenderLength(song.path, frames);
  return frames;
}

// --seconds: a plain number of seconds within the limit; NaN and infinity
// are not numbers of seconds.
std::string CheckSeconds(std::string& text) {
  const std::string bound =
      "must be a number of seconds from 0 to " + std::to_string(kMaxRenderSeconds) + " (six hours), not " + text;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || value < 0 ||
      value > static_cast<double>(kMaxRenderSeconds))
    return bound;
  return "";
}

// How far a render has come: `done` frames of the `total` of the pass named
// `label` (a file, or the measuring of --normalize), and `songFraction` of
// all the song's passes.
using ProgressFn = std::function<void(const std::string& label, uint64_t done, uint64_t total, double songFraction)>;
// Word for the user beside the sound: a measurement the bound cut short.
using SayFn = std::function<void(const std::string& message)>;

// The length a render asks for and how it ends.
struct Length {
  uint64_t frames = 0;
  long loops = -1;           // the player's loop limit, when the length is one
  uint64_t fadeFrames = 0;
};

// A player for one file of the render, its length and fade set.
Player RenderPlayer(const ToolSong& song, const PlaySettings& settings, const Length& length) {
  Player player = PlayerFor(song, settings);
  if (length.loops >= 0) qtn_player_set_loops(player.get(), length.loops);
  else qtn_player_set_end(player.get(), length.frames);
  qtn_player_set_fade(player.get(), length.fadeFrames);
  return player;
}

void RenderTo(SoundFile& file, const ToolSong& song, const PlaySettings& settings, const Length& length,
              double gainDb, const std::function<void(uint64_t done)>& progress) {
  Player player = RenderPlayer(song, settings, length);
  uint64_t done = 0;
  const uint64_t rendered = RenderFrames(player.get(), length.frames, [&](int16_t* stereo, size_t n) {
    if (gainDb != 0) loudness::ApplyGain(stereo, 2 * n, gainDb);
    if constexpr (std::endian::native == std::endian::big) {
      for (size_t i = 0; i < 2 * n; ++i) stereo[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(stereo[i])));
    }
    file.Write(reinterpret_cast<const uint8_t*>(stereo), n);
    done += n;
    progress(done);
  });
  if (rendered != length.frames) throw std::runtime_error(ShownPath(song.path) + ": the song ended early");
  file.Finish();
}

// Renders the song at `songPath` to `out` (or its stems). Every file is
// complete before any is put in place.
void RenderSong(const RenderOptions& options, const std::string& songPath, const std::string& out,
                const ProgressFn& progress, const SayFn& say) {
  ToolSong song;
  std::string refusal = ReadSongBytes(songPath, song);
  if (refusal.empty()) {
    CheckRenderLengthFromHeader(options, song);
    refusal = LoadSongBytes(song);
  }
  if (!refusal.empty()) throw std::runtime_error(ShownPath(songPath) + ": not a playable song: " + refusal);
  const int voices = static_cast<int>(song.info.voices);

  PlaySettings settings;
  settings.foldPulse = options.foldPulse;
  for (int voice : options.mute) {
    if (voice > voices) {
      throw std::runtime_error("--mute " + std::to_string(voice) + ": the song has " + std::to_string(voices) +
                               " voice" + (voices == 1 ? "" : "s"));
    }
    settings.muted[voice - 1] = true;
  }
  settings.preset = options.preset;
  Length length;
  length.frames = FramesToRender(options, song);
  if (options.seconds < 0) length.loops = options.loops >= 0 ? static_cast<long>(options.loops) : 1;
  length.fadeFrames = static_cast<uint64_t>(std::round(options.fadeSeconds * QTN_PLAYER_RATE));
  if (options.stems && out == "-") throw std::runtime_error("--stems writes one file per voice; OUT cannot be -");

  // Each stem is its voice alone, the others muted, from a fresh start; a
  // plain render is the mix.
  std::vector<std::pair<std::string, PlaySettings>> jobs;
  if (!options.stems) {
    jobs.emplace_back(out, settings);
  } else {
    for (int voice = 0; voice < voices; ++voice) {
      if (settings.muted[voice]) continue;
      PlaySettings alone = settings;
      for (int other = 0; other < QTN_MAX_VOICES; ++other) alone.muted[other] = other != voice;
      jobs.emplace_back(StemPath(out, voice + 1), alone);
    }
  }
  // --normalize: the gain that brings the mix, as it would be written, to
  // the target; stems take the mix's gain, so that they still add up to it.
  double gainDb = 0;
  uint64_t passes = jobs.size();
  if (options.normalize) ++passes;
  uint64_t passesDone = 0;
  auto passProgress = [&](const std::string& label, uint64_t total) {
    return [&, label, total](uint64_t done) {
      const double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
      progress(label, done, total, (static_cast<double>(passesDone) + part) / static_cast<double>(passes));
    };
  };
  if (options.normalize) {
    // Measured as it will be written (its fade too), up to the bound every
    // measurement keeps.
    const uint64_t limit = static_cast<uint64_t>(loudness::kMeasureLimitSeconds * QTN_PLAYER_RATE);
    const uint64_t measured = std::min(length.frames, limit);
    Player player = RenderPlayer(song, settings, length);
    loudness::Meter meter(QTN_PLAYER_RATE);
    uint64_t done = 0;
    auto update = passProgress("measuring " + ShownPath(songPath), measured);
    RenderFrames(player.get(), measured, [&](int16_t* stereo, size_t n) {
      meter.Add(stereo, n);
      done += n;
      update(done);
    });
    gainDb = loudness::NormalizeGainDb(meter.Result());
    ++passesDone;
    if (measured < length.frames) {
      char message[160];
      std::snprintf(message, sizeof message, ": --normalize measured the first %.0f s of %.3f s",
                    loudness::kMeasureLimitSeconds, static_cast<double>(length.frames) / QTN_PLAYER_RATE);
      say(ShownPath(songPath) + message);
    }
  }
  const Tags tags = TagsOfComment(song.info.comment_utf8);
  OutputSet outputs;
  for (const auto& [path, voiceSettings] : jobs) {
    std::optional<FileKind> chosen = ChosenKind(options, path);
    Output& output = outputs.Add(path);
    // What is written in place (standard output, a device, a FIFO) is raw
    // unless told otherwise; a file needs its type named.
    if (!chosen && output.replaces())
      throw std::runtime_error(ShownPath(path) + ": " +
                               (ExtensionStart(path) == std::string::npos ? "no type in the name" : "unknown output type") +
                               "; use .wav, .flac, .ogg, .mp3 or .opus, or --format");
    const FileKind kind = chosen.value_or(FileKind::Raw);
    if (length.frames == 0 && (kind == FileKind::Flac || kind == FileKind::Mp3 || kind == FileKind::Opus))
      throw std::runtime_error(ShownPath(path) + ": no frames to write, and " + NameOf(kind).title +
                               " file cannot be empty; render at least one frame, or to WAV, Ogg Vorbis or raw");
    SoundFile file(output, kind, tags);
    RenderTo(file, song, voiceSettings, length, gainDb, passProgress("rendering " + ShownPath(path), length.frames));
    ++passesDone;
  }
  outputs.Commit();
}

void RunRender(const RenderOptions& options) {
  // One bar for each file written (and for the measuring of --normalize),
  // for a long render only.
  std::unique_ptr<ProgressBar> bar;
  std::string shown;
  auto progress = [&](const std::string& label, uint64_t done, uint64_t total, double) {
    if (!bar || label != shown) {
      if (bar) bar->End();
      const bool longRender = total >= kProgressFromSeconds * QTN_PLAYER_RATE;
      bar = std::make_unique<ProgressBar>(label, 1, "", longRender && isatty(STDERR_FILENO));
      shown = label;
    }
    bar->Update(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
  };
  auto say = [&](const std::string& message) {
    if (bar) bar->Say(message);
    else std::fprintf(stderr, "qtntool: %s\n", message.c_str());
  };
  try {
    RenderSong(options, options.song, options.out, progress, say);
  } catch (...) {
    if (bar) bar->End();  // the message that follows gets a line of its own
    throw;
  }
  if (bar) bar->End();
}

// -o TEMPLATE for one song of a batch: %n its base name without the
// extension, %i its place in the list (from 1), %% a percent sign.
std::string ExpandTemplate(const std::string& pattern, const std::string& song, size_t index) {
  std::string name = song.substr(song.rfind('/') == std::string::npos ? 0 : song.rfind('/') + 1);
  const size_t dot = ExtensionStart(name);
  if (dot != std::string::npos) name.resize(dot);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    const char code = pattern[++i];
    if (code == 'n') out += name;
    else if (code == 'i') out += std::to_string(index + 1);
    else if (code == '%') out += '%';
    else throw CLI::ValidationError("-o", std::string("unknown %") + code + " in the template; use %n, %i or %%");
  }
  return out;
}

void RunRenderBatch(const RenderOptions& options) {
  const std::vector<std::string>& songs = options.files;
  std::vector<std::string> outs;
  for (size_t i = 0; i < songs.size(); ++i) {
    outs.push_back(ExpandTemplate(options.outputTemplate, songs[i], i));
    if (outs.back() == "-") throw CLI::ValidationError("-o", "a batch writes files; the template cannot be -");
    for (size_t j = 0; j < i; ++j) {
      if (outs[j] == outs[i])
        throw CLI::ValidationError("-o", "songs " + std::to_string(j + 1) + " and " + std::to_string(i + 1) + ", " +
                                             ShownPath(songs[j]) + " and " + ShownPath(songs[i]) +
                                             ", would both be written to " + ShownPath(outs[i]) +
                                             "; add %i, the song's place in the list, to the template");
    }
  }
  // One bar for the whole batch; messages go above it.
  ProgressBar bar("rendering", songs.size());
  std::atomic<bool> failed{false};
  RunBatch(
      songs.size(), JobCount(options.jobs),
      [&](size_t i) {
        try {
          RenderSong(
              options, songs[i], outs[i],
              [&](const std::string&, uint64_t, uint64_t, double fraction) { bar.Set(i, fraction); },
              [&](const std::string& message) { bar.Say(message); });
        } catch (const std::exception& e) {
          failed = true;
          bar.Say(e.what());
        }
        bar.Set(i, 1.0);
      },
      nullptr, [&] { bar.Draw(); });
  bar.End();
  if (failed) throw CLI::RuntimeError(1);
}

void AddRender(CLI::App& app) {
  static RenderOptions options;
  CLI::App* render = app.add_subcommand("render", "Render a song to WAV, FLAC, Ogg Vorbis, MP3 or Opus, as the player plays it");
  render->add_option("SONG", options.files,
                     "Song file to play, then the sound file to write: .wav or .flac (16-bit PCM), .ogg (Vorbis), "
                     ".mp3, .opus; - for standard output. With -o, any number of songs and no OUT")
      ->type_name("FILE")
      ->required();
  render->add_option("-o,--output", options.outputTemplate,
                     "Render every SONG, each to a file named by TEMPLATE: %n the song's name without its extension, "
                     "%i its place in the list (from 1), %% a percent sign; its extension picks the type")
      ->option_text("TEMPLATE");
  render->add_option("--jobs", options.jobs, "With -o, songs rendered at once, 1 to 1024 (default: one per core)")
      ->option_text("N")
      ->check(CLI::Range(1u, 1024u));
  render->add_flag("--normalize", options.normalize,
                   "Scale the output to -18 LUFS (EBU R128), lowered so that its true peak stays at or under -1 dBTP; "
                   "the frames are then no longer the player's exact output");
  render->add_option("--fade", options.fadeSeconds,
                     "Fade the last SECONDS of the length out to silence, along the library's curve (default 0)")
      ->option_text("SECONDS")
      ->check(CLI::Validator(CheckSeconds, "SECONDS"));
  CLI::Option* seconds = render->add_option("--seconds", options.seconds, "Length in seconds (0 to 21600)")
                             ->option_text("SECONDS")
                             ->check(CLI::Validator(CheckSeconds, "SECONDS"));
  CLI::Option* loops = render->add_option("--loops", options.loops,
                                          "Play to the last row, then N more times round the loop (default 1)")
                           ->option_text("N")
                           ->check(CLI::NonNegativeNumber);
  seconds->excludes(loops);
  // One argument per --mute, so that the songs after it stay songs.
  render->add_option("--mute", options.mute, "Voices to mute, numbered from 1 (e.g. 1,3)")
      ->option_text("VOICES")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::Range(1, QTN_MAX_VOICES));
  render->add_flag("--fold-pulse", options.foldPulse, "Fold the pulse widths, as the player's Backspace key");
  render->add_option("--preset", options.preset, "Load harmonic preset 0, 1 or 2 before playing")
      ->option_text("N")
      ->check(CLI::Range(0, 2));
  CLI::Option* format = render->add_option("--format", options.format, "Type to write, whatever OUT's name says")
                            ->check(CLI::IsMember({"wav", "flac", "ogg", "mp3", "opus", "raw"}));
  CLI::Option* raw =
      render->add_flag("--raw", options.raw, "Write headerless S16LE stereo at 48000 Hz, whatever OUT's extension");
  raw->excludes(format);
  render->add_flag("--stems", options.stems,
                   "Write one file per voice, alone with the others muted, named OUT with -voiceN before the "
                   "extension; muted voices get none");
  render->footer("The song starts from row 0 with the instrument a fresh player has; the result is the player's "
                 "output frame for frame (--normalize and --fade change it after the player). A song the player "
                 "would refuse is an error; in a batch (-o) it is named and the other songs are written, with exit "
                 "status 1. Standard output (-), a "
                 "device, a FIFO or a socket is written in place, raw unless --format or the name says otherwise.");
  render->callback([] {
    if (!options.outputTemplate.empty()) {
      RunRenderBatch(options);
      return;
    }
    if (options.files.size() < 2) throw CLI::RequiredError("OUT");
    if (options.files.size() > 2)
      throw CLI::ValidationError("SONG", "several songs need -o TEMPLATE to name their files");
    options.song = options.files[0];
    options.out = options.files[1];
    RunRender(options);
  });
}
const SubcommandRegistration kRender(30, AddRender);

}  // namespace
