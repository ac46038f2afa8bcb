// qtn._qtn: the engine, the MIDI importer and the loudness meter for Python.
// A thin layer over qtn.h, midi/ and loudness/: the Pythonic API (dataclasses,
// argument checks, exceptions by kind) is qtn/__init__.py's. Every call that
// renders, seeks, imports, packs or measures runs without the GIL; a player's
// own lock keeps two threads from using one engine at once. The long ones
// (renders, seeks, measurements) look for Ctrl+C every kSignalCheck while
// they run, as Python's own long calls do, and end with its exception.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "loudness/loudness.h"
#include "midi/convert.h"
#include "midi/map_file.h"
#include "picture/overview.h"
#include "picture/png.h"
#include "qtn.h"
#include "tools/format/layout.h"
#include "tools/format/pack.h"
#include "tools/format/song_format.h"
#include "tools/song_image.h"

namespace py = pybind11;

namespace {

// What the Python side turns into its qtn.Error subclasses: the library's
// code and its message.
struct EngineError {
  int code;
  std::string message;
  const char* kind;  // "" for the engine, "midi" for the importer
};

py::object g_raise;  // qtn._error(code, message, kind), set by the package at import
unsigned long g_main_thread = 0;  // Python runs signal handlers on this thread only

// How often a long call asks Python whether a signal came, and the most
// frames it renders or measures between two asks (a few milliseconds).
constexpr auto kSignalCheck = std::chrono::milliseconds(20);
constexpr size_t kSliceFrames = QTN_CHECKPOINT_FRAMES;

bool OnMainThread() { return PyThread_get_thread_ident() == g_main_thread; }

// A long call's look-out for Ctrl+C (or any signal whose Python handler
// raises): asked between slices of work, without the GIL, it takes the GIL
// at most once every kSignalCheck to run the pending handlers, and keeps
// what they raised for the call to end with. Python runs the handlers on
// its main thread only: elsewhere the look-out never takes the GIL.
class SignalWatch {
 public:
  // True once a handler has raised.
  bool Raised() {
    if (error_) return true;
    if (!watching_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + kSignalCheck;
    py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() == 0) return false;
    error_.emplace();  // takes the raised exception over
    return true;
  }
  // Ends the call with the handler's exception, once one has raised.
  void Check() {
    if (Raised()) Rethrow();
  }
  bool HasRaised() const { return error_.has_value(); }
  [[noreturn]] void Rethrow() { throw *error_; }

 private:
  bool watching_ = OnMainThread();
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + kSignalCheck;
  std::optional<py::error_already_set> error_;
};

// Renders `frames` into `stereo` in slices, watching for signals between
// them; the frames made (fewer only when the play ends). The slices end
// where the engine's own pieces end, at checkpoints, so that they make the
// same render as one call: the same steps, the same scope.
size_t RenderWatched(qtn_player* p, int16_t* stereo, size_t frames, SignalWatch& watch) {
  size_t done = 0;
  while (done < frames) {
    const size_t slice = std::min<uint64_t>(frames - done, kSliceFrames - qtn_player_position(p) % kSliceFrames);
    const size_t made = qtn_player_render(p, stereo + 2 * done, slice);
    done += made;
    if (made < slice) break;
    if (done < frames) watch.Check();
  }
  return done;
}

[[noreturn]] void Raise(int code, const std::string& message) { throw EngineError{code, message, ""}; }
[[noreturn]] void Raise(int code) { Raise(code, qtn_strerror(code)); }

struct PlayerFree {
  void operator()(qtn_player* p) const { qtn_player_free(p); }
};
using Owned = std::unique_ptr<qtn_player, PlayerFree>;

Owned NewPlayer(unsigned rate) {
  int code = QTN_OK;
  Owned player(qtn_player_new(rate, &code));
  if (!player) Raise(code);
  return player;
}

Owned LoadedPlayer(const std::string& song, unsigned rate) {
  Owned player = NewPlayer(rate);
  const int code = qtn_player_load(player.get(), song.data(), song.size());
  if (code != QTN_OK) Raise(code);
  return player;
}

// One player and the lock that lets one thread at a time use it. Waiting on
// the lock happens without the GIL, so a thread rendering never blocks others.
class Player {
 public:
  explicit Player(unsigned rate) : player_(NewPlayer(rate)), rate_(rate) {}

  unsigned rate() const { return rate_; }

  template <typename Fn>
  auto Locked(Fn&& fn) {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> hold(lock_);
    return fn(player_.get());
  }

  void Load(py::bytes song) {
    std::string bytes = song;  // a copy the GIL-free load can read
    Check(Locked([&](qtn_player* p) { return qtn_player_load(p, bytes.data(), bytes.size()); }));
  }

  // Renders into `out` (frames x 2, int16, C order, writable): the frames made.
  size_t RenderInto(py::array_t<int16_t, 0> out) {
    if (out.ndim() != 2 || out.shape(1) != 2) throw py::value_error("the array's shape must be (frames, 2)");
    if (!(out.flags() & py::array::c_style)) throw py::value_error("the array must be C-contiguous");
    if (!out.writeable()) throw py::value_error("the array is read-only");
    int16_t* stereo = out.mutable_data();
    const size_t frames = static_cast<size_t>(out.shape(0));
    SignalWatch watch;
    return Locked([&](qtn_player* p) { return RenderWatched(p, stereo, frames, watch); });
  }

  // A seek may render for as long as the play is (an endless one, for ever).
  // On the main thread it runs on a thread of its own while this one watches
  // for signals; on one, the engine's interrupt ends it, and the player is
  // where it was before the call.
  void SeekFrame(uint64_t frame) {
    if (!OnMainThread()) {
      Check(Locked([&](qtn_player* p) { return qtn_player_seek_frame(p, frame); }));
      return;
    }
    SignalWatch watch;
    const int code = Locked([&](qtn_player* p) {
      auto seek = std::async(std::launch::async, [p, frame] { return qtn_player_seek_frame(p, frame); });
      while (seek.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (!watch.Raised()) continue;
        // Again and again: an interrupt before the seek has begun is not one for it.
        do qtn_player_interrupt(p);
        while (seek.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready);
      }
      return seek.get();
    });
    if (watch.HasRaised()) watch.Rethrow();
    Check(code);
  }
  void SeekAsync(uint64_t frame) {
    Check(Locked([&](qtn_player* p) { return qtn_player_seek_async(p, frame); }));
  }
  bool SeekPending() { return qtn_player_seek_pending(player_.get()) == 1; }  // any thread
  void SeekCancel() { Locked([](qtn_player* p) { qtn_player_seek_cancel(p); return 0; }); }
  void Interrupt() { qtn_player_interrupt(player_.get()); }  // any thread, no lock: its whole purpose
  uint64_t Position() { return Locked([](qtn_player* p) { return qtn_player_position(p); }); }
  void SetLoops(long loops) { Check(Locked([&](qtn_player* p) { return qtn_player_set_loops(p, loops); })); }
  void SetEnd(uint64_t frame) { Check(Locked([&](qtn_player* p) { return qtn_player_set_end(p, frame); })); }
  void SetFade(uint64_t frames) { Check(Locked([&](qtn_player* p) { return qtn_player_set_fade(p, frames); })); }
  void Mute(unsigned voice, bool on) {
    Check(Locked([&](qtn_player* p) { return qtn_player_mute(p, voice, on ? 1 : 0); }));
  }
  bool Muted(unsigned voice) {
    const int state = Locked([&](qtn_player* p) { return qtn_player_muted(p, voice); });
    Check(state);
    return state == 1;
  }
  void SetFold(bool on) { Check(Locked([&](qtn_player* p) { return qtn_player_set_fold(p, on ? 1 : 0); })); }
  void LoadPreset(int preset) { Check(Locked([&](qtn_player* p) { return qtn_player_load_preset(p, preset); })); }
  uint64_t SongFrames(uint64_t loops) {
    return Locked([&](qtn_player* p) { return qtn_player_song_frames(p, loops); });
  }

  // The lengths as every client shows them, in whole seconds (qtn.h's one rule).
  py::tuple ShownLengths(long loops) {
    qtn_shown_lengths shown{};
    Check(Locked([&](qtn_player* p) { return qtn_player_shown_lengths(p, loops, &shown); }));
    return py::make_tuple(shown.total, shown.first_pass, shown.loops, shown.loop);
  }

  py::dict Info() {
    qtn_song_info info{};
    Check(Locked([&](qtn_player* p) { return qtn_player_info(p, &info); }));
    qtn_lengths lengths{};
    Check(Locked([&](qtn_player* p) { return qtn_player_lengths(p, &lengths); }));
    py::dict out;
    out["voices"] = info.voices;
    out["interleaved"] = info.interleaved != 0;
    out["packed"] = info.packed != 0;
    out["tick_rate"] = info.tick_rate;
    out["rows"] = info.rows;
    out["loop_row"] = info.loop_row;
    out["frames_per_tick"] = info.frames_per_tick;
    out["frames_to_end"] = info.frames_to_end;
    out["comment"] = py::bytes(info.comment, info.comment_length);
    out["comment_utf8"] = py::str(info.comment_utf8);
    out["intro_rows"] = lengths.intro_rows;
    out["loop_rows"] = lengths.loop_rows;
    out["intro_frames"] = lengths.intro_frames;
    out["loop_frames"] = lengths.loop_frames;
    out["default_frames"] = lengths.default_frames;
    return out;
  }

  // The row block as the player holds it, read-only, kept alive by `self`.
  static py::array Rows(py::object self) {
    Player& player = self.cast<Player&>();
    const uint8_t* rows = nullptr;
    const size_t size = player.Locked([&](qtn_player* p) { return qtn_player_rows(p, &rows); });
    if (rows == nullptr) Raise(QTN_ENOSONG);
    py::array view(py::dtype::of<uint8_t>(), {static_cast<py::ssize_t>(size)}, {1}, rows, self);
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
  }

  py::dict Snapshot() {
    auto snapshot = std::make_unique<qtn_snapshot>();
    Check(Locked([&](qtn_player* p) { return qtn_player_snapshot(p, snapshot.get()); }));
    const qtn_snapshot& s = *snapshot;
    py::dict out;
    out["output_rate"] = s.output_rate;
    out["loaded"] = s.loaded != 0;
    out["position"] = s.position;
    out["row"] = s.row;
    out["play_time"] = s.play_time;
    out["voices"] = s.voices;
    py::list voices;
    for (const qtn_voice_snapshot& v : s.voice) {
      py::dict voice;
      voice["pitch_word"] = v.pitch_word;
      voice["note"] = v.note;
      voice["octave"] = v.octave;
      voice["noise"] = v.noise != 0;
      voice["left_level"] = v.left_level;
      voice["right_level"] = v.right_level;
      voice["row_pulse"] = v.row_pulse;
      voice["waveform"] = v.waveform;
      voice["row_volume"] = v.row_volume;
      voice["row_cutoff"] = v.row_cutoff;
      voice["volume"] = v.volume;
      voice["pulse"] = v.pulse;
      voice["cutoff"] = v.cutoff;
      voice["left_shift"] = v.left_shift;
      voice["right_shift"] = v.right_shift;
      voice["increment"] = v.increment;
      voice["phase"] = v.phase;
      voice["filter_level"] = v.filter_level;
      voice["muted"] = v.muted != 0;
      voices.append(std::move(voice));
    }
    out["voice"] = voices;
    out["waves"] = py::array_t<uint8_t>({2, QTN_WAVE_SIZE}, &s.waves[0][0]);
    out["weights"] = py::bytes(reinterpret_cast<const char*>(s.weights), sizeof s.weights);
    out["edit_bank"] = s.edit_bank;
    out["fold"] = s.fold != 0;
    out["scope"] = py::array_t<int16_t>({static_cast<py::ssize_t>(std::min<uint32_t>(s.scope_frames, QTN_SCOPE_FRAMES))},
                                        s.scope);
    return out;
  }

  static void Check(int code) {
    if (code < 0) Raise(code);
  }

 private:
  Owned player_;
  unsigned rate_;
  std::mutex lock_;
};

// A whole play as one array, as `qtntool render` makes it: a fresh player,
// its loop limit (loops >= 0) or its end frame, its fade; normalised after.
py::array_t<int16_t> RenderSong(py::bytes song, unsigned rate, uint64_t frames, long loops, uint64_t fade,
                                bool normalize) {
  std::string bytes = song;
  py::array_t<int16_t> out({static_cast<py::ssize_t>(frames), py::ssize_t{2}});
  int16_t* stereo = out.mutable_data();
  size_t made = 0;
  {
    py::gil_scoped_release released;
    SignalWatch watch;
    Owned player = LoadedPlayer(bytes, rate);
    if (loops >= 0) qtn_player_set_loops(player.get(), loops);
    else qtn_player_set_end(player.get(), frames);
    qtn_player_set_fade(player.get(), fade);
    made = RenderWatched(player.get(), stereo, frames, watch);
    if (made == frames && normalize) {
      // The same gain as qtntool's measuring pass, which renders the same frames.
      loudness::Meter meter(rate);
      for (size_t done = 0; done < made; done += kSliceFrames) {
        meter.Add(stereo + 2 * done, std::min(made - done, kSliceFrames));
        if (watch.Raised()) {
          meter.Result();  // its threads end before the meter goes
          watch.Rethrow();
        }
      }
      loudness::ApplyGain(stereo, 2 * made, loudness::NormalizeGainDb(meter.Result()));
    }
  }
  if (made != frames) Raise(QTN_EINVAL, "the song ended early");
  return out;
}

py::dict Loudness(py::bytes song, unsigned rate) {
  std::string bytes = song;
  loudness::Measure measure{};
  std::string error;
  bool measured = false;
  SignalWatch watch;
  {
    py::gil_scoped_release released;
    // A refusal has a code of its own: loading first gives it.
    LoadedPlayer(bytes, rate);
    loudness::MeasureControl control;
    control.cancelled = [&watch] { return watch.Raised(); };
    measured = loudness::MeasureSong(bytes.data(), bytes.size(), rate, measure, error, control);
  }
  if (watch.HasRaised()) watch.Rethrow();
  if (!measured) Raise(QTN_EINVAL, error);
  py::dict out;
  out["integrated_lufs"] = measure.integratedLufs;
  out["true_peak"] = measure.truePeak;
  out["true_peak_dbtp"] = measure.truePeakDbtp;
  out["cut"] = measure.cut;
  return out;
}

// 16-bit stereo frames as a FLAC file's bytes: the same samples, losslessly
// packed, for a notebook's audio element.
py::bytes Flac(py::array_t<int16_t, py::array::c_style | py::array::forcecast> sound, unsigned rate) {
  if (sound.ndim() != 2 || sound.shape(1) != 2) throw py::value_error("the array's shape must be (frames, 2)");
  struct Memory {
    std::string bytes;
    sf_count_t at = 0;
  } memory;
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.at : static_cast<sf_count_t>(m.bytes.size());
    m.at = std::max<sf_count_t>(0, base + offset);
    return m.at;
  };
  io.read = [](void* out, sf_count_t count, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - m.at));
    std::memcpy(out, m.bytes.data() + m.at, static_cast<size_t>(n));
    m.at += n;
    return n;
  };
  io.write = [](const void* in, sf_count_t count, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    const size_t end = static_cast<size_t>(m.at + count);
    if (m.bytes.size() < end) m.bytes.resize(end);
    std::memcpy(m.bytes.data() + m.at, in, static_cast<size_t>(count));
    m.at += count;
    return count;
  };
  io.tell = [](void* user) { return static_cast<Memory*>(user)->at; };
  const int16_t* frames = sound.data();
  const sf_count_t count = static_cast<sf_count_t>(sound.shape(0));
  bool written = false;
  {
    py::gil_scoped_release released;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory)) {
      written = sf_writef_short(file, frames, count) == count;
      written = sf_close(file) == 0 && written;
    }
  }
  if (!written) throw std::runtime_error("the FLAC encoder failed");
  return py::bytes(memory.bytes);
}

// --- Song files, as qtntool writes them (tools/qtntool_pack.cpp, qtntool_midi.cpp). ---

// `qtntool pack` (packed) or `qtntool unpack` of a playable song file.
py::bytes SongFile(py::bytes song, bool packed) {
  std::string bytes = song;
  std::vector<uint8_t> out;
  {
    py::gil_scoped_release released;
    Owned player = LoadedPlayer(bytes, QTN_PLAYER_RATE);
    qtn_song_info info{};
    qtn_player_info(player.get(), &info);
    const uint8_t* rows = nullptr;
    const size_t size = qtn_player_rows(player.get(), &rows);
    const size_t dataOffset = songformat::kHeaderSize + info.comment_length;
    if (!packed && !info.packed) {
      out.assign(bytes.begin(), bytes.end());  // a plain song is written as it was read
    } else {
      std::vector<uint8_t> image(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(dataOffset));
      image.insert(image.end(), rows, rows + size);
      out = packed ? PackSongImage(image.data(), image.size()) : PlainSongImage(image.data(), image.size());
      if (packed && !UnpacksTo(out, rows, size))
        Raise(QTN_EINVAL, "internal error: the packed rows do not unpack to the song's rows");
    }
  }
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

// A MIDI file's bytes to a song file: (song bytes, report). `map` is the
// text of a --map file, or empty; `comment` replaces the file's own when
// `hasComment`.
py::tuple ImportMidi(py::bytes midiFile, unsigned voices, unsigned tickRate, const std::string& map,
                     const std::string& comment, bool hasComment) {
  std::string bytes = midiFile;
  midi::ImportOptions options;
  options.voices = voices;
  options.tickRate = tickRate;
  midi::ImportReport report;
  midi::SongRows song;
  std::vector<uint8_t> file;
  {
    py::gil_scoped_release released;
    try {
      if (!map.empty()) midi::ApplyMap(map, options.map);
    } catch (const midi::MapError& e) {
      throw py::value_error(std::string("mapping: ") + e.what());
    }
    try {
      song = midi::ImportMidi(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options, &report);
    } catch (const midi::FormatError& e) {
      throw EngineError{QTN_EINVAL, std::string("not a usable MIDI file: ") + e.what(), "midi"};
    }
    try {
      // As import-midi writes it, at its default level.
      file = SongFileOf(song, Cp437FromUtf8(hasComment ? comment : song.comment), false, PackLevel::kFast);
    } catch (const std::runtime_error& e) {
      Raise(QTN_EINVAL, e.what());
    }
  }
  py::dict shown;
  shown["notes"] = report.notes;
  shown["dropped"] = report.dropped;
  shown["cut"] = report.cut;
  shown["largest_error_ms"] = report.largestErrorMs;
  shown["file_seconds"] = report.fileSeconds;
  return py::make_tuple(py::bytes(reinterpret_cast<const char*>(file.data()), file.size()), shown);
}

// A playable song file's notes as a MIDI file, as export-midi writes it.
py::bytes ExportMidi(py::bytes songFile) {
  std::string bytes = songFile;
  std::vector<uint8_t> file;
  {
    py::gil_scoped_release released;
    Owned player = LoadedPlayer(bytes, QTN_PLAYER_RATE);
    const midi::SongRows song = SongRowsOf(player.get());
    try {
      file = midi::ExportMidi(song);
    } catch (const midi::FormatError& e) {
      // A song no MIDI file can carry back: a bad argument, not a broken file.
      throw EngineError{QTN_EINVAL, e.what(), "midi"};
    }
  }
  return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

// The overview picture as `qtntool picture` draws it: PNG bytes, or SVG text
// when `svg`. A size or length the picture refuses is a bad argument.
py::bytes Picture(py::bytes songFile, unsigned width, unsigned height, double seconds, long loops, bool thumbnail,
                  unsigned muted, const std::string& title, bool svg) {
  std::string bytes = songFile;
  picture::Options options;
  options.width = width;
  options.height = height;
  options.seconds = seconds;
  options.loops = loops;
  options.thumbnail = thumbnail;
  options.muted = static_cast<uint8_t>(muted);
  options.title = title;
  std::string out, error;
  bool drawn = false;
  {
    py::gil_scoped_release released;
    Owned player = LoadedPlayer(bytes, QTN_PLAYER_RATE);
    if (svg) {
      out = picture::Svg(player.get(), options, error);
      drawn = !out.empty();
    } else {
      picture::Image image;
      picture::Layout layout;
      std::vector<uint8_t> png;
      drawn = picture::Draw(player.get(), options, image, layout, error) && picture::WritePng(image, png, error);
      out.assign(png.begin(), png.end());
    }
  }
  if (!drawn) throw py::value_error(error);
  return py::bytes(out);
}

}  // namespace

PYBIND11_MODULE(_qtn, m) {
  m.doc() = "The native part of qtn; use the qtn package.";
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const EngineError& e) {
      if (!g_raise) {
        PyErr_SetString(PyExc_RuntimeError, e.message.c_str());
        return;
      }
      // qtn._error builds the right qtn.Error subclass; it is raised here.
      py::object made = g_raise(e.code, e.message, e.kind);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
    }
  });
  m.def("_set_error_factory", [](py::object factory) { g_raise = std::move(factory); });
  g_main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  // The factory is a module function; dropping it before the interpreter goes keeps exit clean.
  auto atexit = py::module_::import("atexit");
  atexit.attr("register")(py::cpp_function([] { g_raise = py::object(); }));

  m.attr("PLAYER_RATE") = QTN_PLAYER_RATE;
  m.attr("MIN_RATE") = QTN_MIN_RATE;
  m.attr("MAX_RATE") = QTN_MAX_RATE;
  m.attr("MAX_VOICES") = QTN_MAX_VOICES;
  m.attr("MAX_TICK_RATE") = midi::kMaxTickRate;
  m.attr("MAX_MIDI_BYTES") = midi::kMaxFileBytes;
  m.attr("MEASURE_LIMIT_SECONDS") = loudness::kMeasureLimitSeconds;
  m.attr("PICTURE_MIN_SIDE") = picture::kMinSide;
  m.attr("PICTURE_MAX_SIDE") = picture::kMaxSide;
  m.attr("PICTURE_MAX_SECONDS") = picture::kMaxSeconds;
  m.def("version", [] { return std::string(qtn_version_string()); });
  m.def("strerror", [](int code) { return std::string(qtn_strerror(code)); });

  py::class_<Player>(m, "Player")
      .def(py::init<unsigned>())
      .def_property_readonly("rate", &Player::rate)
      .def("load", &Player::Load)
      .def("render_into", &Player::RenderInto, py::arg("out").noconvert())
      .def("seek_frame", &Player::SeekFrame)
      .def("seek_async", &Player::SeekAsync)
      .def("seek_pending", &Player::SeekPending)
      .def("seek_cancel", &Player::SeekCancel)
      .def("interrupt", &Player::Interrupt)
      .def("position", &Player::Position)
      .def("set_loops", &Player::SetLoops)
      .def("set_end", &Player::SetEnd)
      .def("set_fade", &Player::SetFade)
      .def("mute", &Player::Mute)
      .def("muted", &Player::Muted)
      .def("set_fold", &Player::SetFold)
      .def("load_preset", &Player::LoadPreset)
      .def("song_frames", &Player::SongFrames)
      .def("info", &Player::Info)
      .def("shown_lengths", &Player::ShownLengths)
      .def("rows", &Player::Rows)
      .def("snapshot", &Player::Snapshot);

  m.def("clock_text", [](uint64_t seconds) {
    char text[32];
    qtn_clock_text(seconds, text, sizeof text);
    return std::string(text);
  });
  m.def("title", [](const std::string& comment) {
    char text[QTN_TITLE_BYTES];
    qtn_title(comment.c_str(), text, sizeof text);
    return std::string(text);
  });
  m.def("flac", &Flac);
  m.def("render_song", &RenderSong);
  m.def("loudness", &Loudness);
  m.def("song_file", &SongFile);
  m.def("import_midi", &ImportMidi);
  m.def("export_midi", &ExportMidi);
  m.def("picture", &Picture);
}
