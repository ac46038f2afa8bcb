#pragma once
// Turns a rendered score into the bytes of a .qtn file.
#include <cstdint>
#include <vector>

#include "tools/songgen/score.h"

// The pitch word of a cell: note, octave, noise bit and the two level codes.
uint16_t PitchWordOf(const Cell& cell);

// The plain song image: header, comment, rows in the score's layout.
std::vector<uint8_t> EncodePlainSong(const Score& score);

// The file as the score asks for it, packed or plain. Throws
// std::runtime_error when the result does not load back to the same rows.
std::vector<uint8_t> EncodeSong(const Score& score);
