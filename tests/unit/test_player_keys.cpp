// The player's keys, the song start and whole display passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "failure/failure.h"
#include "tests/unit/test_player_support.h"

namespace player_test {
namespace {

// Drives a player through its keys, its song loading and its draw passes, then checks the result
// in the engine, the view, the console's cells and pixels, and the last render. Each test starts
// from the fresh rig its fixture makes, reached through the shared accessors. Key tests read the
// engine back directly, since keys act on it at once. Screen tests mostly write the snapshot by
// hand and call DrawPass, which draws it as it stands; DrawPlayerPass first refills the snapshot
// from the engine, so hand-set values do not survive it.
constexpr uint16_t kLeftShift = 0x0001;
constexpr uint16_t kRightShift = 0x0002;
constexpr uint16_t kLeftAlt = 0x0100;
constexpr uint16_t kRightAlt = 0x0200;
constexpr uint16_t kSampleWordForPass = 0x0320;  // D-3

using Waves = std::array<std::array<uint8_t, QTN_WAVE_SIZE>, 2>;
using Weights = std::array<uint8_t, 16>;

// The instrument's waves as the screen gets them.
Waves WavesOf(qtn_player* engine) {
  // Value-initialised, so the waves come back as zeros if the call fails. The check is an EXPECT
  // because gtest's ASSERT macros need a function that returns void.
  auto snapshot = std::make_unique<qtn_snapshot>();
  EXPECT_EQ(qtn_player_snapshot(engine, snapshot.get()), QTN_OK);
  Waves waves{};
  for (int bank = 0; bank < 2; ++bank) std::copy(std::begin(snapshot->waves[bank]), std::end(snapshot->waves[bank]), waves[bank].begin());
  return waves;
}

Waves CurrentWaves() { return WavesOf(Engine()); }

Weights CurrentWeights() {
  Weights weights{};
  qtn_player_weights(Engine(), weights.data());
  return weights;
}

// The weights call returns the edit bank, so the weights themselves go to a temporary, which lives
// until the end of the full expression.
int EditBank() { return qtn_player_weights(Engine(), Weights{}.data()); }

void SetEditBank(int bank) {
  // The engine offers a toggle only, so the bank is read first. A failed ASSERT leaves this
  // helper, not the test that called it.
  if (EditBank() != bank) qtn_player_toggle_edit_bank(Engine());
  ASSERT_EQ(EditBank(), bank);
}

// Steps weight `index` (0-15) to `value` through the library's own edit,
// leaving the edit bank as it was.
void SetWeight(int index, uint8_t value) {
  const int bank = EditBank();
  // Weights 0-7 belong to bank 0 and 8-15 to bank 1, while the engine counts harmonics within the
  // edited bank: index 11 is harmonic 3 of bank 1.
  SetEditBank(index / 8);
  // Weights run from 0 to 63 and wrap, so at most 63 steps reach a wanted value from anywhere. The
  // bound ends the loop for a value above 63, which the next check then reports.
  for (int step = 0; step < 64 && CurrentWeights()[index] != value; ++step) qtn_player_step_harmonic(Engine(), index % 8, 0);
  ASSERT_EQ(CurrentWeights()[index], value);
  SetEditBank(bank);
}

void ClearBanks() {
  qtn_player_clear_bank(Engine(), 0);
  qtn_player_clear_bank(Engine(), 1);
}

// One row per preset number, the first eight weights for the lower bank and the last eight for the
// upper. Other tests lean on entries of preset 0, such as 31 at index 0 and 63 at index 8.
constexpr Weights kPresets[3] = {
    {31, 0, 15, 0, 12, 0, 11, 0, 63, 0, 47, 0, 44, 0, 43, 0},
    {15, 0, 1, 0, 0, 0, 0, 0, 63, 14, 37, 34, 0, 0, 0, 0},
    {0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0},
};

using PlayerKeys = PlayerTest;

TEST_F(PlayerKeys, SeeksMoveOneSecondAndStopAtTheEdges) {
  struct SeekCase {
    uint32_t key;
    uint32_t from;
    uint32_t to;
  };
  // 50 rows per second, 1000 rows, loop row 500.
  const SeekCase cases[] = {
      {kKeyRight, 0, 50},    {kKeyRight, 949, 999}, {kKeyRight, 950, 0},  // not to the loop row
      {kKeyRight, 999, 0},   {kKeyLeft, 100, 50},   {kKeyLeft, 51, 1},
      {kKeyLeft, 50, 0},     {kKeyLeft, 7, 0},      {kKeyLeft, 0, 0},
      {kKeyReturn, 700, 0},
  };
  SongShape shape;
  // Away from 0, so that running past the end to row 0 can be told from a jump to the loop row. At
  // 50 rows per second 949 + 50 = 999 is still the last row, while 950 + 50 = 1000 is past it.
  shape.loopRow = 500;
  LoadSong(shape);
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " from " + std::to_string(c.from));
    SeekRow(c.from);
    EXPECT_EQ(P().HandleKey(c.key, 0), KeyAction::None);
    EXPECT_EQ(EngineRow(), c.to);
    // Modifiers change nothing for these keys, Alt+Return aside.
    SeekRow(c.from);
    P().HandleKey(c.key, c.key == kKeyReturn ? kLeftShift : kLeftAlt | kLeftShift);
    EXPECT_EQ(EngineRow(), c.to);
  }
}

// At 48000 ticks per second a one-second seek is 48000 rows: 1999 + 48000 = 49999 is the last row,
// and 2000 + 48000 = 50000 runs past the end and gives row 0.
TEST_F(PlayerKeys, SeekForwardAtTheHighestTickRate) {
  SongShape shape;
  shape.voices = 1;
  shape.rows = 50000;
  shape.tickRate = 48000;
  LoadSong(shape);
  SeekRow(1999);
  P().HandleKey(kKeyRight, 0);
  EXPECT_EQ(EngineRow(), 49999u);
  SeekRow(2000);
  P().HandleKey(kKeyRight, 0);
  EXPECT_EQ(EngineRow(), 0u);
}

TEST_F(PlayerKeys, AltReturnAsksForFullScreenAndKeepsPlaying) {
  // The cast is needed because `|` yields an int, and the braced list must have a single element
  // type.
  for (const uint16_t alt : {kLeftAlt, kRightAlt, static_cast<uint16_t>(kLeftAlt | kRightShift)}) {
    // A row other than 0 shows that the key did not also restart the song, as plain Return does.
    SeekRow(300);
    EXPECT_EQ(P().HandleKey(kKeyReturn, alt), KeyAction::ToggleFullScreen) << alt;
    EXPECT_EQ(EngineRow(), 300u);
  }
}

// Up lowers the lag and Down raises it. The ends hold at 0 and 255 instead of wrapping round to
// each other.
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
    V().HistoryLag = c.from;
    P().HandleKey(c.key, 0);
    EXPECT_EQ(V().HistoryLag, c.to) << c.key << " from " << static_cast<int>(c.from);
  }
}

// Either Shift steps a weight down and no Shift steps it up; Alt does not count. The wrap is 0 to
// 63 going down and 63 to 0 going up.
TEST_F(PlayerKeys, DigitsStepTheEditedBankAndWrapWithShift) {
  struct DigitCase {
    int bank;
    uint32_t key;
    uint16_t modifiers;
    uint8_t before;
    uint8_t after;
  };
  const DigitCase cases[] = {
      {0, '1', kLeftShift, 0, 63},  {0, '8', 0, 63, 0},        {0, '3', 0, 15, 16},
      {1, '1', kRightShift, 0, 63}, {1, '8', kLeftAlt, 12, 13}, {1, '5', kLeftShift, 44, 43},
  };
  for (const DigitCase& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + " bank " + std::to_string(c.bank));
    // Reloaded for each case so that earlier edits do not pile up.
    qtn_player_load_preset(Engine(), 0);
    SetEditBank(c.bank);
    // Key '5' in bank 1 gives 8 + 4 = 12, the entry that holds 44 in preset 0.
    const int index = 8 * c.bank + static_cast<int>(c.key - '1');
    SetWeight(index, c.before);
    // The whole set is compared with a single entry changed, so a stray edit in either bank shows.
    auto expected = CurrentWeights();
    expected[index] = c.after;
    P().HandleKey(c.key, c.modifiers);
    EXPECT_EQ(CurrentWeights(), expected);  // the other bank untouched
  }
  // '0' and '9' are not harmonic keys.
  qtn_player_load_preset(Engine(), 0);
  // With '1' as harmonic 0, these two keys lie just outside the range, at -1 and 8; the latter
  // would land in the other bank if it were taken.
  const auto before = CurrentWeights();
  P().HandleKey('0', 0);
  P().HandleKey('9', kLeftShift);
  EXPECT_EQ(CurrentWeights(), before);
}

TEST_F(PlayerKeys, InstrumentKeys) {
  struct PresetCase {
    uint32_t key;
    int preset;
  };
  for (const PresetCase c : {PresetCase{'x', 0}, PresetCase{'c', 1}, PresetCase{'v', 2}}) {
    // Emptied first, so the weights seen afterwards must come from the key.
    ClearBanks();
    P().HandleKey(c.key, 0);
    EXPECT_EQ(CurrentWeights(), kPresets[c.preset]) << static_cast<char>(c.key);
  }

  qtn_player_load_preset(Engine(), 0);
  // 'q' empties the lower bank and 'w' the upper. Preset 0 has non-zero weights in both, so the
  // bank that must stay can be recognised by its first weight.
  P().HandleKey('q', 0);
  Weights w = CurrentWeights();
  EXPECT_EQ(std::count(w.begin(), w.begin() + 8, 0), 8);
  EXPECT_EQ(w[8], 63);
  qtn_player_load_preset(Engine(), 0);
  P().HandleKey('w', kLeftShift);
  w = CurrentWeights();
  EXPECT_EQ(w[0], 31);
  EXPECT_EQ(std::count(w.begin() + 8, w.end(), 0), 8);

  qtn_player_load_preset(Engine(), 0);
  P().HandleKey('t', 0);
  // From preset 0 the odd indexes go from 0 to 32 and the even ones keep their values, in both
  // banks.
  const Weights swapped = {31, 32, 15, 32, 12, 32, 11, 32, 63, 32, 47, 32, 44, 32, 43, 32};
  EXPECT_EQ(CurrentWeights(), swapped);

  // Randomising touches its bank only and stays within 0-63.
  for (const uint32_t key : {'e', 'r'}) {
    ClearBanks();
    const int bank = key == 'e' ? 0 : 8;
    // First index of the bank the key must leave alone: 8 for 'e', 0 for 'r'. The 7 put there and
    // the seven zeros after it must outlast the draws.
    const int other = 8 - bank;
    SetWeight(other, 7);
    for (int draw = 0; draw < 5; ++draw) P().HandleKey(key, 0);
    w = CurrentWeights();
    EXPECT_GT(std::count_if(w.begin() + bank, w.begin() + bank + 8, [](uint8_t x) { return x != 0; }), 0);
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](uint8_t x) { return x < 64; }));
    EXPECT_EQ(w[other], 7);
    EXPECT_EQ(std::count(w.begin() + other + 1, w.begin() + other + 8, 0), 7);
  }

  // The source waves: a and s choose the lower bank's (shifted sine, sine),
  // d and f the upper bank's; the start-up instrument is on the sine.
  qtn_player_load_preset(Engine(), 0);
  const Waves sine = CurrentWaves();
  struct WaveCase {
    uint32_t key;
    int bank;
    bool shifted;
  };
  const WaveCase waves[] = {{'a', 0, true}, {'s', 0, false}, {'d', 1, true}, {'f', 1, false}};
  // Filled by the keys themselves in the first loop, one bank each; the second loop then compares
  // these waves with what source 1 gives.
  Waves shifted{};
  for (const WaveCase& c : waves) {
    if (!c.shifted) continue;
    P().HandleKey(c.key, 0);
    shifted[c.bank] = CurrentWaves()[c.bank];
    EXPECT_NE(shifted[c.bank], sine[c.bank]) << static_cast<char>(c.key);
    EXPECT_EQ(CurrentWaves()[1 - c.bank], sine[1 - c.bank]) << static_cast<char>(c.key);
    // Back to the sine, source 0, so that the next key's check of the other bank still holds.
    qtn_player_set_source_wave(Engine(), c.bank, 0);
  }
  for (const WaveCase& c : waves) {
    // Both banks start on the source the key does not choose, so only a real change passes. For
    // 's' both start shifted; afterwards the lower bank must be on the sine and the upper one
    // still shifted.
    qtn_player_set_source_wave(Engine(), 0, c.shifted ? 0 : 1);
    qtn_player_set_source_wave(Engine(), 1, c.shifted ? 0 : 1);
    P().HandleKey(c.key, 0);
    const Waves now = CurrentWaves();
    EXPECT_EQ(now[c.bank], c.shifted ? shifted[c.bank] : sine[c.bank]) << static_cast<char>(c.key);
    EXPECT_EQ(now[1 - c.bank], c.shifted ? sine[1 - c.bank] : shifted[1 - c.bank]) << static_cast<char>(c.key);
  }

  SetEditBank(0);
  P().HandleKey(kKeySpace, 0);
  EXPECT_EQ(EditBank(), 1);
  P().HandleKey(kKeySpace, kLeftShift);
  EXPECT_EQ(EditBank(), 0);
}

TEST_F(PlayerKeys, MuteAndFoldToggles) {
  const uint32_t muteKeys[3] = {'i', 'o', 'p'};
  for (unsigned voice = 0; voice < 3; ++voice) {
    P().HandleKey(muteKeys[voice], 0);
    // Goes through the engine's full voice range, beyond the song's four. The second press below
    // must unmute the voice again, or the next round would find two muted.
    for (unsigned v = 0; v < QTN_MAX_VOICES; ++v) EXPECT_EQ(qtn_player_muted(Engine(), v), v == voice ? 1 : 0) << voice;
    P().HandleKey(muteKeys[voice], kLeftShift);
    EXPECT_EQ(qtn_player_muted(Engine(), voice), 0);
  }
  P().HandleKey(kKeyBackspace, 0);
  EXPECT_EQ(qtn_player_fold(Engine()), 1);
  P().HandleKey(kKeyBackspace, kLeftAlt);
  EXPECT_EQ(qtn_player_fold(Engine()), 0);
}

TEST_F(PlayerKeys, WeightKeysRebuildTheWavesAtOnceAndOtherKeysLeaveThem) {
  qtn_player_load_preset(Engine(), 1);
  const Waves start = CurrentWaves();
  const Weights weights = CurrentWeights();
  // The braces give every element the same type, which the list needs; '1' - 1 is the key '0',
  // next to the harmonic keys.
  for (const uint32_t key : {kKeyEscape, uint32_t{'z'}, uint32_t{'1'} - 1, kKeyHome, uint32_t{0}}) {
    SCOPED_TRACE(key);
    P().HandleKey(key, 0);
    EXPECT_EQ(CurrentWaves(), start);
    EXPECT_EQ(CurrentWeights(), weights);
  }
  EXPECT_TRUE(V().QuitRequested);  // Escape, and only that
  // The flag stays set once Escape has raised it, so it is cleared before another key is tried.
  V().QuitRequested = false;
  P().HandleKey('z', 0);
  EXPECT_FALSE(V().QuitRequested);

  // A weight key's change is in the waves at once: the waves a second
  // engine builds of the same weights.
  P().HandleKey('2', 0);
  // A new engine edits bank 0, so preset 1 and one upward step of harmonic 1 repeat what key '2'
  // did to the player's engine.
  const std::unique_ptr<qtn_player, EngineDeleter> other(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  qtn_player_load_preset(other.get(), 1);
  qtn_player_step_harmonic(other.get(), 1, 0);
  // Without this, two engines that both failed to rebuild their waves would still compare equal.
  EXPECT_NE(CurrentWaves(), start);
  EXPECT_EQ(CurrentWaves(), WavesOf(other.get()));
}

TEST_F(PlayerKeys, TabSwitchesViewsAndClearsTheArea) {
  StartScreen(4);
  for (const bool panelsBefore : {true, false}) {
    V().ShowPanels = panelsBefore;
    // Row 16 is filled as well, as a guard: the clearing must begin at row 17 and leave the row
    // above alone.
    FillRowsWith(16, 49, 0x1E5A);
    std::fill(std::begin(con().PixelBuffer), std::end(con().PixelBuffer), uint8_t{9});
    P().HandleKey(kKeyTab, 0);
    EXPECT_EQ(V().ShowPanels, !panelsBefore);
    EXPECT_EQ(NonZeroCells(17, 49), 0);
    EXPECT_EQ(CellAt(0, 16), 0x1E5A);
    for (int y = 0; y < 400; ++y) {
      // Text rows are 8 pixels high, so row 17 begins at 17 * 8 = 136 and row 48 ends at 49 * 8 -
      // 1 = 391. The pixels of row 49, from 392 on, keep the 9 although its cells are cleared.
      const uint8_t expected = y >= 136 && y <= 391 ? 0 : 9;
      ASSERT_EQ(PixelAt(0, y), expected) << y;
      ASSERT_EQ(PixelAt(639, y), expected) << y;
    }
  }
}

// ---- Song start ------------------------------------------------------------------

using PlayerSongStart = PlayerTest;

// A song file on disk, removed again at the end.
class SongFileOnDisk {
 public:
  // MakeDir assigns dir_ while path_ is being initialised. This works because dir_ is declared
  // first and so already constructed; with the two members swapped it would write to a string that
  // does not exist yet.
  SongFileOnDisk(const std::string& name, const std::vector<uint8_t>& bytes) : path_(MakeDir() + "/" + name) {
    FILE* file = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    // EXPECT records the failure but carries on, so the null file has to be caught here before
    // fwrite.
    if (file == nullptr) return;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }
  ~SongFileOnDisk() {
    std::remove(path_.c_str());
    // rmdir removes empty directories only, hence the file goes first.
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string MakeDir() {
    // A writable array, because mkdtemp replaces the X's in place and returns a pointer to this
    // same buffer.
    char pattern[] = "/tmp/rodizar-player-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    dir_ = made != nullptr ? made : "/tmp";
    return dir_;
  }
  std::string dir_;
  std::string path_;
};

// The characters of the last render on `row` from `column` on.
std::string ShadowScreen(int row, int column, int length) {
  std::string text;
  // The low byte of a cell is its character and the high byte its attribute. The row comes first
  // in this helper's arguments, whereas TextAt takes the column first.
  for (int i = 0; i < length; ++i) text += static_cast<char>(con().ShadowScreen[row * 80 + column + i] & 0xFF);
  return text;
}

// Renders `frames` frames as the device would.
void Play(size_t frames) {
  // Two samples per frame, for at most 2048 frames a call; longer stretches are rendered piece by
  // piece.
  std::vector<int16_t> buffer(2 * 2048);
  while (frames > 0) {
    const size_t step = std::min<size_t>(frames, 2048);
    ASSERT_EQ(qtn_player_render(Engine(), buffer.data(), step), step);
    frames -= step;
  }
}

TEST_F(PlayerSongStart, LoadStartsTheSongAndKeepsWhatCarriesOver) {
  Play(48000);  // one second: row 50, play time 1 s, voices sounding
  ASSERT_EQ(EngineRow(), 50u);
  // Edit bank, fold and a mute are moved off their starting values, so that a load which reset
  // them would be noticed.
  qtn_player_toggle_edit_bank(Engine());
  qtn_player_set_fold(Engine(), 1);
  qtn_player_mute(Engine(), 1, 1);
  const uint32_t playTime = qtn_player_play_time(Engine());
  EXPECT_GT(playTime, 0u);

  // Voices, rate and rows all differ from the fixture's song, so facts left over from it cannot
  // pass. The comment's last byte lies above 0x7F and must come through unchanged.
  SongShape shape;
  shape.voices = 3;
  shape.tickRate = 60;
  shape.rows = 700;
  shape.comment = "Hi\xB0";
  const SongFileOnDisk file("a-song-with-a-rather-long-file-name.qtn", SongBytes(shape));
  // Every view field is set to something other than its start value; after the load and the reset,
  // only the choice of view may remain.
  V().HistoryLag = 40;
  V().ShownRow = 70;
  V().HistoryRow = 60;
  V().TickerPhase = 2;
  V().TickerPos = 33;
  V().ShowPanels = false;
  ASSERT_TRUE(P().LoadSong(file.path()));
  P().ResetForSong();
  EXPECT_EQ(P().song.path, "...-a-rather-long-file-name.qtn");  // the last 28 bytes
  EXPECT_EQ(P().song.voices, 3u);
  EXPECT_EQ(P().song.tickRate, 60u);
  EXPECT_EQ(P().song.rows, 700u);
  EXPECT_EQ(P().song.comment, "Hi\xB0");
  EXPECT_EQ(V().HistoryLag, 2);
  EXPECT_EQ(V().ShownRow, 0u);
  EXPECT_EQ(V().HistoryRow, 0u);
  EXPECT_EQ(V().TickerPhase, 0);
  EXPECT_EQ(V().TickerPos, 0u);
  EXPECT_FALSE(V().ShowPanels);
  // The engine: the new song at its start, phases and tick countdown 0;
  // the instrument, fold, mutes and play time carried over.
  auto snapshot = std::make_unique<qtn_snapshot>();
  ASSERT_EQ(qtn_player_snapshot(Engine(), snapshot.get()), QTN_OK);
  EXPECT_EQ(snapshot->row, 0u);
  EXPECT_EQ(snapshot->position, 0u);
  for (int voice = 0; voice < 3; ++voice) EXPECT_EQ(snapshot->voice[voice].phase, 0u) << voice;
  EXPECT_EQ(snapshot->edit_bank, 1);
  EXPECT_EQ(snapshot->fold, 1);
  EXPECT_EQ(qtn_player_muted(Engine(), 1), 1);
  EXPECT_EQ(snapshot->play_time, playTime);
  // The first tick comes with the first frame.
  Play(1);
  // At 60 ticks per second a tick lasts 48000 / 60 = 800 frames, so a single frame reaches row 1
  // only if the countdown began at 0.
  EXPECT_EQ(EngineRow(), 1u);
}

TEST_F(PlayerSongStart, FilesThatAreNoSongAreRefusedAndUnreadableOnesFail) {
  SongShape bad;
  std::vector<uint8_t> badMagic = SongBytes(bad);
  badMagic[0] = 'X';
  std::vector<uint8_t> noRows = SongBytes(bad);
  // The header takes 16 bytes and the comment is empty, so what remains is a complete header with
  // no rows.
  noRows.resize(16);
  const SongFileOnDisk refusedHeader("magic.qtn", badMagic);
  const SongFileOnDisk refusedRows("rows.qtn", noRows);
  for (const std::string& path : {refusedHeader.path(), refusedRows.path()}) {
    SCOPED_TRACE(path);
    // Loaded anew each round, so that the missing song below is the work of the refused load and
    // not of the round before.
    LoadSong(SongShape{});
    EXPECT_FALSE(P().LoadSong(path));
    qtn_song_info info;
    EXPECT_EQ(qtn_player_info(Engine(), &info), QTN_ENOSONG);  // the earlier song is gone too
  }
  struct FailCase {
    std::string path;
    // A missing file raises code 2 and a path that names a directory raises code 5. Unlike a
    // refused song, neither comes back as a false return.
    uint16_t code;
  } cases[] = {{refusedHeader.dir() + "/missing.qtn", 2}, {refusedHeader.dir(), 5}};
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      P().LoadSong(c.path);
      // Reached only if LoadSong returns, whatever its result.
      ADD_FAILURE() << "no failure raised";
    } catch (const RuntimeFailure& failure) {
      EXPECT_EQ(failure.code, c.code);
    }
  }
}

TEST_F(PlayerSongStart, ScreenReady) {
  P().song.voices = 3;
  V().ScopeDivisor = 40;
  P().PrepareSongScreen();
  // 80 columns over 3 voices give 26, rounded down. The line checked next sits at row 7 + 3 = 10,
  // right below the three voice lines.
  EXPECT_EQ(V().PanelWidth, 26);
  EXPECT_EQ(CellAt(0, 10), 0x0FDF);
  EXPECT_EQ(V().ScopeDivisor, 1);
}

TEST_F(PlayerSongStart, AudioFailureLinesAtTheCursor) {
  StartScreen(4);
  FillRowsWith(20, 21, 0x1E5A);
  con().GotoXY(0, 20);
  con().TextAttr = 0x0C;
  P().ShowAudioFailure("No available audio device");
  const std::string first = "?Audio: No available audio device  ERROR";
  const std::string second = "..press any key to continue..";
  EXPECT_EQ(TextAt(0, 20, static_cast<int>(first.size())), first);
  EXPECT_EQ(TextAt(0, 21, static_cast<int>(second.size())), second);
  EXPECT_EQ(AttrAt(0, 20), 0x0C);
  EXPECT_EQ(CellAt(static_cast<int>(first.size()), 20), 0x1E5A);  // not cleared
  EXPECT_EQ(con().CursorRow, 22);
  // The message has already been rendered, without waiting for a draw pass.
  EXPECT_TRUE(std::equal(std::begin(con().TextScreen), std::end(con().TextScreen), con().ShadowScreen));
}

// ---- Whole passes -----------------------------------------------------------------

using PlayerPasses = PlayerTest;

// The phase counts passes and returns to 0 on the third, when the text moves one column and its
// first letter enters at the right edge, column 79.
TEST_F(PlayerPasses, TickerMovesEveryThirdPass) {
  StartScreen(4);
  SetComment("AB");
  P().DrawPlayerPass();
  P().DrawPlayerPass();
  EXPECT_EQ(CellAt(79, 4), 0x0700);  // as the frame left it
  EXPECT_EQ(V().TickerPos, 0u);
  P().DrawPlayerPass();
  EXPECT_EQ(V().TickerPos, 1u);
  EXPECT_EQ(CellAt(79, 4), 0x1800 | 'A');
  EXPECT_EQ(V().TickerPhase, 0);
  for (int pass = 0; pass < 3; ++pass) P().DrawPlayerPass();
  EXPECT_EQ(V().TickerPos, 2u);
}

// The text screen holds the cells as the pass leaves them, the shadow screen those of its render.
// The pass changes cells after rendering, so the two are checked separately.
TEST_F(PlayerPasses, PanelPassDrawsEverythingAndRendersOnce) {
  StartScreen(4);
  SetChannel(0, kSampleWordForPass, 0x40, 0, 100, 0xF0);
  SetRegisters(0, 100, 0x40, 0xF0);
  S().row = 250;
  // Play time runs at 300000 units per second, so this is 61 seconds, shown as 01:01. The song
  // clock comes from the row instead: 250 / 50 is 5 seconds of 1000 / 50 = 20.
  S().play_time = 61u * 300000;
  S().edit_bank = 1;
  P().DrawPass();
  EXPECT_EQ(V().ShownRow, 250u);
  EXPECT_EQ(TextAt(0, 0, 2), "03");
  EXPECT_EQ(TextAt(69, 1, 11), "00:05/00:20");
  EXPECT_EQ(AttrAt(48, 16), 0x07);
  EXPECT_EQ(TextAt(0, 7, 4), "1D-3");
  EXPECT_EQ(TextAt(0, 10, 4), "4===");
  EXPECT_EQ(con().ShadowScreen[17 * 80 + 60], 0x0700 | 'F');  // rendered before the frame line
  EXPECT_EQ(TextAt(0, 48, 6), "D-3 __");
  // Rendered with the bars and the play time; after the render the bars are
  // gone again and the frame lines are in place for the next render.
  EXPECT_EQ(con().ShadowScreen[48 * 80 + 7] >> 12, 1);
  std::string shownTime;
  for (int column = 74; column < 79; ++column) shownTime += static_cast<char>(con().ShadowScreen[49 * 80 + column] & 0xFF);
  EXPECT_EQ(shownTime, "01:01");
  // The top four bits are the background colour, which draws the bar: 1 in the render, 0 once the
  // bar is removed.
  EXPECT_EQ(CellAt(7, 48) >> 12, 0);
  EXPECT_EQ(CharAt(30, 17), 0xDF);
  EXPECT_EQ(CharAt(30, 49), 0xDF);
  EXPECT_EQ(PixelAt(0, 391), 0);  // no scope
}

TEST_F(PlayerPasses, ScopePassDrawsNoPanels) {
  StartScreen(4);
  V().ShowPanels = false;
  SetChannel(0, kSampleWordForPass, 0x40, 0, 100, 0xF0);
  SetRegisters(0, 100, 0x40, 0xF0);
  P().DrawPass();
  EXPECT_EQ(TextAt(0, 7, 4), "1D-3");
  EXPECT_EQ(con().ShadowScreen[49 * 80 + 74] & 0xFF, '0');  // the play time was rendered
  EXPECT_EQ(NonZeroCells(17, 49), 0);  // and the area is black again for the pixels
  // Pixel row 136 is the top of the 256-row area and 264 = 136 + 128 its middle. The fixture's
  // scope samples are all zero.
  EXPECT_EQ(PixelAt(0, 136), 7);
  EXPECT_EQ(PixelAt(0, 264), 2);
}

TEST_F(PlayerPasses, HistoryGrowsThenResetsWhenThePositionGoesBack) {
  StartScreen(1);
  // No lag, so each row shows in the pass that sets it.
  V().HistoryLag = 0;
  SetChannel(0, kSampleWordForPass, 0, 0, 100, 0xFF);
  P().DrawPass();
  P().EndPlayerPass();
  EXPECT_EQ(CharAt(0, 47), 0);  // no movement yet, no scroll

  const char* notes[] = {"E-3 __", "F#3 __", "G-3 __"};
  const uint16_t words[] = {0x0340, 0x0370, 0x0380};
  for (int pass = 0; pass < 3; ++pass) {
    // The row moves on by one a pass, and EndPlayerPass then lifts the lines by one. The newest
    // ends on row 47 and the first of the three on row 45.
    S().row = pass + 1;
    SetChannel(0, words[pass], 0, 0, 100, 0xFF);
    P().DrawPass();
    P().EndPlayerPass();
  }
  EXPECT_EQ(V().HistoryRow, 3u);
  EXPECT_EQ(TextAt(0, 45, 6), notes[0]);
  EXPECT_EQ(TextAt(0, 46, 6), notes[1]);
  EXPECT_EQ(TextAt(0, 47, 6), notes[2]);
  for (int column = 0; column < 6; ++column) {  // the lines keep their colour
    EXPECT_EQ(AttrAt(column, 45), 0x07) << column;
    EXPECT_EQ(AttrAt(column, 47), 0x07) << column;
  }

  // The position holds: no further line.
  P().DrawPass();
  P().EndPlayerPass();
  EXPECT_EQ(TextAt(0, 45, 6), notes[0]);

  // Enter restarts: the pass sees row 0 below V().HistoryRow and starts over.
  V().ScopeDivisor = 12;
  SeekRow(3);
  P().HandleKey(kKeyReturn, 0);
  // Return moves the engine, not the hand-set snapshot, so this has to be DrawPlayerPass: it
  // fetches row 0 in place of the 3 set above.
  P().DrawPlayerPass();
  P().EndPlayerPass();
  EXPECT_EQ(V().HistoryRow, 0u);
  EXPECT_EQ(V().ShownRow, 0u);
  EXPECT_EQ(V().ScopeDivisor, 1);
  EXPECT_EQ(NonZeroCells(17, 49), 0);
}

// A pass reads the engine once, through its snapshot: what the engine plays
// is what the screen shows.
TEST_F(PlayerPasses, APassDrawsWhatTheEnginePlays) {
  StartScreen(4);
  // A tick lasts 48000 / 50 = 960 frames and the first comes at frame 0, so the 51st falls at
  // frame 48000 and the next is not yet reached.
  Play(48000 + 960);  // 50 ticks and one more: row 51 is next
  qtn_player_toggle_edit_bank(Engine());
  P().DrawPlayerPass();
  EXPECT_EQ(V().ShownRow, 51u);
  EXPECT_EQ(S().row, 51u);
  EXPECT_EQ(TextAt(69, 1, 11), "00:01/00:20");
  // Voice number and note, the pitch word in hex, then the bytes for waveform 00, volume 64 (100
  // decimal), pulse 40 and cutoff F0.
  EXPECT_EQ(TextAt(0, 7, 17), "1D-3[320]0064" "40F0");
  EXPECT_EQ(TextAt(0, 48, 6), "D-3 __");
  EXPECT_EQ(AttrAt(48, 16), 0x07);  // the upper bank is edited
  EXPECT_EQ(ShadowScreen(49, 74, 5), "00:01");
}

TEST_F(PlayerPasses, BadSongValuesStayOnTheScreen) {
  for (const uint8_t voices : {0, 9, 15, 255}) {
    SCOPED_TRACE(static_cast<int>(voices));
    P().song.voices = voices;
    P().song.tickRate = 0;
    P().DrawPlayerFrame();
    for (int pass = 0; pass < 3; ++pass) P().DrawPlayerPass();
    // Flipped once per round and not put back, so each round draws both views, in alternating
    // order.
    V().ShowPanels = !V().ShowPanels;
    P().DrawPlayerPass();
    P().DrawVoiceLine(voices);
    // Voice numbers outside the song, such as 255 and -1, must leave the layout checked below as
    // it was.
    P().DrawVoicePanel(-1);
    P().EndPlayerPass();
    // Voice counts are held to 1-8: 0 gives one panel 80 wide with the line at row 8, and 9 or
    // more give eight panels 10 wide with the line at row 15.
    const int shown = std::clamp<int>(voices, 1, 8);
    EXPECT_EQ(V().PanelWidth, 80 / shown);
    EXPECT_EQ(CellAt(0, 7 + shown), 0x0FDF);
    // 1000 rows at one row per second are 1000 seconds, or 16:40.
    EXPECT_EQ(TextAt(69, 1, 11), "00:00/16:40");  // tick rate 0 taken as 1
  }
}

}  // namespace
}  // namespace player_test
