#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// The player behind a qtn_player handle: the engine with a song's position,
// loop limit, end and fade, its seeks (in one go, in steps, or on its own
// worker thread) and what it hands the seek index and the screens.
//
// Owns: the engine, the position and its exactness, the start state, the
// seek index, the snapshot publisher, the control side's sound settings and
// the seek worker.
//
// Threads: the renderer owns the engine's state (plain data). The control
// thread never touches it while the renderer runs: it keeps its own sound
// settings (`control`: mutes, fold, the instrument's waves) and the
// instrument editor, sends the settings whole through a wait-free mailbox
// (SendSettings), posts seeks to the worker (PostAsync, CancelAsync), and
// reads what the renderer published (the snapshot publisher, `position`).
// Render applies what came (ApplyCommands, TakeOverSeek) at its start.
// Every other member runs on the control thread while it holds the renderer
// still (the caller's lock), and applies what came first. WorkerLoop and
// RunJob run on the worker only, which touches the player's seek index and
// the hand-over fields (`ready`, `result`), nothing else.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qtn.h"
#include "seek_index.h"
#include "snapshot_publisher.h"
#include "synth/engine.h"
#include "triple_buffer.h"

namespace qtn {

// What the worker needs to render a seek apart from the player: a copy of
// the song (the rows are shared) and the settings of the sound.
struct SeekJob {
  Song song;
  uint64_t target = 0;
  uint64_t generation = 0;
  SoundSettings sound{};
  EngineState start{};  // the song's start, where a seek with no checkpoint begins
  bool ends = false;    // the target is a finite play's end: nothing to render
};

}  // namespace qtn

struct qtn_player {
  using Engine = qtn::Engine;
  using EngineState = qtn::EngineState;
  using SeekJob = qtn::SeekJob;
  using SeekIndex = qtn::SeekIndex;
  using SnapshotPublisher = qtn::SnapshotPublisher;
  using SoundSettings = qtn::SoundSettings;

  explicit qtn_player(unsigned rate) : engine(rate), control(engine.Settings()) {}
  ~qtn_player() { StopWorker(); }
  qtn_player(const qtn_player&) = delete;
  qtn_player& operator=(const qtn_player&) = delete;

  Engine engine;
  // The position is where a render from the start, with the current mutes,
  // fold and instrument, would be. A jump by row or a change of those ends it.
  bool exact = true;
  int64_t loops = -1;
  uint64_t fadeFrames = 0;
  uint64_t endFrame = UINT64_MAX;  // qtn_player_set_end's
  // The engine's Position, for the meters of any thread.
  std::atomic<uint64_t> position{0};
  void SetPosition(uint64_t at) {
    engine.Position = at;
    position.store(at, std::memory_order_relaxed);
  }
  // What the last render, load or seek left, for the screens.
  SnapshotPublisher publisher;
  void Publish() { publisher.Publish(engine); }

  // The keys' sound settings as the control thread set them last, and the
  // mailbox that carries them whole to the renderer. Each change is one
  // command; a newer setting of the same thing supersedes an older one and
  // every command that came is applied at the start of the next render, so
  // taking the newest whole settings is applying them all, in order. The
  // mailbox never fills and never waits.
  SoundSettings control;
  qtn::TripleBuffer<SoundSettings> mailbox;
  // Control thread: counts the change and sends the settings.
  void SendSettings() {
    ++control.Version;
    mailbox.Back() = control;
    mailbox.Publish();
  }
  // Control thread: the instrument editor changed; its waves go out.
  void InstrumentEdited() {
    engine.Instrument::BuildInstrumentWaves(control.InstrumentWaves);
    SendSettings();
  }
  // The renderer, or the control thread holding it still: takes on the
  // newest settings sent, in one copy.
  void ApplyCommands() {
    if (mailbox.Take()) engine.Settings() = mailbox.Front();
  }

  EngineState start{};
  uint64_t songKey = 0;     // tells a saved state's song from another
  std::string commentUtf8;  // the song's comment, converted once at load

  SeekIndex index;
  // Checkpoints are tagged with the settings' Version they were made under;
  // one made under other settings is passed over.
  uint32_t renderSettings = 0;  // the Version the position's exactness holds for

  bool live = false;  // the song is qtn_player_live_start's one row

  // A pending stepped seek (qtn_player_seek_begin).
  bool seeking = false;
  uint64_t seekTarget = 0;
  std::atomic<uint32_t> interrupts{0};

  bool Loaded() const { return engine.song.Loaded(); }

  uint64_t EndFrame() const;

  // Exactness holds only for the settings the play was made under.
  void CheckSettings();

  // Renders `frames` frames from the position (at most to EndFrame, which
  // the caller has checked), keeping checkpoints on the way. `wait`: whether
  // the index may be waited for (not by the renderer).
  void RenderFrom(uint64_t at, int16_t* stereo, size_t frames, bool wait);

  void ApplyFade(int16_t* stereo, uint64_t at, size_t n);

  size_t Render(int16_t* stereo, size_t frames);

  void Restore(const EngineState& state);

  // The nearest exact starting point for `frame`: a checkpoint, or where
  // the player already is when that is closer.
  void MoveNear(uint64_t frame);

  // Sets up a seek to `frame`; false when nothing is left to render.
  bool Begin(uint64_t frame);

  // Renders at most `budget` frames toward the pending seek; true when done.
  bool Continue(uint64_t budget);

  // Runs the pending seek to its end. Interrupted, the player is put back
  // where it was before `here` was saved: never at a point in between.
  int RunSeek(const EngineState& here, bool hereExact);

  // ------------------------------------------------ seeks on the worker
  //
  // The control thread posts a SeekJob and bumps `wanted`; the worker renders
  // a copy of the engine from the nearest checkpoint to the target and leaves
  // the state in `result`, flagged by `ready` (the job's generation); the
  // next render takes it over with one copy. `wanted` 0 cancels.
  static constexpr uint64_t kTaking = uint64_t{1} << 63;  // the renderer is copying `result`
  std::thread worker;
  std::mutex jobLock;
  std::condition_variable jobPosted;
  SeekJob job;           // under jobLock
  bool quit = false;     // under jobLock
  uint64_t generations = 0;
  std::atomic<uint64_t> wanted{0};
  std::atomic<uint64_t> ready{0};
  EngineState result{};
  bool resultEnds = false;       // the target was the play's end: only the position moves
  uint32_t resultSettings = 0;
  std::unique_ptr<Engine> shadow;  // the worker's engine, built on first use

  void CancelAsync();

  // The renderer's side: the one copy that moves the play to the target.
  void TakeOverSeek();

  int PostAsync(uint64_t frame);

  void StopWorker();

  void WorkerLoop();

  void RunJob(const SeekJob& j);
};
