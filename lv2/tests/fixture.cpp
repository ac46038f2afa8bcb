/*
 * Builds one pseudo-random MIDI piece, timed in rows, and turns it into the forms the tests can
 * compare. `FramesOf` gives the piece as frame-stamped events; `WriteMidi` and then `ImportMidi`
 * take it through a MIDI file to a song file. `QtntoolRender` and `LibraryRender` play such a song
 * with the command line tool and with the library, both returning 16-bit samples.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "midi/smf.h"
#include "qtn.h"

namespace lv2test {

std::vector<RowEvent> Piece() {
  std::vector<RowEvent> events;
  auto add = [&](uint32_t row, uint8_t status, uint8_t d1, uint8_t d2 = 0) { events.push_back({row, status, d1, d2}); };
  // Programs from four families: synth lead, bass, piano, strings.
  const uint8_t programs[4] = {80, 33, 0, 48};
  for (uint8_t ch = 0; ch < 4; ++ch) add(0, 0xC0 | ch, programs[ch]);
  add(0, 0xB0, 7, 100);
  add(0, 0xB1, 10, 20);
  add(0, 0xB3, 74, 40);
  add(0, 0xB2, 10, 110);
  // A generator with a fixed seed makes the piece the same on every run. Adding or reordering a
  // call to `next` changes all the notes drawn after it. It takes the upper half of the state
  // because the low bits of such a generator repeat after short periods.
  uint32_t seed = 12345;
  auto next = [&](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  // The last note starts by row 359 and lasts at most 40 rows, so each release comes by row 399,
  // before the closing event at 410.
  for (uint32_t row = 2; row < 360; row += 1 + next(5)) {
    const uint8_t channels[5] = {0, 1, 2, 3, 9};
    const uint8_t ch = channels[next(5)];
    const uint8_t key = static_cast<uint8_t>(ch == 9 ? 35 + next(12) : 36 + next(50));
    const uint8_t velocity = static_cast<uint8_t>(20 + next(108));
    // One note in eight has length 0: its release falls in the row it starts in.
    const uint32_t length = next(8) == 0 ? 0 : 1 + next(40);
    add(row, 0x90 | ch, key, velocity);
    // Half the releases are note-ons of velocity 0.
    if (next(2) == 0)
      add(row + length, 0x80 | ch, key, 64);
    else
      add(row + length, 0x90 | ch, key, 0);
  }
  // The bend climbs from the centre, 8192, and is capped at the 14-bit maximum: row 100 gives
  // 15692, row 105 would give 16442 and gets 16383.
  for (uint32_t row = 50; row <= 130; row += 5) {
    const uint16_t bend = static_cast<uint16_t>(std::min(16383u, 8192u + (row - 50) * 150));
    add(row, 0xE1, bend & 0x7F, bend >> 7);
  }
  add(135, 0xE1, 0, 64);
  add(100, 0xB2, 64, 127);
  add(190, 0xB2, 64, 0);
  add(150, 0xB0, 11, 60);
  add(220, 0xB3, 74, 120);
  add(260, 0xB1, 7, 70);
  add(410, 0xB0, 7, 90);  // the last event: the song's last row
  // Stable, so that a note of length 0 keeps its start ahead of its release.
  std::stable_sort(events.begin(), events.end(), [](const RowEvent& a, const RowEvent& b) { return a.row < b.row; });
  return events;
}

// Frames round down: at 44100 Hz and 1000 rows a second, row 1 lands on frame 44.
std::vector<MidiEvent> FramesOf(const std::vector<RowEvent>& events, unsigned sampleRate, unsigned rowsPerSecond) {
  std::vector<MidiEvent> out;
  for (const RowEvent& e : events)
    out.push_back({static_cast<int64_t>(uint64_t{e.row} * sampleRate / rowsPerSecond), e.status, e.data1, e.data2});
  return out;
}

ScratchDir::ScratchDir() {
  char dir[] = "/tmp/qtn-lv2-test-XXXXXX";
  // `mkdtemp` fills in the template in place; if it fails, the path stays empty and the destructor
  // removes nothing.
  if (mkdtemp(dir) != nullptr) path_ = dir;
  EXPECT_FALSE(path_.empty());
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) std::filesystem::remove_all(path_);
}

void WriteMidi(const std::vector<RowEvent>& events, unsigned rowsPerSecond, const std::string& path) {
  // A row must be a whole number of ticks: at 100 rows a second it is 6, so row 410 is tick 2460.
  ASSERT_EQ(600 % rowsPerSecond, 0u);
  midi::File file;
  file.format = 0;
  file.division = 300;  // at the default 120 beats a minute: 600 ticks a second
  file.tracks.emplace_back();
  for (const RowEvent& e : events) {
    midi::Event event;
    event.tick = uint64_t{e.row} * (600 / rowsPerSecond);
    event.status = e.status;
    event.data1 = e.data1;
    event.data2 = e.data2;
    file.tracks[0].events.push_back(event);
  }
  const std::vector<uint8_t> bytes = midi::WriteFile(file);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ImportMidi(const std::string& midi, const std::string& song, unsigned voices, unsigned rowsPerSecond) {
  std::string output;
  const int status = RunCommand(std::string(QTNTOOL_BIN) + " import-midi --voices " + std::to_string(voices) +
                                    " --tick-rate " + std::to_string(rowsPerSecond) + " " + midi + " " + song,
                                &output);
  ASSERT_EQ(status, 0) << output;
}

std::vector<int16_t> QtntoolRender(const std::string& song, const std::string& options) {
  std::string output;
  const int status =
      RunCommand(std::string(QTNTOOL_BIN) + " render " + song + " - --format raw --loops 0 " + options, &output, false);
  EXPECT_EQ(status, 0);
  // Two bytes make a sample; an odd last byte is left out.
  std::vector<int16_t> samples(output.size() / 2);
  std::memcpy(samples.data(), output.data(), samples.size() * 2);
  return samples;
}

std::vector<int16_t> LibraryRender(const std::string& song, unsigned rate, const std::map<std::string, int>& settings) {
  std::ifstream in(song, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  qtn_player* p = qtn_player_new(rate, nullptr);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return {};
  EXPECT_EQ(qtn_player_load(p, bytes.data(), bytes.size()), QTN_OK);
  // The map yields its names in alphabetical order, not the caller's; a name not tested here has
  // no effect.
  for (const auto& [name, value] : settings) {
    if (name == "preset") qtn_player_load_preset(p, value);
    if (name == "upper_shifted") qtn_player_set_source_wave(p, 1, value);
    if (name == "lower_shifted") qtn_player_set_source_wave(p, 0, value);
    if (name == "fold") qtn_player_set_fold(p, value);
  }
  const uint64_t frames = qtn_player_song_frames(p, 0);
  std::vector<int16_t> out(frames * 2);
  EXPECT_EQ(qtn_player_render(p, out.data(), frames), frames);
  qtn_player_free(p);
  return out;
}

}  // namespace lv2test
