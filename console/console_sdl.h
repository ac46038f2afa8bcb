#pragma once
// SDL side of the console: the surface, the video mode and the key poll.
#include <SDL.h>

#include <string>

#include "console/console.h"

// The window a console is shown in. Becomes the console's output for its
// lifetime.
class SdlConsole final : public ConsoleOutput {
 public:
  explicit SdlConsole(Console& con);
  ~SdlConsole();
  SdlConsole(const SdlConsole&) = delete;
  SdlConsole& operator=(const SdlConsole&) = delete;

  // Sets 640 x 400 x 8 and the palette; with toggle, flips FullScreen first.
  void SetVideoMode(bool toggle);
  // False until a mode is set, or after a failed mode change.
  bool HasSurface() const { return surface_ != nullptr; }
  // Takes at most one pending event into LastEvent; true when there was one.
  // An exposure marks the picture changed.
  bool PollEvent();
  // The same; true for a key press.
  bool PollKey();
  const SDL_Event& LastEvent() const { return lastEvent_; }
  // Keeps every event but key presses and exposures out of SDL's queue.
  // After the video subsystem starts.
  void IgnoreUnusedEvents();

  // The window's title (WM_NAME): `prefix` then "rodizar".
  void SetCaption(const std::string& prefix);

  void Present(Console& con) override;

 private:
  Console& con_;
  SDL_Surface* surface_ = nullptr;
  SDL_Event lastEvent_{};
};
