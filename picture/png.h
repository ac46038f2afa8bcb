#pragma once
// An overview picture as a PNG file, through libpng: 8-bit RGBA, no time
// stamp or other chunk that varies, a fixed compression, so the same image
// gives the same bytes. The image's note, when it has one, is a Comment
// text chunk.
#include <cstdint>
#include <string>
#include <vector>

#include "picture/overview.h"

namespace picture {

// Encodes `image` into `bytes` (replacing them). False with libpng's message
// in `error` for an empty or inconsistent image or an encoder failure.
bool WritePng(const Image& image, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace picture
