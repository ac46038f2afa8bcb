/*
 * Hosts an LV2 plugin inside a test program. Host installs the bundle, loads it through lilv and
 * hands out URIDs; an Instance owns the buffers its ports are connected to. Play cuts a list of
 * events into blocks, and Run writes each block as an atom sequence, calls the plugin and converts
 * its output. Two fixed queues carry worker traffic: run() fills jobs_, DoWork empties it
 * afterwards and fills responses_, and the next Run delivers those. RunCommand and InstalledPrefix
 * supply the shell and the temporary installation the rest relies on.
 */
#include "host.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lv2test {

Host::Host() {
  // Must come before the world is loaded, since it sets the LV2_PATH that lilv searches.
  InstalledPrefix();
  world_ = lilv_world_new();
  lilv_world_load_all(world_);
  LilvNode* uri = lilv_new_uri(world_, kPluginUri);
  // The world owns the plugin, so plugin_ is never freed here. It is null when the bundle was not
  // found.
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  lilv_node_free(uri);
}

Host::~Host() { lilv_world_free(world_); }

LV2_URID Host::Map(const char* uri) { return MapUri(this, uri); }

// Ids count up from 1, because LV2 reserves 0 for "no URID"; the first URI gets 1 and sits at
// uris_[0]. The deque keeps its strings in place as it grows, so pointers given out by UnmapUri
// stay valid.
LV2_URID Host::MapUri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* host = static_cast<Host*>(handle);
  auto found = host->ids_.find(uri);
  if (found != host->ids_.end()) return found->second;
  host->uris_.emplace_back(uri);
  const auto id = static_cast<LV2_URID>(host->uris_.size());
  host->ids_.emplace(uri, id);
  return id;
}

const char* Host::UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  auto* host = static_cast<Host*>(handle);
  return urid >= 1 && urid <= host->uris_.size() ? host->uris_[urid - 1].c_str() : nullptr;
}

uint32_t Host::PortIndex(const std::string& symbol) const {
  LilvNode* node = lilv_new_string(world_, symbol.c_str());
  const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
  lilv_node_free(node);
  // EXPECT records the failure but does not stop, so a missing symbol goes on as port 0.
  EXPECT_NE(port, nullptr) << "no port " << symbol;
  return port == nullptr ? 0 : lilv_port_get_index(plugin_, port);
}

Instance::Instance(Host& host, double rate, const std::map<std::string, float>& controls, bool withWorker)
    : host_(host) {
  midiEvent_ = host.Map(LV2_MIDI__MidiEvent);
  atomFloat_ = host.Map(LV2_ATOM__Float);
  const LV2_Feature mapFeature{LV2_URID__map, host.map()};
  const LV2_Feature unmapFeature{LV2_URID__unmap, host.unmap()};
  const LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule_};
  // The list ends at its first null, so without a worker the third entry already closes it. The
  // LV2_Feature structs end with this constructor, while the maps and schedule_ they point to live
  // on.
  const LV2_Feature* features[] = {&mapFeature, &unmapFeature, withWorker ? &scheduleFeature : nullptr, nullptr};
  // An early return leaves instance_ null and controls_ empty: ok() is false, and Set or Get would
  // throw from at().
  if (host.plugin() == nullptr) return;
  instance_ = lilv_plugin_instantiate(host.plugin(), rate, features);
  if (instance_ == nullptr) return;
  worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));

  const uint32_t ports = lilv_plugin_get_num_ports(host.plugin());
  // One slot for each port, so that a port index is also the index here. The plugin keeps the
  // addresses of these slots, so the vector must not be resized once they are connected.
  controls_.assign(ports, 0.0f);
  std::vector<float> defaults(ports);
  lilv_plugin_get_port_ranges_float(host.plugin(), nullptr, nullptr, defaults.data());
  LilvNode* controlClass = lilv_new_uri(host.world(), LV2_CORE__ControlPort);
  LilvNode* audioClass = lilv_new_uri(host.world(), LV2_CORE__AudioPort);
  LilvNode* atomClass = lilv_new_uri(host.world(), LV2_ATOM__AtomPort);
  LilvNode* outputClass = lilv_new_uri(host.world(), LV2_CORE__OutputPort);
  atomBuffer_.assign(1 << 16, 0);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(host.plugin(), i);
    if (lilv_port_is_a(host.plugin(), port, controlClass)) {
      controls_[i] = defaults[i];
      lilv_instance_connect_port(instance_, i, &controls_[i]);
    } else if (lilv_port_is_a(host.plugin(), port, atomClass)) {
      lilv_instance_connect_port(instance_, i, atomBuffer_.data());
    } else if (lilv_port_is_a(host.plugin(), port, audioClass) && lilv_port_is_a(host.plugin(), port, outputClass)) {
      audioOut_.push_back(i);  // left first, by index; connected before each run
    }
  }
  lilv_node_free(controlClass);
  lilv_node_free(audioClass);
  lilv_node_free(atomClass);
  lilv_node_free(outputClass);
  // Set before activation, so that activate() already finds the requested values.
  for (const auto& [symbol, value] : controls) Set(symbol, value);
  lilv_instance_activate(instance_);
}

void Instance::Restart() {
  lilv_instance_deactivate(instance_);
  lilv_instance_activate(instance_);
}

Instance::~Instance() {
  if (instance_ == nullptr) return;
  lilv_instance_deactivate(instance_);
  DoWork();  // frees what the plugin sent back
  lilv_instance_free(instance_);
}

void Instance::Set(const std::string& symbol, float value) { controls_.at(host_.PortIndex(symbol)) = value; }
float Instance::Get(const std::string& symbol) const { return controls_.at(host_.PortIndex(symbol)); }

// Copies the message, since the sender's data need not outlive the call. A 33rd message, or one
// over 256 bytes, is refused and reported as no space.
bool Instance::Queue::Push(uint32_t size, const void* data) {
  if (count == std::size(messages) || size > sizeof messages[0].data) return false;
  messages[count].size = size;
  std::memcpy(messages[count].data, data, size);
  ++count;
  return true;
}

LV2_Worker_Status Instance::Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
  return static_cast<Instance*>(handle)->jobs_.Push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

LV2_Worker_Status Instance::Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  return static_cast<Instance*>(handle)->responses_.Push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

void Instance::DoWork() {
  if (worker_ == nullptr) return;
  while (jobs_.count > 0) {
    // Works on a copy with the queue already emptied, so a job scheduled during work() is kept and
    // the outer loop picks it up.
    Queue jobs = jobs_;
    jobs_.count = 0;
    for (size_t i = 0; i < jobs.count; ++i)
      worker_->work(lilv_instance_get_handle(instance_), Respond, this, jobs.messages[i].size, jobs.messages[i].data);
  }
}

void Instance::Run(uint32_t frames, const std::vector<MidiEvent>& events, std::vector<int16_t>& out) {
  // The answers of the worker come before the run, in the audio thread.
  const Queue responses = responses_;
  // Emptied before the plugin runs, so that answers from this run's DoWork wait for the next Run.
  responses_.count = 0;
  left_.resize(frames);
  right_.resize(frames);
  auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffer_.data());
  seq->atom.type = host_.Map(LV2_ATOM__Sequence);
  // The atom's size counts the 8-byte body but not the atom header, so the body's address plus
  // this size is where the next event goes.
  seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
  seq->body.unit = 0;
  seq->body.pad = 0;
  for (const MidiEvent& e : events) {
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&seq->body) + seq->atom.size);
    ev->time.frames = e.frame;
    ev->body.type = midiEvent_;
    // Program change and channel pressure carry one data byte: 0xC3 masks to 0xC0 and gives a
    // two-byte message.
    const bool two = (e.status & 0xF0) == 0xC0 || (e.status & 0xF0) == 0xD0;
    ev->body.size = two ? 2 : 3;
    auto* msg = reinterpret_cast<uint8_t*>(ev + 1);
    msg[0] = e.status;
    msg[1] = e.data1;
    msg[2] = e.data2;
    // Events start on 8-byte boundaries: a 16-byte header and 3 bytes make 19, padded to 24, so
    // one event takes the size from 8 to 32.
    seq->atom.size += lv2_atom_pad_size(sizeof(LV2_Atom_Event) + ev->body.size);
    // Keeps room for one more event before it is written; on failure the events so far are still
    // played.
    if (seq->atom.size + 64 > atomBuffer_.size() * sizeof(uint64_t)) {
      ADD_FAILURE() << "too many events for the host's buffer";
      break;
    }
  }
  EXPECT_EQ(audioOut_.size(), 2u);
  if (audioOut_.size() != 2) return;
  // Reconnected on each run because the resize above may have moved the buffers.
  lilv_instance_connect_port(instance_, audioOut_[0], left_.data());
  lilv_instance_connect_port(instance_, audioOut_[1], right_.data());
  if (hooks_.enter) hooks_.enter();
  if (worker_ != nullptr)
    for (size_t i = 0; i < responses.count; ++i)
      worker_->work_response(lilv_instance_get_handle(instance_), responses.messages[i].size, responses.messages[i].data);
  lilv_instance_run(instance_, frames);
  if (hooks_.leave) hooks_.leave();
  // After the leave hook, so the worker's calls do not count as the audio thread's.
  DoWork();
  for (uint32_t i = 0; i < frames; ++i) {
    out.push_back(static_cast<int16_t>(std::lround(left_[i] * 32768.0f)));
    out.push_back(static_cast<int16_t>(std::lround(right_[i] * 32768.0f)));
  }
  played_ += frames;
}

std::vector<int16_t> Instance::Play(const std::vector<MidiEvent>& events, uint64_t frames,
                                    const std::vector<uint32_t>& blocks, uint32_t early) {
  std::vector<int16_t> out;
  out.reserve(frames * 2);
  size_t next = 0, block = 0;
  const int64_t start = static_cast<int64_t>(played_);
  for (uint64_t done = 0; done < frames;) {
    // The last block is cut to fit: sizes {800, 13} over 1000 frames give 800, 13 and 187.
    // `blocks` must not be empty.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(blocks[block++ % blocks.size()], frames - done));
    const int64_t at = start + static_cast<int64_t>(done);
    std::vector<MidiEvent> these;
    // Events must be sorted by frame, as the loop stops at the first one too late. With blocks of
    // 512 and no `early`, an event at 700 goes to the second block as frame 188.
    for (; next < events.size() && events[next].frame + start < at + n + early; ++next) {
      MidiEvent e = events[next];
      e.frame = e.frame + start - at;
      these.push_back(e);
    }
    Run(n, these, out);
    done += n;
  }
  return out;
}

const void* Instance::PortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type) {
  auto* instance = static_cast<Instance*>(self);
  *size = sizeof(float);
  *type = instance->atomFloat_;
  return &instance->controls_.at(instance->host_.PortIndex(symbol));
}

// A wrong type or size fails the test and returns before anything is written. Otherwise the value
// lands in the slot the port is connected to, where the next run() reads it.
void Instance::SetPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
  auto* instance = static_cast<Instance*>(self);
  ASSERT_EQ(type, instance->atomFloat_);
  ASSERT_EQ(size, sizeof(float));
  std::memcpy(&instance->controls_.at(instance->host_.PortIndex(symbol)), value, sizeof(float));
}

int RunCommand(const std::string& command, std::string* output, bool withErrors) {
  FILE* pipe = popen((command + (withErrors ? " 2>&1" : "")).c_str(), "r");
  if (pipe == nullptr) return -1;
  output->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  const int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as does a pipe that could not be
  // opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Removed when the test program ends.
struct TemporaryPrefix {
  ~TemporaryPrefix() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

}  // namespace

const std::string& InstalledPrefix() {
  static TemporaryPrefix prefix;
  // An empty path means not yet installed, so a failed mkdtemp is tried again on the next call.
  // The path is set before the installation runs, so a failed one is not repeated but is still
  // removed at exit.
  if (prefix.path.empty()) {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/qtn-lv2-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      ADD_FAILURE() << "no temporary directory";
      return prefix.path;
    }
    prefix.path = dir;
    std::string output;
    const int status = RunCommand(std::string(QTN_CMAKE) + " --install " + QTN_BUILD_DIR + " --component lv2 --prefix " +
                                      prefix.path,
                                  &output);
    EXPECT_EQ(status, 0) << output;
    // The installed bundle, and the LV2 vocabularies the tools read it with.
    setenv("LV2_PATH", (prefix.path + "/lib/lv2:/usr/lib/lv2").c_str(), 1);
  }
  return prefix.path;
}

}  // namespace lv2test
