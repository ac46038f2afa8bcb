// Text output into the console's TextScreen: the cursor, text, row runs and the
// half-block plotter. Nothing is drawn here; Flush renders later.
//
// Positions are the caller's to keep on the screen, but a stray one must
// never reach outside the 4000 cells: every operation drops the cells that
// fall outside and still writes the ones inside.
#include <algorithm>
#include <cstring>

#include "console/console.h"

namespace {

constexpr uint8_t kUpperHalfBlock = 0xDF;

bool OnScreen(int column, int row) {
  return column >= 0 && column < kScreenColumns && row >= 0 && row < kScreenRows;
}

// The rows [first, end) of a run (row, count), clipped to the screen.
struct RowSpan {
  int first;
  int end;
};

RowSpan ClipRun(int row, int count) {
  return {std::min(row, kScreenRows), std::min(row + count, kScreenRows)};
}

Cell MakeCell(uint8_t character, uint8_t attr) { return static_cast<Cell>(character | attr << 8); }

}  // namespace

void Console::GotoXY(uint8_t column, uint8_t row) {
  CursorColumn = column;
  CursorRow = row;
}

void Console::Write(std::string_view text) {
  for (const char ch : text) {
    if (OnScreen(CursorColumn, CursorRow)) {
      *CellAt(CursorColumn, CursorRow) = MakeCell(static_cast<uint8_t>(ch), TextAttr);
    }
    // The cursor never rests past column 79; there is no scrolling, so the
    // row just grows (and is the caller's to keep in range).
    if (CursorColumn + 1 > kScreenColumns - 1) {
      CursorColumn = 0;
      ++CursorRow;
    } else {
      ++CursorColumn;
    }
  }
}

void Console::WriteLn(std::string_view text) {
  Write(text);
  CursorColumn = 0;
  ++CursorRow;
}

void Console::WriteAt(uint8_t column, uint8_t row, std::string_view text) {
  GotoXY(column, row);
  Write(text);
}

void Console::ClrEol() {
  if (!OnScreen(CursorColumn, CursorRow)) return;
  std::fill(CellAt(CursorColumn, CursorRow), CellAt(0, CursorRow + 1), MakeCell(0, TextAttr));
}

void Console::ClrScr() {
  std::fill(std::begin(TextScreen), std::end(TextScreen), MakeCell(0, TextAttr));
  GotoXY(0, 0);
}

void Console::FillRows(uint8_t row, uint8_t count, uint8_t attr) {
  const RowSpan span = ClipRun(row, count);
  if (span.first >= span.end) return;
  std::fill(CellAt(0, span.first), CellAt(0, span.end), MakeCell(0, attr));
}

void Console::ClearBackground(uint8_t row, uint8_t count) {
  const RowSpan span = ClipRun(row, count);
  for (Cell* cell = CellAt(0, span.first); cell < CellAt(0, span.end); ++cell) {
    *cell &= 0x0FFF;
  }
}

void Console::ScrollRowsUp(uint8_t row, uint8_t count) {
  // Each row of the run moves to the row above it; a row 0 in the run has
  // nowhere to go and is dropped.
  RowSpan span = ClipRun(row, count);
  span.first = std::max(span.first, 1);
  if (span.first >= span.end) return;
  std::memmove(CellAt(0, span.first - 1), CellAt(0, span.first),
               sizeof(Cell) * kScreenColumns * (span.end - span.first));
}

void Console::ShiftRowLeft(uint8_t row) {
  if (row >= kScreenRows) return;
  Cell* cells = CellAt(0, row);
  for (int x = 1; x < kScreenColumns; ++x) {
    cells[x - 1] = MakeCell(cells[x] & 0xFF, TextAttr);
  }
}

void Console::PlotHalfBlock(uint8_t column, uint8_t y, uint8_t colour) {
  const int row = y / 2;
  if (!OnScreen(column, row)) return;
  Cell* cell = CellAt(column, row);
  const Cell nibble = colour & 0x0F;
  // Character 0xDF draws its upper half in the foreground colour and its
  // lower half in the background colour, so each half-row owns one nibble.
  const Cell colours = (y % 2 == 0) ? static_cast<Cell>((*cell & 0xF000) | nibble << 8)
                                    : static_cast<Cell>((*cell & 0x0F00) | nibble << 12);
  *cell = colours | kUpperHalfBlock;
}

std::string NumToText(int32_t value) { return std::to_string(value); }

std::string StrUpCase(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 0x20);
  }
  return upper;
}
