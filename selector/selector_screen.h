#pragma once
// The selector page: drawing and navigation (no SDL).
#include <cstdint>
#include <string>

#include "console/keys.h"
#include "selector/listing.h"

constexpr uint8_t kSelectorBrowsing = 0;
constexpr uint8_t kSelectorChangedDir = 1;
constexpr uint8_t kSelectorChosen = 13;  // the key code of Return
constexpr uint8_t kSelectorQuit = 27;    // the key code of Escape
constexpr int kFirstListRow = 2;
constexpr int kMaxPageSize = 48;         // list rows 2-49
constexpr int kPageStep = 12;

extern uint16_t TopEntry;
extern uint8_t HighlightLine;
extern uint8_t PageSize;   // 22 at start; the shell sets 47; 1-48
extern uint16_t MaxTop;
extern uint8_t LastLine;
extern uint8_t SelectorState;  // 0 browsing, 1 changed dir, 13 chosen, 27 quit
extern const std::string SelectorBanner;

// Clears the screen and draws the banner and the visible part of the list.
// Recomputes MaxTop and LastLine and pulls the highlight back onto the list
// should it point past its end. With no entries only the banner is drawn.
void DrawSelector();
// One list line: the caption centred on column 39; the highlighted row
// becomes a full-width bar.
void DrawEntry(uint8_t row, const dirrec& entry);
// Changes the current directory to name, or leaves it as it was.
void ChangeDirectory(const std::string& name);
// Handles one key press; Alt+Return is returned for the glue to carry out.
KeyAction HandleSelectorKey(uint32_t symbol, uint16_t modifiers);
// MaxTop and LastLine from EntryCount and PageSize.
void UpdatePageLimits();
// Name of the highlighted entry; empty when the list is empty.
std::string HighlightedName();
