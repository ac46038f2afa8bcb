// The song's overview strip on the page and in <qtn-player>: the picture
// `qtntool picture` draws (picture/overview.h), drawn by the module's
// player from its loaded song, as RGBA the script puts on a canvas.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "qtn.h"
#include "web/src/web_glue.h"

#if __has_include("picture/overview.h")
#include "picture/overview.h"
#define WEB_HAS_OVERVIEW 1
#endif

namespace {

#ifdef WEB_HAS_OVERVIEW
// The last picture drawn, kept until the next one; its layout tells the
// script where the time span lies, for the playhead and for seeks.
picture::Image Strip;
picture::Layout StripLayout{};
#endif
// Why the last overview was not drawn, for the strip to say.
std::string StripError;

}  // namespace

extern "C" {

// Draws the loaded song's overview `width` x `height` pixels over its
// default length. Returns 0 and fills out[5] with width, height, the frames
// drawn, and the x range of the time span (left, width); or a QTN_E... code
// (QTN_EINVAL when the module was built without the overview), the reason
// in web_overview_error.
EMSCRIPTEN_KEEPALIVE int web_overview(unsigned width, unsigned height, double out[5]) {
  StripError.clear();
#ifdef WEB_HAS_OVERVIEW
  picture::Options options;
  options.width = width;
  options.height = height;
  if (!picture::Draw(WebEngine(), options, Strip, StripLayout, StripError)) return QTN_EINVAL;
  out[0] = Strip.width;
  out[1] = Strip.height;
  out[2] = static_cast<double>(StripLayout.frames);
  out[3] = StripLayout.plotLeft;
  out[4] = StripLayout.plotWidth;
  return QTN_OK;
#else
  (void)width;
  (void)height;
  (void)out;
  StripError = "this build draws no overview";
  return QTN_EINVAL;
#endif
}

// Why the last web_overview drew nothing, as UTF-8; "" after one it drew.
EMSCRIPTEN_KEEPALIVE const char* web_overview_error() { return StripError.c_str(); }

// The RGBA bytes of the last overview, rows top down; valid until the next.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_overview_pixels() {
#ifdef WEB_HAS_OVERVIEW
  return Strip.rgba.data();
#else
  return nullptr;
#endif
}

}  // extern "C"
