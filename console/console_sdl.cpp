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
}

void SdlConsole::SetCaption(const std::string& prefix) {
  const std::string title = prefix + "rodizar";
  SDL_WM_SetCaption(title.c_str(), "rodizar");
}

bool SdlConsole::PollEvent() {
  if (SDL_PollEvent(&lastEvent_) != 1) return false;
  // The window was uncovered: its picture is only presented when it changes.
  if (lastEvent_.type == SDL_VIDEOEXPOSE) con_.MarkAllChanged();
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
  if (SDL_LockSurface(surface_) == 0) {
    auto* pixels = static_cast<uint8_t*>(surface_->pixels);
    for (int y = first; y < end; ++y) {
      std::memcpy(pixels + y * surface_->pitch, &con.PixelBuffer[y * kPixelWidth], kPixelWidth);
    }
    SDL_UnlockSurface(surface_);
  }
  SDL_UpdateRect(surface_, 0, first, kPixelWidth, static_cast<Uint32>(end - first));
}
