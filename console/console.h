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

extern Cell TextScreen[kScreenCells];
extern Cell ShadowScreen[kScreenCells];   // the screen as of the last flush
extern uint8_t PixelBuffer[kPixelCount];  // palette indices, 640 per line
extern uint8_t TextAttr;                  // attribute of text output, 0x0F at start
extern uint8_t CursorColumn;
extern uint8_t CursorRow;
extern uint8_t FullScreen;                // 0 window, 1 full screen
extern uint8_t ConFont[256 * kGlyphSize];
extern ConColour ConPalette[kPaletteSize];

// Fills ConFont and ConPalette. Once, at program start; no SDL.
void ConInit();
// Expands the cells that changed since the last flush into PixelBuffer,
// updates ShadowScreen, then shows what changed (ConPresent).
void ConFlush();
// Copies the changed lines of PixelBuffer to the window and updates them;
// nothing when nothing changed. SDL glue; the offline stand-in does nothing
// (no surface) and leaves the changed lines marked.
void ConPresent();
// Marks pixel lines first .. end - 1 as changed, for pixels drawn straight
// into PixelBuffer (the scope); ConFlush marks the cells it expands.
void ConMarkLinesChanged(int first, int end);
// Marks the whole picture as changed: a new surface or an exposed window
// must show everything, though no cell changed.
void ConMarkAllChanged();
// The lines changed since the last call, as first .. end - 1; false (and
// first >= end) when none did. Clears the mark.
bool ConTakeChangedLines(int& first, int& end);

// Text output at the cursor in TextAttr. Cells outside the screen are dropped.
void ConGotoXY(uint8_t column, uint8_t row);
void ConWrite(std::string_view text);
void ConWriteLn(std::string_view text);
void ConWriteAt(uint8_t column, uint8_t row, std::string_view text);
void ConClrEol();
void ConClrScr();
// Row runs: rows row .. row + count - 1; the part outside the screen is dropped.
void ConFillRows(uint8_t row, uint8_t count, uint8_t attr);
void ConClearBackground(uint8_t row, uint8_t count);
void ConScrollRowsUp(uint8_t row, uint8_t count);
void ConShiftRowLeft(uint8_t row);
// Sets one half-cell of the 80 x 100 half-block grid to `colour`.
void ConPlotHalfBlock(uint8_t column, uint8_t y, uint8_t colour);

std::string NumToText(int32_t value);
std::string StrUpCase(std::string_view text);
