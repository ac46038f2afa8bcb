// The player screen. Cells are written through the console's text
// operations; bars, frames and ticker edges change cells in place, and the
// scope writes PixelBuffer directly, so ConFlush only re-renders what moved.
#include "player/player_screen.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "app/shell.h"
#include "console/console.h"
#include "player/player_state.h"
#include "synth/engine.h"

uint16_t TickerPhase = 0;
uint32_t TickerPos = 0;
uint16_t ScopeDivisor = 1;
bool WidePanels = true;
uint8_t PanelWidth = kScreenColumns;
uint8_t BarColumn = 7;
uint8_t BarSpacing = 3;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr uint8_t kLowerHalfBlock = 0xDC;
constexpr uint8_t kUpperHalfBlock = 0xDF;

constexpr uint8_t kTickerRow = 4;
constexpr uint8_t kVoiceLineRow = 7;
constexpr uint8_t kWeightsRow = 16;
constexpr uint8_t kNoteRow = 48;  // current note texts; history above it
constexpr uint8_t kHistoryTopRow = 18;
constexpr uint8_t kHistoryRows = 31;  // rows 18-48, where the bars stand
constexpr uint8_t kPlayTimeColumn = 74;
constexpr uint8_t kPlayTimeRow = 49;
constexpr uint8_t kPositionColumn = 69;
constexpr uint8_t kPositionRow = 1;

constexpr int kBarStripLength = 63;

// Half-rows of the panel frame lines: lower half of row 17, upper of row 49.
constexpr uint8_t kPanelTopLine = 35;
constexpr uint8_t kPanelBottomLine = 98;
constexpr uint8_t kGrey = 7;

constexpr int kScopeCentreLine = 264;
constexpr int kScopeMaxAmplitude = 127;
constexpr int kWaveColumn = 64;  // wave 0 in pixel columns 64-319, wave 1 in 320-575
constexpr uint8_t kWaveColour = 12;

constexpr char kWideLabels[] = "Frq\xDCWf\xDCVl\xDCPw\xDC" "Co";
constexpr char kNarrowLabels[] = "FqWfVlPwCo";

Cell& CellAt(int column, int row) { return TextScreen[row * kScreenColumns + column]; }

Cell MakeCell(uint8_t character, uint8_t attr) { return static_cast<Cell>(character | attr << 8); }

void SetAttribute(int column, int row, uint8_t attr) {
  Cell& cell = CellAt(column, row);
  cell = static_cast<Cell>((cell & 0x00FF) | attr << 8);
}

// The song's voices as far as the screen can hold them; a VoiceCount that no
// loaded song can have still draws nothing outside the screen.
int ShownVoices() { return std::clamp<int>(PlayerEngine->song.VoiceCount, 1, kMaxVoices); }

bool IsShownVoice(int voice) { return voice >= 0 && voice < ShownVoices(); }

// TickRate is at least 1 for a loaded song; the guard keeps a stray 0 from
// dividing by zero.
uint32_t RowsPerSecond() { return std::max<uint32_t>(PlayerEngine->song.TickRate, 1); }

std::string DecimalRightAligned(uint32_t value, char unit) {
  std::string text = std::to_string(value) + unit;
  if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
  return text;
}

// Paints rows 48 up to 49 - height of two columns in `colour` behind the text.
void DrawBar(int column, int height, uint8_t colour) {
  for (int row = kNoteRow; row > kNoteRow - height; --row) {
    for (int c = column; c < column + 2 && c < kScreenColumns; ++c) {
      Cell& cell = CellAt(c, row);
      cell = static_cast<Cell>((cell & 0x0FFF) | colour << 12);
    }
  }
}

}  // namespace

std::string FormatHexByte(uint8_t value) {
  return {HexDigits[value >> 4], HexDigits[value & 0x0F]};
}

std::string FormatHex(uint32_t value, int digits) {
  digits = std::clamp(digits, 1, 8);
  std::string text(digits, '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = HexDigits[value & 0x0F];
    value >>= 4;
  }
  return text;
}

std::string FormatMinSec(uint32_t seconds) {
  constexpr uint32_t kLetterTensLimit = 160;  // "F9:59" is the last two-character form
  constexpr uint32_t kMinutesLimit = 10000;
  constexpr uint32_t kHoursLimit = 9999;
  const uint32_t minutes = seconds / 60;
  const uint32_t rest = seconds % 60;
  if (minutes < kLetterTensLimit) {
    return {HexDigits[minutes / 10], HexDigits[minutes % 10], ':', HexDigits[rest / 10],
            HexDigits[rest % 10]};
  }
  // A tens digit beyond F would need a symbol nobody reads as a number, so
  // long times change unit and stay five characters wide for the layout.
  if (minutes < kMinutesLimit) return DecimalRightAligned(minutes, 'm');
  return DecimalRightAligned(std::min(minutes / 60, kHoursLimit), 'h');
}

std::string FormatBankWeights(int offset) {
  offset = offset == 0 ? 0 : 8;
  std::string text;
  for (int k = 0; k < 8; ++k) text += FormatHexByte(PlayerEngine->HarmonicWeights[offset + k]) + ' ';
  return text;
}

void DrawPlayerFrame() {
  TextAttr = 0x07;
  ConClrScr();
  TextAttr = 0x0F;
  ConWrite(ProgramBanner);
  TextAttr = 0x07;
  ConWriteLn("Playing " + SongPath + " at " + NumToText(PlayerEngine->song.TickRate) + "hz on Kelvo" +
             NumToText(PlayerEngine->song.VoiceCount) + " (" + NumToText(PlayerEngine->OutputRate / 1000) + "khz)");

  const int voices = ShownVoices();
  PanelWidth = static_cast<uint8_t>(kScreenColumns / voices);
  WidePanels = voices <= 4;
  BarColumn = WidePanels ? 7 : 4;
  BarSpacing = WidePanels ? 3 : 2;

  for (int column = 0; column < kScreenColumns; ++column) {
    CellAt(column, 3) = MakeCell(kLowerHalfBlock, 0x09);
    CellAt(column, 5) = MakeCell(kUpperHalfBlock, 0x09);
    CellAt(column, 6) = MakeCell(kLowerHalfBlock, 0x0F);
    CellAt(column, kVoiceLineRow + voices) = MakeCell(kUpperHalfBlock, 0x0F);
  }
  ConFillRows(kPanelTopRow, kPanelAreaRows, 0x00);
}

void DrawLagIndicator() {
  ConGotoXY(0, 0);
  TextAttr = PlayerEngine->FoldPulse.load(kRelaxed) ? 0xF8 : 0xF0;
  ConWrite(FormatHexByte(static_cast<uint8_t>(HistoryLag + 1)));
}

void StepCommentTicker() {
  ++TickerPos;
  if (TickerPos >= uint32_t{PlayerEngine->song.CommentLength} + kScreenColumns) TickerPos = 1;

  TextAttr = 0x1F;
  ConShiftRowLeft(kTickerRow);
  // The comment fades in at the right edge and out at the left.
  for (const int column : {0, 1, 78}) SetAttribute(column, kTickerRow, 0x18);
  for (const int column : {2, 3, 4, 5, 74, 75, 76, 77}) SetAttribute(column, kTickerRow, 0x17);

  Cell& entering = CellAt(kScreenColumns - 1, kTickerRow);
  entering = MakeCell(0, 0x10);
  // The comment's last character never enters: the cycle's first step
  // already shows character 1, and the test is below the length.
  if (TickerPos < PlayerEngine->song.CommentLength && TickerPos - 1 < PlayerEngine->song.CommentText.size()) {
    entering = MakeCell(static_cast<uint8_t>(PlayerEngine->song.CommentText[TickerPos - 1]), 0x18);
  }
}

void DrawWeightsLine() {
  TextAttr = PlayerEngine->EditBank == 0 ? 0x07 : 0x08;
  ConWriteAt(8, kWeightsRow, FormatBankWeights(0));
  TextAttr = PlayerEngine->EditBank == 8 ? 0x07 : 0x08;
  ConWriteAt(48, kWeightsRow, FormatBankWeights(8));
}

void DrawPosition() {
  TextAttr = 0x07;
  ConWriteAt(kPositionColumn, kPositionRow,
             FormatMinSec(ShownRow / RowsPerSecond()) + "/" +
                 FormatMinSec(PlayerEngine->song.RowCount / RowsPerSecond()));
}

void DrawVoiceLine(int voice) {
  if (!IsShownVoice(voice)) return;
  const ChannelRow& row = PlayerEngine->ChannelRows[voice];
  const uint16_t pitchWord = row.pitchWord.load(kRelaxed);
  const uint8_t pulseWidth = row.pulseWidth.load(kRelaxed);
  const uint8_t waveform = row.waveform.load(kRelaxed);
  const uint8_t volume = row.volume.load(kRelaxed);
  const uint8_t cutoff = row.cutoff.load(kRelaxed);

  ConGotoXY(0, static_cast<uint8_t>(kVoiceLineRow + voice));
  TextAttr = 0x70;
  ConWrite(NumToText(voice + 1));
  TextAttr = NoiseOf(pitchWord) ? 0x7F : 0x70;
  if (volume > 0) {
    ConWrite(std::string(NoteNames[NoteOf(pitchWord) >> 4]) + HexDigits[OctaveOf(pitchWord)]);
  } else {
    ConWrite("===");
  }
  TextAttr = 0x70;
  ConWrite(LeftLevelGlyphs.substr(LeftLevelOf(pitchWord), 1));
  ConWrite(FormatHex(pitchWord & 0x7FF, 3));
  ConWrite(RightLevelGlyphs.substr(RightLevelOf(pitchWord), 1));
  ConWrite(FormatHexByte(waveform));
  TextAttr = 0x71;
  ConWrite(FormatHexByte(volume));
  TextAttr = 0x72;
  ConWrite(FormatHexByte(pulseWidth));
  TextAttr = 0x74;
  ConWrite(FormatHexByte(cutoff));

  // Three overlapping bars of 0-63 columns: volume (blue), pulse width
  // (green) and the inverse of the cutoff (red), mixed where they overlap.
  for (int j = 0; j < kBarStripLength; ++j) {
    const int bits = (volume / 4 > j ? 1 : 0) | (pulseWidth / 4 > j ? 2 : 0) |
                     ((255 - cutoff) / 4 > j ? 4 : 0);
    TextAttr = static_cast<uint8_t>(bits == 0 ? 0x70 : 0x78 + bits);
    ConWrite("-");
  }
}

void DrawVoicePanel(int voice) {
  if (!IsShownVoice(voice)) return;
  const int x = voice * PanelWidth;
  TextAttr = 0x07;
  ConWriteAt(static_cast<uint8_t>(x), kPanelTopRow, WidePanels ? kWideLabels : kNarrowLabels);

  const ChannelRow& row = PlayerEngine->ChannelRows[voice];
  const uint16_t pitchWord = row.pitchWord.load(kRelaxed);
  const uint8_t volume = row.volume.load(kRelaxed);
  const uint8_t pulseWidth = row.pulseWidth.load(kRelaxed);
  const uint8_t waveform = row.waveform.load(kRelaxed);

  std::string note;
  if (volume > 0) {
    const int name = NoteOf(pitchWord) >> 4;
    note = WidePanels ? std::string(NoteNames[name]) : std::string(1, ShortNoteNames[name]);
    note += NumToText(OctaveOf(pitchWord));
  } else {
    note = WidePanels ? "===" : "==";
  }
  if (WidePanels) note += ' ';
  if (waveform >> 4 == 0) {
    note += "__";
  } else {
    note += pulseWidth < 128 ? "/\\" : "//";
  }

  TextAttr = volume <= 47 ? 0x08 : volume <= 127 ? 0x07 : 0x0F;
  ConGotoXY(static_cast<uint8_t>(x), kNoteRow);
  ConWrite(note);

  // The bars show what the synthesizer plays: after muting and folding.
  const VoiceRegister& registers = PlayerEngine->VoiceRegisters[voice];
  const int first = x + BarColumn;
  DrawBar(first, registers.volume.load(kRelaxed) / 8, 1);
  DrawBar(first + BarSpacing, registers.pulse.load(kRelaxed) / 8, 2);
  DrawBar(first + 2 * BarSpacing, (255 - registers.cutoff.load(kRelaxed)) / 8, 4);
}

void ShowPlayTime() {
  TextAttr = 0x07;
  ConWriteAt(kPlayTimeColumn, kPlayTimeRow,
             FormatMinSec(PlayerEngine->PlayTime.load(kRelaxed) / kPlayTimeUnitsPerSecond) + " ");
  ConFlush();
  // Gone again before anything else draws; the next render writes it anew.
  ConWriteAt(kPlayTimeColumn, kPlayTimeRow, "      ");
}

void FinishPanels() {
  for (int x = 0; x < kScreenColumns; ++x) {
    ConPlotHalfBlock(static_cast<uint8_t>(x), kPanelTopLine, kGrey);
    ConPlotHalfBlock(static_cast<uint8_t>(x), kPanelBottomLine, kGrey);
  }
  ConClearBackground(kHistoryTopRow, kHistoryRows);

  // Signed: a position behind HistoryRow never scrolls (EndPlayerPass resets).
  const int64_t ahead = int64_t{ShownRow} - int64_t{HistoryRow};
  if (ahead > HistoryLag) {
    HistoryRow = ShownRow;
    ConScrollRowsUp(kHistoryTopRow + 1, kHistoryRows - 1);
  }
}

void DrawScope() {
  ConFillRows(kPanelTopRow, kPanelAreaRows, 0x00);
  std::memset(PixelBuffer + kScopeFirstLine * kPixelWidth, 0,
              (kScopeLastLine - kScopeFirstLine + 1) * kPixelWidth);

  const uint64_t frames = std::min<uint32_t>(PlayerEngine->ScopeFrames.load(kRelaxed), kScopeBufferSize);
  if (ScopeDivisor == 0) ScopeDivisor = 1;
  for (int x = 0; x < kPixelWidth; ++x) {
    const uint64_t index = x * frames / kPixelWidth;
    int v = PlayerEngine->ScopeBuffer[index].load(kRelaxed) / ScopeDivisor;
    if (std::abs(v) > kScopeMaxAmplitude) {
      // Too loud for the area: one step coarser from here on.
      ++ScopeDivisor;
      v = 0;
    }
    PixelBuffer[kScopeFirstLine * kPixelWidth + x] = kGrey;
    PixelBuffer[kScopeLastLine * kPixelWidth + x] = kGrey;
    PixelBuffer[(kScopeCentreLine - v) * kPixelWidth + x] = ScopeColours[std::abs(v) / 16];
    if (x >= kWaveColumn && x < kWaveColumn + kInstrumentWaveSize) {
      const int sample = PlayerEngine->InstrumentWaves[x - kWaveColumn].load(kRelaxed);
      PixelBuffer[(kScopeLastLine - sample) * kPixelWidth + x] = kWaveColour;
    }
  }
  ConMarkLinesChanged(kScopeFirstLine, kScopeLastLine + 1);
}

void ResetHistory() {
  ShownRow = PlayerEngine->CurrentRow.load(kRelaxed);
  HistoryRow = ShownRow;
  ConFillRows(kPanelTopRow, kPanelAreaRows, 0x00);
  ScopeDivisor = 1;
}
