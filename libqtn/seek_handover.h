#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// A seek rendered on a worker thread and handed over to the renderer.
//
// The control thread posts a job (Post) or cancels it (Cancel); the worker
// renders its own engine from the nearest checkpoint to the target and
// leaves the state as the result; the renderer takes it over (TakeOver) with
// one copy at the start of a render.
//
// The protocol, on two words: `wanted_` is the generation the control thread
// wants (0: none), `ready_` the generation whose result is complete (0:
// none), with kTaking set while the renderer copies it.
//   - The worker writes the result only while `ready_` is 0, which it
//     claims first; it then publishes its generation in `ready_`.
//   - The renderer reads the result only while it holds kTaking, and takes
//     it over only if its generation is still the wanted one.
//   - Cancel clears `wanted_` and returns once no copy is under way: after
//     it, no result of an earlier job can reach the renderer.
//
// Threads: Post, Cancel, Pending, Stop on the control thread; TakeOver on the
// renderer; the rest on the worker, which touches the seek index and this
// object's job and result, nothing else of the player.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "seek_index.h"
#include "synth/engine.h"

namespace qtn {

// What the worker needs to render a seek apart from the player: a copy of
// the song (the rows are shared) and the settings of the sound.
struct SeekJob {
  Song song;
  uint64_t target = 0;
  SoundSettings sound{};
  EngineState start{};  // the song's start, where a seek with no checkpoint begins
  bool ends = false;    // the target is a finite play's end: nothing to render
};

struct SeekResult {
  EngineState state{};  // at the target
  bool ends = false;    // the target was the play's end: only the position moves
  uint32_t settings = 0;  // the sound settings' Version it was rendered under
};

class SeekHandOver {
 public:
  SeekHandOver(SeekIndex& index, unsigned outputRate) : index_(index), outputRate_(outputRate) {}
  ~SeekHandOver() { Stop(); }
  SeekHandOver(const SeekHandOver&) = delete;
  SeekHandOver& operator=(const SeekHandOver&) = delete;

  // Control thread: replaces any pending job with `job`. QTN_OK, or
  // QTN_ENOMEM when the worker could not be started.
  int Post(SeekJob job);
  // Control thread: drops the pending job; no result of it reaches a render
  // after this returns (a copy under way finishes first).
  void Cancel();
  // Any thread: a job was posted and not yet taken over or cancelled.
  bool Pending() const { return wanted_.load(std::memory_order_acquire) != 0; }
  // Any thread: a finished result waits for the renderer.
  bool Finished() const { return ready_.load(std::memory_order_acquire) != 0; }
  // Control thread: ends the worker.
  void Stop();

  // Renderer: when the wanted job's result is ready, calls take(result) while
  // it holds it; a result no longer wanted is dropped.
  template <typename Take>
  void TakeOver(Take&& take) {
    uint64_t r = ready_.load(std::memory_order_acquire);
    if (r == 0 || (r & kTaking)) return;
    if (!ready_.compare_exchange_strong(r, r | kTaking, std::memory_order_acquire)) return;
    if (wanted_.load(std::memory_order_acquire) == r) {
      take(static_cast<const SeekResult&>(result_));
      uint64_t expected = r;
      wanted_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    ready_.store(0, std::memory_order_release);
  }

 private:
  static constexpr uint64_t kTaking = uint64_t{1} << 63;  // the renderer is copying the result

  void WorkerLoop();
  void Run(const SeekJob& job, uint64_t generation);

  SeekIndex& index_;
  const unsigned outputRate_;
  std::thread worker_;
  std::mutex jobLock_;
  std::condition_variable jobPosted_;
  SeekJob job_;                  // under jobLock_
  uint64_t jobGeneration_ = 0;   // under jobLock_
  bool quit_ = false;            // under jobLock_
  std::atomic<uint64_t> wanted_{0};
  std::atomic<uint64_t> ready_{0};
  SeekResult result_;                  // the worker's while ready_ is 0, the renderer's under kTaking
  std::unique_ptr<Engine> shadow_;     // the worker's engine, built on first use
};

}  // namespace qtn
