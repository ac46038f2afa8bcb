#pragma once
// The player screen's constants and number formats. The drawing itself
// (player_screen.cpp) is Player's: the frame drawn once per song and the
// live parts that every pass redraws from the pass's snapshot of the engine.
// Everything is drawn into the console's TextScreen, except the
// oscilloscope, which goes straight into PixelBuffer.
#include <cstdint>
#include <string>
#include <string_view>

// The 80-byte code page 437 banner row shown by the player and the help text.
constexpr int kBannerLength = 80;
constexpr std::string_view ProgramBanner =
    "\xDB\xDB ORBLIX QTN-Player_w32 b20080226"
    "                "
    "tiny wave renderer "
    "\xDB\xDB\xDB\xDB\xDB\xB2\xB2\xB2\xB1\xB1\xB0";
static_assert(ProgramBanner.size() == kBannerLength);

constexpr std::string_view HexDigits = "0123456789ABCDEF";
// Indexed by note div 16.
constexpr std::string_view NoteNames[16] = {"C-", "C#", "D-", "D#", "E-", "F-", "F-", "F#",
                                            "G-", "G#", "G#", "A-", "A-", "A#", "B-", "B-"};
// Lower case for a natural note, upper case for the sharp above it.
constexpr std::string_view ShortNoteNames = "cCdDeffFgGGaaAbb";
// Indexed by a level code: full, half, eighth, silent.
constexpr std::string_view LeftLevelGlyphs = "[(< ";
constexpr std::string_view RightLevelGlyphs = "])> ";
// Scope dot colours by |sample| div 16: green, then yellow, the loudest red.
constexpr uint8_t ScopeColours[8] = {2, 2, 2, 2, 2, 14, 14, 4};

// Screen places that the drawing and the key handling share.
constexpr uint8_t kPanelTopRow = 17;  // labels; rows 17-49 are the panel area
constexpr uint8_t kPanelAreaRows = 33;
constexpr int kScopeFirstLine = 136;  // PixelBuffer lines of text rows 17-48
constexpr int kScopeLastLine = 391;

// Two upper-case hex digits, high nibble first: 0x3C gives "3C".
std::string FormatHexByte(uint8_t value);
// The low `digits` nibbles of value (1-8), most significant first.
std::string FormatHex(uint32_t value, int digits);
// Seconds as five characters "MM:SS"; minutes 100-159 show A-F as the tens
// digit. Longer times, which only very long songs reach, switch to whole
// minutes (" 160m" .. "9999m"), then whole hours (" 166h" .. "9999h", kept
// there beyond).
std::string FormatMinSec(uint32_t seconds);
// The eight weights of a bank (offset 0 or 8 of the 16) as "HH " each: 24
// characters.
std::string FormatBankWeights(const uint8_t weights[16], int offset);
