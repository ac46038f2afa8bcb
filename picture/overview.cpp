#include "picture/overview.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "console/console.h"

namespace picture {
namespace {

// Ticks are counted at the player's rate, where a tick lasts SamplesPerTick
// frames whatever the output rate (the engine's own rule).
constexpr uint64_t kPlayerRate = QTN_PLAYER_RATE;

// The frame around the lanes when there is text: the title band above
// (title, loop marks), the time axis below, the voice numbers to the left.
constexpr unsigned kTitleBand = 16;
constexpr unsigned kAxisBand = 16;
constexpr unsigned kLabelColumn = 12;
constexpr unsigned kRightMargin = 4;
constexpr unsigned kDefaultLane = 40;
// A lane's content must hold a glyph (with text) or a note (thumbnail).
constexpr unsigned kMinLaneText = 8;
constexpr unsigned kMinLaneThumbnail = 1;
// Lanes at least this tall keep their two bottom rows for the level strip.
constexpr unsigned kMinLaneForStrip = 16;
constexpr unsigned kGlyph = kGlyphSize;

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kBackground{14, 14, 20};
constexpr Rgb kLoopShade{30, 30, 50};
constexpr Rgb kGrid{38, 38, 50};
constexpr Rgb kSeparator{60, 60, 76};
constexpr Rgb kLoopMark{255, 214, 0};
constexpr Rgb kTitleText{224, 224, 224};
constexpr Rgb kAxisText{168, 168, 180};
constexpr Rgb kNoise{236, 236, 236};
constexpr Rgb kGhost{112, 112, 124};
constexpr Rgb kStripLeft{110, 196, 255};
constexpr Rgb kStripRight{255, 168, 100};
constexpr Rgb kMutedLabel{90, 90, 100};
// A cut picture ends in a dashed line: dashes this long and wide.
constexpr Rgb kCutMark{255, 64, 64};
constexpr unsigned kCutDash = 4;
constexpr unsigned kCutWidth = 2;
constexpr std::array<Rgb, QTN_MAX_VOICES> kVoiceColour{{
    {255, 96, 96}, {255, 176, 64}, {236, 228, 80}, {96, 224, 96},
    {64, 208, 224}, {100, 144, 255}, {184, 112, 255}, {255, 112, 208},
}};

// What a mark shows, in the order they are painted (later on top).
enum Kind : uint8_t { kGhostNote, kTone, kNoiseNote, kLeftStrip, kRightStrip };

// One mark in one pixel column of one lane: a note at y (noteHeight rows)
// or one row of the level strip; level 0 .. 255 is its intensity.
struct Mark {
  uint32_t x;
  uint8_t lane;
  Kind kind;
  uint8_t level;
  uint32_t y;
};

struct Lane {
  unsigned top = 0, end = 0;             // content rows [top, end)
  unsigned notesTop = 0, notesEnd = 0;   // where the notes go
  int leftRow = -1, rightRow = -1;       // the level strip's rows, -1 without
  int lo = 0, hi = 0;                    // the pitch range drawn (log units)
};

struct TimeLabel {
  unsigned x;
  std::string text;
};

// Everything both outputs draw, worked out once.
struct Scene {
  unsigned width = 0, height = 0;
  bool text = true;
  unsigned plotLeft = 0, plotTop = 0, plotWidth = 0, plotHeight = 0;
  unsigned voices = 0;
  uint8_t muted = 0;
  unsigned noteHeight = 1;
  std::array<Lane, QTN_MAX_VOICES> lanes{};
  uint64_t frames = 0;
  int loopShadeX = -1;                 // where the loop region starts, -1 when not drawn
  std::vector<unsigned> loopMarks;     // x of every start of the loop row
  std::vector<TimeLabel> axis;         // x of each time step and its m:ss
  std::string titleCp437, titleUtf8, lengthText;
  unsigned titleRight = 0;             // the title is cut before this x
  bool showLength = false;
  bool cut = false;                    // the default length, cut at kMaxSeconds
  std::string note;                    // the cut in words, for the file's text
  std::vector<Mark> marks;             // column by column, each lane's in paint order
};

// floor(256 * log2(1 + n / 256)) for n = 0 .. 255, by repeated squaring in
// fixed point: exact integer work, so pitch rows never differ by machine.
std::array<int, 256> BuildLogNoteTable() {
  std::array<int, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    uint64_t x = uint64_t{256 + n} << 22;  // 1 + n/256 with 30 fraction bits
    int bits = 0;
    for (int i = 0; i < 8; ++i) {
      x = (x * x) >> 30;
      bits <<= 1;
      if (x >= (uint64_t{1} << 31)) {
        bits |= 1;
        x >>= 1;
      }
    }
    table[n] = bits;
  }
  return table;
}

const std::array<int, 256>& LogNote() {
  static const std::array<int, 256> table = BuildLogNoteTable();
  return table;
}

// A pitch word's frequency on a log scale: 256 units an octave. The note
// steps are linear in frequency (256 + note) * 2^octave / 16.
int LogPitch(unsigned pitchWord) { return static_cast<int>((pitchWord >> 8) & 7) * 256 + LogNote()[pitchWord & 0xFF]; }

// The voice's row fields a picture needs, read from the player's row block
// in either layout (the loader checked the block holds every row).
struct RowReader {
  const uint8_t* rows = nullptr;
  unsigned voices = 0;
  uint32_t count = 0;
  bool interleaved = true;

  void Read(uint32_t row, unsigned voice, unsigned& pitchWord, unsigned& volume) const {
    if (interleaved) {
      const uint8_t* r = rows + (static_cast<size_t>(row) * voices + voice) * 6;
      pitchWord = r[0] | (r[1] << 8);
      volume = r[4];
    } else {
      const size_t plane = static_cast<size_t>(voices) * count;
      const size_t at = static_cast<size_t>(voice) * count + row;
      pitchWord = (rows[at] << 8) | rows[plane + at];
      volume = rows[4 * plane + at];
    }
  }
};

// A length or a time as every client writes it.
std::string Clock(uint64_t seconds) {
  char text[32];
  qtn_clock_text(seconds, text, sizeof text);
  return text;
}

// The first line of the comment, without the spaces around it.
std::string FirstLine(const char* text, size_t length) {
  const std::string all(text != nullptr ? text : "", text != nullptr ? length : 0);
  std::string line = all.substr(0, all.find_first_of("\r\n"));
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
}

// UTF-8 as the font can draw it: ASCII kept, anything else a '?'.
std::string AsciiOf(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x80) {
      out += c >= 0x20 ? static_cast<char>(c) : '?';
    } else if (c >= 0xC0) {
      out += '?';  // a lead byte; its continuation bytes add nothing
    }
  }
  return out;
}

bool Refuse(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// A tick's frames at the player's rate.
uint64_t SamplesPerTick(const qtn_song_info& info) { return kPlayerRate / info.tick_rate; }

// The picture's size, its plot and the lanes in it, or a refusal.
bool PlanSize(const qtn_song_info& info, const Options& options, Scene& s, std::string& error) {
  s.voices = info.voices;
  s.muted = options.muted;
  s.text = !options.thumbnail;
  s.width = options.width;
  s.height = options.thumbnail ? (options.height == 0 ? options.width : options.height)
                               : (options.height == 0 ? DefaultHeight(info.voices) : options.height);
  if (options.thumbnail && s.height != s.width) return Refuse(error, "a thumbnail is square: width and height differ");
  for (unsigned side : {s.width, s.height}) {
    if (side < kMinSide || side > kMaxSide)
      return Refuse(error, "picture size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                               ": each side must be " + std::to_string(kMinSide) + " to " + std::to_string(kMaxSide));
  }
  if (uint64_t{s.width} * s.height > kMaxPixels)
    return Refuse(error, "picture size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                             ": more than " + std::to_string(kMaxPixels) + " pixels");
  if (s.text) {
    s.plotLeft = kLabelColumn;
    s.plotTop = kTitleBand;
    if (s.width < kLabelColumn + kRightMargin + kMinSide || s.height < kTitleBand + kAxisBand + kMinSide)
      return Refuse(error, "picture size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                               ": too small for the lanes and their text (try --thumbnail)");
    s.plotWidth = s.width - kLabelColumn - kRightMargin;
    s.plotHeight = s.height - kTitleBand - kAxisBand;
  } else {
    s.plotWidth = s.width;
    s.plotHeight = s.height;
  }
  const unsigned minLane = s.text ? kMinLaneText : kMinLaneThumbnail;
  if (s.plotHeight / s.voices < minLane + 1)
    return Refuse(error, "picture height " + std::to_string(s.height) + ": too low for " + std::to_string(s.voices) +
                             " lanes of at least " + std::to_string(minLane) + " pixels");

  // Lanes: equal shares of the plot, a separator row between two.
  for (unsigned v = 0; v < s.voices; ++v) {
    Lane& lane = s.lanes[v];
    lane.top = s.plotTop + v * s.plotHeight / s.voices;
    lane.end = s.plotTop + (v + 1) * s.plotHeight / s.voices - (v + 1 < s.voices ? 1 : 0);
    lane.notesTop = lane.top;
    lane.notesEnd = lane.end;
    if (lane.end - lane.top >= kMinLaneForStrip) {
      lane.notesTop = lane.top + 1;
      lane.notesEnd = lane.end - 3;
      lane.leftRow = static_cast<int>(lane.end) - 2;
      lane.rightRow = static_cast<int>(lane.end) - 1;
    }
  }
  s.noteHeight = std::max(1u, (s.lanes[0].notesEnd - s.lanes[0].notesTop) / 12);
  return true;
}

// The span drawn, in ticks and in frames of the song's player, and its
// length as every client shows it; or a refusal.
bool PlanSpan(const qtn_player* song, const qtn_song_info& info, const qtn_lengths& lengths, const Options& options,
              Scene& s, uint64_t& ticks, std::string& error) {
  if (std::isnan(options.seconds) || options.seconds < 0)
    return Refuse(error, "length in seconds must be positive");
  if (options.seconds > 0 && options.loops >= 0) return Refuse(error, "give a length in seconds or in loops, not both");
  const std::string tooLong = "length above " + std::to_string(static_cast<long>(kMaxSeconds)) + " seconds";
  if (options.seconds > kMaxSeconds) return Refuse(error, tooLong);
  const uint64_t samplesPerTick = SamplesPerTick(info);
  const uint64_t maxTicks = static_cast<uint64_t>(kMaxSeconds) * kPlayerRate / samplesPerTick;
  const uint64_t loopRows = lengths.loop_rows;
  // The output rate of the song's player, for the frames a playhead counts
  // and the lengths shown.
  qtn_snapshot snapshot{};
  if (qtn_player_snapshot(song, &snapshot) != QTN_OK || snapshot.output_rate == 0)
    return Refuse(error, "no song loaded");
  const uint64_t rate = snapshot.output_rate;
  if (options.seconds > 0) {
    ticks = std::max<uint64_t>(1, static_cast<uint64_t>(options.seconds * kPlayerRate / samplesPerTick));
    s.frames = static_cast<uint64_t>(std::llround(options.seconds * static_cast<double>(rate)));
    s.lengthText = Clock(qtn_shown_seconds(s.frames, static_cast<unsigned>(rate)));
  } else {
    const uint64_t loops = options.loops >= 0 ? static_cast<uint64_t>(options.loops) : 1;
    const bool fits = info.rows <= maxTicks && loops <= (maxTicks - info.rows) / loopRows;
    qtn_shown_lengths shown{};
    qtn_player_shown_lengths(song, static_cast<long>(std::min<uint64_t>(loops, LONG_MAX)), &shown);
    if (fits) {
      ticks = info.rows + loops * loopRows;
      s.frames = qtn_player_song_frames(song, loops);
      s.lengthText = Clock(shown.total) + (loops > 0 ? " (loop " + Clock(shown.loop) + ")" : "");
    } else if (options.loops >= 0) {
      return Refuse(error, tooLong + " (draw a part with a length in seconds)");
    } else {
      // The default length of a song longer than a day: its first day, to
      // the frame where the engine starts the first tick past it.
      s.cut = true;
      ticks = maxTicks;
      s.frames = (ticks * samplesPerTick * rate + kPlayerRate / 2) / kPlayerRate;
      const std::string drawn = Clock(qtn_shown_seconds(s.frames, static_cast<unsigned>(rate)));
      const std::string whole = Clock(shown.total);
      s.lengthText = drawn + " of " + whole + " (cut)";
      s.note = "cut: the picture shows the first " + drawn + " of the song's default length, " + whole;
    }
  }
  s.frames = std::max<uint64_t>(s.frames, 1);
  return true;
}

// The loop's marks, the time axis, the length's place and the title.
void PlanTimeAndTitle(const qtn_song_info& info, const qtn_lengths& lengths, const Options& options, uint64_t ticks,
                      Scene& s) {
  const uint64_t samplesPerTick = SamplesPerTick(info);
  const uint64_t loopRows = lengths.loop_rows;
  const uint64_t w = s.plotWidth;
  auto tickX = [&](uint64_t tick) { return static_cast<unsigned>(s.plotLeft + tick * w / ticks); };

  // The loop: shaded from the loop row's first start, a mark at every start
  // when the starts are far enough apart to tell.
  if (lengths.intro_rows < ticks) {
    s.loopShadeX = static_cast<int>(tickX(lengths.intro_rows));
    s.loopMarks.push_back(tickX(lengths.intro_rows));
    if (loopRows * w / ticks >= 3) {
      for (uint64_t t = info.rows; t < ticks; t += loopRows) s.loopMarks.push_back(tickX(t));
    }
  }

  // The time axis: the shortest step whose labels do not crowd.
  static constexpr uint64_t kSteps[] = {1,   2,   5,    10,   15,   30,   60,    120,   300,   600,
                                        900, 1800, 3600, 7200, 14400, 21600, 43200, 86400};
  const uint64_t tickFrames = ticks * samplesPerTick;  // the span in frames at the player's rate
  const uint64_t totalSeconds = tickFrames / kPlayerRate;
  const uint64_t labelWidth = kGlyph * (Clock(totalSeconds).size() + 2);
  uint64_t step = kSteps[std::size(kSteps) - 1];
  for (uint64_t candidate : kSteps) {
    if (candidate * kPlayerRate * w >= labelWidth * tickFrames) {
      step = candidate;
      break;
    }
  }
  for (uint64_t second = 0; second * kPlayerRate <= tickFrames; second += step) {
    s.axis.push_back({static_cast<unsigned>(s.plotLeft + second * kPlayerRate * w / tickFrames), Clock(second)});
  }
  // The length drawn goes at the right of the title band when there is
  // room, and the title stops short of it.
  const unsigned lengthWidth = kGlyph * static_cast<unsigned>(s.lengthText.size());
  s.titleRight = s.width - kRightMargin;
  s.showLength = s.text && s.width >= s.plotLeft + kRightMargin + 2 * kGlyph + lengthWidth;
  if (s.showLength) s.titleRight -= lengthWidth + kGlyph;
  s.titleUtf8 = FirstLine(info.comment_utf8, info.comment_utf8 != nullptr ? std::strlen(info.comment_utf8) : 0);
  s.titleCp437 = FirstLine(info.comment, info.comment_length);
  if (s.titleUtf8.empty()) {
    s.titleUtf8 = options.title;
    s.titleCp437 = AsciiOf(options.title);
  }
}

// What a pixel column samples: at most kSamplesPerColumn ticks of its span,
// so the work is bounded by the picture and not the song; each tick reads
// the row the play is at then (round the loop after the last row).
class Sampler {
 public:
  Sampler(const qtn_player* song, const qtn_song_info& info, const qtn_lengths& lengths, uint64_t ticks,
          unsigned columns)
      : rowCount_(info.rows), loopRow_(info.loop_row), loopRows_(lengths.loop_rows), ticks_(ticks), columns_(columns) {
    const uint8_t* rows = nullptr;
    qtn_player_rows(song, &rows);
    reader_.rows = rows;
    reader_.voices = info.voices;
    reader_.count = info.rows;
    reader_.interleaved = info.interleaved != 0;
  }

  // visit(pitchWord, volume) for each row `voice` samples in `column`.
  template <typename Visit>
  void ForEach(unsigned column, unsigned voice, Visit&& visit) const {
    const uint64_t a = column * ticks_ / columns_, b = (column + 1) * ticks_ / columns_;
    const uint64_t n = std::clamp<uint64_t>(b - a, 1, kSamplesPerColumn);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t tick = a + i * (b - a) / n;
      const auto row = static_cast<uint32_t>(tick < rowCount_ ? tick : loopRow_ + (tick - rowCount_) % loopRows_);
      unsigned pitchWord, volume;
      reader_.Read(row, voice, pitchWord, volume);
      visit(pitchWord, volume);
    }
  }

 private:
  RowReader reader_;
  uint64_t rowCount_, loopRow_, loopRows_, ticks_, columns_;
};

// Each lane's pitch range: what its sounding rows reach, at least an
// octave, with a margin.
void PlanPitchRanges(const Sampler& sampler, Scene& s) {
  for (unsigned v = 0; v < s.voices; ++v) {
    if (s.muted & (1u << v)) continue;
    int lo = 1 << 30, hi = -1;
    for (unsigned x = 0; x < s.plotWidth; ++x) {
      sampler.ForEach(x, v, [&](unsigned pitchWord, unsigned volume) {
        if (volume == 0) return;
        const int p = LogPitch(pitchWord);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
      });
    }
    if (hi < 0) {
      lo = 0;
      hi = 8 * 256;
    } else if (hi - lo < 256) {
      lo -= (256 - (hi - lo)) / 2;
      hi = lo + 256;
    }
    const int margin = (hi - lo) / 10;
    s.lanes[v].lo = lo - margin;
    s.lanes[v].hi = hi + margin;
  }
}

// The marks of each column and lane, in paint order.
void PlanMarks(const Sampler& sampler, Scene& s) {
  std::vector<Mark> column;
  for (unsigned x = 0; x < s.plotWidth; ++x) {
    for (unsigned v = 0; v < s.voices; ++v) {
      if (s.muted & (1u << v)) continue;
      const Lane& lane = s.lanes[v];
      const unsigned span = lane.notesEnd - lane.notesTop - std::min(s.noteHeight, lane.notesEnd - lane.notesTop);
      column.clear();
      int left = 3, right = 3;  // the loudest level codes sounding in the column
      sampler.ForEach(x, v, [&](unsigned pitchWord, unsigned volume) {
        if (volume == 0) return;
        const int leftCode = (pitchWord >> 14) & 3, rightCode = (pitchWord >> 12) & 3;
        left = std::min(left, leftCode);
        right = std::min(right, rightCode);
        const uint32_t y = lane.notesTop + static_cast<uint32_t>((lane.hi - LogPitch(pitchWord)) * span /
                                                                 (lane.hi - lane.lo));
        Kind kind = kTone;
        uint8_t level = static_cast<uint8_t>(48 + volume * 207 / 255);
        if (leftCode == 3 && rightCode == 3) {
          kind = kGhostNote;
          level = 255;
        } else if (pitchWord & 0x800) {
          kind = kNoiseNote;
        }
        column.push_back({s.plotLeft + x, static_cast<uint8_t>(v), kind, level, y});
      });
      // Level codes 0, 1, 2 are full, half and an eighth; 3 is silence.
      static constexpr uint8_t kStripLevel[4] = {255, 150, 70, 0};
      if (lane.leftRow >= 0 && left < 3)
        column.push_back({s.plotLeft + x, static_cast<uint8_t>(v), kLeftStrip, kStripLevel[left],
                          static_cast<uint32_t>(lane.leftRow)});
      if (lane.rightRow >= 0 && right < 3)
        column.push_back({s.plotLeft + x, static_cast<uint8_t>(v), kRightStrip, kStripLevel[right],
                          static_cast<uint32_t>(lane.rightRow)});
      // One mark per place and kind, the loudest; painted kind by kind.
      std::sort(column.begin(), column.end(), [](const Mark& a, const Mark& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.y != b.y) return a.y < b.y;
        return a.level > b.level;
      });
      for (size_t i = 0; i < column.size(); ++i) {
        if (i > 0 && column[i].kind == column[i - 1].kind && column[i].y == column[i - 1].y) continue;
        s.marks.push_back(column[i]);
      }
    }
  }
}

// Sizes, length, lanes and marks, or a refusal.
bool PlanScene(const qtn_player* song, const Options& options, Scene& s, std::string& error) {
  qtn_song_info info{};
  qtn_lengths lengths{};
  if (song == nullptr || qtn_player_info(song, &info) != QTN_OK || qtn_player_lengths(song, &lengths) != QTN_OK)
    return Refuse(error, "no song loaded");
  uint64_t ticks = 0;
  if (!PlanSize(info, options, s, error) || !PlanSpan(song, info, lengths, options, s, ticks, error)) return false;
  PlanTimeAndTitle(info, lengths, options, ticks, s);
  const Sampler sampler(song, info, lengths, ticks, s.plotWidth);
  PlanPitchRanges(sampler, s);
  PlanMarks(sampler, s);
  return true;
}

Rgb Blend(Rgb under, Rgb over, unsigned level) {
  auto mix = [level](int a, int b) { return static_cast<uint8_t>(a + (b - a) * static_cast<int>(level) / 255); };
  return {mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b)};
}

Rgb MarkColour(const Mark& m) {
  switch (m.kind) {
    case kGhostNote: return kGhost;
    case kTone: return kVoiceColour[m.lane];
    case kNoiseNote: return kNoise;
    case kLeftStrip: return kStripLeft;
    case kRightStrip: return kStripRight;
  }
  return kGhost;
}

class Canvas {
 public:
  explicit Canvas(Image& image) : image_(image) {}

  Rgb Get(unsigned x, unsigned y) const {
    const uint8_t* p = &image_.rgba[(static_cast<size_t>(y) * image_.width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  void Set(unsigned x, unsigned y, Rgb c) {
    if (x >= image_.width || y >= image_.height) return;
    uint8_t* p = &image_.rgba[(static_cast<size_t>(y) * image_.width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = 255;
  }
  void Fill(unsigned x0, unsigned y0, unsigned x1, unsigned y1, Rgb c) {
    x1 = std::min(x1, image_.width);
    y1 = std::min(y1, image_.height);
    const uint8_t pixel[4] = {c.r, c.g, c.b, 255};
    for (unsigned y = y0; y < y1; ++y) {
      uint8_t* p = &image_.rgba[(static_cast<size_t>(y) * image_.width + x0) * 4];
      for (unsigned x = x0; x < x1; ++x, p += 4) std::memcpy(p, pixel, 4);
    }
  }
  // Code page 437 text in the console's font.
  void Text(unsigned x, unsigned y, const std::string& cp437, Rgb c) {
    for (unsigned char code : cp437) {
      const uint8_t* glyph = &ConFont[code * kGlyph];
      for (unsigned k = 0; k < kGlyph; ++k)
        for (unsigned j = 0; j < kGlyph; ++j)
          if (glyph[k] & (0x80 >> j)) Set(x + j, y + k, c);
      x += kGlyph;
    }
  }

 private:
  Image& image_;
};

// Text that fits from x to `right`, cut with "..." when it does not.
std::string Fitted(const std::string& text, unsigned x, unsigned right) {
  const size_t room = right > x ? (right - x) / kGlyph : 0;
  if (text.size() <= room) return text;
  return room >= 3 ? text.substr(0, room - 3) + "..." : "";
}

// One line of text in the picture, in the font's code page 437, placed so
// that every glyph is whole inside the picture; `words` is what it says, in
// UTF-8, for the SVG's readers.
struct Text {
  unsigned x, y;
  std::string cp437, words;
  Rgb colour;
};

// The texts both outputs draw: the length, the title, the voice numbers and
// the time axis.
std::vector<Text> Texts(const Scene& s) {
  std::vector<Text> texts;
  if (!s.text) return texts;
  if (s.showLength) {
    const unsigned lengthWidth = kGlyph * static_cast<unsigned>(s.lengthText.size());
    texts.push_back({s.width - kRightMargin - lengthWidth, 2, s.lengthText, s.lengthText, kAxisText});
  }
  const std::string title = Fitted(s.titleCp437, s.plotLeft, s.titleRight);
  if (!title.empty()) texts.push_back({s.plotLeft, 2, title, s.titleUtf8, kTitleText});
  for (unsigned v = 0; v < s.voices; ++v) {
    const Lane& lane = s.lanes[v];
    if (lane.end - lane.top < kGlyph) continue;
    const std::string digit(1, static_cast<char>('1' + v));
    texts.push_back({2, lane.top + (lane.end - lane.top - kGlyph) / 2, digit, digit,
                     (s.muted & (1u << v)) ? kMutedLabel : kVoiceColour[v]});
  }
  const unsigned plotBottom = s.plotTop + s.plotHeight;
  for (const TimeLabel& label : s.axis) {
    const unsigned textWidth = kGlyph * static_cast<unsigned>(label.text.size());
    if (textWidth > s.width) continue;
    const unsigned x = std::min(label.x - std::min(label.x, textWidth / 2), s.width - textWidth);
    texts.push_back({x, plotBottom + 5, label.text, label.text, kAxisText});
  }
  return texts;
}

void Paint(const Scene& s, Image& out) {
  out.width = s.width;
  out.height = s.height;
  out.rgba.assign(static_cast<size_t>(s.width) * s.height * 4, 0);
  Canvas canvas(out);
  canvas.Fill(0, 0, s.width, s.height, kBackground);
  const unsigned plotRight = s.plotLeft + s.plotWidth, plotBottom = s.plotTop + s.plotHeight;
  if (s.loopShadeX >= 0) canvas.Fill(static_cast<unsigned>(s.loopShadeX), s.plotTop, plotRight, plotBottom, kLoopShade);
  for (const TimeLabel& label : s.axis) {
    if (label.x > s.plotLeft && label.x < plotRight) canvas.Fill(label.x, s.plotTop, label.x + 1, plotBottom, kGrid);
  }
  for (unsigned v = 0; v + 1 < s.voices; ++v) canvas.Fill(s.plotLeft, s.lanes[v].end, plotRight, s.lanes[v].end + 1, kSeparator);

  for (const Mark& m : s.marks) {
    const Rgb colour = MarkColour(m);
    const bool strip = m.kind == kLeftStrip || m.kind == kRightStrip;
    const unsigned rows = strip ? 1 : s.noteHeight;
    for (unsigned y = m.y; y < m.y + rows; ++y) {
      // Noise is a checkerboard, so it reads as grain beside a solid tone.
      if (m.kind == kNoiseNote && ((m.x + y) & 1)) continue;
      canvas.Set(m.x, y, Blend(canvas.Get(m.x, y), colour, m.level));
    }
  }
  for (unsigned x : s.loopMarks) canvas.Fill(x, s.plotTop, x + 1, plotBottom, kLoopMark);
  if (s.cut) {
    for (unsigned y = s.plotTop; y < plotBottom; y += 2 * kCutDash)
      canvas.Fill(plotRight - kCutWidth, y, plotRight, std::min(y + kCutDash, plotBottom), kCutMark);
  }
  if (!s.text) return;

  // The loop marks' triangles in the title band, pointing down at the lanes.
  for (unsigned x : s.loopMarks) {
    for (unsigned k = 0; k < 4; ++k) canvas.Fill(x - std::min(x, 3 - k), s.plotTop - 5 + k, x + 4 - k, s.plotTop - 4 + k, kLoopMark);
  }
  for (const TimeLabel& label : s.axis) canvas.Fill(label.x, plotBottom, label.x + 1, plotBottom + 3, kAxisText);
  for (const Text& text : Texts(s)) canvas.Text(text.x, text.y, text.cp437, text.colour);
}

std::string Hex(Rgb c) {
  static const char* digits = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {c.r, c.g, c.b}) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// level / 255 with three decimals, in integers so the text never varies.
std::string Opacity(unsigned level) {
  const unsigned thousandths = (level * 1000 + 127) / 255;
  if (thousandths >= 1000) return "1";
  std::string digits = std::to_string(thousandths);
  return "0." + std::string(3 - digits.size(), '0') + digits;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Rect(unsigned x, unsigned y, unsigned w, unsigned h, const std::string& fill, const std::string& extra = "") {
  return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(w) +
         "\" height=\"" + std::to_string(h) + "\" fill=\"" + fill + "\"" + extra + "/>\n";
}

// The pixels of `cp437` in the console's font at (x, y), as one path: a
// rectangle per run of lit pixels in a glyph's row.
std::string GlyphPath(unsigned x, unsigned y, const std::string& cp437) {
  std::string d;
  for (unsigned char code : cp437) {
    const uint8_t* glyph = &ConFont[code * kGlyph];
    for (unsigned k = 0; k < kGlyph; ++k) {
      for (unsigned j = 0; j < kGlyph;) {
        if (!(glyph[k] & (0x80 >> j))) {
          ++j;
          continue;
        }
        unsigned run = 1;
        while (j + run < kGlyph && (glyph[k] & (0x80 >> (j + run)))) ++run;
        d += "M" + std::to_string(x + j) + " " + std::to_string(y + k) + "h" + std::to_string(run) + "v1h-" +
             std::to_string(run) + "z";
        j += run;
      }
    }
    x += kGlyph;
  }
  return d;
}

std::string Write(const Scene& s) {
  const unsigned plotRight = s.plotLeft + s.plotWidth, plotBottom = s.plotTop + s.plotHeight;
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(s.width) + "\" height=\"" + std::to_string(s.height) + "\" viewBox=\"0 0 " +
                    std::to_string(s.width) + " " + std::to_string(s.height) + "\" shape-rendering=\"crispEdges\">\n";
  if (s.text) svg += "<title>" + XmlEscaped(s.titleUtf8) + "</title>\n";
  if (!s.note.empty()) svg += "<desc>" + XmlEscaped(s.note) + "</desc>\n";
  svg += "<defs><pattern id=\"noise\" width=\"2\" height=\"2\" patternUnits=\"userSpaceOnUse\">" +
         Rect(0, 0, 1, 1, Hex(kNoise)) + Rect(1, 1, 1, 1, Hex(kNoise)) + "</pattern></defs>\n";
  svg += Rect(0, 0, s.width, s.height, Hex(kBackground));
  if (s.loopShadeX >= 0)
    svg += "<g id=\"loop-region\">" +
           Rect(static_cast<unsigned>(s.loopShadeX), s.plotTop, plotRight - s.loopShadeX, s.plotHeight, Hex(kLoopShade)) +
           "</g>\n";
  svg += "<g id=\"grid\">\n";
  for (const TimeLabel& label : s.axis) {
    if (label.x > s.plotLeft && label.x < plotRight) svg += Rect(label.x, s.plotTop, 1, s.plotHeight, Hex(kGrid));
  }
  for (unsigned v = 0; v + 1 < s.voices; ++v) svg += Rect(s.plotLeft, s.lanes[v].end, s.plotWidth, 1, Hex(kSeparator));
  svg += "</g>\n";

  // Marks as runs: the same mark in neighbouring columns is one rectangle.
  // Sorted by one packed key (lane, kind, row, level, column), each below
  // 2^14 as the sizes are.
  std::vector<uint64_t> keys;
  keys.reserve(s.marks.size());
  svg.reserve(svg.size() + s.marks.size() * 64 + 16384);  // runs are fewer than marks, each about 60 bytes
  for (const Mark& m : s.marks) {
    keys.push_back(uint64_t{m.lane} << 47 | uint64_t{m.kind} << 44 | uint64_t{m.y} << 30 | uint64_t{m.level} << 22 |
                   m.x);
  }
  std::sort(keys.begin(), keys.end());
  auto number = [&svg](unsigned value) {
    char digits[12];
    svg.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  int lane = -1;
  for (size_t i = 0; i < keys.size();) {
    const uint64_t group = keys[i] >> 22;  // all but the column
    const unsigned x = keys[i] & 0x3FFFFF, level = (keys[i] >> 22) & 0xFF, y = (keys[i] >> 30) & 0x3FFF;
    const Kind kind = static_cast<Kind>((keys[i] >> 44) & 7);
    const unsigned markLane = static_cast<unsigned>(keys[i] >> 47);
    if (static_cast<int>(markLane) != lane) {
      if (lane >= 0) svg += "</g>\n";
      lane = static_cast<int>(markLane);
      svg += "<g id=\"voice-" + std::to_string(lane + 1) + "\">\n";
    }
    size_t j = i + 1;
    while (j < keys.size() && keys[j] >> 22 == group && (keys[j] & 0x3FFFFF) == x + (j - i)) ++j;
    const bool strip = kind == kLeftStrip || kind == kRightStrip;
    svg += "<rect x=\"";
    number(x);
    svg += "\" y=\"";
    number(y);
    svg += "\" width=\"";
    number(static_cast<unsigned>(j - i));
    svg += "\" height=\"";
    number(strip ? 1 : s.noteHeight);
    svg += "\" fill=\"";
    svg += kind == kNoiseNote ? "url(#noise)" : Hex(MarkColour({0, static_cast<uint8_t>(markLane), kind, 0, 0}));
    svg += '"';
    if (level != 255) svg += " fill-opacity=\"" + Opacity(level) + "\"";
    svg += "/>\n";
    i = j;
  }
  if (lane >= 0) svg += "</g>\n";

  svg += "<g id=\"loop-marks\">\n";
  for (unsigned x : s.loopMarks) {
    svg += Rect(x, s.plotTop, 1, s.plotHeight, Hex(kLoopMark));
    if (s.text)
      svg += "<path d=\"M" + std::to_string(x - std::min(x, 3u)) + " " + std::to_string(s.plotTop - 5) + "h7l-3 4h-1z\" fill=\"" +
             Hex(kLoopMark) + "\"/>\n";
  }
  svg += "</g>\n";
  if (s.cut) {
    svg += "<g id=\"cut\">\n";
    for (unsigned y = s.plotTop; y < plotBottom; y += 2 * kCutDash)
      svg += Rect(plotRight - kCutWidth, y, kCutWidth, std::min(kCutDash, plotBottom - y), Hex(kCutMark));
    svg += "</g>\n";
  }
  if (s.text) {
    // The text is the font's own pixels, as in the PNG: the same glyphs and
    // widths in every viewer, whatever fonts it has.
    svg += "<g id=\"text\">\n";
    for (const TimeLabel& label : s.axis) svg += Rect(label.x, plotBottom, 1, 3, Hex(kAxisText));
    for (const Text& text : Texts(s)) {
      svg += "<path aria-label=\"" + XmlEscaped(text.words) + "\" fill=\"" + Hex(text.colour) + "\" d=\"" +
             GlyphPath(text.x, text.y, text.cp437) + "\"/>\n";
    }
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace

unsigned DefaultHeight(unsigned voices) { return kTitleBand + kAxisBand + std::max(1u, voices) * kDefaultLane; }

bool Draw(const qtn_player* song, const Options& options, Image& out, Layout& layout, std::string& error) {
  Scene scene;
  if (!PlanScene(song, options, scene, error)) return false;
  Paint(scene, out);
  out.note = scene.note;
  layout = {scene.frames, scene.plotLeft, scene.plotWidth, scene.cut};
  return true;
}

std::string Svg(const qtn_player* song, const Options& options, std::string& error, Layout* layout) {
  Scene scene;
  if (!PlanScene(song, options, scene, error)) return "";
  if (layout != nullptr) *layout = {scene.frames, scene.plotLeft, scene.plotWidth, scene.cut};
  return Write(scene);
}

}  // namespace picture
