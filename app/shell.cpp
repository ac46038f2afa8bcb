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
