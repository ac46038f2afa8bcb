#pragma once
// Shared by the console tests: the console a test draws on, fresh for each
// test as a program start makes it.
#include <memory>

#include "console/console.h"

inline std::unique_ptr<Console> testConsole;

inline Console& ResetConsole() {
  testConsole = std::make_unique<Console>();
  return *testConsole;
}

inline Console& con() { return *testConsole; }

inline Cell& CellAt(int column, int row) { return con().TextScreen[row * kScreenColumns + column]; }

inline uint8_t PixelAt(int x, int y) { return con().PixelBuffer[y * kPixelWidth + x]; }
