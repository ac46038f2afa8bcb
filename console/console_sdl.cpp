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
}

bool ConPollKey() { return SDL_PollEvent(&LastEvent) == 1 && LastEvent.type == SDL_KEYDOWN; }

void ConPresent() {
  // Without a surface (a failed mode change) the picture waits in
  // PixelBuffer for the next mode that works.
  if (ScreenSurface == nullptr) return;
  if (SDL_LockSurface(ScreenSurface) == 0) {
    // The whole picture every time: a new surface after a mode change must
    // show everything, though no cell changed.
    auto* pixels = static_cast<uint8_t*>(ScreenSurface->pixels);
    for (int y = 0; y < kPixelHeight; ++y) {
      std::memcpy(pixels + y * ScreenSurface->pitch, &PixelBuffer[y * kPixelWidth], kPixelWidth);
    }
    SDL_UnlockSurface(ScreenSurface);
  }
  SDL_UpdateRect(ScreenSurface, 0, 0, 0, 0);
}
