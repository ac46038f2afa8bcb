/*
 * Carries a failure from the place it is raised to the text and exit status that end the program.
 * An error number is mapped to a code, RaiseRuntimeFailure adds the call stack and throws, and
 * ExitReport::Report turns the caught failure into output. The message is looked up by exit
 * status, while the failure block prints the full 16-bit code. WriteStdout raises failures of its
 * own, so Report has to catch them around its writes.
 */
#include "failure/failure.h"

#include <cerrno>
#include <execinfo.h>
#include <unistd.h>

namespace {

struct MessageRow {
  int status;
  const char* text;
};

// Searched from the top by ExitMessage, so the order is free but a status should appear once. A
// code without a row, such as 218, gets the fallback text.
constexpr MessageRow kExitMessages[] = {
    {1, "Invalid function number."},
    {2, "File not found."},
    {3, "Path not found."},
    {4, "Too many open files."},
    {5, "File access denied."},
    {6, "Invalid file handle."},
    {12, "Invalid file access code."},
    {15, "Invalid drive number."},
    {16, "Cannot remove current directory."},
    {17, "Cannot rename across drives."},
    {100, "Disk read error."},
    {101, "Disk write error."},
    {102, "File not assigned."},
    {103, "File not open."},
    {104, "File not open for input."},
    {105, "File not open for output."},
    {106, "Invalid numeric format."},
    {150, "Disk is write-protected."},
    {151, "Bad drive request struct length."},
    {152, "Drive not ready."},
    {154, "CRC error in data."},
    {156, "Disk seek error."},
    {157, "Unknown media type."},
    {158, "Sector not found."},
    {159, "Printer out of paper."},
    {160, "Device write fault."},
    {161, "Device read fault."},
    {162, "Hardware failure."},
    {200, "Division by zero."},
    {201, "Range check error."},
    {202, "Stack overflow error."},
    {203, "Heap overflow error."},
    {204, "Invalid pointer operation."},
    {205, "Floating point overflow."},
    {206, "Floating point underflow."},
    {207, "Invalid floating point operation."},
    {210, "Object not initialized."},
    {211, "Call to abstract method."},
    {212, "Stream registration error."},
    {213, "Collection index out of range."},
    {214, "Collection overflow error."},
    {216, "General protection fault."},
    {217, "Unhandled exception occurred."},
    {227, "Assertion failed error."},
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Always eight digits, highest first, with leading zeros kept: 0x1A2B becomes 00001A2B.
void AppendHex8(std::string& out, uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 15];
}

}  // namespace

// Must not be inlined: frame 0 would then be the caller itself, and the loop that skips it would
// lose the real place.
[[noreturn]] __attribute__((noinline)) void RaiseRuntimeFailure(uint16_t code) {
  RuntimeFailure failure;
  failure.code = code;
  // One slot more than the trace holds, because frame 0 is dropped; the copy can therefore never
  // overrun the trace.
  void* frames[kMaxTraceDepth + 1];
  // Frame 0 is this function; the place of the failure is its caller.
  int depth = backtrace(frames, kMaxTraceDepth + 1);
  for (int i = 1; i < depth; ++i)
    failure.trace[failure.traceDepth++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frames[i]));
  // If backtrace yields no caller, the return address stands in. Either way the trace ends up with
  // at least one entry, and its first equals the place.
  failure.place = failure.traceDepth > 0 ? failure.trace[0]
                                         : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  if (failure.traceDepth == 0) failure.trace[failure.traceDepth++] = failure.place;
  throw failure;
}

uint16_t FailureCodeForErrno(int errorNumber) {
  switch (errorNumber) {
    case ENOENT: return 2;
    case EINTR: case EIO: case EAGAIN: case ENOSPC: case EPIPE: return 101;
    case EBADF: return 6;
    case ENOMEM: case EFAULT: return 217;
    case EACCES: case EEXIST: case EISDIR: case EROFS: case ENOTEMPTY: return 5;
    case EINVAL: return 218;
    case ENFILE: case EMFILE: return 4;
    case ENAMETOOLONG: return 3;
    // An unmapped number is kept as the code, so ENOTDIR (20 on Linux) ends as status 20 with the
    // fallback message.
    default: return static_cast<uint16_t>(errorNumber);
  }
}

uint16_t FailureCodeForChdirErrno(int errorNumber) {
  return errorNumber == ENOENT ? 3 : FailureCodeForErrno(errorNumber);
}

// A process status keeps only its low 8 bits, so without the cap code 256 would come out as 0,
// which means success.
int ExitStatusOf(uint16_t code) { return code > 255 ? 255 : code; }

std::string_view ExitMessage(int status) {
  for (const MessageRow& row : kExitMessages)
    if (row.status == status) return row.text;
  return "Unknown error.";
}

// One write may take only part of the text, so the loop drops what was written and goes on with
// the rest.
void WriteStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      // An interrupted write is simply tried again, so it never reaches the error mapping.
      if (errno == EINTR) continue;
      RaiseRuntimeFailure(FailureCodeForErrno(errno));
    }
    // Zero bytes written sets no error number, and carrying on could loop forever.
    if (written == 0) RaiseRuntimeFailure(101);
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// Code 2 at 0x401000 starts with "Runtime error 2 at $00401000", and the first trace line repeats
// that address.
std::string FormatFailureBlock(const RuntimeFailure& failure) {
  std::string block = "Runtime error " + std::to_string(failure.code) + " at $";
  AppendHex8(block, failure.place);
  block += '\n';
  for (int i = 0; i < failure.traceDepth; ++i) {
    block += "  $";
    AppendHex8(block, failure.trace[i]);
    block += '\n';
  }
  block += '\n';
  return block;
}

// Works on a copy, since a failed message write replaces the failure; the block and the returned
// status then both describe the write error.
int ExitReport::Report(const RuntimeFailure& failure) const {
  RuntimeFailure final = failure;
  if (registered_) {
    try {
      std::string line(ExitMessage(ExitStatusOf(failure.code)));
      line += '\n';
      WriteStdout(line);
    } catch (const RuntimeFailure& writeFailure) {
      // The report could not be written: that failure ends the program instead.
      final = writeFailure;
    }
  }
  try {
    WriteStdout(FormatFailureBlock(final));
  } catch (const RuntimeFailure&) {
    // Standard output is gone; nothing else can carry the block.
  }
  return ExitStatusOf(final.code);
}
