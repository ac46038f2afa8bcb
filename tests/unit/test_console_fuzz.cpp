// Random sequences of text operations at random, often off-screen,
// positions, checked against a plain cell-by-cell model after every step.
// A write outside the 4000 cells either lands in the other console state
// (checked here) or in the sanitizer's red zone (the ASan run).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>

#include "console/console.h"
#include "tests/unit/test_console_support.h"

namespace {

// The screen as a 50 x 80 grid with every position checked one by one.
struct ScreenModel {
  // These start values must equal those of a new Console. The cursor is held in bytes, so row 255
  // plus one becomes row 0, as in the console.
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells{};
  uint8_t column = 0, row = 0, attr = 0x0F;

  // Takes int, so that -1 or a sum above 255 is rejected instead of wrapping round to a valid
  // position.
  static bool Inside(int column, int row) {
    return column >= 0 && column < kScreenColumns && row >= 0 && row < kScreenRows;
  }
  // Off-screen writes are dropped here, so the operations below can loop over positions that do
  // not exist.
  void Put(int column, int row, Cell cell) {
    if (Inside(column, row)) cells[row][column] = cell;
  }

  void Write(const std::string& text) {
    for (const char ch : text) {
      // The cast to uint8_t comes first because a signed char above 0x7F would extend its sign
      // into the attribute bits.
      Put(column, row, static_cast<Cell>(static_cast<uint8_t>(ch) | attr << 8));
      // Uses >= because the cursor may already be right of the screen: at column 85 one character
      // is dropped and the next goes to column 0 of the following row.
      if (column >= kScreenColumns - 1) {
        column = 0;
        row = static_cast<uint8_t>(row + 1);
      } else {
        column = static_cast<uint8_t>(column + 1);
      }
    }
  }
  // Text that ends exactly at column 79 has already moved the cursor down, so the row advances
  // twice.
  void WriteLn(const std::string& text) {
    Write(text);
    column = 0;
    row = static_cast<uint8_t>(row + 1);
  }
  // A cursor at column 80 or beyond gives an empty loop, and Put drops a row below the screen. The
  // cursor stays where it is.
  void ClrEol() {
    for (int x = column; x < kScreenColumns; ++x) Put(x, row, static_cast<Cell>(attr << 8));
  }
  void ClrScr() {
    for (int y = 0; y < kScreenRows; ++y) {
      for (int x = 0; x < kScreenColumns; ++x) Put(x, y, static_cast<Cell>(attr << 8));
    }
    column = row = 0;
  }
  // first + count is computed in int, so 200 + 100 stays 300 and does not wrap to a visible row.
  void FillRows(int first, int count, uint8_t fill) {
    for (int y = first; y < first + count; ++y) {
      for (int x = 0; x < kScreenColumns; ++x) Put(x, y, static_cast<Cell>(fill << 8));
    }
  }
  void ClearBackground(int first, int count) {
    for (int y = first; y < first + count; ++y) {
      for (int x = 0; x < kScreenColumns; ++x) {
        // The check comes before Put because cells[y][x] is read as an argument. The mask clears
        // only the background nibble: 0x9C41 becomes 0x0C41.
        if (Inside(x, y)) Put(x, y, cells[y][x] & 0x0FFF);
      }
    }
  }
  // Going from top to bottom, each row is read before the next step overwrites it. The last row of
  // the run keeps its contents, and a move from row 0 to row -1 is dropped by Put.
  void ScrollRowsUp(int first, int count) {
    for (int y = first; y < first + count; ++y) {
      for (int x = 0; x < kScreenColumns; ++x) {
        if (Inside(x, y)) Put(x, y - 1, cells[y][x]);
      }
    }
  }
  // Only the character moves; the attribute comes from attr. Column 79 has no right neighbour and
  // keeps its whole cell.
  void ShiftRowLeft(int y) {
    for (int x = 1; x < kScreenColumns; ++x) {
      if (Inside(x, y)) Put(x - 1, y, static_cast<Cell>((cells[y][x] & 0xFF) | attr << 8));
    }
  }
  // y counts half rows: an even y sets the foreground nibble, an odd y the background nibble, and
  // the character becomes 0xDF. With 0x9C41, y 0 and colour 3, the background 9 is kept and the
  // result is 0x93DF.
  void PlotHalfBlock(int x, int y, int colour) {
    if (!Inside(x, y / 2)) return;
    Cell& cell = cells[y / 2][x];
    const int nibbleShift = y % 2 == 0 ? 8 : 12;
    cell = static_cast<Cell>((cell & ~(0xF << nibbleShift) & 0xFF00) | (colour & 0xF) << nibbleShift | 0xDF);
  }
};

// Mostly positions near and across the screen's edges, sometimes any byte.
uint8_t RandomPosition(std::mt19937& random, int limit) {
  // For a limit of 50 the second case gives 47 to 52, three positions on each side of the edge.
  switch (random() % 3) {
    case 0: return static_cast<uint8_t>(random() % limit);
    case 1: return static_cast<uint8_t>(limit - 3 + static_cast<int>(random() % 6));
    default: return static_cast<uint8_t>(random() % 256);
  }
}

// About a third of the texts may be up to 299 characters long, enough to wrap over several rows.
// Empty texts and zero bytes occur too.
std::string RandomText(std::mt19937& random) {
  std::string text(random() % 3 == 0 ? random() % 300 : random() % 20, '\0');
  for (char& ch : text) ch = static_cast<char>(random() % 256);
  return text;
}

// A plain expansion of the whole screen, to compare the renderer's
// changed-cells-only result with.
void RenderAll(const Cell* screen, uint8_t* pixels) {
  for (int i = 0; i < kScreenCells; ++i) {
    const int x0 = i % kScreenColumns * kGlyphSize, y0 = i / kScreenColumns * kGlyphSize;
    for (int k = 0; k < kGlyphSize; ++k) {
      for (int j = 0; j < kGlyphSize; ++j) {
        // The highest bit of a font byte is the leftmost pixel.
        const bool set = ConFont[(screen[i] & 0xFF) * kGlyphSize + k] >> (7 - j) & 1;
        pixels[(y0 + k) * kPixelWidth + x0 + j] = set ? (screen[i] >> 8 & 0xF) : (screen[i] >> 12);
      }
    }
  }
}

TEST(ConsoleFuzz, RandomOperationsMatchTheModelAndStayInsideTheScreen) {
  ResetConsole();
  ScreenModel model;
  // The seed is fixed and the standard defines the output of mt19937, so a reported step can be
  // reached again. Adding or removing a draw changes all the steps after it.
  std::mt19937 random(20240611);
  std::array<uint8_t, sizeof ConFont> fontBefore;
  std::memcpy(fontBefore.data(), ConFont, sizeof ConFont);
  std::array<ConColour, kPaletteSize> paletteBefore;
  std::memcpy(paletteBefore.data(), ConPalette, sizeof ConPalette);
  // Static arrays start as zeros, which is what ShadowScreen and PixelBuffer hold before the first
  // flush. The checks at step 0 rely on this.
  static Cell flushedScreen[kScreenCells];
  static uint8_t expectedPixels[kPixelCount];

  constexpr int kSteps = 20000;
  for (int step = 0; step < kSteps; ++step) {
    const int operation = static_cast<int>(random() % 14);
    const uint8_t row = RandomPosition(random, kScreenRows);
    const uint8_t column = RandomPosition(random, kScreenColumns);
    const uint8_t count = RandomPosition(random, kScreenRows);
    const uint8_t y = RandomPosition(random, 2 * kScreenRows);
    const uint8_t byte = static_cast<uint8_t>(random());
    switch (operation) {
      case 0: con().GotoXY(column, row); model.column = column; model.row = row; break;
      case 1: { const std::string text = RandomText(random); con().Write(text); model.Write(text); break; }
      case 2: { const std::string text = RandomText(random); con().WriteLn(text); model.WriteLn(text); break; }
      case 3: {
        const std::string text = RandomText(random);
        con().WriteAt(column, row, text);
        // WriteAt is modelled as a cursor move followed by Write, so the cursor ends behind the
        // text.
        model.column = column; model.row = row; model.Write(text);
        break;
      }
      case 4: con().ClrEol(); model.ClrEol(); break;
      // Runs about once in 280 steps, so that contents built up by other operations last for a
      // while.
      case 5: if (random() % 20 == 0) { con().ClrScr(); model.ClrScr(); } break;
      case 6: con().FillRows(row, count, byte); model.FillRows(row, count, byte); break;
      case 7: con().ClearBackground(row, count); model.ClearBackground(row, count); break;
      case 8: con().ScrollRowsUp(row, count); model.ScrollRowsUp(row, count); break;
      case 9: con().ShiftRowLeft(row); model.ShiftRowLeft(row); break;
      case 10: case 11: con().PlotHalfBlock(column, y, byte); model.PlotHalfBlock(column, y, byte); break;
      case 12: con().TextAttr = byte; model.attr = byte; break;
      case 13:
        if (random() % 10 == 0) {
          // The cells that never changed still hold the old pixels, so a
          // flush must give exactly the full expansion of the new screen.
          con().Flush();
          // Kept after the flush, because the later checks expect ShadowScreen and PixelBuffer to
          // stay at this state until the next one.
          std::memcpy(flushedScreen, con().TextScreen, sizeof flushedScreen);
          RenderAll(flushedScreen, expectedPixels);
          ASSERT_EQ(std::memcmp(con().PixelBuffer, expectedPixels, sizeof con().PixelBuffer), 0) << "step " << step;
        }
        break;
    }
    // Both sides hold the cells row by row without gaps, so one memcmp covers the screen. ASSERT
    // ends the run at the first difference, as later steps would only repeat it.
    ASSERT_EQ(std::memcmp(con().TextScreen, model.cells.data(), sizeof con().TextScreen), 0)
        << "step " << step << ", operation " << operation;
    ASSERT_EQ(con().CursorColumn, model.column) << "step " << step;
    ASSERT_EQ(con().CursorRow, model.row) << "step " << step;
    ASSERT_EQ(con().TextAttr, model.attr) << "step " << step;
    // Comparing all the pixels is costly, so it is done every 64 steps. The last step, 19999, is
    // not a multiple of 64 and needs its own condition.
    if (step % 64 == 0 || step == kSteps - 1) {
      // The rest of the console state: only Flush may change it.
      ASSERT_EQ(std::memcmp(con().ShadowScreen, flushedScreen, sizeof con().ShadowScreen), 0) << "step " << step;
      ASSERT_EQ(std::memcmp(con().PixelBuffer, expectedPixels, sizeof con().PixelBuffer), 0) << "step " << step;
      ASSERT_EQ(std::memcmp(ConFont, fontBefore.data(), sizeof ConFont), 0) << "step " << step;
      ASSERT_EQ(std::memcmp(ConPalette, paletteBefore.data(), sizeof ConPalette), 0) << "step " << step;
      ASSERT_EQ(con().FullScreen, 0) << "step " << step;
    }
  }
}

}  // namespace
