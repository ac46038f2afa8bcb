// Tables, instrument waves and the sequencer tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "qtn_player.h"
#include "test_synth_support.h"

namespace {

// Checks the tables an engine precomputes, the 512-entry instrument wave built from harmonic
// weights, the registers a sequencer tick derives from a song row, and the snapshot handed out by
// the player. Most tests act on the shared engine E: they set weights, a row or a rate, run the
// build or tick that consumes them, then compare with literal values. Order matters, since weights
// reach the waves only through BuildInstrumentWaves and a loaded row reaches the registers only
// through SequencerTick. The random tests also depend on how far the engine's one random stream
// has advanced.
std::array<uint8_t, 8> Bank(int bank) {
  std::array<uint8_t, 8> weights;
  std::memcpy(weights.data(), E->HarmonicWeights + 8 * bank, 8);
  return weights;
}

std::array<uint8_t, kInstrumentWaveSize> Waves() {
  std::array<uint8_t, kInstrumentWaveSize> waves;
  for (int i = 0; i < kInstrumentWaveSize; ++i) waves[i] = E->InstrumentWaves[i];
  return waves;
}

// Sets the leading weights and zeroes the rest, so a test hears only the harmonics it names. The
// copy has no bounds check: the list must not exceed the sixteen weights. The waves stay as they
// were until BuildInstrumentWaves runs.
void SetWeights(std::initializer_list<uint8_t> weights) {
  std::fill(std::begin(E->HarmonicWeights), std::end(E->HarmonicWeights), 0);
  std::copy(weights.begin(), weights.end(), E->HarmonicWeights);
}

// ---------------------------------------------------------------- tables

TEST_F(SynthTest, PitchTableIsTheExactQuotientAtEitherRate) {
  // The increment is frequency * 2^24 / rate, rounded down, because 2^24 phase units make one
  // cycle. At 48000 Hz, frequency 2048 gives 715827.88, stored as 715827.
  struct Case {
    uint16_t rate;
    int frequency;
    uint32_t increment;
  } cases[] = {
      {48000, 0, 0},        {48000, 1, 349},          {48000, 16, 5592},      {48000, 440, 153791},
      {48000, 2048, 715827}, {48000, 4095, 1431306},  {44100, 1, 380},        {44100, 441, 167772},
      {44100, 4095, 1557884},
  };
  for (const Case& c : cases) {
    E->OutputRate = c.rate;
    // The table depends on the rate, so it is rebuilt after each change of OutputRate and before
    // the lookup.
    E->BuildPitchTable();
    EXPECT_EQ(E->PitchTable[c.frequency], c.increment) << c.rate << " Hz, f " << c.frequency;
  }
}

TEST_F(SynthTest, AnEngineBuildsThePitchTableForItsRate) {
  const auto engine = std::make_unique<Engine>(44100);
  EXPECT_EQ(engine->PitchTable[441], 167772u);
  // E runs at 48000 Hz, where 441 * 2^24 / 48000 rounds down to 154140. Building a second engine
  // at another rate must leave this table alone.
  EXPECT_EQ(E->PitchTable[441], 154140u);
}

// The index is ((256 + note) << octave) >> 4. Note 184 in octave 4 gives 440; in octave 0 the low
// four bits of the note drop out, so notes 0 and 15 share index 16 and note 16 is the first to
// reach 17.
TEST_F(SynthTest, PitchIncrementReadsTheLinearFrequencyIndex) {
  struct Case {
    uint8_t note, octave;
    int index;
  } cases[] = {{0, 0, 16}, {255, 0, 31}, {15, 0, 16}, {16, 0, 17}, {184, 4, 440},
               {0, 4, 256}, {255, 4, 511}, {0, 7, 2048}, {255, 7, 4088}, {1, 7, 2056}};
  for (const Case& c : cases) {
    EXPECT_EQ(E->PitchIncrement(c.note, c.octave), E->PitchTable[c.index])
        << "note " << int(c.note) << " octave " << int(c.octave);
  }
}

// The first index is the phase byte p, the second the pulse width w. Up to and including p = w the
// upper wave plays, at 256 + p * 256 / (w + 1); after it the lower wave plays, at (p - w) * 256 /
// (256 - w), both rounded down. For w = 128, p = 128 gives 256 + 254 = 510 and p = 129 gives 2.
TEST_F(SynthTest, WaveIndexTableSplitsTheCycleAtThePulseWidth) {
  for (int p = 0; p < 256; ++p) EXPECT_EQ(WaveIndexTable[p][255], 256 + p) << p;
  // Even at width 0 the upper wave keeps phase byte 0, so the split can't remove it entirely.
  for (int w = 0; w < 256; ++w) EXPECT_EQ(WaveIndexTable[0][w], 256) << w;
  for (int p = 0; p <= 127; ++p) EXPECT_EQ(WaveIndexTable[p][127], 256 + 2 * p) << p;
  struct Case {
    int p, w, index;
  } cases[] = {{255, 0, 255}, {255, 127, 254}, {255, 254, 128}, {1, 1, 384},
               {128, 128, 510}, {129, 128, 2}, {1, 0, 1}, {2, 0, 2}};
  for (const Case& c : cases) EXPECT_EQ(WaveIndexTable[c.p][c.w], c.index) << c.p << "," << c.w;
  for (int p = 0; p < 256; ++p) {
    for (int w = 0; w < 256; ++w) {
      // ASSERT rather than EXPECT, so one broken formula does not report up to 65536 failures.
      ASSERT_LT(WaveIndexTable[p][w], 512);
      // WaveIndexByPulse holds the same entries with the indices exchanged, so a change to one
      // table must be made in the other too.
      ASSERT_EQ(WaveIndexByPulse[w][p], WaveIndexTable[p][w]);
    }
  }
}

// Both ends of the table are pinned. The tail comes out right only if every earlier entry took its
// proper share of the stream, so an extra or skipped draw shows there.
TEST_F(SynthTest, NoiseTableIsTheFirstDrawsAfterSeeding) {
  const uint8_t head[] = {198, 9, 167, 225, 181, 100, 111, 242};
  const uint8_t tail[] = {189, 150, 193, 231};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(E->NoiseTable[i], head[i]) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(E->NoiseTable[4092 + i], tail[i]) << i;
}

TEST_F(SynthTest, RandomBelowTakesTheTopBitsOfEachDraw) {
  // The same seed gives the same stream; 256 takes 8 top bits, 2 takes 1 of
  // them, so the coarse draws are the fine ones cut down.
  E->FillNoiseTable(kNoiseSeed);
  uint32_t fine[64], coarse[64];
  for (uint32_t& value : fine) value = E->RandomBelow(256);
  E->FillNoiseTable(kNoiseSeed);
  for (uint32_t& value : coarse) value = E->RandomBelow(2);
  // A fine draw of 200 has its top bit set and becomes 1; a fine draw of 100 becomes 0.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(coarse[i], fine[i] >> 7) << i;
  E->FillNoiseTable(kNoiseSeed);
  // With a single possible value no bits are taken, and the result must be 0 whatever was drawn.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(E->RandomBelow(1), 0u);
}

// One cycle spans 511 entries, as 128 + 127 * sin(2 * pi * j / 511) rounded to nearest, so entry
// 511 repeats entry 0. Entry 1 is 129.56, stored as 130.
TEST_F(SynthTest, SourceWavesAreSinesOf511Samples) {
  struct Case {
    const uint8_t* wave;
    int j;
    uint8_t value;
  } cases[] = {{E->SineWave, 0, 128},          {E->SineWave, 1, 130},          {E->SineWave, 127, 255},
               {E->SineWave, 128, 255},        {E->SineWave, 129, 255},        {E->SineWave, 255, 129},
               {E->SineWave, 256, 127},        {E->SineWave, 383, 1},          {E->SineWave, 511, 128},
               {E->ShiftedSineWave, 0, 1},     {E->ShiftedSineWave, 127, 128}, {E->ShiftedSineWave, 255, 255},
               {E->ShiftedSineWave, 511, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.wave[c.j], c.value) << (c.wave == E->SineWave ? "sine " : "shifted ") << c.j;
  }
  for (int j = 0; j < kSourceWaveSize; ++j) {
    // The swing is 127 either side of 128, so the lowest value is 1 and 0 does not occur.
    EXPECT_GE(E->SineWave[j], 1);
    EXPECT_GE(E->ShiftedSineWave[j], 1);
    // The shifted wave is the sine delayed by 127 entries, about a quarter cycle, and so starts
    // near its trough. The modulus is 511, the cycle length, not the array size.
    EXPECT_EQ(E->ShiftedSineWave[(j + 127) % 511], E->SineWave[j % 511]) << j;
  }
}

// ---------------------------------------------------------------- instrument

TEST_F(SynthTest, DefaultInstrumentIsAPulseOfFlatTopHalfWaves) {
  auto waves = Waves();
  // Harmonics 1, 3, 5 and 7 have magnitudes 31, 15, 12 and 11, and each term is scaled by
  // magnitude / 16 and truncated before the sum. At n = 1 the source offsets 2, 5, 8 and 11 give 3
  // + 4 + 6 + 7 = 20, hence 148. Truncating only the total would give 150.
  const uint8_t lower[] = {128, 148, 168, 189, 208, 228, 248};
  // The upper bank has the same magnitudes with the invert bit, which turns a source value s into
  // 255 - s. At n = 1 the offsets are -3, -6, -9 and -12, giving -5 - 5 - 6 - 8 = -24, hence 104.
  // This is why entry 0 is 127 and not 128.
  const uint8_t upper[] = {127, 104, 85, 63, 43, 23, 3};
  for (int n = 0; n < 7; ++n) {
    EXPECT_EQ(waves[n], lower[n]) << n;
    EXPECT_EQ(waves[256 + n], upper[n]) << n;
  }
  // From here the sum passes the byte range and is clamped, which makes the flat tops. Wrapping
  // instead would fold the peaks over.
  for (int n = 7; n < 128; ++n) {
    EXPECT_EQ(waves[n], 255) << n;
    EXPECT_EQ(waves[256 + n], 0) << n;
  }
}

// The low five bits of a weight are its magnitude and bit 5 inverts. Weight 32 is therefore
// inverted nothing, as silent as 0, and must not shift the wave off its centre of 128.
TEST_F(SynthTest, WeightsWithoutMagnitudeGiveSilence) {
  for (uint8_t weight : {0, 32}) {
    std::fill(std::begin(E->HarmonicWeights), std::end(E->HarmonicWeights), weight);
    E->BuildInstrumentWaves();
    auto waves = Waves();
    for (int i = 0; i < kInstrumentWaveSize; ++i) ASSERT_EQ(waves[i], 128) << "weight " << int(weight) << " at " << i;
  }
}

TEST_F(SynthTest, FirstHarmonicIsAHalfSineHump) {
  // Source entry 64 is 218, 90 above centre. Magnitude 31 scales that to 174, which clamps to 255,
  // or to 0 when inverted by weight 63; magnitude 16 leaves it at 218.
  struct Case {
    uint8_t weight;
    int n;
    uint8_t value;
  } cases[] = {{31, 0, 128}, {31, 64, 255}, {31, 255, 129}, {63, 0, 127}, {63, 64, 0}, {63, 255, 125},
               {16, 1, 130}, {16, 64, 218}};
  for (const Case& c : cases) {
    SetWeights({c.weight});
    E->BuildInstrumentWaves();
    EXPECT_EQ(E->InstrumentWaves[c.n], c.value) << "weight " << int(c.weight) << " n " << c.n;
  }
  // Magnitude 16 reproduces the source; with the upper bank empty the upper wave is silent.
  SetWeights({16});
  E->SetBaseWave(0, E->ShiftedSineWave);
  E->BuildInstrumentWaves();
  for (int n = 0; n < 256; ++n) {
    EXPECT_EQ(E->InstrumentWaves[n], E->ShiftedSineWave[n]) << n;
    EXPECT_EQ(E->InstrumentWaves[256 + n], 128) << n;
  }
}

TEST_F(SynthTest, HigherHarmonicsWrapTheSourceAt512) {
  // Harmonic 3 at n = 200 reads source entry 600 mod 512 = 88.
  SetWeights({0, 0, 16});
  E->BuildInstrumentWaves();
  EXPECT_EQ(E->InstrumentWaves[200], E->SineWave[88]);
  // Bank 1 feeds the upper wave from BaseWaves 1.
  std::fill(std::begin(E->HarmonicWeights), std::end(E->HarmonicWeights), 0);
  E->HarmonicWeights[9] = 16;  // harmonic 2 of the upper wave
  E->SetBaseWave(1, E->ShiftedSineWave);
  E->BuildInstrumentWaves();
  // Harmonic 2 reads every second source entry, so n = 255 lands on entry 510 and no wrap is
  // involved.
  for (int n : {0, 100, 255}) EXPECT_EQ(E->InstrumentWaves[256 + n], E->ShiftedSineWave[2 * n]) << n;
}

TEST_F(SynthTest, PresetsLoadAllSixteenWeights) {
  for (int preset = 0; preset < 3; ++preset) {
    // The filler 7 makes any weight the preset fails to write stand out, including those that
    // should become 0.
    std::fill(std::begin(E->HarmonicWeights), std::end(E->HarmonicWeights), 7);
    E->LoadHarmonicPreset(preset);
    EXPECT_EQ(0, std::memcmp(E->HarmonicWeights, HarmonicPresets[preset], kWeightCount)) << preset;
  }
  // The loop compares a load only with the table itself; these literal bytes also catch a change
  // to the table.
  const uint8_t preset1[] = {15, 0, 1, 0, 0, 0, 0, 0, 63, 14, 37, 34, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(HarmonicPresets[1], preset1, kWeightCount));
}

// Each weight moves to the other bank with bit 5 flipped: 63 becomes 31, 47 becomes 15, and 0
// becomes 32, which is still silent.
TEST_F(SynthTest, SwapBanksExchangesInvertedAndKeepsTheSound) {
  auto before = Waves();
  E->SwapBanks();
  EXPECT_EQ(Bank(0), (std::array<uint8_t, 8>{31, 32, 15, 32, 12, 32, 11, 32}));
  EXPECT_EQ(Bank(1), (std::array<uint8_t, 8>{63, 32, 47, 32, 44, 32, 43, 32}));
  E->BuildInstrumentWaves();
  // The sound survives because the default banks are already each other's inverse, so after the
  // swap only the silent weights differ.
  EXPECT_EQ(Waves(), before);
  E->SwapBanks();
  // Exchanging and flipping twice cancels out, down to the zero weights.
  EXPECT_EQ(0, std::memcmp(E->HarmonicWeights, HarmonicPresets[0], kWeightCount));
}

TEST_F(SynthTest, StepHarmonicWrapsWithinSixBitsInTheEditBank) {
  E->LoadHarmonicPreset(2);
  E->ToggleEditBank();
  // EditBank is an offset into the sixteen weights, 0 or 8, not a bank number.
  ASSERT_EQ(E->EditBank, 8);
  // True steps down and false steps up, modulo 64, so 0 goes to 63 and back.
  E->StepHarmonic(0, true);
  EXPECT_EQ(E->HarmonicWeights[8], 63);
  E->StepHarmonic(0, false);
  EXPECT_EQ(E->HarmonicWeights[8], 0);
  E->StepHarmonic(3, true);  // 48 -> 47
  EXPECT_EQ(E->HarmonicWeights[11], 47);
  EXPECT_EQ(Bank(0), (std::array<uint8_t, 8>{0, 16, 0, 0, 0, 0, 0, 0}));
  E->ToggleEditBank();
  ASSERT_EQ(E->EditBank, 0);
  E->HarmonicWeights[7] = 63;
  // Stepping up from 63 at the last weight of bank 0 must wrap in place and carry nothing into the
  // other bank.
  E->StepHarmonic(7, false);
  EXPECT_EQ(E->HarmonicWeights[7], 0);
  EXPECT_EQ(E->HarmonicWeights[15], 0);
}

// The expected weights depend on the stream standing just after the noise table's draws. Any new
// draw made between the two would change them.
TEST_F(SynthTest, RandomiseBankDrawsAfterTheNoise) {
  const std::array<uint8_t, 8> first = {55, 32, 42, 54, 20, 15, 2, 21};
  E->RandomiseBank(0);
  EXPECT_EQ(Bank(0), first);
  EXPECT_EQ(Bank(1), (std::array<uint8_t, 8>{63, 0, 47, 0, 44, 0, 43, 0}));
  // The stream is the program's: the same first bank whichever bank takes it.
  E->InitSynthTables();
  E->RandomiseBank(1);
  EXPECT_EQ(Bank(1), first);
  E->RandomiseBank(1);
  // A second call continues the stream instead of restarting it, so the bank changes.
  EXPECT_NE(Bank(1), first);
  for (uint8_t weight : Bank(1)) EXPECT_LT(weight, 64);
}

TEST_F(SynthTest, ClearBankTouchesOneBank) {
  E->ClearBank(1);
  EXPECT_EQ(Bank(0), (std::array<uint8_t, 8>{31, 0, 15, 0, 12, 0, 11, 0}));
  EXPECT_EQ(Bank(1), (std::array<uint8_t, 8>{}));
  E->BuildInstrumentWaves();
  // The upper wave is fed by bank 1 alone, so clearing that bank leaves it at the silent centre.
  for (int n = 256; n < 512; ++n) EXPECT_EQ(E->InstrumentWaves[n], 128) << n;
}

// ---------------------------------------------------------------- sequencer

TestRows RowsOf(int voices, int count, TestRow row = {}) {
  return TestRows(count, std::vector<TestRow>(voices, row));
}

TEST_F(SynthTest, TickTurnsTheRowIntoRegisters) {
  // PitchWord takes the right level before the left, so the trailing 1, 0 here means right at
  // level 1 and left at level 0.
  TestRow a{PitchWord(184, 4, false, 1, 0), 77, 0, 200, 33};
  TestRow b{PitchWord(3, 7, true, 0, 2), 77, 5, 9, 255};
  LoadTestSong(2, 50, 0, {{a, b}});
  E->SequencerTick();
  const VoiceRegister& g = E->VoiceRegisters[0];
  EXPECT_EQ(g.increment, E->PitchTable[440]);
  EXPECT_EQ(g.pulse, 77);
  EXPECT_EQ(g.volume, 200);
  EXPECT_EQ(g.cutoff, 33);
  EXPECT_FALSE(g.noise);
  EXPECT_EQ(g.leftShift, 1);   // level 0 + attenuation 1
  EXPECT_EQ(g.rightShift, 2);  // level 1 + attenuation 1
  const VoiceRegister& h = E->VoiceRegisters[1];
  EXPECT_EQ(h.increment, E->PitchIncrement(3, 7));
  EXPECT_EQ(h.pulse, 127);  // waveform nonzero: even split
  EXPECT_TRUE(h.noise);
  EXPECT_EQ(h.leftShift, 4);
  EXPECT_EQ(h.rightShift, 1);
  // The mixer's fields and voices beyond the song are not the tick's.
  EXPECT_EQ(g.filterLevel, 0);
  EXPECT_EQ(g.latchedPulse, 0);
  EXPECT_EQ(E->VoiceRegisters[2].volume, 0);
}

// Levels 0 to 3 shift by 0, 1, 3 and 16, and the voice count adds 0, 1, 2 or 3, the base-2
// logarithm rounded up. The added shift keeps a full mix in 16 bits: eight voices at -32640 give 8
// * -4080 = -32640. Level 3 stays at 16 without the addition.
TEST_F(SynthTest, ShiftsFollowLevelAndVoiceCount) {
  struct Case {
    int voices;
    uint8_t shifts[4];
  } cases[] = {{1, {0, 1, 3, 16}}, {2, {1, 2, 4, 16}}, {3, {2, 3, 5, 16}},
               {5, {3, 4, 6, 16}}, {8, {3, 4, 6, 16}}};
  for (const Case& c : cases) {
    for (int level = 0; level < 4; ++level) {
      // The two sides get opposite levels, so a tick that mixes up left and right fails.
      TestRow row{PitchWord(0, 0, false, static_cast<uint8_t>(level), static_cast<uint8_t>(3 - level)), 0, 0, 1, 0};
      LoadTestSong(c.voices, 50, 0, RowsOf(c.voices, 1, row));
      E->SequencerTick();
      for (int v = 0; v < c.voices; ++v) {
        EXPECT_EQ(E->VoiceRegisters[v].rightShift, c.shifts[level]) << c.voices << " voices, level " << level;
        EXPECT_EQ(E->VoiceRegisters[v].leftShift, c.shifts[3 - level]) << c.voices << " voices, level " << 3 - level;
      }
    }
  }
  // 0xC000 with two voices: left silent (16), right at half (1).
  LoadTestSong(2, 50, 0, RowsOf(2, 1, TestRow{0xC000, 0, 0, 255, 255}));
  E->SequencerTick();
  EXPECT_EQ(E->VoiceRegisters[0].leftShift, 16);
  EXPECT_EQ(E->VoiceRegisters[0].rightShift, 1);
}

// Folding maps a width below 128 to 2 * w + 1 and any other to 2 * (255 - w) + 1. Width 64 gives
// 129 and 200 gives 111, so a sweep through 0 to 255 rises and falls again.
TEST_F(SynthTest, FoldPulseFoldsOnlyThePulseWidthWaveform) {
  struct Case {
    uint8_t width;
    uint8_t folded;
  } cases[] = {{0, 1}, {64, 129}, {127, 255}, {128, 255}, {200, 111}, {255, 1}, {1, 3}, {254, 3}};
  for (const Case& c : cases) {
    TestRows rows = {{TestRow{0, c.width, 0, 1, 0}, TestRow{0, c.width, 1, 1, 0}}};
    LoadTestSong(2, 50, 0, rows);
    E->SequencerTick();
    EXPECT_EQ(E->VoiceRegisters[0].pulse, c.width) << "unfolded " << int(c.width);
    LoadTestSong(2, 50, 0, rows, true, RenderSettings{{}, true});
    E->SequencerTick();
    EXPECT_EQ(E->VoiceRegisters[0].pulse, c.folded) << "folded " << int(c.width);
    // Any nonzero waveform forces the even split of 127, and folding must not touch it.
    EXPECT_EQ(E->VoiceRegisters[1].pulse, 127) << "waveform 1, width " << int(c.width);
  }
}

TEST_F(SynthTest, MutedVoiceKeepsEverythingButVolume) {
  TestRow row{PitchWord(10, 3, true, 1, 2), 40, 0, 180, 90};
  RenderSettings settings;
  settings.muted[1] = true;
  LoadTestSong(3, 50, 0, RowsOf(3, 2, row), true, settings);
  E->SequencerTick();
  for (int v = 0; v < 3; ++v) {
    const VoiceRegister& g = E->VoiceRegisters[v];
    EXPECT_EQ(g.volume, v == 1 ? 0 : 180) << v;
    EXPECT_EQ(g.increment, E->PitchIncrement(10, 3)) << v;
    EXPECT_EQ(g.pulse, 40) << v;
    EXPECT_EQ(g.cutoff, 90) << v;
    EXPECT_TRUE(g.noise) << v;
    // Three voices add 2: left level 2 gives 3 + 2 = 5 and right level 1 gives 1 + 2 = 3. Muting
    // must not change the count behind this, or the other voices would grow louder.
    EXPECT_EQ(g.leftShift, 5) << v;
    EXPECT_EQ(g.rightShift, 3) << v;
  }
  // Unmuting is heard from the next tick on.
  E->VoiceMuted[1] = false;
  E->SequencerTick();
  EXPECT_EQ(E->VoiceRegisters[1].volume, 180);
}

TEST_F(SynthTest, RowsAdvanceAndLoopToLoopRow) {
  struct Case {
    uint32_t loopRow;
  } cases[] = {{10}, {0}, {99}};
  for (const Case& c : cases) {
    TestRows rows = RowsOf(1, 100);
    // Each row carries its own number as volume, so the register tells which row was played.
    for (int r = 0; r < 100; ++r) rows[r][0].volume = static_cast<uint8_t>(r);
    LoadTestSong(1, 50, c.loopRow, rows);
    // CurrentRow names the row the next tick will play. The tick reads it first and advances
    // afterwards, so the last row sounds before the jump to loopRow.
    E->CurrentRow = 98;
    E->SequencerTick();
    EXPECT_EQ(E->CurrentRow, 99u);
    E->SequencerTick();
    EXPECT_EQ(E->VoiceRegisters[0].volume, 99) << "the last row plays";
    EXPECT_EQ(E->CurrentRow, c.loopRow);
    E->SequencerTick();
    EXPECT_EQ(E->VoiceRegisters[0].volume, c.loopRow);
  }
  // A one-row song plays its only row for ever.
  LoadTestSong(1, 50, 0, RowsOf(1, 1));
  for (int i = 0; i < 3; ++i) {
    E->SequencerTick();
    EXPECT_EQ(E->CurrentRow, 0u);
  }
}

TEST_F(SynthTest, PlanarAndInterleavedRowsTickAlike) {
  TestRows rows = RowsOf(3, 4);
  for (int r = 0; r < 4; ++r) {
    for (int v = 0; v < 3; ++v) {
      // The values differ by row and voice, so a wrong stride or a swapped field in either layout
      // changes some register.
      rows[r][v] = TestRow{PitchWord(static_cast<uint8_t>(17 * r + v), static_cast<uint8_t>(v + r), r & 1,
                                     static_cast<uint8_t>(v), static_cast<uint8_t>(r % 3)),
                           static_cast<uint8_t>(r * 50), static_cast<uint8_t>(v == 2), static_cast<uint8_t>(30 * v + r),
                           static_cast<uint8_t>(60 * r + v)};
    }
  }
  // Only what the tick writes is compared; phase, filter level and latched pulse belong to the
  // mixer.
  struct Registers {
    uint32_t increment;
    uint8_t pulse, volume, cutoff, leftShift, rightShift;
    bool noise;
    bool operator==(const Registers&) const = default;
  };
  auto play = [&](bool interleaved) {
    std::vector<Registers> seen;
    LoadTestSong(3, 50, 0, rows, interleaved);
    for (int t = 0; t < 4; ++t) {
      E->SequencerTick();
      for (int v = 0; v < 3; ++v) {
        const VoiceRegister& g = E->VoiceRegisters[v];
        seen.push_back({g.increment, g.pulse, g.volume, g.cutoff,
                        g.leftShift, g.rightShift, g.noise});
      }
    }
    return seen;
  };
  std::vector<Registers> interleaved = play(true);
  EXPECT_TRUE(interleaved == play(false));
  // Tick 3, voice 2: volume 30 * 2 + 3 = 63, and waveform 1 forces pulse 127. This anchors the
  // comparison, which would also hold if both layouts were misread alike.
  EXPECT_EQ(interleaved[3 * 3 + 2].volume, 63);
  EXPECT_EQ(interleaved[3 * 3 + 2].pulse, 127);
}

// Play time counts 300000 units per second and each tick adds 300000 / tickRate, rounded down:
// 6000 at rate 50, 42857 at rate 7. Near the cap the sum is clamped: 1799995000 + 6000 stops at
// 1799999999.
TEST_F(SynthTest, PlayTimeAdvancesPerTickAndStopsAtItsCap) {
  struct Case {
    uint16_t tickRate;
    uint32_t start;
    uint32_t afterOne;
  } cases[] = {{50, 0, 6000},
               {7, 0, 42857},
               {1, 0, 300000},
               {50, 1799995000, 1799999999},
               {50, 1799999999, 1799999999},
               {7, 1799950000, 1799992857}};
  for (const Case& c : cases) {
    LoadTestSong(1, c.tickRate, 0, RowsOf(1, 3));
    E->PlayTime = c.start;
    E->SequencerTick();
    EXPECT_EQ(E->PlayTime, c.afterOne) << "tick rate " << c.tickRate << " from " << c.start;
    E->SequencerTick();
    EXPECT_LE(E->PlayTime, kPlayTimeLimit);
  }
  // Seven ticks of TickRate 7 are one second less a unit.
  LoadTestSong(1, 7, 0, RowsOf(1, 3));
  for (int i = 0; i < 7; ++i) E->SequencerTick();
  EXPECT_EQ(E->PlayTime, 299999u);
}

// The snapshot is derived from the state the render published: every field
// of it against the renderer's own state, which a screen cannot see, so
// that a field the publisher leaves out or takes from the wrong place shows.
TEST(SnapshotOfState, EveryFieldIsThePublishedStates) {
  qtn_player* p = qtn_player_new(QTN_PLAYER_RATE, nullptr);
  ASSERT_NE(p, nullptr);
  std::ifstream in(std::string(RODIZAR_SONGS) + "/eight_lanes.qtn", std::ios::binary);
  const std::vector<uint8_t> song(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(qtn_player_load(p, song.data(), song.size()), QTN_OK);
  // Muting comes before the render so that its ticks see it. Voice 3 then has a register volume
  // that can differ from its row's volume, which tells the two snapshot fields apart.
  qtn_player_mute(p, 3, 1);
  const size_t frames = 48000 + 77;
  std::vector<int16_t> out(2 * frames);
  ASSERT_EQ(qtn_player_render(p, out.data(), frames), frames);
  auto snapshot = std::make_unique<qtn_snapshot>();
  ASSERT_EQ(qtn_player_snapshot(p, snapshot.get()), QTN_OK);
  // Read directly from the player, which is valid because nothing renders between taking the
  // snapshot and the comparisons.
  const Engine& e = p->engine;
  EXPECT_EQ(snapshot->position, e.Position);
  EXPECT_EQ(snapshot->row, e.CurrentRow);
  EXPECT_EQ(snapshot->play_time, e.PlayTime);
  EXPECT_EQ(snapshot->voices, e.song.VoiceCount);
  // Runs over every voice slot, not just those the song uses, so unused entries must match as
  // well.
  for (int v = 0; v < kMaxVoices; ++v) {
    SCOPED_TRACE(v);
    const qtn_voice_snapshot& o = snapshot->voice[v];
    const ChannelRow& row = e.ChannelRows[v];
    const VoiceRegister& g = e.VoiceRegisters[v];
    EXPECT_EQ(o.pitch_word, row.pitchWord);
    EXPECT_EQ(o.row_pulse, row.pulseWidth);
    EXPECT_EQ(o.waveform, row.waveform);
    EXPECT_EQ(o.row_volume, row.volume);
    EXPECT_EQ(o.row_cutoff, row.cutoff);
    EXPECT_EQ(o.volume, g.volume);
    EXPECT_EQ(o.pulse, g.pulse);
    EXPECT_EQ(o.cutoff, g.cutoff);
    EXPECT_EQ(o.left_shift, g.leftShift);
    EXPECT_EQ(o.right_shift, g.rightShift);
    EXPECT_EQ(o.increment, g.increment);
    EXPECT_EQ(o.phase, g.phase);
    EXPECT_EQ(o.filter_level, g.filterLevel);
    EXPECT_EQ(o.muted, v == 3 ? 1 : 0);
  }
  // Voices told apart, so that a field read from the wrong voice shows.
  EXPECT_TRUE(std::any_of(snapshot->voice + 1, snapshot->voice + kMaxVoices,
                          [&](const qtn_voice_snapshot& o) { return o.phase != snapshot->voice[0].phase; }));
  EXPECT_EQ(0, std::memcmp(snapshot->waves, e.InstrumentWaves, sizeof snapshot->waves));
  // Must hold before the next comparison, which uses the count as the length for both buffers.
  ASSERT_EQ(snapshot->scope_frames, e.ScopeFrames);
  EXPECT_TRUE(std::equal(snapshot->scope, snapshot->scope + snapshot->scope_frames, e.ScopeBuffer));
  qtn_player_free(p);
}

}  // namespace
