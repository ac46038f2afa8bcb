// Draws the program's icon, a song overview in small (three lanes of notes,
// the loop line and its shaded region), from one list of shapes: as SVG text
// for scalable use, and as PNG pictures of the sizes asked for, each pixel
// the average of 4 x 4 samples. Run at build time:
//   make_icon OUT.svg SIZE:OUT.png ...
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "picture/png.h"

namespace {

// The icon's own grid: 64 x 64 units.
constexpr double kGrid = 64;
// Samples along each side of a pixel. Sixteen samples in all mean coverage runs from 0 to 16, so
// alpha has 17 possible values.
constexpr int kSamples = 4;

struct Colour {
  uint8_t r, g, b;
};

// The meaning of a to f depends on kind: a plain rectangle leaves e and f at 0, and a rounded one
// uses e as its radius.
struct Shape {
  enum Kind { kRoundRect, kRect, kTriangle } kind;
  double a, b, c, d, e, f;  // x y w h radius, or the triangle's three points
  Colour colour;
};

// Built on the first call and shared by both outputs. The order is the paint order: a later shape
// covers an earlier one, so the rounded background has to stay first.
const std::vector<Shape>& Icon() {
  static const std::vector<Shape> shapes = [] {
    std::vector<Shape> s;
    auto rect = [&](double x, double y, double w, double h, Colour c) { s.push_back({Shape::kRect, x, y, w, h, 0, 0, c}); };
    s.push_back({Shape::kRoundRect, 2, 2, 60, 60, 11, 0, {28, 29, 48}});
    rect(38, 11, 18, 44, {46, 47, 78});  // the loop region
    rect(8, 24, 48, 1, {70, 70, 92});    // lane separators
    rect(8, 40, 48, 1, {70, 70, 92});
    const Colour red{255, 96, 96}, cyan{64, 208, 224}, green{96, 224, 96};
    // Each triple is x, y and width. The first one spells out its type because the loop cannot
    // deduce the list's element type from bare braces.
    for (auto [x, y, w] : {std::array<double, 3>{8, 18, 9}, {18, 14, 8}, {27, 16, 6}, {34, 12, 9}, {44, 18, 6}, {51, 14, 5}})
      rect(x, y, w, 4, red);
    for (auto [x, y, w] : {std::array<double, 3>{8, 34, 12}, {21, 30, 7}, {29, 27, 8}, {38, 34, 8}, {47, 30, 9}})
      rect(x, y, w, 4, cyan);
    for (auto [x, y, w] : {std::array<double, 3>{8, 46, 6}, {15, 50, 9}, {25, 44, 10}, {38, 48, 7}, {46, 44, 10}})
      rect(x, y, w, 4, green);
    const Colour yellow{255, 214, 0};
    // Centred on x = 38, the left edge of the loop region, and one unit longer than the region at
    // both ends. The triangle below has its tip at (38, 10), the middle of the line's top.
    rect(37, 10, 2, 46, yellow);         // the loop line
    s.push_back({Shape::kTriangle, 32, 4, 44, 4, 38, 10, yellow});
    return s;
  }();
  return shapes;
}

// Takes a point in grid units, not pixels. Rectangles include their left and top edges but not
// their right and bottom ones, so two that touch never both claim a point.
bool Inside(const Shape& s, double x, double y) {
  switch (s.kind) {
    case Shape::kRect: return x >= s.a && x < s.a + s.c && y >= s.b && y < s.b + s.d;
    case Shape::kRoundRect: {
      if (x < s.a || x >= s.a + s.c || y < s.b || y >= s.b + s.d) return false;
      // Distance to the nearest corner's centre, where the corner is round.
      const double cx = x < s.a + s.e ? s.a + s.e : x > s.a + s.c - s.e ? s.a + s.c - s.e : x;
      const double cy = y < s.b + s.e ? s.b + s.e : y > s.b + s.d - s.e ? s.b + s.d - s.e : y;
      // Away from the corners at least one difference is 0, and the test passes. In the background
      // shape, (3, 3) is measured from (13, 13): 100 + 100 exceeds 121, so it is cut off, while
      // (30, 3) gives 0 + 100 and stays.
      return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= s.e * s.e;
    }
    case Shape::kTriangle: {
      // The sign tells on which side of the edge the point lies; 0 means on its line.
      auto side = [&](double x1, double y1, double x2, double y2) { return (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1); };
      const double d1 = side(s.a, s.b, s.c, s.d), d2 = side(s.c, s.d, s.e, s.f), d3 = side(s.e, s.f, s.a, s.b);
      // Accepting both signs lets the three points be listed in either direction. For the icon's
      // triangle, (38, 6) gives 24 for all three sides and is inside.
      return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
    }
  }
  return false;
}

picture::Image Raster(unsigned size) {
  picture::Image image;
  image.width = image.height = size;
  image.rgba.resize(static_cast<size_t>(size) * size * 4);
  // Grid units per pixel: 4 at size 16, 0.5 at size 128.
  const double unit = kGrid / size;
  for (unsigned py = 0; py < size; ++py) {
    for (unsigned px = 0; px < size; ++px) {
      unsigned r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 x 4 subdivision, at 0.125, 0.375, 0.625 and 0.875 of
          // the pixel. At size 16 the first pixel is sampled at 0.5, 1.5, 2.5 and 3.5 units.
          const double x = (px + (sx + 0.5) / kSamples) * unit, y = (py + (sy + 0.5) / kSamples) * unit;
          const Shape* top = nullptr;
          // The search runs through the whole list without stopping, since the last hit is the
          // shape on top.
          for (const Shape& s : Icon())
            if (Inside(s, x, y)) top = &s;
          if (top == nullptr) continue;
          r += top->colour.r;
          g += top->colour.g;
          b += top->colour.b;
          ++covered;
        }
      }
      uint8_t* p = &image.rgba[(static_cast<size_t>(py) * size + px) * 4];
      // The colour is averaged over the covered samples alone, so empty ones do not darken the
      // edge; only alpha records them. The test also prevents a division by zero.
      if (covered > 0) {
        p[0] = static_cast<uint8_t>(r / covered);
        p[1] = static_cast<uint8_t>(g / covered);
        p[2] = static_cast<uint8_t>(b / covered);
      }
      // Half coverage, 8 of 16 samples, gives 127.
      p[3] = static_cast<uint8_t>(covered * 255 / (kSamples * kSamples));
    }
  }
  return image;
}

// The buffer fits exactly: the hash sign, six digits and the terminator. {28, 29, 48} becomes
// #1c1d30.
std::string Hex(Colour c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

std::string Svg() {
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
                    "<title>rodizar</title>\n";
  auto number = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  // SVG paints elements in document order, which gives the same stacking as the last-hit rule in
  // Raster.
  for (const Shape& s : Icon()) {
    switch (s.kind) {
      case Shape::kRoundRect:
      case Shape::kRect:
        svg += "<rect x=\"" + number(s.a) + "\" y=\"" + number(s.b) + "\" width=\"" + number(s.c) + "\" height=\"" +
               number(s.d) + "\"" + (s.kind == Shape::kRoundRect ? " rx=\"" + number(s.e) + "\"" : "") + " fill=\"" +
               Hex(s.colour) + "\"/>\n";
        break;
      case Shape::kTriangle:
        svg += "<path d=\"M" + number(s.a) + " " + number(s.b) + "L" + number(s.c) + " " + number(s.d) + "L" +
               number(s.e) + " " + number(s.f) + "Z\" fill=\"" + Hex(s.colour) + "\"/>\n";
        break;
    }
  }
  return svg + "</svg>\n";
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Flushing before the test brings out errors still held back by buffering. A failed open also
  // ends here as false, because the stream stays in its failed state.
  return static_cast<bool>(out.flush());
}

}  // namespace

// Returns 2 for a bad command line and 1 for a failed output. Arguments are handled one at a time,
// so files written before a bad one remain.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_icon OUT.svg [SIZE:OUT.png ...]\n");
    return 2;
  }
  const std::string svg = Svg();
  if (!WriteFile(argv[1], svg.data(), svg.size())) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t colon = arg.find(':');
    // Conversion stops at the colon, so "64:a.png" yields 64. Text without leading digits yields
    // 0, which the range test refuses.
    const unsigned size = static_cast<unsigned>(std::strtoul(arg.c_str(), nullptr, 10));
    if (colon == std::string::npos || size < 16 || size > 1024) {
      std::fprintf(stderr, "make_icon: %s: expected SIZE:OUT.png, SIZE 16 to 1024\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> png;
    std::string error;
    if (!picture::WritePng(Raster(size), png, error) || !WriteFile(arg.substr(colon + 1), png.data(), png.size())) {
      std::fprintf(stderr, "make_icon: %s: %s\n", argv[i], error.empty() ? "cannot write" : error.c_str());
      return 1;
    }
  }
  return 0;
}
