/*
 * Checks how failures become exit codes, messages and a printed report, and that the banner and
 * help text keep their layout. The report tests fill a RuntimeFailure by hand and run Report
 * inside CaptureStdout, which points standard output at a temporary file or at /dev/full. They
 * then compare the returned status and, where the output can be read back, the exact text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/shell.h"
#include "failure/failure.h"
#include "player/player_screen.h"

namespace {

TEST(FailureCodes, ErrorNumbersMapToTheClassicCodes) {
  struct Case {
    int errorNumber;
    uint16_t code;
  } cases[] = {
      {ENOENT, 2},  {EINTR, 101},  {EIO, 101},       {EAGAIN, 101}, {ENOSPC, 101},
      {EPIPE, 101}, {EBADF, 6},    {ENOMEM, 217},    {EFAULT, 217}, {EACCES, 5},
      {EEXIST, 5},  {EISDIR, 5},   {EROFS, 5},       {ENOTEMPTY, 5}, {EINVAL, 218},
      {ENFILE, 4},  {EMFILE, 4},   {ENAMETOOLONG, 3}, {ENOTDIR, 20}, {ELOOP, ELOOP},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureCodeForErrno(c.errorNumber), c.code) << c.errorNumber;
  // ENOENT gives 3 here but 2 in the general mapping; EACCES gives 5 in both.
  EXPECT_EQ(FailureCodeForChdirErrno(ENOENT), 3);
  EXPECT_EQ(FailureCodeForChdirErrno(EACCES), 5);
}

TEST(FailureCodes, MessagesAndGaps) {
  EXPECT_EQ(ExitMessage(2), "File not found.");
  EXPECT_EQ(ExitMessage(5), "File access denied.");
  EXPECT_EQ(ExitMessage(100), "Disk read error.");
  EXPECT_EQ(ExitMessage(101), "Disk write error.");
  EXPECT_EQ(ExitMessage(203), "Heap overflow error.");
  EXPECT_EQ(ExitMessage(227), "Assertion failed error.");
  for (int gap : {0, 7, 11, 13, 14, 18, 20, 99, 107, 149, 153, 155, 163, 199, 208, 209, 215, 218, 226, 228, 255})
    EXPECT_EQ(ExitMessage(gap), "Unknown error.") << gap;
  // An exit status keeps only its low eight bits on POSIX, so an uncapped 256 would look like
  // success.
  EXPECT_EQ(ExitStatusOf(255), 255);
  EXPECT_EQ(ExitStatusOf(256), 255);
  EXPECT_EQ(ExitStatusOf(20), 20);
}

TEST(FailureCodes, RaiseCarriesCodeAndPlace) {
  try {
    RaiseRuntimeFailure(203);
    FAIL() << "no failure raised";
  } catch (const RuntimeFailure& failure) {
    EXPECT_EQ(failure.code, 203);
    // Asserted first, as trace[0] only counts when the trace has an entry.
    ASSERT_GE(failure.traceDepth, 1);
    EXPECT_EQ(failure.trace[0], failure.place);
  }
}

// Runs `body` with standard output redirected to `target`; returns what was written
// when `target` is a temporary file.
template <typename Body>
std::string CaptureStdout(int target, Body body) {
  // Text buffered earlier would otherwise end up in the target.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(target, STDOUT_FILENO);
  body();
  // The body must have flushed its output by now; anything still buffered would go to the restored
  // descriptor.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  // Writing left the shared offset at the end, so rewind before reading. A write-only target makes
  // read fail, and the text stays empty.
  if (lseek(target, 0, SEEK_SET) == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(target, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Code 300 is printed in full while the status is capped at 255.
TEST(ExitReport, MessageLineThenFailureBlock) {
  ExitReport report;
  report.Register();
  RuntimeFailure failure;
  failure.code = 300;
  failure.place = 0x1234ABCD;
  failure.trace[0] = 0x1234ABCD;
  failure.trace[1] = 0x00000042;
  failure.traceDepth = 2;
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  int status = 0;
  std::string out = CaptureStdout(fileno(file), [&] { status = report.Report(failure); });
  fclose(file);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(out, "Unknown error.\nRuntime error 300 at $1234ABCD\n  $1234ABCD\n  $00000042\n\n");
}

TEST(ExitReport, BeforeRegistrationOnlyTheBlock) {
  const ExitReport report;
  RuntimeFailure failure;
  failure.code = 2;
  failure.place = 0x00000010;
  failure.trace[0] = 0x00000010;
  failure.traceDepth = 1;
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  int status = 0;
  std::string out = CaptureStdout(fileno(file), [&] { status = report.Report(failure); });
  fclose(file);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "Runtime error 2 at $00000010\n  $00000010\n\n");
}

// /dev/full opens normally but refuses every write with ENOSPC, so 101 replaces the failure's own
// code 2.
TEST(ExitReport, AReportThatCannotBeWrittenEndsWithTheWriteError) {
  ExitReport report;
  report.Register();
  RuntimeFailure failure;
  failure.code = 2;
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int status = 0;
  CaptureStdout(full, [&] { status = report.Report(failure); });
  close(full);
  EXPECT_EQ(status, 101);
}

TEST(Shell, BannerAndHelpText) {
  // Asserted, not expected, because the fixed offsets below need all 80 bytes.
  ASSERT_EQ(ProgramBanner.size(), 80u);
  EXPECT_EQ(ProgramBanner.substr(3, 31), "ORBLIX QTN-Player_w32 b20080226");
  EXPECT_EQ(ProgramBanner.substr(50, 18), "tiny wave renderer");
  // Where char is signed, 0xDB would compare as a negative number without the cast.
  EXPECT_EQ(static_cast<uint8_t>(ProgramBanner[0]), 0xDB);
  EXPECT_EQ(static_cast<uint8_t>(ProgramBanner[73]), 0xDB);
  EXPECT_EQ(static_cast<uint8_t>(ProgramBanner[74]), 0xB2);
  EXPECT_EQ(static_cast<uint8_t>(ProgramBanner[78]), 0xB1);
  EXPECT_EQ(static_cast<uint8_t>(ProgramBanner[79]), 0xB0);
  EXPECT_EQ(HelpText().size(), 145u);
}

}  // namespace
