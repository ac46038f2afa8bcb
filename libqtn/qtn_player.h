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
// Threads, and who owns what:
//   - The renderer owns the engine's state (plain data), the position and
//     its exactness, and a pending stepped seek (`seeking`, `seekTarget`).
//     Render applies what came at its start (TakeSentSettings, TakeOverSeek).
//   - The control thread owns `control` (the sound settings as the keys set
//     them) and the instrument editor, and sends the settings whole through
//     the mailbox (SendSettings); it posts and cancels seeks on the worker
//     (`seeks`) and reads what the renderer published (`publisher`,
//     `position`). Every other member function runs on the control thread
//     while it holds the renderer still (the caller's lock), and applies what
//     came first.
//   - The worker (SeekHandOver) touches the seek index and its own job and
//     result, nothing else.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qtn.h"
#include "seek_handover.h"
#include "seek_index.h"
#include "snapshot_publisher.h"
#include "synth/engine.h"
#include "triple_buffer.h"

struct qtn_player {
  using Engine = qtn::Engine;
  using EngineState = qtn::EngineState;
  using SeekHandOver = qtn::SeekHandOver;
  using SeekIndex = qtn::SeekIndex;
  using SnapshotPublisher = qtn::SnapshotPublisher;
  using SoundSettings = qtn::SoundSettings;

  explicit qtn_player(unsigned rate) : engine(rate), control(engine.Settings()), seeks(index, rate) {}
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
  // mailbox that carries them whole to the renderer. A newer setting of the
  // same thing supersedes an older one, so taking the newest whole settings
  // at the start of a render is taking every change made since, in order.
  // The mailbox never fills and never waits.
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
  void TakeSentSettings() {
    if (mailbox.Take()) engine.Settings() = mailbox.Front();
  }

  EngineState start{};
  uint64_t songKey = 0;     // tells a saved state's song from another
  std::string commentUtf8;  // the song's comment, converted once at load

  SeekIndex index;
  // Checkpoints are tagged with the settings' Version they were made under;
  // one made under other settings is passed over.
  uint32_t exactSettings = 0;  // the Version the position's exactness holds for

  bool live = false;  // the song is qtn_player_live_start's one row

  std::atomic<uint32_t> interrupts{0};  // qtn_player_interrupt's, from any thread

  bool Loaded() const { return engine.song.Loaded(); }

  uint64_t EndFrame() const;

  // Exactness holds only for the settings the play was made under.
  void DropExactnessOnNewSettings();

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

  // The seek on the worker thread (qtn_player_seek_async).
  SeekHandOver seeks;

  // The seek rules, in one place: every jump (a load, a seek by row, a
  // restore) ends the seeks under way.
  void DropSeeks() {
    seeks.Cancel();
    seeking = false;
  }
  bool Seeking() const { return seeking; }
  // Renders from the nearest checkpoint to the longest default play and
  // goes back to where it was, with a pending stepped seek still pending.
  int PrepareSeeks();
  int PostAsync(uint64_t frame);
  // The renderer's side: the one copy that moves the play to the target.
  void TakeOverSeek();

 private:
  // A pending stepped seek (qtn_player_seek_begin): the renderer's.
  bool seeking = false;
  uint64_t seekTarget = 0;
};
