// The selector page: the list drawn onto the text screen, the highlight bar
// and the keys that move it, enter directories and end the selector.
#include "selector/selector_screen.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "console/console.h"

uint16_t TopEntry = 0;
uint8_t HighlightLine = 0;
uint8_t PageSize = 22;
uint16_t MaxTop = 0;
uint8_t LastLine = 0;
uint8_t SelectorState = kSelectorBrowsing;

// Code page 437: two full blocks, the title, and a bar fading from full
// blocks through dark, medium and light shades at the right edge.
const std::string SelectorBanner =
    "\xDB\xDB Pemrox's QTN-File-Selector v0.1b b20021206" + std::string(25, ' ') +
    "\xDB\xDB\xDB\xDB\xB2\xB2\xB2\xB1\xB1\xB0";

namespace {

constexpr uint8_t kBannerAttr = 0x0F;   // white on black
constexpr uint8_t kDirAttr = 0x08;      // dark grey on black
constexpr uint8_t kFileAttr = 0x07;     // light grey on black
constexpr uint8_t kDirBarAttr = 0x1C;   // light red on blue
constexpr uint8_t kFileBarAttr = 0x9C;  // light red on light blue
constexpr int kCentreColumn = 39;

// The navigation rules keep TopEntry <= MaxTop and HighlightLine <=
// LastLine, so TopEntry + HighlightLine < EntryCount. A listing that shrank
// under the position (or a changed PageSize) is pulled back here.
void KeepHighlightOnList() {
  if (TopEntry > MaxTop) TopEntry = MaxTop;
  if (HighlightLine > LastLine) HighlightLine = LastLine;
}

// End: the last entry before the drive entries, on the bottom line when the
// list scrolls. A listing of drive entries only has no such entry; the bar
// then goes to the first entry.
void HighlightLastBeforeDrives() {
  if (EntryCount <= DriveCount) {
    TopEntry = 0;
    HighlightLine = 0;
  } else if (DriveCount < MaxTop) {
    TopEntry = MaxTop - DriveCount;
    HighlightLine = LastLine;
  } else {
    TopEntry = 0;
    HighlightLine = static_cast<uint8_t>(EntryCount - 1 - DriveCount);
  }
}

void EnterOrChooseHighlighted() {
  if (EntryCount == 0 || Entries == nullptr) return;
  const dirrec& entry = (*Entries)[TopEntry + HighlightLine];
  if (entry.isDir == 0) {
    SelectorState = kSelectorChosen;
    return;
  }
  SelectorState = kSelectorChangedDir;
  const std::string name = entry.name;  // the rescan rewrites the entry
  ChangeDirectory(name);
  ScanDirectory();
  HighlightLine = 0;
  TopEntry = 0;
}

// Steps of 12 move the bar while it can go that far within the page and
// scroll the page otherwise. The comparisons are signed and strict on the
// way down, so Page Down stops short of the end of a list.
void PageUp() {
  if (HighlightLine >= kPageStep)
    HighlightLine -= kPageStep;
  else if (TopEntry >= kPageStep)
    TopEntry -= kPageStep;
}

void PageDown() {
  if (int{HighlightLine} < int{LastLine} - kPageStep)
    HighlightLine += kPageStep;
  else if (int{TopEntry} < int{MaxTop} - kPageStep)
    TopEntry += kPageStep;
}

}  // namespace

void UpdatePageLimits() {
  int page = std::clamp(int{PageSize}, 1, kMaxPageSize);
  if (page > EntryCount) {
    MaxTop = 0;
    LastLine = EntryCount == 0 ? 0 : static_cast<uint8_t>(EntryCount - 1);
  } else {
    MaxTop = static_cast<uint16_t>(EntryCount - page);
    LastLine = static_cast<uint8_t>(page - 1);
  }
}

std::string HighlightedName() {
  UpdatePageLimits();
  KeepHighlightOnList();
  if (EntryCount == 0 || Entries == nullptr) return {};
  return (*Entries)[TopEntry + HighlightLine].name;
}

void DrawSelector() {
  ConClrScr();
  TextAttr = kBannerAttr;
  ConWriteLn(SelectorBanner);
  TextAttr = kDirAttr;
  SelectorState = kSelectorBrowsing;
  UpdatePageLimits();
  KeepHighlightOnList();
  if (EntryCount == 0 || Entries == nullptr) return;
  for (int line = 0; line <= LastLine; ++line)
    DrawEntry(static_cast<uint8_t>(kFirstListRow + line), (*Entries)[TopEntry + line]);
}

void DrawEntry(uint8_t row, const dirrec& entry) {
  TextAttr = entry.isDir != 0 ? kDirAttr : kFileAttr;
  if (row == HighlightLine + kFirstListRow) {
    TextAttr = entry.isDir != 0 ? kDirBarAttr : kFileBarAttr;
    ConGotoXY(0, row);
    ConClrEol();
  }
  // Listed captions are at most 78 characters; anything longer is clipped
  // to the row rather than spilling into the next one.
  std::string_view caption = entry.caption;
  if (caption.size() > kScreenColumns) caption = caption.substr(0, kScreenColumns);
  int column = std::max(0, kCentreColumn - static_cast<int>(caption.size()) / 2);
  ConGotoXY(static_cast<uint8_t>(column), row);
  ConWriteLn(caption);
  TextAttr = kFileAttr;
}

void ChangeDirectory(const std::string& name) {
  const std::string previous = CurrentDirectory();
  if (chdir(name.c_str()) == 0) return;
  // A failed chdir() leaves the directory as it was on Linux; going back
  // explicitly costs nothing and its failure is of no consequence.
  if (!previous.empty() && chdir(previous.c_str()) != 0) return;
}

KeyAction HandleSelectorKey(uint32_t symbol, uint16_t modifiers) {
  if (symbol == kKeyReturn && (modifiers & kModAlt) != 0) return KeyAction::ToggleFullScreen;
  UpdatePageLimits();
  KeepHighlightOnList();
  switch (symbol) {
    case kKeyReturn:
      EnterOrChooseHighlighted();
      break;
    case kKeyEscape:
      SelectorState = kSelectorQuit;
      break;
    case kKeyUp:
      if (HighlightLine > 0)
        --HighlightLine;
      else if (TopEntry > 0)
        --TopEntry;
      break;
    case kKeyDown:
      if (HighlightLine < LastLine)
        ++HighlightLine;
      else if (TopEntry < MaxTop)
        ++TopEntry;
      break;
    case kKeyHome:
      HighlightLine = 0;
      TopEntry = 0;
      break;
    case kKeyEnd:
      HighlightLastBeforeDrives();
      break;
    case kKeyPageUp:
      PageUp();
      break;
    case kKeyPageDown:
      PageDown();
      break;
    default:
      break;
  }
  return KeyAction::None;
}
