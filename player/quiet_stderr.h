#pragma once
// Standard error sent to /dev/null while a QuietStderr lives, and back after.
// The sound library and the drivers under it (ALSA, PulseAudio) print what
// they try while SDL looks for a device: lines a user cannot act on, where
// the program says in one line of its own what happened.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class QuietStderr {
 public:
  // Does nothing unless `quiet`.
  explicit QuietStderr(bool quiet) {
    if (!quiet) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};
