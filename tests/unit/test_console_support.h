#pragma once
// Shared by the console tests: puts the console state back to its start.
#include <algorithm>
#include <iterator>

#include "console/console.h"

inline void ResetConsole() {
  std::fill(std::begin(TextScreen), std::end(TextScreen), Cell{0});
  std::fill(std::begin(ShadowScreen), std::end(ShadowScreen), Cell{0});
  std::fill(std::begin(PixelBuffer), std::end(PixelBuffer), uint8_t{0});
  TextAttr = 0x0F;
  CursorColumn = 0;
  CursorRow = 0;
  FullScreen = 0;
  ConInit();
}

inline Cell& CellAt(int column, int row) { return TextScreen[row * kScreenColumns + column]; }

inline uint8_t PixelAt(int x, int y) { return PixelBuffer[y * kPixelWidth + x]; }
