#pragma once
// The percentage bar that `render` shows on standard error, for pack and
// import-midi: on a terminal only, and only for work long enough to wait on.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

class ProgressBar {
 public:
  // `label` names the work; nothing shows for under `quietBelow` units.
  explicit ProgressBar(std::string label, size_t quietBelow = size_t{1} << 20)
      : label_(std::move(label)), quietBelow_(quietBelow), terminal_(isatty(STDERR_FILENO) != 0) {}
  ~ProgressBar() {
    if (lastPercent_ >= 0 && lastPercent_ < 100) std::fputc('\n', stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(size_t done, size_t total) {
    if (!terminal_ || total < quietBelow_) return;
    const int percent = static_cast<int>(static_cast<unsigned long long>(done) * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(stderr, "\r%s: %3d%%", label_.c_str(), percent);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  std::string label_;
  size_t quietBelow_;
  bool terminal_;
  int lastPercent_ = -1;
};
