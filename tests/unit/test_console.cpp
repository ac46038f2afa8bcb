// The built-in font and palette, and the renderer Console::Flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "tests/unit/test_console_support.h"

namespace {

// Compares the built-in font and palette with literal tables, then checks how Flush turns text
// cells into pixels. The cell tests write into TextScreen, call Flush and compare 8 x 8 blocks of
// PixelBuffer with pictures drawn in '#' and '.'. PixelBuffer is first filled with a marker or
// painted by hand, so that a pixel Flush left alone can be told from one it drew. SetUp has to
// build a console before each test, because con() dereferences a pointer that is null until
// ResetConsole has run.
class ConsoleRender : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
};

// Glyphs lie one after another in ConFont, one byte per scan line, so 0x41 starts at byte 65 * 8 =
// 520.
std::string GlyphHex(int code) {
  std::string hex;
  for (int k = 0; k < kGlyphSize; ++k) {
    // Room for two hex digits and the terminating zero.
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", ConFont[code * kGlyphSize + k]);
    hex += byte;
  }
  return hex;
}

struct GlyphCase {
  int code;
  const char* hex;  // top scan line first
};

TEST_F(ConsoleRender, FontHoldsCodePage437Glyphs) {
  const GlyphCase cases[] = {
      {0x00, "0000000000000000"}, {0x01, "7E81A581BD99817E"}, {0x0D, "30383C363470F0E0"},
      {0x20, "0000000000000000"}, {0x30, "3C666E7E76663C00"}, {0x41, "183C66667E666600"},
      {0x5F, "00000000000000FF"}, {0x7A, "00007E0C18307E00"}, {0x7F, "0000183C66667E00"},
      {0x9C, "386C60F06066FC00"}, {0xB0, "2288228822882288"}, {0xB2, "DD77DD77DD77DD77"},
      {0xB3, "0808080808080808"}, {0xC4, "00000000FF000000"}, {0xDA, "000000000F080808"},
      {0xDB, "FFFFFFFFFFFFFFFF"}, {0xDC, "00000000FFFFFFFF"}, {0xDD, "F0F0F0F0F0F0F0F0"},
      {0xDE, "0F0F0F0F0F0F0F0F"}, {0xDF, "FFFFFFFF00000000"}, {0xE1, "3C66667C66667C60"},
      {0xFE, "00003C3C3C3C0000"}, {0xFF, "0000000000000000"},
  };
  for (const GlyphCase& c : cases) {
    // GlyphHex returns a std::string, so this compares the characters, not two pointers.
    EXPECT_EQ(GlyphHex(c.code), c.hex) << "glyph 0x" << std::hex << c.code;
  }
}

TEST_F(ConsoleRender, PaletteHasSixteenTextColoursWithoutBrown) {
  const std::array<std::array<int, 3>, kPaletteSize> expected = {{
      {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
      {128, 0, 0},     {128, 0, 128}, {128, 0, 0},   {192, 192, 192},
      {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
      {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
  }};
  for (int i = 0; i < kPaletteSize; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ConPalette[i].r, expected[i][0]);
    EXPECT_EQ(ConPalette[i].g, expected[i][1]);
    EXPECT_EQ(ConPalette[i].b, expected[i][2]);
    EXPECT_EQ(ConPalette[i].unused, 0);
  }
  // Entry 6 repeats the dark red of entry 4. Checking one entry against the other keeps this rule
  // even when the table above is edited.
  EXPECT_EQ(ConPalette[6].r, ConPalette[4].r);
  EXPECT_EQ(ConPalette[6].g, ConPalette[4].g);
  EXPECT_EQ(ConPalette[6].b, ConPalette[4].b);
}

// A cell's expected 8 x 8 block: '#' foreground, '.' background.
using Picture = std::array<const char*, kGlyphSize>;

// These rows are the font bytes of 0x41 with the highest bit on the left: 0x18 is 00011000, which
// gives "...##...".
constexpr Picture kLetterA = {"...##...", "..####..", ".##..##.", ".##..##.",
                              ".######.", ".##..##.", ".##..##.", "........"};
constexpr Picture kSolid = {"########", "########", "########", "########",
                            "########", "########", "########", "########"};
constexpr Picture kEmpty = {"........", "........", "........", "........",
                            "........", "........", "........", "........"};
constexpr Picture kUpperHalf = {"########", "########", "########", "########",
                                "........", "........", "........", "........"};
constexpr Picture kLeftHalf = {"####....", "####....", "####....", "####....",
                               "####....", "####....", "####....", "####...."};

// Must lie outside 0 to 15, the palette indexes Flush writes, or a drawn pixel would be counted as
// untouched.
constexpr uint8_t kUntouched = 0xEE;

// Checks the 64 pixels of the cell at (column, row) against a picture.
void ExpectCellPixels(int column, int row, const Picture& picture, uint8_t fg, uint8_t bg) {
  for (int k = 0; k < kGlyphSize; ++k) {
    std::string line;
    for (int j = 0; j < kGlyphSize; ++j) {
      // Cell (79, 49) starts at pixel (632, 392).
      const uint8_t pixel = PixelAt(column * kGlyphSize + j, row * kGlyphSize + k);
      // fg is tested first, so callers must pass two different values. A pixel that is neither
      // becomes '?', which no picture contains, and so fails the comparison.
      line += pixel == fg ? '#' : pixel == bg ? '.' : '?';
    }
    EXPECT_EQ(line, picture[k]) << "scan line " << k << " of cell (" << column << ", " << row << ")";
  }
}

// fg and bg are written out by hand instead of being computed from the cell: 0x9C41 is character
// 0x41 with foreground 0xC = 12 and background 9.
struct RenderCase {
  const char* name;
  int column, row;
  Cell cell;
  const Picture* picture;
  uint8_t fg, bg;
};

TEST_F(ConsoleRender, FlushExpandsAChangedCellIntoItsOwnBlockOnly) {
  const RenderCase cases[] = {
      {"letter white on black", 3, 2, 0x0F41, &kLetterA, 15, 0},
      {"attribute 0x9C: bright red on bright blue", 0, 0, 0x9C41, &kLetterA, 12, 9},
      {"full block takes the foreground", 79, 49, 0x1ADB, &kSolid, 10, 1},
      {"character 0 is background only", 40, 0, 0x3500, &kEmpty, 5, 3},
      {"space is background only", 0, 49, 0x4720, &kEmpty, 7, 4},
      {"upper half block", 79, 0, 0x21DF, &kUpperHalf, 1, 2},
      {"left half block", 17, 33, 0xE2DD, &kLeftHalf, 2, 14},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // On a new console TextScreen equals ShadowScreen, so the cell written below is the only one
    // Flush finds changed.
    ResetConsole();
    std::fill(std::begin(con().PixelBuffer), std::end(con().PixelBuffer), kUntouched);
    CellAt(c.column, c.row) = c.cell;
    con().Flush();
    ExpectCellPixels(c.column, c.row, *c.picture, c.fg, c.bg);
    // Exactly 64 pixels may lose the marker. Together with the block check above, this shows that
    // nothing outside the cell was drawn.
    EXPECT_EQ(std::count(std::begin(con().PixelBuffer), std::end(con().PixelBuffer), kUntouched),
              kPixelCount - kGlyphSize * kGlyphSize);
    // Flush has to record what it drew, or the next flush would expand the same cell again.
    EXPECT_TRUE(std::equal(std::begin(con().TextScreen), std::end(con().TextScreen), std::begin(con().ShadowScreen)));
  }
}

TEST_F(ConsoleRender, PixelsUnderUnchangedCellsSurviveUntilTheCellChanges) {
  CellAt(10, 10) = 0x0F41;
  con().Flush();
  // Pixels drawn straight into the picture, as the oscilloscope does, under
  // a written cell and under a cell never written.
  for (int column : {10, 11}) {
    for (int k = 0; k < kGlyphSize; ++k) {
      std::fill_n(&con().PixelBuffer[(80 + k) * kPixelWidth + column * kGlyphSize], kGlyphSize, 0x77);
    }
  }
  // Every painted pixel holds 0x77 and so reads as '#'. The 0xFF passed as background below is a
  // value no pixel should have.
  const Picture kPainted = kSolid;

  CellAt(10, 10) = 0x0F41;  // the value it already holds
  con().Flush();
  con().Flush();
  ExpectCellPixels(10, 10, kPainted, 0x77, 0xFF);
  ExpectCellPixels(11, 10, kPainted, 0x77, 0xFF);

  CellAt(10, 10) = 0x1F41;  // the attribute alone changes
  con().Flush();
  ExpectCellPixels(10, 10, kLetterA, 15, 1);
  ExpectCellPixels(11, 10, kPainted, 0x77, 0xFF);

  // Flush compares cell contents and does not track writes, so a cell that is back at its old
  // value is not redrawn.
  CellAt(11, 10) = 0x0042;  // changed and changed back before the flush
  CellAt(11, 10) = 0x0000;
  con().Flush();
  ExpectCellPixels(11, 10, kPainted, 0x77, 0xFF);

  // Character 0 has no foreground pixels, so the whole block must turn to colour 7. This is the
  // first real change of this cell, and it replaces the painted pixels.
  CellAt(11, 10) = 0x7000;
  con().Flush();
  ExpectCellPixels(11, 10, kEmpty, 0xFF, 7);
}

TEST_F(ConsoleRender, FlushOfAnUntouchedScreenExpandsNothing) {
  std::fill(std::begin(con().PixelBuffer), std::end(con().PixelBuffer), kUntouched);
  con().Flush();
  EXPECT_EQ(std::count(std::begin(con().PixelBuffer), std::end(con().PixelBuffer), kUntouched), kPixelCount);
}

}  // namespace
