#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "signals.h"
#include "song_reader.h"
#include "text.h"

namespace {

constexpr unsigned kRate = QTN_PLAYER_RATE;
// The main loop looks at the sound 20 times a second while it may have
// moved, and redraws the status when something shown has changed.
constexpr uint64_t kTickMs = 50;
// With --forever a seek asked over the bus goes at most this far past the
// farther of where the song is and its default length. An exact seek
// renders every frame on its way, and an hour of the loop going round is
// seconds of one core even for eight voices; past the default length the
// play only goes round its loop again, so no farther place is worth more
// waiting. INT64_MAX microseconds would otherwise be millennia of rendering.
constexpr uint64_t kRemoteSeekReachFrames = uint64_t{3600} * kRate;

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

enum class Wake { Timeout, Input, Signal, HangUp };

// Sleeps up to `ms` or until a key arrives on standard input (when `keys`)
// or a signal does; meanwhile serves the bus, whose requests wait in `mpris`.
Wake WaitForKeys(bool keys, uint64_t ms, Mpris& mpris) {
  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {mpris.Fd(), mpris.Events(), 0}};
  int timeout = static_cast<int>(ms);
  const int busTimeout = mpris.TimeoutMs();
  if (busTimeout >= 0) timeout = std::min(timeout, busTimeout);
  // An unused slot is skipped by poll: a negative descriptor.
  if (!keys) waits[0].fd = -1;
  const int ready = poll(waits, 2, timeout);
  if (ready < 0) return Wake::Signal;
  mpris.Process();
  if (!keys || waits[0].revents == 0) return Wake::Timeout;
  return (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? Wake::HangUp : Wake::Input;
}

// A path as a file:// URL: absolute, with every byte outside the unreserved
// set and '/' percent-encoded.
std::string FileUrl(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char* here = getcwd(nullptr, 0);
    if (here != nullptr) absolute = std::string(here) + "/" + path;
    std::free(here);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute) {
    if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// A comment on one line: line ends become spaces, and in a UTF-8 locale its
// code page 437 glyphs show as themselves.
std::wstring OneLineComment(const qtn_song_info& info) {
  std::string text = Utf8Locale() ? std::string(info.comment_utf8) : std::string(info.comment, info.comment_length);
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  text.erase(text.find_last_not_of(' ') + 1);
  return Printable(text);
}

}  // namespace

Session::Session(const Options& options, Sound& sound, Screen& screen, Mpris& mpris)
    : options_(options), sound_(sound), screen_(screen), mpris_(mpris), refused_(options.files.size(), false) {
  mpris_.OnPosition([this] {
    return player_ == nullptr ? 0 : qtn_player_position(player_) * 1000000 / kRate;
  });
  order_.resize(options.files.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  if (options.shuffle) std::shuffle(order_.begin(), order_.end(), std::mt19937(std::random_device{}()));
  for (int voice : options.mute) muted_[static_cast<size_t>(voice - 1)] = true;
  fold_ = options.foldPulse;
  view_.count = order_.size();
  gains_.assign(order_.size(), 0.0);
  measured_.assign(order_.size(), false);
}

Outcome Session::Run() {
  const long count = static_cast<long>(order_.size());
  long at = 0;
  long step = 1;
  while (refusedCount_ < count) {
    if (at < 0) {
      // Back past the first song: to the last with --repeat, else the first again.
      if (options_.repeat) {
        at = count - 1;
      } else {
        at = 0;
        step = 1;
      }
    }
    if (at >= count) {
      if (!options_.repeat) break;
      at = 0;
    }
    if (refused_[static_cast<size_t>(at)]) {
      at += step;
      continue;
    }
    const Outcome outcome = Play(static_cast<size_t>(at));
    switch (outcome) {
      case Outcome::Refused:
        at += step;
        break;
      case Outcome::Switched:
        step = 1;
        at = queuedAt_;
        break;
      case Outcome::Ended:
      case Outcome::Next:
        step = 1;
        at += 1;
        break;
      case Outcome::Previous:
        step = -1;
        at -= 1;
        break;
      default:
        return outcome;
    }
  }
  return Outcome::Ended;
}

void Session::Release() {
  seekAsked_ = false;
  view_.activity.clear();
  waiting_ = false;
  queueLater_ = false;
  queuedWaiting_ = false;
  if (player_ == nullptr && queued_ == nullptr) return;
  sound_.Play(nullptr);
  qtn_player_free(player_);
  qtn_player_free(queued_);
  player_ = nullptr;
  queued_ = nullptr;
}

qtn_player* Session::Prepare(size_t at, std::string& song) {
  const std::string& path = options_.files[order_[at]];
  std::string why = ReadSongFile(path, song);
  qtn_player* player = nullptr;
  if (why.empty()) {
    int error = QTN_OK;
    player = qtn_player_new(kRate, &error);
    if (player == nullptr) why = qtn_strerror(error);
  }
  if (why.empty()) {
    if (options_.preset >= 0) qtn_player_load_preset(player, options_.preset);
    const int code = qtn_player_load(player, song.data(), song.size());
    if (code != QTN_OK) why = std::string(code == QTN_ENOMEM ? "" : "refused: ") + qtn_strerror(code);
  }
  if (!why.empty()) {
    qtn_player_free(player);
    Report(path, why);
    refused_[at] = true;
    ++refusedCount_;
    return nullptr;
  }
  qtn_player_set_loops(player, options_.forever ? -1 : options_.loops);
  qtn_player_set_fade(player, static_cast<uint64_t>(std::llround(options_.fadeSeconds * kRate)));
  for (unsigned v = 0; v < QTN_MAX_VOICES; ++v) qtn_player_mute(player, v, muted_[v]);
  qtn_player_set_fold(player, fold_);
  return player;
}

bool Session::Measured(size_t at, const std::string& song) {
  if (!options_.normalize || measured_[at]) return true;
  // One measurement at a time: the song to play now goes before one queued.
  if (!measure_.Pending() || measure_.Key() != at) measure_.Start(song, at);
  return false;
}

void Session::LookAtWork() {
  double gainDb = 0.0;
  if (measure_.Pending() && measure_.Done(gainDb)) {
    gains_[measure_.Key()] = gainDb;
    measured_[measure_.Key()] = true;
  }
  if (waiting_ && measured_[playingAt_]) {
    waiting_ = false;
    sound_.Play(player_, gains_[playingAt_]);
  }
  if (!waiting_ && queueLater_) {
    queueLater_ = false;
    QueueAfter(playingAt_);
  }
  if (queuedWaiting_ && Measured(static_cast<size_t>(queuedAt_), queuedSong_)) {
    queuedWaiting_ = false;
    sound_.Queue(queued_, gains_[static_cast<size_t>(queuedAt_)]);
  }
  // Paused, the sound renders nothing, so it takes over no seek: this does.
  if (paused_ && seekAsked_) sound_.TakeOverSeek(player_);
  const bool seeking = seekAsked_ && qtn_player_seek_pending(player_) == 1;
  if (seekAsked_ && !seeking) {
    seekAsked_ = false;
    mpris_.Seeked();
  }
  const std::string percent = std::to_string(measure_.Percent()) + "%";
  if (waiting_) {
    view_.activity = "measuring " + percent;
  } else if (seeking) {
    view_.activity = "seeking";
  } else {
    view_.activity = measure_.Pending() ? "measuring the next " + percent : "";
  }
}

void Session::QueueAfter(size_t at) {
  const size_t count = order_.size();
  for (size_t step = 1; step <= count && queued_ == nullptr; ++step) {
    const size_t next = at + step;
    if (next >= count && !options_.repeat) return;
    if (refused_[next % count]) continue;
    queued_ = Prepare(next % count, queuedSong_);
    queuedAt_ = static_cast<long>(next % count);
  }
  // Measured while this one plays; handed to the sound once it is.
  queuedWaiting_ = queued_ != nullptr;
}

Outcome Session::Play(size_t at) {
  const std::string& path = options_.files[order_[at]];
  if (sound_.Switched() && queued_ != nullptr && queuedAt_ == static_cast<long>(at)) {
    // Already playing: the sound went on with it when the last one ended.
    // Adopt waits out the callback, so the old player is surely done with.
    sound_.Adopt();
    seekAsked_ = false;
    qtn_player_free(player_);
    player_ = queued_;
    queued_ = nullptr;
    song_ = std::move(queuedSong_);
  } else {
    Release();
    player_ = Prepare(at, song_);
    if (player_ == nullptr) return Outcome::Refused;
    // With --normalize the song starts once its gain is known; the status,
    // keys and bus are served meanwhile.
    waiting_ = !Measured(at, song_);
    if (!waiting_) sound_.Play(player_, gains_[at]);
  }
  playingAt_ = at;
  qtn_player_info(player_, &info_);
  // The lengths every client shows, from the library, so that they agree.
  qtn_lengths lengths{};
  qtn_player_lengths(player_, &lengths);
  const long loops = options_.forever ? -1 : options_.loops;
  qtn_shown_lengths shown{};
  qtn_player_shown_lengths(player_, loops, &shown);
  view_.name = Printable(BaseName(path));
  view_.place = at + 1;
  view_.comment = OneLineComment(info_);
  view_.total = options_.forever ? 0 : qtn_player_song_frames(player_, static_cast<uint64_t>(options_.loops));
  view_.length = options_.forever ? "forever" : ClockText(shown.total);
  view_.parts = LengthParts(shown, loops);
  view_.toEnd = lengths.intro_frames + lengths.loop_frames;
  view_.loopFrames = lengths.loop_frames;
  view_.rows = info_.rows;
  view_.voices = info_.voices;
  if (!screen_.IsOpen()) {
    Say(Narrow(Printable(path)) + "  " + view_.length + (view_.parts.empty() ? "" : " " + view_.parts) + "\n");
  }
  paused_ = false;
  stopped_ = false;
  sound_.Pause(false);
  Tell(at, path);
  queueLater_ = !options_.forever;
  LookAtWork();

  const bool keys = screen_.IsOpen();
  const uint64_t start = NowMs();
  uint64_t due = start;  // when the loop next looks at the sound
  for (;;) {
    const uint64_t now = NowMs();
    const Wake wake = WaitForKeys(keys, keys ? (due > now ? due - now : 0) : kTickMs, mpris_);
    if (wake == Wake::HangUp) gSignal = SIGHUP;
    // Keys are read only when some came, or a resize signal may have.
    while (keys && (wake == Wake::Input || wake == Wake::Signal)) {
      const std::optional<Command> command = screen_.NextCommand();
      if (!command) break;
      if (const std::optional<Outcome> outcome = Obey(*command)) return *outcome;
      due = 0;  // show the key's effect at once
    }
    while (const std::optional<Command> command = mpris_.NextCommand()) {
      if (const std::optional<Outcome> outcome = Obey(*command)) return *outcome;
      due = 0;
    }
    if (gSignal != 0) return Outcome::Signal;
    if (gSuspend != 0) StopHere(screen_);
    LookAtWork();
    if (sound_.Lost()) return Outcome::SoundLost;
    if (sound_.Switched()) return Outcome::Switched;
    if (sound_.Ended()) return Outcome::Ended;
    const uint64_t looked = NowMs();
    if (keys && looked >= due) {
      // The sound moves a buffer at a time. Once it has moved, the next
      // look is a buffer after this one was due: looks then keep to a
      // grid of the device's pace, however late the loop wakes. Devices
      // ask a little less often than once in kBufferMs (which rounds
      // down), so the grid slowly runs ahead of the sound until a look
      // finds nothing new; from there the loop looks every tick until it
      // moves, which puts the status at most a tick behind the sound.
      const bool moved = Show(looked - start);
      due = std::max(due, looked - kTickMs) + (moved ? Sound::kBufferMs : kTickMs);
    }
  }
}

std::optional<Outcome> Session::Obey(const Command& command) {
  switch (command.kind) {
    case Command::kPause: Pause(!paused_); break;
    case Command::kPlay: Pause(false); break;
    case Command::kHold: Pause(true); break;
    case Command::kStop:
      // Stopped: paused at the start, from where Play goes on.
      Pause(true);
      stopped_ = true;
      mpris_.SetStatus(Mpris::Status::Stopped);
      return SeekTo(0);
    case Command::kSeek: LeaveStop(); return SeekTo(Moved(static_cast<int64_t>(command.value) * kRate));
    case Command::kSeekBy: LeaveStop(); return SeekTo(RemoteReach(Moved(command.frames)));
    case Command::kSeekTo:
      LeaveStop();
      return SeekTo(RemoteReach(static_cast<uint64_t>(std::max<int64_t>(command.frames, 0))));
    case Command::kNext: return Outcome::Next;
    case Command::kPrevious: return Outcome::Previous;
    case Command::kQuit: return Outcome::Quit;
    case Command::kMute: {
      const unsigned voice = static_cast<unsigned>(command.value);
      if (voice < info_.voices) {
        muted_[voice] = !muted_[voice];
        qtn_player_mute(player_, voice, muted_[voice]);
        if (queued_ != nullptr) qtn_player_mute(queued_, voice, muted_[voice]);
      }
      break;
    }
    case Command::kFold:
      fold_ = !fold_;
      qtn_player_set_fold(player_, fold_);
      if (queued_ != nullptr) qtn_player_set_fold(queued_, fold_);
      break;
    case Command::kKeyList: screen_.ToggleKeyList(); break;
    case Command::kNone: break;
  }
  return std::nullopt;
}

void Session::Pause(bool paused) {
  paused_ = paused;
  stopped_ = false;
  sound_.Pause(paused_);
  mpris_.SetStatus(paused_ ? Mpris::Status::Paused : Mpris::Status::Playing);
}

void Session::LeaveStop() {
  // Stopped is at the start, and the bus gives no position there: moved
  // elsewhere, the player is paused at the target.
  if (!stopped_) return;
  stopped_ = false;
  mpris_.SetStatus(Mpris::Status::Paused);
}

uint64_t Session::Moved(int64_t frames) const {
  // Seeks made in a row add up: from the target of one still under way.
  const uint64_t from = seekAsked_ && qtn_player_seek_pending(player_) == 1 ? seekTarget_ : qtn_player_position(player_);
  const uint64_t distance = frames < 0 ? 0 - static_cast<uint64_t>(frames) : static_cast<uint64_t>(frames);
  if (frames < 0) return from > distance ? from - distance : 0;
  return distance > UINT64_MAX - from ? UINT64_MAX : from + distance;
}

uint64_t Session::RemoteReach(uint64_t frame) const {
  if (!options_.forever) return frame;
  const uint64_t from = std::max(qtn_player_position(player_), qtn_player_song_frames(player_, 1));
  return std::min(frame, from + kRemoteSeekReachFrames);
}

std::optional<Outcome> Session::SeekTo(uint64_t frame) {
  // Past a finite play's end the play ends, with nothing to render.
  if (!options_.forever && frame >= view_.total) return Outcome::Ended;
  // The engine's worker renders toward the target while the sound plays on;
  // a seek still under way is replaced.
  int started;
  {
    const SignalsBlocked blocked;  // the engine's worker leaves the signals to this thread
    started = qtn_player_seek_async(player_, frame);
  }
  if (started != QTN_OK) return std::nullopt;
  seekAsked_ = true;
  seekTarget_ = frame;
  view_.activity = "seeking";
  return std::nullopt;
}

void Session::Tell(size_t at, const std::string& path) {
  Mpris::Track track;
  track.title = SongTitle(info_.comment_utf8);
  track.comment = info_.comment_utf8;
  if (track.title.empty()) track.title = BaseName(path);
  track.url = FileUrl(path);
  track.lengthUs = options_.forever ? 0 : view_.total * 1000000 / kRate;
  track.number = static_cast<int>(at + 1);
  mpris_.SetTrack(track);
  mpris_.SetStatus(Mpris::Status::Playing);
}

bool Session::Show(uint64_t clockMs) {
  const uint64_t before = view_.position;
  view_.position = qtn_player_position(player_);
  view_.row = qtn_player_row(player_);
  for (unsigned v = 0; v < view_.voices; ++v) qtn_player_voice(player_, v, &view_.voice[v]);
  view_.paused = paused_;
  view_.fold = fold_;
  screen_.Draw(view_, clockMs);
  return view_.position != before;
}

void Session::Say(const std::string& line) {
  if (lostOutput_) return;
  errno = 0;
  if (std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  lostOutput_ = true;
  std::fprintf(stderr, "qtnplay: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
}

void Session::Report(const std::string& path, const std::string& why) {
  skipped_ = true;
  const std::string line = "qtnplay: " + Narrow(Printable(path)) + ": " + why;
  // Standard error on the screen in use would tear the status block.
  if (screen_.IsOpen() && isatty(STDERR_FILENO)) {
    deferred_.push_back(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  view_.notice = Printable(BaseName(path)) + L": " + Printable(why);
}
