#pragma once
// SDL side of the console: the surface, the video mode and the key poll.
#include <SDL.h>

extern SDL_Surface* ScreenSurface;  // null until set, or after a failed mode change
extern SDL_Event LastEvent;

// Sets 640 x 400 x 8 and the palette; with toggle, flips FullScreen first.
void ConSetVideoMode(bool toggle);
// Takes at most one pending event into LastEvent; true when there was one.
// An exposure marks the picture changed.
bool ConPollEvent();
// The same; true for a key press.
bool ConPollKey();
// Keeps every event but key presses and exposures out of SDL's queue. After
// the video subsystem starts.
void ConIgnoreUnusedEvents();
