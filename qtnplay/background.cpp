#include "background.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>

#include "loudness/loudness.h"
#include "signals.h"

namespace {

// A thread with the ending signals blocked, so that they reach the main
// thread and wake it from its wait.
template <typename Work>
std::thread Quietly(Work work) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int number : kEndingSignals) sigaddset(&blocked, number);
  sigaddset(&blocked, SIGWINCH);
  sigaddset(&blocked, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread thread(std::move(work));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace

void SeekWork::Start(qtn_player* player, uint64_t frame) {
  Cancel();
  player_ = player;
  target_ = frame;
  finished_.store(false, std::memory_order_relaxed);
  thread_ = Quietly([this] {
    result_.store(qtn_player_seek_frame(player_, target_), std::memory_order_relaxed);
    finished_.store(true, std::memory_order_release);
  });
}

void SeekWork::Cancel() {
  if (!thread_.joinable()) return;
  // An interrupt counts only for a seek already under way, so it is sent
  // again until the worker has ended; each wait is a slice at most.
  while (!finished_.load(std::memory_order_acquire)) {
    qtn_player_interrupt(player_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
}

bool SeekWork::Done() {
  if (!thread_.joinable() || !finished_.load(std::memory_order_acquire)) return false;
  thread_.join();
  return true;
}

void MeasureWork::Start(std::string song, size_t key) {
  Cancel();
  song_ = std::move(song);
  key_ = key;
  gainDb_ = 0.0;
  cancelled_.store(false, std::memory_order_relaxed);
  finished_.store(false, std::memory_order_relaxed);
  percent_.store(0, std::memory_order_relaxed);
  thread_ = Quietly([this] {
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
