// qtn.lv2: the engine as an LV2 instrument. MIDI comes in through the same
// mapper that `qtntool import-midi` uses, one row per tick, so what plays
// here is what the imported song plays.
//
// The audio path (run and work_response) only renders, maps and copies:
// everything that allocates (a player for another voice count or row rate)
// is made on the host's worker thread, or at activate() when the host
// offers no worker.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "midi/mapper.h"
#include "qtn.h"

#define QTN_LV2_URI "urn:rodizar:qtn"

namespace {

enum Port : uint32_t {
  kMidiIn = 0,
  kOutLeft,
  kOutRight,
  kGain,
  kPreset,
  kWeight0,                       // lower bank harmonics 1-8, then upper bank's
  kLowerShifted = kWeight0 + 16,  // source waves: 0 sine, 1 shifted sine
  kUpperShifted,
  kFold,
  kRowsPerSecond,
  kVoices,
  kDroppedEvents,  // output: events dropped since activation
  kPortCount
};

constexpr unsigned kDefaultVoices = midi::kMaxVoices;
constexpr unsigned kDefaultRowsPerSecond = 100;
constexpr unsigned kMaxRowsPerSecond = 1000;  // as import-midi's --tick-rate
constexpr float kMinGainDb = -60.0f, kMaxGainDb = 12.0f;  // the gain port's range in qtn.ttl
constexpr size_t kChunkFrames = 1024;
// MIDI events waiting for their row (at one row a second, a second of
// them) or sent ahead of their block; beyond this many the newest are
// dropped.
constexpr size_t kMaxPending = 4096;
// A host stamps an event within its block. One sent ahead is kept up to a
// second past the block's end; one stamped later, or before the block,
// is none a host may send, and is dropped: it would hold a place in the
// queue for good.
constexpr unsigned kMaxAheadSeconds = 1;

struct PendingEvent {
  int64_t frame;  // relative to the current block's start; negative when already due
  uint8_t status, data1, data2;
};

// Sorts `events` by frame, keeping the order of equal ones, in time linear
// in their number: a least significant digit first radix sort, with
// `scratch` as large as `events`. Every frame is in [0, limit).
void SortByFrame(PendingEvent* events, PendingEvent* scratch, size_t count, uint64_t limit) {
  constexpr int kDigitBits = 8;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  PendingEvent* from = events;
  PendingEvent* to = scratch;
  for (int shift = 0; shift < 64 && (limit - 1) >> shift != 0; shift += kDigitBits) {
    size_t start[kDigits] = {};
    for (size_t i = 0; i < count; ++i) ++start[(static_cast<uint64_t>(from[i].frame) >> shift) & (kDigits - 1)];
    size_t sum = 0;
    for (size_t& s : start) sum += std::exchange(s, sum);
    for (size_t i = 0; i < count; ++i) to[start[(static_cast<uint64_t>(from[i].frame) >> shift) & (kDigits - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != events) std::copy(from, from + count, events);
}

// Messages between run() and the worker.
struct Job {
  enum Kind : uint32_t { kMake, kMade, kFree } kind;
  unsigned voices;
  unsigned rowsPerSecond;
  qtn_player* player;
};

// The instrument as the audio thread last set it, published for save(),
// which a host may call while run() runs: a sequence count, odd while the
// bytes change, lets the reader retry rather than make the writer wait.
class InstrumentMirror {
 public:
  struct Value {
    uint8_t weights[16];
    uint8_t shifted[2];
    uint8_t editBank;
  };

  void Publish(const Value& v) {
    seq_.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < kBytes; ++i) bytes_[i].store(Byte(v, i), std::memory_order_relaxed);
    seq_.fetch_add(1, std::memory_order_release);
  }

  Value Read() const {
    Value v{};
    for (;;) {
      const uint32_t before = seq_.load(std::memory_order_acquire);
      uint8_t copy[kBytes];
      for (int i = 0; i < kBytes; ++i) copy[i] = bytes_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1) == 0 && seq_.load(std::memory_order_relaxed) == before) {
        std::memcpy(v.weights, copy, 16);
        v.shifted[0] = copy[16];
        v.shifted[1] = copy[17];
        v.editBank = copy[18];
        return v;
      }
    }
  }

 private:
  static constexpr int kBytes = 19;
  static uint8_t Byte(const Value& v, int i) { return i < 16 ? v.weights[i] : i < 18 ? v.shifted[i - 16] : v.editBank; }
  std::atomic<uint32_t> seq_{0};
  std::atomic<uint8_t> bytes_[kBytes]{};
};

InstrumentMirror::Value InstrumentOf(const qtn_player* p) {
  InstrumentMirror::Value v{};
  v.editBank = static_cast<uint8_t>(qtn_player_weights(p, v.weights));
  for (int bank = 0; bank < 2; ++bank) v.shifted[bank] = static_cast<uint8_t>(qtn_player_source_wave(p, bank));
  return v;
}

void ApplyInstrument(qtn_player* p, const InstrumentMirror::Value& v) {
  qtn_player_set_weights(p, v.weights);
  for (int bank = 0; bank < 2; ++bank) qtn_player_set_source_wave(p, bank, v.shifted[bank]);
  uint8_t ignored[16];
  if (qtn_player_weights(p, ignored) != (v.editBank ? 1 : 0)) qtn_player_toggle_edit_bank(p);
}

// A control's value within its declared range: an infinity is the bound on
// its side; NaN, which has no side, leaves the value as it was (`fallback`).
float ClampedControl(const float* port, float low, float high, float fallback) {
  if (port == nullptr || std::isnan(*port)) return fallback;
  return std::clamp(*port, low, high);
}

unsigned RoundedControl(const float* port, unsigned low, unsigned high, unsigned fallback) {
  const float value =
      ClampedControl(port, static_cast<float>(low), static_cast<float>(high), static_cast<float>(fallback));
  return static_cast<unsigned>(std::lround(value));
}

struct Uris {
  LV2_URID midiEvent, atomChunk, atomInt, weights, lowerShifted, upperShifted, editBank;
};

class Plugin {
 public:
  Plugin(unsigned rate, LV2_URID_Map* map, LV2_Worker_Schedule* schedule, qtn_player* player)
      : rate_(rate), schedule_(schedule), player_(player), table_(midi::DefaultMap()), mapper_(&table_, kDefaultVoices) {
    uris_.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    uris_.atomChunk = map->map(map->handle, LV2_ATOM__Chunk);
    uris_.atomInt = map->map(map->handle, LV2_ATOM__Int);
    uris_.weights = map->map(map->handle, QTN_LV2_URI "#weights");
    uris_.lowerShifted = map->map(map->handle, QTN_LV2_URI "#lowerShifted");
    uris_.upperShifted = map->map(map->handle, QTN_LV2_URI "#upperShifted");
    uris_.editBank = map->map(map->handle, QTN_LV2_URI "#editBank");
    const InstrumentMirror::Value start = InstrumentOf(player_);
    mirror_.Publish(start);
    BaselineFrom(start);
  }

  Plugin(const Plugin&) = delete;  // pending_ points into its own queues_
  Plugin& operator=(const Plugin&) = delete;

  ~Plugin() {
    qtn_player_free(player_);
    qtn_player_free(retired_);
  }

  void Connect(uint32_t port, void* data) {
    if (port < kPortCount) ports_[port] = data;
  }

  // Starts afresh, as a new song does: a new player (its voices, filters
  // and tick clock from the start) with the instrument as it is, of the
  // shape the controls ask for unless the worker is already making one.
  void Activate() {
    unsigned voices = voices_, rows = rowsPerSecond_;
    if (!jobPending_) {
      voices = RoundedControl(Control(kVoices), 1, midi::kMaxVoices, voices_);
      rows = RoundedControl(Control(kRowsPerSecond), 1, kMaxRowsPerSecond, rowsPerSecond_);
    }
    qtn_player* fresh = qtn_player_new(rate_, nullptr);
    if (fresh != nullptr && qtn_player_live_start(fresh, voices, rows) == QTN_OK) {
      ApplyInstrument(fresh, mirror_.Read());
      qtn_player_set_fold(fresh, qtn_player_fold(player_));
      qtn_player_free(player_);
      player_ = fresh;
      voices_ = voices;
      rowsPerSecond_ = rows;
    } else {
      qtn_player_free(fresh);
    }
    mapper_ = midi::Mapper(&table_, static_cast<int>(voices_));
    pendingCount_ = 0;
    dropped_ = 0;
  }

  void Run(uint32_t frames) {
    RequestShape();
    ApplyInstrumentControls();
    const float gainDb = ClampedControl(Control(kGain), kMinGainDb, kMaxGainDb, gainDb_);
    if (gainDb != gainDb_) {
      gainDb_ = gainDb;
      scale_ = std::pow(10.0f, gainDb_ / 20.0f) / 32768.0f;
    }
    TakeEvents(frames);
    auto* left = static_cast<float*>(ports_[kOutLeft]);
    auto* right = static_cast<float*>(ports_[kOutRight]);
    size_t next = 0;  // the first pending event not yet given to the mapper
    uint8_t row[midi::kMaxVoices * midi::kRowBytesPerVoice];
    for (uint32_t at = 0; at < frames;) {
      const uint64_t toTick = qtn_player_frames_to_tick(player_);
      size_t count;
      if (toTick == 0) {
        // An event belongs to the first row that starts at or after it.
        for (; next < pendingCount_ && pending_[next].frame <= static_cast<int64_t>(at); ++next)
          mapper_.Message(pending_[next].status, pending_[next].data1, pending_[next].data2);
        mapper_.Row(row);
        qtn_player_live_row(player_, row, voices_ * midi::kRowBytesPerVoice);
        count = 1;
      } else {
        count = static_cast<size_t>(std::min<uint64_t>({toTick, frames - at, kChunkFrames}));
      }
      const size_t made = qtn_player_render(player_, scratch_, count);
      for (size_t i = 0; i < made; ++i) {
        if (left != nullptr) left[at + i] = static_cast<float>(scratch_[2 * i]) * scale_;
        if (right != nullptr) right[at + i] = static_cast<float>(scratch_[2 * i + 1]) * scale_;
      }
      if (made < count) {  // cannot happen with a live song; never loop on it
        for (uint32_t i = at + static_cast<uint32_t>(made); i < frames; ++i) {
          if (left != nullptr) left[i] = 0;
          if (right != nullptr) right[i] = 0;
        }
        break;
      }
      at += static_cast<uint32_t>(count);
    }
    // What is left waits for the next block, its times counted from there.
    std::copy(pending_ + next, pending_ + pendingCount_, pending_);
    pendingCount_ -= next;
    for (size_t i = 0; i < pendingCount_; ++i) pending_[i].frame -= frames;
    if (ports_[kDroppedEvents] != nullptr) *static_cast<float*>(ports_[kDroppedEvents]) = static_cast<float>(dropped_);
  }

  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data) {
    if (size != sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
    Job job;
    std::memcpy(&job, data, sizeof job);
    if (job.kind == Job::kFree) {
      qtn_player_free(job.player);
      return LV2_WORKER_SUCCESS;
    }
    if (job.kind != Job::kMake) return LV2_WORKER_ERR_UNKNOWN;
    Job made{Job::kMade, job.voices, job.rowsPerSecond, qtn_player_new(rate_, nullptr)};
    if (made.player != nullptr && qtn_player_live_start(made.player, job.voices, job.rowsPerSecond) != QTN_OK) {
      qtn_player_free(made.player);
      made.player = nullptr;
    }
    if (respond(handle, sizeof made, &made) != LV2_WORKER_SUCCESS) qtn_player_free(made.player);
    return LV2_WORKER_SUCCESS;
  }

  // In the audio thread, between two runs: the new player takes over with
  // the instrument as it is now; the old one goes back to be freed.
  LV2_Worker_Status WorkResponse(uint32_t size, const void* data) {
    if (size != sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
    Job job;
    std::memcpy(&job, data, sizeof job);
    if (job.kind != Job::kMade) return LV2_WORKER_ERR_UNKNOWN;
    jobPending_ = false;
    if (job.player == nullptr) {
      refusedVoices_ = job.voices;
      refusedRows_ = job.rowsPerSecond;
      return LV2_WORKER_SUCCESS;
    }
    ApplyInstrument(job.player, mirror_.Read());
    qtn_player_set_fold(job.player, qtn_player_fold(player_));
    Job old{Job::kFree, voices_, rowsPerSecond_, player_};
    player_ = job.player;
    if (job.voices != voices_) {
      // Another voice count is another song: its mapping starts afresh.
      mapper_ = midi::Mapper(&table_, static_cast<int>(job.voices));
    }
    voices_ = job.voices;
    rowsPerSecond_ = job.rowsPerSecond;
    if (schedule_->schedule_work(schedule_->handle, sizeof old, &old) != LV2_WORKER_SUCCESS) {
      // No room to send it back: keep it until cleanup rather than free it here.
      qtn_player_free(retired_);
      retired_ = old.player;
    }
    return LV2_WORKER_SUCCESS;
  }

  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    const InstrumentMirror::Value v = mirror_.Read();
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    const int32_t lower = v.shifted[0], upper = v.shifted[1], bank = v.editBank;
    LV2_State_Status status = store(handle, uris_.weights, v.weights, sizeof v.weights, uris_.atomChunk, flags);
    if (status == LV2_STATE_SUCCESS)
      status = store(handle, uris_.lowerShifted, &lower, sizeof lower, uris_.atomInt, flags);
    if (status == LV2_STATE_SUCCESS)
      status = store(handle, uris_.upperShifted, &upper, sizeof upper, uris_.atomInt, flags);
    if (status == LV2_STATE_SUCCESS) status = store(handle, uris_.editBank, &bank, sizeof bank, uris_.atomInt, flags);
    return status;
  }

  // Not concurrent with run(). The saved instrument wins over the control
  // values restored with it: a preset loaded after a weight was set leaves
  // that weight's control showing what the sound no longer has.
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    InstrumentMirror::Value v = InstrumentOf(player_);
    size_t size;
    uint32_t type, flags;
    const void* weights = retrieve(handle, uris_.weights, &size, &type, &flags);
    if (weights != nullptr && type == uris_.atomChunk && size == 16) {
      const auto* bytes = static_cast<const uint8_t*>(weights);
      if (std::any_of(bytes, bytes + 16, [](uint8_t w) { return w > 63; })) return LV2_STATE_ERR_UNKNOWN;
      std::memcpy(v.weights, bytes, 16);
    }
    const LV2_URID ints[3] = {uris_.lowerShifted, uris_.upperShifted, uris_.editBank};
    uint8_t* fields[3] = {&v.shifted[0], &v.shifted[1], &v.editBank};
    for (int i = 0; i < 3; ++i) {
      const void* value = retrieve(handle, ints[i], &size, &type, &flags);
      if (value != nullptr && type == uris_.atomInt && size == sizeof(int32_t)) {
        int32_t n;
        std::memcpy(&n, value, sizeof n);
        *fields[i] = n != 0;
      }
    }
    ApplyInstrument(player_, v);
    mirror_.Publish(InstrumentOf(player_));
    rebaseline_ = true;
    return LV2_STATE_SUCCESS;
  }

 private:
  const float* Control(uint32_t port) const { return static_cast<const float*>(ports_[port]); }

  // A voice count or row rate other than the player's: asks the worker for
  // a player of that shape, one request at a time.
  void RequestShape() {
    if (schedule_ == nullptr || jobPending_) return;
    const unsigned voices = RoundedControl(Control(kVoices), 1, midi::kMaxVoices, voices_);
    const unsigned rows = RoundedControl(Control(kRowsPerSecond), 1, kMaxRowsPerSecond, rowsPerSecond_);
    if ((voices == voices_ && rows == rowsPerSecond_) || (voices == refusedVoices_ && rows == refusedRows_)) return;
    Job job{Job::kMake, voices, rows, nullptr};
    if (schedule_->schedule_work(schedule_->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) jobPending_ = true;
  }

  void BaselineFrom(const InstrumentMirror::Value& v) {
    seenPreset_ = 0;
    for (int i = 0; i < 16; ++i) seenWeight_[i] = v.weights[i];
    for (int bank = 0; bank < 2; ++bank) seenShifted_[bank] = v.shifted[bank];
    seenFold_ = qtn_player_fold(player_);
  }

  // The instrument controls act when they change, as the player's keys do:
  // a new preset first, then each weight or source wave moved since it was
  // last seen. After a restore the controls as they stand are taken as seen.
  void ApplyInstrumentControls() {
    const unsigned preset = RoundedControl(Control(kPreset), 0, 2, seenPreset_);
    unsigned weight[16];
    for (int i = 0; i < 16; ++i) weight[i] = RoundedControl(Control(kWeight0 + i), 0, 63, seenWeight_[i]);
    unsigned shifted[2];
    for (int bank = 0; bank < 2; ++bank)
      shifted[bank] = RoundedControl(Control(kLowerShifted + bank), 0, 1, seenShifted_[bank]);
    const unsigned fold = RoundedControl(Control(kFold), 0, 1, seenFold_);
    if (!rebaseline_) {
      bool changed = false;
      if (preset != seenPreset_) {
        qtn_player_load_preset(player_, static_cast<int>(preset));
        changed = true;
      }
      uint8_t weights[16];
      qtn_player_weights(player_, weights);
      bool weightsMoved = false;
      for (int i = 0; i < 16; ++i) {
        if (weight[i] == seenWeight_[i]) continue;
        weights[i] = static_cast<uint8_t>(weight[i]);
        weightsMoved = true;
      }
      if (weightsMoved) qtn_player_set_weights(player_, weights);
      for (int bank = 0; bank < 2; ++bank) {
        if (shifted[bank] == seenShifted_[bank]) continue;
        qtn_player_set_source_wave(player_, bank, static_cast<int>(shifted[bank]));
        changed = true;
      }
      if (fold != seenFold_) qtn_player_set_fold(player_, static_cast<int>(fold));
      if (changed || weightsMoved) mirror_.Publish(InstrumentOf(player_));
    }
    rebaseline_ = false;
    seenPreset_ = preset;
    std::copy(weight, weight + 16, seenWeight_);
    std::copy(shifted, shifted + 2, seenShifted_);
    seenFold_ = fold;
  }

  // Merges this block's MIDI channel messages with those still waiting,
  // in time order (an event held from an earlier block may be later than
  // this block's first ones, and a host may send a block's events out of
  // order); of equal times the earlier sent comes first. Linear in the
  // events: a sort only when the block's are out of order, then one merge.
  void TakeEvents(uint32_t frames) {
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(ports_[kMidiIn]);
    if (sequence == nullptr) return;
    const uint64_t limit = uint64_t{frames} + uint64_t{rate_} * kMaxAheadSeconds;
    size_t count = 0;
    bool sorted = true;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
      if (event->body.type != uris_.midiEvent || event->body.size < 2) continue;
      const auto* msg = reinterpret_cast<const uint8_t*>(event + 1);
      if (msg[0] < 0x80 || msg[0] >= 0xF0) continue;
      // Compared, never subtracted: a host's frame may be any int64_t.
      const int64_t frame = event->time.frames;
      if (frame < 0 || static_cast<uint64_t>(frame) >= limit || pendingCount_ + count == kMaxPending) {
        ++dropped_;
        continue;
      }
      sorted = sorted && (count == 0 || incoming_[count - 1].frame <= frame);
      incoming_[count++] = PendingEvent{frame, msg[0], static_cast<uint8_t>(msg[1] & 0x7F),
                                        static_cast<uint8_t>(event->body.size > 2 ? msg[2] & 0x7F : 0)};
    }
    if (count == 0) return;
    if (!sorted) SortByFrame(incoming_, spare_, count, limit);
    const PendingEvent* waiting = pending_;
    std::merge(waiting, waiting + pendingCount_, incoming_, incoming_ + count, spare_,
               [](const PendingEvent& a, const PendingEvent& b) { return a.frame < b.frame; });
    std::swap(pending_, spare_);
    pendingCount_ += count;
  }

  const unsigned rate_;
  LV2_Worker_Schedule* const schedule_;
  qtn_player* player_;
  qtn_player* retired_ = nullptr;
  unsigned voices_ = kDefaultVoices;
  unsigned rowsPerSecond_ = kDefaultRowsPerSecond;
  unsigned refusedVoices_ = 0, refusedRows_ = 0;
  bool jobPending_ = false;
  midi::MapTable table_;
  midi::Mapper mapper_;
  Uris uris_{};
  void* ports_[kPortCount] = {};
  InstrumentMirror mirror_;
  bool rebaseline_ = false;
  unsigned seenPreset_ = 0, seenWeight_[16] = {}, seenShifted_[2] = {}, seenFold_ = 0;
  float gainDb_ = 0.0f;
  float scale_ = 1.0f / 32768.0f;
  // The waiting events, in time order, and room for the next merge.
  PendingEvent queues_[2][kMaxPending];
  PendingEvent* pending_ = queues_[0];
  PendingEvent* spare_ = queues_[1];
  size_t pendingCount_ = 0;
  PendingEvent incoming_[kMaxPending];  // the block's events as they came
  uint64_t dropped_ = 0;
  int16_t scratch_[2 * kChunkFrames];
};

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
      schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
  }
  if (map == nullptr || !(rate >= QTN_MIN_RATE && rate <= QTN_MAX_RATE) || rate != std::floor(rate)) return nullptr;
  qtn_player* player = qtn_player_new(static_cast<unsigned>(rate), nullptr);
  if (player == nullptr) return nullptr;
  if (qtn_player_live_start(player, kDefaultVoices, kDefaultRowsPerSecond) != QTN_OK) {
    qtn_player_free(player);
    return nullptr;
  }
  auto* plugin = new (std::nothrow) Plugin(static_cast<unsigned>(rate), map, schedule, player);
  if (plugin == nullptr) qtn_player_free(player);
  return plugin;
}

Plugin* Of(LV2_Handle h) { return static_cast<Plugin*>(h); }

void ConnectPort(LV2_Handle h, uint32_t port, void* data) { Of(h)->Connect(port, data); }
void Activate(LV2_Handle h) { Of(h)->Activate(); }
void Run(LV2_Handle h, uint32_t frames) { Of(h)->Run(frames); }
void Deactivate(LV2_Handle) {}
void Cleanup(LV2_Handle h) { delete Of(h); }

LV2_Worker_Status Work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
  return Of(h)->Work(respond, handle, size, data);
}
LV2_Worker_Status WorkResponse(LV2_Handle h, uint32_t size, const void* data) {
  return Of(h)->WorkResponse(size, data);
}
LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
  return Of(h)->Save(store, handle);
}
LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
  return Of(h)->Restore(retrieve, handle);
}

const void* ExtensionData(const char* uri) {
  static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
  static const LV2_State_Interface state = {Save, Restore};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {QTN_LV2_URI, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
                                    ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
