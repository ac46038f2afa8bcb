#include "picture/png.h"

#include <png.h>

#include <zlib.h>

#include <csetjmp>

namespace picture {
namespace {

void Append(png_structp png, png_bytep data, png_size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + size);
}

void Flush(png_structp) {}

// libpng reports errors by longjmp; the message is kept for the caller.
void OnError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

}  // namespace

bool WritePng(const Image& image, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    error = "no picture to write";
    return false;
  }
  bool opaque = true;
  for (size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;
  std::string message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
  if (png == nullptr) {
    error = "cannot start the PNG encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Nothing with a destructor lives between here and the calls that may jump.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "PNG encoder: " + (message.empty() ? std::string("out of memory") : message);
    bytes.clear();
    return false;
  }
  png_set_write_fn(png, &bytes, Append, Flush);
  // An opaque picture (every overview is) goes as RGB: a quarter less to
  // compress and store.
  png_set_IHDR(png, info, image.width, image.height, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fixed settings, so the bytes do not follow libpng's defaults if they
  // move. Flat grounds and bars need no filter; zlib's level 3 compresses
  // them in half the time of its default for a third more bytes (run-length
  // matches alone are faster still, but ten times larger).
  png_set_compression_level(png, 3);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // The note goes where image viewers and `file` show a picture's words.
  png_text note{};
  if (!image.note.empty()) {
    note.compression = PNG_TEXT_COMPRESSION_NONE;
    note.key = const_cast<png_charp>("Comment");
    note.text = const_cast<png_charp>(image.note.c_str());
    note.text_length = image.note.size();
    png_set_text(png, info, &note, 1);
  }
  png_write_info(png, info);
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (unsigned y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&image.rgba[static_cast<size_t>(y) * image.width * 4]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace picture
