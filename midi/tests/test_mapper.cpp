// The mapping from channel events to rows, driven as a live instrument
// drives it: events, then a row.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "midi/convert.h"
#include "midi/mapper.h"

namespace {

using midi::Mapper;

// The mappers below are given this table's address, and at namespace scope it outlives them.
const midi::MapTable kDefault = midi::DefaultMap();

// One voice's six row bytes. The pitch word holds the step in bits 0 to 10, noise in bit 11
// (0x800) and the left side's pan level in bits 14 and 15.
struct VoiceRow {
  uint16_t pitchWord;
  uint8_t pulse, waveform, volume, cutoff;
};

// Asking for a row moves the mapper on by one, so a message shows up first in the call that
// follows it.
std::vector<VoiceRow> NextRow(Mapper& mapper) {
  uint8_t bytes[midi::kMaxVoices * midi::kRowBytesPerVoice];
  mapper.Row(bytes);
  std::vector<VoiceRow> rows;
  for (int v = 0; v < mapper.voices(); ++v) {
    const uint8_t* b = bytes + v * midi::kRowBytesPerVoice;
    // The low byte comes first: 0xB8, 0x04 gives 0x04B8 = 1208. The shift promotes to int, so the
    // braces need the cast back.
    rows.push_back({static_cast<uint16_t>(b[0] | b[1] << 8), b[2], b[3], b[4], b[5]});
  }
  return rows;
}

// A step is an octave in bits 8 to 10 and n in the low byte, for a frequency of (256 + n) *
// 2^octave / 16. In octave 3, 255.99 Hz gives 255.99 * 16 / 8 = 511.98, which rounds to 512 and so
// carries into octave 4 with n = 0.
TEST(PitchSteps, NearestStepOfTheFormatsTable) {
  struct Case {
    double hz;
    uint16_t step;
  } cases[] = {
      {440.0, 4 << 8 | 184},   // 440 * 16 / 16 = 440 = 256 + 184
      {256.0, 4 << 8 | 0},     // an octave's first step
      {16.0, 0 << 8 | 0},      // the lowest
      {4088.0, 7 << 8 | 255},  // the highest
      {8.0, 0 << 8 | 0},       // below the table: up an octave
      {8176.0, 7 << 8 | 255},  // above it: down an octave
      {255.99, 4 << 8 | 0},    // rounds up into the next octave
  };
  for (const Case& c : cases) EXPECT_EQ(midi::StepOfFrequency(c.hz), c.step) << c.hz;
  // The 2048 steps must survive the trip through a key number, which has to be fractional: an
  // octave has 256 steps but 12 semitones.
  for (uint16_t step = 0; step < 0x800; ++step)
    ASSERT_EQ(midi::StepOfFrequency(midi::FrequencyOfKey(midi::KeyOfStep(step))), step) << step;
}

TEST(Levels, VolumePanCutoff) {
  EXPECT_EQ(midi::VolumeOf(127, midi::kFullController, midi::kFullController), 255);
  // 255 * 64 / 127 = 128.5, rounded up to 129.
  EXPECT_EQ(midi::VolumeOf(64, midi::kFullController, midi::kFullController), 129);
  // Volume and expression are 14-bit, so a 7-bit controller value goes in the upper seven bits:
  // 255 * 100 / 127 = 200.8, rounded to 201.
  EXPECT_EQ(midi::VolumeOf(127, 100 << 7, midi::kFullController), 201);
  EXPECT_EQ(midi::VolumeOf(127, 0x3FFF, 0x3FFF), 255);  // LSB above full is capped
  EXPECT_EQ(midi::VolumeOf(0, midi::kFullController, midi::kFullController), 0);
  // The levels say how far a side is turned down: 0 leaves it full and 3 is the most. Pans 49 and
  // 48 stand on either side of the first threshold.
  struct Pan {
    uint8_t pan, left, right;
  } pans[] = {{64, 0, 0}, {0, 0, 3}, {127, 3, 0}, {49, 0, 0}, {48, 0, 1}, {14, 0, 2}, {100, 1, 0}};
  for (const Pan& p : pans) {
    uint8_t left, right;
    midi::LevelsOfPan(p.pan, &left, &right);
    EXPECT_EQ(left, p.left) << int(p.pan);
    EXPECT_EQ(right, p.right) << int(p.pan);
  }
  EXPECT_EQ(midi::CutoffOfBrightness(127), 255);
  EXPECT_EQ(midi::CutoffOfBrightness(0), 0);
}

// Both messages arrive before a row is taken. The note off must wait until the note has had its
// row, or a short note would be lost.
TEST(Mapper, ShortNoteSoundsOneRowThenSilence) {
  Mapper mapper(&kDefault, 2);
  mapper.Message(0x90, 69, 127);
  mapper.Message(0x80, 69, 0);
  auto first = NextRow(mapper);
  EXPECT_EQ(first[0].pitchWord & 0x7FF, 4 << 8 | 184);
  EXPECT_EQ(first[0].volume, 201);  // velocity 127 at the default channel volume 100
  auto second = NextRow(mapper);
  EXPECT_EQ(second[0].volume, 0);
  EXPECT_EQ(second[0].pitchWord, first[0].pitchWord);  // silence keeps the registers
  EXPECT_EQ(mapper.notes(), 1u);
  EXPECT_EQ(mapper.dropped(), 0u);
}

// A channel's home voice is its zero-based number modulo the voice count. Channel 3's home is 2
// modulo 2 = voice 0, yet its note takes voice 1, where the volume is about 47 against 158.
TEST(Mapper, ChannelsKeepTheirVoicesAndTheQuietestYields) {
  Mapper mapper(&kDefault, 2);
  mapper.Message(0x91, 60, 30);   // channel 2: home voice 1
  mapper.Message(0x90, 62, 100);  // channel 1: home voice 0
  auto row = NextRow(mapper);
  EXPECT_EQ(row[1].volume, midi::VolumeOf(30, 100 << 7, 127 << 7));
  EXPECT_EQ(row[0].volume, midi::VolumeOf(100, 100 << 7, 127 << 7));
  mapper.Message(0x92, 64, 90);  // no voice free: the quiet note on voice 1 yields
  row = NextRow(mapper);
  EXPECT_EQ(row[1].pitchWord & 0x7FF, midi::StepOfFrequency(midi::FrequencyOfKey(64)));
  // A note that had already sounded and loses its voice counts as cut; one replaced before its
  // first row counts as dropped.
  EXPECT_EQ(mapper.cut(), 1u);
  // Two new notes in one row with every voice busy: the first never sounds.
  mapper.Message(0x93, 65, 10);
  mapper.Message(0x93, 67, 10);
  NextRow(mapper);
  EXPECT_EQ(mapper.dropped(), 1u);
  // Dropped and cut notes are counted too: keys 60, 62, 64, 65 and 67.
  EXPECT_EQ(mapper.notes(), 5u);
}

// Bend 96 << 7 = 12288 lies 4096 above the centre 8192, half the range: one semitone at the
// default range of 2, six at 12. With controller 43 as its low part, expression is 64 << 7 | 64 =
// 8256, and 255 * 8256 / 16256 = 129.5 gives 130.
TEST(Mapper, ControllersReachTheRow) {
  struct Case {
    const char* name;
    // A program change has one data byte, so its third value is a filler 0.
    std::vector<std::array<uint8_t, 3>> events;
    VoiceRow want;  // of voice 0 after the events and a note on of key 69 velocity 127
  } cases[] = {
      {"expression and volume", {{0xB0, 7, 127}, {0xB0, 11, 64}}, {0x0400 | 184, 96, 0, 129, 255}},
      {"14-bit expression", {{0xB0, 7, 127}, {0xB0, 11, 64}, {0xB0, 43, 64}}, {0x0400 | 184, 96, 0, 130, 255}},
      {"pan and brightness", {{0xB0, 10, 127}, {0xB0, 74, 64}}, {0xC000 | 0x0400 | 184, 96, 0, 201, 129}},
      {"program", {{0xC0, 81, 0}}, {0x0400 | 184, 16, 0, 201, 255}},
      {"bend up a semitone", {{0xE0, 0, 96}}, {static_cast<uint16_t>(midi::StepOfFrequency(midi::FrequencyOfKey(70))), 96, 0, 201, 255}},
      {"bend range 12 through RPN 0", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xE0, 0, 96}},
       {static_cast<uint16_t>(midi::StepOfFrequency(midi::FrequencyOfKey(75))), 96, 0, 201, 255}},
      {"reset all controllers", {{0xB0, 11, 0}, {0xE0, 0, 0}, {0xB0, 121, 0}}, {0x0400 | 184, 96, 0, 201, 255}},
  };
  for (const Case& c : cases) {
    // A new mapper per case keeps controllers and bends from leaking into the next one.
    Mapper mapper(&kDefault, 1);
    for (const auto& e : c.events) mapper.Message(e[0], e[1], e[2]);
    // The note comes last, so the values must reach it through the channel's stored state.
    mapper.Message(0x90, 69, 127);
    VoiceRow got = NextRow(mapper)[0];
    EXPECT_EQ(got.pitchWord, c.want.pitchWord) << c.name;
    EXPECT_EQ(got.pulse, c.want.pulse) << c.name;
    EXPECT_EQ(got.waveform, c.want.waveform) << c.name;
    EXPECT_EQ(got.volume, c.want.volume) << c.name;
    EXPECT_EQ(got.cutoff, c.want.cutoff) << c.name;
  }
}

TEST(Mapper, DrumsPlayNoiseAndSustainHoldsNotes) {
  Mapper mapper(&kDefault, 2);
  mapper.Message(0x99, 36, 127);
  mapper.Message(0xB0, 64, 127);
  mapper.Message(0x90, 60, 127);
  mapper.Message(0x80, 60, 0);
  auto row = NextRow(mapper);
  const VoiceRow& drum = row[1];  // channel 10's home voice: 9 modulo 2
  EXPECT_TRUE(drum.pitchWord & 0x800);
  EXPECT_EQ(drum.pitchWord & 0x7FF, midi::StepOfFrequency(midi::FrequencyOfKey(36 + 36)));
  // This is the second row after the note off. Without the pedal the note would already be silent
  // here.
  EXPECT_GT(NextRow(mapper)[0].volume, 0);  // held by the pedal
  mapper.Message(0xB0, 64, 0);
  EXPECT_EQ(NextRow(mapper)[0].volume, 0);
}

TEST(ImportExport, RowsSurviveTheTripAtOddRates) {
  // A made-up song at a rate whose rows are no whole number of microseconds.
  for (unsigned rate : {7u, 60u, 97u}) {
    midi::SongRows song;
    song.voices = 3;
    song.tickRate = rate;
    song.loopRow = 5;
    song.comment = "x";
    for (uint32_t r = 0; r < 40; ++r)
      for (unsigned v = 0; v < song.voices; ++v) {
        // The pitch changes on each row and voice 2 is noise, so neighbouring rows differ in more
        // than volume.
        uint16_t word = static_cast<uint16_t>((r * 37 + v * 500) % 0x800 | (v == 2 ? 0x800 : 0));
        // Voice v is silent for v + 2 rows, then sounds for twice as many: voice 0 rests in rows 0
        // and 1 and plays in rows 2 to 5.
        uint8_t volume = static_cast<uint8_t>((r / (v + 2)) % 3 == 0 ? 0 : (r * 53 + v) % 256);
        song.rows.insert(song.rows.end(), {uint8_t(word), uint8_t(word >> 8), 50, 0, volume, 255});
      }
    std::vector<uint8_t> file = midi::ExportMidi(song);
    midi::ImportOptions options;
    options.tickRate = rate;
    options.voices = song.voices;
    midi::SongRows back = midi::ImportMidi(file.data(), file.size(), options, nullptr);
    // This must stop the test on a mismatch, since the loop below indexes back.rows by the size of
    // song.rows.
    ASSERT_EQ(back.RowCount(), song.RowCount()) << rate;
    EXPECT_EQ(back.loopRow, 5u);
    EXPECT_EQ(back.comment, "x");
    for (size_t i = 0; i < song.rows.size(); i += 6) {
      // The pitch of a voice silent on both sides is not compared. If one side alone is silent,
      // the volume check below fails.
      if (song.rows[i + 4] == 0 && back.rows[i + 4] == 0) continue;
      ASSERT_EQ(song.rows[i + 4], back.rows[i + 4]) << rate << " at " << i / 6;
      // The mask keeps the step and the noise bit and leaves the pan bits out. The index i / 6 is
      // row * 3 + voice, so 7 means row 2, voice 1.
      ASSERT_EQ((song.rows[i] | song.rows[i + 1] << 8) & 0xFFF, (back.rows[i] | back.rows[i + 1] << 8) & 0xFFF) << i / 6;
    }
  }
}

}  // namespace
