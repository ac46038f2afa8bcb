#pragma once
// The song files made from rows, as qtntool's import-midi writes them and
// the Python package's importer does too: one writer, so the two give the
// same bytes. It needs the library, the packer and the MIDI rows only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "midi/convert.h"
#include "qtn.h"
#include "tools/format/pack.h"

// True when the song file `file` loads and its rows are exactly the `size`
// bytes at `rows`: the check that a packed song plays as its source.
bool UnpacksTo(const std::vector<uint8_t>& file, const uint8_t* rows, size_t size);

// The rows of the song `player` has loaded, as export-midi reads them:
// whole rows only, row after row, with the song's rate, loop row, voices
// and comment.
midi::SongRows SongRowsOf(const qtn_player* player);

// UTF-8 text in code page 437 as the library shows it: every character with
// a glyph there becomes its byte, line ends stay, anything else becomes '?';
// at most a comment's 65535 bytes.
std::string Cp437FromUtf8(const std::string& text);

// The song file for `song` with the comment `comment437`, in the interleaved
// layout: plain, or packed at `level` (in place, with `progress` told how far
// it has come) and checked to unpack to the same rows. Throws
// std::runtime_error when that check fails.
std::vector<uint8_t> SongFileOf(const midi::SongRows& song, const std::string& comment437, bool plain,
                                PackLevel level, const std::function<void(size_t, size_t)>& progress = {});
