// SDL glue of the console: the video mode, the picture copy and the key poll.
#include "console/console_sdl.h"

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

SDL_Surface* ScreenSurface;
SDL_Event LastEvent;

void ConSetVideoMode(bool toggle) {
  if (toggle) FullScreen = FullScreen == 1 ? 0 : 1;
  ScreenSurface = SDL_SetVideoMode(kPixelWidth, kPixelHeight, 8, FullScreen == 1 ? SDL_FULLSCREEN : 0);
  if (ScreenSurface == nullptr) return;
  SDL_Color colours[kPaletteSize];
  for (int i = 0; i < kPaletteSize; ++i) {
    colours[i] = {ConPalette[i].r, ConPalette[i].g, ConPalette[i].b, 0};
  }
  SDL_SetColors(ScreenSurface, colours, 0, kPaletteSize);
  ConMarkAllChanged();
}

bool ConPollEvent() {
  if (SDL_PollEvent(&LastEvent) != 1) return false;
  // The window was uncovered: its picture is only presented when it changes.
  if (LastEvent.type == SDL_VIDEOEXPOSE) ConMarkAllChanged();
  return true;
}

bool ConPollKey() { return ConPollEvent() && LastEvent.type == SDL_KEYDOWN; }

void ConIgnoreUnusedEvents() {
  // Only key presses and exposures are read; anything else queued (mouse
  // motion, key releases) would wait its turn, one event per pass, ahead of
  // the keys.
  for (int type = SDL_NOEVENT + 1; type < SDL_NUMEVENTS; ++type)
    if (type != SDL_KEYDOWN && type != SDL_VIDEOEXPOSE) SDL_EventState(static_cast<Uint8>(type), SDL_IGNORE);
}

void ConPresent() {
  // Without a surface (a failed mode change) the picture waits in
  // PixelBuffer for the next mode that works, which marks it all changed.
  if (ScreenSurface == nullptr) return;
  // Only the lines that changed: an unchanged picture costs no copy, no
  // conversion and no trip to the display.
  int first, end;
  if (!ConTakeChangedLines(first, end)) return;
  if (SDL_LockSurface(ScreenSurface) == 0) {
    auto* pixels = static_cast<uint8_t*>(ScreenSurface->pixels);
    for (int y = first; y < end; ++y) {
      std::memcpy(pixels + y * ScreenSurface->pitch, &PixelBuffer[y * kPixelWidth], kPixelWidth);
    }
    SDL_UnlockSurface(ScreenSurface);
  }
  SDL_UpdateRect(ScreenSurface, 0, first, kPixelWidth, static_cast<Uint32>(end - first));
}
