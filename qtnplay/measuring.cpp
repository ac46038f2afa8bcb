/*
 * Measures one song on a worker thread that shares plain fields and atomics with its owner. Start
 * resets them and launches the worker, which sets finished_ last; Done and Cancel both join it, so
 * a cancelled result is never handed out.
 */
#include "measuring.h"

#include "loudness/loudness.h"
#include "qtn.h"
#include "signals.h"

void MeasureWork::Start(std::string song, size_t key) {
  // Joins any earlier worker first: it may still be reading song_, and assigning to a joinable
  // std::thread ends the program.
  Cancel();
  song_ = std::move(song);
  key_ = key;
  gainDb_ = 0.0;
  cancelled_.store(false, std::memory_order_relaxed);
  finished_.store(false, std::memory_order_relaxed);
  percent_.store(0, std::memory_order_relaxed);
  const SignalsBlocked blocked;  // the worker leaves the signals to the main thread
  thread_ = std::thread([this] {
    loudness::MeasureControl control;
    control.cancelled = [this] { return cancelled_.load(std::memory_order_relaxed); };
    control.progress = [this](uint64_t done, uint64_t total) {
      percent_.store(total == 0 ? 100 : static_cast<unsigned>(done * 100 / total), std::memory_order_relaxed);
    };
    loudness::Measure measure{};
    std::string error;
    try {
      if (loudness::MeasureSong(song_.data(), song_.size(), QTN_PLAYER_RATE, measure, error, control)) {
        gainDb_ = loudness::NormalizeGainDb(measure);
      }
    } catch (const std::exception&) {
      gainDb_ = 0.0;  // out of memory: the exact output
    }
    // Release pairs with the acquire in Done; set after failure too, or Done would never report
    // the end.
    finished_.store(true, std::memory_order_release);
  });
}

void MeasureWork::Cancel() {
  if (!thread_.joinable()) return;
  cancelled_.store(true, std::memory_order_relaxed);
  thread_.join();
}

bool MeasureWork::Done(double& gainDb) {
  if (!thread_.joinable() || !finished_.load(std::memory_order_acquire)) return false;
  thread_.join();
  gainDb = gainDb_;
  return true;
}
