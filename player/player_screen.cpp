// The player screen. Cells are written through the console's text
// operations; bars, frames and ticker edges change cells in place, and the
// scope writes PixelBuffer directly, so a flush only re-renders what moved.
#include "player/player_screen.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "player/player_state.h"

namespace {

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
constexpr int kPlayTimeUnitsPerSecond = 300000;
constexpr int kScopeMaxAmplitude = 127;
constexpr int kWaveColumn = 64;  // wave 0 in pixel columns 64-319, wave 1 in 320-575
constexpr uint8_t kWaveColour = 12;

constexpr char kWideLabels[] = "Frq\xDCWf\xDCVl\xDCPw\xDC" "Co";
constexpr char kNarrowLabels[] = "FqWfVlPwCo";

Cell& CellAt(Console& con, int column, int row) { return con.TextScreen[row * kScreenColumns + column]; }

Cell MakeCell(uint8_t character, uint8_t attr) { return static_cast<Cell>(character | attr << 8); }

void SetAttribute(Console& con, int column, int row, uint8_t attr) {
  Cell& cell = CellAt(con, column, row);
  cell = static_cast<Cell>((cell & 0x00FF) | attr << 8);
}

std::string DecimalRightAligned(uint32_t value, char unit) {
  std::string text = std::to_string(value) + unit;
  if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
  return text;
}

// Paints rows 48 up to 49 - height of two columns in `colour` behind the text.
void DrawBar(Console& con, int column, int height, uint8_t colour) {
  for (int row = kNoteRow; row > kNoteRow - height; --row) {
    for (int c = column; c < column + 2 && c < kScreenColumns; ++c) {
      Cell& cell = CellAt(con, c, row);
      cell = static_cast<Cell>((cell & 0x0FFF) | colour << 12);
    }
  }
}

}  // namespace

// The song's voices as far as the screen can hold them; a voice count that
// no loaded song can have still draws nothing outside the screen.
int Player::ShownVoices() const { return std::clamp<int>(static_cast<int>(song.voices), 1, QTN_MAX_VOICES); }

bool Player::IsShownVoice(int voice) const { return voice >= 0 && voice < ShownVoices(); }

// The tick rate is at least 1 for a loaded song; the guard keeps a stray 0
// from dividing by zero.
uint32_t Player::RowsPerSecond() const { return std::max<uint32_t>(song.tickRate, 1); }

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

std::string FormatBankWeights(const uint8_t weights[16], int offset) {
  offset = offset == 0 ? 0 : 8;
  std::string text;
  for (int k = 0; k < 8; ++k) text += FormatHexByte(weights[offset + k]) + ' ';
  return text;
}

void Player::DrawPlayerFrame() {
  con.TextAttr = 0x07;
  con.ClrScr();
  con.TextAttr = 0x0F;
  con.Write(ProgramBanner);
  con.TextAttr = 0x07;
  con.WriteLn("Playing " + song.path + " at " + NumToText(static_cast<int32_t>(song.tickRate)) + "hz on Kelvo" +
              NumToText(static_cast<int32_t>(song.voices)) + " (" +
              NumToText(static_cast<int32_t>(snap.output_rate / 1000)) + "khz)");

  const int voices = ShownVoices();
  view.PanelWidth = static_cast<uint8_t>(kScreenColumns / voices);
  view.WidePanels = voices <= 4;
  view.BarColumn = view.WidePanels ? 7 : 4;
  view.BarSpacing = view.WidePanels ? 3 : 2;

  for (int column = 0; column < kScreenColumns; ++column) {
    CellAt(con, column, 3) = MakeCell(kLowerHalfBlock, 0x09);
    CellAt(con, column, 5) = MakeCell(kUpperHalfBlock, 0x09);
    CellAt(con, column, 6) = MakeCell(kLowerHalfBlock, 0x0F);
    CellAt(con, column, kVoiceLineRow + voices) = MakeCell(kUpperHalfBlock, 0x0F);
  }
  con.FillRows(kPanelTopRow, kPanelAreaRows, 0x00);
}

void Player::DrawLagIndicator() {
  con.GotoXY(0, 0);
  con.TextAttr = snap.fold ? 0xF8 : 0xF0;
  con.Write(FormatHexByte(static_cast<uint8_t>(view.HistoryLag + 1)));
}

void Player::StepCommentTicker() {
  ++view.TickerPos;
  if (view.TickerPos >= song.comment.size() + kScreenColumns) view.TickerPos = 1;

  con.TextAttr = 0x1F;
  con.ShiftRowLeft(kTickerRow);
  // The comment fades in at the right edge and out at the left.
  for (const int column : {0, 1, 78}) SetAttribute(con, column, kTickerRow, 0x18);
  for (const int column : {2, 3, 4, 5, 74, 75, 76, 77}) SetAttribute(con, column, kTickerRow, 0x17);

  Cell& entering = CellAt(con, kScreenColumns - 1, kTickerRow);
  entering = MakeCell(0, 0x10);
  // The comment's last character never enters: the cycle's first step
  // already shows character 1, and the test is below the length.
  if (view.TickerPos < song.comment.size()) {
    entering = MakeCell(static_cast<uint8_t>(song.comment[view.TickerPos - 1]), 0x18);
  }
}

void Player::DrawWeightsLine() {
  con.TextAttr = snap.edit_bank == 0 ? 0x07 : 0x08;
  con.WriteAt(8, kWeightsRow, FormatBankWeights(snap.weights, 0));
  con.TextAttr = snap.edit_bank == 1 ? 0x07 : 0x08;
  con.WriteAt(48, kWeightsRow, FormatBankWeights(snap.weights, 8));
}

void Player::DrawPosition() {
  con.TextAttr = 0x07;
  con.WriteAt(kPositionColumn, kPositionRow,
             FormatMinSec(view.ShownRow / RowsPerSecond()) + "/" +
                 FormatMinSec(song.rows / RowsPerSecond()));
}

void Player::DrawVoiceLine(int voice) {
  if (!IsShownVoice(voice)) return;
  const qtn_voice_snapshot& row = snap.voice[voice];
  const unsigned pitchWord = row.pitch_word;
  const uint8_t pulseWidth = static_cast<uint8_t>(row.row_pulse);
  const uint8_t waveform = static_cast<uint8_t>(row.waveform);
  const uint8_t volume = static_cast<uint8_t>(row.row_volume);
  const uint8_t cutoff = static_cast<uint8_t>(row.row_cutoff);

  con.GotoXY(0, static_cast<uint8_t>(kVoiceLineRow + voice));
  con.TextAttr = 0x70;
  con.Write(NumToText(voice + 1));
  con.TextAttr = row.noise ? 0x7F : 0x70;
  if (volume > 0) {
    con.Write(std::string(NoteNames[(row.note & 0xFF) >> 4]) + HexDigits[row.octave & 7]);
  } else {
    con.Write("===");
  }
  con.TextAttr = 0x70;
  con.Write(LeftLevelGlyphs.substr(row.left_level & 3, 1));
  con.Write(FormatHex(pitchWord & 0x7FF, 3));
  con.Write(RightLevelGlyphs.substr(row.right_level & 3, 1));
  con.Write(FormatHexByte(waveform));
  con.TextAttr = 0x71;
  con.Write(FormatHexByte(volume));
  con.TextAttr = 0x72;
  con.Write(FormatHexByte(pulseWidth));
  con.TextAttr = 0x74;
  con.Write(FormatHexByte(cutoff));

  // Three overlapping bars of 0-63 columns: volume (blue), pulse width
  // (green) and the inverse of the cutoff (red), mixed where they overlap.
  for (int j = 0; j < kBarStripLength; ++j) {
    const int bits = (volume / 4 > j ? 1 : 0) | (pulseWidth / 4 > j ? 2 : 0) |
                     ((255 - cutoff) / 4 > j ? 4 : 0);
    con.TextAttr = static_cast<uint8_t>(bits == 0 ? 0x70 : 0x78 + bits);
    con.Write("-");
  }
}

void Player::DrawVoicePanel(int voice) {
  if (!IsShownVoice(voice)) return;
  const int x = voice * view.PanelWidth;
  con.TextAttr = 0x07;
  con.WriteAt(static_cast<uint8_t>(x), kPanelTopRow, view.WidePanels ? kWideLabels : kNarrowLabels);

  const qtn_voice_snapshot& row = snap.voice[voice];
  const uint8_t volume = static_cast<uint8_t>(row.row_volume);
  const uint8_t pulseWidth = static_cast<uint8_t>(row.row_pulse);
  const uint8_t waveform = static_cast<uint8_t>(row.waveform);

  std::string note;
  if (volume > 0) {
    const int name = static_cast<int>((row.note & 0xFF) >> 4);
    note = view.WidePanels ? std::string(NoteNames[name]) : std::string(1, ShortNoteNames[name]);
    note += NumToText(static_cast<int32_t>(row.octave & 7));
  } else {
    note = view.WidePanels ? "===" : "==";
  }
  if (view.WidePanels) note += ' ';
  if (waveform >> 4 == 0) {
    note += "__";
  } else {
    note += pulseWidth < 128 ? "/\\" : "//";
  }

  con.TextAttr = volume <= 47 ? 0x08 : volume <= 127 ? 0x07 : 0x0F;
  con.GotoXY(static_cast<uint8_t>(x), kNoteRow);
  con.Write(note);

  // The bars show what the synthesizer plays: after muting and folding.
  const int first = x + view.BarColumn;
  DrawBar(con, first, static_cast<int>(row.volume & 0xFF) / 8, 1);
  DrawBar(con, first + view.BarSpacing, static_cast<int>(row.pulse & 0xFF) / 8, 2);
  DrawBar(con, first + 2 * view.BarSpacing, (255 - static_cast<int>(row.cutoff & 0xFF)) / 8, 4);
}

void Player::ShowPlayTime() {
  con.TextAttr = 0x07;
  con.WriteAt(kPlayTimeColumn, kPlayTimeRow,
             FormatMinSec(snap.play_time / kPlayTimeUnitsPerSecond) + " ");
  con.Flush();
  // Gone again before anything else draws; the next render writes it anew.
  con.WriteAt(kPlayTimeColumn, kPlayTimeRow, "      ");
}

void Player::FinishPanels() {
  for (int x = 0; x < kScreenColumns; ++x) {
    con.PlotHalfBlock(static_cast<uint8_t>(x), kPanelTopLine, kGrey);
    con.PlotHalfBlock(static_cast<uint8_t>(x), kPanelBottomLine, kGrey);
  }
  con.ClearBackground(kHistoryTopRow, kHistoryRows);

  // Signed: a position behind HistoryRow never scrolls (EndPlayerPass resets).
  const int64_t ahead = int64_t{view.ShownRow} - int64_t{view.HistoryRow};
  if (ahead > view.HistoryLag) {
    view.HistoryRow = view.ShownRow;
    con.ScrollRowsUp(kHistoryTopRow + 1, kHistoryRows - 1);
  }
}

void Player::DrawScope() {
  con.FillRows(kPanelTopRow, kPanelAreaRows, 0x00);
  std::memset(con.PixelBuffer + kScopeFirstLine * kPixelWidth, 0,
              (kScopeLastLine - kScopeFirstLine + 1) * kPixelWidth);

  const uint64_t frames = std::min<uint32_t>(snap.scope_frames, QTN_SCOPE_FRAMES);
  if (view.ScopeDivisor == 0) view.ScopeDivisor = 1;
  for (int x = 0; x < kPixelWidth; ++x) {
    const uint64_t index = x * frames / kPixelWidth;
    int v = snap.scope[index] / view.ScopeDivisor;
    if (std::abs(v) > kScopeMaxAmplitude) {
      // Too loud for the area: one step coarser from here on.
      ++view.ScopeDivisor;
      v = 0;
    }
    con.PixelBuffer[kScopeFirstLine * kPixelWidth + x] = kGrey;
    con.PixelBuffer[kScopeLastLine * kPixelWidth + x] = kGrey;
    con.PixelBuffer[(kScopeCentreLine - v) * kPixelWidth + x] = ScopeColours[std::abs(v) / 16];
    if (x >= kWaveColumn && x < kWaveColumn + 2 * QTN_WAVE_SIZE) {
      const int i = x - kWaveColumn;
      const int sample = snap.waves[i / QTN_WAVE_SIZE][i % QTN_WAVE_SIZE];
      con.PixelBuffer[(kScopeLastLine - sample) * kPixelWidth + x] = kWaveColour;
    }
  }
  con.MarkLinesChanged(kScopeFirstLine, kScopeLastLine + 1);
}

void Player::ResetHistory() {
  // The engine's row now, not the pass's: the key that went back may have
  // moved it since the snapshot.
  view.ShownRow = qtn_player_row(engine);
  view.HistoryRow = view.ShownRow;
  con.FillRows(kPanelTopRow, kPanelAreaRows, 0x00);
  view.ScopeDivisor = 1;
}
