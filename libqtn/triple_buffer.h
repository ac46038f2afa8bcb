#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// A wait-free hand-over of whole values from one writer thread to one
// reader thread: the writer fills its own slot and swaps it into the middle,
// the reader swaps the middle for its own when it holds a newer value. Three
// slots, so neither side ever waits for the other or sees a value half
// written; a value the reader never took is replaced by a newer one, as
// only the newest counts.
//
// Threads: Back and Publish on the writer, Take and Front on the reader;
// either side may change threads only through a lock that orders the two.
#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace qtn {

template <typename T>
class TripleBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // The writer's slot, to fill before Publish.
  T& Back() { return slots_[back_]; }
  // Hands the writer's slot over as the newest value.
  void Publish() { back_ = middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & kSlot; }
  // Takes the newest value when one came since the last Take; true then.
  bool Take() {
    if (!(middle_.load(std::memory_order_relaxed) & kFresh)) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kSlot;
    return true;
  }
  // The value the reader took last (zero bytes before any).
  const T& Front() const { return slots_[front_]; }

 private:
  static constexpr uint8_t kSlot = 3;
  static constexpr uint8_t kFresh = 4;  // the middle slot is newer than the reader's

  std::array<T, 3> slots_{};
  uint8_t back_ = 0;
  uint8_t front_ = 1;
  std::atomic<uint8_t> middle_{2};
};

}  // namespace qtn
