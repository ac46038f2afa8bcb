// The player screen: number formatters and every drawing operation, checked
// cell by cell (and pixel by pixel for the scope).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/unit/test_player_support.h"

namespace player_test {
namespace {

// ---- Formatters ------------------------------------------------------------

TEST(PlayerFormat, HexByteAndHex) {
  // Two digits are expected even for small values, so 7 comes out as "07" and 0 as "00", with
  // letters in upper case.
  EXPECT_EQ(FormatHexByte(0x3C), "3C");
  EXPECT_EQ(FormatHexByte(7), "07");
  EXPECT_EQ(FormatHexByte(0), "00");
  EXPECT_EQ(FormatHexByte(0xFF), "FF");

  // One conversion: the low `digits` nibbles of `value` are expected as upper-case hex, padded
  // with zeros on the left. 0x1234 in 3 digits keeps only 234, while 0x05 in 3 digits grows to
  // 005.
  struct HexCase {
    uint32_t value;
    int digits;
    const char* text;
  };
  const HexCase cases[] = {
      {0x41A, 3, "41A"},   {0x05, 3, "005"},           {0x1234, 3, "234"},  // higher nibbles dropped
      {0xBEEF, 4, "BEEF"}, {0xABCDEF, 6, "ABCDEF"},    {0x7, 6, "000007"},
      {0xFFFFFFFF, 8, "FFFFFFFF"},
  };
  for (const HexCase& c : cases) {
    EXPECT_EQ(FormatHex(c.value, c.digits), c.text) << std::hex << c.value << " in " << c.digits;
  }
}

// The text has to fit five characters at any length, so the format changes as the time grows. Up
// to 159:59 the tens of minutes take a single character, letters continuing after 9: 125 minutes
// has 12 tens, hence 'C', then the 5, giving "C5:07". From 160 minutes on, a number right-aligned
// in four places is followed by its unit. 10000 minutes is 166.67 hours and shows as " 166h", so
// the hours are truncated.
TEST(PlayerFormat, MinSec) {
  struct MinSecCase {
    uint32_t seconds;
    const char* text;
  };
  const MinSecCase cases[] = {
      {0, "00:00"},
      {59, "00:59"},
      {60, "01:00"},
      {125, "02:05"},
      {99 * 60 + 59, "99:59"},
      {100 * 60, "A0:00"},          // tens of minutes beyond 9 as letters
      {125 * 60 + 7, "C5:07"},
      {159 * 60 + 59, "F9:59"},     // the last two-character form
      {160 * 60, " 160m"},          // then whole minutes
      {1234 * 60 + 59, "1234m"},
      {9999 * 60 + 59, "9999m"},
      {10000 * 60, " 166h"},        // then whole hours
      {9999u * 3600, "9999h"},
      {0xFFFFFFFFu, "9999h"},       // held at the largest
  };
  for (const MinSecCase& c : cases) {
    const std::string text = FormatMinSec(c.seconds);
    EXPECT_EQ(text, c.text) << c.seconds << " s";
    // The width is checked apart from the text because the position line and the play time are
    // laid out in fixed columns: a longer or shorter form would shift whatever follows it.
    EXPECT_EQ(text.size(), 5u) << c.seconds << " s";
  }
}

// Eight weights are formatted from the given start index, each as two hex digits and a space, so
// the result is 24 characters long and ends in a space.
TEST(PlayerFormat, BankWeights) {
  uint8_t weights[16] = {0x1F, 0, 0x0F, 0, 0x0C, 0, 0x0B, 0, 0x3F, 0, 0x2F, 0, 0x2C, 0, 0x2B, 0};
  EXPECT_EQ(FormatBankWeights(weights, 0), "1F 00 0F 00 0C 00 0B 00 ");
  EXPECT_EQ(FormatBankWeights(weights, 8), "3F 00 2F 00 2C 00 2B 00 ");
  // Changing the last weight of one half and the first of the other shows that both ends of each
  // range are read and that neither half leaks into the other.
  weights[15] = 0x2A;
  weights[0] = 0;
  EXPECT_EQ(FormatBankWeights(weights, 8), "3F 00 2F 00 2C 00 2B 2A ");
  EXPECT_EQ(FormatBankWeights(weights, 0), "00 00 0F 00 0C 00 0B 00 ");
}

// ---- The frame ---------------------------------------------------------------

using PlayerFrame = PlayerTest;

// Cells are 16-bit values with the attribute in the high byte and the character in the low byte,
// so 0x09DC is character 0xDC in colour 09. The screen starts full of foreign cells to prove that
// drawing the frame also overwrites or clears what was there before.
TEST_F(PlayerFrame, BannerStatusLineFramesAndEmptyPanelArea) {
  FillRowsWith(0, 49, 0x4E41);  // leftovers of the selector
  StartScreen(4);

  EXPECT_EQ(TextAt(0, 0, 80), std::string(ProgramBanner));
  for (int column = 0; column < 80; ++column) EXPECT_EQ(AttrAt(column, 0), 0x0F) << column;

  const std::string status = "Playing demo.qtn at 50hz on Kelvo4 (48khz)";
  EXPECT_EQ(TextAt(0, 1, static_cast<int>(status.size())), status);
  EXPECT_EQ(AttrAt(0, 1), 0x07);
  // The first cell after the status text must be blank. Without clearing the rest of the row, the
  // 0x4E41 filler would still show here.
  EXPECT_EQ(CellAt(static_cast<int>(status.size()), 1), 0x0700);  // the rest cleared in 07
  EXPECT_EQ(con().CursorColumn, 0);
  EXPECT_EQ(con().CursorRow, 2);

  // The frame rows must reach across all 80 columns. Row 4, between the 0x09DC and 0x09DF rows,
  // belongs to the ticker and is not checked here.
  for (int column = 0; column < 80; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(CellAt(column, 2), 0x0700);
    EXPECT_EQ(CellAt(column, 3), 0x09DC);
    EXPECT_EQ(CellAt(column, 5), 0x09DF);
    EXPECT_EQ(CellAt(column, 6), 0x0FDC);
    EXPECT_EQ(CellAt(column, 11), 0x0FDF);  // below the four voice lines
    EXPECT_EQ(CellAt(column, 12), 0x0700);
  }
  // The panel area has to start as zero cells, not blanks in 07, because later checks tell
  // untouched cells from drawn ones by their being 0.
  EXPECT_EQ(NonZeroCells(17, 49), 0);
}

TEST_F(PlayerFrame, LayoutFollowsVoiceCount) {
  // Expected geometry for one voice count. The panel width is 80 divided by the voices, truncated:
  // 3 voices give 26 and 7 give 11. Panels of 20 columns or more use the wide form with bars from
  // offset 7 every 3 columns; narrower ones use offset 4 and a step of 2.
  struct LayoutCase {
    int voices;
    int panelWidth;
    bool wide;
    int barColumn;
    int barSpacing;
  };
  const LayoutCase cases[] = {
      {1, 80, true, 7, 3},  {2, 40, true, 7, 3},  {3, 26, true, 7, 3},  {4, 20, true, 7, 3},
      {5, 16, false, 4, 2}, {6, 13, false, 4, 2}, {7, 11, false, 4, 2}, {8, 10, false, 4, 2},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.voices);
    StartScreen(c.voices);
    EXPECT_EQ(V().PanelWidth, c.panelWidth);
    EXPECT_EQ(V().WidePanels, c.wide);
    EXPECT_EQ(V().BarColumn, c.barColumn);
    EXPECT_EQ(V().BarSpacing, c.barSpacing);
    // The lower frame line moves with the voice count because the voice lines start at row 7: one
    // voice puts it in row 8, eight voices in row 15, just above the weights line in row 16.
    EXPECT_EQ(CellAt(40, 7 + c.voices), 0x0FDF);
    EXPECT_EQ(CellAt(40, 6 + c.voices), 0x0700);  // the last voice line, still empty
    EXPECT_NE(TextAt(0, 1, 60).find("Kelvo" + std::to_string(c.voices) + " (48khz)"),
              std::string::npos);
  }
}

// ---- Row 0, the ticker, weights and position ---------------------------------

using PlayerTopRows = PlayerTest;

TEST_F(PlayerTopRows, LagIndicatorShowsLagPlusOneAndTheFold) {
  // The shown number is the lag plus one, kept to a byte: 254 gives FF, and 255 wraps round to 00.
  // The fold changes only the attribute, from 0xF0 to 0xF8.
  struct LagCase {
    uint8_t lag;
    bool fold;
    const char* text;
    uint8_t attr;
  };
  const LagCase cases[] = {
      {2, false, "03", 0xF0}, {0, false, "01", 0xF0}, {254, false, "FF", 0xF0},
      {255, false, "00", 0xF0}, {255, true, "00", 0xF8}, {9, true, "0A", 0xF8},
  };
  StartScreen(4);
  for (const LagCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.lag));
    V().HistoryLag = c.lag;
    S().fold = c.fold ? 1 : 0;
    P().DrawLagIndicator();
    EXPECT_EQ(TextAt(0, 0, 2), c.text);
    EXPECT_EQ(AttrAt(0, 0), c.attr);
    EXPECT_EQ(AttrAt(1, 0), c.attr);
    // The indicator covers just the first two banner characters. The third must keep its banner
    // text and colour.
    EXPECT_EQ(CellAt(2, 0), 0x0F00 | static_cast<uint8_t>(ProgramBanner[2]));
  }
}

// With no character on screen, the colours alone show the fade: 0x1F in the middle, 0x17 and then
// 0x18 towards both edges. Column 79 is 0x10 while it is empty, but takes 0x18 once a character
// enters there, as the next test shows.
TEST_F(PlayerTopRows, TickerFirstStepPaintsFadingEdges) {
  StartScreen(4);
  P().StepCommentTicker();
  EXPECT_EQ(V().TickerPos, 1u);
  for (int column = 0; column < 80; ++column) {
    SCOPED_TRACE(column);
    Cell expected = 0x1F00;
    if (column <= 1 || column == 78) expected = 0x1800;
    if ((column >= 2 && column <= 5) || (column >= 74 && column <= 77)) expected = 0x1700;
    if (column == 79) expected = 0x1000;
    EXPECT_EQ(CellAt(column, 4), expected);
  }
}

// After step n, column c shows the comment character at index n + c - 80. Step 1 therefore puts
// 'H' in column 79, and step 80 brings it to column 0.
TEST_F(PlayerTopRows, TickerRunsTheCommentThroughAndStartsOver) {
  StartScreen(4);
  SetComment("HELLO");
  P().StepCommentTicker();
  EXPECT_EQ(CellAt(79, 4), 0x1800 | 'H');
  for (int step = 2; step <= 10; ++step) P().StepCommentTicker();
  // After ten steps the four shown characters sit in columns 70-73 in white;
  // the last character, 'O', never enters.
  EXPECT_EQ(TextAt(70, 4, 5), std::string("HELL") + '\0');
  EXPECT_EQ(AttrAt(70, 4), 0x1F);
  EXPECT_EQ(AttrAt(73, 4), 0x1F);
  EXPECT_EQ(CellAt(74, 4), 0x1700);

  for (int step = 11; step <= 77; ++step) P().StepCommentTicker();
  // Step 77 puts index 0 in column 77 + 3 - 80 = 0 characters past the start, that is, 'H' in
  // column 3, which lies in the 0x17 part of the fade.
  EXPECT_EQ(CellAt(3, 4), 0x1700 | 'H');  // fading at the left edge
  for (int step = 78; step <= 80; ++step) P().StepCommentTicker();
  EXPECT_EQ(CellAt(0, 4), 0x1800 | 'H');
  P().StepCommentTicker();
  // At step 81 the first character has left the screen and index 1, 'E', takes its place in column
  // 0.
  EXPECT_EQ(CellAt(0, 4), 0x1800 | 'E');

  for (int step = 82; step <= 84; ++step) P().StepCommentTicker();
  EXPECT_EQ(V().TickerPos, 84u);  // the comment length + 79: the last step of the cycle
  for (int column = 0; column < 80; ++column) EXPECT_EQ(CharAt(column, 4), 0) << column;
  // The step after the last one returns the position to 1, not 0, so the first character enters at
  // once without an extra blank step.
  P().StepCommentTicker();
  EXPECT_EQ(V().TickerPos, 1u);
  EXPECT_EQ(CellAt(79, 4), 0x1800 | 'H');
}

// The last character of a comment is never shown, so a comment of one character looks the same as
// an empty one. Neither length may read outside the comment or stall the position.
TEST_F(PlayerTopRows, TickerOfShortCommentsShowsNothing) {
  for (const std::string& comment : {std::string(), std::string("X")}) {
    SCOPED_TRACE(comment.size());
    StartScreen(4);
    V().TickerPos = 0;
    SetComment(comment);
    // The cycle is 79 steps for the empty comment and 80 for "X", so 200 steps pass the restart
    // twice in both cases.
    for (int step = 1; step <= 200; ++step) {
      P().StepCommentTicker();
      for (int column = 0; column < 80; ++column) ASSERT_EQ(CharAt(column, 4), 0) << step;
      ASSERT_GE(V().TickerPos, 1u);
      ASSERT_LE(V().TickerPos, comment.size() + 79);
    }
    EXPECT_EQ(AttrAt(40, 4), 0x1F);
  }
}

// A length of 65535 makes the cycle 65535 + 79 = 65614 steps, which does not fit in 16 bits. The
// test guards against a position that wraps at 65536 and would cut the cycle short.
TEST_F(PlayerTopRows, TickerOfLongestCommentKeepsItsWholeCycle) {
  StartScreen(4);
  std::string comment(65535, 'a');
  comment[0] = 'Q';
  comment[65533] = 'Z';
  SetComment(comment);
  // The position is set just before each point of interest, since stepping through the whole
  // comment adds nothing. The next step is 65534, which brings index 65533, the 'Z', into column
  // 79.
  V().TickerPos = 65533;
  P().StepCommentTicker();
  EXPECT_EQ(CellAt(79, 4), 0x1800 | 'Z');  // position 65534, the last one shown
  P().StepCommentTicker();
  EXPECT_EQ(CellAt(79, 4), 0x1000);
  EXPECT_EQ(V().TickerPos, 65535u);
  P().StepCommentTicker();
  EXPECT_EQ(V().TickerPos, 65536u);
  // Jumping to one step before the end checks both the largest position, 65614, and the restart at
  // 1 that follows it.
  V().TickerPos = 65613;
  P().StepCommentTicker();
  EXPECT_EQ(V().TickerPos, 65614u);
  P().StepCommentTicker();
  EXPECT_EQ(V().TickerPos, 1u);
  EXPECT_EQ(CellAt(79, 4), 0x1800 | 'Q');
}

// Both banks are drawn each time and only the colours swap: the bank being edited is 0x07 and the
// other 0x08. Each bank takes 24 columns, from 8 to 31 and from 48 to 71.
TEST_F(PlayerTopRows, WeightsLineGreysTheEditedBank) {
  StartScreen(4);
  for (const int bank : {0, 1}) {
    SCOPED_TRACE(bank);
    S().edit_bank = bank;
    P().DrawWeightsLine();
    EXPECT_EQ(TextAt(8, 16, 24), "1F 00 0F 00 0C 00 0B 00 ");
    EXPECT_EQ(TextAt(48, 16, 24), "3F 00 2F 00 2C 00 2B 00 ");
    for (int k = 0; k < 24; ++k) {
      EXPECT_EQ(AttrAt(8 + k, 16), bank == 0 ? 0x07 : 0x08);
      EXPECT_EQ(AttrAt(48 + k, 16), bank == 1 ? 0x07 : 0x08);
    }
    // The cells just before and just after the first bank must stay in 07, so the bank colour does
    // not spill over its 24 columns.
    EXPECT_EQ(CellAt(7, 16), 0x0700);
    EXPECT_EQ(CellAt(32, 16), 0x0700);
  }
}

TEST_F(PlayerTopRows, PositionShowsShownRowAndLengthInWholeSeconds) {
  // Rows are turned into seconds by dividing by the tick rate and truncating: 149 rows at 50 per
  // second is 2.98, shown as 00:02. Both numbers use the five-character time format, so with the
  // slash the text fills columns 69 to 79 exactly.
  struct PositionCase {
    uint32_t shownRow;
    uint32_t rowCount;
    uint16_t tickRate;
    const char* text;
  };
  const PositionCase cases[] = {
      {0, 1000, 50, "00:00/00:20"},
      {149, 1000, 50, "00:02/00:20"},           // truncated
      {0, 49, 50, "00:00/00:00"},               // shorter than a second
      {6250, 7000, 50, "02:05/02:20"},
      {100 * 60 * 7, 160 * 60 * 7, 7, "A0:00/ 160m"},
  };
  StartScreen(4);
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.text);
    V().ShownRow = c.shownRow;
    P().song.rows = c.rowCount;
    P().song.tickRate = c.tickRate;
    S().row = 0;  // the position comes from ShownRow, not the snapshot's row
    P().DrawPosition();
    EXPECT_EQ(TextAt(69, 1, 11), c.text);
    for (int column = 69; column < 80; ++column) EXPECT_EQ(AttrAt(column, 1), 0x07);
  }
}

// ---- Voice lines ---------------------------------------------------------------

using PlayerVoiceLine = PlayerTest;

// Left level 1, right level 2, octave 4, note 0x1A (C#).
constexpr uint16_t kSampleWord = 0x4000 | 0x2000 | 0x041A;

// The line holds the voice number counted from 1, the note, the left level glyph, the low 11 pitch
// bits, the right level glyph, then waveform, volume, pulse width and cutoff as hex bytes. The
// last three have the colours 1, 2 and 4 that their bars use too.
TEST_F(PlayerVoiceLine, FieldsAndColours) {
  StartScreen(4);
  SetChannel(2, kSampleWord, 0x80, 0x10, 0x3C, 0xF0);
  P().DrawVoiceLine(2);
  EXPECT_EQ(TextAt(0, 9, 17), "3C#4(41A>103C80F0");
  const uint8_t attrs[17] = {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70,
                             0x70, 0x70, 0x71, 0x71, 0x72, 0x72, 0x74, 0x74};
  for (int column = 0; column < 17; ++column) EXPECT_EQ(AttrAt(column, 9), attrs[column]) << column;
  EXPECT_EQ(TextAt(17, 9, 63), std::string(63, '-'));
  // Drawing leaves the cursor at the start of the next row, here row 10 for the voice in row 9.
  EXPECT_EQ(con().CursorColumn, 0);
  EXPECT_EQ(con().CursorRow, 10);
  for (int column = 0; column < 80; ++column) {  // other voices' lines untouched
    EXPECT_EQ(CellAt(column, 8), 0x0700);
    EXPECT_EQ(CellAt(column, 10), 0x0700);
  }
}

// The 63 columns after the text serve as three overlaid bars, each a quarter of its value long.
// Volume adds colour bit 1, pulse bit 2 and cutoff bit 4, and a column reached by at least one bar
// also gets bit 8. The cutoff counts backwards: (255 - 240) div 4 is 3. Where all three overlap
// the attribute is 0x7F, where volume and pulse do it is 0x7B.
TEST_F(PlayerVoiceLine, BarStripMixesVolumePulseAndInverseCutoff) {
  StartScreen(4);
  // volume 60 -> 15 columns, pulse 128 -> 32, cutoff 240 -> 3.
  SetChannel(0, kSampleWord, 0x80, 0, 0x3C, 0xF0);
  P().DrawVoiceLine(0);
  for (int j = 0; j < 63; ++j) {
    SCOPED_TRACE(j);
    uint8_t expected = 0x70;
    if (j < 3) expected = 0x7F;
    else if (j < 15) expected = 0x7B;
    else if (j < 32) expected = 0x7A;
    EXPECT_EQ(AttrAt(17 + j, 7), expected);
  }

  // cutoff 0: a full red strip; cutoff 255: no red at all.
  SetChannel(0, kSampleWord, 0, 0, 0, 0);
  P().DrawVoiceLine(0);
  for (int j = 0; j < 63; ++j) EXPECT_EQ(AttrAt(17 + j, 7), 0x7C) << j;
  SetChannel(0, kSampleWord, 255, 0, 255, 255);
  P().DrawVoiceLine(0);
  for (int j = 0; j < 63; ++j) EXPECT_EQ(AttrAt(17 + j, 7), 0x7B) << j;
  SetChannel(0, kSampleWord, 0, 0, 0, 255);
  P().DrawVoiceLine(0);
  // With volume and pulse at 0 and cutoff at 255 all three bars are empty, so the strip must fall
  // back to the plain 0x70 and lose the colours of the previous draw.
  for (int j = 0; j < 63; ++j) EXPECT_EQ(AttrAt(17 + j, 7), 0x70) << j;
}

TEST_F(PlayerVoiceLine, SilentAndNoiseVoices) {
  StartScreen(4);
  // Only a volume of 0 turns the note into "===". Level code 3 on both sides mutes the output as
  // well, yet the note name stays, as the last case shows. Bit 0x0800 marks noise and brightens
  // just the three note columns.
  struct SilentCase {
    uint16_t pitchWord;
    uint8_t volume;
    const char* text;
    uint8_t noteAttr;
  };
  const SilentCase cases[] = {
      {0x041A, 0, "===", 0x70},
      {0x041A | 0x0800, 0, "===", 0x7F},  // noise still colours the note columns
      {0x0800 | 0x07F0, 1, "B-7", 0x7F},
      {0xC000 | 0x3000, 9, "C-0", 0x70},  // both sides silent
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.text);
    SetChannel(1, c.pitchWord, 0, 0, c.volume, 0);
    P().DrawVoiceLine(1);
    EXPECT_EQ(TextAt(1, 8, 3), c.text);
    for (int column = 1; column <= 3; ++column) EXPECT_EQ(AttrAt(column, 8), c.noteAttr);
    EXPECT_EQ(AttrAt(4, 8), 0x70);
    // The hex digits show the low 11 bits only. For 0x0FF0 the noise bit is masked off and 7F0 is
    // left.
    EXPECT_EQ(TextAt(5, 8, 3), FormatHex(c.pitchWord & 0x7FF, 3));
  }
  // Level glyphs for each code.
  const char left[] = "[(< ";
  const char right[] = "])> ";
  // The two sides get opposite codes in each round, so exchanging the left and right bit pairs, or
  // their glyph tables, would fail the test.
  for (int level = 0; level < 4; ++level) {
    SetChannel(1, static_cast<uint16_t>(level << 14 | (3 - level) << 12), 0, 0, 1, 0);
    P().DrawVoiceLine(1);
    EXPECT_EQ(CharAt(4, 8), left[level]) << level;
    EXPECT_EQ(CharAt(8, 8), right[3 - level]) << level;
  }
}

// ---- Panels --------------------------------------------------------------------

using PlayerPanel = PlayerTest;

// The literal is split before "Co" because a hex escape takes in every hex digit that follows:
// without the split, the 'C' would become part of \xDC.
const std::string kWideLabels = "Frq\xDCWf\xDCVl\xDCPw\xDC" "Co";

// With four voices a panel is 20 columns wide, so voice 1 starts in column 20 and voice 3 in
// column 60. Labels go to row 17 and the current note to row 48, the bottom row of the history.
TEST_F(PlayerPanel, WidePanelsOfFourVoices) {
  StartScreen(4);
  SetChannel(1, kSampleWord, 0x20, 0, 100, 0);
  P().DrawVoicePanel(1);
  EXPECT_EQ(TextAt(20, 17, 15), kWideLabels);
  EXPECT_EQ(AttrAt(20, 17), 0x07);
  EXPECT_EQ(TextAt(20, 48, 6), "C#4 __");
  EXPECT_EQ(AttrAt(20, 48), 0x07);
  // The note text is six characters long and must leave the next cell at 0.
  EXPECT_EQ(CharAt(26, 48), 0);

  SetChannel(3, 0x0512, 0x90, 0x20, 0, 0);
  P().DrawVoicePanel(3);
  EXPECT_EQ(TextAt(60, 17, 15), kWideLabels);
  EXPECT_EQ(TextAt(60, 48, 6), "=== //");
  EXPECT_EQ(AttrAt(60, 48), 0x08);
}

// A narrow panel has room for two note characters: one letter and the octave, with a capital
// letter standing for a sharp. C#4 becomes "C4", and a silent voice "==".
TEST_F(PlayerPanel, NarrowPanelsOfFiveVoices) {
  StartScreen(5);
  SetChannel(1, kSampleWord, 0x20, 0, 200, 0);
  P().DrawVoicePanel(1);
  EXPECT_EQ(TextAt(16, 17, 10), "FqWfVlPwCo");
  EXPECT_EQ(CellAt(26, 17), 0);
  EXPECT_EQ(TextAt(16, 48, 4), "C4__");
  EXPECT_EQ(AttrAt(16, 48), 0x0F);

  SetChannel(4, 0x0300 | 0xA0, 0x10, 0x10, 0, 0);
  P().DrawVoicePanel(4);
  EXPECT_EQ(TextAt(64, 17, 10), "FqWfVlPwCo");
  EXPECT_EQ(TextAt(64, 48, 4), "==/\\");

  // Bits 4 to 7 of the pitch word choose the name, so an octave has sixteen steps for twelve notes
  // and some neighbours share a letter, such as the two 'f' entries at 5 and 6.
  const char shortNames[] = "cCdDeffFgGGaaAbb";
  for (int name = 0; name < 16; ++name) {
    SetChannel(0, static_cast<uint16_t>(0x0200 | name << 4), 0, 0, 1, 0);
    P().DrawVoicePanel(0);
    EXPECT_EQ(TextAt(0, 48, 2), std::string(1, shortNames[name]) + "2") << name;
  }
}

// Three panels of 26 columns cover 78, so columns 78 and 79 belong to no voice. All bars are at
// full length here to expose any that run over their panel's edge.
TEST_F(PlayerPanel, ThreeVoicesLeaveTheLastTwoColumnsEmpty) {
  StartScreen(3);
  for (int voice = 0; voice < 3; ++voice) {
    SetChannel(voice, kSampleWord, 0, 0, 255, 0);
    SetRegisters(voice, 255, 255, 0);
    P().DrawVoicePanel(voice);
  }
  for (const int x : {0, 26, 52}) {
    EXPECT_EQ(TextAt(x, 17, 15), kWideLabels) << x;
    EXPECT_EQ(TextAt(x, 48, 6), "C#4 __") << x;
    // Three full bars, each two columns wide.
    for (const int offset : {7, 8, 10, 11, 13, 14}) {
      EXPECT_NE(CellAt(x + offset, 18) & 0xF000, 0) << x + offset;
    }
    EXPECT_EQ(CellAt(x + 9, 18), 0) << x;
  }
  for (int row = 17; row <= 49; ++row) {
    EXPECT_EQ(CellAt(78, row), 0) << row;
    EXPECT_EQ(CellAt(79, row), 0) << row;
  }
}

// The cases sit on both sides of each limit: the text is dark below volume 48, grey from 48 to 127
// and white from 128.
TEST_F(PlayerPanel, NoteTextColourStepsWithVolume) {
  struct ColourCase {
    uint8_t volume;
    uint8_t attr;
  };
  const ColourCase cases[] = {{1, 0x08}, {47, 0x08}, {48, 0x07}, {127, 0x07}, {128, 0x0F}, {255, 0x0F}};
  StartScreen(4);
  for (const ColourCase& c : cases) {
    SetChannel(0, kSampleWord, 0, 0, c.volume, 0);
    P().DrawVoicePanel(0);
    for (int column = 0; column < 6; ++column) {
      EXPECT_EQ(AttrAt(column, 48), c.attr) << static_cast<int>(c.volume) << " col " << column;
    }
  }
}

// The upper four bits of the waveform decide first: if they are 0, the pulse width does not
// matter. Otherwise a pulse width of 0x80 or more selects "//" and a smaller one "/\".
TEST_F(PlayerPanel, WaveformGlyph) {
  struct GlyphCase {
    uint8_t waveform;
    uint8_t pulseWidth;
    const char* glyph;
  };
  const GlyphCase cases[] = {
      {0x00, 0x00, "__"}, {0x0F, 0xFF, "__"},   // waveform div 16 is 0
      {0x10, 0x7F, "/\\"}, {0x10, 0x80, "//"}, {0xFF, 0x00, "/\\"},
  };
  StartScreen(2);
  for (const GlyphCase& c : cases) {
    SetChannel(1, kSampleWord, c.pulseWidth, c.waveform, 60, 0);
    P().DrawVoicePanel(1);
    EXPECT_EQ(TextAt(44, 48, 2), c.glyph) << static_cast<int>(c.waveform) << "/"
                                          << static_cast<int>(c.pulseWidth);
  }
}

// Rows 48 upwards of a bar column whose background is `colour`.
int BarHeight(int column, int colour) {
  int height = 0;
  for (int row = 48; row >= 17 && (CellAt(column, row) >> 12) == colour; --row) ++height;
  return height;
}

// A bar is value div 8 rows high, and the cutoff bar (255 - value) div 8. The registers are given
// values unlike the row's, so a bar drawn from the row data would have the wrong height: pulse 129
// gives 16 rows, while the row's 64 would give 8.
TEST_F(PlayerPanel, BarsShowTheSynthesizerRegisters) {
  StartScreen(4);
  // The row says volume 200 and pulse width 64; the voice is muted (volume
  // register 0) and the fold turned the pulse into 129.
  SetChannel(2, kSampleWord, 64, 0, 200, 128);
  SetRegisters(2, 0, 129, 128);
  PutCell(50, 40, 0x0E5A);  // a history text in the pulse bar's column
  P().DrawVoicePanel(2);
  const int x = 40;
  EXPECT_EQ(BarHeight(x + 7, 1), 0);
  EXPECT_EQ(BarHeight(x + 10, 2), 16);
  EXPECT_EQ(BarHeight(x + 11, 2), 16);
  EXPECT_EQ(BarHeight(x + 13, 4), 15);  // (255 - 128) div 8
  EXPECT_EQ(CellAt(x + 10, 32), 0);     // just above the pulse bar
  EXPECT_EQ(CellAt(x + 12, 48), 0);     // between bars
  // Row 40 lies inside the 16-row pulse bar, which covers rows 33 to 48. Only the background
  // nibble becomes 2; the rest of the cell, 0xE5A, survives.
  EXPECT_EQ(CellAt(50, 40), 0x2E5A);    // behind the text: character and foreground kept
  P().DrawVoiceLine(2);
  EXPECT_EQ(TextAt(11, 9, 4), "C840");  // the line still shows the row's volume

  // Register values with the bar heights they must give. They include both sides of the first
  // step, 7 for no row and 8 for one, and the full height of 31, which fills rows 18 to 48.
  struct BarCase {
    uint8_t volume, pulse, cutoff;
    int volumeRows, pulseRows, cutoffRows;
  };
  const BarCase cases[] = {
      {255, 127, 0, 31, 15, 31},   // a waveform voice's pulse 127
      {7, 8, 255, 0, 1, 0},        // cutoff 255: no red bar
      {8, 255, 248, 1, 31, 0},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.volume);
    // Each case starts from an empty panel area, so the measured heights belong to this case
    // alone.
    con().FillRows(17, 33, 0);
    SetRegisters(0, c.volume, c.pulse, c.cutoff);
    P().DrawVoicePanel(0);
    for (int column = 7; column <= 8; ++column) EXPECT_EQ(BarHeight(column, 1), c.volumeRows);
    for (int column = 10; column <= 11; ++column) EXPECT_EQ(BarHeight(column, 2), c.pulseRows);
    for (int column = 13; column <= 14; ++column) EXPECT_EQ(BarHeight(column, 4), c.cutoffRows);
    EXPECT_EQ(CellAt(7, 17) >> 12, 0);  // never into the label row
  }
}

// Voice 7 of 8 starts in column 70. Bars at offsets 4, 6 and 8 lie under "Vl", "Pw" and "Co" with
// no gap between them, and the last one ends in the screen's last column.
TEST_F(PlayerPanel, NarrowBarsSitUnderTheirLabels) {
  StartScreen(8);
  SetRegisters(7, 255, 255, 0);
  P().DrawVoicePanel(7);
  EXPECT_EQ(TextAt(70, 17, 10), "FqWfVlPwCo");
  EXPECT_EQ(BarHeight(74, 1), 31);
  EXPECT_EQ(BarHeight(75, 1), 31);
  EXPECT_EQ(BarHeight(76, 2), 31);
  EXPECT_EQ(BarHeight(77, 2), 31);
  EXPECT_EQ(BarHeight(78, 4), 31);
  EXPECT_EQ(BarHeight(79, 4), 31);
  EXPECT_EQ(BarHeight(73, 1) + BarHeight(73, 2) + BarHeight(73, 4), 0);
}

// ---- Play time, panel finish, history ---------------------------------------------

using PlayerPass = PlayerTest;

// The time is visible only in the rendered picture: the text cells are blanked again once it is
// drawn. The test therefore reads the shadow copy for what was shown and the live cells for what
// is left. A second is 300000 units, and one unit short of the next second still counts as the
// lower one.
TEST_F(PlayerPass, PlayTimeIsRenderedThenErased) {
  struct TimeCase {
    uint32_t units;
    const char* text;
  };
  const TimeCase cases[] = {{0, "00:00"}, {125u * 300000 + 299999, "02:05"}, {1799999999, "99:59"}};
  StartScreen(4);
  for (const TimeCase& c : cases) {
    S().play_time = c.units;
    P().ShowPlayTime();
    for (int k = 0; k < 6; ++k) {
      const Cell shown = con().ShadowScreen[49 * 80 + 74 + k];
      EXPECT_EQ(shown & 0xFF, static_cast<uint8_t>((std::string(c.text) + " ")[k])) << c.text;
      EXPECT_EQ(shown >> 8, 0x07);
      EXPECT_EQ(CellAt(74 + k, 49), 0x0700 | ' ');
    }
  }
  // The render drew the last time: the top line of '9' is 0x3C.
  EXPECT_EQ(PixelAt(74 * 8 + 2, 49 * 8), 7);
  EXPECT_EQ(PixelAt(74 * 8 + 1, 49 * 8), 0);
}

// Finishing turns rows 17 and 49 into half-block edges and takes the bars away by clearing the
// background nibble in rows 18 to 48. Characters and foregrounds stay, since they form the
// history.
TEST_F(PlayerPass, FinishPanelsFramesAndRemovesBars) {
  StartScreen(4);
  SetChannel(0, kSampleWord, 0, 0, 100, 0);
  SetRegisters(0, 255, 255, 0);
  P().DrawVoicePanel(0);
  PutCell(30, 30, 0x1E5A);
  P().FinishPanels();
  for (int column = 0; column < 80; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(CharAt(column, 17), 0xDF);
    EXPECT_EQ(CellAt(column, 17) >> 12, 7);    // grey lower half
    EXPECT_EQ(CellAt(column, 49) & 0x0F00, 0x0700);  // grey upper half
    EXPECT_EQ(CharAt(column, 49), 0xDF);
  }
  EXPECT_EQ(CellAt(0, 17), 0x77DF);   // the label's grey foreground kept
  EXPECT_EQ(CellAt(40, 17), 0x70DF);  // an empty cell
  for (int row = 18; row <= 48; ++row) {
    for (int column = 0; column < 80; ++column) ASSERT_EQ(CellAt(column, row) >> 12, 0) << row;
  }
  EXPECT_EQ(CellAt(30, 30), 0x0E5A);
  EXPECT_EQ(TextAt(0, 48, 6), "C#4 __");
}

// A scroll happens when the shown row is more than the lag ahead of the history row: with history
// 7 and lag 2, row 10 scrolls and row 9 does not.
TEST_F(PlayerPass, HistoryScrollsWhenThePositionRunsAhead) {
  // Besides the limits, two cases pin down the comparison. For 5 against 7, a plain unsigned
  // difference would wrap to a huge value and scroll by mistake. For 0xF0000000 against
  // 0x10000000, a signed difference would be negative and fail to scroll.
  struct ScrollCase {
    uint32_t shown, history;
    uint8_t lag;
    bool scrolls;
  };
  const ScrollCase cases[] = {
      {10, 7, 2, true},   {9, 7, 2, false},   {1, 0, 0, true},   {0, 0, 0, false},
      {5, 7, 0, false},   // behind: never scrolls
      {300, 44, 255, true}, {299, 44, 255, false},
      {0xF0000000u, 0x10000000u, 255, true},  // far ahead still counts as ahead
  };
  StartScreen(4);
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(c.shown);
    con().FillRows(17, 33, 0);
    // Marks in the top two history rows and the bottom one show the direction and reach of the
    // move: row 19 goes to 18, row 48 to 47, and the old row 18 is lost.
    PutCell(5, 18, 0x0741);
    PutCell(5, 19, 0x0742);
    PutCell(5, 48, 0x0743);
    V().ShownRow = c.shown;
    V().HistoryRow = c.history;
    V().HistoryLag = c.lag;
    P().FinishPanels();
    if (c.scrolls) {
      EXPECT_EQ(V().HistoryRow, c.shown);
      EXPECT_EQ(CellAt(5, 18), 0x0742);
      EXPECT_EQ(CellAt(5, 47), 0x0743);
      EXPECT_EQ(CellAt(5, 48), 0x0743);  // kept until the next note text
    } else {
      EXPECT_EQ(V().HistoryRow, c.history);
      EXPECT_EQ(CellAt(5, 18), 0x0741);
      EXPECT_EQ(CellAt(5, 47), 0);
    }
  }
}

// The snapshot's row, the shown row and the history row are all set to other values, so only the
// position set by SeekRow can give 500. Both rows must end up equal, or the next pass could scroll
// an empty history.
TEST_F(PlayerPass, ResetHistoryTakesTheLivePosition) {
  StartScreen(4);
  FillRowsWith(17, 49, 0x1E5A);
  FillRowsWith(16, 16, 0x0731);
  SeekRow(500);
  S().row = 40;  // an older pass's row
  V().ShownRow = 10;
  V().HistoryRow = 20;
  V().ScopeDivisor = 9;
  P().ResetHistory();
  EXPECT_EQ(V().ShownRow, 500u);
  EXPECT_EQ(V().HistoryRow, 500u);
  EXPECT_EQ(V().ScopeDivisor, 1);
  EXPECT_EQ(NonZeroCells(17, 49), 0);
  // Row 16 holds the weights line, which is outside the history and must survive the reset.
  EXPECT_EQ(CellAt(3, 16), 0x0731);
}

// ---- The scope ------------------------------------------------------------------

using PlayerScope = PlayerTest;

// Sets the frame count and silences the whole buffer, so a test only has to fill in the samples it
// cares about. With 640 frames, column x shows sample x.
void SetScope(uint32_t frames) {
  S().scope_frames = frames;
  for (auto& sample : S().scope) sample = 0;
}

TEST_F(PlayerScope, ClearsTheAreaAndDrawsTheLinesAndCentre) {
  StartScreen(4);
  FillRowsWith(17, 49, 0x1E5A);
  for (int y = 130; y < 400; ++y) PutPixel(10, y, 9);
  SetScope(640);
  P().DrawScope();
  EXPECT_EQ(NonZeroCells(17, 49), 0);
  for (int y = 137; y < 391; ++y) {
    if (y != 264) {
      EXPECT_EQ(PixelAt(10, y), 0) << y;
    }
  }
  EXPECT_EQ(PixelAt(10, 135), 9);  // outside the area
  EXPECT_EQ(PixelAt(10, 392), 9);
  // These columns lie left and right of the part used by the instrument waves, columns 64 to 575,
  // so nothing but the lines and the scope dots can appear in them.
  for (const int x : {0, 63, 576, 639}) {
    EXPECT_EQ(PixelAt(x, 136), 7) << x;
    EXPECT_EQ(PixelAt(x, 391), 7) << x;
    EXPECT_EQ(PixelAt(x, 264), 2) << x;  // silence on the centre line, green
  }
}

TEST_F(PlayerScope, DotColourFollowsAmplitude) {
  struct DotCase {
    int16_t sample;
    int y;
    uint8_t colour;
  };
  const DotCase cases[] = {
      {0, 264, 2},    {15, 249, 2},   {79, 185, 2},    {-79, 343, 2},   {80, 184, 14},
      {-111, 375, 14}, {112, 152, 4}, {127, 137, 4},   {-127, 391, 4},
  };
  StartScreen(4);
  SetScope(640);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) S().scope[i] = cases[i].sample;
  P().DrawScope();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].sample);
    EXPECT_EQ(PixelAt(i, cases[i].y), cases[i].colour);
    // Each column has a single dot, so the centre line stays empty under a sample that is not 0.
    EXPECT_EQ(PixelAt(i, 264), cases[i].sample == 0 ? 2 : 0);
  }
  // Values up to 127 either way fit as they are, so the divisor must not move.
  EXPECT_EQ(V().ScopeDivisor, 1);
}

// Samples are divided by a divisor that starts at 1 and grows by one whenever the result goes
// beyond 127 either way. It changes within the pass, so the first columns clip and later ones show
// the signal at its final scale.
TEST_F(PlayerScope, DivisorClimbsOneStepPerClippedSample) {
  StartScreen(4);
  SetScope(640);
  for (auto& sample : S().scope) sample = 32767;
  P().DrawScope();
  // 32767 div 256 is 127: columns 0-254 clip, one step each, and are drawn
  // on the centre line; from column 255 on the samples fit.
  EXPECT_EQ(V().ScopeDivisor, 256);
  EXPECT_EQ(PixelAt(0, 264), 2);
  EXPECT_EQ(PixelAt(40, 264), 2);
  EXPECT_EQ(PixelAt(40, 137), 0);
  EXPECT_EQ(PixelAt(600, 137), 4);
  EXPECT_EQ(PixelAt(600, 264), 0);

  // The divisor holds for later passes. -32768 div 256 is -128 and clips
  // once; div 257 truncates toward zero to -127, which fits.
  for (auto& sample : S().scope) sample = -32768;
  P().DrawScope();
  EXPECT_EQ(V().ScopeDivisor, 257);
  EXPECT_EQ(PixelAt(0, 264), 2);
  EXPECT_EQ(PixelAt(600, 391), 4);
  EXPECT_EQ(PixelAt(600, 264), 0);
}

TEST_F(PlayerScope, InstrumentWavesInRed) {
  StartScreen(4);
  SetScope(640);
  for (auto& wave : S().waves) std::fill(std::begin(wave), std::end(wave), uint8_t{128});
  S().waves[0][0] = 0;
  S().waves[0][255] = 255;
  S().waves[1][0] = 10;
  S().waves[1][255] = 200;
  P().DrawScope();
  EXPECT_EQ(PixelAt(64, 391), 12);   // value 0 at the bottom, over the grey line
  EXPECT_EQ(PixelAt(319, 136), 12);  // 255 at the top
  EXPECT_EQ(PixelAt(320, 381), 12);  // wave 1 follows wave 0
  EXPECT_EQ(PixelAt(575, 191), 12);
  EXPECT_EQ(PixelAt(100, 263), 12);
  EXPECT_EQ(PixelAt(63, 263), 0);
  EXPECT_EQ(PixelAt(576, 263), 0);
  EXPECT_EQ(PixelAt(64, 264), 2);  // the scope dot under the wave
}

// Column x reads sample x * frames / 640, truncated. With 2048 frames, column 1 reads 3.2, hence
// 3, and column 639 reads 2044.8, hence 2044, so the last three samples are skipped.
TEST_F(PlayerScope, ColumnsSpanTheWholeBuffer) {
  StartScreen(4);
  SetScope(2048);
  S().scope[3] = 50;     // column 1: 1 * 2048 / 640
  S().scope[2044] = -50; // column 639
  S().scope[2047] = 100; // never sampled
  P().DrawScope();
  EXPECT_EQ(PixelAt(1, 214), 2);
  EXPECT_EQ(PixelAt(639, 314), 2);
  for (int x = 0; x < 640; ++x) EXPECT_NE(PixelAt(x, 164), 2) << x;

  // A frame count beyond the buffer is read within it.
  SetScope(0xFFFFFFFFu);
  S().scope[2041] = 64;  // column 638: 638 * 2048 / 640
  P().DrawScope();
  EXPECT_EQ(PixelAt(638, 200), 2);
}

}  // namespace
}  // namespace player_test
