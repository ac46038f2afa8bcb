/*
 * Renders a seek on the worker's own engine and leaves the state it reaches for the renderer to
 * copy. Post gives each job a new generation and wakes the worker; WorkerLoop copies the newest
 * job out and Run renders it in pieces, comparing its generation with wanted_ before each one. A
 * run no longer wanted ends without publishing.
 */
#include "seek_handover.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace qtn {

int SeekHandOver::Post(SeekJob job) {
  Cancel();
  {
    std::lock_guard lock(jobLock_);
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { WorkerLoop(); });
      } catch (const std::system_error&) {
        return QTN_ENOMEM;
      }
    }
    job_ = std::move(job);
    ++jobGeneration_;
    // Stored before the lock is released: otherwise the worker could take the job, find wanted_
    // still 0, skip it and, with done already at its generation, never come back to it.
    wanted_.store(jobGeneration_, std::memory_order_release);
  }
  jobPosted_.notify_one();
  return QTN_OK;
}

void SeekHandOver::Cancel() {
  wanted_.store(0, std::memory_order_seq_cst);
  // A take-over already under way finishes first; it was before the cancel.
  while (ready_.load(std::memory_order_acquire) & kTaking) std::this_thread::yield();
}

void SeekHandOver::Stop() {
  {
    std::lock_guard lock(jobLock_);
    quit_ = true;
  }
  wanted_.store(0);
  jobPosted_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void SeekHandOver::WorkerLoop() {
  uint64_t done = 0;
  for (;;) {
    SeekJob mine;
    uint64_t generation;
    {
      std::unique_lock lock(jobLock_);
      jobPosted_.wait(lock, [&] { return quit_ || jobGeneration_ != done; });
      if (quit_) return;
      mine = job_;
      generation = done = jobGeneration_;
      job_.song = Song{};  // the worker's copy holds the rows from here on
    }
    if (wanted_.load(std::memory_order_acquire) != generation) continue;
    Run(mine, generation);
  }
}

void SeekHandOver::Run(const SeekJob& j, uint64_t generation) {
  if (!shadow_) shadow_ = std::make_unique<Engine>(outputRate_);
  Engine& e = *shadow_;
  e.song = j.song;
  e.PrepareTicks();
  e.Settings() = j.sound;
  EngineState s = j.start;
  // When Before finds no checkpoint it leaves s alone, and the render begins at the song's start.
  if (!j.ends) index_.Before(j.target, j.sound.Version, s);
  e.State() = s;
  uint64_t at = s.Position;
  uint8_t scratch[kAudioBufferFrames * kBytesPerFrame];
  bool cancelled = false;
  while (!j.ends && at < j.target) {
    if (wanted_.load(std::memory_order_relaxed) != generation) {
      cancelled = true;
      break;
    }
    if (at % kCheckpointFrames == 0 && at % index_.Step() == 0) index_.Record(e.State(), j.sound.Version, true);
    // A piece never crosses a checkpoint boundary: 100 frames short of one, it is at most 100, so
    // at lands on the boundary and the state there can be recorded.
    const size_t piece = static_cast<size_t>(
        std::min<uint64_t>({j.target - at, kCheckpointFrames - at % kCheckpointFrames, kAudioBufferFrames}));
    e.RenderFrames(scratch, piece);
    at += piece;
  }
  // Claims the result: a stale one not yet taken is dropped, one being
  // taken is waited for (a copy's time).
  for (uint64_t r = ready_.load(std::memory_order_acquire); !cancelled;) {
    if (r & kTaking) {
      std::this_thread::yield();
      r = ready_.load(std::memory_order_acquire);
    } else if (ready_.compare_exchange_weak(r, 0, std::memory_order_acquire)) {
      break;
    }
  }
  // Asked again because a cancel may have come during the last piece or the wait; one that comes
  // after this check leaves a result that TakeOver drops.
  if (!cancelled && wanted_.load(std::memory_order_acquire) == generation) {
    result_.state = e.State();
    result_.state.Position = j.target;
    result_.ends = j.ends;
    result_.settings = j.sound.Version;
    ready_.store(generation, std::memory_order_release);
  }
  e.song = Song{};
}

}  // namespace qtn
