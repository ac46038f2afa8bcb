// What the console marks for the window: only the pixel lines that changed
// since the last present, so that an unchanged picture is not shown again.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "console/console.h"
#include "test_console_support.h"

namespace {

TEST(ConsolePresent, OnlyTheLinesThatChangedAreMarked) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool changed;
    int first, end;
  } cases[] = {
      {"a flush with nothing new", [] {}, false, 0, 0},
      {"one cell", [] { ConWriteAt(3, 10, "x"); }, true, 80, 88},
      {"the same cell again", [] { ConWriteAt(3, 10, "x"); }, false, 0, 0},
      {"cells on rows 2 and 40", [] { ConWriteAt(0, 2, "a"); ConWriteAt(79, 40, "b"); }, true, 16, 328},
      {"pixels drawn straight in, cut to the picture", [] { ConMarkLinesChanged(-5, 3); }, true, 0, 3},
      {"pixels below the picture only", [] { ConMarkLinesChanged(400, 500); }, false, 0, 0},
      {"lines and a cell together", [] { ConMarkLinesChanged(390, 500); ConWriteAt(0, 0, "z"); }, true, 0, 400},
      {"everything (a new surface)", [] { ConMarkAllChanged(); }, true, 0, 400},
  };
  ResetConsole();
  ConFlush();
  int first, end;
  ConTakeChangedLines(first, end);  // the first picture is all new
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    ConFlush();
    ASSERT_EQ(ConTakeChangedLines(first, end), c.changed);
    if (c.changed) {
      EXPECT_EQ(std::make_pair(first, end), std::make_pair(c.first, c.end));
    }
    EXPECT_FALSE(ConTakeChangedLines(first, end)) << "taking clears the mark";
  }
}

}  // namespace
