// qtnplay: plays .qtn songs one after another in a terminal, through SDL's
// audio alone, with a status block redrawn in place and single-key control.
// A client of libqtn like any other: it reaches the engine through qtn.h.
// This file starts and ends the program; session.h plays the list.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpris.h"
#include "options.h"
#include "screen.h"
#include "session.h"
#include "signals.h"
#include "sound_sdl.h"

namespace {

constexpr int kExitSkipped = 1;
constexpr int kExitNoSound = 1;
constexpr int kExitLostOutput = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"qtnplay: play .qtn songs in a terminal", "qtnplay"};
  AddOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --version
    std::fputs(UsageError(e).c_str(), stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(HelpText(), stdout);
    return 0;
  }
  if (options.files.empty()) {
    std::fputs("qtnplay: name the song files to play\nTry 'qtnplay --help' for more.\n", stderr);
    return kExitUsage;
  }
  std::setlocale(LC_ALL, "");
  // A reader gone from standard output is a failed write, said as one.
  signal(SIGPIPE, SIG_IGN);

  // Our handlers go in before SDL starts: it keeps handlers it finds.
  for (int number : kEndingSignals) Catch(number, NoteSignal);
  Sound sound;
  std::string failure;
  {
    // SDL's threads start with the signals blocked, so that they reach the
    // main thread and wake it from its wait.
    const SignalsBlocked blocked;
    failure = sound.Open(options.verbose);
  }
  if (!failure.empty()) {
    std::fprintf(stderr,
                 "qtnplay: no sound device (%s); choose one with SDL_AUDIODRIVER, e.g. pulseaudio or alsa, "
                 "or disk with SDL_DISKAUDIOFILE=out.raw; --verbose shows what the sound library tried\n",
                 failure.c_str());
    return kExitNoSound;
  }

  Screen screen;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    // Before the screen opens, so that ncurses leaves Ctrl+Z to us.
    Catch(SIGTSTP, NoteSuspend);
    const char* noColor = std::getenv("NO_COLOR");
    if (!screen.Open(noColor == nullptr || noColor[0] == '\0')) signal(SIGTSTP, SIG_DFL);
  }
  Outcome outcome;
  bool skipped;
  bool lostOutput;
  std::vector<std::string> deferred;
  {
    // Media keys and desktop controls where there is a session bus; none,
    // and the songs play as ever.
    Mpris mpris;
    mpris.Open();
    Session session(options, sound, screen, mpris);
    outcome = session.Run();
    session.Release();
    sound.Close();
    skipped = session.Skipped();
    lostOutput = session.LostOutput();
    deferred = session.Deferred();
  }
  screen.Close();
  for (const std::string& line : deferred) std::fprintf(stderr, "%s\n", line.c_str());

  if (outcome == Outcome::Signal) return EndBySignal(gSignal);
  if (outcome == Outcome::SoundLost) {
    std::fprintf(stderr, "qtnplay: the sound device stopped; choose another with SDL_AUDIODRIVER\n");
    return kExitNoSound;
  }
  if (lostOutput) return kExitLostOutput;
  return skipped ? kExitSkipped : 0;
}
