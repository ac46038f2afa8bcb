// SDL glue of the console: the video mode, the picture copy and the key poll.
#include "console/console_sdl.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "console/keys.h"

// The key handlers compare with these constants without including SDL.
static_assert(kKeyBackspace == SDLK_BACKSPACE);
static_assert(kKeyTab == SDLK_TAB);
static_assert(kKeyReturn == SDLK_RETURN);
static_assert(kKeyEscape == SDLK_ESCAPE);
static_assert(kKeySpace == SDLK_SPACE);
static_assert(kKeyUp == SDLK_UP);
static_assert(kKeyDown == SDLK_DOWN);
static_assert(kKeyRight == SDLK_RIGHT);
static_assert(kKeyLeft == SDLK_LEFT);
static_assert(kKeyHome == SDLK_HOME);
static_assert(kKeyEnd == SDLK_END);
static_assert(kKeyPageUp == SDLK_PAGEUP);
static_assert(kKeyPageDown == SDLK_PAGEDOWN);
static_assert(kModShift == KMOD_SHIFT);
static_assert(kModAlt == KMOD_ALT);

SdlConsole::SdlConsole(Console& con) : con_(con) { con_.Output = this; }

SdlConsole::~SdlConsole() {
  if (con_.Output == this) con_.Output = nullptr;
}

void SdlConsole::SetVideoMode(bool toggle) {
  if (toggle) con_.FullScreen = con_.FullScreen == 1 ? 0 : 1;
  surface_ = SDL_SetVideoMode(kPixelWidth, kPixelHeight, 8, con_.FullScreen == 1 ? SDL_FULLSCREEN : 0);
  if (surface_ == nullptr) return;
  SDL_Color colours[kPaletteSize];
  for (int i = 0; i < kPaletteSize; ++i) {
    colours[i] = {ConPalette[i].r, ConPalette[i].g, ConPalette[i].b, 0};
  }
  SDL_SetColors(surface_, colours, 0, kPaletteSize);
  con_.MarkAllChanged();
  showAll_ = true;
}

void SdlConsole::SetCaption(const std::string& prefix) {
  const std::string title = prefix + "rodizar";
  SDL_WM_SetCaption(title.c_str(), "rodizar");
}

bool SdlConsole::PollEvent() {
  if (SDL_PollEvent(&lastEvent_) != 1) return false;
  // The window was uncovered: its picture is only presented when it changes.
  if (lastEvent_.type == SDL_VIDEOEXPOSE) {
    con_.MarkAllChanged();
    showAll_ = true;
  }
  return true;
}

bool SdlConsole::PollKey() { return PollEvent() && lastEvent_.type == SDL_KEYDOWN; }

void SdlConsole::IgnoreUnusedEvents() {
  // Only key presses and exposures are read; anything else queued (mouse
  // motion, key releases) would wait its turn, one event per pass, ahead of
  // the keys.
  for (int type = SDL_NOEVENT + 1; type < SDL_NUMEVENTS; ++type)
    if (type != SDL_KEYDOWN && type != SDL_VIDEOEXPOSE) SDL_EventState(static_cast<Uint8>(type), SDL_IGNORE);
}

void SdlConsole::Present(Console& con) {
  // Without a surface (a failed mode change) the picture waits in
  // PixelBuffer for the next mode that works, which marks it all changed.
  if (surface_ == nullptr) return;
  // Only the lines that changed: an unchanged picture costs no copy, no
  // conversion and no trip to the display.
  int first, end;
  if (!con.TakeChangedLines(first, end)) return;
  // Within them, only the pixels that differ from the surface's: cells are
  // redrawn whole every pass, but most of them as they were. Each run of
  // differing lines goes to the display as one rectangle, as wide as the
  // differing pixels in it.
  SDL_Rect rects[kPixelHeight / 2 + 1];
  int count = 0;
  if (SDL_LockSurface(surface_) != 0) return;
  auto* pixels = static_cast<uint8_t*>(surface_->pixels);
  int runFirst = -1, left = kPixelWidth, right = 0;
  auto endRun = [&](int y) {
    if (runFirst < 0) return;
    rects[count++] = {static_cast<Sint16>(left), static_cast<Sint16>(runFirst), static_cast<Uint16>(right - left),
                      static_cast<Uint16>(y - runFirst)};
    runFirst = -1;
    left = kPixelWidth;
    right = 0;
  };
  for (int y = first; y < end; ++y) {
    uint8_t* shown = pixels + y * surface_->pitch;
    const uint8_t* wanted = &con.PixelBuffer[y * kPixelWidth];
    int from = 0;
    int to = kPixelWidth;
    if (!showAll_) {
      if (std::memcmp(shown, wanted, kPixelWidth) == 0) {
        endRun(y);
        continue;
      }
      while (shown[from] == wanted[from]) ++from;
      while (shown[to - 1] == wanted[to - 1]) --to;
    }
    std::memcpy(shown + from, wanted + from, static_cast<size_t>(to - from));
    if (runFirst < 0) runFirst = y;
    left = std::min(left, from);
    right = std::max(right, to);
  }
  endRun(end);
  showAll_ = false;
  SDL_UnlockSurface(surface_);
  if (count > 0) SDL_UpdateRects(surface_, count, rects);
}
