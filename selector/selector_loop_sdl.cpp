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

bool RunSelector(Selector& selector, Console& con, SdlConsole& window, std::string& path) {
  selector.State = kSelectorBrowsing;
  con.ClrScr();
  // The page depends only on what the keys did: it is drawn again after a
  // key, and otherwise only an uncovered window is shown again.
  bool redraw = true;
  Uint32 lastEventTicks = SDL_GetTicks();
  do {
    if (redraw) {
      selector.Draw(con);
      con.Flush();
      redraw = false;
    } else {
      con.Present();
    }
    if (!window.PollEvent()) {
      SDL_Delay(SDL_GetTicks() - lastEventTicks < kIdleAfterMs ? kActiveNapMs : kIdleNapMs);
      continue;
    }
    lastEventTicks = SDL_GetTicks();
    const SDL_Event& event = window.LastEvent();
    if (event.type == SDL_KEYDOWN) {
      redraw = true;
      if (selector.HandleKey(event.key.keysym.sym, event.key.keysym.mod) == KeyAction::ToggleFullScreen)
        window.SetVideoMode(true);
    }
  } while (selector.State != kSelectorChosen && selector.State != kSelectorQuit);
  path = selector.HighlightedName();
  return selector.State == kSelectorChosen;
}
