// The player's keys, the song start and whole display passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/unit/test_player_support.h"

namespace player_test {
namespace {

constexpr uint16_t kLeftShift = 0x0001;
constexpr uint16_t kRightShift = 0x0002;
constexpr uint16_t kLeftAlt = 0x0100;
constexpr uint16_t kRightAlt = 0x0200;
constexpr uint16_t kSampleWordForPass = 0x0320;  // D-3

std::array<uint8_t, kInstrumentWaveSize> Waves() {
  std::array<uint8_t, kInstrumentWaveSize> waves{};
  for (int i = 0; i < kInstrumentWaveSize; ++i) waves[i] = E->InstrumentWaves[i].load();
  return waves;
}

void SpoilWaves() {
  for (auto& sample : E->InstrumentWaves) sample.store(0);
}

// The waves that BuildInstrumentWaves makes of the current weights.
std::array<uint8_t, kInstrumentWaveSize> RebuiltWaves() {
  const auto before = Waves();
  E->BuildInstrumentWaves();
  const auto rebuilt = Waves();
  for (int i = 0; i < kInstrumentWaveSize; ++i) E->InstrumentWaves[i].store(before[i]);
  return rebuilt;
}

std::array<uint8_t, kWeightCount> Weights() {
  std::array<uint8_t, kWeightCount> weights{};
  std::copy(std::begin(E->HarmonicWeights), std::end(E->HarmonicWeights), weights.begin());
  return weights;
}

using PlayerKeys = PlayerTest;

TEST_F(PlayerKeys, SeeksMoveOneSecondAndStopAtTheEdges) {
  struct SeekCase {
    uint32_t key;
    uint32_t from;
    uint32_t to;
  };
  // 50 rows per second, 1000 rows, LoopRow 500.
  const SeekCase cases[] = {
      {kKeyRight, 0, 50},    {kKeyRight, 949, 999}, {kKeyRight, 950, 0},  // not to E->song.LoopRow
      {kKeyRight, 999, 0},   {kKeyLeft, 100, 50},   {kKeyLeft, 51, 1},
      {kKeyLeft, 50, 0},     {kKeyLeft, 7, 0},      {kKeyLeft, 0, 0},
      {kKeyReturn, 700, 0},
  };
  E->song.LoopRow = 500;
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " from " + std::to_string(c.from));
    E->CurrentRow.store(c.from);
    EXPECT_EQ(HandlePlayerKey(c.key, 0), KeyAction::None);
    EXPECT_EQ(E->CurrentRow.load(), c.to);
    // Modifiers change nothing for these keys, Alt+Return aside.
    E->CurrentRow.store(c.from);
    HandlePlayerKey(c.key, c.key == kKeyReturn ? kLeftShift : kLeftAlt | kLeftShift);
    EXPECT_EQ(E->CurrentRow.load(), c.to);
  }
}

TEST_F(PlayerKeys, SeekForwardNearTheLargestRowCount) {
  E->song.RowCount = 0xFFFFFFFFu;
  E->song.TickRate = 65535;
  E->CurrentRow.store(0xFFFFFFF0u);
  HandlePlayerKey(kKeyRight, 0);
  EXPECT_EQ(E->CurrentRow.load(), 0u);
}

TEST_F(PlayerKeys, AltReturnAsksForFullScreenAndKeepsPlaying) {
  for (const uint16_t alt : {kLeftAlt, kRightAlt, static_cast<uint16_t>(kLeftAlt | kRightShift)}) {
    E->CurrentRow.store(300);
    EXPECT_EQ(HandlePlayerKey(kKeyReturn, alt), KeyAction::ToggleFullScreen) << alt;
    EXPECT_EQ(E->CurrentRow.load(), 300u);
  }
}

TEST_F(PlayerKeys, LagKeysStopAtTheirLimits) {
  struct LagCase {
    uint32_t key;
    uint8_t from;
    uint8_t to;
  };
  const LagCase cases[] = {
      {kKeyUp, 0, 0}, {kKeyUp, 5, 4}, {kKeyUp, 255, 254},
      {kKeyDown, 255, 255}, {kKeyDown, 2, 3}, {kKeyDown, 0, 1},
  };
  for (const LagCase& c : cases) {
    HistoryLag = c.from;
    HandlePlayerKey(c.key, 0);
    EXPECT_EQ(HistoryLag, c.to) << c.key << " from " << static_cast<int>(c.from);
  }
}

TEST_F(PlayerKeys, DigitsStepTheEditedBankAndWrapWithShift) {
  struct DigitCase {
    uint8_t bank;
    uint32_t key;
    uint16_t modifiers;
    uint8_t before;
    uint8_t after;
  };
  const DigitCase cases[] = {
      {0, '1', kLeftShift, 0, 63},  {0, '8', 0, 63, 0},        {0, '3', 0, 15, 16},
      {8, '1', kRightShift, 0, 63}, {8, '8', kLeftAlt, 12, 13}, {8, '5', kLeftShift, 44, 43},
  };
  for (const DigitCase& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + " bank " + std::to_string(c.bank));
    E->LoadHarmonicPreset(0);
    E->EditBank = c.bank;
    const int index = c.bank + static_cast<int>(c.key - '1');
    E->HarmonicWeights[index] = c.before;
    auto expected = Weights();
    expected[index] = c.after;
    HandlePlayerKey(c.key, c.modifiers);
    EXPECT_EQ(Weights(), expected);  // the other bank untouched
  }
  // '0' and '9' are not harmonic keys.
  E->LoadHarmonicPreset(0);
  const auto before = Weights();
  HandlePlayerKey('0', 0);
  HandlePlayerKey('9', kLeftShift);
  EXPECT_EQ(Weights(), before);
}

TEST_F(PlayerKeys, InstrumentKeys) {
  struct PresetCase {
    uint32_t key;
    int preset;
  };
  for (const PresetCase c : {PresetCase{'x', 0}, PresetCase{'c', 1}, PresetCase{'v', 2}}) {
    E->ClearBank(0);
    E->ClearBank(1);
    HandlePlayerKey(c.key, 0);
    EXPECT_TRUE(std::equal(std::begin(E->HarmonicWeights), std::end(E->HarmonicWeights),
                           HarmonicPresets[c.preset]))
        << static_cast<char>(c.key);
  }

  E->LoadHarmonicPreset(0);
  HandlePlayerKey('q', 0);
  EXPECT_EQ(std::count(E->HarmonicWeights, E->HarmonicWeights + 8, 0), 8);
  EXPECT_EQ(E->HarmonicWeights[8], 63);
  E->LoadHarmonicPreset(0);
  HandlePlayerKey('w', kLeftShift);
  EXPECT_EQ(E->HarmonicWeights[0], 31);
  EXPECT_EQ(std::count(E->HarmonicWeights + 8, E->HarmonicWeights + 16, 0), 8);

  E->LoadHarmonicPreset(0);
  HandlePlayerKey('t', 0);
  const uint8_t swapped[16] = {31, 32, 15, 32, 12, 32, 11, 32, 63, 32, 47, 32, 44, 32, 43, 32};
  EXPECT_TRUE(std::equal(std::begin(E->HarmonicWeights), std::end(E->HarmonicWeights), swapped));

  // Randomising touches its bank only and stays within 0-63.
  for (const uint32_t key : {'e', 'r'}) {
    E->ClearBank(0);
    E->ClearBank(1);
    E->HarmonicWeights[key == 'e' ? 8 : 0] = 7;
    const int bank = key == 'e' ? 0 : 8;
    const int other = 8 - bank;
    for (int draw = 0; draw < 5; ++draw) HandlePlayerKey(key, 0);
    EXPECT_GT(std::count_if(E->HarmonicWeights + bank, E->HarmonicWeights + bank + 8,
                            [](uint8_t w) { return w != 0; }),
              0);
    EXPECT_TRUE(std::all_of(E->HarmonicWeights, E->HarmonicWeights + 16, [](uint8_t w) { return w < 64; }));
    EXPECT_EQ(E->HarmonicWeights[other], 7);
    EXPECT_EQ(std::count(E->HarmonicWeights + other + 1, E->HarmonicWeights + other + 8, 0), 7);
  }

  struct WaveCase {
    uint32_t key;
    int bank;
    const uint8_t* wave;
  };
  const WaveCase waves[] = {
      {'a', 0, E->ShiftedSineWave}, {'s', 0, E->SineWave}, {'d', 1, E->ShiftedSineWave}, {'f', 1, E->SineWave}};
  ASSERT_NE(std::memcmp(E->SineWave, E->ShiftedSineWave, kSourceWaveSize), 0);
  for (const WaveCase& c : waves) {
    E->SetBaseWave(0, c.wave == E->SineWave ? E->ShiftedSineWave : E->SineWave);
    E->SetBaseWave(1, c.wave == E->SineWave ? E->ShiftedSineWave : E->SineWave);
    HandlePlayerKey(c.key, 0);
    EXPECT_EQ(std::memcmp(E->BaseWaves[c.bank], c.wave, kSourceWaveSize), 0) << static_cast<char>(c.key);
    EXPECT_NE(std::memcmp(E->BaseWaves[1 - c.bank], c.wave, kSourceWaveSize), 0) << static_cast<char>(c.key);
  }

  E->EditBank = 0;
  HandlePlayerKey(kKeySpace, 0);
  EXPECT_EQ(E->EditBank, 8);
  HandlePlayerKey(kKeySpace, kLeftShift);
  EXPECT_EQ(E->EditBank, 0);
}

TEST_F(PlayerKeys, MuteAndFoldToggles) {
  const uint32_t muteKeys[3] = {'i', 'o', 'p'};
  for (int voice = 0; voice < 3; ++voice) {
    HandlePlayerKey(muteKeys[voice], 0);
    for (int v = 0; v < kMaxVoices; ++v) EXPECT_EQ(E->VoiceMuted[v].load(), v == voice) << voice;
    HandlePlayerKey(muteKeys[voice], kLeftShift);
    EXPECT_FALSE(E->VoiceMuted[voice].load());
  }
  HandlePlayerKey(kKeyBackspace, 0);
  EXPECT_TRUE(E->FoldPulse.load());
  HandlePlayerKey(kKeyBackspace, kLeftAlt);
  EXPECT_FALSE(E->FoldPulse.load());
}

TEST_F(PlayerKeys, EveryKeyRebuildsTheWaves) {
  E->LoadHarmonicPreset(1);  // weights the waves do not show yet
  const auto expected = RebuiltWaves();
  for (const uint32_t key : {kKeyEscape, uint32_t{'z'}, uint32_t{'1'} - 1, kKeyHome, uint32_t{0}}) {
    SCOPED_TRACE(key);
    SpoilWaves();
    const uint8_t weight = E->HarmonicWeights[0];
    HandlePlayerKey(key, 0);
    EXPECT_EQ(Waves(), expected);
    EXPECT_EQ(E->HarmonicWeights[0], weight);
  }
  EXPECT_TRUE(QuitRequested);  // Escape, and only that
  QuitRequested = false;
  HandlePlayerKey('z', 0);
  EXPECT_FALSE(QuitRequested);

  // A weight key's change is in the waves at once.
  SpoilWaves();
  HandlePlayerKey('2', 0);
  EXPECT_EQ(Waves(), RebuiltWaves());
  EXPECT_NE(Waves(), expected);
}

TEST_F(PlayerKeys, TabSwitchesViewsAndClearsTheArea) {
  StartScreen(4);
  for (const bool panelsBefore : {true, false}) {
    ShowPanels = panelsBefore;
    FillRowsWith(16, 49, 0x1E5A);
    std::fill(std::begin(PixelBuffer), std::end(PixelBuffer), uint8_t{9});
    HandlePlayerKey(kKeyTab, 0);
    EXPECT_EQ(ShowPanels, !panelsBefore);
    EXPECT_EQ(NonZeroCells(17, 49), 0);
    EXPECT_EQ(CellAt(0, 16), 0x1E5A);
    for (int y = 0; y < 400; ++y) {
      const uint8_t expected = y >= 136 && y <= 391 ? 0 : 9;
      ASSERT_EQ(PixelAt(0, y), expected) << y;
      ASSERT_EQ(PixelAt(639, y), expected) << y;
    }
  }
}

// ---- Song start ------------------------------------------------------------------

using PlayerSongStart = PlayerTest;

TEST_F(PlayerSongStart, ResetKeepsWhatCarriesOver) {
  HistoryLag = 40;
  E->CurrentRow.store(77);
  ShownRow = 70;
  HistoryRow = 60;
  TickerPhase = 2;
  TickerPos = 33;
  ShowPanels = false;
  E->EditBank = 8;
  E->FoldPulse.store(true);
  E->VoiceMuted[1].store(true);
  E->PlayTime.store(123456);
  ResetPlayerForSong();
  EXPECT_EQ(HistoryLag, 2);
  EXPECT_EQ(E->CurrentRow.load(), 0u);
  EXPECT_EQ(ShownRow, 0u);
  EXPECT_EQ(HistoryRow, 0u);
  EXPECT_EQ(TickerPhase, 0);
  EXPECT_EQ(TickerPos, 0u);
  EXPECT_FALSE(ShowPanels);
  EXPECT_EQ(E->EditBank, 8);
  EXPECT_TRUE(E->FoldPulse.load());
  EXPECT_TRUE(E->VoiceMuted[1].load());
  EXPECT_EQ(E->PlayTime.load(), 123456u);
}

TEST_F(PlayerSongStart, ScreenAndVoicesReady) {
  E->song.VoiceCount = 3;
  for (int voice = 0; voice < kMaxVoices; ++voice) E->VoiceRegisters[voice].phase.store(0x12345678);
  ScopeDivisor = 40;
  PrepareSongScreen();
  EXPECT_EQ(PanelWidth, 26);
  EXPECT_EQ(CellAt(0, 10), 0x0FDF);
  EXPECT_EQ(ScopeDivisor, 1);
  for (int voice = 0; voice < 3; ++voice) EXPECT_EQ(E->VoiceRegisters[voice].phase.load(), 0u) << voice;
}

TEST_F(PlayerSongStart, AudioFailureLinesAtTheCursor) {
  StartScreen(4);
  FillRowsWith(20, 21, 0x1E5A);
  ConGotoXY(0, 20);
  TextAttr = 0x0C;
  ShowAudioFailure("No available audio device");
  const std::string first = "?Audio: No available audio device  ERROR";
  const std::string second = "..press any key to continue..";
  EXPECT_EQ(TextAt(0, 20, static_cast<int>(first.size())), first);
  EXPECT_EQ(TextAt(0, 21, static_cast<int>(second.size())), second);
  EXPECT_EQ(AttrAt(0, 20), 0x0C);
  EXPECT_EQ(CellAt(static_cast<int>(first.size()), 20), 0x1E5A);  // not cleared
  EXPECT_EQ(CursorRow, 22);
  EXPECT_TRUE(std::equal(std::begin(TextScreen), std::end(TextScreen), ShadowScreen));
}

// ---- Whole passes -----------------------------------------------------------------

using PlayerPasses = PlayerTest;

TEST_F(PlayerPasses, TickerMovesEveryThirdPass) {
  StartScreen(4);
  SetComment("AB");
  DrawPlayerPass();
  DrawPlayerPass();
  EXPECT_EQ(CellAt(79, 4), 0x0700);  // as the frame left it
  EXPECT_EQ(TickerPos, 0u);
  DrawPlayerPass();
  EXPECT_EQ(TickerPos, 1u);
  EXPECT_EQ(CellAt(79, 4), 0x1800 | 'A');
  EXPECT_EQ(TickerPhase, 0);
  for (int pass = 0; pass < 3; ++pass) DrawPlayerPass();
  EXPECT_EQ(TickerPos, 2u);
}

TEST_F(PlayerPasses, PanelPassDrawsEverythingAndRendersOnce) {
  StartScreen(4);
  SetChannel(0, kSampleWordForPass, 0x40, 0, 100, 0xF0);
  SetRegisters(0, 100, 0x40, 0xF0);
  E->CurrentRow.store(250);
  E->PlayTime.store(61u * 300000);
  E->EditBank = 8;
  DrawPlayerPass();
  EXPECT_EQ(ShownRow, 250u);
  EXPECT_EQ(TextAt(0, 0, 2), "03");
  EXPECT_EQ(TextAt(69, 1, 11), "00:05/00:20");
  EXPECT_EQ(AttrAt(48, 16), 0x07);
  EXPECT_EQ(TextAt(0, 7, 4), "1D-3");
  EXPECT_EQ(TextAt(0, 10, 4), "4===");
  EXPECT_EQ(ShadowScreen[17 * 80 + 60], 0x0700 | 'F');  // rendered before the frame line
  EXPECT_EQ(TextAt(0, 48, 6), "D-3 __");
  // Rendered with the bars and the play time; after the render the bars are
  // gone again and the frame lines are in place for the next render.
  EXPECT_EQ(ShadowScreen[48 * 80 + 7] >> 12, 1);
  std::string shownTime;
  for (int column = 74; column < 79; ++column) shownTime += static_cast<char>(ShadowScreen[49 * 80 + column] & 0xFF);
  EXPECT_EQ(shownTime, "01:01");
  EXPECT_EQ(CellAt(7, 48) >> 12, 0);
  EXPECT_EQ(CharAt(30, 17), 0xDF);
  EXPECT_EQ(CharAt(30, 49), 0xDF);
  EXPECT_EQ(PixelAt(0, 391), 0);  // no scope
}

TEST_F(PlayerPasses, ScopePassDrawsNoPanels) {
  StartScreen(4);
  ShowPanels = false;
  SetChannel(0, kSampleWordForPass, 0x40, 0, 100, 0xF0);
  SetRegisters(0, 100, 0x40, 0xF0);
  DrawPlayerPass();
  EXPECT_EQ(TextAt(0, 7, 4), "1D-3");
  EXPECT_EQ(ShadowScreen[49 * 80 + 74] & 0xFF, '0');  // the play time was rendered
  EXPECT_EQ(NonZeroCells(17, 49), 0);  // and the area is black again for the pixels
  EXPECT_EQ(PixelAt(0, 136), 7);
  EXPECT_EQ(PixelAt(0, 264), 2);
}

TEST_F(PlayerPasses, HistoryGrowsThenResetsWhenThePositionGoesBack) {
  StartScreen(1);
  HistoryLag = 0;
  SetChannel(0, kSampleWordForPass, 0, 0, 100, 0xFF);
  DrawPlayerPass();
  EndPlayerPass();
  EXPECT_EQ(CharAt(0, 47), 0);  // no movement yet, no scroll

  const char* notes[] = {"E-3 __", "F#3 __", "G-3 __"};
  const uint16_t words[] = {0x0340, 0x0370, 0x0380};
  for (int pass = 0; pass < 3; ++pass) {
    E->CurrentRow.store(pass + 1);
    SetChannel(0, words[pass], 0, 0, 100, 0xFF);
    DrawPlayerPass();
    EndPlayerPass();
  }
  EXPECT_EQ(HistoryRow, 3u);
  EXPECT_EQ(TextAt(0, 45, 6), notes[0]);
  EXPECT_EQ(TextAt(0, 46, 6), notes[1]);
  EXPECT_EQ(TextAt(0, 47, 6), notes[2]);
  for (int column = 0; column < 6; ++column) {  // the lines keep their colour
    EXPECT_EQ(AttrAt(column, 45), 0x07) << column;
    EXPECT_EQ(AttrAt(column, 47), 0x07) << column;
  }

  // The position holds: no further line.
  DrawPlayerPass();
  EndPlayerPass();
  EXPECT_EQ(TextAt(0, 45, 6), notes[0]);

  // Enter restarts: the pass sees row 0 below HistoryRow and starts over.
  ScopeDivisor = 12;
  HandlePlayerKey(kKeyReturn, 0);
  DrawPlayerPass();
  EndPlayerPass();
  EXPECT_EQ(HistoryRow, 0u);
  EXPECT_EQ(ShownRow, 0u);
  EXPECT_EQ(ScopeDivisor, 1);
  EXPECT_EQ(NonZeroCells(17, 49), 0);
}

TEST_F(PlayerPasses, BadSongValuesStayOnTheScreen) {
  for (const uint8_t voices : {0, 9, 15, 255}) {
    SCOPED_TRACE(static_cast<int>(voices));
    E->song.VoiceCount = voices;
    E->song.TickRate = 0;
    DrawPlayerFrame();
    for (int pass = 0; pass < 3; ++pass) DrawPlayerPass();
    ShowPanels = !ShowPanels;
    DrawPlayerPass();
    DrawVoiceLine(voices);
    DrawVoicePanel(-1);
    EndPlayerPass();
    const int shown = std::clamp<int>(voices, 1, 8);
    EXPECT_EQ(PanelWidth, 80 / shown);
    EXPECT_EQ(CellAt(0, 7 + shown), 0x0FDF);
    EXPECT_EQ(TextAt(69, 1, 11), "00:00/16:40");  // E->song.TickRate 0 taken as 1
  }
}

}  // namespace
}  // namespace player_test
