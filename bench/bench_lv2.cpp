// The LV2 instrument's run() as a host calls it: the bundle from the build
// tree through lilv, eight voices sounding (eight held notes on eight
// channels), blocks of a host's usual sizes. "x_realtime" is seconds of
// sound made per second of one core.
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, LV2_URID>& Ids() {
  static std::map<std::string, LV2_URID> ids;
  return ids;
}

LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
  auto& ids = Ids();
  auto found = ids.find(uri);
  if (found != ids.end()) return found->second;
  const auto id = static_cast<LV2_URID>(ids.size() + 1);
  ids.emplace(uri, id);
  return id;
}

// The bundle from the build tree, instantiated at `rate` and active, its
// controls at their defaults, an atom buffer of `atomWords` 8-byte words on
// the event port and `block` frames on each output.
struct LoadedPlugin {
  LoadedPlugin(unsigned rate, size_t atomWords, uint32_t block) : atoms(atomWords), left(block), right(block) {
    world = lilv_world_new();
    bundle = lilv_new_file_uri(world, nullptr, QTN_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    uri = lilv_new_uri(world, "urn:rodizar:qtn");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    instance = plugin == nullptr ? nullptr : lilv_plugin_instantiate(plugin, rate, features);
    if (instance == nullptr) return;
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    controls.resize(ports);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, controls.data());
    for (uint32_t i = 3; i < ports; ++i) lilv_instance_connect_port(instance, i, &controls[i]);
    lilv_instance_connect_port(instance, 0, atoms.data());
    lilv_instance_connect_port(instance, 1, left.data());
    lilv_instance_connect_port(instance, 2, right.data());
    lilv_instance_activate(instance);
    ClearEvents();
  }
  ~LoadedPlugin() {
    if (instance != nullptr) {
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  LV2_Atom_Sequence* Sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(atoms.data()); }
  void ClearEvents() {
    Sequence()->atom.type = Map(nullptr, LV2_ATOM__Sequence);
    Sequence()->atom.size = sizeof(LV2_Atom_Sequence_Body);
    Sequence()->body = {0, 0};
  }
  // Appends a 3-byte MIDI event at `frames`.
  void AddMidi(int64_t frames, uint8_t status, uint8_t data1, uint8_t data2) {
    // Addressed from the whole buffer: the sequence's body runs past its struct.
    uint8_t* at = reinterpret_cast<uint8_t*>(atoms.data()) + sizeof(LV2_Atom) + Sequence()->atom.size;
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(at);
    ev->time.frames = frames;
    ev->body = {3, Map(nullptr, LV2_MIDI__MidiEvent)};
    const uint8_t msg[3] = {status, data1, data2};
    std::memcpy(at + sizeof(LV2_Atom_Event), msg, 3);
    Sequence()->atom.size += lv2_atom_pad_size(sizeof(LV2_Atom_Event) + 3);
  }

  LV2_URID_Map map{nullptr, Map};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LilvWorld* world = nullptr;
  LilvNode* bundle = nullptr;
  LilvNode* uri = nullptr;
  LilvInstance* instance = nullptr;
  std::vector<float> controls;
  std::vector<uint64_t> atoms;
  std::vector<float> left, right;
};

void BM_Lv2EightVoices(benchmark::State& state) {
  const auto rate = static_cast<unsigned>(state.range(0));
  const auto block = static_cast<uint32_t>(state.range(1));
  LoadedPlugin p(rate, 4096, block);
  if (p.instance == nullptr) {
    state.SkipWithError("the plugin did not load from " QTN_LV2_BUNDLE);
    return;
  }
  // A held chord, one note per channel, so that every voice sounds.
  for (uint8_t ch = 0; ch < 8; ++ch) p.AddMidi(0, static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(48 + 5 * ch), 100);
  // Past the first row, then the chord must be sounding.
  for (uint32_t done = 0; done < rate / 50; done += block) {
    lilv_instance_run(p.instance, block);
    p.ClearEvents();
  }
  bool sounding = false;
  for (uint32_t i = 0; i < block; ++i) sounding = sounding || p.left[i] != 0 || p.right[i] != 0;
  if (!sounding) state.SkipWithError("the chord is silent");
  float sum = 0;
  for (auto _ : state) {
    lilv_instance_run(p.instance, block);
    sum += p.left[block - 1];
    benchmark::DoNotOptimize(sum);
  }
  const double seconds = static_cast<double>(block) / rate;
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Lv2EightVoices)->Args({48000, 64})->Args({48000, 512})->Args({96000, 512})->Args({44100, 4096});

// A host's worst block of MIDI: 4096 note-ons and note-offs in one 64-frame
// block, stamped in descending order, so that every event is out of order.
// The time is that of the whole run(), events and sound together; the
// plugin is restarted between runs, untimed.
void BM_Lv2OutOfOrderEvents(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  constexpr uint32_t kBlock = 64;
  LoadedPlugin p(48000, 8 + count * 4, kBlock);  // 24 bytes an event, padded
  if (p.instance == nullptr) {
    state.SkipWithError("the plugin did not load from " QTN_LV2_BUNDLE);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    p.AddMidi(static_cast<int64_t>(kBlock - 1 - static_cast<uint64_t>(i) * kBlock / count),
              static_cast<uint8_t>((i & 1 ? 0x80 : 0x90) | (i / 2 % 8)), static_cast<uint8_t>(36 + i / 16 % 60), 100);
  }
  for (auto _ : state) {
    // Each block meets an empty queue, as the first after a quiet spell.
    state.PauseTiming();
    lilv_instance_deactivate(p.instance);
    lilv_instance_activate(p.instance);
    state.ResumeTiming();
    lilv_instance_run(p.instance, kBlock);
    benchmark::DoNotOptimize(p.left[kBlock - 1]);
  }
  state.counters["events"] = count;
}
BENCHMARK(BM_Lv2OutOfOrderEvents)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
