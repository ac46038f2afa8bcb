#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The seek index: checkpoints of the engine's whole state (EngineState,
// synth/state.h, one copy each), a fixed number of them whatever the song.
//
// Owns: the checkpoint slots and their spacing (at most QTN_SEEK_INDEX_BYTES).
// Threads: Record and Before may run on the renderer, the control thread and
// a seek's worker at once. The renderer's Record never waits: while another
// thread holds the index it skips that checkpoint. Reset: control thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qtn.h"
#include "synth/engine.h"

namespace qtn {

constexpr uint64_t kCheckpointFrames = QTN_CHECKPOINT_FRAMES;
static_assert(kCheckpointFrames % kAudioBufferFrames == 0);

// Slot k holds the state at frame k * Step(). A play or a seek past the last
// slot doubles the step and keeps every other checkpoint, so the index never
// grows, whatever the song's length, and a seek to a point once passed
// renders at most one step. Each checkpoint is tagged with the settings
// (mutes, fold, instrument, song) it was made under; one of other settings
// is passed over.
class SeekIndex {
 public:
  // Empty, with the first step.
  void Reset();
  // Keeps `state` if its position falls on a slot. `wait` false (the
  // renderer): skips it when another thread holds the index.
  void Record(const EngineState& state, uint32_t settings, bool wait);
  // The state of the furthest checkpoint at or before `frame` made under
  // `settings`; false when there is none.
  bool Before(uint64_t frame, uint32_t settings, EngineState& out);
  // Frames between two slots. Any thread.
  uint64_t Step() const { return step_.load(std::memory_order_relaxed); }

 private:
  struct Checkpoint {
    EngineState state;
    uint32_t settings;
    uint32_t valid;
  };
  static constexpr size_t kSlots = 2048;
  static_assert(kSlots * sizeof(Checkpoint) <= QTN_SEEK_INDEX_BYTES);

  void Thin();
  bool Acquire(bool wait);
  void Release() { busy_.store(false, std::memory_order_release); }

  std::unique_ptr<Checkpoint[]> slots_{new Checkpoint[kSlots]};
  std::atomic<uint64_t> step_{kCheckpointFrames};
  std::atomic<bool> busy_{false};  // a thread is reading or writing the slots
};

}  // namespace qtn
