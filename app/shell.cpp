#include "app/shell.h"

namespace {
constexpr char kBannerBytes[] =
    "\xDB\xDB ORBLIX QTN-Player_w32 b20080226"
    "                "
    "tiny wave renderer "
    "\xDB\xDB\xDB\xDB\xDB\xB2\xB2\xB2\xB1\xB1\xB0";
static_assert(sizeof(kBannerBytes) - 1 == kBannerLength);
}  // namespace

const std::string_view ProgramBanner(kBannerBytes, kBannerLength);
std::string SongPath;

std::string HelpText() {
  std::string text(ProgramBanner);
  text += "Syntax: RodiZAR <file.qtn>\n";
  text += "Envvars: RODIZAR_PRECALC: Set Latency\n";
  return text;
}

std::string UsageText() {
  return "Usage: rodizar [FILE.qtn]\n"
         "Plays a .qtn synthesizer song in a window; without a file (or with two or more\n"
         "arguments), a file selector lists the current directory.\n"
         "  rodizar FILE.qtn   play the song; Escape ends the program\n"
         "  rodizar            choose songs in the file selector; Escape there ends it\n"
         "  rodizar /?         the banner and syntax line, in code page 437\n"
         "  rodizar --help     this text (also -h)\n"
         "  rodizar --version  the version\n"
         "Exit status: 0 at a normal end, 254 when SDL or the window cannot start,\n"
         "otherwise the code of the run-time failure reported on standard output.\n";
}
