#pragma once
// The overview of a whole song as one picture: a lane per voice with its
// pitch over time as a piano roll (volume as intensity), noise and the level
// codes marked apart, the loop row marked and the loop shaded, a time axis
// in m:ss and the title. qtntool picture writes it as PNG or SVG; the page
// draws its strip from the same code.
//
// Only qtn.h and the console's 8 x 8 code page 437 font, in the PNG and
// the SVG alike (the SVG draws its text as the font's pixels): no system
// fonts, no floating point in the pixels, so the same song gives the same
// bytes on any machine and in the page's WebAssembly. The cost follows the picture's
// size, not the song's: each pixel column samples a bounded number of rows.
#include <cstdint>
#include <string>
#include <vector>

#include "qtn.h"

namespace picture {

// Sizes a picture may have; anything outside is refused with a message.
constexpr unsigned kMinSide = 16;
constexpr unsigned kMaxSide = 8192;
constexpr uint64_t kMaxPixels = 16u * 1024 * 1024;
// The longest span drawn, in seconds (a day): the time axis and the sampling
// stay in 64-bit integers below it. A song whose default length is longer
// is drawn to here and marked as cut; a longer span asked for (in seconds
// or loops) is refused.
constexpr double kMaxSeconds = 86400;
// Rows sampled per pixel column and voice, at most.
constexpr unsigned kSamplesPerColumn = 16;

struct Options {
  unsigned width = 1200, height = 0;  // 0: a height from the voice count
  double seconds = 0;                 // 0: the default length (unless loops >= 0)
  long loops = -1;                    // >= 0: the intro and loops + 1 times round the loop
  bool thumbnail = false;             // square, no text (width == height == size)
  uint8_t muted = 0;                  // voices drawn as silent (bit v: voice v)
  std::string title;                  // UTF-8, shown when the comment has no first line
};

struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 8-bit RGBA, rows top down
  std::string note;           // what the pixels cannot say in words (a cut), for the file's text; "" for none
};

// The time span drawn and its x range, for playheads: frame f of the play
// (at the song player's rate) is at plotLeft + f * plotWidth / frames.
// `cut`: the default length was longer than kMaxSeconds, and only its first
// kMaxSeconds are drawn. The picture says so: a red dashed line ends the
// lanes (thumbnails too), the length at the top right reads
// "24:00:00 of <default length> (cut)", the SVG has a <desc> and the PNG a
// Comment text chunk saying the same (Image::note).
struct Layout {
  uint64_t frames;
  unsigned plotLeft, plotWidth;
  bool cut = false;
};

// Draws `song` (a loaded player: only its song is read, through
// qtn_player_info, qtn_player_lengths and qtn_player_rows). False with a
// message in `error` for no song, a size outside kMinSide .. kMaxSide or
// above kMaxPixels, a lane too thin to draw, or a length asked for (in
// seconds or loops) that is not positive or above kMaxSeconds. However long
// the song, the default length draws: cut at kMaxSeconds when longer.
bool Draw(const qtn_player* song, const Options& options, Image& out, Layout& layout, std::string& error);

// The same picture as SVG text; "" with a message in `error` on the same
// refusals as Draw. `layout`, when given, is filled as Draw fills it.
std::string Svg(const qtn_player* song, const Options& options, std::string& error, Layout* layout = nullptr);

// The height Draw gives for `voices` voices when Options::height is 0.
unsigned DefaultHeight(unsigned voices);

}  // namespace picture
