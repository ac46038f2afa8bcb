// Text output operations on the con().TextScreen: cursor, text, row runs, the
// half-block plotter, and the two text utilities.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/unit/test_console_support.h"

namespace {

// Runs tables of cases against the console's text operations and checks the whole screen after
// each one. RunCases makes a new console, runs setup, takes a snapshot, patches it with the cells
// the case lists, runs act and compares. Row, Rows, Chars and Join build those lists, and
// FillPattern supplies varied contents so that a stray write or move shows up. The tables are
// built before RunCases makes its console, so their setup and act lambdas must reach it through
// con() when they run. The last tests cover rendering, which text operations must not trigger, and
// the two text utilities, which need no console.
struct CellCheck {
  int column, row;
  Cell cell;
};

// One operation and its full effect. The values in changed are those after act, and any difference
// in an unlisted cell fails the case. TextAttr has no field because act must leave it as setup
// did.
struct TextCase {
  const char* name;
  std::function<void()> setup;  // may be empty
  std::function<void()> act;
  std::vector<CellCheck> changed;  // every other cell must keep its value from after setup
  int cursorColumn, cursorRow;     // -1: as after setup
};

// A screen where every cell differs from its neighbours, to see moves.
Cell Pattern(int column, int row) {
  // The character runs from 33 to 232 and is never 0, so blanking a cell always changes it. Cell
  // (0, 0) gives 0x0021, (1, 0) gives 0x5122 and (0, 1) gives 0x3128.
  return static_cast<Cell>(((row * 7 + column) % 200 + 33) | ((column + row) % 16) << 8 |
                           ((row * 3 + column * 5) % 16) << 12);
}

// Writes the cells directly and leaves the cursor and TextAttr alone, so a setup can set those
// before or after it.
void FillPattern() {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) CellAt(column, row) = Pattern(column, row);
  }
}

// Both ends are included. The function gets the destination column, so a shift to the left asks
// Pattern for column + 1.
std::vector<CellCheck> Row(int row, const std::function<Cell(int column)>& cell, int from = 0,
                           int to = kScreenColumns - 1) {
  std::vector<CellCheck> checks;
  for (int column = from; column <= to; ++column) checks.push_back({column, row, cell(column)});
  return checks;
}

// last is a row number, not a count: FillRows(17, 33, 0) is matched by rows 17 to 49.
std::vector<CellCheck> Rows(int first, int last, const std::function<Cell(int column, int row)>& cell) {
  std::vector<CellCheck> checks;
  for (int row = first; row <= last; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) checks.push_back({column, row, cell(column, row)});
  }
  return checks;
}

// Does not wrap at column 79. A text that crosses the edge needs one call for each row, put
// together with Join.
std::vector<CellCheck> Chars(int column, int row, uint8_t attr, std::string_view text) {
  std::vector<CellCheck> checks;
  // Without the cast to uint8_t, a signed char above 0x7F would overwrite the attribute bits with
  // ones.
  for (const char ch : text) checks.push_back({column++, row, static_cast<Cell>(static_cast<uint8_t>(ch) | attr << 8)});
  return checks;
}

// The first list is taken by value, so it can be extended and returned without changing the
// caller's list.
std::vector<CellCheck> Join(std::vector<CellCheck> a, const std::vector<CellCheck>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kEightyChars = [] {
  std::string text;
  // Gives '0' to 'Z' and then starts again at column 43, so neighbouring columns differ and a text
  // shifted by one column is noticed.
  for (int i = 0; i < kScreenColumns; ++i) text += static_cast<char>('0' + i % 43);
  return text;
}();

// Cases whose positions all lie on the screen. Cell{0x2A00} and the like stand for character 0
// with an attribute, which is what the clearing operations write, not a space.
std::vector<TextCase> TextCases() {
  // Some results need a second look. Eighty characters already leave the cursor at (0, 1), so
  // WriteLn ends at (0, 2). Half-row 7 is the lower half of row 3, so colour 12 goes to the
  // background and gives 0xC0DF; colour 10 at half-row 6 then fills the foreground and gives
  // 0xCADF. Each shift moves column 79's character one cell further left, so it takes 79 shifts to
  // reach column 0.
  return {
      {"empty write changes nothing, not even the cursor", [] { con().GotoXY(7, 9); },
       [] { con().Write(""); }, {}, 7, 9},
      {"GotoXY only moves the cursor", {}, [] { con().GotoXY(12, 34); }, {}, 12, 34},
      {"write at column 75 wraps onto the next row", {}, [] { con().WriteAt(75, 0, "ABCDEFGHIJ"); },
       Join(Chars(75, 0, 0x0F, "ABCDE"), Chars(0, 1, 0x0F, "FGHIJ")), 5, 1},
      {"write uses con().TextAttr", [] { con().TextAttr = 0x9C; }, [] { con().WriteAt(3, 4, "hi"); },
       Chars(3, 4, 0x9C, "hi"), 5, 4},
      {"80 characters fill a row; WriteLn then moves one row further", {},
       [] { con().WriteLn(kEightyChars); }, Chars(0, 0, 0x0F, kEightyChars), 0, 2},
      {"WriteLn of a short text", [] { con().GotoXY(10, 5); }, [] { con().WriteLn("ab"); },
       Chars(10, 5, 0x0F, "ab"), 0, 6},
      {"byte 13 and 10 are glyphs, not controls", {}, [] { con().WriteAt(0, 3, "a\rb\nc"); },
       Chars(0, 3, 0x0F, "a\rb\nc"), 5, 3},
      {"ClrEol at column 79 blanks one cell",
       [] { FillPattern(); con().TextAttr = 0x2A; con().GotoXY(79, 4); }, [] { con().ClrEol(); },
       {{79, 4, 0x2A00}}, 79, 4},
      {"ClrEol at column 0 blanks the row",
       [] { FillPattern(); con().TextAttr = 0x2A; con().GotoXY(0, 4); }, [] { con().ClrEol(); },
       Row(4, [](int) { return Cell{0x2A00}; }), 0, 4},
      {"ClrEol from mid-row",
       [] { FillPattern(); con().TextAttr = 0x13; con().GotoXY(70, 49); }, [] { con().ClrEol(); },
       Row(49, [](int) { return Cell{0x1300}; }, 70), 70, 49},
      {"ClrScr fills with character 0 in con().TextAttr and homes the cursor",
       [] { FillPattern(); con().TextAttr = 0x1F; con().GotoXY(30, 20); }, [] { con().ClrScr(); },
       Rows(0, 49, [](int, int) { return Cell{0x1F00}; }), 0, 0},
      {"FillRows 17..49 with attribute 0", [] { FillPattern(); }, [] { con().FillRows(17, 33, 0); },
       Rows(17, 49, [](int, int) { return Cell{0}; }), -1, -1},
      {"FillRows replaces whole cells and ignores con().TextAttr",
       [] { FillPattern(); con().TextAttr = 0x42; }, [] { con().FillRows(0, 1, 0x71); },
       Rows(0, 0, [](int, int) { return Cell{0x7100}; }), -1, -1},
      {"ClearBackground of 0x9C41 gives 0x0C41", [] { CellAt(6, 8) = 0x9C41; },
       [] { con().ClearBackground(8, 1); }, {{6, 8, 0x0C41}}, -1, -1},
      {"ClearBackground keeps character and foreground", [] { FillPattern(); },
       [] { con().ClearBackground(48, 2); },
       Rows(48, 49, [](int column, int row) { return static_cast<Cell>(Pattern(column, row) & 0x0FFF); }),
       -1, -1},
      {"ScrollRowsUp(1, 49) moves rows 1-49 to 0-48; row 49 keeps its contents",
       [] { FillPattern(); }, [] { con().ScrollRowsUp(1, 49); },
       Rows(0, 48, [](int column, int row) { return Pattern(column, row + 1); }), -1, -1},
      {"ScrollRowsUp of a middle run", [] { FillPattern(); }, [] { con().ScrollRowsUp(10, 3); },
       Rows(9, 11, [](int column, int row) { return Pattern(column, row + 1); }), -1, -1},
      {"ShiftRowLeft takes characters, puts con().TextAttr, keeps column 79",
       [] { FillPattern(); con().TextAttr = 0x4E; }, [] { con().ShiftRowLeft(20); },
       Row(20, [](int column) { return static_cast<Cell>((Pattern(column + 1, 20) & 0xFF) | 0x4E00); },
           0, 78),
       -1, -1},
      {"79 shifts spread column 79's character over the row",
       [] { FillPattern(); con().TextAttr = 0x4E; },
       [] { for (int i = 0; i < 79; ++i) con().ShiftRowLeft(20); },
       Row(20, [](int) { return static_cast<Cell>((Pattern(79, 20) & 0xFF) | 0x4E00); }, 0, 78), -1,
       -1},
      {"half block, odd y: background of a zero cell", {}, [] { con().PlotHalfBlock(5, 7, 12); },
       {{5, 3, 0xC0DF}}, -1, -1},
      {"half block, then the upper half of the same cell",
       [] { con().PlotHalfBlock(5, 7, 12); }, [] { con().PlotHalfBlock(5, 6, 10); },
       {{5, 3, 0xCADF}}, -1, -1},
      {"half block on another character keeps the other nibble", [] { CellAt(0, 0) = 0x9C41; },
       [] { con().PlotHalfBlock(0, 0, 3); }, {{0, 0, 0x93DF}}, -1, -1},
      {"half block in the last half-row", [] { CellAt(79, 49) = 0x9C41; },
       [] { con().PlotHalfBlock(79, 99, 5); }, {{79, 49, 0x5CDF}}, -1, -1},
  };
}

// Positions off the screen: what falls outside is dropped, what falls
// inside is still written.
std::vector<TextCase> OffScreenCases() {
  // The cursor may leave the screen and is expected there: "ABCD" at (78, 49) shows only "AB" but
  // ends at (2, 50). Rows wrap only at 256, so "PQ" at (79, 255) loses the P and puts the Q at (0,
  // 0). The large counts test the end of the run: 45 + 255 is 300, which would be 44 if kept in a
  // byte, and then no row would be filled. Half-row 100 belongs to row 50 and is dropped.
  return {
      {"write past the last cell stops at it", {}, [] { con().WriteAt(78, 49, "ABCD"); },
       Chars(78, 49, 0x0F, "AB"), 2, 50},
      {"write below the screen writes nothing but moves the cursor", {},
       [] { con().WriteAt(10, 50, "xyz"); }, {}, 13, 50},
      {"write at column 85 drops that character and goes on in the next row", {},
       [] { con().WriteAt(85, 3, "XY"); }, Chars(0, 4, 0x0F, "Y"), 1, 4},
      {"write at row 255 and then row 0 after the wrap", {}, [] { con().WriteAt(79, 255, "PQ"); },
       Chars(0, 0, 0x0F, "Q"), 1, 0},
      {"ClrEol below the screen", [] { FillPattern(); con().GotoXY(0, 50); }, [] { con().ClrEol(); }, {},
       0, 50},
      {"ClrEol right of the screen", [] { FillPattern(); con().GotoXY(80, 3); }, [] { con().ClrEol(); }, {},
       80, 3},
      {"FillRows past row 49", [] { FillPattern(); }, [] { con().FillRows(45, 255, 0x70); },
       Rows(45, 49, [](int, int) { return Cell{0x7000}; }), -1, -1},
      {"FillRows of count 0", [] { FillPattern(); }, [] { con().FillRows(3, 0, 0x70); }, {}, -1, -1},
      {"FillRows below the screen", [] { FillPattern(); }, [] { con().FillRows(200, 100, 0x70); }, {},
       -1, -1},
      {"ClearBackground past row 49", [] { FillPattern(); }, [] { con().ClearBackground(49, 9); },
       Rows(49, 49, [](int column, int row) { return static_cast<Cell>(Pattern(column, row) & 0x0FFF); }),
       -1, -1},
      {"ScrollRowsUp from row 0 drops row 0 and moves the rest", [] { FillPattern(); },
       [] { con().ScrollRowsUp(0, 3); },
       Rows(0, 1, [](int column, int row) { return Pattern(column, row + 1); }), -1, -1},
      {"ScrollRowsUp past row 49 moves the rows that exist", [] { FillPattern(); },
       [] { con().ScrollRowsUp(48, 200); },
       Rows(47, 48, [](int column, int row) { return Pattern(column, row + 1); }), -1, -1},
      {"ScrollRowsUp of count 0", [] { FillPattern(); }, [] { con().ScrollRowsUp(5, 0); }, {}, -1, -1},
      {"ScrollRowsUp below the screen", [] { FillPattern(); }, [] { con().ScrollRowsUp(50, 3); }, {},
       -1, -1},
      {"ShiftRowLeft below the screen", [] { FillPattern(); }, [] { con().ShiftRowLeft(50); }, {}, -1,
       -1},
      {"half block below the grid", [] { FillPattern(); }, [] { con().PlotHalfBlock(0, 100, 3); }, {},
       -1, -1},
      {"half block right of the grid", [] { FillPattern(); }, [] { con().PlotHalfBlock(80, 0, 3); }, {},
       -1, -1},
      {"half block colour above 15 keeps to its nibble", {}, [] { con().PlotHalfBlock(1, 1, 0xFA); },
       {{1, 0, 0xA0DF}}, -1, -1},
  };
}

void RunCases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new console, so cells, cursor and attribute of the case before
    // cannot affect it.
    ResetConsole();
    // Calling an empty std::function throws, so cases without a setup are skipped here.
    if (c.setup) c.setup();
    std::array<Cell, kScreenCells> expected;
    // Copied after setup and before act, because the case lists only what act itself changes.
    std::copy(std::begin(con().TextScreen), std::end(con().TextScreen), expected.begin());
    const uint8_t attrBefore = con().TextAttr;
    const int columnBefore = con().CursorColumn;
    const int rowBefore = con().CursorRow;
    // The cell (5, 3) is element 3 * 80 + 5 = 245. If a position is listed twice, the later value
    // counts.
    for (const CellCheck& check : c.changed) expected[check.row * kScreenColumns + check.column] = check.cell;

    c.act();

    int wrongCells = 0;
    for (int i = 0; i < kScreenCells; ++i) {
      // The counter goes up only for a wrong cell, since && checks the difference first. The first
      // five are printed in full, and the total is reported after the loop.
      if (con().TextScreen[i] != expected[i] && ++wrongCells <= 5) {
        // The position is written before std::hex and so stays decimal; the two cell values after
        // it are hexadecimal.
        ADD_FAILURE() << "cell (" << i % kScreenColumns << ", " << i / kScreenColumns << ") is 0x"
                      << std::hex << con().TextScreen[i] << ", expected 0x" << expected[i];
      }
    }
    EXPECT_EQ(wrongCells, 0);
    // Only a negative value means unchanged. Column 80 or row 50 is a real expectation, as the
    // cursor may stand outside the screen.
    EXPECT_EQ(con().CursorColumn, c.cursorColumn < 0 ? columnBefore : c.cursorColumn);
    EXPECT_EQ(con().CursorRow, c.cursorRow < 0 ? rowBefore : c.cursorRow);
    EXPECT_EQ(con().TextAttr, attrBefore);
  }
}

TEST(ConsoleText, OperationsOnTheScreen) { RunCases(TextCases()); }

TEST(ConsoleText, OffScreenPositionsDropWhatFallsOutside) { RunCases(OffScreenCases()); }

// No Flush is called here, so both the shadow copy and the pixels must still be the zeros of a new
// console.
TEST(ConsoleText, TextOperationsRenderNothing) {
  ResetConsole();
  con().WriteAt(0, 0, "visible only after a flush");
  con().FillRows(10, 5, 0x70);
  con().PlotHalfBlock(3, 3, 4);
  // ASSERT stops at the first wrong value, where EXPECT could report every cell or pixel.
  for (const Cell cell : con().ShadowScreen) ASSERT_EQ(cell, 0);
  for (const uint8_t pixel : con().PixelBuffer) ASSERT_EQ(pixel, 0);
}

// The smallest value is written as -2147483647 - 1 because 2147483648 does not fit in a 32-bit
// int, and the minus sign is applied only after the literal is read.
TEST(ConsoleText, NumToTextIsPlainDecimal) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {0, "0"},   {7, "7"},         {-1, "-1"},         {10, "10"},
      {-305, "-305"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumToText(c.value), c.text);
}

TEST(ConsoleText, StrUpCaseChangesOnlyAsciiLetters) {
  // A hex escape takes in all hex digits that follow it. The z is not one, so the string is the
  // byte 0xE4 and then a letter. The byte above 0x7F must come back unchanged.
  EXPECT_EQ(StrUpCase("\xE4z"), "\xE4Z");
  EXPECT_EQ(StrUpCase("song-1.qtn"), "SONG-1.QTN");
  EXPECT_EQ(StrUpCase(""), "");

  std::string all;
  // Covers every byte value, including 0, which std::string holds like any other character.
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string copy = all;
  const std::string upper = StrUpCase(all);
  // The argument must not be changed; only the returned string is in upper case.
  EXPECT_EQ(all, copy);
  // Stops the test on a wrong length, so that the loop below never indexes past the end.
  ASSERT_EQ(upper.size(), 256u);
  for (int byte = 0; byte < 256; ++byte) {
    // Only 'a' to 'z' move down by 0x20: 97 becomes 65, while the neighbours 96 and 123 stay.
    const int expected = byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte;
    // Where char is signed, byte 0xE4 would read as -28 and not match 228 without the cast.
    EXPECT_EQ(static_cast<uint8_t>(upper[byte]), expected) << "byte " << byte;
  }
}

}  // namespace
