#pragma once
// The few facts of the song file's layout that the tools' writers need
// beyond qtn.h: where the flags sit and what a row holds.
#include <cstdint>

#include "qtn.h"

namespace songformat {
constexpr uint32_t kHeaderSize = QTN_HEADER_SIZE;
constexpr int kFlagsOffset = 3;
constexpr uint8_t kFlagVoiceMask = 0x0F;
constexpr uint8_t kFlagInterleaved = 0x10;
constexpr uint8_t kFlagPacked = 0x40;
constexpr int kChannelRowBytes = 6;  // pitch word, pulse width, waveform, volume, cutoff
}  // namespace songformat
