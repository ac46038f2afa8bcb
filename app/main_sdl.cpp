// The program entry: command line, SDL start-up, the selector/player loop,
// shutdown and exit codes.
#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/shell.h"
#include "console/console.h"
#include "console/console_sdl.h"
#include "failure/failure.h"
#include "player/audio_output.h"
#include "player/player_loop.h"
#include "player/player_state.h"
#include "player/quiet_stderr.h"
#include "qtn.h"
#include "selector/listing.h"
#include "selector/selector_loop.h"
#include "selector/selector_screen.h"

namespace {

constexpr int kExitSdlFailure = 254;
constexpr uint8_t kSelectorPageLines = 47;
constexpr int kKeyRepeatDelayMs = 300;
constexpr int kKeyRepeatIntervalMs = 30;

// What the program keeps for its whole run.
struct Program {
  Console con;
  Selector selector;
};

void ShellDone(Selector& selector) {
  SDL_Quit();
  selector.Done();
}

// Frees the player on every way out, a raised failure included.
struct PlayerDeleter {
  void operator()(qtn_player* player) const { qtn_player_free(player); }
};

int RunProgram(Program& program, int argc, char** argv) {
  Console& con = program.con;
  Selector& selector = program.selector;
  const int argumentCount = argc - 1;
  if (argumentCount == 1 && std::strcmp(argv[1], "/?") == 0) {
    WriteStdout(HelpText());
    return 0;
  }
  // The usual ways to ask a program what it is, as the only argument; any
  // other argument is a song's path.
  if (argumentCount == 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    WriteStdout(UsageText());
    return 0;
  }
  if (argumentCount == 1 && std::strcmp(argv[1], "--version") == 0) {
    WriteStdout("rodizar " RODIZAR_VERSION "\n");
    return 0;
  }

  selector.Init();
  // One engine for the whole run: instrument edits, mutes, the fold, the
  // play time and the voices carry over from one song to the next.
  int error = QTN_OK;
  const std::unique_ptr<qtn_player, PlayerDeleter> engine(qtn_player_new(QTN_PLAYER_RATE, &error));
  if (engine == nullptr) RaiseRuntimeFailure(kFailOutOfMemory);
  AudioOutput audio(engine.get());
  Player player(con, audio);
  selector.PageSize = kSelectorPageLines;

  // SDL would turn SIGINT and SIGTERM into quit events, which the program
  // ignores; leave them their default action so that Ctrl+C and kill work.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  // A 640 x 400 palette picture needs no 3D pipeline: present it through
  // SDL's software renderer and the window's own framebuffer, which costs a
  // fraction of a software OpenGL stack where no GPU is. A user's own
  // setting of these SDL hints still wins.
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
  int started;
  {
    // The drivers' own lines (ALSA's search for a card, a missing
    // XDG_RUNTIME_DIR) stay quiet; what fails is said below.
    const QuietStderr quiet(!VerboseSoundLibrary());
    started = SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_VIDEO);
  }
  if (started < 0) {
    WriteStdout(std::string("?SDL: ") + SDL_GetError() + "  ERROR\n");
    ShellDone(selector);
    return kExitSdlFailure;
  }
  // Without a display SDL 2 quietly falls back to a window nobody sees
  // ("offscreen") and the program would never end; the video subsystem has
  // then failed as far as the user can tell. Asked for by name, any driver
  // goes (SDL_VIDEODRIVER=dummy for headless runs).
  const char* askedDriver = std::getenv("SDL_VIDEODRIVER");
  char driver[32] = "";
  SDL_VideoDriverName(driver, sizeof driver);
  if ((askedDriver == nullptr || *askedDriver == '\0') &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    WriteStdout(std::string("?SDL: no display to open a window on (SDL fell back to its ") + driver +
                " video driver; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window)  ERROR\n");
    ShellDone(selector);
    return kExitSdlFailure;
  }
  SdlConsole window(con);
  window.IgnoreUnusedEvents();
  window.SetCaption("");
  window.SetVideoMode(false);
  if (!window.HasSurface()) {
    WriteStdout(std::string("Could not init video mode: ") + SDL_GetError() + "\n");
    SDL_Quit();
    return kExitSdlFailure;
  }
  SDL_EnableKeyRepeat(kKeyRepeatDelayMs, kKeyRepeatIntervalMs);

  if (argumentCount == 1) {
    PlayerLoop(player, window, argv[1]);
  } else {
    std::string path;
    bool chosen;
    do {
      chosen = RunSelector(selector, con, window, path);
      con.Flush();
      if (chosen) PlayerLoop(player, window, path);
      con.Flush();
    } while (chosen);
  }
  ShellDone(selector);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output then fails a write with EPIPE, which the exit
  // report's rules handle (101), instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
  ExitReport report;
  report.Register();
  try {
    // The console's picture is large: it lives on the heap, not the stack.
    const auto program = std::make_unique<Program>();
    return RunProgram(*program, argc, argv);
  } catch (const RuntimeFailure& failure) {
    return report.Report(failure);
  } catch (const std::bad_alloc&) {
    try {
      RaiseRuntimeFailure(kFailOutOfMemory);
    } catch (const RuntimeFailure& failure) {
      return report.Report(failure);
    }
  }
}
