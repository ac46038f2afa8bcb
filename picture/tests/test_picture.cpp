// The song overview: its marks where the layout puts them, muted lanes
// empty, refusals with a message, the same bytes every time (golden sums of
// PNG and SVG), and a PNG that decodes back to the image drawn.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "picture/overview.h"
#include "picture/png.h"
#include "qtn.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Cell {
  unsigned pitchWord = 0, volume = 0;
};
using Rows = std::function<Cell(uint32_t row, unsigned voice)>;

struct SongShape {
  unsigned voices = 1;
  uint32_t rows = 100;
  uint32_t loopRow = 0;
  uint16_t tickRate = 50;
  bool planar = false;
  std::string comment;
};

// A plain song file: header, comment, the rows in either layout.
Bytes SongFile(const SongShape& shape, const Rows& cell) {
  Bytes file = {'O', 'R', 'B', static_cast<uint8_t>(shape.voices | (shape.planar ? 0 : 0x10))};
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(shape.tickRate, 2);
  put(shape.loopRow, 4);
  put(static_cast<uint32_t>(shape.comment.size()), 2);
  put(0, 4);
  file.insert(file.end(), shape.comment.begin(), shape.comment.end());
  const size_t plane = static_cast<size_t>(shape.voices) * shape.rows;
  Bytes block(6 * plane);
  for (uint32_t r = 0; r < shape.rows; ++r) {
    for (unsigned v = 0; v < shape.voices; ++v) {
      const Cell c = cell(r, v);
      const uint8_t fields[6] = {static_cast<uint8_t>(c.pitchWord), static_cast<uint8_t>(c.pitchWord >> 8), 128, 0,
                                 static_cast<uint8_t>(c.volume), 255};
      for (int k = 0; k < 6; ++k) {
        if (shape.planar) {
          // Plane 0 holds the pitch word's high byte, plane 1 its low byte.
          const int planeIndex = k == 0 ? 1 : k == 1 ? 0 : k;
          block[planeIndex * plane + static_cast<size_t>(v) * shape.rows + r] = fields[k];
        } else {
          block[(static_cast<size_t>(r) * shape.voices + v) * 6 + k] = fields[k];
        }
      }
    }
  }
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

struct PlayerFree {
  void operator()(qtn_player* p) const { qtn_player_free(p); }
};
using Player = std::unique_ptr<qtn_player, PlayerFree>;

Player Loaded(const Bytes& file, unsigned rate = QTN_PLAYER_RATE) {
  Player p(qtn_player_new(rate, nullptr));
  EXPECT_EQ(qtn_player_load(p.get(), file.data(), file.size()), QTN_OK);
  return p;
}

constexpr unsigned Pitch(unsigned octave, unsigned note) { return octave << 8 | note; }
constexpr unsigned kNoise = 0x800;
constexpr unsigned kRightSilent = 3u << 12;
constexpr unsigned kLeftSilent = 3u << 14;

// Four voices, each showing one kind of mark: a tone that leaps up an
// octave and a half at row 50, noise, a voice heard on the left only, and
// one whose level codes silence both sides. Loops from row 40.
const SongShape kMarksShape{4, 100, 40, 50, false, "Marks \x01 test\r\nsecond line"};
Cell MarksCell(uint32_t row, unsigned voice) {
  switch (voice) {
    case 0: return {row < 50 ? Pitch(3, 0) : Pitch(4, 128), 255};
    case 1: return {kNoise | Pitch(4, 0), 200};
    case 2: return {kRightSilent | Pitch(4, 0), 255};
    default: return {kLeftSilent | kRightSilent | Pitch(4, 0), 255};
  }
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb At(const picture::Image& image, unsigned x, unsigned y) {
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2]};
}

// The documented frame: a 16-pixel title band, a 16-pixel axis, voice
// numbers in 12 pixels on the left, 4 on the right; lanes share the rest,
// a separator row between two, and a lane of 16 rows or more keeps its
// last two for the left and right level strips.
constexpr unsigned kPlotTop = 16, kPlotLeft = 12;
struct LaneRows {
  unsigned top, end;
};
LaneRows LaneOf(unsigned voice, unsigned voices, unsigned height) {
  const unsigned plotHeight = height - 32;
  return {kPlotTop + voice * plotHeight / voices,
          kPlotTop + (voice + 1) * plotHeight / voices - (voice + 1 < voices ? 1 : 0)};
}

constexpr Rgb kBackground{14, 14, 20}, kLoopShade{30, 30, 50}, kLoopMark{255, 214, 0}, kGhost{112, 112, 124};

struct Drawn {
  picture::Image image;
  picture::Layout layout{};
};
Drawn DrawOk(const qtn_player* p, const picture::Options& options) {
  Drawn d;
  std::string error;
  EXPECT_TRUE(picture::Draw(p, options, d.image, d.layout, error)) << error;
  return d;
}

// The rows of column x in [top, end) that differ from the column's top row
// (which no note reaches: notes start one row below a lane's top).
std::vector<unsigned> MarkedRows(const picture::Image& image, unsigned x, unsigned top, unsigned end) {
  std::vector<unsigned> rows;
  for (unsigned y = top; y < end; ++y)
    if (!(At(image, x, y) == At(image, x, top))) rows.push_back(y);
  return rows;
}

TEST(Picture, LayoutCoversTheLengthAsked) {
  Player p = Loaded(SongFile(kMarksShape, MarksCell));
  struct Case {
    double seconds;
    long loops;
    uint64_t frames;
  };
  const Case cases[] = {
      {0, -1, qtn_player_song_frames(p.get(), 1)},  // the default length
      {0, 0, qtn_player_song_frames(p.get(), 0)},
      {0, 3, qtn_player_song_frames(p.get(), 3)},
      {1.5, -1, 72000},
  };
  for (const Case& c : cases) {
    picture::Options options;
    options.width = 300;
    options.seconds = c.seconds;
    options.loops = c.loops;
    const Drawn d = DrawOk(p.get(), options);
    EXPECT_EQ(d.layout.frames, c.frames) << c.seconds << " " << c.loops;
    EXPECT_EQ(d.layout.plotLeft, 12u);
    EXPECT_EQ(d.layout.plotWidth, 300u - 16);
    EXPECT_EQ(d.image.width, 300u);
    EXPECT_EQ(d.image.height, picture::DefaultHeight(4));
    EXPECT_EQ(d.image.height, 16u + 16 + 4 * 40);
  }
  picture::Options thumbnail;
  thumbnail.thumbnail = true;
  thumbnail.width = thumbnail.height = 128;
  const Drawn t = DrawOk(p.get(), thumbnail);
  EXPECT_EQ(t.image.width, 128u);
  EXPECT_EQ(t.image.height, 128u);
  EXPECT_EQ(t.layout.plotLeft, 0u);
  EXPECT_EQ(t.layout.plotWidth, 128u);
  // A player at another rate counts its own frames.
  Player slow = Loaded(SongFile(kMarksShape, MarksCell), 22050);
  picture::Options seconds;
  seconds.seconds = 2;
  EXPECT_EQ(DrawOk(slow.get(), seconds).layout.frames, 44100u);
  EXPECT_EQ(DrawOk(slow.get(), {}).layout.frames, qtn_player_song_frames(slow.get(), 1));
}

TEST(Picture, EachKindOfMarkShowsInItsOwnWay) {
  for (bool planar : {false, true}) {
    SCOPED_TRACE(planar ? "planar" : "interleaved");
    SongShape shape = kMarksShape;
    shape.planar = planar;
    Player p = Loaded(SongFile(shape, MarksCell));
    picture::Options options;
    options.width = 216;  // a plot of 200 columns over 160 ticks
    const Drawn d = DrawOk(p.get(), options);
    const picture::Image& image = d.image;
    const unsigned height = image.height;
    auto xOfTick = [](unsigned tick) { return kPlotLeft + tick * 200 / 160; };

    // The tone: one run of rows, higher on the screen after its leap.
    const LaneRows tone = LaneOf(0, 4, height);
    const std::vector<unsigned> low = MarkedRows(image, xOfTick(20), tone.top, tone.end - 2);
    const std::vector<unsigned> high = MarkedRows(image, xOfTick(70), tone.top, tone.end - 2);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    EXPECT_LT(high.back(), low.front());
    EXPECT_EQ(low.back() - low.front() + 1, low.size()) << "a tone is solid";
    // It is heard on both sides at full level: both strips lit alike.
    EXPECT_NE(At(image, xOfTick(20), tone.end - 2), At(image, xOfTick(20), tone.top));
    EXPECT_NE(At(image, xOfTick(20), tone.end - 1), At(image, xOfTick(20), tone.top));

    // Noise: a checkerboard, so every other pixel of the mark is untouched.
    const LaneRows noise = LaneOf(1, 4, height);
    const unsigned nx = xOfTick(20);
    const std::vector<unsigned> grain = MarkedRows(image, nx, noise.top, noise.end - 2);
    ASSERT_FALSE(grain.empty());
    for (unsigned y = grain.front(); y <= grain.back(); ++y) {
      EXPECT_EQ(At(image, nx, y) == At(image, nx, noise.top), ((nx + y) & 1) == 1) << y;
    }
    // Left only: the left strip lit, the right one empty.
    const LaneRows left = LaneOf(2, 4, height);
    EXPECT_NE(At(image, nx, left.end - 2), At(image, nx, left.top));
    EXPECT_EQ(At(image, nx, left.end - 1), At(image, nx, left.top));
    EXPECT_FALSE(MarkedRows(image, nx, left.top, left.end - 2).empty());
    // Both sides silent: a grey ghost of the note and no strip.
    const LaneRows silent = LaneOf(3, 4, height);
    const std::vector<unsigned> ghost = MarkedRows(image, nx, silent.top, silent.end);
    ASSERT_FALSE(ghost.empty());
    for (unsigned y : ghost) EXPECT_EQ(At(image, nx, y), kGhost) << y;
    EXPECT_LT(ghost.back(), silent.end - 2);

    // The loop: marked where row 40 first starts, shaded from there on.
    const unsigned loopX = xOfTick(40);
    for (unsigned y = kPlotTop; y < height - 16; ++y) EXPECT_EQ(At(image, loopX, y), kLoopMark) << y;
    EXPECT_EQ(At(image, loopX, kPlotTop - 2), kLoopMark) << "its triangle in the title band";
    EXPECT_EQ(At(image, loopX - 1, kPlotTop), kBackground);
    EXPECT_EQ(At(image, loopX + 1, kPlotTop), kLoopShade);
    // The second time round starts at tick 100.
    EXPECT_EQ(At(image, xOfTick(100), kPlotTop), kLoopMark);
    EXPECT_EQ(At(image, xOfTick(100) - 1, kPlotTop), kLoopShade);
  }
}

TEST(Picture, AMutedVoiceLeavesItsLaneEmpty) {
  const SongShape shape{3, 120, 0, 50, false, "three"};
  auto cell = [](uint32_t row, unsigned voice) {
    return Cell{Pitch(2 + voice, (row * 37) % 256), 100 + (row % 100)};
  };
  Player p = Loaded(SongFile(shape, cell));
  picture::Options options;
  options.width = 240;
  const Drawn all = DrawOk(p.get(), options);
  for (unsigned muted = 0; muted < 3; ++muted) {
    SCOPED_TRACE(muted);
    options.muted = static_cast<uint8_t>(1u << muted);
    const Drawn one = DrawOk(p.get(), options);
    for (unsigned v = 0; v < 3; ++v) {
      const LaneRows lane = LaneOf(v, 3, one.image.height);
      size_t markedColumns = 0, changed = 0;
      for (unsigned x = kPlotLeft; x < kPlotLeft + 224; ++x) {
        markedColumns += !MarkedRows(one.image, x, lane.top, lane.end).empty();
        for (unsigned y = lane.top; y < lane.end; ++y) changed += !(At(one.image, x, y) == At(all.image, x, y));
      }
      if (v == muted) {
        EXPECT_EQ(markedColumns, 0u) << "every column of the muted lane is its background alone";
      } else {
        EXPECT_EQ(changed, 0u) << "the other lanes are as they were";
        EXPECT_EQ(markedColumns, 224u - 2) << "a mark in every column but the two loop lines";
      }
    }
    std::string error;
    const std::string svg = picture::Svg(p.get(), options, error);
    EXPECT_EQ(svg.find("id=\"voice-" + std::to_string(muted + 1) + "\""), std::string::npos);
    for (unsigned v = 0; v < 3; ++v)
      if (v != muted) {
        EXPECT_NE(svg.find("id=\"voice-" + std::to_string(v + 1) + "\""), std::string::npos);
      }
  }
}

TEST(Picture, BadInputIsRefusedWithAMessage) {
  Player p = Loaded(SongFile(kMarksShape, MarksCell));
  Player empty(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  struct Case {
    const char* what;
    const qtn_player* song;
    std::function<void(picture::Options&)> set;
    const char* message;
  };
  const Case cases[] = {
      {"no player", nullptr, [](picture::Options&) {}, "no song loaded"},
      {"no song", empty.get(), [](picture::Options&) {}, "no song loaded"},
      {"zero width", p.get(), [](picture::Options& o) { o.width = 0; }, "each side must be 16 to 8192"},
      {"one under", p.get(), [](picture::Options& o) { o.width = 15; }, "each side must be 16 to 8192"},
      {"one over", p.get(), [](picture::Options& o) { o.width = 8193; }, "each side must be 16 to 8192"},
      {"huge", p.get(), [](picture::Options& o) { o.width = o.height = 4097; }, "more than 16777216 pixels"},
      {"too low for text", p.get(), [](picture::Options& o) { o.height = 47; }, "too small for the lanes"},
      {"lanes too thin", p.get(), [](picture::Options& o) { o.height = 16 + 16 + 4 * 9 - 1; }, "too low for 4 lanes"},
      {"not square", p.get(), [](picture::Options& o) { o.thumbnail = true; o.width = 64; o.height = 65; },
       "a thumbnail is square"},
      {"negative", p.get(), [](picture::Options& o) { o.seconds = -1; }, "must be positive"},
      {"not a number", p.get(), [](picture::Options& o) { o.seconds = std::nan(""); }, "must be positive"},
      {"a day and more", p.get(), [](picture::Options& o) { o.seconds = picture::kMaxSeconds + 1; }, "length above"},
      {"both lengths", p.get(), [](picture::Options& o) { o.seconds = 2; o.loops = 1; }, "not both"},
      {"endless loops", p.get(), [](picture::Options& o) { o.loops = std::numeric_limits<long>::max(); }, "length above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    picture::Options options;
    c.set(options);
    picture::Image image;
    picture::Layout layout{};
    std::string error;
    EXPECT_FALSE(picture::Draw(c.song, options, image, layout, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(picture::Svg(c.song, options, error), "");
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // Just inside the bounds draws.
  picture::Options edge;
  edge.width = 4096;
  edge.height = 4096;
  picture::Image image;
  picture::Layout layout{};
  std::string error;
  EXPECT_TRUE(picture::Draw(p.get(), edge, image, layout, error)) << error;
  edge.thumbnail = true;
  edge.width = edge.height = 16;
  EXPECT_TRUE(picture::Draw(p.get(), edge, image, layout, error)) << error;
  edge = {};
  edge.height = 16 + 16 + 4 * 9;
  EXPECT_TRUE(picture::Draw(p.get(), edge, image, layout, error)) << error;
  edge = {};
  edge.seconds = picture::kMaxSeconds;
  EXPECT_TRUE(picture::Draw(p.get(), edge, image, layout, error)) << error;
}

// A song of one row a second is a day long at 86400 ticks: its default
// length (the rows, then once round the loop) is drawn whole up to there and
// cut one tick past, where a length asked for in loops is refused and one in
// seconds draws as asked. A cut says so in the pixels (a dashed line, the
// length text) and in the file's words (the SVG's desc, the PNG's Comment).
TEST(Picture, ASongLongerThanADayDrawsItsFirstDayMarkedCut) {
  constexpr uint32_t kDay = 86400;
  auto cell = [](uint32_t row, unsigned) { return Cell{Pitch(3, row % 256), 200}; };
  struct Case {
    const char* what;
    uint32_t rows, loopRow;
    bool cut;
    const char* length;  // the length text at the top right
  };
  const Case cases[] = {
      {"a day exactly", kDay - 400, kDay - 800, false, "24:00:00 (loop 6:40)"},
      {"a tick more", kDay - 400, kDay - 801, true, "24:00:00 of 24:00:01 (cut)"},
      {"rows of a day, loop past it", kDay, kDay - 1, true, "24:00:00 of 24:00:01 (cut)"},
      {"rows past a day", kDay + 1, 0, true, "24:00:00 of 48:00:02 (cut)"},
  };
  constexpr unsigned kRate = 22050;  // a player at another rate counts its own frames
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Player p = Loaded(SongFile({1, c.rows, c.loopRow, 1, false, "long"}, cell), kRate);
    picture::Options options;
    options.width = 400;
    const Drawn d = DrawOk(p.get(), options);
    EXPECT_EQ(d.layout.cut, c.cut);
    EXPECT_EQ(d.layout.frames, c.cut ? uint64_t{kDay} * kRate : qtn_player_song_frames(p.get(), 1));
    std::string error;
    picture::Layout svgLayout{};
    const std::string svg = picture::Svg(p.get(), options, error, &svgLayout);
    ASSERT_FALSE(svg.empty()) << error;
    EXPECT_EQ(svgLayout.cut, c.cut);
    EXPECT_EQ(svgLayout.frames, d.layout.frames);
    EXPECT_EQ(svg.find("<g id=\"cut\">") != std::string::npos, c.cut);
    EXPECT_NE(svg.find("aria-label=\"" + std::string(c.length) + "\""), std::string::npos) << c.length;
    const std::string note = c.cut ? "cut: the picture shows the first 24:00:00 of the song's default length, " +
                                         std::string(c.length).substr(12, 8)
                                   : "";
    EXPECT_EQ(d.image.note, note);
    EXPECT_EQ(svg.find("<desc>" + note + "</desc>") != std::string::npos, c.cut);
    std::vector<uint8_t> png;
    ASSERT_TRUE(picture::WritePng(d.image, png, error)) << error;
    const std::string pngText(png.begin(), png.end());
    EXPECT_EQ(pngText.find("tEXtComment" + std::string(1, '\0') + note) != std::string::npos, c.cut);
    // The dashed line at the lanes' right end: a dash, a gap, a dash.
    const unsigned right = kPlotLeft + 384 - 1, top = kPlotTop;
    const Rgb kCut{255, 64, 64};
    EXPECT_EQ(At(d.image, right, top) == kCut, c.cut);
    EXPECT_EQ(At(d.image, right - 1, top + 3) == kCut, c.cut);
    EXPECT_NE(At(d.image, right, top + 4), kCut);
    EXPECT_EQ(At(d.image, right, top + 8) == kCut, c.cut);
    EXPECT_NE(At(d.image, right - 2, top), kCut);
    // A thumbnail, without text, is marked the same way.
    picture::Options thumbnail;
    thumbnail.thumbnail = true;
    thumbnail.width = thumbnail.height = 64;
    const Drawn t = DrawOk(p.get(), thumbnail);
    EXPECT_EQ(t.layout.cut, c.cut);
    EXPECT_EQ(At(t.image, 63, 0) == kCut, c.cut);

    // A minute, asked for, is a minute whatever the song's length.
    options.seconds = 60;
    const Drawn minute = DrawOk(p.get(), options);
    EXPECT_FALSE(minute.layout.cut);
    EXPECT_EQ(minute.layout.frames, 60u * kRate);
    EXPECT_NE(At(minute.image, right, top), kCut);
    // Loops asked for past a day are refused, as seconds are.
    options.seconds = 0;
    options.loops = 0;
    picture::Image image;
    picture::Layout layout{};
    EXPECT_EQ(picture::Draw(p.get(), options, image, layout, error), c.rows <= kDay) << error;
    if (c.rows > kDay) {
      EXPECT_NE(error.find("length above 86400 seconds"), std::string::npos) << error;
    }
  }
}

uint64_t Fnv1a(const void* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  return hash;
}

// Golden sums of whole files: any change to what is drawn shows here, and
// must be looked at and the sums renewed on purpose.
TEST(Picture, GoldenPicturesAreTheSameBytesEveryTime) {
  const SongShape eight{8, 3000, 1000, 60, true, "Eight \xB3 lanes"};
  auto eightCell = [](uint32_t row, unsigned voice) {
    const unsigned levels = (row / 300 + voice) % 4 == 0 ? kRightSilent : (row / 200) % 5 == 0 ? (1u << 14) : 0;
    const unsigned noise = voice == 7 && row % 8 < 2 ? kNoise : 0;
    return Cell{levels | noise | Pitch(1 + voice % 6, (row * (voice + 3)) % 256),
                (row + 16 * voice) % 64 < 40 ? (row * 3 + voice * 20) % 256 : 0};
  };
  Player marks = Loaded(SongFile(kMarksShape, MarksCell));
  Player lanes = Loaded(SongFile(eight, eightCell));
  struct Case {
    const char* what;
    const qtn_player* song;
    picture::Options options;
    bool svg;
    uint64_t sum;
  };
  picture::Options wide;
  wide.width = 640;
  wide.loops = 2;
  picture::Options thumb;
  thumb.thumbnail = true;
  thumb.width = thumb.height = 128;
  picture::Options muted;
  muted.width = 400;
  muted.seconds = 30;
  muted.muted = 0x21;
  const Case cases[] = {
      {"marks, PNG", marks.get(), {}, false, 0x362a5d2842a9f79b},
      {"marks, SVG", marks.get(), {}, true, 0xf2b89909325672b0},
      {"eight lanes, twice round, PNG", lanes.get(), wide, false, 0x2f0e6b261d17ff5f},
      {"eight lanes, thumbnail, PNG", lanes.get(), thumb, false, 0x7e1109eb4f3d52d1},
      {"eight lanes, 30 s, two muted, SVG", lanes.get(), muted, true, 0x9e15208ac49c06f9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    uint64_t sum = 0;
    for (int run = 0; run < 2; ++run) {
      std::vector<uint8_t> bytes;
      if (c.svg) {
        const std::string svg = picture::Svg(c.song, c.options, error);
        ASSERT_FALSE(svg.empty()) << error;
        bytes.assign(svg.begin(), svg.end());
      } else {
        picture::Image image;
        picture::Layout layout{};
        ASSERT_TRUE(picture::Draw(c.song, c.options, image, layout, error)) << error;
        ASSERT_TRUE(picture::WritePng(image, bytes, error)) << error;
      }
      if (run == 1) {
        EXPECT_EQ(Fnv1a(bytes.data(), bytes.size()), sum) << "a second drawing differs";
      }
      sum = Fnv1a(bytes.data(), bytes.size());
    }
    EXPECT_EQ(sum, c.sum) << std::hex << "0x" << sum;
  }
}

TEST(Picture, PngDecodesToTheImageDrawn) {
  Player p = Loaded(SongFile(kMarksShape, MarksCell));
  picture::Options options;
  options.width = 333;
  const Drawn d = DrawOk(p.get(), options);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(picture::WritePng(d.image, bytes, error)) << error;
  png_image decoded{};
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, bytes.data(), bytes.size()));
  decoded.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(decoded));
  ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, rgba.data(), 0, nullptr));
  EXPECT_EQ(decoded.width, 333u);
  EXPECT_EQ(decoded.height, d.image.height);
  EXPECT_TRUE(rgba == d.image.rgba);

  picture::Image broken;
  broken.width = 4;
  broken.height = 4;
  broken.rgba.resize(4 * 4 * 4 - 1);
  EXPECT_FALSE(picture::WritePng(broken, bytes, error));
  EXPECT_EQ(error, "no picture to write");
  EXPECT_TRUE(bytes.empty());
}

TEST(Picture, TheTitleIsTheCommentsFirstLineInTheConsoleFont) {
  picture::Options options;
  options.width = 200;
  options.title = "from the file name";
  SongShape shape = kMarksShape;
  std::string error;
  Player titled = Loaded(SongFile(shape, MarksCell));
  const std::string svg = picture::Svg(titled.get(), options, error);
  // CP437 0x01 is the smiling face, U+263A.
  EXPECT_NE(svg.find("<title>Marks \u263A test</title>"), std::string::npos) << svg.substr(0, 400);
  EXPECT_EQ(svg.find("second line"), std::string::npos);
  shape.comment = "  \r\nnot the first line";
  Player untitled = Loaded(SongFile(shape, MarksCell));
  EXPECT_NE(picture::Svg(untitled.get(), options, error).find("<title>from the file name</title>"), std::string::npos);
  shape.comment = "<&>";
  Player escaped = Loaded(SongFile(shape, MarksCell));
  EXPECT_NE(picture::Svg(escaped.get(), options, error).find("<title>&lt;&amp;&gt;</title>"), std::string::npos);

  // In the PNG the title band holds the glyphs: a different title, other
  // pixels there and nowhere else.
  const Drawn a = DrawOk(titled.get(), options), b = DrawOk(untitled.get(), options);
  size_t inBand = 0, outside = 0;
  for (unsigned y = 0; y < a.image.height; ++y)
    for (unsigned x = 0; x < a.image.width; ++x)
      if (!(At(a.image, x, y) == At(b.image, x, y))) ++(y < 11 ? inBand : outside);
  EXPECT_GT(inBand, 0u);
  EXPECT_EQ(outside, 0u);
}

// The SVG's text is the console's 8 x 8 font, pixel for pixel the PNG's: each
// text is a path of unit squares (read back here) on exactly the pixels the
// PNG paints in its colour, whatever fonts a viewer has.
TEST(Picture, TheSvgTextIsTheFontsPixels) {
  Player p = Loaded(SongFile(kMarksShape, MarksCell));
  picture::Options options;
  options.width = 420;
  std::string error;
  const std::string svg = picture::Svg(p.get(), options, error);
  ASSERT_FALSE(svg.empty()) << error;
  const Drawn d = DrawOk(p.get(), options);
  EXPECT_EQ(svg.find("<text"), std::string::npos);
  EXPECT_EQ(svg.find("font-family"), std::string::npos);
  const std::regex text(R"re(<path aria-label="([^"]*)" fill="#([0-9a-f]{6})" d="([^"]*)"/>)re");
  const std::regex square(R"re(M(\d+) (\d+)h(\d+)v1h-(\d+)z)re");
  std::vector<std::string> labels;
  for (std::sregex_iterator t(svg.begin(), svg.end(), text), end; t != end; ++t) {
    SCOPED_TRACE((*t)[1].str());
    labels.push_back((*t)[1].str());
    const unsigned fill = static_cast<unsigned>(std::stoul((*t)[2].str(), nullptr, 16));
    const Rgb colour{static_cast<uint8_t>(fill >> 16), static_cast<uint8_t>(fill >> 8), static_cast<uint8_t>(fill)};
    const std::string path = (*t)[3].str();
    size_t squares = 0, covered = 0;
    for (std::sregex_iterator q(path.begin(), path.end(), square); q != end; ++q) {
      const unsigned x = std::stoul((*q)[1].str()), y = std::stoul((*q)[2].str()), n = std::stoul((*q)[3].str());
      ASSERT_EQ(n, std::stoul((*q)[4].str()));
      covered += (*q).length();
      for (unsigned i = 0; i < n; ++i) {
        ++squares;
        ASSERT_LT(x + i, d.image.width);
        ASSERT_LT(y, d.image.height);
        EXPECT_EQ(At(d.image, x + i, y), colour) << x + i << "," << y;
      }
    }
    EXPECT_EQ(covered, path.size()) << "the path is unit rows only";
    EXPECT_GT(squares, 0u);
    // The title's colour is its own: the PNG has no other pixel of it.
    if (labels.size() == 2) {
      size_t painted = 0;
      for (unsigned y = 0; y < d.image.height; ++y)
        for (unsigned x = 0; x < d.image.width; ++x) painted += At(d.image, x, y) == colour;
      EXPECT_EQ(painted, squares);
    }
  }
  // The length, the title, the voice numbers, then the axis from 0:00.
  ASSERT_GE(labels.size(), 4u);
  EXPECT_EQ(labels[1], "Marks \u263A test");
  EXPECT_EQ(labels[2], "1");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "0:00"), labels.end());
}

}  // namespace
