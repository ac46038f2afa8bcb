#pragma once
// The player screen: the frame drawn once per song and the live parts that
// every pass of the display loop redraws from the state the audio thread
// keeps up to date. Main thread only; everything is drawn into the console's
// TextScreen, except the oscilloscope, which goes straight into PixelBuffer.
#include <cstdint>
#include <string>
#include <string_view>

// Display state, reset at each song start by the player loop.
extern uint16_t TickerPhase;  // passes 0, 1, 2 between ticker steps
// 1-based comment position that enters the ticker at the current step. Wider
// than the comment length so that a 65535-character comment still runs its
// full cycle (comment + 79 steps) without wrapping.
extern uint32_t TickerPos;
extern uint16_t ScopeDivisor;  // scope samples are divided by it; only grows
extern bool WidePanels;        // 1-4 voices
extern uint8_t PanelWidth;     // 80 div VoiceCount
extern uint8_t BarColumn;      // panel-relative column of the volume bar
extern uint8_t BarSpacing;     // columns from one bar to the next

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
// The eight weights of a bank (offset 0 or 8) as "HH " each: 24 characters.
std::string FormatBankWeights(int offset);

// Once per song, after the audio device opened: clears the screen, draws the
// banner, status line and frames, empties the panel area and sets the layout.
void DrawPlayerFrame();
// Row 0, columns 0-1: HistoryLag + 1 in hex, dark grey on white with FoldPulse.
void DrawLagIndicator();
// One step of the comment ticker on row 4 (every third pass).
void StepCommentTicker();
// Row 16: both weight banks, the bank the digit keys edit in grey.
void DrawWeightsLine();
// Row 1, columns 69-79: position / length of the song in MM:SS.
void DrawPosition();
// Row 7 + voice: the row as fetched (before muting and folding), with bars.
void DrawVoiceLine(int voice);
// The voice's panel: labels, current note text and the three bars.
void DrawVoicePanel(int voice);
// Writes the play time, renders the screen and erases the play time again.
void ShowPlayTime();
// Panel view, after the render: frame lines, bars removed, history scroll.
void FinishPanels();
// Scope view, after the render: the output wave and both instrument waves.
void DrawScope();
// The position went back: the history and scope scale start over.
void ResetHistory();
