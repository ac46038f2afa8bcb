#pragma once
// Shared by the player tests: a player as the program owns one (a console,
// an engine at the player's rate behind qtn.h, the offline device), song
// files built in memory, and readers for cells and pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "player/audio_output.h"
#include "player/player_screen.h"
#include "player/player_state.h"
#include "qtn.h"
#include "test_console_support.h"

namespace player_test {

struct EngineDeleter {
  void operator()(qtn_player* engine) const { qtn_player_free(engine); }
};

// What the program's start makes for the player.
struct PlayerRig {
  PlayerRig() : engine(qtn_player_new(QTN_PLAYER_RATE, nullptr)), audio(engine.get()), player(ResetConsole(), audio) {}
  std::unique_ptr<qtn_player, EngineDeleter> engine;
  AudioOutput audio;
  Player player;
};

inline std::unique_ptr<PlayerRig> rig;

inline Player& P() { return rig->player; }
inline PlayerView& V() { return rig->player.view; }
inline qtn_snapshot& S() { return rig->player.snap; }
inline qtn_player* Engine() { return rig->engine.get(); }

inline Cell CellAt(int column, int row) { return con().TextScreen[row * kScreenColumns + column]; }
inline uint8_t CharAt(int column, int row) { return CellAt(column, row) & 0xFF; }
inline uint8_t AttrAt(int column, int row) { return CellAt(column, row) >> 8; }
inline void PutCell(int column, int row, Cell cell) { con().TextScreen[row * kScreenColumns + column] = cell; }
inline uint8_t PixelAt(int x, int y) { return con().PixelBuffer[y * kPixelWidth + x]; }
inline void PutPixel(int x, int y, uint8_t colour) { con().PixelBuffer[y * kPixelWidth + x] = colour; }

// The characters of `length` cells from (column, row) on.
inline std::string TextAt(int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(CharAt(column + i, row));
  return text;
}

// Number of cells in rows [first, last] that are not the zero cell.
inline int NonZeroCells(int first, int last) {
  int count = 0;
  for (int i = first * kScreenColumns; i < (last + 1) * kScreenColumns; ++i) count += con().TextScreen[i] != 0;
  return count;
}

inline void FillRowsWith(int first, int last, Cell cell) {
  std::fill(con().TextScreen + first * kScreenColumns, con().TextScreen + (last + 1) * kScreenColumns, cell);
}

// The row of `voice` in the pass's snapshot, as the last tick fetched it
// from a row of the song.
inline void SetChannel(int voice, uint16_t pitchWord, uint8_t pulseWidth, uint8_t waveform, uint8_t volume,
                       uint8_t cutoff) {
  qtn_voice_snapshot& v = S().voice[voice];
  v.pitch_word = pitchWord;
  v.note = pitchWord & 0xFF;
  v.octave = (pitchWord >> 8) & 7;
  v.noise = (pitchWord >> 11) & 1;
  v.right_level = (pitchWord >> 12) & 3;
  v.left_level = pitchWord >> 14;
  v.row_pulse = pulseWidth;
  v.waveform = waveform;
  v.row_volume = volume;
  v.row_cutoff = cutoff;
}

// The sounding registers of `voice` in the pass's snapshot.
inline void SetRegisters(int voice, uint8_t volume, uint8_t pulse, uint8_t cutoff) {
  S().voice[voice].volume = volume;
  S().voice[voice].pulse = pulse;
  S().voice[voice].cutoff = cutoff;
}

inline void SetComment(const std::string& text) { P().song.comment = text; }

// A plain interleaved song file: `rows` rows of `voices` voices, each voice
// of a row the same (pitchWord, pulse, waveform, volume, cutoff).
struct SongShape {
  int voices = 4;
  uint32_t rows = 1000;
  uint16_t tickRate = 50;
  uint32_t loopRow = 0;
  std::string comment;
  uint16_t pitchWord = 0x0320;
  uint8_t pulse = 0x40, waveform = 0, volume = 100, cutoff = 0xF0;
};

inline std::vector<uint8_t> SongBytes(const SongShape& shape) {
  std::vector<uint8_t> file = {'O', 'R', 'B', static_cast<uint8_t>(shape.voices | 0x10)};
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(shape.tickRate, 2);
  put(shape.loopRow, 4);
  put(static_cast<uint32_t>(shape.comment.size()), 2);
  put(0, 4);
  file.insert(file.end(), shape.comment.begin(), shape.comment.end());
  for (uint32_t row = 0; row < shape.rows; ++row) {
    for (int voice = 0; voice < shape.voices; ++voice) {
      put(shape.pitchWord, 2);
      file.insert(file.end(), {shape.pulse, shape.waveform, shape.volume, shape.cutoff});
    }
  }
  return file;
}

// Loads `shape` into the test's engine, as the player does from a file.
inline void LoadSong(const SongShape& shape) {
  const std::vector<uint8_t> bytes = SongBytes(shape);
  ASSERT_EQ(qtn_player_load(Engine(), bytes.data(), bytes.size()), QTN_OK);
}

inline uint32_t EngineRow() { return qtn_player_row(Engine()); }

inline void SeekRow(uint32_t row) { ASSERT_EQ(qtn_player_seek_row(Engine(), row), QTN_OK); }

// A new player for every test, as a program start makes it; the screen
// tests draw from the song facts and snapshot they set themselves: a
// four-voice song "demo.qtn" at 50 rows per second, 1000 rows, silent
// voices, the start-up instrument, an empty screen; the view as at the
// start of a song. The engine holds the same song (loop row 0) for the
// tests that play it.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<PlayerRig>();
    ASSERT_NE(Engine(), nullptr);
    LoadSong(SongShape{});
    ASSERT_EQ(qtn_player_snapshot(Engine(), &S()), QTN_OK);
    for (int voice = 0; voice < QTN_MAX_VOICES; ++voice) {
      SetChannel(voice, 0, 0, 0, 0, 0);
      SetRegisters(voice, 0, 0, 0);
    }
    S().play_time = 0;
    S().scope_frames = QTN_SCOPE_FRAMES;
    std::fill(std::begin(S().scope), std::end(S().scope), int16_t{0});

    P().song.path = "demo.qtn";
    P().song.voices = 4;
    P().song.tickRate = 50;
    P().song.rows = 1000;
    SetComment("");

    V().HistoryLag = 2;
  }
  void TearDown() override { rig.reset(); }

  // The frame of a song with `voices` voices, which also sets the layout.
  static void StartScreen(int voices) {
    P().song.voices = static_cast<unsigned>(voices);
    P().DrawPlayerFrame();
  }
};

}  // namespace player_test
