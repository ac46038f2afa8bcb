// The selector's loop: redraw, flush, and take at most one key per pass.
#include "selector/selector_loop.h"

#include "console/console.h"
#include "console/console_sdl.h"
#include "selector/selector_screen.h"

bool RunSelector(std::string& path) {
  SelectorState = kSelectorBrowsing;
  ConClrScr();
  do {
    DrawSelector();
    ConFlush();
    if (ConPollKey() &&
        HandleSelectorKey(LastEvent.key.keysym.sym, LastEvent.key.keysym.mod) == KeyAction::ToggleFullScreen)
      ConSetVideoMode(true);
  } while (SelectorState != kSelectorChosen && SelectorState != kSelectorQuit);
  path = HighlightedName();
  return SelectorState == kSelectorChosen;
}
