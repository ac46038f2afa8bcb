/*
 * Builds the two command-line help texts as strings and prints nothing itself; RunProgram writes
 * them out and returns 0 before the selector or SDL starts, so neither needs a display.
 */
#include "app/shell.h"

#include "player/player_screen.h"

std::string HelpText() {
  std::string text(ProgramBanner);
  text += "Syntax: RodiZAR <file.qtn>\n";
  text += "Envvars: RODIZAR_PRECALC: Set Latency\n";
  return text;
}

std::string UsageText() {
  // The 254 in this text repeats kExitSdlFailure from main_sdl.cpp by hand, so change both
  // together.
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
