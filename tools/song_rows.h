#pragma once
// A song's row block as the player holds it: what unpack, convert, pack's
// check and export-midi work on. qtn.h has no call that hands it out, so
// this is the one place in qtntool that reaches past qtn.h (see
// song_rows.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/qtntool.h"

// The `size` bytes of a packed row stream decoded into exactly
// `unpackedSize` bytes, or nothing when the stream does not give exactly
// that many.
std::optional<std::vector<uint8_t>> UnpackRowStream(const uint8_t* stream, size_t size, size_t unpackedSize);

// The row block of a loaded song (unpacked, in the file's layout, with any
// bytes after the last whole row).
std::vector<uint8_t> RowBlockOf(const ToolSong& song);
