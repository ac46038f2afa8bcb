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
      {"one cell", [] { con().WriteAt(3, 10, "x"); }, true, 80, 88},
      {"the same cell again", [] { con().WriteAt(3, 10, "x"); }, false, 0, 0},
      {"cells on rows 2 and 40", [] { con().WriteAt(0, 2, "a"); con().WriteAt(79, 40, "b"); }, true, 16, 328},
      {"pixels drawn straight in, cut to the picture", [] { con().MarkLinesChanged(-5, 3); }, true, 0, 3},
      {"pixels below the picture only", [] { con().MarkLinesChanged(400, 500); }, false, 0, 0},
      {"lines and a cell together", [] { con().MarkLinesChanged(390, 500); con().WriteAt(0, 0, "z"); }, true, 0, 400},
      {"everything (a new surface)", [] { con().MarkAllChanged(); }, true, 0, 400},
  };
  ResetConsole();
  con().Flush();
  int first, end;
  con().TakeChangedLines(first, end);  // the first picture is all new
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    con().Flush();
    ASSERT_EQ(con().TakeChangedLines(first, end), c.changed);
    if (c.changed) {
      EXPECT_EQ(std::make_pair(first, end), std::make_pair(c.first, c.end));
    }
    EXPECT_FALSE(con().TakeChangedLines(first, end)) << "taking clears the mark";
  }
}

// The window's side: every flush hands the console to its output, which
// takes the changed lines; a console without one keeps them marked.
TEST(ConsolePresent, AFlushShowsTheChangedLinesThroughTheOutput) {
  struct Recorder final : ConsoleOutput {
    std::vector<std::pair<int, int>> shown;
    void Present(Console& c) override {
      int first, end;
      if (c.TakeChangedLines(first, end)) shown.emplace_back(first, end);
    }
  } recorder;
  Console& console = ResetConsole();
  console.Output = &recorder;
  console.Flush();
  console.WriteAt(0, 49, "q");
  console.Flush();
  console.Flush();
  console.Output = nullptr;
  console.WriteAt(0, 0, "q");
  console.Flush();
  EXPECT_EQ(recorder.shown, (std::vector<std::pair<int, int>>{{0, 400}, {392, 400}}));
  int first, end;
  EXPECT_TRUE(console.TakeChangedLines(first, end));
  EXPECT_EQ(std::make_pair(first, end), std::make_pair(0, 8));
}

}  // namespace
