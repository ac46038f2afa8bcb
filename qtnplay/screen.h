// The status block on a terminal, through ncurses: what is playing, where,
// and one meter per voice, redrawn in place; and the keys typed.
#ifndef QTNPLAY_SCREEN_H
#define QTNPLAY_SCREEN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qtn.h"

struct screen;  // ncurses' SCREEN

// One snapshot of what the status block shows; the main loop fills it.
struct StatusView {
  std::wstring name;     // Printable
  size_t place = 0;      // 1-based place in the list
  size_t count = 0;
  std::wstring comment;  // Printable, on one line
  uint64_t position = 0;  // frames from the song's start
  uint64_t total = 0;     // frames the play lasts; 0 with --forever
  std::string length;     // the play's length as every client shows it, or "forever"
  std::string parts;      // the length's parts, as LengthParts gives them
  uint64_t toEnd = 0;     // frames to the end of the last row
  uint64_t loopFrames = 0;
  uint32_t row = 0;
  uint32_t rows = 0;
  unsigned voices = 0;
  qtn_voice_state voice[QTN_MAX_VOICES] = {};
  bool paused = false;
  bool fold = false;
  std::string activity;  // long work under way: "seeking", "measuring 40%"
  std::wstring notice;   // the last file skipped, if any
};

// What a key, or a request over the bus, asks for.
struct Command {
  enum Kind {
    kNone, kPause, kSeek, kNext, kPrevious, kMute, kFold, kQuit, kKeyList,
    // From the bus only: play or pause whichever it was, stop (paused at the
    // start), seek by or to a number of frames.
    kPlay, kHold, kStop, kSeekBy, kSeekTo
  } kind = kNone;
  int value = 0;  // kSeek: seconds, negative backwards; kMute: voice 0 .. 7
  int64_t frames = 0;  // kSeekBy: negative backwards; kSeekTo: from the start
};

class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen() { Close(); }

  // Takes the terminal on standard input and output. False, with the
  // terminal left as it was, when it cannot address the cursor. Colours
  // only when `colour` and the terminal has them.
  bool Open(bool colour);
  // Gives the terminal back as it was found. Safe to call more than once.
  void Close();
  bool IsOpen() const { return screen_ != nullptr; }

  // What the next key typed asks for (kNone for a key without a use), or
  // nothing when no key is waiting.
  std::optional<Command> NextCommand();
  void ToggleKeyList() {
    keyList_ = !keyList_;
    stale_ = true;
  }
  // Draws `view`; `clockMs` drives the comment's scrolling. Returns at once
  // when nothing shown would change; otherwise only the rows that changed
  // are drawn again.
  void Draw(const StatusView& view, uint64_t clockMs);
  // Gives the terminal back for a while (Ctrl+Z), then takes it again and
  // draws every row anew.
  void Suspend();
  void Resume();

 private:
  bool SameAsShown(const StatusView& view, uint64_t scrollStep) const;
  void Compose(const StatusView& view, uint64_t clockMs, int width);

  ::screen* screen_ = nullptr;
  bool colour_ = false;
  bool keyList_ = false;
  // Each row as text with style marks in it; the rows on the terminal, to
  // compare with. Kept from call to call so that their memory is reused.
  std::vector<std::wstring> rows_;
  std::vector<std::wstring> shown_;
  int shownWidth_ = -1;
  int shownHeight_ = -1;
  // What the rows on the terminal were made from.
  StatusView shownView_;
  uint64_t shownScroll_ = 0;
  int commentColumns_ = 0;
  bool stale_ = true;
};

#endif  // QTNPLAY_SCREEN_H
