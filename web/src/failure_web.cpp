// Run-time failures on the page. The program's own failure module traces
// the stack with execinfo and ends the process, neither of which a page
// has; here a failure (only running out of memory while a song loads can
// raise one) is thrown to the engine's load, which turns it into a code.
#include "failure/failure.h"

[[noreturn]] void RaiseRuntimeFailure(uint16_t code) {
  RuntimeFailure failure;
  failure.code = code;
  throw failure;
}

uint16_t FailureCodeForErrno(int errorNumber) { return static_cast<uint16_t>(errorNumber); }
