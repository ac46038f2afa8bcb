#pragma once
// How far a slow command has come: one line on standard error, redrawn in
// place, and only on a terminal, so that logs and pipes get none of it.
// render, info --loudness, import-midi and pack share it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Work smaller than this many bytes shows no bar: it ends before anyone waits.
constexpr size_t kProgressFromBytes = size_t{1} << 20;

class ProgressBar {
 public:
  // `what` says what is done ("rendering", "packing song.qtn"). With more
  // than one item the line counts them: "rendering 3 of 12 songs: 40%".
  explicit ProgressBar(std::string what, size_t items = 1, std::string itemName = "songs");
  // For a test or a caller that knows better than isatty.
  ProgressBar(std::string what, size_t items, std::string itemName, bool shown);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool shown() const { return shown_; }
  // Item `item` is `fraction` (0 to 1) done. Any thread; drawn by Draw.
  void Set(size_t item, double fraction);
  // Redraws the line when what it shows has changed. Any thread.
  void Draw();
  // Set and Draw for a bar of one item.
  void Update(double fraction) {
    Set(0, fraction);
    Draw();
  }
  // Takes the line away, so that something else can be written to the
  // terminal; the next Draw puts it back. Any thread.
  void Clear();
  // "qtntool: MESSAGE" on a line of its own above the bar. Any thread.
  void Say(const std::string& message);
  // The bar drawn once more and its line ended, when it was ever drawn.
  void End();

 private:
  static constexpr uint32_t kScale = 1000000;
  std::string Line() const;

  std::string what_;
  std::string itemName_;
  bool shown_;
  std::vector<std::atomic<uint32_t>> parts_;
  std::mutex lock_;
  std::string drawn_;   // the line on the terminal now, empty when none is
  bool everDrawn_ = false;
};
