#include "midi/convert.h"

#include <algorithm>
#include <cmath>
#include <numeric>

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

SongRows ImportMidi(const uint8_t* data, size_t size, const ImportOptions& options, ImportReport* report) {
  File file = ReadFile(data, size);
  if (file.format == 2) throw FormatError("format 2 (independent sequences) is not supported");
  const uint64_t rate = std::clamp(options.tickRate, 1u, kMaxTickRate);
  const unsigned voices = std::clamp(options.voices, 1u, static_cast<unsigned>(kMaxVoices));

  // Time is kept exact as num / den seconds. With ticks per quarter, num
  // counts microseconds times the division; with SMPTE, ticks times 1001
  // for the 29.97 rate (coded 29) or times 1.
  const bool smpte = (file.division & 0x8000) != 0;
  uint64_t den, perTick;
  if (smpte) {
    const int fps = -static_cast<int8_t>(file.division >> 8);
    const uint64_t ticksPerFrame = file.division & 0xFF;
    den = (fps == 29 ? 30000 : fps) * ticksPerFrame;
    perTick = fps == 29 ? 1001 : 1;
  } else {
    den = file.division * 1000000ull;
    perTick = kDefaultTempo;
  }
  const Wide limit = static_cast<Wide>(kMaxSongSeconds) * den;

  struct Ref {
    uint64_t tick;
    uint32_t track, index;
  };
  std::vector<Ref> order;
  for (uint32_t t = 0; t < file.tracks.size(); ++t)
    for (uint32_t i = 0; i < file.tracks[t].events.size(); ++i) order.push_back({file.tracks[t].events[i].tick, t, i});
  // Tracks in file order at equal ticks, so the first track's tempo comes first.
  std::stable_sort(order.begin(), order.end(), [](const Ref& a, const Ref& b) { return a.tick < b.tick; });

  std::vector<Timed> timed;
  timed.reserve(order.size());
  std::vector<std::string> lines;
  int64_t loopStart = -1, loopEnd = -1;
  uint32_t lastNoteRow = 0;
  bool anyNote = false;
  double largestError = 0;
  Wide num = 0;
  uint64_t lastTick = 0;
  uint64_t notes = 0;
  auto rowOf = [&](Wide at) { return static_cast<uint64_t>((at * rate * 2 + den) / (2 * static_cast<Wide>(den))); };

  for (const Ref& ref : order) {
    num += static_cast<Wide>(ref.tick - lastTick) * perTick;
    lastTick = ref.tick;
    if (num > limit)
      throw FormatError("the file lasts over " + std::to_string(static_cast<int>(kMaxSongSeconds / 3600)) +
                        " hours, longer than a song may be");
    const Event& event = file.tracks[ref.track].events[ref.index];
    const uint32_t row = static_cast<uint32_t>(rowOf(num));
    if (event.IsChannel()) {
      double exact = static_cast<double>(num * rate) / static_cast<double>(den);
      largestError = std::max(largestError, std::fabs(exact - row) * 1000.0 / static_cast<double>(rate));
      if (event.Kind() == 0x90 && event.data2 > 0) {
        ++notes;
        lastNoteRow = std::max(lastNoteRow, row);
        anyNote = true;
      }
      if (event.Kind() == 0xB0 && event.data1 == options.map.loopController && loopStart < 0) loopStart = row;
      timed.push_back({row, event.status, event.data1, event.data2});
      continue;
    }
    if (!event.IsMeta()) continue;
    const std::string payload = file.PayloadOf(event);
    switch (event.data1) {
      case kMetaTempo:
        if (event.length != 3) throw FormatError("a tempo event of " + std::to_string(event.length) + " bytes, not 3");
        if (smpte) break;  // SMPTE time does not follow the tempo
        perTick = static_cast<uint64_t>(static_cast<uint8_t>(payload[0])) << 16 |
                  static_cast<uint8_t>(payload[1]) << 8 | static_cast<uint8_t>(payload[2]);
        if (perTick == 0) throw FormatError("a tempo of 0 at tick " + std::to_string(ref.tick));
        break;
      case kMetaMarker: {
        std::string name = Lowered(TextLine(payload));
        if (name == "loopstart" && loopStart < 0) loopStart = row;
        if (name == "loopend" && loopEnd < 0) loopEnd = row;
        break;
      }
      case kMetaTrackName:
        if (ref.track != 0) break;
        [[fallthrough]];
      case kMetaText:
      case kMetaCopyright: {
        std::string line = TextLine(payload);
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        break;
      }
      default: break;
    }
  }

  uint64_t rowCount = std::max<uint64_t>(rowOf(num), anyNote ? lastNoteRow + 1ull : 1ull);
  if (loopEnd > 0) rowCount = static_cast<uint64_t>(loopEnd);
  if (loopStart < 0 || static_cast<uint64_t>(loopStart) >= rowCount) loopStart = 0;
  const uint64_t rowBytes = voices * kRowBytesPerVoice;
  if (rowCount * rowBytes > QTN_MAX_ROW_BYTES)
    throw FormatError("the song would take " + std::to_string(rowCount * rowBytes) + " bytes of rows, more than a song may");

  SongRows song;
  song.voices = voices;
  song.tickRate = static_cast<unsigned>(rate);
  song.loopRow = static_cast<uint32_t>(loopStart);
  for (const std::string& line : lines) song.comment += (song.comment.empty() ? "" : "\n") + line;
  song.rows.resize(rowCount * rowBytes);
  Mapper mapper(options.map, static_cast<int>(voices));
  size_t next = 0;
  for (uint64_t r = 0; r < rowCount; ++r) {
    for (; next < timed.size() && timed[next].row == r; ++next)
      mapper.Message(timed[next].status, timed[next].data1, timed[next].data2);
    mapper.Row(song.rows.data() + r * rowBytes);
  }
  if (report != nullptr) {
    report->notes = notes;
    report->dropped = mapper.dropped() + (notes - mapper.notes());
    report->cut = mapper.cut();
    report->largestErrorMs = largestError;
    report->fileSeconds = static_cast<double>(num) / static_cast<double>(den);
  }
  return song;
}

namespace {

class TrackWriter {
 public:
  TrackWriter(Track& track, uint8_t channel) : track_(track), channel_(channel) {}

  void Send(uint64_t tick, uint8_t kind, uint8_t data1, uint8_t data2 = 0) {
    Event event;
    event.tick = tick;
    event.status = static_cast<uint8_t>(kind | channel_);
    event.data1 = data1 & 0x7F;
    event.data2 = data2 & 0x7F;
    track_.events.push_back(event);
  }
  void Control(uint64_t tick, uint8_t number, uint8_t value) { Send(tick, 0xB0, number, value); }

 private:
  Track& track_;
  uint8_t channel_;
};

int EffectivePulse(uint8_t waveform, uint8_t pulse) { return waveform != 0 ? 127 : pulse; }

// The program whose default patch is nearest the row's sound: noise first,
// then the pulse width the engine plays.
uint8_t ProgramFor(const MapTable& table, bool noise, uint8_t waveform, uint8_t pulse) {
  int best = 0, bestScore = 1 << 30;
  for (int p = 0; p < kPrograms; ++p) {
    const Patch& patch = table.programs[p];
    int score = (patch.noise != noise ? 1000 : 0) +
                std::abs(EffectivePulse(patch.waveform, patch.pulseWidth) - EffectivePulse(waveform, pulse));
    if (score < bestScore) best = p, bestScore = score;
  }
  return static_cast<uint8_t>(best);
}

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

std::vector<uint8_t> ExportMidi(const SongRows& song) {
  const uint64_t rate = std::max(1u, song.tickRate);
  const uint32_t rowCount = song.RowCount();
  // Rows per quarter near 120 bpm (half a second) that make the tempo a
  // whole number of microseconds, so that every row starts on an exact tick.
  const uint64_t step = rate / std::gcd(rate, uint64_t{1000000});
  uint64_t rowsPerQuarter = std::max<uint64_t>(1, (rate / 2 + step - 1) / step) * step;
  if (rowsPerQuarter > 32767) rowsPerQuarter = std::clamp<uint64_t>(rate / 2, 1, 32767);
  const uint64_t tempo = std::clamp<uint64_t>((rowsPerQuarter * 1000000 + rate / 2) / rate, 1, 0xFFFFFF);
  const uint64_t ticksPerRow = std::max<uint64_t>(1, 480 / rowsPerQuarter);
  const uint64_t endTick = rowCount * ticksPerRow;

  File file;
  file.format = 1;
  file.division = static_cast<uint16_t>(rowsPerQuarter * ticksPerRow);
  file.tracks.resize(1 + song.voices);
  Track& conductor = file.tracks[0];
  file.AddMeta(conductor, 0, kMetaTempo,
               std::string{static_cast<char>(tempo >> 16), static_cast<char>(tempo >> 8), static_cast<char>(tempo)});
  if (!song.comment.empty()) file.AddMeta(conductor, 0, kMetaText, song.comment);
  file.AddMeta(conductor, song.loopRow * ticksPerRow, kMetaMarker, "loopStart");
  file.AddMeta(conductor, endTick, kMetaEndOfTrack, "");

  const MapTable table = DefaultMap();
  const size_t rowBytes = song.voices * kRowBytesPerVoice;
  for (unsigned v = 0; v < song.voices; ++v) {
    Track& track = file.tracks[1 + v];
    file.AddMeta(track, 0, kMetaTrackName, "voice " + std::to_string(v + 1));
    TrackWriter out(track, static_cast<uint8_t>(v));  // channels 1-8: never the drum channel
    // Pitch-bend range 2 semitones, full channel volume.
    out.Control(0, 101, 0);
    out.Control(0, 100, 0);
    out.Control(0, 6, 2);
    out.Control(0, 38, 0);
    out.Control(0, 7, 127);
    int key = -1, bend = 8192, program = 0, pan = 64, brightness = -1, velocity = 0;
    int64_t expression = -1;
    uint16_t tone = 0;
    for (uint32_t r = 0; r <= rowCount; ++r) {
      const uint64_t tick = r * ticksPerRow;
      // One pass beyond the last row ends the last note.
      const uint8_t* row = r < rowCount ? song.rows.data() + r * rowBytes + v * kRowBytesPerVoice : nullptr;
      const uint16_t pitchWord = row != nullptr ? static_cast<uint16_t>(row[0] | row[1] << 8) : 0;
      const uint8_t volume = row != nullptr ? row[4] : 0;
      if (key >= 0 && (volume == 0 || (pitchWord & 0x0FFF) != tone)) {
        out.Send(tick, 0x80, static_cast<uint8_t>(key), 0);
        key = -1;
      }
      if (volume == 0) continue;
      uint8_t left = pitchWord >> 14, right = (pitchWord >> 12) & 3;
      if (PanOfLevels(left, right) != pan) out.Control(tick, 10, static_cast<uint8_t>(pan = PanOfLevels(left, right)));
      if (row[5] >> 1 != brightness) out.Control(tick, 74, static_cast<uint8_t>(brightness = row[5] >> 1));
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
          out.Send(tick, 0xE0, static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7));
        }
        const int newProgram = ProgramFor(table, (tone >> 11) & 1, row[3], row[2]);
        if (newProgram != program) out.Send(tick, 0xC0, static_cast<uint8_t>(program = newProgram));
      }
      const int64_t wanted = ExpressionFor(static_cast<uint8_t>(velocity), volume);
      if (wanted != expression) {
        expression = wanted;
        out.Control(tick, 11, static_cast<uint8_t>(expression >> 7));
        out.Control(tick, 43, static_cast<uint8_t>(expression & 0x7F));
      }
      if (starts) out.Send(tick, 0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
    }
    file.AddMeta(track, endTick, kMetaEndOfTrack, "");
  }
  return WriteFile(file);
}

}  // namespace midi
