#pragma once
// The selector page: drawing and navigation (no SDL).
#include <cstdint>
#include <string>

#include "console/keys.h"
#include "selector/listing.h"

extern uint16_t TopEntry;
extern uint8_t HighlightLine;
extern uint8_t PageSize;   // 22 at start; the shell sets 47
extern uint16_t MaxTop;
extern uint8_t LastLine;
extern uint8_t SelectorState;  // 0 browsing, 1 changed dir, 13 chosen, 27 quit
extern const std::string SelectorBanner;

void DrawSelector();
void DrawEntry(uint8_t row, const dirrec& entry);
void ChangeDirectory(const std::string& name);
// Handles one key press; Alt+Return is returned for the glue to carry out.
KeyAction HandleSelectorKey(uint32_t symbol, uint16_t modifiers);
