#pragma once
// Run-time failures: the program's one way of giving up. A failure carries a
// numeric code (the operating system's error mapped to the classic run-time
// codes) and the place it was raised, and ends the program through the entry
// point, which prints the exit report and the failure block.
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kMaxTraceDepth = 16;

struct RuntimeFailure {
  uint16_t code = 0;
  uint32_t place = 0;                 // low 32 bits of the raising code address
  uint32_t trace[kMaxTraceDepth] = {};  // the place, then one entry per calling level
  int traceDepth = 0;
};

// Codes that do not come from an error number.
constexpr uint16_t kFailShortRead = 100;
constexpr uint16_t kFailOutOfMemory = 203;

// Throws a RuntimeFailure with `code`, recording the caller as its place.
[[noreturn]] void RaiseRuntimeFailure(uint16_t code);

// Maps a Linux error number to a failure code (the classic table; other
// numbers pass through unchanged).
uint16_t FailureCodeForErrno(int errorNumber);
// The same for a change of directory, where ENOENT means "path not found" (3).
uint16_t FailureCodeForChdirErrno(int errorNumber);

// The exit status of a failure: its code, or 255 above 255.
int ExitStatusOf(uint16_t code);
// The message of an exit status; "Unknown error." for codes without one.
std::string_view ExitMessage(int status);

// Writes all of `text` to standard output; a failed write raises the
// failure of its error number (a write to a full disk gives 101).
void WriteStdout(std::string_view text);

// How the program ends after a failure. The entry point owns one and
// registers it first thing; until then a failure prints only its block.
class ExitReport {
 public:
  void Register() { registered_ = true; }
  // Ends the program after `failure`: the message line (once registered),
  // then the failure block ("Runtime error N at $XXXXXXXX", trace lines,
  // empty line). A failure while writing takes the place of the first one.
  // Returns the exit status.
  int Report(const RuntimeFailure& failure) const;

 private:
  bool registered_ = false;
};
// The failure block alone, as text.
std::string FormatFailureBlock(const RuntimeFailure& failure);
