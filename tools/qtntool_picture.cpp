// qtntool picture: the overview of a whole song (a lane per voice, the loop,
// the time) as a PNG or SVG file; --thumbnail makes the square picture a
// file manager shows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/overview.h"
#include "picture/png.h"
#include "tools/output.h"
#include "tools/qtntool.h"

namespace {

// What the command line gave. RunPicture hands width, height, seconds and loops on unchanged, so
// their starting values also mean the option was not given: the checks in AddPicture refuse a
// height of 0, 0 seconds and negative loops, so no user can type them.
struct PictureOptions {
  std::string song, out, format;
  unsigned width = 1200, height = 0, thumbnail = 0;
  double seconds = 0;
  long loops = -1;
  std::vector<int> mute;
};

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char holds for bytes of non-ASCII names.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// png or svg, from --format or else from OUT's extension.
std::string FormatOf(const PictureOptions& options) {
  if (!options.format.empty()) return options.format;
  const size_t dot = options.out.rfind('.');
  // The last dot of the whole path counts, so "a.png/out" yields "png/out", which matches neither
  // type and is refused. The name "-" has no dot and therefore needs --format.
  const std::string extension = dot == std::string::npos ? "" : Lower(options.out.substr(dot + 1));
  if (extension == "png" || extension == "svg") return extension;
  throw std::runtime_error(options.out + ": name a .png or .svg file, or give --format");
}

// The file's name without its folder and extension: the title of a song
// whose comment has none.
std::string BaseTitle(const std::string& path) {
  // Without a slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
  // kept.
  std::string name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  // Only the last extension goes: "dir/my.song.qtn" becomes "my.song". A name whose only dot comes
  // first, such as ".qtn", stays whole rather than becoming empty.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void RunPicture(const PictureOptions& options) {
  // Settled before the song is loaded, so an OUT of no known type fails without that work.
  const std::string format = FormatOf(options);
  ToolSong song;
  LoadPlayable(options.song, song);
  picture::Options drawing;
  // A thumbnail size replaces both sides, which makes the picture square.
  drawing.width = options.thumbnail ? options.thumbnail : options.width;
  drawing.height = options.thumbnail ? options.thumbnail : options.height;
  drawing.thumbnail = options.thumbnail != 0;
  drawing.seconds = options.seconds;
  drawing.loops = options.loops;
  drawing.title = BaseTitle(options.song);
  for (int voice : options.mute) {
    // The parser has already held each number to 1 up to QTN_MAX_VOICES, so the shift below is
    // never negative; only the song's own voice count is left to check here.
    if (voice > static_cast<int>(song.info.voices))
      throw std::runtime_error("--mute " + std::to_string(voice) + ": no such voice in the song");
    // Voice 1 is bit 0: --mute 1,3 gives 1 | 4 = 5. Naming a voice twice changes nothing.
    drawing.muted |= static_cast<uint8_t>(1u << (voice - 1));
  }
  std::string error;
  picture::Layout layout{};
  if (format == "svg") {
    // An empty string signals failure, with the reason in error.
    const std::string svg = picture::Svg(song.player.get(), drawing, error, &layout);
    if (svg.empty()) throw std::runtime_error(error);
    WriteFileAtomically(options.out, svg.data(), svg.size());
  } else {
    picture::Image image;
    std::vector<uint8_t> png;
    // WritePng runs only after Draw succeeds, so error holds the message of the step that failed.
    // The file is encoded in memory first, and a failure leaves OUT untouched.
    if (!picture::Draw(song.player.get(), drawing, image, layout, error) || !picture::WritePng(image, png, error))
      throw std::runtime_error(error);
    WriteFileAtomically(options.out, png.data(), png.size());
  }
  // The picture says it is cut; so does the command, where a script sees it.
  if (layout.cut) {
    // The notice goes to standard error, since standard output may be carrying the picture itself.
    qtn_shown_lengths shown{};
    qtn_player_shown_lengths(song.player.get(), 1, &shown);
    char whole[32], drawn[32];
    qtn_clock_text(shown.total, whole, sizeof whole);
    qtn_clock_text(static_cast<uint64_t>(picture::kMaxSeconds), drawn, sizeof drawn);
    std::fprintf(stderr,
                 "qtntool: %s: the default length, %s, is longer than a picture draws: the picture shows the first "
                 "%s, marked as cut (--seconds draws the span you ask for)\n",
                 ShownPath(options.song).c_str(), whole, drawn);
  }
}

// --seconds: a number of seconds above 0 and within the limit; NaN and
// infinity are not numbers of seconds.
std::string CheckSeconds(const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The end tests refuse text without a number and trailing text such as "12s". NaN needs
  // isfinite, as both comparisons are false for it. An empty result tells CLI11 the value is
  // accepted.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > picture::kMaxSeconds)
    return "must be a number of seconds above 0 and at most " + std::to_string(static_cast<long>(picture::kMaxSeconds)) +
           ", not " + text;
  return "";
}

void AddPicture(CLI::App& app) {
  // Static because CLI11 keeps references to these fields and fills them during parsing, after
  // this function has returned.
  static PictureOptions options;
  CLI::App* command = app.add_subcommand("picture", "Draw an overview of a song as a PNG or SVG picture");
  command->add_option("SONG", options.song, "Song file to draw")->required();
  command->add_option("OUT", options.out, "Picture to write: a .png or .svg file, or - for standard output")
      ->required();
  CLI::Option* width = command->add_option("--width", options.width, "Width in pixels, 16 to 8192 (default 1200)")
                           ->option_text("PIXELS")
                           ->check(CLI::Range(picture::kMinSide, picture::kMaxSide));
  CLI::Option* height =
      command->add_option("--height", options.height, "Height in pixels, 16 to 8192 (default: 40 a voice, with the text)")
          ->option_text("PIXELS")
          ->check(CLI::Range(picture::kMinSide, picture::kMaxSide));
  CLI::Option* thumbnail =
      command->add_option("--thumbnail", options.thumbnail,
                          "A SIZE by SIZE picture without text, for file managers (SIZE 16 to 8192)")
          ->option_text("SIZE")
          ->check(CLI::Range(picture::kMinSide, picture::kMaxSide));
  // CLI11 applies an exclusion in both directions, so the order of the options does not matter.
  thumbnail->excludes(width)->excludes(height);
  CLI::Option* seconds =
      command->add_option("--seconds", options.seconds,
                          "Draw the first SECONDS of the play, up to 86400 (default: the default length, cut after "
                          "a day)")
          ->option_text("SECONDS")
          ->check(CLI::Validator(CheckSeconds, "SECONDS"));
  CLI::Option* loops = command->add_option("--loops", options.loops,
                                           "Draw the play to the last row, then N more times round the loop (default 1)")
                           ->option_text("N")
                           ->check(CLI::NonNegativeNumber);
  // Both options set how much of the play is drawn, so only one may be given.
  seconds->excludes(loops);
  command->add_option("--mute", options.mute, "Voices drawn as silent, numbered from 1 (e.g. 1,3)")
      ->option_text("VOICES")
      ->delimiter(',')
      ->check(CLI::Range(1, QTN_MAX_VOICES));
  command->add_option("--format", options.format, "Type to write, whatever OUT's name says")
      ->check(CLI::IsMember({"png", "svg"}));
  command->footer(
      "The same song and options always give the same bytes. The time drawn is sampled: a pixel column reads a "
      "few rows of its span, so a picture of an hour costs what a picture of a minute does.");
  // CLI11 runs this once parsing and the checks above have passed, and RunPicture relies on those
  // ranges.
  command->callback([] { RunPicture(options); });
}

const SubcommandRegistration kPicture(32, AddPicture);

}  // namespace
