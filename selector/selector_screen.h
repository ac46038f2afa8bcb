#pragma once
// The selector page: drawing and navigation (no SDL).
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

#include "console/keys.h"
#include "selector/listing.h"

constexpr uint8_t kSelectorBrowsing = 0;
constexpr uint8_t kSelectorChangedDir = 1;
constexpr uint8_t kSelectorChosen = 13;  // the key code of Return
constexpr uint8_t kSelectorQuit = 27;    // the key code of Escape
constexpr int kFirstListRow = 2;
constexpr int kMaxPageSize = 48;         // list rows 2-49
constexpr int kPageStep = 12;

// The selector's banner row.
constexpr std::string_view SelectorBanner =
    "\xDB\xDB Pemrox's QTN-File-Selector v0.1b b20021206                         "
    "\xDB\xDB\xDB\xDB\xB2\xB2\xB2\xB1\xB1\xB0";

// The file selector: the listing and the page over it.
class Selector : public Listing {
 public:
  uint16_t TopEntry = 0;
  uint8_t HighlightLine = 0;
  uint8_t PageSize = 22;  // 1-48; the shell sets 47
  uint16_t MaxTop = 0;
  uint8_t LastLine = 0;
  uint8_t State = kSelectorBrowsing;  // 0 browsing, 1 changed dir, 13 chosen, 27 quit

  // The listing (InitListing), then TopEntry, HighlightLine and State back
  // to the start.
  void Init();
  // Clears the screen and draws the banner and the visible part of the list.
  // Recomputes MaxTop and LastLine and pulls the highlight back onto the
  // list should it point past its end. With no entries only the banner is
  // drawn.
  void Draw(Console& con);
  // One list line: the caption centred on column 39; the highlighted row
  // becomes a full-width bar.
  void DrawEntry(Console& con, uint8_t row, const dirrec& entry) const;
  // Handles one key press; Alt+Return is returned for the glue to carry out.
  KeyAction HandleKey(uint32_t symbol, uint16_t modifiers);
  // MaxTop and LastLine from EntryCount and PageSize.
  void UpdatePageLimits();
  // Name of the highlighted entry; empty when the list is empty.
  std::string HighlightedName();

 private:
  void KeepHighlightOnList();
  void HighlightLastBeforeDrives();
  void EnterOrChooseHighlighted();
  void PageUp();
  void PageDown();
};

// Changes the current directory to name, or leaves it as it was.
void ChangeDirectory(const std::string& name);
