// The loudness measurement of --normalize, off the main loop, so that the
// status, the keys, the bus and the signals are answered while it runs: on
// a thread of its own that the main loop looks at between waits, cancelled
// within a slice of its work (a few milliseconds).
#ifndef QTNPLAY_MEASURING_H
#define QTNPLAY_MEASURING_H

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// The loudness of one song of the list, measured to find its --normalize gain.
class MeasureWork {
 public:
  MeasureWork() = default;
  MeasureWork(const MeasureWork&) = delete;
  MeasureWork& operator=(const MeasureWork&) = delete;
  ~MeasureWork() { Cancel(); }

  // Measures `song` (a whole file), known to the caller as `key`.
  void Start(std::string song, size_t key);
  void Cancel();
  bool Pending() const { return thread_.joinable(); }
  size_t Key() const { return key_; }
  // Done: the worker is joined and `gainDb` set (0, the exact output, when
  // the song could not be measured).
  bool Done(double& gainDb);
  // Percent of the measurement done.
  unsigned Percent() const { return percent_.load(std::memory_order_relaxed); }

 private:
  std::string song_;
  size_t key_ = 0;
  double gainDb_ = 0.0;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::atomic<unsigned> percent_{0};
  std::thread thread_;
};

#endif  // QTNPLAY_MEASURING_H
