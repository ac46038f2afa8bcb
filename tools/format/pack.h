#pragma once
// The packer for row blocks: writes the raw LZ stream that DepackStream reads
// (literals, normal and repeat matches, short matches, single-byte codes,
// tag bits in tag bytes mixed into the stream).
//
// It parses for the fewest bits rather than greedily (block_parser.h); the
// search for matches is match_finder.h's, the writing stream_writer.h's.
// Its memory is at most about ten times its input beyond a few tens of
// megabytes, whatever the input: `qtntool pack` and `import-midi` stay
// within 64 MB plus 16 times the plain rows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// How hard the packer looks for a smaller stream.
enum class PackLevel {
  kSmallest,  // the fewest bits it can find: what `qtntool pack` writes
  kFast,      // a shorter search: several times faster, a few percent larger
};

struct PackOptions {
  PackLevel level = PackLevel::kSmallest;
  // Blocks parsed at once on up to this many threads; 0: one per core, at
  // most four, and fewer for a short input, whose memory budget is smaller.
  // The stream is the same whatever the number.
  unsigned threads = 0;
  // Called on the calling thread after each block is written, with the
  // input bytes done and the total.
  std::function<void(size_t done, size_t total)> progress;
};

// Packs `size` bytes (at least 1) into one stream ending in the end marker.
// DepackStream of the result gives back exactly these bytes. An empty
// input gives an empty vector: the stream format cannot express it.
std::vector<uint8_t> PackStream(const uint8_t* data, size_t size, const PackOptions& options);
std::vector<uint8_t> PackStream(const uint8_t* data, size_t size, unsigned threads = 0);

// Builds a packed song file from a song's header and comment (`head`, whose
// comment length the caller has checked) and its rows (at least one byte):
// the same header with flags bit 6 set and UnpackedSize the rows' size, the
// comment unchanged, then the packed rows.
std::vector<uint8_t> PackSong(const uint8_t* head, size_t headSize, const uint8_t* rows, size_t rowsSize,
                              const PackOptions& options = {});

// PackSong of an unpacked song image (header, comment, then `imageSize` -
// DataOffset row bytes, at least one). The caller has checked the header
// and comment lie inside the image.
std::vector<uint8_t> PackSongImage(const uint8_t* image, size_t imageSize);

// Builds a plain song file from an unpacked song image: flags bit 6 clear
// and UnpackedSize 0, which a plain file does not use.
std::vector<uint8_t> PlainSongImage(const uint8_t* image, size_t imageSize);
