#pragma once
// The few facts of the song file's layout that the tools' writers need
// beyond qtn.h: where the flags sit and what a row holds.
#include <cstdint>

#include "qtn.h"

namespace songformat {
constexpr uint32_t kHeaderSize = QTN_HEADER_SIZE;
constexpr int kFlagsOffset = 3;
constexpr uint8_t kFlagVoiceMask = QTN_FLAG_VOICE_MASK;
constexpr uint8_t kFlagInterleaved = QTN_FLAG_INTERLEAVED;
constexpr uint8_t kFlagPacked = QTN_FLAG_PACKED;
constexpr int kChannelRowBytes = 6;  // pitch word, pulse width, waveform, volume, cutoff
}  // namespace songformat
