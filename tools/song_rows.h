#pragma once
// A song's row block as the player holds it: what unpack, convert, pack's
// check and export-midi work on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/qtntool.h"

// True when the song file `packedFile` loads and its rows are exactly the
// `size` bytes at `rows`: the check that a packed song plays as its source.
bool UnpacksTo(const std::vector<uint8_t>& packedFile, const uint8_t* rows, size_t size);

// The row block of a loaded song (unpacked, in the file's layout, with any
// bytes after the last whole row).
std::vector<uint8_t> RowBlockOf(const ToolSong& song);
