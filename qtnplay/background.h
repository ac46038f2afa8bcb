// Long work off the main loop, so that the status, the keys, the bus and the
// signals are answered while it runs: an exact seek rendered in a spare
// player, and the loudness measurement of --normalize. Each runs on a thread
// of its own that the main loop looks at between waits; each can be cancelled
// within a slice of its work (a few milliseconds).
#ifndef QTNPLAY_BACKGROUND_H
#define QTNPLAY_BACKGROUND_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "qtn.h"

// An exact seek run in a player the sound is not using (qtn_player_seek_frame
// there), so that the sound plays on from where it is meanwhile; once done,
// the caller swaps that player in.
class SeekWork {
 public:
  SeekWork() = default;
  SeekWork(const SeekWork&) = delete;
  SeekWork& operator=(const SeekWork&) = delete;
  ~SeekWork() { Cancel(); }

  // Seeks `player` to `frame` on the worker. The player is the worker's
  // until Done() or Cancel().
  void Start(qtn_player* player, uint64_t frame);
  // Ends a seek in progress (qtn_player_interrupt) and waits for the worker.
  void Cancel();
  bool Pending() const { return thread_.joinable(); }
  // True once the seek has ended; the worker is then joined, and Result()
  // tells whether the player is at the target (QTN_OK).
  bool Done();
  int Result() const { return result_.load(std::memory_order_relaxed); }
  uint64_t Target() const { return target_; }

 private:
  qtn_player* player_ = nullptr;
  uint64_t target_ = 0;
  std::atomic<int> result_{QTN_OK};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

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

#endif  // QTNPLAY_BACKGROUND_H
