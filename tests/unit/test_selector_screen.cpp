// The selector page: what is drawn where, and how the keys move the bar,
// enter directories and end the selector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "selector/listing.h"
#include "selector/selector_screen.h"
#include "test_selector_support.h"

namespace {

using ::testing::ElementsAre;

// A screen cell has 16 bits, the character in the low byte and the attribute in the high byte:
// 0x0741 is 'A' in attribute 0x07. Cells run row by row, so column 37 of row 2 is index 2 * 80 +
// 37 = 197.
uint8_t CharAt(int column, int row) { return con().TextScreen[row * kScreenColumns + column] & 0xFF; }
uint8_t AttrAt(int column, int row) { return con().TextScreen[row * kScreenColumns + column] >> 8; }

// Blank means character 0, not a space (0x20). Attributes are not looked at.
void ExpectBlankRow(int row) {
  for (int x = 0; x < kScreenColumns; ++x) EXPECT_EQ(CharAt(x, row), 0) << "row " << row << " column " << x;
}

// A list line: the caption from `column` on in `attr`, character 0
// elsewhere, and with a bar every cell of the row in `barAttr`.
void ExpectListRow(int row, int column, const std::string& caption, uint8_t attr, int barAttr = -1) {
  SCOPED_TRACE("row " + std::to_string(row) + " caption " + caption);
  for (int x = 0; x < kScreenColumns; ++x) {
    bool inCaption = x >= column && x < column + static_cast<int>(caption.size());
    if (inCaption) {
      // The cast keeps bytes from 0x80 up comparable with the unsigned cell; a signed char would
      // turn them negative.
      EXPECT_EQ(CharAt(x, row), static_cast<uint8_t>(caption[x - column])) << "column " << x;
      EXPECT_EQ(AttrAt(x, row), attr) << "column " << x;
    } else {
      EXPECT_EQ(CharAt(x, row), 0) << "column " << x;
      // The default of -1 matches no attribute and means there is no bar. The colours beside the
      // caption are then left unchecked.
      if (barAttr >= 0) {
        EXPECT_EQ(AttrAt(x, row), barAttr) << "column " << x;
      }
    }
  }
}

class PageTest : public SelectorTest {};

TEST_F(PageTest, BannerIsTheExactEightyBytesInWhite) {
  const std::string expected = std::string("\xDB\xDB Pemrox's QTN-File-Selector v0.1b b20021206") +
                               std::string(25, ' ') + "\xDB\xDB\xDB\xDB\xB2\xB2\xB2\xB1\xB1\xB0";
  // 45 bytes of text, 25 spaces and 10 block characters make 80, exactly one row. The ASSERT also
  // keeps the index in the loop below within the string.
  ASSERT_EQ(expected.size(), 80u);
  EXPECT_EQ(SelectorBanner, expected);
  sel().Draw(con());
  for (int x = 0; x < kScreenColumns; ++x) {
    EXPECT_EQ(CharAt(x, 0), static_cast<uint8_t>(expected[x])) << x;
    EXPECT_EQ(AttrAt(x, 0), 0x0F) << x;
  }
}

// Each caption starts at column (79 - length) / 2, rounded down: 37 for the 4 characters of
// "<..>", 36 for the 7 of "<Alpha>", and 0 for 78. List line n is on row n + 2. The listing is
// written straight into the array, so the counts must be set by hand as well.
TEST_F(PageTest, CaptionsCentredInTheirColoursWithAFullRowBar) {
  const std::string long78(78, 'w');
  sel().Entries[0] = dirrec{1, "..", "<..>"};
  sel().Entries[1] = dirrec{1, "Alpha", "<Alpha>"};
  sel().Entries[2] = dirrec{0, "A.QTN", "A.QTN"};
  sel().Entries[3] = dirrec{0, long78, long78};
  sel().Entries[4] = dirrec{1, "A:", "<A:>"};
  sel().EntryCount = 5;
  sel().DriveCount = 1;
  sel().HighlightLine = 0;
  sel().State = 1;
  sel().Draw(con());
  // Drawing turns the state from 1 back to 0, which settles the request to redraw that entering a
  // directory leaves behind.
  EXPECT_EQ(sel().State, 0);
  EXPECT_EQ(sel().MaxTop, 0);
  EXPECT_EQ(sel().LastLine, 4);
  ExpectBlankRow(1);
  ExpectListRow(2, 37, "<..>", 0x1C, 0x1C);
  ExpectListRow(3, 36, "<Alpha>", 0x08);
  ExpectListRow(4, 37, "A.QTN", 0x07);
  ExpectListRow(5, 0, long78, 0x07);
  ExpectListRow(6, 37, "<A:>", 0x08);
  for (int row = 7; row < kScreenRows; ++row) ExpectBlankRow(row);

  // The page is drawn over the previous one, so this also checks that the row the bar has left
  // goes back to its plain colour.
  sel().HighlightLine = 2;  // a song file carries the light blue bar
  sel().Draw(con());
  ExpectListRow(2, 37, "<..>", 0x08);
  ExpectListRow(4, 37, "A.QTN", 0x9C, 0x9C);
  sel().HighlightLine = 1;
  sel().Draw(con());
  ExpectListRow(3, 36, "<Alpha>", 0x1C, 0x1C);
  ExpectListRow(4, 37, "A.QTN", 0x07);
}

TEST_F(PageTest, ScrolledPageFillsRowsTwoToFortyEight) {
  FillListing(57, 3);
  sel().TopEntry = 13;
  sel().HighlightLine = 46;
  sel().Draw(con());
  EXPECT_EQ(sel().MaxTop, 13);
  EXPECT_EQ(sel().LastLine, 46);
  ExpectListRow(2, 35, "f013.qtn", 0x07);
  ExpectListRow(45, 35, "f056.qtn", 0x07);
  ExpectListRow(47, 37, "<B:>", 0x08);
  ExpectListRow(48, 37, "<C:>", 0x1C, 0x1C);
  ExpectBlankRow(1);
  ExpectBlankRow(49);
}

// With 22 lines the furthest scroll is 60 - 22 = 38 and the last line is 21, on row 23. Everything
// below must stay blank even though more entries exist.
TEST_F(PageTest, InitialPageSizeUsesTwentyTwoLines) {
  sel().PageSize = 22;
  FillListing(57, 3);
  sel().Draw(con());
  EXPECT_EQ(sel().MaxTop, 38);
  EXPECT_EQ(sel().LastLine, 21);
  ExpectListRow(23, 35, "f021.qtn", 0x07);
  for (int row = 24; row < kScreenRows; ++row) ExpectBlankRow(row);
}

// With no entries there is no last line, and count - 1 would be negative. Drawing must pull the
// leftover position 4 and 7 back to zero, and no key may move it again or choose something.
TEST_F(PageTest, EmptyListingDrawsNoLineAndReturnDoesNothing) {
  sel().EntryCount = 0;
  sel().DriveCount = 0;
  sel().TopEntry = 4;
  sel().HighlightLine = 7;
  sel().Draw(con());
  for (int row = 1; row < kScreenRows; ++row) ExpectBlankRow(row);
  EXPECT_EQ(sel().TopEntry, 0);
  EXPECT_EQ(sel().HighlightLine, 0);
  for (uint32_t key : {kKeyDown, kKeyEnd, kKeyPageDown, kKeyUp, kKeyPageUp, kKeyReturn}) {
    EXPECT_EQ(sel().HandleKey(key, 0), KeyAction::None);
    EXPECT_EQ(sel().TopEntry, 0);
    EXPECT_EQ(sel().HighlightLine, 0);
    EXPECT_EQ(sel().State, 0) << key;
  }
  EXPECT_EQ(sel().HighlightedName(), "");
}

TEST_F(PageTest, ShrunkListingPullsTheBarBackOntoIt) {
  FillListing(57, 3);
  sel().TopEntry = 13;
  sel().HighlightLine = 46;
  // These leftovers are directories on purpose. If Return used the old index 13 + 46 = 59, it
  // would try to enter "stale" and the state would be 1; state 13 shows the position was pulled
  // back to song 9 first.
  for (int i = 10; i < 60; ++i) sel().Entries[i] = dirrec{1, "stale", "<stale>"};
  sel().EntryCount = 10;
  sel().DriveCount = 0;
  EXPECT_EQ(sel().HandleKey(kKeyReturn, 0), KeyAction::None);
  EXPECT_EQ(sel().State, 13);
  EXPECT_EQ(sel().TopEntry + sel().HighlightLine, 9);
  EXPECT_EQ(sel().HighlightedName(), "f009.qtn");

  sel().TopEntry = 13;
  sel().HighlightLine = 46;
  sel().Draw(con());
  EXPECT_EQ(sel().TopEntry, 0);
  EXPECT_EQ(sel().HighlightLine, 9);
  ExpectListRow(11, 35, "f009.qtn", 0x9C, 0x9C);
  ExpectBlankRow(12);
}

TEST_F(PageTest, PageSizeOutsideTheScreenIsKeptOnIt) {
  FillListing(57, 3);
  sel().PageSize = 0;
  sel().Draw(con());
  EXPECT_EQ(sel().LastLine, 0);
  EXPECT_EQ(sel().MaxTop, 59);
  sel().PageSize = 255;
  sel().HighlightLine = 200;
  sel().Draw(con());
  EXPECT_EQ(sel().LastLine, 47);
  EXPECT_EQ(sel().MaxTop, 12);
  EXPECT_EQ(sel().HighlightLine, 47);
  ExpectListRow(49, 35, "f047.qtn", 0x9C, 0x9C);
}

// pageSize stands last with a default, so a row of the table can leave it out and get 47 lines.
struct NavCase {
  const char* title;
  int entries;  // the last three are drive entries
  uint16_t top;
  uint8_t line;
  std::vector<uint32_t> keys;
  uint16_t wantTop;
  uint8_t wantLine;
  uint8_t pageSize = 47;
};

// The parentheses choose the constructor that takes a count and a value; braces would ask for a
// list of elements.
std::vector<uint32_t> Repeat(uint32_t key, int times) { return std::vector<uint32_t>(times, key); }

const std::vector<NavCase> kNavCases = {
    {"Down walks the bar to the bottom line", 60, 0, 0, Repeat(kKeyDown, 46), 0, 46},
    {"then scrolls up to sel().MaxTop", 60, 0, 46, Repeat(kKeyDown, 13), 13, 46},
    {"and stops there", 60, 13, 46, {kKeyDown}, 13, 46},
    {"Down on a short list stops at its last entry", 5, 0, 3, Repeat(kKeyDown, 3), 0, 4},
    {"Up moves the bar first", 60, 5, 2, Repeat(kKeyUp, 2), 5, 0},
    {"then scrolls", 60, 5, 0, Repeat(kKeyUp, 3), 2, 0},
    {"and stops at the top", 60, 0, 0, {kKeyUp}, 0, 0},
    {"Home from anywhere", 60, 13, 46, {kKeyHome}, 0, 0},
    {"End puts the last entry before the drives on the bottom line", 60, 0, 0, {kKeyEnd}, 10, 46},
    {"End on a list that fits", 20, 0, 0, {kKeyEnd}, 0, 16},
    {"End when sel().MaxTop does not exceed the drive count", 49, 0, 0, {kKeyEnd}, 0, 45},
    {"End with the initial page size", 60, 0, 0, {kKeyEnd}, 35, 21, 22},
    {"End on a parent entry and drives only", 4, 0, 3, {kKeyEnd}, 0, 0},
    {"End on drive entries only goes to the first", 3, 0, 2, {kKeyEnd}, 0, 0},
    {"Page Up does nothing below 12 either way", 60, 5, 5, {kKeyPageUp}, 5, 5},
    {"Page Up moves the bar by 12", 60, 0, 20, {kKeyPageUp}, 0, 8},
    {"Page Up scrolls by 12 when the bar cannot move", 60, 12, 5, {kKeyPageUp}, 0, 5},
    {"Page Up from the end", 60, 13, 46, Repeat(kKeyPageUp, 5), 1, 10},
    {"Page Down moves the bar by 12 once on 20 entries", 20, 0, 0, Repeat(kKeyPageDown, 2), 0, 12},
    {"Page Down does nothing on 13 entries", 13, 0, 0, {kKeyPageDown}, 0, 0},
    {"Page Down on 14 entries", 14, 0, 0, Repeat(kKeyPageDown, 2), 0, 12},
    {"Page Down stops short of the end", 60, 0, 0, Repeat(kKeyPageDown, 5), 12, 36},
    {"other keys change nothing", 60, 3, 4, {kKeySpace, kKeyLeft, kKeyRight, kKeyTab, 'a'}, 3, 4},
};

TEST_F(PageTest, KeysMoveTheBarAndScrollThePage) {
  for (const NavCase& c : kNavCases) {
    SCOPED_TRACE(c.title);
    // One selector serves all the cases, so listing, page size and both parts of the position are
    // set anew each time. The three drives are part of the entry count, hence the - 3.
    FillListing(c.entries - 3, 3);
    sel().PageSize = c.pageSize;
    sel().TopEntry = c.top;
    sel().HighlightLine = c.line;
    for (uint32_t key : c.keys) {
      EXPECT_EQ(sel().HandleKey(key, 0), KeyAction::None);
      // The top plus the line is the index of the highlighted entry. It must stay inside the
      // listing after each key, not just at the end of a sequence.
      EXPECT_LT(sel().TopEntry + sel().HighlightLine, sel().EntryCount);
    }
    EXPECT_EQ(sel().TopEntry, c.wantTop);
    EXPECT_EQ(sel().HighlightLine, c.wantLine);
    EXPECT_EQ(sel().State, 0);
  }
}

TEST_F(PageTest, EndHighlightsEntryBeforeTheDrives) {
  FillListing(57, 3);
  sel().HandleKey(kKeyEnd, 0);
  EXPECT_EQ(sel().HighlightedName(), "f056.qtn");
  sel().HandleKey(kKeyHome, 0);
  EXPECT_EQ(sel().HighlightedName(), "f000.qtn");
}

TEST_F(PageTest, ShiftDoesNotChangeTheKeys) {
  FillListing(57, 3);
  sel().HandleKey(kKeyDown, kModShift);
  sel().HandleKey(kKeyPageDown, 0x0001);
  EXPECT_EQ(sel().HighlightLine, 13);
}

class SelectorKeysTest : public SelectorTest {
 protected:
  // scratch/inner holds song.qtn and is the current directory.
  void Enter(const ScratchDir& scratch) {
    MakeDir("inner");
    MakeFile("inner/song.qtn");
    ASSERT_EQ(chdir("inner"), 0);
    inner_ = scratch.path() + "/inner";
    sel().ScanDirectory();
    // The tests below rely on these indexes: 0 is the parent, 1 the song and 2 the first drive.
    ASSERT_THAT(ListedCaptions(), ElementsAre("<..>", "song.qtn", "<A:>", "<B:>", "<C:>"));
    sel().TopEntry = 0;
    sel().HighlightLine = 0;
    sel().State = 0;
  }
  std::string inner_;
};

// Choosing a song also returns KeyAction::None; the choice shows only in state 13 and the
// highlighted name. The name has no directory part, so it is good only while the current directory
// stays as it is.
TEST_F(SelectorKeysTest, ReturnOnASongChoosesItsBareName) {
  ScratchDir scratch;
  Enter(scratch);
  sel().HighlightLine = 1;
  EXPECT_EQ(sel().HandleKey(kKeyReturn, 0), KeyAction::None);
  EXPECT_EQ(sel().State, 13);
  EXPECT_EQ(sel().HighlightedName(), "song.qtn");
  EXPECT_EQ(sel().HighlightLine, 1);
  EXPECT_EQ(CurrentDirectory(), inner_);
}

// State 1 tells that another listing was loaded, and the next Draw sets it back to 0. The rescan
// has already happened when HandleKey returns.
TEST_F(SelectorKeysTest, ReturnOnParentEntersItWithTheBarOnTop) {
  ScratchDir scratch;
  Enter(scratch);
  EXPECT_EQ(sel().HandleKey(kKeyReturn, 0), KeyAction::None);
  EXPECT_EQ(sel().State, 1);
  EXPECT_EQ(CurrentDirectory(), scratch.path());
  EXPECT_THAT(ListedCaptions(), ElementsAre("<..>", "<inner>", "<A:>", "<B:>", "<C:>"));
  EXPECT_EQ(sel().TopEntry, 0);
  EXPECT_EQ(sel().HighlightLine, 0);
  sel().Draw(con());
  EXPECT_EQ(sel().State, 0);
}

TEST_F(SelectorKeysTest, ReturnOnADirectoryResetsAScrolledPosition) {
  ScratchDir scratch;
  MakeDir("sub");
  for (int i = 0; i < 60; ++i) MakeFile(NumberedSong("s", i));
  sel().ScanDirectory();
  ASSERT_EQ(sel().Entries[1].name, "sub");
  sel().TopEntry = 1;
  sel().HighlightLine = 0;
  sel().HandleKey(kKeyReturn, 0);
  EXPECT_EQ(CurrentDirectory(), scratch.path() + "/sub");
  EXPECT_EQ(sel().TopEntry, 0);
  EXPECT_EQ(sel().HighlightLine, 0);
  EXPECT_EQ(sel().EntryCount, 4);
}

// "A:" names no directory here, so the change fails and the process stays where it is. The listing
// is read again all the same and the bar returns to the top.
TEST_F(SelectorKeysTest, ReturnOnADriveRelistsTheSameDirectory) {
  ScratchDir scratch;
  Enter(scratch);
  sel().HighlightLine = 2;  // <A:>
  sel().HandleKey(kKeyReturn, 0);
  EXPECT_EQ(sel().State, 1);
  EXPECT_EQ(CurrentDirectory(), inner_);
  EXPECT_THAT(ListedCaptions(), ElementsAre("<..>", "song.qtn", "<A:>", "<B:>", "<C:>"));
  EXPECT_EQ(sel().HighlightLine, 0);
}

TEST_F(SelectorKeysTest, ReturnOnADirectoryRemovedMeanwhileStaysPut) {
  ScratchDir scratch;
  MakeDir("gone");
  sel().ScanDirectory();
  ASSERT_EQ(sel().Entries[1].name, "gone");
  // Removed after the scan, so the listing still offers an entry that can no longer be entered.
  // The rescan that follows the failed change is what drops it.
  ASSERT_EQ(rmdir("gone"), 0);
  sel().HighlightLine = 1;
  sel().HandleKey(kKeyReturn, 0);
  EXPECT_EQ(CurrentDirectory(), scratch.path());
  EXPECT_THAT(ListedCaptions(), ElementsAre("<..>", "<A:>", "<B:>", "<C:>"));
  EXPECT_EQ(sel().HighlightLine, 0);
}

// Escape changes the state alone. Listing, position and current directory must stay intact, so the
// caller can still ask for the highlighted name afterwards.
TEST_F(SelectorKeysTest, EscapeQuitsAndKeepsListingAndPosition) {
  ScratchDir scratch;
  Enter(scratch);
  sel().HighlightLine = 1;
  EXPECT_EQ(sel().HandleKey(kKeyEscape, 0), KeyAction::None);
  EXPECT_EQ(sel().State, 27);
  EXPECT_EQ(sel().HighlightLine, 1);
  EXPECT_EQ(sel().HighlightedName(), "song.qtn");
  EXPECT_EQ(sel().EntryCount, 5);
  EXPECT_EQ(CurrentDirectory(), inner_);
}

TEST_F(SelectorKeysTest, AltReturnOnlyAsksForFullScreen) {
  ScratchDir scratch;
  Enter(scratch);
  // Either of the bits 0x0100 and 0x0200 is enough, also together with 0x0001. The explicit
  // uint16_t gives the braced list a single element type, without which the loop would not
  // compile.
  for (uint16_t alt : {kModAlt, uint16_t{0x0100}, uint16_t{0x0200}, uint16_t{0x0301}}) {
    EXPECT_EQ(sel().HandleKey(kKeyReturn, alt), KeyAction::ToggleFullScreen) << alt;
    EXPECT_EQ(sel().State, 0);
    EXPECT_EQ(sel().HighlightLine, 0);
    EXPECT_EQ(CurrentDirectory(), inner_);
  }
  // The counter-check: with Shift the same key on the same entry enters the parent, so it was Alt
  // that held it back above.
  EXPECT_EQ(sel().HandleKey(kKeyReturn, kModShift), KeyAction::None);
  EXPECT_EQ(CurrentDirectory(), scratch.path());
}

TEST_F(SelectorKeysTest, ChangeDirectoryLeavesCwdWhenItCannotEnter) {
  ScratchDir scratch;
  MakeDir("sub");
  MakeFile("file.qtn");
  MakeLink("sub", "link");
  MakeLink("nowhere", "dangling");
  MakeLink("loop", "loop");
  struct Case {
    std::string name;
    std::string want;
  };
  // Names that cannot be entered, among them a file, a looping link and 300 characters where 255
  // is the usual limit, must leave the directory unchanged. After "link" the path reported is that
  // of its target "sub". The last row requires scratch directories to lie directly in /tmp.
  const std::vector<Case> cases = {
      {"missing", scratch.path()},  {"file.qtn", scratch.path()}, {"", scratch.path()},
      {"A:", scratch.path()},       {"dangling", scratch.path()}, {"loop", scratch.path()},
      {std::string(300, 'x'), scratch.path()},
      {"sub", scratch.path() + "/sub"}, {"link", scratch.path() + "/sub"},
      {"..", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name " + c.name.substr(0, 20));
    // Goes back by absolute path before each case, because the successful ones leave the process
    // in another directory.
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    ChangeDirectory(c.name);
    EXPECT_EQ(CurrentDirectory(), c.want);
  }
}

TEST_F(SelectorKeysTest, RemovedCurrentDirectoryStillBrowses) {
  ScratchDir scratch;
  Enter(scratch);
  // The song has to go first, as rmdir removes only empty directories.
  ASSERT_EQ(unlink((inner_ + "/song.qtn").c_str()), 0);
  ASSERT_EQ(rmdir(inner_.c_str()), 0);
  sel().HighlightLine = 2;  // <A:>: entering fails, the rescan finds nothing
  sel().HandleKey(kKeyReturn, 0);
  EXPECT_EQ(sel().State, 1);
  EXPECT_THAT(ListedCaptions(), ElementsAre("<A:>", "<B:>", "<C:>"));
  EXPECT_EQ(sel().HighlightLine, 0);
  // With nothing but drives listed there is no entry before them, so End settles on the first
  // drive and must not compute a negative index.
  sel().HandleKey(kKeyEnd, 0);
  EXPECT_EQ(sel().HighlightLine, 0);
  sel().Draw(con());
  ExpectListRow(2, 37, "<A:>", 0x1C, 0x1C);
  EXPECT_EQ(sel().HandleKey(kKeyEscape, 0), KeyAction::None);
  EXPECT_EQ(sel().State, 27);
  EXPECT_EQ(sel().HighlightedName(), "A:");
}

}  // namespace
