#pragma once
// The text console: an 80 x 50 screen of code page 437 cells, rendered with
// a built-in 8 x 8 font and 16-colour palette into a 640 x 400 picture of
// palette indices. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 50;
constexpr int kScreenCells = kScreenColumns * kScreenRows;
constexpr int kGlyphSize = 8;
constexpr int kPixelWidth = kScreenColumns * kGlyphSize;  // 640
constexpr int kPixelHeight = kScreenRows * kGlyphSize;    // 400
constexpr int kPixelCount = kPixelWidth * kPixelHeight;
constexpr int kPaletteSize = 16;

// Character in bits 0-7, foreground in 8-11, background in 12-15.
using Cell = uint16_t;

struct ConColour {
  uint8_t r, g, b, unused;
};

// The built-in font and palette (read-only; the window's palette is set
// from ConPalette).
extern const uint8_t ConFont[256 * kGlyphSize];
extern const ConColour ConPalette[kPaletteSize];

class Console;

// Where a console's picture goes: the window on SDL. A console without one
// (tests, tools, the page) keeps the picture in PixelBuffer and the changed
// lines marked.
class ConsoleOutput {
 public:
  // Shows the lines of con.PixelBuffer that changed (con.TakeChangedLines).
  virtual void Present(Console& con) = 0;

 protected:
  ~ConsoleOutput() = default;
};

// One text screen, its picture and its text output state. The program owns
// one; every screen of it (selector, player) draws into it.
class Console {
 public:
  Cell TextScreen[kScreenCells] = {};
  Cell ShadowScreen[kScreenCells] = {};   // the screen as of the last flush
  uint8_t PixelBuffer[kPixelCount] = {};  // palette indices, 640 per line
  uint8_t TextAttr = 0x0F;                // attribute of text output
  uint8_t CursorColumn = 0;
  uint8_t CursorRow = 0;
  uint8_t FullScreen = 0;                 // 0 window, 1 full screen
  ConsoleOutput* Output = nullptr;

  // Expands the cells that changed since the last flush into PixelBuffer,
  // updates ShadowScreen, then shows what changed (Present).
  void Flush();
  // Hands the changed lines to the output; nothing without one (the lines
  // stay marked).
  void Present();
  // Marks pixel lines first .. end - 1 as changed, for pixels drawn straight
  // into PixelBuffer (the scope); Flush marks the cells it expands.
  void MarkLinesChanged(int first, int end);
  // Marks the whole picture as changed: a new surface or an exposed window
  // must show everything, though no cell changed.
  void MarkAllChanged();
  // The lines changed since the last call, as first .. end - 1; false (and
  // first >= end) when none did. Clears the mark.
  bool TakeChangedLines(int& first, int& end);

  // Text output at the cursor in TextAttr. Cells outside the screen are dropped.
  void GotoXY(uint8_t column, uint8_t row);
  void Write(std::string_view text);
  void WriteLn(std::string_view text);
  void WriteAt(uint8_t column, uint8_t row, std::string_view text);
  void ClrEol();
  void ClrScr();
  // Row runs: rows row .. row + count - 1; the part outside the screen is dropped.
  void FillRows(uint8_t row, uint8_t count, uint8_t attr);
  void ClearBackground(uint8_t row, uint8_t count);
  void ScrollRowsUp(uint8_t row, uint8_t count);
  void ShiftRowLeft(uint8_t row);
  // Sets one half-cell of the 80 x 100 half-block grid to `colour`.
  void PlotHalfBlock(uint8_t column, uint8_t y, uint8_t colour);

 private:
  Cell* CellAt(int column, int row) { return &TextScreen[row * kScreenColumns + column]; }
  void ExpandCell(int column, int row, Cell cell);

  // Pixel lines changed since the last present; empty while first >= end.
  // The first picture shows everything.
  int changedFirstLine_ = 0;
  int changedEndLine_ = kPixelHeight;
};

std::string NumToText(int32_t value);
std::string StrUpCase(std::string_view text);
