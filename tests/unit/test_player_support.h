#pragma once
// Shared by the player tests: a song's worth of state set up in memory, and
// readers for cells and pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>

#include "app/shell.h"
#include "console/console.h"
#include "test_console_support.h"
#include "player/player_screen.h"
#include "player/player_state.h"
#include "test_engine_support.h"
#include "synth/tables.h"

namespace player_test {

constexpr auto kRelaxed = std::memory_order_relaxed;

inline Cell CellAt(int column, int row) { return TextScreen[row * kScreenColumns + column]; }
inline uint8_t CharAt(int column, int row) { return CellAt(column, row) & 0xFF; }
inline uint8_t AttrAt(int column, int row) { return CellAt(column, row) >> 8; }
inline void PutCell(int column, int row, Cell cell) { TextScreen[row * kScreenColumns + column] = cell; }
inline uint8_t PixelAt(int x, int y) { return PixelBuffer[y * kPixelWidth + x]; }
inline void PutPixel(int x, int y, uint8_t colour) { PixelBuffer[y * kPixelWidth + x] = colour; }

// The characters of `length` cells from (column, row) on.
inline std::string TextAt(int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(CharAt(column + i, row));
  return text;
}

// Number of cells in rows [first, last] that are not the zero cell.
inline int NonZeroCells(int first, int last) {
  int count = 0;
  for (int i = first * kScreenColumns; i < (last + 1) * kScreenColumns; ++i) count += TextScreen[i] != 0;
  return count;
}

inline void FillRowsWith(int first, int last, Cell cell) {
  std::fill(TextScreen + first * kScreenColumns, TextScreen + (last + 1) * kScreenColumns, cell);
}

inline void SetChannel(int voice, uint16_t pitchWord, uint8_t pulseWidth, uint8_t waveform,
                       uint8_t volume, uint8_t cutoff) {
  E->ChannelRows[voice].pitchWord.store(pitchWord, kRelaxed);
  E->ChannelRows[voice].pulseWidth.store(pulseWidth, kRelaxed);
  E->ChannelRows[voice].waveform.store(waveform, kRelaxed);
  E->ChannelRows[voice].volume.store(volume, kRelaxed);
  E->ChannelRows[voice].cutoff.store(cutoff, kRelaxed);
}

inline void SetRegisters(int voice, uint8_t volume, uint8_t pulse, uint8_t cutoff) {
  E->VoiceRegisters[voice].volume.store(volume, kRelaxed);
  E->VoiceRegisters[voice].pulse.store(pulse, kRelaxed);
  E->VoiceRegisters[voice].cutoff.store(cutoff, kRelaxed);
}

inline void SetComment(const std::string& text) {
  E->song.CommentText = text;
  E->song.CommentLength = static_cast<uint16_t>(text.size());
}

// A four-voice song "demo.qtn" at 50 rows per second, 1000 rows, silent
// voices, start-up instrument, empty screen; the player state as at the
// start of a song.
class PlayerTest : public ::testing::Test {
 protected:

  void SetUp() override {
    ResetConsole();

    SongPath = "demo.qtn";
    E->song.VoiceCount = 4;
    E->song.TickRate = 50;
    E->song.RowCount = 1000;
    E->song.LoopRow = 0;
    SetComment("");
    E->CurrentRow.store(0, kRelaxed);
    for (int voice = 0; voice < kMaxVoices; ++voice) {
      SetChannel(voice, 0, 0, 0, 0, 0);
      SetRegisters(voice, 0, 0, 0);
      E->VoiceMuted[voice].store(false, kRelaxed);
    }
    E->FoldPulse.store(false, kRelaxed);
    E->PlayTime.store(0, kRelaxed);
    E->ScopeFrames.store(kAudioBufferFrames, kRelaxed);
    for (auto& sample : E->ScopeBuffer) sample.store(0, kRelaxed);

    E->EditBank = 0;
    E->LoadDefaultInstrument();

    QuitRequested = false;
    ShownRow = 0;
    HistoryRow = 0;
    HistoryLag = 2;
    ShowPanels = true;
    TickerPhase = 0;
    TickerPos = 0;
    ScopeDivisor = 1;
  }

  // The frame of a song with `voices` voices, which also sets the layout.
  static void StartScreen(int voices) {
    E->song.VoiceCount = static_cast<uint8_t>(voices);
    DrawPlayerFrame();
  }
};

}  // namespace player_test
