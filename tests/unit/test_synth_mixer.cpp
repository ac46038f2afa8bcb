// The mixer and the audio callback: edge cases of the sound model, and the
// fast mixer against a plain frame-by-frame reference, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "test_synth_support.h"

namespace {

// ---------------------------------------------------------------- reference

// The mix exactly as the sound model states it, one frame and one voice at
// a time, on the same registers as the engine.
void ReferenceMixFrame(uint8_t* out) {
  int32_t sumLeft = 0, sumRight = 0;
  for (int v = 0; v < E->song.VoiceCount; ++v) {
    VoiceRegister& g = E->VoiceRegisters[v];
    uint32_t phase = g.phase + g.increment;
    g.phase = phase;
    uint8_t p = static_cast<uint8_t>(phase >> 16);
    if (g.lastPhaseByte > p) g.latchedPulse = g.pulse;
    g.lastPhaseByte = p;
    uint8_t x = g.noise ? E->NoiseTable[phase >> 20] : p;
    int s = E->InstrumentWaves[WaveIndexTable[x][g.latchedPulse]];
    int level = g.filterLevel;
    level = level + (((g.cutoff + 1) * (s - level)) >> 8);
    g.filterLevel = static_cast<uint8_t>(level);
    int16_t a = static_cast<int16_t>(g.volume * (level - 128));
    sumLeft += a >> g.leftShift;
    sumRight += a >> g.rightShift;
  }
  auto left = static_cast<uint16_t>(sumLeft), right = static_cast<uint16_t>(sumRight);
  out[0] = static_cast<uint8_t>(left);
  out[1] = static_cast<uint8_t>(left >> 8);
  out[2] = static_cast<uint8_t>(right);
  out[3] = static_cast<uint8_t>(right >> 8);
}

void ReferenceAudioCallback(uint8_t* stream, int len) {
  int frames = len / 4;
  E->ScopeFrames = frames;
  E->Position += static_cast<uint64_t>(frames);
  for (int i = 0; i < frames; ++i) {
    if (E->TickCountdown == 0) {
      E->SequencerTick();
      E->TickCountdown = static_cast<uint16_t>(E->song.SamplesPerTick);
    }
    E->TickCountdown = static_cast<uint16_t>(E->TickCountdown - 1);
    ReferenceMixFrame(stream + 4 * i);
    E->ScopeBuffer[i] = static_cast<int16_t>(stream[4 * i] | (stream[4 * i + 1] << 8));
  }
}

// Everything the callback reads or writes besides the song itself: the
// engine's state, taken and put back whole, and the scope.
struct Captured {
  EngineState state;
  uint32_t scopeFrames;
  std::vector<int16_t> scope;
  bool SameVoice(const Captured& other, int v) const {
    return std::memcmp(&state.VoiceRegisters[v], &other.state.VoiceRegisters[v], sizeof(VoiceRegister)) == 0;
  }
  bool operator==(const Captured& other) const {
    return std::memcmp(&state, &other.state, sizeof state) == 0 && scopeFrames == other.scopeFrames &&
           scope == other.scope;
  }
};

Captured Capture() {
  return {E->State(), E->ScopeFrames, std::vector<int16_t>(std::begin(E->ScopeBuffer), std::end(E->ScopeBuffer))};
}

void Restore(const Captured& s) {
  E->State() = s.state;
  E->ScopeFrames = s.scopeFrames;
  std::copy(s.scope.begin(), s.scope.end(), E->ScopeBuffer);
}

// Registers as a tick or a long run could leave them, biased towards the
// values that take special paths (cutoff 255 and 0, equal pulses, noise).
void RandomiseRegisters(std::mt19937& random, int voices) {
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int v = 0; v < voices; ++v) {
    VoiceRegister& g = E->VoiceRegisters[v];
    switch (below(4)) {
      case 0: g.increment = E->PitchIncrement(static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(8))); break;
      case 1: g.increment = below(4096); break;  // very low: long cycles
      case 2: g.increment = static_cast<uint32_t>(random()); break;  // any value at all
      default: g.increment = E->PitchTable[below(4096)]; break;
    }
    g.phase = static_cast<uint32_t>(random());
    g.pulse = static_cast<uint8_t>(below(256));
    g.latchedPulse = below(2) ? g.pulse : static_cast<uint8_t>(below(256));
    g.lastPhaseByte = static_cast<uint8_t>(below(256));
    g.volume = below(5) == 0 ? 0 : static_cast<uint8_t>(below(256));
    uint32_t cutoffKind = below(4);
    g.cutoff = cutoffKind == 0 ? 255 : cutoffKind == 1 ? 0 : static_cast<uint8_t>(below(256));
    g.noise = below(3) == 0;
    g.filterLevel = static_cast<uint8_t>(below(256));
    // The tick's shifts, and now and then one it never sets.
    const uint8_t shifts[] = {0, 1, 2, 3, 4, 5, 6, 16, 16, 3, 15, 17, 31};
    g.leftShift = shifts[below(13)];
    g.rightShift = shifts[below(13)];
  }
}

void RandomiseInstrument(std::mt19937& random) {
  for (uint8_t& weight : E->HarmonicWeights) weight = static_cast<uint8_t>(random() % 64);
  E->SetBaseWave(0, random() % 2 ? E->SineWave : E->ShiftedSineWave);
  E->SetBaseWave(1, random() % 2 ? E->SineWave : E->ShiftedSineWave);
  E->BuildInstrumentWaves();
}

// Runs `run` from the current state with the engine's mixer and with the
// reference, and checks that output and final state agree bit for bit.
template <typename Fast, typename Reference>
void ExpectSameAsReference(size_t bytes, Fast fast, Reference reference, const std::string& what) {
  Captured start = Capture();
  std::vector<uint8_t> fastOut(bytes, 0xA5), referenceOut(bytes, 0xA5);
  fast(fastOut.data());
  Captured fastEnd = Capture();
  Restore(start);
  reference(referenceOut.data());
  Captured referenceEnd = Capture();
  ASSERT_EQ(fastOut.size(), referenceOut.size());
  auto mismatch = std::mismatch(fastOut.begin(), fastOut.end(), referenceOut.begin());
  ASSERT_TRUE(mismatch.first == fastOut.end())
      << what << ": first differing byte " << (mismatch.first - fastOut.begin()) << " (frame "
      << (mismatch.first - fastOut.begin()) / 4 << ")";
  for (int v = 0; v < kMaxVoices; ++v) {
    ASSERT_TRUE(fastEnd.SameVoice(referenceEnd, v)) << what << ": registers of voice " << v;
  }
  ASSERT_TRUE(fastEnd == referenceEnd) << what << ": countdown, rows, position, play time or scope";
}

// ---------------------------------------------------------------- edge cases

class MixerTest : public SynthTest {
 protected:
  // One voice with fixed registers and no song ticks.
  void SetUpVoices(int voices) {
    LoadTestSong(voices, 50, 0, RowsOf(voices));
  }
  static TestRows RowsOf(int voices) { return TestRows(1, std::vector<TestRow>(voices)); }

  static void SetVoice(int v, uint8_t volume, uint8_t level, uint8_t cutoff, uint8_t left, uint8_t right) {
    VoiceRegister& g = E->VoiceRegisters[v];
    g.volume = volume;
    g.filterLevel = level;
    g.cutoff = cutoff;
    g.leftShift = left;
    g.rightShift = right;
  }

  static std::vector<uint8_t> Mix(int frames) {
    std::vector<uint8_t> out(4 * frames);
    E->MixFrame(out.data(), frames);
    return out;
  }
};

TEST_F(MixerTest, ExtremesOfOneVoiceFillSixteenBits) {
  SetUpVoices(1);
  struct Case {
    uint8_t wave;
    int16_t sample;
  } cases[] = {{255, 32385}, {0, -32640}, {128, 0}};
  for (const Case& c : cases) {
    FillInstrumentWaves(c.wave);
    SetVoice(0, 255, c.wave, 255, 0, 0);
    auto out = Mix(3);
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(LeftSample(out, f), c.sample) << int(c.wave);
      EXPECT_EQ(RightSample(out, f), c.sample) << int(c.wave);
    }
  }
}

TEST_F(MixerTest, ShiftsRoundTowardMinusInfinity) {
  SetUpVoices(2);
  struct Case {
    uint8_t wave, volume, shift;
    int16_t sample;
  } cases[] = {{0, 255, 16, -1},   {255, 255, 16, 0}, {127, 1, 16, -1}, {127, 1, 1, -1},
               {127, 3, 1, -2},    {129, 3, 1, 1},    {0, 0, 16, 0},    {0, 0, 0, 0},
               {0, 255, 6, -510},  {255, 255, 6, 506}};
  for (const Case& c : cases) {
    FillInstrumentWaves(c.wave);
    SetVoice(0, c.volume, c.wave, 255, c.shift, 0);
    SetVoice(1, 0, 0, 255, 0, 0);  // volume 0 adds nothing
    auto out = Mix(1);
    EXPECT_EQ(LeftSample(out, 0), c.sample) << "wave " << int(c.wave) << " volume " << int(c.volume) << " shift " << int(c.shift);
    EXPECT_EQ(RightSample(out, 0), static_cast<int16_t>(c.volume * (c.wave - 128)));
  }
}

TEST_F(MixerTest, FilterStepsAreAsymmetric) {
  SetUpVoices(1);
  struct Case {
    uint8_t cutoff, start, wave;
    std::vector<uint8_t> levels;
  } cases[] = {
      {127, 0, 255, {127, 191, 223, 239, 247}},
      {127, 255, 0, {127, 63, 31, 15, 7}},
      {0, 10, 255, {10, 10, 10, 10}},  // a rise under 256 / (cutoff + 1) never shows
      {0, 10, 0, {9, 8, 7, 6}},        // any fall moves by at least 1
      {255, 17, 200, {200, 200}},
      {1, 100, 227, {100, 100, 100}},  // 2 * 127 >> 8 = 0
      {1, 100, 228, {101, 101}},  // 2 * 128 >> 8 = 1, then 2 * 127 >> 8 = 0
  };
  for (const Case& c : cases) {
    FillInstrumentWaves(c.wave);
    SetVoice(0, 255, c.start, c.cutoff, 0, 0);
    for (size_t i = 0; i < c.levels.size(); ++i) {
      auto out = Mix(1);
      uint8_t level = E->VoiceRegisters[0].filterLevel;
      EXPECT_EQ(level, c.levels[i]) << "cutoff " << int(c.cutoff) << " step " << i;
      EXPECT_EQ(LeftSample(out, 0), 255 * (level - 128));
    }
  }
}

TEST_F(MixerTest, PulseIsLatchedWhenThePhaseByteWraps) {
  SetUpVoices(1);
  // Lower wave 0, upper wave 255: the sample shows which wave a frame plays.
  for (int i = 0; i < 512; ++i) E->InstrumentWaves[i] = i < 256 ? 0 : 255;
  VoiceRegister& g = E->VoiceRegisters[0];
  SetVoice(0, 1, 128, 255, 0, 0);
  g.increment = 1 << 20;  // 16 frames per cycle, phase byte steps of 16
  g.phase = 0;
  g.lastPhaseByte = 0;
  g.latchedPulse = 255;  // whole cycle on the upper wave
  g.pulse = 0;           // requested: upper wave only at phase byte 0
  auto out = Mix(32);
  for (int f = 0; f < 15; ++f) EXPECT_EQ(LeftSample(out, f), 127) << "old width until the wrap, frame " << f;
  // Frame 15 reaches phase 0x01000000: byte 0 after 240, the latch.
  EXPECT_EQ(LeftSample(out, 15), 127) << "phase byte 0 plays the upper wave";
  for (int f = 16; f < 31; ++f) EXPECT_EQ(LeftSample(out, f), -128) << "new width after the wrap, frame " << f;
  EXPECT_EQ(g.latchedPulse, 0);
  EXPECT_EQ(g.lastPhaseByte, 0);

  // A phase byte that stays put is no wrap, whatever lastPhaseByte held at the start.
  g.increment = 0;
  g.phase = 0x00500000;
  g.lastPhaseByte = 0x50;
  g.latchedPulse = 255;
  g.pulse = 0;
  Mix(100);
  EXPECT_EQ(g.latchedPulse, 255);
  g.lastPhaseByte = 0x51;
  Mix(1);
  EXPECT_EQ(g.latchedPulse, 0);
}

TEST_F(MixerTest, NoiseReplacesThePhaseByteBeforeTheShaper) {
  SetUpVoices(1);
  for (int i = 0; i < 512; ++i) E->InstrumentWaves[i] = static_cast<uint8_t>(i);  // sample = lower byte of the index
  VoiceRegister& g = E->VoiceRegisters[0];
  SetVoice(0, 1, 0, 255, 0, 0);
  g.noise = true;
  g.increment = 1 << 20;
  g.phase = 0;
  g.latchedPulse = 255;  // index 256 + x: sample x
  g.pulse = 255;
  auto out = Mix(8);
  for (int f = 0; f < 8; ++f) EXPECT_EQ(LeftSample(out, f), E->NoiseTable[f + 1] - 128) << f;
}

TEST_F(MixerTest, TicksFallEverySamplesPerTickAcrossBuffers) {
  // Row r has volume r + 1 and a constant sample of 255, so every frame
  // shows the row in force.
  TestRows rows(6, std::vector<TestRow>(1));
  for (int r = 0; r < 6; ++r) rows[r][0] = TestRow{0, 0, 0, static_cast<uint8_t>(r + 1), 255};
  LoadTestSong(1, 50, 0, rows);
  ASSERT_EQ(E->song.SamplesPerTick, 960u);
  FillInstrumentWaves(255);
  std::vector<uint8_t> first(8192), second(8192);
  E->AudioCallback(first.data(), 8192);
  E->AudioCallback(second.data(), 8192);
  std::vector<int> tickFrames;
  int previous = 0;
  for (int f = 0; f < 4096; ++f) {
    int sample = f < 2048 ? LeftSample(first, f) : LeftSample(second, f - 2048);
    if (sample != previous) tickFrames.push_back(f);
    previous = sample;
  }
  EXPECT_EQ(tickFrames, (std::vector<int>{0, 960, 1920, 2048 + 832, 2048 + 1792}));
  EXPECT_EQ(LeftSample(second, 831), 3 * 127);
  EXPECT_EQ(LeftSample(second, 832), 4 * 127);
  EXPECT_EQ(E->TickCountdown, 5 * 960 - 4096);
  EXPECT_EQ(E->CurrentRow, 5u);
}

TEST_F(MixerTest, SongStartPlaysTheFirstRowFromTheFirstFrame) {
  TestRows rows = {{TestRow{PitchWord(0, 4), 0, 0, 255, 255}}};
  LoadTestSong(1, 50, 0, rows);
  FillInstrumentWaves(255);
  std::vector<uint8_t> out(8192);
  E->AudioCallback(out.data(), 500 * 4);  // leaves the countdown mid-tick
  ASSERT_NE(E->TickCountdown, 0);
  // A second song starts: phases 0, countdown 0, its first row at frame 0.
  TestRows next = {{TestRow{0, 0, 0, 7, 255}}};
  ASSERT_EQ(E->LoadSongFromBytes(SongBytes(1, 50, 0, next)), SongRefusal::None);
  E->CurrentRow = 0;
  E->ResetVoicesForSongStart();
  EXPECT_EQ(E->VoiceRegisters[0].phase, 0u);
  EXPECT_EQ(E->TickCountdown, 0);
  E->AudioCallback(out.data(), 4);
  EXPECT_EQ(LeftSample(out, 0), 7 * 127);
}

TEST_F(MixerTest, ScopeHoldsTheLeftSamplesOfTheLastBuffer) {
  TestRows rows = {{TestRow{PitchWord(100, 5, false, 1, 0), 90, 0, 255, 40}}};
  LoadTestSong(1, 50, 0, rows);
  EXPECT_EQ(E->ScopeFrames, 2048u);
  std::vector<uint8_t> out(8192);
  E->AudioCallback(out.data(), 8192);
  EXPECT_EQ(E->ScopeFrames, 2048u);
  bool leftDiffersFromRight = false;
  for (int f = 0; f < 2048; ++f) {
    ASSERT_EQ(E->ScopeBuffer[f], LeftSample(out, f)) << f;
    leftDiffersFromRight |= LeftSample(out, f) != RightSample(out, f);
  }
  EXPECT_TRUE(leftDiffersFromRight);
  // A shorter buffer (and a len with a stray byte) rewrites only its own frames.
  int16_t beyond = E->ScopeBuffer[100];
  E->AudioCallback(out.data(), 403);
  EXPECT_EQ(E->ScopeFrames, 100u);
  for (int f = 0; f < 100; ++f) ASSERT_EQ(E->ScopeBuffer[f], LeftSample(out, f)) << f;
  EXPECT_EQ(E->ScopeBuffer[100], beyond);
  E->AudioCallback(out.data(), 0);
  EXPECT_EQ(E->ScopeFrames, 0u);
}

TEST_F(MixerTest, OversizedBufferStaysInsideTheScope) {
  LoadTestSong(2, 50, 0, {{TestRow{PitchWord(3, 6), 50, 0, 200, 100}, TestRow{PitchWord(9, 2), 5, 0, 90, 255}}});
  const int frames = kScopeBufferSize + 1000;
  std::vector<uint8_t> fast(4 * static_cast<size_t>(frames)), reference(fast.size());
  Captured start = Capture();
  E->AudioCallback(fast.data(), static_cast<int>(fast.size()));
  EXPECT_EQ(E->ScopeFrames, static_cast<uint32_t>(kScopeBufferSize));
  Restore(start);
  // The reference writes the scope per frame, so it runs in scope-sized pieces.
  ReferenceAudioCallback(reference.data(), 4 * kScopeBufferSize);
  ReferenceAudioCallback(reference.data() + 4 * kScopeBufferSize, 4000);
  EXPECT_TRUE(fast == reference);
}

// ---------------------------------------------------------------- fast == reference

TEST_F(MixerTest, MixFrameMatchesReferenceOverRandomRegisters) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    const int voices = 1 + round % kMaxVoices;
    SetUpVoices(voices);
    if (round % 7 == 0) RandomiseInstrument(random);
    RandomiseRegisters(random, voices);
    // Lengths across the mixer's internal chunks, a single frame included.
    const int lengths[] = {1, 2, 3, 1023, 1024, 1025, 2048, 3001};
    const int frames = round < 16 ? lengths[round % 8] : 1 + static_cast<int>(random() % 3000);
    ExpectSameAsReference(
        4 * static_cast<size_t>(frames), [&](uint8_t* out) { E->MixFrame(out, frames); },
        [&](uint8_t* out) {
          for (int f = 0; f < frames; ++f) ReferenceMixFrame(out + 4 * f);
        },
        "round " + std::to_string(round) + ", " + std::to_string(voices) + " voices, " + std::to_string(frames) + " frames");
    if (HasFatalFailure()) return;
  }
}

TestRows RandomRows(std::mt19937& random, int voices, int count) {
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  TestRows rows(count, std::vector<TestRow>(voices));
  for (auto& row : rows) {
    for (TestRow& c : row) {
      c.pitchWord = static_cast<uint16_t>(random());
      c.pulseWidth = static_cast<uint8_t>(below(256));
      c.waveform = below(3) == 0 ? static_cast<uint8_t>(below(256)) : 0;
      c.volume = below(6) == 0 ? 0 : static_cast<uint8_t>(below(256));
      uint32_t cutoffKind = below(3);
      c.cutoff = cutoffKind == 0 ? 255 : static_cast<uint8_t>(below(256));
    }
  }
  return rows;
}

TEST_F(MixerTest, AudioCallbackMatchesReferenceOverRandomSongs) {
  std::mt19937 random(777);
  const uint16_t tickRates[] = {50, 60, 7, 1, 1000, 47, 48000, 24001, 3, 960};
  for (int round = 0; round < 120; ++round) {
    const int voices = 1 + round % kMaxVoices;
    const uint16_t tickRate = tickRates[(round / kMaxVoices) % 10];
    const int rowCount = 1 + static_cast<int>(random() % 40);
    const uint32_t loopRow = random() % rowCount;
    RenderSettings settings;
    for (bool& muted : settings.muted) muted = random() % 5 == 0;
    settings.foldPulse = random() % 2;
    LoadTestSong(voices, tickRate, loopRow, RandomRows(random, voices, rowCount), random() % 2, settings);
    if (HasFatalFailure()) return;
    if (round % 5 == 0) RandomiseInstrument(random);
    if (round % 3 == 0) RandomiseRegisters(random, voices);  // a previous song's leftovers
    // Mostly the player's 2048-frame buffers, some odd sizes to move the cuts.
    for (int buffer = 0; buffer < 6; ++buffer) {
      int len = buffer % 3 == 2 ? static_cast<int>(random() % 20000) : 8192;
      ExpectSameAsReference(
          static_cast<size_t>(len), [&](uint8_t* out) { E->AudioCallback(out, len); },
          [&](uint8_t* out) { ReferenceAudioCallback(out, len); },
          "round " + std::to_string(round) + ", " + std::to_string(voices) + " voices, tick rate " +
              std::to_string(tickRate) + ", buffer " + std::to_string(buffer));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(MixerTest, ReloadOfZeroWrapsTheSixteenBitCountdown) {
  // Not reachable from a loaded song (the loader refuses such tick rates);
  // the countdown still behaves as a 16-bit one: one tick per 65536 frames.
  std::mt19937 random(5);
  LoadTestSong(2, 50, 0, RandomRows(random, 2, 4));
  E->song.SamplesPerTick = 0;
  E->TickStep = 0;
  const int len = 4 * 70000;
  ExpectSameAsReference(
      len, [&](uint8_t* out) {
        for (int done = 0; done < len; done += 8192) E->AudioCallback(out + done, std::min(8192, len - done));
      },
      [&](uint8_t* out) {
        for (int done = 0; done < len; done += 8192) ReferenceAudioCallback(out + done, std::min(8192, len - done));
      },
      "reload 0");
  EXPECT_EQ(E->CurrentRow, 2u);  // ticks at frames 0 and 65536
}

// ---------------------------------------------------------------- offline render

TEST_F(MixerTest, RenderIsTheCallbackOnPlayerBuffersFromAFreshStart) {
  std::mt19937 random(99);
  TestRows rows = RandomRows(random, 4, 30);
  RenderSettings settings;
  settings.muted[2] = true;
  LoadTestSong(4, 50, 3, rows, true, settings);
  const size_t frames = 2048 * 3 + 100;
  std::vector<uint8_t> byCallback(4 * (2048 * 4));
  for (int b = 0; b < 4; ++b) E->AudioCallback(byCallback.data() + 8192 * b, 8192);

  // Leftovers of another song do not reach the render.
  RandomiseRegisters(random, kMaxVoices);
  E->PlayTime = 12345;
  E->StartOfflineRender(settings);
  std::vector<uint8_t> rendered(4 * frames);
  E->RenderFrames(rendered.data(), frames);
  EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), byCallback.begin()));

  // Muting every voice but one leaves that voice alone in the mix; the muted ones add 0.
  RenderSettings solo;
  for (int v = 0; v < kMaxVoices; ++v) solo.muted[v] = v != 1;
  E->StartOfflineRender(solo);
  E->RenderFrames(rendered.data(), frames);
  bool sounds = false;
  for (size_t f = 0; f < frames; ++f) sounds |= LeftSample(rendered, f) != 0 || RightSample(rendered, f) != 0;
  EXPECT_TRUE(sounds);
  RenderSettings silent;
  std::fill(std::begin(silent.muted), std::end(silent.muted), true);
  E->StartOfflineRender(silent);
  E->RenderFrames(rendered.data(), frames);
  EXPECT_TRUE(std::all_of(rendered.begin(), rendered.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(MixerTest, SongFramesCountsTheLoops) {
  LoadTestSong(1, 50, 10, TestRows(100, std::vector<TestRow>(1)));
  EXPECT_EQ(E->SongFrames(0), 100u * 960);
  EXPECT_EQ(E->SongFrames(1), 190u * 960);
  EXPECT_EQ(E->SongFrames(3), 370u * 960);
  EXPECT_EQ(E->SongFrames(UINT64_MAX), UINT64_MAX);
}

}  // namespace
