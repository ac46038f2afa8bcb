#include "midi/convert.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "qtn.h"

namespace midi {
namespace {

using Wide = unsigned __int128;

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note, 120 bpm

// A channel message placed on its row.
struct Timed {
  uint32_t row;
  uint8_t status, data1, data2;
};

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
    if (more == 4) return false;
    for (size_t k = 1; k <= more; ++k)
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

// MIDI files name no text encoding: UTF-8 where it is valid, else Latin-1.
// Control characters go, and so do spaces at either end.
std::string TextLine(const std::string& bytes) {
  std::string text;
  bool utf8 = IsUtf8(bytes);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) continue;
    if (utf8 || b < 0x80) {
      text += ch;
    } else {
      text += static_cast<char>(0xC0 | b >> 6);
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Lowered(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

namespace {

// The time base: exact time as num / den seconds. With ticks per quarter,
// num counts microseconds times the division; with SMPTE, ticks times 1001
// for the 29.97 rate (coded 29) or times 1.
struct TimeBase {
  bool smpte = false;
  uint64_t den = 0;
  uint64_t firstPerTick = 0;  // num per tick before any tempo event

  explicit TimeBase(uint16_t division) {
    smpte = (division & 0x8000) != 0;
    if (smpte) {
      const int fps = -static_cast<int8_t>(division >> 8);
      const uint64_t ticksPerFrame = division & 0xFF;
      den = (fps == 29 ? 30000 : fps) * ticksPerFrame;
      firstPerTick = fps == 29 ? 1001 : 1;
    } else {
      den = division * 1000000ull;
      firstPerTick = kDefaultTempo;
    }
  }
};

// The merge: every track's events in one time order, read as they go, the
// tracks in file order at equal ticks so that the first track's tempo comes
// first. Keeps the time as it goes, so each event comes with its row.
class Merge {
 public:
  Merge(const uint8_t* data, const Chunks& chunks, const TimeBase& base, uint64_t rate)
      : data_(data), base_(base), rate_(rate), perTick_(base.firstPerTick),
        limit_(static_cast<Wide>(kMaxSongSeconds) * base.den) {
    readers_.reserve(chunks.tracks.size());
    for (const Chunks::Range& range : chunks.tracks) readers_.emplace_back(data, range);
    for (uint32_t t = 0; t < readers_.size(); ++t) Refill(t);
  }

  // The next event and its track; false after the last.
  bool Next(Event& event, uint32_t& track) {
    if (heads_.empty()) return false;
    std::pop_heap(heads_.begin(), heads_.end(), Later);
    const Head head = heads_.back();
    heads_.pop_back();
    event = head.event;
    track = head.track;
    Refill(track);
    num_ += static_cast<Wide>(event.tick - lastTick_) * perTick_;
    lastTick_ = event.tick;
    if (num_ > limit_)
      throw FormatError("the file lasts over " + std::to_string(static_cast<int>(kMaxSongSeconds / 3600)) +
                        " hours, longer than a song may be");
    if (event.IsMeta() && event.data1 == kMetaTempo) {
      if (event.length != 3) throw FormatError("a tempo event of " + std::to_string(event.length) + " bytes, not 3");
      if (!base_.smpte) {  // SMPTE time does not follow the tempo
        const uint8_t* p = data_ + event.offset;
        perTick_ = static_cast<uint64_t>(p[0]) << 16 | p[1] << 8 | p[2];
        if (perTick_ == 0) throw FormatError("a tempo of 0 at tick " + std::to_string(event.tick));
      }
    }
    return true;
  }

  // The time of the last event, and the row nearest it.
  Wide num() const { return num_; }
  uint64_t Row() const { return static_cast<uint64_t>((num_ * rate_ * 2 + base_.den) / (2 * static_cast<Wide>(base_.den))); }
  // How far the last event moved to its row, in milliseconds.
  double ErrorMs() const {
    double exact = static_cast<double>(num_ * rate_) / static_cast<double>(base_.den);
    return std::fabs(exact - static_cast<double>(Row())) * 1000.0 / static_cast<double>(rate_);
  }
  std::string Payload(const Event& event) const {
    return std::string(reinterpret_cast<const char*>(data_) + event.offset, event.length);
  }

 private:
  struct Head {
    Event event;
    uint32_t track;
  };
  static bool Later(const Head& a, const Head& b) {
    return a.event.tick != b.event.tick ? a.event.tick > b.event.tick : a.track > b.track;
  }
  void Refill(uint32_t track) {
    Head head{Event(), track};
    if (!readers_[track].Next(head.event)) return;
    heads_.push_back(head);
    std::push_heap(heads_.begin(), heads_.end(), Later);
  }

  const uint8_t* data_;
  const TimeBase base_;
  const uint64_t rate_;
  uint64_t perTick_;
  const Wide limit_;
  Wide num_ = 0;
  uint64_t lastTick_ = 0;
  std::vector<TrackReader> readers_;
  std::vector<Head> heads_;  // a heap of each track's next event
};

// Characters of UTF-8 text, as the code page 437 comment counts them.
size_t Characters(const std::string& text) {
  size_t n = 0;
  for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

// The scan: everything about the song but its rows, from one pass over the
// merged events.
struct Scan {
  int64_t loopStart = -1, loopEnd = -1;
  uint32_t lastNoteRow = 0;
  bool anyNote = false;
  uint64_t notes = 0;
  double largestError = 0;
  Wide endNum = 0;
  uint64_t endRow = 0;
  std::string comment;
  unsigned fileRate = 0, fileVoices = 0;  // as export-midi recorded them, 0 if not
};

// The comment's distinct lines in order, in one pass: a set of the lines
// met, and nothing more once the comment is full.
class CommentLines {
 public:
  void Add(std::string line, std::string& comment) {
    if (line.empty() || full_ || !seen_.insert(line).second) return;
    const size_t chars = Characters(line) + (comment.empty() ? 0 : 1);
    if (chars_ + chars > kMaxCommentChars) {
      full_ = true;
      return;
    }
    chars_ += chars;
    comment += (comment.empty() ? "" : "\n") + line;
  }

 private:
  std::unordered_set<std::string> seen_;
  size_t chars_ = 0;
  bool full_ = false;
};

// The song's own rate and voices, from export-midi's sequencer event.
bool ReadSongEvent(const std::string& payload, unsigned& rate, unsigned& voices) {
  if (payload.size() != sizeof kSongEventTag + 3 || payload.compare(0, sizeof kSongEventTag, kSongEventTag, sizeof kSongEventTag) != 0)
    return false;
  const unsigned r = static_cast<uint8_t>(payload[sizeof kSongEventTag]) << 8 | static_cast<uint8_t>(payload[sizeof kSongEventTag + 1]);
  const unsigned v = static_cast<uint8_t>(payload[sizeof kSongEventTag + 2]);
  if (r < 1 || r > QTN_PLAYER_RATE || v < 1 || v > static_cast<unsigned>(kMaxVoices)) return false;
  rate = r;
  voices = v;
  return true;
}

Scan ScanEvents(Merge merge, uint8_t loopController) {
  Scan scan;
  CommentLines lines;
  Event event;
  uint32_t track = 0;
  while (merge.Next(event, track)) {
    const uint32_t row = static_cast<uint32_t>(merge.Row());
    if (event.IsChannel()) {
      scan.largestError = std::max(scan.largestError, merge.ErrorMs());
      if (event.Kind() == 0x90 && event.data2 > 0) {
        ++scan.notes;
        scan.lastNoteRow = std::max(scan.lastNoteRow, row);
        scan.anyNote = true;
      }
      if (event.Kind() == 0xB0 && event.data1 == loopController && scan.loopStart < 0) scan.loopStart = row;
      continue;
    }
    if (!event.IsMeta()) continue;
    switch (event.data1) {
      case kMetaMarker: {
        std::string name = Lowered(TextLine(merge.Payload(event)));
        if (name == "loopstart" && scan.loopStart < 0) scan.loopStart = row;
        if (name == "loopend" && scan.loopEnd < 0) scan.loopEnd = row;
        break;
      }
      case kMetaTrackName:
        if (track != 0) break;
        [[fallthrough]];
      case kMetaText:
      case kMetaCopyright:
        lines.Add(TextLine(merge.Payload(event)), scan.comment);
        break;
      case kMetaSequencer:
        if (scan.fileRate == 0) ReadSongEvent(merge.Payload(event), scan.fileRate, scan.fileVoices);
        break;
      default: break;
    }
  }
  scan.endNum = merge.num();
  scan.endRow = merge.Row();
  return scan;
}

// The rows: the channel messages fed to the mapper row by row, up to
// `rowCount`.
void MapRows(Merge merge, Mapper& mapper, uint64_t rowCount, size_t rowBytes, uint8_t* rows) {
  uint64_t next = 0;
  Event event;
  uint32_t track = 0;
  while (merge.Next(event, track)) {
    if (!event.IsChannel()) continue;
    const uint64_t row = merge.Row();
    if (row >= rowCount) break;
    for (; next < row; ++next) mapper.Row(rows + next * rowBytes);
    mapper.Message(event.status, event.data1, event.data2);
  }
  for (; next < rowCount; ++next) mapper.Row(rows + next * rowBytes);
}

}  // namespace

SongRows ImportMidi(const uint8_t* data, size_t size, const ImportOptions& options, ImportReport* report) {
  // Every event read once in file order first, so a broken file is refused
  // for its first fault before anything else.
  const Chunks chunks = ReadChunks(data, size);
  for (const Chunks::Range& range : chunks.tracks) {
    TrackReader reader(data, range);
    Event event;
    while (reader.Next(event)) {
    }
  }
  if (chunks.format == 2) throw FormatError("format 2 (independent sequences) is not supported");
  const TimeBase base(chunks.division);

  // The file's own rate, where export-midi recorded one, unless asked for
  // another; the rows depend on it, so a second scan finds them if it differs.
  uint64_t rate = options.tickRate != 0 ? std::clamp(options.tickRate, 1u, kMaxTickRate) : kDefaultTickRate;
  Scan scan = ScanEvents(Merge(data, chunks, base, rate), static_cast<uint8_t>(options.map.loopController));
  unsigned voices = options.voices != 0 ? options.voices : kMaxVoices;
  if (options.voices == 0 && scan.fileVoices != 0) voices = scan.fileVoices;
  voices = std::clamp(voices, 1u, static_cast<unsigned>(kMaxVoices));
  if (options.tickRate == 0 && scan.fileRate != 0 && scan.fileRate != rate) {
    rate = scan.fileRate;
    scan = ScanEvents(Merge(data, chunks, base, rate), static_cast<uint8_t>(options.map.loopController));
  }

  uint64_t rowCount = std::max<uint64_t>(scan.endRow, scan.anyNote ? scan.lastNoteRow + 1ull : 1ull);
  if (scan.loopEnd > 0) rowCount = static_cast<uint64_t>(scan.loopEnd);
  if (scan.loopStart < 0 || static_cast<uint64_t>(scan.loopStart) >= rowCount) scan.loopStart = 0;
  const uint64_t rowBytes = voices * kRowBytesPerVoice;
  if (rowCount * rowBytes > QTN_MAX_ROW_BYTES)
    throw FormatError("the song would take " + std::to_string(rowCount * rowBytes) + " bytes of rows, more than a song may");

  SongRows song;
  song.voices = voices;
  song.tickRate = static_cast<unsigned>(rate);
  song.loopRow = static_cast<uint32_t>(scan.loopStart);
  song.comment = std::move(scan.comment);
  song.rows.resize(rowCount * rowBytes);
  Mapper mapper(&options.map, static_cast<int>(voices));
  MapRows(Merge(data, chunks, base, rate), mapper, rowCount, rowBytes, song.rows.data());
  if (report != nullptr) {
    report->notes = scan.notes;
    report->dropped = mapper.dropped() + (scan.notes - mapper.notes());
    report->cut = mapper.cut();
    report->arpeggiated = mapper.arpeggiated();
    report->largestErrorMs = scan.largestError;
    report->fileSeconds = static_cast<double>(scan.endNum) / static_cast<double>(base.den);
  }
  return song;
}

namespace {

// Where a voice's events go: into a track, or only counted, as WriteFile
// would write them, so that a file's size is known before it is built.
class TrackWriter {
 public:
  explicit TrackWriter(Track& track) : track_(&track) {}
  // Counts, and stops counting once past `stopAbove` bytes.
  explicit TrackWriter(uint64_t stopAbove) : stopAbove_(stopAbove) {}

  void Send(uint64_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0) {
    if (track_ == nullptr) {
      Count(tick, (status & 0xE0) == 0xC0 ? 2 : 3);
      return;
    }
    Event event;
    event.tick = tick;
    event.status = status;
    event.data1 = data1 & 0x7F;
    event.data2 = data2 & 0x7F;
    track_->events.push_back(event);
  }
  // The bytes counted so far.
  uint64_t bytes() const { return bytes_; }
  bool Full() const { return bytes_ > stopAbove_; }
  // Counts an event of `size` bytes after its delta time.
  void Count(uint64_t tick, uint64_t size) {
    uint64_t delta = tick > tick_ ? tick - tick_ : 0;
    tick_ = std::max(tick, tick_);
    for (; delta > kMaxDelta; delta -= kMaxDelta) bytes_ += 7;  // WriteFile's bridging text event
    bytes_ += NumberBytes(delta) + size;
  }
  static uint64_t NumberBytes(uint64_t value) {
    uint64_t n = 1;
    for (; value >= 0x80; value >>= 7) ++n;
    return n;
  }

 private:
  Track* track_ = nullptr;
  uint64_t stopAbove_ = UINT64_MAX;
  uint64_t tick_ = 0;
  uint64_t bytes_ = 0;
};

int EffectivePulse(uint8_t waveform, uint8_t pulse) { return waveform != 0 ? 127 : pulse; }

// The program whose patch is nearest a row's sound: noise first, then the
// pulse width the engine plays. Worked out once for every sound a row can
// have, as a note start asks for each.
class ProgramChooser {
 public:
  explicit ProgramChooser(const MapTable& table) {
    for (int noise = 0; noise < 2; ++noise)
      for (int pulse = 0; pulse < 256; ++pulse) {
        int best = 0, bestScore = 1 << 30;
        for (int p = 0; p < kPrograms; ++p) {
          const Patch& patch = table.programs[p];
          int score = (patch.noise != (noise != 0) ? 1000 : 0) + std::abs(EffectivePulse(patch.waveform, patch.pulseWidth) - pulse);
          if (score < bestScore) best = p, bestScore = score;
        }
        best_[noise][pulse] = static_cast<uint8_t>(best);
      }
  }
  uint8_t operator()(bool noise, uint8_t waveform, uint8_t pulse) const {
    return best_[noise ? 1 : 0][EffectivePulse(waveform, pulse)];
  }

 private:
  uint8_t best_[2][256];
};

// The pan whose levels are `left` and `right`; equal levels centre it.
uint8_t PanOfLevels(uint8_t left, uint8_t right) {
  static constexpr int kDistance[4] = {0, 28, 50, 64};
  if (left == right) return 64;
  int pan = right > left ? 64 - kDistance[right - left] : 64 + kDistance[left - right];
  return static_cast<uint8_t>(std::clamp(pan, 0, 127));
}

// The 14-bit expression that gives `volume` at `velocity` and full channel
// volume; the velocity is high enough for one to exist.
uint32_t ExpressionFor(uint8_t velocity, uint8_t volume) {
  int64_t guess = static_cast<int64_t>(volume) * 127 * kFullController / (255 * velocity);
  for (int64_t e = std::max<int64_t>(0, guess - 2); e <= std::min<int64_t>(kFullController, guess + 3); ++e)
    if (VolumeOf(velocity, kFullController, static_cast<uint32_t>(e)) == volume) return static_cast<uint32_t>(e);
  return static_cast<uint32_t>(std::clamp<int64_t>(guess, 0, kFullController));
}

}  // namespace

namespace {

// How export-midi lays a song's rows on the file's ticks.
struct ExportTiming {
  uint64_t rate, tempo, rowsPerQuarter, ticksPerRow;
};

ExportTiming TimingOf(const SongRows& song) {
  ExportTiming t;
  t.rate = std::max(1u, song.tickRate);
  // Rows per quarter near 120 bpm (half a second) that make the tempo a
  // whole number of microseconds, so that every row starts on an exact tick.
  const uint64_t step = t.rate / std::gcd(t.rate, uint64_t{1000000});
  t.rowsPerQuarter = std::max<uint64_t>(1, (t.rate / 2 + step - 1) / step) * step;
  if (t.rowsPerQuarter > 32767) t.rowsPerQuarter = std::clamp<uint64_t>(t.rate / 2, 1, 32767);
  t.tempo = std::clamp<uint64_t>((t.rowsPerQuarter * 1000000 + t.rate / 2) / t.rate, 1, 0xFFFFFF);
  t.ticksPerRow = std::max<uint64_t>(1, 480 / t.rowsPerQuarter);
  return t;
}

// Voice `v`'s channel events, after its track's name and before its end.
void VoiceEvents(const SongRows& song, unsigned v, const ProgramChooser& programFor, uint64_t ticksPerRow,
                 TrackWriter& out) {
  const uint32_t rowCount = song.RowCount();
  const size_t rowBytes = song.voices * kRowBytesPerVoice;
  const uint8_t channel = static_cast<uint8_t>(v);  // channels 1-8: never the drum channel
  auto control = [&](uint64_t tick, uint8_t number, uint8_t value) { out.Send(tick, 0xB0 | channel, number, value); };
  // Pitch-bend range 2 semitones, full channel volume.
  control(0, 101, 0);
  control(0, 100, 0);
  control(0, 6, 2);
  control(0, 38, 0);
  control(0, 7, 127);
  int key = -1, bend = 8192, program = 0, pan = 64, brightness = -1, velocity = 0;
  int64_t expression = -1;
  uint16_t tone = 0;
  for (uint32_t r = 0; r <= rowCount && !out.Full(); ++r) {
    const uint64_t tick = r * ticksPerRow;
    // One pass beyond the last row ends the last note.
    const uint8_t* row = r < rowCount ? song.rows.data() + r * rowBytes + v * kRowBytesPerVoice : nullptr;
    const uint16_t pitchWord = row != nullptr ? static_cast<uint16_t>(row[0] | row[1] << 8) : 0;
    const uint8_t volume = row != nullptr ? row[4] : 0;
    if (key >= 0 && (volume == 0 || (pitchWord & 0x0FFF) != tone)) {
      out.Send(tick, 0x80 | channel, static_cast<uint8_t>(key), 0);
      key = -1;
    }
    if (volume == 0) continue;
    uint8_t left = pitchWord >> 14, right = (pitchWord >> 12) & 3;
    if (PanOfLevels(left, right) != pan) control(tick, 10, static_cast<uint8_t>(pan = PanOfLevels(left, right)));
    if (row[5] >> 1 != brightness) control(tick, 74, static_cast<uint8_t>(brightness = row[5] >> 1));
    const bool starts = key < 0;
    if (starts) {
      // A new note: its velocity reaches the loudest row it lasts for,
      // and the expression sets each row below that.
      tone = pitchWord & 0x0FFF;
      uint8_t loudest = volume;
      for (uint32_t n = r + 1; n < rowCount; ++n) {
        const uint8_t* later = song.rows.data() + n * rowBytes + v * kRowBytesPerVoice;
        if (later[4] == 0 || ((later[0] | later[1] << 8) & 0x0FFF) != tone) break;
        loudest = std::max(loudest, later[4]);
      }
      velocity = std::max(1, (loudest * 127 + 254) / 255);
      const double exactKey = KeyOfStep(tone & 0x07FF);
      key = std::clamp(static_cast<int>(std::lround(exactKey)), 0, 127);
      const int newBend = std::clamp(8192 + static_cast<int>(std::lround((exactKey - key) / 2.0 * 8192.0)), 0, 16383);
      if (newBend != bend) {
        bend = newBend;
        out.Send(tick, 0xE0 | channel, static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7));
      }
      const int newProgram = programFor((tone >> 11) & 1, row[3], row[2]);
      if (newProgram != program) out.Send(tick, 0xC0 | channel, static_cast<uint8_t>(program = newProgram));
    }
    const int64_t wanted = ExpressionFor(static_cast<uint8_t>(velocity), volume);
    if (wanted != expression) {
      expression = wanted;
      control(tick, 11, static_cast<uint8_t>(expression >> 7));
      control(tick, 43, static_cast<uint8_t>(expression & 0x7F));
    }
    if (starts) out.Send(tick, 0x90 | channel, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
  }
}

std::string VoiceName(unsigned v) { return "voice " + std::to_string(v + 1); }

std::string SongEvent(const SongRows& song, uint64_t rate) {
  std::string own(kSongEventTag, sizeof kSongEventTag);
  own += {static_cast<char>(rate >> 8), static_cast<char>(rate), static_cast<char>(song.voices)};
  return own;
}

// A meta event's bytes after its delta time.
uint64_t MetaBytes(size_t length) { return 2 + TrackWriter::NumberBytes(length) + length; }

}  // namespace

uint64_t ExportedMidiBytes(const SongRows& song, uint64_t stopAbove) {
  const ExportTiming timing = TimingOf(song);
  const uint64_t endTick = song.RowCount() * timing.ticksPerRow;
  uint64_t bytes = 14 + 8 * (1 + uint64_t{song.voices});  // the header, and each track's chunk header
  TrackWriter conductor(stopAbove);
  conductor.Count(0, MetaBytes(3));
  if (!song.comment.empty()) conductor.Count(0, MetaBytes(song.comment.size()));
  conductor.Count(0, MetaBytes(SongEvent(song, timing.rate).size()));
  conductor.Count(song.loopRow * timing.ticksPerRow, MetaBytes(9));  // "loopStart"
  conductor.Count(endTick, MetaBytes(0));
  bytes += conductor.bytes();
  const ProgramChooser programFor(DefaultMap());
  for (unsigned v = 0; v < song.voices && bytes <= stopAbove; ++v) {
    TrackWriter track(stopAbove - bytes);
    track.Count(0, MetaBytes(VoiceName(v).size()));
    VoiceEvents(song, v, programFor, timing.ticksPerRow, track);
    track.Count(endTick, MetaBytes(0));
    bytes += track.bytes();
  }
  return bytes;
}

std::vector<uint8_t> ExportMidi(const SongRows& song) {
  const ExportTiming timing = TimingOf(song);
  const uint64_t rate = timing.rate;
  const uint32_t rowCount = song.RowCount();
  // What the importer could not read back is refused before anything is
  // built: the length from the rows, the size from a count of the bytes.
  if (static_cast<double>(rowCount) / static_cast<double>(rate) > kMaxSongSeconds)
    throw FormatError("the song lasts " + std::to_string(rowCount / rate) + " s, over the " +
                      std::to_string(static_cast<int>(kMaxSongSeconds / 3600)) + " hours a MIDI import accepts");
  if (ExportedMidiBytes(song, kMaxFileBytes) > kMaxFileBytes)
    throw FormatError("the MIDI file would take over " + std::to_string(kMaxFileBytes) +
                      " bytes, more than a MIDI import accepts");
  const uint64_t endTick = rowCount * timing.ticksPerRow;

  File file;
  file.format = 1;
  file.division = static_cast<uint16_t>(timing.rowsPerQuarter * timing.ticksPerRow);
  file.tracks.resize(1 + song.voices);
  Track& conductor = file.tracks[0];
  const uint64_t tempo = timing.tempo;
  file.AddMeta(conductor, 0, kMetaTempo,
               std::string{static_cast<char>(tempo >> 16), static_cast<char>(tempo >> 8), static_cast<char>(tempo)});
  if (!song.comment.empty()) file.AddMeta(conductor, 0, kMetaText, song.comment);
  // The rows per second and voices, so that a plain import restores both.
  file.AddMeta(conductor, 0, kMetaSequencer, SongEvent(song, rate));
  file.AddMeta(conductor, song.loopRow * timing.ticksPerRow, kMetaMarker, "loopStart");
  file.AddMeta(conductor, endTick, kMetaEndOfTrack, "");

  const ProgramChooser programFor(DefaultMap());
  for (unsigned v = 0; v < song.voices; ++v) {
    Track& track = file.tracks[1 + v];
    file.AddMeta(track, 0, kMetaTrackName, VoiceName(v));
    TrackWriter out(track);
    VoiceEvents(song, v, programFor, timing.ticksPerRow, out);
    file.AddMeta(track, endTick, kMetaEndOfTrack, "");
  }
  return WriteFile(file);
}

}  // namespace midi
