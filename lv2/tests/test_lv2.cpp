// The installed qtn.lv2 as hosts meet it: lv2info and lv2_validate on the
// bundle, and a lilv host playing MIDI through it, compared frame for frame
// with `qtntool render` of `qtntool import-midi` of the same MIDI.
#include <gtest/gtest.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
  EXPECT_EQ(ports, 3 + std::size(controls) + 16 + 1);
  LilvNode* output = lilv_new_uri(host.world(), LV2_CORE__OutputPort);
  LilvNode* control = lilv_new_uri(host.world(), LV2_CORE__ControlPort);
  const LilvPort* dropped = lilv_plugin_get_port_by_index(host.plugin(), host.PortIndex("dropped_events"));
  EXPECT_TRUE(lilv_port_is_a(host.plugin(), dropped, output));
  EXPECT_TRUE(lilv_port_is_a(host.plugin(), dropped, control));
  lilv_node_free(output);
  lilv_node_free(control);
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
        "Symbol: rows_per_second", "Symbol: voices", "Symbol: dropped_events", "Maximum: 1000.000000",
        "http://lv2plug.in/ns/ext/state#interface"})
    EXPECT_NE(info.find(needle), std::string::npos) << "lv2info lacks " << needle << ":\n" << output;
  ASSERT_EQ(RunCommand("lv2_validate " + bundle + "/manifest.ttl " + bundle + "/qtn.ttl", &output), 0) << output;
  EXPECT_NE(output.find("Found 0 errors"), std::string::npos) << output;
  EXPECT_EQ(output.find("error:"), std::string::npos) << output;
  EXPECT_EQ(output.find("warning:"), std::string::npos) << output;
}

// The bundle's data read back as RDF: the plugin's version is the
// library's, and it names no project, having no address to give for one.
TEST(Lv2Bundle, TheDataCarryTheLibrarysVersionAndNoProject) {
  const std::string bundle = "file://" + InstalledPrefix() + "/lib/lv2/qtn.lv2/";
  std::string manifest, data;
  ASSERT_EQ(RunCommand("sordi " + bundle + "manifest.ttl", &manifest, false), 0) << manifest;
  ASSERT_EQ(RunCommand("sordi " + bundle + "qtn.ttl", &data, false), 0) << data;
  const std::string plugin = std::string("<") + kPluginUri + "> <http://lv2plug.in/ns/lv2core#";
  const std::string integer = "\"^^<http://www.w3.org/2001/XMLSchema#integer> .\n";
  EXPECT_NE(manifest.find(plugin + "minorVersion> \"" + std::to_string(QTN_VERSION_MINOR) + integer), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(plugin + "microVersion> \"" + std::to_string(QTN_VERSION_PATCH) + integer), std::string::npos)
      << manifest;
  const std::string all = manifest + data;
  for (const char* absent : {"lv2core#project>", "doap#homepage>", "doap#Project>", "<urn:rodizar>"})
    EXPECT_EQ(all.find(absent), std::string::npos) << absent << " in:\n" << all;
  // Each version once: two would leave a host to pick.
  size_t versions = 0;
  for (size_t at = all.find("Version> "); at != std::string::npos; at = all.find("Version> ", at + 1)) ++versions;
  EXPECT_EQ(versions, 2u) << all;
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

// Plays `events` (frames from the play's start) in blocks of `block`
// frames; the output as the plugin wrote it, left and right interleaved.
std::vector<float> PlayFloats(Instance& plugin, const std::vector<MidiEvent>& events, uint64_t frames,
                              uint32_t block) {
  std::vector<float> out;
  std::vector<int16_t> ignored;
  size_t next = 0;
  for (uint64_t done = 0; done < frames; done += block) {
    std::vector<MidiEvent> these;
    for (; next < events.size() && events[next].frame < static_cast<int64_t>(done + block); ++next)
      these.push_back({events[next].frame - static_cast<int64_t>(done), events[next].status, events[next].data1,
                       events[next].data2});
    plugin.Run(block, these, ignored);
    for (uint32_t i = 0; i < block; ++i) {
      out.push_back(plugin.left()[i]);
      out.push_back(plugin.right()[i]);
    }
  }
  return out;
}

// Bit for bit, so that NaN never equals anything.
bool SameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A control set past its declared range acts as the nearest bound, an
// infinity as the bound on its side, and NaN as no change (here: the
// default); the output is finite and within the highest gain's reach.
TEST(Lv2Controls, ExtremeValuesOnEveryPortActAsTheNearestBound) {
  Host host;
  const uint32_t ports = lilv_plugin_get_num_ports(host.plugin());
  std::vector<float> low(ports), high(ports), def(ports);
  lilv_plugin_get_port_ranges_float(host.plugin(), low.data(), high.data(), def.data());
  LilvNode* controlClass = lilv_new_uri(host.world(), LV2_CORE__ControlPort);
  LilvNode* inputClass = lilv_new_uri(host.world(), LV2_CORE__InputPort);
  const std::vector<MidiEvent> events = FramesOf(Piece(), 48000, 100);
  constexpr uint64_t kFrames = 12288;
  constexpr uint32_t kBlock = 512;
  const float maxPeak = std::pow(10.0f, 12.0f / 20.0f);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float maxFloat = std::numeric_limits<float>::max();
  int checked = 0;
  for (uint32_t index = 0; index < ports; ++index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(host.plugin(), index);
    if (!lilv_port_is_a(host.plugin(), port, controlClass) || !lilv_port_is_a(host.plugin(), port, inputClass)) continue;
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(host.plugin(), port));
    // The value each bound and the default give.
    std::map<float, std::vector<float>> reference;
    for (float value : {low[index], high[index], def[index]}) {
      Instance plugin(host, 48000, {{symbol, value}});
      reference[value] = PlayFloats(plugin, events, kFrames, kBlock);
    }
    const struct {
      float value, actsAs;
    } cases[] = {{high[index] + 1, high[index]}, {low[index] - 1, low[index]}, {inf, high[index]},
                 {-inf, low[index]},            {maxFloat, high[index]},     {-maxFloat, low[index]},
                 {1e9f, high[index]},           {3e38f, high[index]},        {nan, def[index]}};
    for (const auto& c : cases) {
      SCOPED_TRACE(symbol + " = " + std::to_string(c.value));
      Instance plugin(host, 48000, {{symbol, c.value}});
      ASSERT_TRUE(plugin.ok());
      const std::vector<float> out = PlayFloats(plugin, events, kFrames, kBlock);
      const auto wild = std::find_if(out.begin(), out.end(), [&](float x) { return !(std::fabs(x) <= maxPeak); });
      EXPECT_EQ(wild, out.end()) << "sample " << (wild - out.begin()) << " is " << (wild == out.end() ? 0 : *wild);
      EXPECT_TRUE(SameFloats(out, reference[c.actsAs])) << "differs from " << c.actsAs;
      ++checked;
    }
    // A value changed while playing is clamped the same way.
    Instance plugin(host, 48000);
    std::vector<float> out = PlayFloats(plugin, {}, kBlock, kBlock);
    plugin.Set(symbol, inf);
    out = PlayFloats(plugin, {}, kBlock, kBlock);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](float x) { return std::fabs(x) <= maxPeak; })) << symbol;
  }
  lilv_node_free(controlClass);
  lilv_node_free(inputClass);
  EXPECT_EQ(checked, 23 * 9) << "every control input";
}

// An event stamped before its block, or more than a second past its end,
// is none a host may send: it is dropped and counted, the queue keeps no
// place for it and the arithmetic on its time cannot overflow. One a frame
// inside that second waits for its time and plays.
TEST(Lv2Events, EventsFarFromTheirBlockAreDroppedAndCounted) {
  constexpr uint32_t kBlock = 512;
  constexpr int64_t kAhead = kBlock + 48000;  // the first frame past what is kept
  const struct {
    const char* name;
    int64_t frame;
    int count;
    bool kept;
  } cases[] = {{"a full queue's worth at 10^12", 1000000000000, 4096, false},
               {"INT64_MIN", std::numeric_limits<int64_t>::min(), 1, false},
               {"INT64_MAX", std::numeric_limits<int64_t>::max(), 1, false},
               {"one before the block", -1, 1, false},
               {"one past the second ahead", kAhead, 1, false},
               {"the second ahead's last frame", kAhead - 1, 1, true},
               {"the block's first frame", 0, 1, true}};
  Host host;
  // The piece from the block after the one under test.
  const std::vector<MidiEvent> piece = FramesOf(Piece(), 48000, 100);
  constexpr uint64_t kFrames = 96000;
  Instance plain(host, 48000);
  std::vector<float> expected = PlayFloats(plain, {}, kBlock, kBlock);
  const std::vector<float> rest = PlayFloats(plain, piece, kFrames, kBlock);
  expected.insert(expected.end(), rest.begin(), rest.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance plugin(host, 48000);
    std::vector<int16_t> ignored;
    plugin.Run(kBlock, std::vector<MidiEvent>(c.count, MidiEvent{c.frame, 0x90, 100, 127}), ignored);
    EXPECT_EQ(plugin.Get("dropped_events"), c.kept ? 0 : c.count);
    std::vector<float> out(plugin.left().size() * 2);
    for (size_t i = 0; i < plugin.left().size(); ++i) {
      out[2 * i] = plugin.left()[i];
      out[2 * i + 1] = plugin.right()[i];
    }
    const std::vector<float> after = PlayFloats(plugin, piece, kFrames, kBlock);
    out.insert(out.end(), after.begin(), after.end());
    if (c.kept)
      EXPECT_FALSE(SameFloats(out, expected)) << "the kept note never sounded";
    else
      EXPECT_TRUE(SameFloats(out, expected)) << "the dropped events changed the sound";
  }
}

// A block's events are taken in time order whatever order they come in,
// those of one frame in the order sent: 4096 of them in one 64-frame block,
// stamped out of order, play as the same events sent in order. One more
// than the queue holds is dropped and counted.
TEST(Lv2Events, OutOfOrderEventsPlayAsTheSameInOrder) {
  std::vector<MidiEvent> shuffled;
  uint32_t seed = 2024;
  for (int i = 0; i < 4096; ++i) {
    seed = seed * 1103515245u + 12345u;
    const auto channel = static_cast<uint8_t>((seed >> 8) % 4);
    const auto key = static_cast<uint8_t>(40 + (seed >> 12) % 24);
    shuffled.push_back({static_cast<int64_t>((seed >> 20) % 64), static_cast<uint8_t>((i % 3 ? 0x90 : 0x80) | channel),
                        key, static_cast<uint8_t>(i % 5 == 0 ? 0 : 100)});
  }
  std::vector<MidiEvent> ordered = shuffled;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.frame < b.frame; });
  ASSERT_FALSE(std::is_sorted(shuffled.begin(), shuffled.end(),
                              [](const MidiEvent& a, const MidiEvent& b) { return a.frame < b.frame; }));
  Host host;
  Instance a(host, 48000), b(host, 48000), c(host, 48000);
  const std::vector<float> fromShuffled = PlayFloats(a, shuffled, 24000, 64);
  const std::vector<float> fromOrdered = PlayFloats(b, ordered, 24000, 64);
  EXPECT_TRUE(SameFloats(fromShuffled, fromOrdered));
  EXPECT_EQ(a.Get("dropped_events"), 0);
  ASSERT_TRUE(std::any_of(fromOrdered.begin(), fromOrdered.end(), [](float x) { return x != 0; }));

  // An event sent a block ahead comes before one of the same frame sent
  // with its block: note-ons ahead, then note-offs at the same frames.
  Instance ahead(host, 48000), inOrder(host, 48000);
  std::vector<MidiEvent> ons, offs, both;
  for (uint8_t i = 0; i < 16; ++i) {
    ons.push_back({64 + 4 * i, static_cast<uint8_t>(0x90 | i % 4), static_cast<uint8_t>(50 + i), 100});
    offs.push_back({4 * i, static_cast<uint8_t>(0x80 | i % 4), static_cast<uint8_t>(50 + i), 0});
    both.push_back({4 * i, ons.back().status, ons.back().data1, 100});
    both.push_back(offs.back());
  }
  std::vector<int16_t> fromAhead, fromInOrder;
  ahead.Run(64, ons, fromAhead);
  ahead.Run(64, offs, fromAhead);
  inOrder.Run(64, {}, fromInOrder);
  inOrder.Run(64, both, fromInOrder);
  EXPECT_TRUE(SameFloats(PlayFloats(ahead, {}, 24000, 512), PlayFloats(inOrder, {}, 24000, 512)));

  std::vector<MidiEvent> oneMore = shuffled;
  oneMore.push_back({0, 0x90, 60, 100});
  PlayFloats(c, oneMore, 64, 64);
  EXPECT_EQ(c.Get("dropped_events"), 1);
}

}  // namespace
}  // namespace lv2test
