#pragma once
// Reordering a row block between the two layouts, for tools that convert
// songs. Playback reads either layout in place and never converts.
#include <cstddef>
#include <cstdint>
#include <vector>

// The `size` bytes of a row block of `voiceCount` voices (1-8), reordered
// into the other layout. The bytes after the last whole row belong to no row
// and stay at the end unchanged, so converting back gives the input again.
std::vector<uint8_t> InterleavedFromPlanar(const uint8_t* rows, size_t size, int voiceCount);
std::vector<uint8_t> PlanarFromInterleaved(const uint8_t* rows, size_t size, int voiceCount);
