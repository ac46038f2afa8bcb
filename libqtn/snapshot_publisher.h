#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The snapshot publisher: what each render leaves for the screens, as one
// record (one copy of the engine's state and the scope), passed through a
// triple buffer so that neither the renderer nor a reader ever waits for the
// other and a screen never mixes two moments. The reader derives the
// screens' fields from the state.
//
// Owns: the records.
// Threads: Publish on the renderer (or on the control thread while it holds
// the renderer still); Latest and Read on one reader thread at a time.
#include <cstdint>

#include "qtn.h"
#include "synth/engine.h"
#include "triple_buffer.h"

namespace qtn {

class SnapshotPublisher {
 public:
  struct Record {
    EngineState state;
    uint32_t scopeFrames;
    int16_t scope[QTN_SCOPE_FRAMES];
  };

  // The engine's state as the newest record.
  void Publish(const Engine& e);
  // The newest record published.
  const Record& Latest() const;
  // The newest record, with the sound settings and instrument editor the
  // control side holds now and the song's voice count, into `out`.
  // `loaded` false gives the song fields as 0.
  void Read(const Engine& e, const SoundSettings& sound, bool loaded, qtn_snapshot& out) const;

 private:
  mutable TripleBuffer<Record> records_;
};

}  // namespace qtn
