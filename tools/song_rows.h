#pragma once
// A song's row block as the player holds it: what unpack, convert, pack's
// check and export-midi work on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/qtntool.h"
#include "tools/song_image.h"  // UnpacksTo


// The row block of a loaded song (unpacked, in the file's layout, with any
// bytes after the last whole row).
std::vector<uint8_t> RowBlockOf(const ToolSong& song);
