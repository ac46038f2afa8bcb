#pragma once
// A small LV2 host on lilv for the tests: it finds the installed bundle
// through LV2_PATH as any host does, instantiates the plugin, feeds it MIDI
// in blocks and runs its worker. The worker is deferred: a job the plugin
// schedules in run() is done after run() returns, and its answer is given
// before the next run(), as a host with a worker thread does.
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lv2test {

inline constexpr const char* kPluginUri = "urn:rodizar:qtn";

struct MidiEvent {
  int64_t frame;  // from the start of the play
  uint8_t status, data1, data2;
};

// The world and the plugin as LV2_PATH shows them, and the URID map every
// instance shares.
class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  LilvWorld* world() const { return world_; }
  const LilvPlugin* plugin() const { return plugin_; }
  LV2_URID_Map* map() { return &map_; }
  LV2_URID_Unmap* unmap() { return &unmap_; }
  LV2_URID Map(const char* uri);
  // The port's index by symbol; fails the calling test when there is none.
  uint32_t PortIndex(const std::string& symbol) const;

 private:
  static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri);
  static const char* UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);

  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  std::map<std::string, LV2_URID> ids_;
  std::deque<std::string> uris_;
  LV2_URID_Map map_{this, MapUri};
  LV2_URID_Unmap unmap_{this, UnmapUri};
};

// Called around each run() and work_response(): the audio thread's calls.
struct AudioHooks {
  std::function<void()> enter, leave;
};

class Instance {
 public:
  // Instantiated, its controls at their defaults but for `controls`, and
  // activated.
  Instance(Host& host, double rate, const std::map<std::string, float>& controls = {}, bool withWorker = true);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const { return instance_ != nullptr; }
  LilvInstance* lilv() const { return instance_; }
  void Set(const std::string& symbol, float value);
  float Get(const std::string& symbol) const;
  void SetHooks(AudioHooks hooks) { hooks_ = std::move(hooks); }
  // deactivate() then activate(), as a host does when it restarts.
  void Restart();

  // One run() of `frames` frames with these events (frames from the block's
  // start; a time past the block is sent as it is). Appends the output as
  // 16-bit samples (the float times 32768, which at 0 dB gain is exact).
  void Run(uint32_t frames, const std::vector<MidiEvent>& events, std::vector<int16_t>& out);
  // Plays `events` (frames from the play's start) for `frames` frames, in
  // blocks whose sizes cycle through `blocks`. Each block carries its own
  // events, and those of the next `early` frames too, with times past its end.
  std::vector<int16_t> Play(const std::vector<MidiEvent>& events, uint64_t frames, const std::vector<uint32_t>& blocks,
                            uint32_t early = 0);
  uint64_t played() const { return played_; }
  // The last run()'s output as the plugin wrote it.
  const std::vector<float>& left() const { return left_; }
  const std::vector<float>& right() const { return right_; }

  // The port values a state save keeps (every control input).
  static const void* PortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type);
  static void SetPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);

 private:
  static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
  void DoWork();

  Host& host_;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  LV2_Worker_Schedule schedule_{this, Schedule};
  // Fixed room for the worker's messages, so that scheduling from run()
  // costs the host no allocation either.
  struct Message {
    uint32_t size;
    uint8_t data[256];
  };
  struct Queue {
    Message messages[32];
    size_t count = 0;
    bool Push(uint32_t size, const void* data);
  };
  Queue jobs_, responses_;
  std::vector<float> controls_;
  std::vector<uint64_t> atomBuffer_;
  std::vector<float> left_, right_;
  std::vector<uint32_t> audioOut_;
  AudioHooks hooks_;
  uint64_t played_ = 0;
  LV2_URID midiEvent_, atomFloat_;
};

// Runs a shell command; returns its exit status and puts its standard
// output (and error, when `withErrors`) in *output.
int RunCommand(const std::string& command, std::string* output, bool withErrors = true);

// Installs the bundle once per test program into a temporary prefix and
// points LV2_PATH at it; removed at the end.
const std::string& InstalledPrefix();

}  // namespace lv2test
