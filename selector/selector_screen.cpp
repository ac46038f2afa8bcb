// The selector page: the list drawn onto the text screen, the highlight bar
// and the keys that move it, enter directories and end the selector.
#include "selector/selector_screen.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "console/console.h"

namespace {

constexpr uint8_t kBannerAttr = 0x0F;   // white on black
constexpr uint8_t kDirAttr = 0x08;      // dark grey on black
constexpr uint8_t kFileAttr = 0x07;     // light grey on black
constexpr uint8_t kDirBarAttr = 0x1C;   // light red on blue
constexpr uint8_t kFileBarAttr = 0x9C;  // light red on light blue
constexpr int kCentreColumn = 39;

}  // namespace

// The navigation rules keep TopEntry <= MaxTop and HighlightLine <=
// LastLine, so TopEntry + HighlightLine < EntryCount. A listing that shrank
// under the position (or a changed PageSize) is pulled back here.
void Selector::KeepHighlightOnList() {
  if (TopEntry > MaxTop) TopEntry = MaxTop;
  if (HighlightLine > LastLine) HighlightLine = LastLine;
}

// End: the last entry before the drive entries, on the bottom line when the
// list scrolls. A listing of drive entries only has no such entry; the bar
// then goes to the first entry.
void Selector::HighlightLastBeforeDrives() {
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

void Selector::EnterOrChooseHighlighted() {
  if (EntryCount == 0 || Entries == nullptr) return;
  const dirrec& entry = Entries[TopEntry + HighlightLine];
  if (entry.isDir == 0) {
    State = kSelectorChosen;
    return;
  }
  State = kSelectorChangedDir;
  const std::string name = entry.name;  // the rescan rewrites the entry
  ChangeDirectory(name);
  ScanDirectory();
  HighlightLine = 0;
  TopEntry = 0;
}

// Steps of 12 move the bar while it can go that far within the page and
// scroll the page otherwise. The comparisons are signed and strict on the
// way down, so Page Down stops short of the end of a list.
void Selector::PageUp() {
  if (HighlightLine >= kPageStep)
    HighlightLine -= kPageStep;
  else if (TopEntry >= kPageStep)
    TopEntry -= kPageStep;
}

void Selector::PageDown() {
  if (int{HighlightLine} < int{LastLine} - kPageStep)
    HighlightLine += kPageStep;
  else if (int{TopEntry} < int{MaxTop} - kPageStep)
    TopEntry += kPageStep;
}

void Selector::UpdatePageLimits() {
  int page = std::clamp(int{PageSize}, 1, kMaxPageSize);
  if (page > EntryCount) {
    MaxTop = 0;
    LastLine = EntryCount == 0 ? 0 : static_cast<uint8_t>(EntryCount - 1);
  } else {
    MaxTop = static_cast<uint16_t>(EntryCount - page);
    LastLine = static_cast<uint8_t>(page - 1);
  }
}

std::string Selector::HighlightedName() {
  UpdatePageLimits();
  KeepHighlightOnList();
  if (EntryCount == 0 || Entries == nullptr) return {};
  return Entries[TopEntry + HighlightLine].name;
}

void Selector::Init() {
  InitListing();
  State = kSelectorBrowsing;
  TopEntry = 0;
  HighlightLine = 0;
}

void Selector::Draw(Console& con) {
  con.ClrScr();
  con.TextAttr = kBannerAttr;
  con.WriteLn(SelectorBanner);
  con.TextAttr = kDirAttr;
  State = kSelectorBrowsing;
  UpdatePageLimits();
  KeepHighlightOnList();
  if (EntryCount == 0 || Entries == nullptr) return;
  for (int line = 0; line <= LastLine; ++line)
    DrawEntry(con, static_cast<uint8_t>(kFirstListRow + line), Entries[TopEntry + line]);
}

void Selector::DrawEntry(Console& con, uint8_t row, const dirrec& entry) const {
  con.TextAttr = entry.isDir != 0 ? kDirAttr : kFileAttr;
  if (row == HighlightLine + kFirstListRow) {
    con.TextAttr = entry.isDir != 0 ? kDirBarAttr : kFileBarAttr;
    con.GotoXY(0, row);
    con.ClrEol();
  }
  // Listed captions are at most 78 characters; anything longer is clipped
  // to the row rather than spilling into the next one.
  std::string_view caption = entry.caption;
  if (caption.size() > kScreenColumns) caption = caption.substr(0, kScreenColumns);
  int column = std::max(0, kCentreColumn - static_cast<int>(caption.size()) / 2);
  con.GotoXY(static_cast<uint8_t>(column), row);
  con.WriteLn(caption);
  con.TextAttr = kFileAttr;
}

void ChangeDirectory(const std::string& name) {
  const std::string previous = CurrentDirectory();
  if (chdir(name.c_str()) == 0) return;
  // A failed chdir() leaves the directory as it was on Linux; going back
  // explicitly costs nothing and its failure is of no consequence.
  if (!previous.empty() && chdir(previous.c_str()) != 0) return;
}

KeyAction Selector::HandleKey(uint32_t symbol, uint16_t modifiers) {
  if (symbol == kKeyReturn && (modifiers & kModAlt) != 0) return KeyAction::ToggleFullScreen;
  UpdatePageLimits();
  KeepHighlightOnList();
  switch (symbol) {
    case kKeyReturn:
      EnterOrChooseHighlighted();
      break;
    case kKeyEscape:
      State = kSelectorQuit;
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
