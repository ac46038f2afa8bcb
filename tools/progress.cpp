/*
 * Keeps a progress line on standard error from per-item fractions that worker threads store
 * without locking. Drawing sums those fractions into text and prints it under the mutex only if it
 * differs from the line last drawn. Clearing forgets that line, so the next draw prints again.
 */
#include "tools/progress.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

ProgressBar::ProgressBar(std::string what, size_t items, std::string itemName)
    : ProgressBar(std::move(what), items, std::move(itemName), isatty(STDERR_FILENO) != 0) {}

ProgressBar::ProgressBar(std::string what, size_t items, std::string itemName, bool shown)
    : what_(std::move(what)), itemName_(std::move(itemName)), shown_(shown), parts_(std::max<size_t>(items, 1)) {
  // At least one part exists even for zero items, so Line never divides by zero.
  for (auto& part : parts_) part.store(0);
}

void ProgressBar::Set(size_t item, double fraction) {
  if (item >= parts_.size()) return;
  // The cast truncates, so an item counts as finished in Line only once its fraction reaches 1.
  parts_[item].store(static_cast<uint32_t>(std::clamp(fraction, 0.0, 1.0) * kScale));
}

std::string ProgressBar::Line() const {
  uint64_t sum = 0;
  size_t finished = 0;
  for (const auto& part : parts_) {
    const uint32_t value = part.load();
    sum += value;
    finished += value >= kScale;
  }
  // Rounds down: parts of 1000000, 1000000 and 500000 give 250000000 / 3000000 = 83.
  const int percent = static_cast<int>(sum * 100 / (uint64_t{kScale} * parts_.size()));
  char line[64];
  if (parts_.size() == 1) std::snprintf(line, sizeof line, ": %3d%%", percent);
  else std::snprintf(line, sizeof line, " %zu of %zu %s: %3d%%", finished, parts_.size(), itemName_.c_str(), percent);
  return what_ + line;
}

void ProgressBar::Draw() {
  if (!shown_) return;
  const std::string line = Line();
  std::lock_guard<std::mutex> hold(lock_);
  if (line == drawn_) return;
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  drawn_ = line;
  everDrawn_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (drawn_.empty()) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_.clear();
}

void ProgressBar::Say(const std::string& message) {
  // Clear takes the non-recursive mutex itself, so it must run before the lock below.
  Clear();
  std::lock_guard<std::mutex> hold(lock_);
  std::fprintf(stderr, "qtntool: %s\n", message.c_str());
  std::fflush(stderr);
}

void ProgressBar::End() {
  if (!shown_ || !everDrawn_) return;
  Draw();
  std::lock_guard<std::mutex> hold(lock_);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  drawn_.clear();
}
