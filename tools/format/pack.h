#pragma once
// The packer for row blocks: writes the raw LZ stream that DepackStream reads
// (literals, normal and repeat matches, short matches, single-byte codes,
// tag bits in tag bytes mixed into the stream).
//
// It parses for the fewest bits rather than greedily: every position keeps
// a few cheapest ways of reaching it, told apart by the repeat offset they
// leave behind, so that a cheap repeat match later can pay for a dearer
// code now.
#include <cstddef>
#include <cstdint>
#include <vector>

// Packs `size` bytes (at least 1) into one stream ending in the end marker.
// DepackStream of the result gives back exactly these bytes. An empty
// input gives an empty vector: the stream format cannot express it.
// Blocks of the input are parsed on up to `threads` threads at once (0: one
// per core, at most four); the stream is the same whatever the number.
std::vector<uint8_t> PackStream(const uint8_t* data, size_t size, unsigned threads = 0);

// Builds a packed song file from an unpacked song image (header, comment,
// then `imageSize` - DataOffset row bytes, at least one): the same header with
// flags bit 6 set and UnpackedSize the row block's size, the comment
// unchanged, then the packed rows. The caller has checked the header and
// comment lie inside the image.
std::vector<uint8_t> PackSongImage(const uint8_t* image, size_t imageSize);

// Builds a plain song file from an unpacked song image: flags bit 6 clear
// and UnpackedSize 0, which a plain file does not use.
std::vector<uint8_t> PlainSongImage(const uint8_t* image, size_t imageSize);
