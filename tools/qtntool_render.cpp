// qtntool render: a song to a sound file through the player's own audio path
// (the callback on 2048-frame buffers, ticks and all), from the state a
// fresh program starts in. The frames are the player's, bit for bit.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "synth/engine.h"
#include "tools/qtntool.h"

namespace {

// WAV keeps its sizes in 32 bits; six hours of 16-bit stereo stay below.
constexpr uint64_t kMaxRenderSeconds = 6 * 3600;
constexpr size_t kBlockFrames = 16 * kAudioBufferFrames;  // written per step
constexpr uint64_t kProgressFromSeconds = 60;              // shorter renders stay quiet

enum class FileKind { Raw, Wav, Flac, Ogg };

struct RenderOptions {
  std::string song;
  std::string out;
  double seconds = -1;
  int64_t loops = -1;
  std::vector<int> mute;
  bool foldPulse = false;
  int preset = -1;
  bool raw = false;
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

FileKind KindOf(const std::string& path, bool raw) {
  if (raw) return FileKind::Raw;
  size_t dot = ExtensionStart(path);
  std::string extension = dot == std::string::npos ? "" : Lowercase(path.substr(dot));
  if (extension == ".wav") return FileKind::Wav;
  if (extension == ".flac") return FileKind::Flac;
  if (extension == ".ogg") return FileKind::Ogg;
  throw std::runtime_error(path + ": unknown output type; use .wav, .flac or .ogg, or --raw");
}

std::string StemPath(const std::string& out, int voice) {
  size_t dot = ExtensionStart(out);
  std::string suffix = "-voice" + std::to_string(voice);
  if (dot == std::string::npos) return out + suffix;
  return out.substr(0, dot) + suffix + out.substr(dot);
}

// A sound file written under a temporary name beside its path and renamed
// into place only when complete, so a failed render leaves no partial file.
class OutputFile {
 public:
  OutputFile(const std::string& path, FileKind kind) : path_(path), temporary_(path + ".tmpXXXXXX"), kind_(kind) {
    mode_ = ModeForReplacing(path);
    fd_ = mkstemp(temporary_.data());
    if (fd_ < 0) throw std::runtime_error(Failure("cannot create a temporary file for " + path));
    if (kind == FileKind::Raw) return;
    SF_INFO info{};
    info.samplerate = static_cast<int>(ToolEngine().OutputRate);
    info.channels = 2;
    info.format = kind == FileKind::Wav    ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                  : kind == FileKind::Flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                           : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    sound_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (sound_ == nullptr) {
      std::string message = path + ": " + sf_strerror(nullptr);
      Discard();
      throw std::runtime_error(message);
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // `frames` S16LE stereo frames.
  void Write(const uint8_t* bytes, size_t frames) {
    if (kind_ == FileKind::Raw) {
      WriteAll(bytes, frames * kBytesPerFrame);
      return;
    }
    samples_.resize(frames * 2);
    for (size_t i = 0; i < frames * 2; ++i) samples_[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (sf_writef_short(sound_, samples_.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
      throw std::runtime_error(path_ + ": " + sf_strerror(sound_));
    }
  }

  void Commit() {
    if (sound_ != nullptr) {
      int error = sf_close(sound_);
      sound_ = nullptr;
      if (error != 0) throw std::runtime_error(path_ + ": " + sf_error_number(error));
    }
    if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0) throw std::runtime_error(Failure("cannot write " + temporary_));
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw std::runtime_error(Failure("cannot write " + temporary_));
    if (rename(temporary_.c_str(), path_.c_str()) != 0) throw std::runtime_error(Failure("cannot rename into " + path_));
    committed_ = true;
  }

 private:
  static std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

  void WriteAll(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      ssize_t n = write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(Failure("cannot write " + temporary_));
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }

  void Discard() {
    if (sound_ != nullptr) sf_close(sound_);
    sound_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!committed_) unlink(temporary_.c_str());
    committed_ = true;
  }

  std::string path_;
  std::string temporary_;
  FileKind kind_;
  mode_t mode_ = 0644;
  int fd_ = -1;
  SNDFILE* sound_ = nullptr;
  bool committed_ = false;
  std::vector<int16_t> samples_;
};

uint64_t FramesToRender(const RenderOptions& options) {
  const uint32_t rate = ToolEngine().OutputRate;
  const uint64_t limit = kMaxRenderSeconds * rate;
  uint64_t frames;
  if (options.seconds >= 0) {
    double wanted = std::round(options.seconds * rate);
    if (!(wanted <= static_cast<double>(limit))) frames = limit + 1;
    else frames = static_cast<uint64_t>(wanted);
  } else {
    frames = ToolEngine().SongFrames(options.loops >= 0 ? static_cast<uint64_t>(options.loops) : 1);
  }
  if (frames > limit) {
    throw std::runtime_error(options.song + ": a render of more than " + std::to_string(kMaxRenderSeconds / 3600) +
                             " hours is refused; use --seconds or fewer --loops");
  }
  return frames;
}

// Shows how far a long render has come, on a terminal only.
class Progress {
 public:
  Progress(const std::string& label, uint64_t total)
      : label_(label), total_(total), shown_(isatty(STDERR_FILENO) && total >= kProgressFromSeconds * ToolEngine().OutputRate) {}
  void Update(uint64_t done) {
    if (!shown_) return;
    int percent = static_cast<int>(done * 100 / total_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(stderr, "\rrendering %s: %3d%%", label_.c_str(), percent);
    if (done == total_) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  std::string label_;
  uint64_t total_;
  bool shown_;
  int lastPercent_ = -1;
};

void RenderTo(const std::string& path, FileKind kind, const RenderSettings& settings, uint64_t frames) {
  OutputFile file(path, kind);
  Engine& engine = ToolEngine();
  engine.StartOfflineRender(settings);
  Progress progress(path, frames);
  std::vector<uint8_t> block(kBlockFrames * kBytesPerFrame);
  for (uint64_t done = 0; done < frames;) {
    size_t step = static_cast<size_t>(std::min<uint64_t>(kBlockFrames, frames - done));
    engine.RenderFrames(block.data(), step);
    file.Write(block.data(), step);
    done += step;
    progress.Update(done);
  }
  file.Commit();
}

void RunRender(const RenderOptions& options) {
  SongRefusal refusal = ReadSongForTool(options.song);
  if (refusal != SongRefusal::None) throw std::runtime_error(options.song + ": not a playable song: " + RefusalText(refusal));
  FileKind kind = KindOf(options.out, options.raw);
  Engine& engine = ToolEngine();
  const int voices = engine.song.VoiceCount;

  RenderSettings settings;
  settings.foldPulse = options.foldPulse;
  for (int voice : options.mute) {
    if (voice > voices) {
      throw std::runtime_error("--mute " + std::to_string(voice) + ": the song has " + std::to_string(voices) +
                               " voice" + (voices == 1 ? "" : "s"));
    }
    settings.muted[voice - 1] = true;
  }
  if (options.preset >= 0) {
    engine.LoadHarmonicPreset(options.preset);
    engine.BuildInstrumentWaves();
  }
  const uint64_t frames = FramesToRender(options);

  if (!options.stems) {
    RenderTo(options.out, kind, settings, frames);
    return;
  }
  // Each stem is its voice alone, the others muted, from a fresh start.
  for (int voice = 0; voice < voices; ++voice) {
    if (settings.muted[voice]) continue;
    RenderSettings alone = settings;
    for (int other = 0; other < kMaxVoices; ++other) alone.muted[other] = other != voice;
    RenderTo(StemPath(options.out, voice + 1), kind, alone, frames);
  }
}

void AddRender(CLI::App& app) {
  static RenderOptions options;
  CLI::App* render = app.add_subcommand("render", "Render a song to WAV, FLAC or Ogg Vorbis, as the player plays it");
  render->add_option("SONG", options.song, "Song file to play")->required();
  render->add_option("OUT", options.out, "Sound file to write: .wav or .flac (16-bit PCM), .ogg (Vorbis)")->required();
  CLI::Option* seconds =
      render->add_option("--seconds", options.seconds, "Length in seconds")->check(CLI::NonNegativeNumber);
  CLI::Option* loops = render->add_option("--loops", options.loops,
                                          "Play to the last row, then N more times round the loop (default 1)")
                           ->check(CLI::NonNegativeNumber);
  seconds->excludes(loops);
  render->add_option("--mute", options.mute, "Voices to mute, numbered from 1 (e.g. 1,3)")
      ->delimiter(',')
      ->check(CLI::Range(1, kMaxVoices));
  render->add_flag("--fold-pulse", options.foldPulse, "Fold the pulse widths, as the player's Backspace key");
  render->add_option("--preset", options.preset, "Load harmonic preset 0, 1 or 2 before playing")
      ->check(CLI::Range(0, 2));
  render->add_flag("--raw", options.raw, "Write headerless S16LE stereo at 48000 Hz, whatever OUT's extension");
  render->add_flag("--stems", options.stems,
                   "Write one file per voice, alone with the others muted, named OUT with -voiceN before the "
                   "extension; muted voices get none");
  render->footer("The song starts from row 0 with the instrument a fresh player has; the result is the player's "
                 "output frame for frame. A song the player would refuse is an error.");
  render->callback([] { RunRender(options); });
}

const SubcommandRegistration kRender(30, AddRender);

}  // namespace
