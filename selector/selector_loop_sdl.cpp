// The selector's loop: redraw after a key, flush, and take at most one key
// per pass.
#include "selector/selector_loop.h"

#include <SDL.h>

#include "console/console.h"
#include "console/console_sdl.h"
#include "selector/selector_screen.h"

namespace {
// An empty queue waits before the next look: without it an idle selector
// would run thousands of passes a second. Each pass costs a trip to the X
// server and a wake-up even when nothing changed, so once no event has come
// for a second the wait grows; keys already queued (a held key's repeats)
// are taken without waiting.
constexpr Uint32 kActiveNapMs = 10;
constexpr Uint32 kIdleNapMs = 40;
constexpr Uint32 kIdleAfterMs = 1000;
}  // namespace

bool RunSelector(std::string& path) {
  SelectorState = kSelectorBrowsing;
  ConClrScr();
  // The page depends only on what the keys did: it is drawn again after a
  // key, and otherwise only an uncovered window is shown again.
  bool redraw = true;
  Uint32 lastEventTicks = SDL_GetTicks();
  do {
    if (redraw) {
      DrawSelector();
      ConFlush();
      redraw = false;
    } else {
      ConPresent();
    }
    if (!ConPollEvent()) {
      SDL_Delay(SDL_GetTicks() - lastEventTicks < kIdleAfterMs ? kActiveNapMs : kIdleNapMs);
      continue;
    }
    lastEventTicks = SDL_GetTicks();
    if (LastEvent.type == SDL_KEYDOWN) {
      redraw = true;
      if (HandleSelectorKey(LastEvent.key.keysym.sym, LastEvent.key.keysym.mod) == KeyAction::ToggleFullScreen)
        ConSetVideoMode(true);
    }
  } while (SelectorState != kSelectorChosen && SelectorState != kSelectorQuit);
  path = HighlightedName();
  return SelectorState == kSelectorChosen;
}
