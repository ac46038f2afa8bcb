// Patches that move: each member of a map's patch, read from its JSON and
// played through the mapper, gives these rows, row by row. The expected
// values are worked out by hand from the formulas in midi/mapper.h; each
// table reaches one row past every boundary (attack to decay, decay to
// sustain, the last release row, a sweep's end, a slide's end, a vibrato's
// delay).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/map_file.h"
#include "midi/mapper.h"

namespace {

// A message and the row it precedes. Lists of these must be in row order, and messages for the
// same row are sent in the order listed.
struct At {
  uint32_t row;  // the event comes before this row
  uint8_t status, data1, data2;
};

struct VoiceRow {
  uint16_t pitchWord;
  uint8_t pulse, waveform, volume, cutoff;
  // Lets EXPECT_EQ compare a voice's whole row at once, so a case also fails on a register it was
  // not meant to move.
  bool operator==(const VoiceRow&) const = default;
};

// Used by the failure messages. The casts to int make the bytes print as numbers, since a uint8_t
// would print as a character.
std::ostream& operator<<(std::ostream& os, const VoiceRow& r) {
  return os << "{pitchWord " << r.pitchWord << ", pulse " << int(r.pulse) << ", waveform " << int(r.waveform)
            << ", volume " << int(r.volume) << ", cutoff " << int(r.cutoff) << "}";
}

// Rows of every voice after feeding `events`, `rows` rows long.
std::vector<std::vector<VoiceRow>> Play(const midi::MapTable& table, int voices, const std::vector<At>& events,
                                        uint32_t rows, midi::Mapper* after = nullptr) {
  // A new mapper for each call, so a run starts with default channels and counters at 0.
  midi::Mapper mapper(&table, voices);
  std::vector<std::vector<VoiceRow>> out;
  size_t next = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    // The cursor waits at an event until its row comes, and the events behind it wait as well,
    // hence the need for row order. Events at or beyond the row count are not sent.
    for (; next < events.size() && events[next].row == r; ++next)
      mapper.Message(events[next].status, events[next].data1, events[next].data2);
    uint8_t bytes[midi::kMaxVoices * midi::kRowBytesPerVoice];
    mapper.Row(bytes);
    std::vector<VoiceRow> row;
    for (int v = 0; v < voices; ++v) {
      const uint8_t* b = bytes + v * midi::kRowBytesPerVoice;
      row.push_back({static_cast<uint16_t>(b[0] | b[1] << 8), b[2], b[3], b[4], b[5]});
    }
    out.push_back(row);
  }
  // Copies the whole mapper out so that a caller can read its counters once the rows are done.
  // Whatever the caller's mapper was built with is replaced.
  if (after != nullptr) *after = mapper;
  return out;
}

// Lays the JSON over the default map, so what it does not name keeps its default. Bad JSON throws,
// which fails the calling test.
midi::MapTable TableOf(const std::string& json) {
  midi::MapTable table = midi::DefaultMap();
  midi::ApplyMap(json, table);
  return table;
}

// That is 4 * 256 + 184: octave 4, where 440 Hz is 256 + 184.
constexpr uint16_t kA4 = 1208;  // key 69's pitch step

// One voice, channel 1, program 0 (pulse 96, waveform 0) at full channel
// volume, so that a note of velocity 127 has the volume 255 and the row's
// volume is the envelope's level.
struct SingleCase {
  const char* name;
  const char* patch;  // members of programs[0]
  // Sent after the message that raises the channel volume, so a case may still change that volume
  // itself.
  std::vector<At> events;
  // Its length also decides how many rows are played, so to check one more row is to add one more
  // entry.
  std::vector<VoiceRow> want;
};

// Builds the map from the case's members, plays it on one voice and compares row by row.
void RunSingle(const SingleCase& c) {
  SCOPED_TRACE(c.name);
  // The comma is added only when the patch has members, because a trailing comma would not be
  // valid JSON.
  const midi::MapTable table =
      TableOf(std::string(R"({"programs": [{"from": 0)") + (c.patch[0] ? ", " : "") + c.patch + "}]}");
  // At the default channel volume of 100 a full note would come out at 201, and the expected
  // levels could not be read straight from the envelope.
  std::vector<At> events = {{0, 0xB0, 7, 127}};
  events.insert(events.end(), c.events.begin(), c.events.end());
  const auto rows = Play(table, 1, events, static_cast<uint32_t>(c.want.size()));
  for (size_t r = 0; r < c.want.size(); ++r) EXPECT_EQ(rows[r][0], c.want[r]) << "row " << r;
}

// The defaults are program 0's own pulse and cutoff, so a case spells out just the registers its
// patch moves.
VoiceRow Note(uint16_t step, uint8_t volume, uint8_t pulse = 96, uint8_t cutoff = 255) {
  return {step, pulse, 0, volume, cutoff};
}

// A release of R rows divides by R + 1, so its first row is already below the level it starts from
// and the row after its last is 0. With a release of 2 from 255, the rows are 255 * 2 / 3 = 170,
// then 255 / 3 = 85, then 0.
TEST(Patches, VolumeEnvelope) {
  // Levels use whole-number division. An attack of 4 gives 255 / 4 = 63 and 510 / 4 = 127, and a
  // release of 1 from there gives 127 / 2 = 63. A decay truncates the amount taken off, so it
  // rounds up: 255 - 63 = 192. Scaling by velocity and controllers rounds to nearest instead:
  // level 200 of 64.76 is 50.8, so 51. With no decay set, the sustain level follows the attack at
  // once.
  const SingleCase cases[] = {
      {"attack 3, decay 2 to 100, release 3",
       R"("envelope": {"attack": 3, "decay": 2, "sustain": 100, "release": 3})",
       {{0, 0x90, 69, 127}, {8, 0x80, 69, 0}},
       {Note(kA4, 85), Note(kA4, 170), Note(kA4, 255),  // attack: 255 (n + 1) / 3
        Note(kA4, 178), Note(kA4, 100),                 // decay: 255 - 155 (n - 2) / 2
        Note(kA4, 100), Note(kA4, 100), Note(kA4, 100),  // sustain
        Note(kA4, 75), Note(kA4, 50), Note(kA4, 25),     // release: 100 (3 - r) / 4
        Note(kA4, 0), Note(kA4, 0)}},
      {"a note off before the first row: one row, then the release",
       R"("envelope": {"release": 2})",
       {{0, 0x90, 69, 127}, {0, 0x80, 69, 0}},
       {Note(kA4, 255), Note(kA4, 170), Note(kA4, 85), Note(kA4, 0)}},
      {"a release from inside the attack falls from the level reached",
       R"("envelope": {"attack": 4, "release": 1})",
       {{0, 0x90, 69, 127}, {2, 0x80, 69, 0}},
       {Note(kA4, 63), Note(kA4, 127), Note(kA4, 63), Note(kA4, 0)}},
      {"a decay to 0 ends the note with the key held",
       R"("envelope": {"decay": 4, "sustain": 0, "release": 5})",
       {{0, 0x90, 69, 127}},
       {Note(kA4, 192), Note(kA4, 128), Note(kA4, 64), Note(kA4, 0), Note(kA4, 0), Note(kA4, 0)}},
      {"velocity, channel volume and expression scale every level",
       R"("envelope": {"attack": 2, "sustain": 200})",
       // 255 * 64/127 * 127/127 * 64/127 = 64.76: 65 at the full level
       {{0, 0xB0, 11, 64}, {0, 0x90, 69, 64}},
       {Note(kA4, 32), Note(kA4, 65), Note(kA4, 51), Note(kA4, 51)}},
      {"the flat default: full until the note off, silent after",
       "",
       {{0, 0x90, 69, 127}, {2, 0x80, 69, 0}},
       {Note(kA4, 255), Note(kA4, 255), Note(kA4, 0)}},
  };
  for (const SingleCase& c : cases) RunSingle(c);
}

// Row n of a sweep is from + (to - from) * n / rows, so row 0 has the start value and the end
// value comes at row n = rows. An oscillating sweep then walks back over as many rows, which makes
// 4 rows a cycle of 8.
TEST(Patches, PulseAndCutoffSweeps) {
  // The division truncates toward zero: from 100 to 0 over 3 rows, row 1 takes off 33 and gives
  // 67, row 2 takes off 66 and gives 34. The brightness scaling comes after the sweep and rounds
  // to nearest, which is why 27.8 becomes 28.
  const SingleCase cases[] = {
      {"pulse 32 to 96 over 4 rows, then stays",
       R"("pulseSweep": {"from": 32, "to": 96, "rows": 4})",
       {{0, 0x90, 69, 127}},
       {Note(kA4, 255, 32), Note(kA4, 255, 48), Note(kA4, 255, 64), Note(kA4, 255, 80), Note(kA4, 255, 96),
        Note(kA4, 255, 96)}},
      {"pulse oscillating between 32 and 96, a cycle in 8 rows",
       R"("pulseSweep": {"from": 32, "to": 96, "rows": 4, "oscillate": true})",
       {{0, 0x90, 69, 127}},
       {Note(kA4, 255, 32), Note(kA4, 255, 48), Note(kA4, 255, 64), Note(kA4, 255, 80), Note(kA4, 255, 96),
        Note(kA4, 255, 80), Note(kA4, 255, 64), Note(kA4, 255, 48), Note(kA4, 255, 32), Note(kA4, 255, 48)}},
      {"a falling pulse sweep rounds toward its start",
       R"("pulseSweep": {"from": 100, "to": 0, "rows": 3})",
       {{0, 0x90, 69, 127}},
       {Note(kA4, 255, 100), Note(kA4, 255, 67), Note(kA4, 255, 34), Note(kA4, 255, 0), Note(kA4, 255, 0)}},
      {"cutoff 255 to 55 over 2 rows",
       R"("cutoffSweep": {"from": 255, "to": 55, "rows": 2})",
       {{0, 0x90, 69, 127}},
       {Note(kA4, 255, 96, 255), Note(kA4, 255, 96, 155), Note(kA4, 255, 96, 55), Note(kA4, 255, 96, 55)}},
      {"the brightness controller scales the cutoff sweep",
       R"("cutoffSweep": {"from": 255, "to": 55, "rows": 2})",
       // brightness 64: a cutoff of 129; 155 * 129 / 255 = 78.4, 55 * 129 / 255 = 27.8
       {{0, 0xB0, 74, 64}, {0, 0x90, 69, 127}},
       {Note(kA4, 255, 96, 129), Note(kA4, 255, 96, 78), Note(kA4, 255, 96, 28), Note(kA4, 255, 96, 28)}},
  };
  for (const SingleCase& c : cases) RunSingle(c);
}

// A slide starts away from the note and arrives at it: row n is offset by steps * (rows - n) /
// rows, truncated toward zero, so -101 over 2 rows gives -101, then -50, then 0. The vibrato is a
// triangle that starts at 0 once its delay is over: at rate 8 and depth 4 it runs 0, 2, 4, 2, 0,
// -2, -4, -2.
TEST(Patches, VibratoAndSlide) {
  // Offsets are added to the step number, which runs on across octaves: 1208 + 300 = 1508 is
  // octave 5, n = 228. The sum must be held within 0 to 0x7FF, because 1928 + 255 = 2183 would
  // reach into the noise bit 0x800. Key 127 lies above the table and is folded down two octaves to
  // step 1928.
  const SingleCase cases[] = {
      {"vibrato 4 steps, 8 rows a cycle, after 2 rows",
       R"("vibrato": {"depth": 4, "rate": 8, "delay": 2})",
       {{0, 0x90, 69, 127}},
       {Note(kA4, 255), Note(kA4, 255), Note(kA4, 255), Note(kA4 + 2, 255), Note(kA4 + 4, 255), Note(kA4 + 2, 255),
        Note(kA4, 255), Note(kA4 - 2, 255), Note(kA4 - 4, 255), Note(kA4 - 2, 255), Note(kA4, 255),
        Note(kA4 + 2, 255)}},
      {"a drop of 300 steps over 3 rows crosses an octave",
       R"("slide": {"steps": 300, "rows": 3})",
       {{0, 0x90, 69, 127}},
       {Note(kA4 + 300, 255), Note(kA4 + 200, 255), Note(kA4 + 100, 255), Note(kA4, 255), Note(kA4, 255)}},
      {"a rise of 101 steps over 2 rows rounds toward the pitch",
       R"("slide": {"steps": -101, "rows": 2})",
       {{0, 0x90, 69, 127}},
       {Note(kA4 - 101, 255), Note(kA4 - 50, 255), Note(kA4, 255)}},
      {"offsets stop at the highest step",
       R"("slide": {"steps": 2047, "rows": 1}, "vibrato": {"depth": 255, "rate": 4})",
       {{0, 0x90, 127, 127}},  // step 1928; vibrato row 1: +255
       {Note(0x7FF, 255), Note(0x7FF, 255), Note(1928, 255), Note(1928 - 255, 255)}},
      {"offsets stop at the lowest step",
       R"("slide": {"steps": -2047, "rows": 2})",
       {{0, 0x90, 69, 127}},
       {Note(0, 255), Note(kA4 - 1023, 255), Note(kA4, 255)}},
  };
  for (const SingleCase& c : cases) RunSingle(c);
}

// Three voices: the drum channel's home voice is 0 (channel 10 modulo 3).
TEST(Patches, DrumKitKeysHaveTheirOwnSounds) {
  // A kit entry changes just the members it names for its keys; the rest come from the drums' own
  // patch. Key 36 replaces noise, waveform, pulse and pitch, keys 40 and 41 replace the pulse, and
  // keys 38 and 42 have no entry.
  const midi::MapTable table = TableOf(R"({"drums": {"kit": [
      {"from": 36, "noise": false, "waveform": 0, "pulse": 64, "pitch": 45,
       "slide": {"steps": 256, "rows": 2}, "envelope": {"decay": 2, "sustain": 0}},
      {"from": 40, "to": 41, "pulse": 10}]}})");
  const auto rows = Play(table, 3,
                         {{0, 0xB9, 7, 127}, {0, 0x99, 36, 127}, {0, 0x99, 38, 127}, {2, 0x99, 41, 127},
                          {2, 0x99, 42, 127}},
                         4);
  // Key 45 is 110 Hz: octave 2, 110 * 16 / 4 = 440 = 256 + 184, so 2 * 256 + 184.
  constexpr uint16_t kKick = 696;            // key 45, whatever the key
  // Key 74 is about 587.3 Hz: octave 5, 587.3 * 16 / 32 = 293.7, so n is 294 - 256 = 38 and the
  // step 5 * 256 + 38.
  constexpr uint16_t kSnare = 0x800 | 1318;  // key 38 + 36, noise
  // The registers of a voice that has not had a note yet.
  const VoiceRow silent = {0, 127, 0, 0, 255};
  const VoiceRow snare = {kSnare, 127, 1, 255, 255};
  const VoiceRow tom = {0x800 | 1373, 10, 1, 255, 255};   // key 41 + 36: the kit's pulse, the drums' noise
  const VoiceRow hat = {0x800 | 1394, 127, 1, 255, 255};  // key 42 + 36: the drums' own
  // Indexed by row, then voice. The kick slides 256, 128, 0 steps above its pitch while its level
  // falls from 255 - 127 = 128 to 0. It gets no note off: reaching a sustain of 0 ends it.
  const std::vector<std::vector<VoiceRow>> want = {
      {{kKick + 256, 64, 0, 128, 255}, snare, silent},
      {{kKick + 128, 64, 0, 0, 255}, snare, silent},
      // The kick's decay has ended: its voice is free for key 41.
      {tom, snare, hat},
      {tom, snare, hat},
  };
  for (size_t r = 0; r < want.size(); ++r)
    for (size_t v = 0; v < want[r].size(); ++v) EXPECT_EQ(rows[r][v], want[r][v]) << "row " << r << " voice " << v;
}

// Channel 1 arpeggiates every 2 rows on voice 0; channel 2 holds voice 1.
TEST(Patches, ArpeggioCyclesTheHeldKeys) {
  // Program 0 changes key every 2 rows. Program 1 has no arpeggio and its own pulse, so a mix-up
  // of the two channels would show.
  const midi::MapTable table = TableOf(R"({"programs": [{"from": 0, "arpeggio": 2}, {"from": 1, "pulse": 20}]})");
  // A placeholder that Play overwrites, so its voice count of 1 need not match the 2 voices
  // played.
  midi::Mapper after(&table, 1);
  const auto rows = Play(table, 2,
                         {{0, 0xB0, 7, 127}, {0, 0xC1, 1, 0}, {0, 0x90, 60, 127}, {0, 0x90, 64, 127},
                          {0, 0x91, 72, 127}, {1, 0x90, 67, 127}, {6, 0x80, 64, 0}, {9, 0x80, 60, 0},
                          {9, 0x80, 67, 0}},
                         11, &after);
  // A 0 marks a silent row. The key's place in the held list is row / 2 modulo the number of keys
  // held. Key 67 joins in time for row 4 (2 modulo 3). With key 64 gone before row 6, place 3
  // modulo 2 = 1 is key 67 again, and row 8 returns to key 60.
  const uint16_t keys[] = {1030, 1030, 1098, 1098, 1160, 1160, 1160, 1160, 1030, 0, 0};
  for (size_t r = 0; r < std::size(keys); ++r) {
    // After the last key is let go, the voice keeps the pitch it last had, key 60's, at volume 0.
    const VoiceRow want = keys[r] ? Note(keys[r], 255) : Note(1030, 0);
    EXPECT_EQ(rows[r][0], want) << "row " << r;
    // Channel 2 was left at the default volume of 100, hence 201. Its steady row shows that the
    // arpeggio does not spill onto other voices.
    EXPECT_EQ(rows[r][1], (VoiceRow{1286, 20, 0, 201, 255})) << "row " << r;
  }
  EXPECT_EQ(after.notes(), 4u);
  // Counts keys that joined a voice already arpeggiating, here 64 and 67. Key 60 took the voice
  // and is not among them.
  EXPECT_EQ(after.arpeggiated(), 2u);
  EXPECT_EQ(after.dropped(), 0u);
  EXPECT_EQ(after.cut(), 0u);
}

TEST(Patches, ArpeggioHoldsSixteenKeysAndDropsTheNext) {
  const midi::MapTable table = TableOf(R"({"programs": [{"from": 0, "arpeggio": 1}]})");
  // Run once with the list exactly full and once with one key too many.
  for (int extra : {0, 1}) {
    std::vector<At> events;
    // Distinct keys from 40 upward, so each has its own pitch step and the cycle can be told from
    // the rows.
    for (int k = 0; k < midi::kMaxArpeggioKeys + extra; ++k) events.push_back({0, 0x90, static_cast<uint8_t>(40 + k), 100});
    midi::Mapper after(&table, 1);
    // At 1 row a key, 17 rows are one full cycle of 16 and the first row of the next.
    const auto rows = Play(table, 1, events, 17, &after);
    EXPECT_EQ(after.notes(), static_cast<uint64_t>(16 + extra));
    // The first key takes the voice and the other 15 join it. The seventeenth counts as dropped,
    // not as arpeggiated.
    EXPECT_EQ(after.arpeggiated(), 15u);
    EXPECT_EQ(after.dropped(), static_cast<uint64_t>(extra));
    // Row 16 comes back to the first key.
    EXPECT_EQ(rows[16][0].pitchWord, rows[0][0].pitchWord);
    // Row 15 is still on the sixteenth key. Together with the check above, this rules out both a
    // shorter cycle and one that took in a seventeenth key.
    EXPECT_NE(rows[15][0].pitchWord, rows[0][0].pitchWord);
  }
}

TEST(Patches, ChordsTakeAVoiceEachWithoutAnArpeggio) {
  const midi::MapTable table = midi::DefaultMap();
  midi::Mapper after(&table, 1);
  // Both keys are on channel 1, whose home is voice 0. The second finds it busy and takes the free
  // voice 1.
  const auto rows = Play(table, 2, {{0, 0x90, 60, 127}, {0, 0x90, 64, 127}}, 1, &after);
  EXPECT_EQ(rows[0][0].pitchWord, 1030);
  EXPECT_EQ(rows[0][1].pitchWord, 1098);
  EXPECT_EQ(after.arpeggiated(), 0u);
}

// A release keeps the note's voice; a new note takes a releasing voice
// before it cuts a held one, and that is no cut.
TEST(Patches, AReleaseYieldsItsVoiceToANewNote) {
  // A release of 10 rows, long enough for the note to be still fading when the new one arrives
  // before row 3.
  const midi::MapTable table = TableOf(R"({"programs": [{"from": 0, "envelope": {"release": 10}}]})");
  midi::Mapper after(&table, 1);
  // Channel 3's note finds no free voice: voice 0 is in its release and voice 1 is still held.
  const auto rows =
      Play(table, 2, {{0, 0x90, 60, 127}, {0, 0x91, 64, 127}, {1, 0x80, 60, 0}, {3, 0x92, 67, 127}}, 4, &after);
  // The level is 2550 / 11 = 231, and 200.8 * 231 / 255 = 181.9 rounds to 182.
  EXPECT_EQ(rows[1][0], Note(1030, 182));  // 201 at 255 * 10 / 11
  EXPECT_EQ(rows[2][0], Note(1030, 164));  // at 255 * 9 / 11
  EXPECT_EQ(rows[3][0].pitchWord, 1160);
  // The held note on voice 1 must come through untouched.
  EXPECT_EQ(rows[3][1].pitchWord, 1098);
  EXPECT_EQ(after.cut(), 0u);
  EXPECT_EQ(after.dropped(), 0u);
}

// Every member read from the map, and every field of the patch compared.
TEST(MapFile, EveryPatchMemberIsRead) {
  // Several values sit on the edge of their range, such as 65535, 255, -2047 and a vibrato rate of
  // 1. The cases of the next test go one beyond such edges, so the two together pin the limits.
  const midi::MapTable table = TableOf(R"({"programs": [{"from": 3, "to": 4, "waveform": 2, "pulse": 9,
      "noise": true, "envelope": {"attack": 65535, "decay": 1, "sustain": 0, "release": 7},
      "pulseSweep": {"from": 1, "to": 2, "rows": 3, "oscillate": true},
      "cutoffSweep": {"from": 4, "to": 5, "rows": 6}, "vibrato": {"depth": 255, "rate": 1, "delay": 65535},
      "slide": {"steps": -2047, "rows": 65535}, "arpeggio": 255}],
    "drums": {"envelope": {"decay": 3}, "kit": [{"from": 50, "pitch": 127, "slide": {"steps": 2047}},
                                                {"from": 51, "pitch": null}]}})");
  // Both ends of the range are checked, as "to" is inclusive.
  for (int p : {3, 4}) {
    const midi::Patch& patch = table.programs[p];
    EXPECT_EQ(patch.waveform, 2);
    EXPECT_EQ(patch.pulseWidth, 9);
    EXPECT_TRUE(patch.noise);
    EXPECT_EQ(patch.envelope.attack, 65535);
    EXPECT_EQ(patch.envelope.decay, 1);
    EXPECT_EQ(patch.envelope.sustain, 0);
    EXPECT_EQ(patch.envelope.release, 7);
    EXPECT_EQ(patch.pulseSweep.from, 1);
    EXPECT_EQ(patch.pulseSweep.to, 2);
    EXPECT_EQ(patch.pulseSweep.rows, 3);
    EXPECT_TRUE(patch.pulseSweep.oscillate);
    EXPECT_EQ(patch.cutoffSweep.from, 4);
    EXPECT_EQ(patch.cutoffSweep.to, 5);
    EXPECT_EQ(patch.cutoffSweep.rows, 6);
    // Not given in the JSON, so it must be false, and the pulse sweep's true must not carry over
    // to it.
    EXPECT_FALSE(patch.cutoffSweep.oscillate);
    EXPECT_EQ(patch.vibrato.depth, 255);
    EXPECT_EQ(patch.vibrato.rate, 1);
    EXPECT_EQ(patch.vibrato.delay, 65535);
    EXPECT_EQ(patch.slide.steps, -2047);
    EXPECT_EQ(patch.slide.rows, 65535);
    EXPECT_EQ(patch.arpeggioRows, 255);
    // -1 stands for no fixed pitch: the sound follows the key played.
    EXPECT_EQ(patch.pitch, -1);
  }
  // Programs 5 and 2, just outside the range on either side, must keep their defaults.
  EXPECT_EQ(table.programs[5].arpeggioRows, 0);
  EXPECT_EQ(table.programs[2].envelope.release, 0);
  EXPECT_EQ(table.drums[50].pitch, 127);
  EXPECT_EQ(table.drums[50].slide.steps, 2047);
  EXPECT_EQ(table.drums[50].envelope.decay, 3);  // from "drums" itself, under the kit's entry
  // A null in the JSON is accepted and means the same as leaving the pitch out.
  EXPECT_EQ(table.drums[51].pitch, -1);
  EXPECT_EQ(table.drums[52].envelope.decay, 3);
  // Key 50's slide stays with key 50 and does not reach the drums' shared patch.
  EXPECT_EQ(table.drums[52].slide.steps, 0);
}

// Out of range by one, of the wrong type or unknown: refused, naming the
// member.
TEST(MapFile, BadPatchMembersAreNamed) {
  // The error is looked for inside the message, so it may be just the beginning. It spells out the
  // path with its index, as in programs[1], so that the right entry of a list is blamed.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"programs": [{"from": 0, "envelope": {"attack": 65536}}]})",
       "programs[0].envelope.attack must be a whole number from 0 to 65535"},
      {R"({"programs": [{"from": 0, "envelope": {"decay": -1}}]})", "programs[0].envelope.decay must be"},
      {R"({"programs": [{"from": 0, "envelope": {"sustain": 256}}]})", "programs[0].envelope.sustain must be"},
      {R"({"programs": [{"from": 0, "envelope": {"release": 1.5}}]})", "programs[0].envelope.release must be"},
      {R"({"programs": [{"from": 0, "envelope": {"hold": 1}}]})", "unknown member \"hold\" in programs[0].envelope"},
      {R"({"programs": [{"from": 0, "envelope": 3}]})", "programs[0].envelope must be an object"},
      {R"({"programs": [{"from": 0, "pulseSweep": {"to": 256}}]})", "programs[0].pulseSweep.to must be"},
      {R"({"programs": [{"from": 0, "pulseSweep": {"rows": 65536}}]})", "programs[0].pulseSweep.rows must be"},
      {R"({"programs": [{"from": 0, "cutoffSweep": {"oscillate": 1}}]})",
       "programs[0].cutoffSweep.oscillate must be true or false"},
      {R"({"programs": [{"from": 0, "cutoffSweep": {"from": -1}}]})", "programs[0].cutoffSweep.from must be"},
      {R"({"programs": [{"from": 0, "vibrato": {"rate": 0}}]})", "programs[0].vibrato.rate must be a whole number from 1 to 255"},
      {R"({"programs": [{"from": 0, "vibrato": {"depth": 256}}]})", "programs[0].vibrato.depth must be"},
      {R"({"programs": [{"from": 0, "vibrato": {"delay": 65536}}]})", "programs[0].vibrato.delay must be"},
      {R"({"programs": [{"from": 0, "slide": {"steps": 2048}}]})", "programs[0].slide.steps must be a whole number from -2047 to 2047"},
      {R"({"programs": [{"from": 0, "slide": {"steps": -2048}}]})", "programs[0].slide.steps must be"},
      {R"({"programs": [{"from": 0}, {"from": 1, "arpeggio": 256}]})", "programs[1].arpeggio must be a whole number from 0 to 255"},
      {R"({"drums": {"arpeggio": 2}})", "unknown member \"arpeggio\" in drums"},
      {R"({"drums": {"kit": {}}})", "drums.kit must be an array"},
      {R"({"drums": {"kit": [{"pitch": 3}]}})", "drums.kit[0] needs \"from\""},
      {R"({"drums": {"kit": [{"from": 1}, {"from": 2, "pitch": 128}]}})", "drums.kit[1].pitch must be"},
      {R"({"drums": {"kit": [{"from": 5, "to": 4}]}})", "drums.kit[0].to must be a whole number from 5 to 127"},
      {R"({"drums": {"kit": [{"from": 5, "arpeggio": 1}]}})", "unknown member \"arpeggio\" in drums.kit[0]"},
      {R"({"drums": {"kit": [{"from": 5, "vibrato": {"rate": 256}}]}})", "drums.kit[0].vibrato.rate must be"},
  };
  for (const auto& c : cases) {
    // A new table for each case, so nothing an earlier refused map may have set can matter here.
    midi::MapTable table = midi::DefaultMap();
    try {
      midi::ApplyMap(c.json, table);
      // Not fatal, so the remaining cases still run. An exception of another type is not caught
      // below and fails the test.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const midi::MapError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.json << ": " << e.what();
    }
  }
}

}  // namespace
