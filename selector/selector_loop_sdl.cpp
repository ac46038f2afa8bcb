// The selector's loop: redraw, flush, and take at most one key per pass.
#include "selector/selector_loop.h"

#include <SDL.h>

#include "console/console.h"
#include "console/console_sdl.h"
#include "selector/selector_screen.h"

namespace {
// An idle selector would otherwise redraw thousands of times a second and
// keep a core busy; a short nap when nothing is queued costs no response.
constexpr Uint32 kIdleNapMs = 10;
}  // namespace

bool RunSelector(std::string& path) {
  SelectorState = kSelectorBrowsing;
  ConClrScr();
  do {
    DrawSelector();
    ConFlush();
    if (SDL_PollEvent(nullptr) == 0) SDL_Delay(kIdleNapMs);
    if (ConPollKey() &&
        HandleSelectorKey(LastEvent.key.keysym.sym, LastEvent.key.keysym.mod) == KeyAction::ToggleFullScreen)
      ConSetVideoMode(true);
  } while (SelectorState != kSelectorChosen && SelectorState != kSelectorQuit);
  path = HighlightedName();
  return SelectorState == kSelectorChosen;
}
