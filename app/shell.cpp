#include "app/shell.h"

#include "player/player_screen.h"

std::string HelpText() {
  std::string text(ProgramBanner);
  text += "Syntax: RodiZAR <file.qtn>\n";
  text += "Envvars: RODIZAR_PRECALC: Set Latency\n";
  return text;
}
