#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// Decoder of packed row blocks: the aPLib raw stream format (no header).
#include <cstddef>
#include <cstdint>

namespace qtn {

struct DepackResult {
  uint32_t count;  // bytes written to the destination
  bool ok;         // false when the stream broke a rule and decoding stopped
};

// Decodes the stream of `sourceSize` bytes at `source` into `destination`,
// which holds `destinationSize` bytes. It never reads past the source nor
// writes past the destination: a zero or too distant offset, a repeat match
// before any offset, a gamma value past 32 bits, output beyond the
// destination or input ending before the end marker stop it with ok false.
// Allocates nothing.
DepackResult DepackStream(const uint8_t* source, size_t sourceSize, uint8_t* destination,
                          size_t destinationSize);

}  // namespace qtn
