// The installed qtn.lv2 as hosts meet it: lv2info and lv2_validate on the
// bundle, and a lilv host playing MIDI through it, compared frame for frame
// with `qtntool render` of `qtntool import-midi` of the same MIDI.
#include <gtest/gtest.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>

#include "fixture.h"
#include "host.h"
#include "qtn.h"

namespace lv2test {
namespace {

// The first frame where two stereo renders differ, or -1; a shorter one
// differs where it ends.
int64_t FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i / 2);
  return a.size() == b.size() ? -1 : static_cast<int64_t>(n / 2);
}

bool Silent(const std::vector<int16_t>& s) {
  return std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; });
}

TEST(Lv2Bundle, LilvListsThePortsWithTheLibrarysDefaults) {
  Host host;
  ASSERT_NE(host.plugin(), nullptr) << "no " << kPluginUri << " in " << InstalledPrefix();
  LilvNode* name = lilv_plugin_get_name(host.plugin());
  EXPECT_STREQ(lilv_node_as_string(name), "rodizar QTN synthesizer");
  lilv_node_free(name);
  const uint32_t ports = lilv_plugin_get_num_ports(host.plugin());
  std::vector<float> low(ports), high(ports), def(ports);
  lilv_plugin_get_port_ranges_float(host.plugin(), low.data(), high.data(), def.data());
  // The weights' defaults are the instrument a new player has.
  qtn_player* p = qtn_player_new(48000, nullptr);
  uint8_t weights[16];
  qtn_player_weights(p, weights);
  qtn_player_free(p);
  for (int i = 0; i < 16; ++i) {
    const std::string symbol = std::string(i < 8 ? "lower_h" : "upper_h") + std::to_string(i % 8 + 1);
    const uint32_t index = host.PortIndex(symbol);
    EXPECT_EQ(def[index], weights[i]) << symbol;
    EXPECT_EQ(low[index], 0) << symbol;
    EXPECT_EQ(high[index], 63) << symbol;
  }
  const struct {
    const char* symbol;
    float low, high, def;
  } controls[] = {{"gain", -60, 12, 0},   {"preset", 0, 2, 0},          {"lower_shifted", 0, 1, 0},
                  {"upper_shifted", 0, 1, 0}, {"fold", 0, 1, 0},        {"rows_per_second", 1, 1000, 100},
                  {"voices", 1, 8, 8}};
  for (const auto& c : controls) {
    const uint32_t index = host.PortIndex(c.symbol);
    EXPECT_EQ(low[index], c.low) << c.symbol;
    EXPECT_EQ(high[index], c.high) << c.symbol;
    EXPECT_EQ(def[index], c.def) << c.symbol;
  }
  EXPECT_EQ(ports, 3 + std::size(controls) + 16);
}

// Runs of blanks as one space, so that checks do not depend on alignment.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const bool blank = ch == ' ' || ch == '\t';
    if (!(blank && !out.empty() && out.back() == ' ')) out += blank ? ' ' : ch;
  }
  return out;
}

TEST(Lv2Bundle, Lv2infoShowsThePluginAndLv2validateFindsNoError) {
  const std::string bundle = InstalledPrefix() + "/lib/lv2/qtn.lv2";
  std::string output;
  ASSERT_EQ(RunCommand(std::string("lv2info ") + kPluginUri, &output), 0) << output;
  const std::string info = Squeezed(output);
  for (const char* needle :
       {"Name: rodizar QTN synthesizer", "Class: Instrument Plugin", "Has latency: no", "qtn.lv2/qtn.so",
        "Symbol: midi_in", "http://lv2plug.in/ns/ext/atom#AtomPort", "Symbol: out_left", "Symbol: out_right",
        "Symbol: gain", "Symbol: preset", "Symbol: lower_h1", "Symbol: upper_h8", "Symbol: fold",
        "Symbol: rows_per_second", "Symbol: voices", "Maximum: 1000.000000", "http://lv2plug.in/ns/ext/state#interface"})
    EXPECT_NE(info.find(needle), std::string::npos) << "lv2info lacks " << needle << ":\n" << output;
  ASSERT_EQ(RunCommand("lv2_validate " + bundle + "/manifest.ttl " + bundle + "/qtn.ttl", &output), 0) << output;
  EXPECT_NE(output.find("Found 0 errors"), std::string::npos) << output;
  EXPECT_EQ(output.find("error:"), std::string::npos) << output;
  EXPECT_EQ(output.find("warning:"), std::string::npos) << output;
}

// A sample rate the engine does not render at is refused, not played wrong.
TEST(Lv2Bundle, RatesOutsideTheEnginesAreRefused) {
  Host host;
  for (double rate : {7999.0, 192001.0, 44100.5}) {
    Instance instance(host, rate);
    EXPECT_FALSE(instance.ok()) << rate;
  }
  for (double rate : {8000.0, 192000.0}) {
    Instance instance(host, rate);
    EXPECT_TRUE(instance.ok()) << rate;
  }
}

struct PlayCase {
  const char* name;
  unsigned rowsPerSecond, voices, preset;
  bool fold;
  std::vector<uint32_t> blocks;
  uint32_t early;  // frames of events sent ahead, with times past their block
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class Lv2Play : public ::testing::TestWithParam<PlayCase> {};

TEST_P(Lv2Play, EqualsTheRenderOfTheImportedSong) {
  const PlayCase& c = GetParam();
  ScratchDir dir;
  const std::vector<RowEvent> piece = Piece();
  WriteMidi(piece, c.rowsPerSecond, dir / "piece.mid");
  ImportMidi(dir / "piece.mid", dir / "piece.qtn", c.voices, c.rowsPerSecond);
  std::string options = "--preset " + std::to_string(c.preset) + (c.fold ? " --fold-pulse" : "");
  const std::vector<int16_t> expected = QtntoolRender(dir / "piece.qtn", options);
  ASSERT_FALSE(Silent(expected));

  Host host;
  Instance plugin(host, 48000,
                  {{"voices", static_cast<float>(c.voices)},
                   {"rows_per_second", static_cast<float>(c.rowsPerSecond)},
                   {"preset", static_cast<float>(c.preset)},
                   {"fold", c.fold ? 1.0f : 0.0f}});
  ASSERT_TRUE(plugin.ok());
  const std::vector<int16_t> out = plugin.Play(FramesOf(piece, 48000, c.rowsPerSecond), expected.size() / 2, c.blocks, c.early);
  EXPECT_EQ(FirstDifference(out, expected), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Lv2Play,
    ::testing::Values(PlayCase{"Blocks4096", 100, 8, 0, false, {4096}, 0},
                      PlayCase{"SingleFrames", 100, 8, 0, false, {1}, 0},
                      PlayCase{"UnevenBlocksThreeVoicesPreset1", 60, 3, 1, false, {1, 7, 480, 4096, 333, 64, 2, 1000}, 0},
                      PlayCase{"FoldedPulses", 100, 8, 0, true, {800, 13}, 0},
                      PlayCase{"EventsSentAheadFiveVoicesPreset2", 50, 5, 2, false, {256, 4096, 17}, 4096},
                      PlayCase{"OneVoice", 100, 1, 0, false, {512}, 0}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

// At other rates the plugin plays what the library renders at that rate.
TEST(Lv2Rates, OtherRatesGiveTheLibrarysRenderAtThatRate) {
  ScratchDir dir;
  const std::vector<RowEvent> piece = Piece();
  Host host;
  for (unsigned rate : {44100u, 96000u}) {
    for (unsigned rows : {100u, 60u}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(rows) + " rows a second");
      WriteMidi(piece, rows, dir / "piece.mid");
      ImportMidi(dir / "piece.mid", dir / "piece.qtn", 6, rows);
      const std::vector<int16_t> expected = LibraryRender(dir / "piece.qtn", rate);
      ASSERT_FALSE(Silent(expected));
      Instance plugin(host, rate, {{"voices", 6}, {"rows_per_second", static_cast<float>(rows)}});
      ASSERT_TRUE(plugin.ok());
      const std::vector<int16_t> out = plugin.Play(FramesOf(piece, rate, rows), expected.size() / 2, {1000, 3});
      EXPECT_EQ(FirstDifference(out, expected), -1);
    }
  }
}

// A voices or rows-per-second change made while playing takes effect from
// the block after it (the worker makes the new player), as a new song of
// that shape; without a worker, at the next activation.
TEST(Lv2Shape, AChangedShapePlaysAsASongOfThatShape) {
  ScratchDir dir;
  const std::vector<RowEvent> piece = Piece();
  WriteMidi(piece, 60, dir / "piece.mid");
  ImportMidi(dir / "piece.mid", dir / "piece.qtn", 3, 60);
  const std::vector<int16_t> expected = QtntoolRender(dir / "piece.qtn");
  Host host;
  const std::vector<MidiEvent> events = FramesOf(piece, 48000, 60);
  const uint64_t frames = expected.size() / 2;
  for (bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "with a worker" : "without a worker");
    Instance plugin(host, 48000, {}, worker);
    ASSERT_TRUE(plugin.ok());
    std::vector<int16_t> before = plugin.Play(FramesOf(Piece(), 48000, 100), 48000, {512});
    ASSERT_FALSE(Silent(before));
    plugin.Set("voices", 3);
    plugin.Set("rows_per_second", 60);
    std::vector<int16_t> ignored;
    plugin.Run(100, {}, ignored);
    const std::vector<int16_t> afterChange = plugin.Play(events, frames, {512});
    if (worker) {
      EXPECT_EQ(FirstDifference(afterChange, expected), -1);
    } else {
      EXPECT_NE(FirstDifference(afterChange, expected), -1) << "the change waits for activate()";
      plugin.Restart();
      EXPECT_EQ(FirstDifference(plugin.Play(events, frames, {512}), expected), -1);
    }
  }
}

// The saved instrument comes back, even where the controls saved with it
// do not say it: here the preset was loaded after a weight was moved.
TEST(Lv2State, ARestoredInstanceSoundsAsTheSavedOne) {
  ScratchDir dir;
  const std::vector<RowEvent> piece = Piece();
  WriteMidi(piece, 100, dir / "piece.mid");
  ImportMidi(dir / "piece.mid", dir / "piece.qtn", 8, 100);
  const std::vector<int16_t> expected = LibraryRender(dir / "piece.qtn", 48000, {{"preset", 1}, {"upper_shifted", 1}});
  const std::vector<MidiEvent> events = FramesOf(piece, 48000, 100);
  const uint64_t frames = expected.size() / 2;
  Host host;

  Instance saved(host, 48000);
  ASSERT_TRUE(saved.ok());
  std::vector<int16_t> ignored;
  saved.Set("lower_h3", 40);
  saved.Set("upper_shifted", 1);
  saved.Run(64, {}, ignored);
  saved.Set("preset", 1);
  saved.Run(64, {}, ignored);
  LilvState* state = lilv_state_new_from_instance(host.plugin(), saved.lilv(), host.map(), nullptr, nullptr, nullptr,
                                                  nullptr, Instance::PortValue, &saved,
                                                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  ASSERT_NE(state, nullptr);
  // Through its text, as a project file keeps it.
  char* text = lilv_state_to_string(host.world(), host.map(), host.unmap(), state, "urn:rodizar:test-state", nullptr);
  lilv_state_free(state);
  ASSERT_NE(text, nullptr);
  const std::string saved_text = text;
  LilvState* loaded = lilv_state_new_from_string(host.world(), host.map(), text);
  lilv_free(text);
  ASSERT_NE(loaded, nullptr) << saved_text;
  for (const char* key : {"urn:rodizar:qtn#weights", "urn:rodizar:qtn#upperShifted", "urn:rodizar:qtn#editBank"})
    EXPECT_NE(saved_text.find(key), std::string::npos) << key << " not saved:\n" << saved_text;

  Instance restored(host, 48000);
  ASSERT_TRUE(restored.ok());
  lilv_state_restore(loaded, restored.lilv(), Instance::SetPortValue, &restored, 0, nullptr);
  lilv_state_free(loaded);
  EXPECT_EQ(restored.Get("preset"), 1);
  EXPECT_EQ(restored.Get("lower_h3"), 40);
  EXPECT_EQ(FirstDifference(restored.Play(events, frames, {4096}), expected), -1);

  // The same controls without the state apply the weight on the preset.
  Instance controlsOnly(host, 48000, {{"lower_h3", 40}, {"upper_shifted", 1}, {"preset", 1}});
  EXPECT_NE(FirstDifference(controlsOnly.Play(events, frames, {4096}), expected), -1);
}

// Gain scales the output; at 0 dB it is the engine's samples exactly (the
// other tests).
TEST(Lv2Gain, GainScalesTheOutput) {
  Host host;
  const std::vector<MidiEvent> events = FramesOf(Piece(), 48000, 100);
  Instance unity(host, 48000);
  Instance quieter(host, 48000, {{"gain", -6.0206f}});
  const std::vector<int16_t> a = unity.Play(events, 96000, {1024});
  const std::vector<int16_t> b = quieter.Play(events, 96000, {1024});
  ASSERT_FALSE(Silent(a));
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i], a[i] / 2.0, 1.0) << "sample " << i;
}

}  // namespace
}  // namespace lv2test
