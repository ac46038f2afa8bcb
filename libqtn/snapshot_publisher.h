#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The snapshot publisher: what each render leaves for the screens, as one
// record, passed through three records so that neither the renderer nor a
// reader ever waits for the other and a screen never mixes two moments.
//
// Owns: the three records and which of them each side holds.
// Threads: Publish on the renderer (or on the control thread while it holds
// the renderer still); Read on one reader thread at a time.
#include <array>
#include <atomic>
#include <cstdint>

#include "qtn.h"
#include "synth/engine.h"

namespace qtn {

class SnapshotPublisher {
 public:
  // The engine's state at `position` as the newest record.
  void Publish(const Engine& e, uint64_t position);
  // The newest record, with what the control side holds now (the instrument,
  // fold and mutes), into `out`; `loaded` false gives the song fields as 0.
  void Read(const Engine& e, bool loaded, qtn_snapshot& out) const;

 private:
  struct Record {
    uint64_t position;
    uint32_t row;
    uint32_t playTime;
    uint32_t scopeFrames;
    qtn_voice_snapshot voices[kMaxVoices];
    int16_t scope[QTN_SCOPE_FRAMES];
  };
  static constexpr uint8_t kFresh = 4;  // the middle record is newer than the reader's

  // The renderer fills `back`, the reader reads `front`; they swap through `middle`.
  mutable std::array<Record, 3> records_{};
  uint8_t back_ = 0;
  mutable uint8_t front_ = 1;
  mutable std::atomic<uint8_t> middle_{2};
};

}  // namespace qtn
