// The hand-overs between threads, each on its own and from inside: the
// mailbox of whole values, the seek index, the snapshot publisher, the seek
// worker's result, and the checks a saved state passes before it is taken on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qtn.h"
#include "qtn_player.h"
#include "saved_state.h"
#include "seek_index.h"
#include "snapshot_publisher.h"
#include "triple_buffer.h"

namespace {

using namespace qtn;
using Bytes = std::vector<uint8_t>;

Bytes ReadSong(const std::string& name) {
  std::ifstream in(std::string(RODIZAR_SONGS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct PlayerDeleter {
  void operator()(qtn_player* p) const { qtn_player_free(p); }
};
using Player = std::unique_ptr<qtn_player, PlayerDeleter>;

Player LoadedPlayer(const std::string& name) {
  Player p(qtn_player_new(QTN_PLAYER_RATE, nullptr));
  const Bytes song = ReadSong(name);
  EXPECT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
  return p;
}

// A value whose every word is its number: one half written shows.
struct Numbered {
  uint64_t words[32];
  void Set(uint64_t n) { std::fill(std::begin(words), std::end(words), n); }
  bool Whole() const { return std::all_of(std::begin(words), std::end(words), [&](uint64_t w) { return w == words[0]; }); }
};

// Polls, for at most ten seconds, until `done` holds.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(Mailbox, TakesOnlyWhatIsNewAndTheNewestWins) {
  TripleBuffer<Numbered> box;
  EXPECT_FALSE(box.Take());
  EXPECT_EQ(box.Front().words[0], 0u);
  box.Back().Set(1);
  box.Publish();
  box.Back().Set(2);
  box.Publish();
  ASSERT_TRUE(box.Take());
  EXPECT_EQ(box.Front().words[0], 2u);
  EXPECT_FALSE(box.Take());
  EXPECT_EQ(box.Front().words[0], 2u) << "a Take with nothing new keeps the value";
  box.Back().Set(3);
  box.Publish();
  ASSERT_TRUE(box.Take());
  EXPECT_EQ(box.Front().words[0], 3u);
}

// A writer and a reader at full speed: the reader sees whole values, never
// an older one after a newer, and in the end the last. The writer goes on
// until the reader has taken many, however the two are scheduled.
TEST(Mailbox, AReaderSeesWholeValuesInOrder) {
  TripleBuffer<Numbered> box;
  std::atomic<bool> enough{false};
  std::atomic<uint64_t> finalValue{0};
  std::thread writer([&] {
    uint64_t n = 0;
    while (!enough.load()) {
      box.Back().Set(++n);
      box.Publish();
    }
    box.Back().Set(++n);
    box.Publish();
    finalValue.store(n);
  });
  uint64_t last = 0, taken = 0;
  while (finalValue.load() == 0 || last != finalValue.load()) {
    if (!box.Take()) continue;
    const Numbered& v = box.Front();
    if (!v.Whole() || v.words[0] <= last) {
      ADD_FAILURE() << "value " << v.words[0] << (v.Whole() ? "" : " (torn)") << " after " << last;
      break;
    }
    last = v.words[0];
    if (++taken == 2000) enough.store(true);
  }
  enough.store(true);
  writer.join();
  EXPECT_GE(taken, 2000u);
}

EngineState StateAt(uint64_t position) {
  EngineState s{};
  s.Position = position;
  s.CurrentRow = static_cast<uint32_t>(position / 7);
  s.PlayTime = static_cast<uint32_t>(position ^ 0x5a5a);
  for (int v = 0; v < kMaxVoices; ++v) s.VoiceRegisters[v].phase = static_cast<uint32_t>(position * (v + 1));
  return s;
}

bool IsStateAt(const EngineState& s, uint64_t position) {
  const EngineState want = StateAt(position);
  return std::memcmp(&s, &want, sizeof s) == 0;
}

TEST(SeekIndexHandOver, GivesTheFurthestCheckpointOfTheSameSettings) {
  SeekIndex index;
  index.Reset();
  const uint64_t step = index.Step();
  for (uint64_t k = 0; k < 10; ++k) index.Record(StateAt(k * step), k < 6 ? 1 : 2, true);
  index.Record(StateAt(3 * step + 1), 1, true);  // off the slots: not kept
  EngineState out{};
  struct Case {
    uint64_t frame;
    uint32_t settings;
    bool found;
    uint64_t at;
  };
  for (const Case& c : {Case{5 * step, 1, true, 5 * step}, Case{5 * step - 1, 1, true, 4 * step},
                        Case{9 * step + 5, 1, true, 5 * step}, Case{9 * step, 2, true, 9 * step},
                        Case{6 * step - 1, 2, false, 0}, Case{6 * step, 2, true, 6 * step},
                        Case{3 * step + 1, 1, true, 3 * step}, Case{100 * step, 3, false, 0}}) {
    SCOPED_TRACE(c.frame);
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(index.Before(c.frame, c.settings, out), c.found);
    if (c.found) {
      EXPECT_TRUE(IsStateAt(out, c.at));
    }
  }
  // A checkpoint of other settings at the same slot replaces the old one.
  index.Record(StateAt(5 * step), 2, true);
  ASSERT_TRUE(index.Before(5 * step, 1, out));
  EXPECT_TRUE(IsStateAt(out, 4 * step));
}

// Past the last slot the step doubles and every other checkpoint stays.
TEST(SeekIndexHandOver, ThinsOutWithoutGrowing) {
  SeekIndex index;
  index.Reset();
  const uint64_t step = index.Step();
  constexpr uint64_t kSlots = QTN_SEEK_INDEX_BYTES / sizeof(EngineState);  // more than it has
  uint64_t at = 0;
  for (; at / step < 2048; ++at) {
    if (at % step == 0) index.Record(StateAt(at), 1, true);
    at += step - 1;
  }
  EXPECT_EQ(index.Step(), step);
  index.Record(StateAt(2048 * step), 1, true);
  EXPECT_EQ(index.Step(), 2 * step);
  EngineState out{};
  ASSERT_TRUE(index.Before(3 * step, 1, out));
  EXPECT_TRUE(IsStateAt(out, 2 * step)) << "the odd ones went";
  ASSERT_TRUE(index.Before(2048 * step, 1, out));
  EXPECT_TRUE(IsStateAt(out, 2048 * step));
  (void)kSlots;
}

// The renderer records without waiting, a worker records and reads: every
// state read is one that was recorded, whole.
TEST(SeekIndexHandOver, ThreadsReadWholeCheckpoints) {
  SeekIndex index;
  index.Reset();
  const uint64_t step = index.Step();
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    for (uint64_t k = 0; !stop.load(); k = (k + 1) % 4000) index.Record(StateAt(k * step), 1, false);
  });
  std::thread worker([&] {
    for (uint64_t k = 0; !stop.load(); k = (k + 3) % 4000) index.Record(StateAt(k * step), 1, true);
  });
  EngineState out{};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t frame = static_cast<uint64_t>(i % 4000) * step + 17;
    if (!index.Before(frame, 1, out)) continue;
    ASSERT_EQ(out.Position % step, 0u);
    ASSERT_LE(out.Position, frame);
    ASSERT_TRUE(IsStateAt(out, out.Position));
  }
  stop.store(true);
  renderer.join();
  worker.join();
}

// What a reader takes is one render's state and scope, never two mixed.
TEST(SnapshotHandOver, AReaderTakesOneRendersRecord) {
  auto engine = std::make_unique<Engine>(QTN_PLAYER_RATE);
  SnapshotPublisher publisher;
  constexpr uint32_t kRenders = 20000;
  std::thread renderer([&] {
    for (uint32_t n = 1; n <= kRenders; ++n) {
      engine->State() = StateAt(n);
      engine->ScopeFrames = 1 + n % QTN_SCOPE_FRAMES;
      std::fill(std::begin(engine->ScopeBuffer), std::end(engine->ScopeBuffer), static_cast<int16_t>(n));
      publisher.Publish(*engine);
    }
  });
  uint64_t last = 0;
  while (last < kRenders) {
    const SnapshotPublisher::Record& r = publisher.Latest();
    const uint64_t n = r.state.Position;
    if (n == 0) continue;
    ASSERT_TRUE(IsStateAt(r.state, n));
    ASSERT_GE(n, last);
    ASSERT_EQ(r.scopeFrames, 1 + n % QTN_SCOPE_FRAMES);
    ASSERT_TRUE(std::all_of(r.scope, r.scope + r.scopeFrames, [&](int16_t x) { return x == static_cast<int16_t>(n); }));
    last = n;
  }
  renderer.join();
}

// The worker's result is taken over by the first render after it is ready,
// never one later.
TEST(SeekHandOver, TheFirstRenderAfterTheWorkerTakesTheResult) {
  Player p = LoadedPlayer("first_light.qtn");
  const uint64_t target = 5 * 48000 + 3;
  ASSERT_EQ(qtn_player_seek_async(p.get(), target), QTN_OK);
  ASSERT_TRUE(Eventually([&] { return p->seeks.Finished(); }));
  int16_t out[2 * 512];
  ASSERT_EQ(qtn_player_render(p.get(), out, 512), 512u);
  EXPECT_EQ(qtn_player_position(p.get()), target + 512);
  EXPECT_EQ(qtn_player_seek_pending(p.get()), 0);
  EXPECT_TRUE(p->exact);
}

// A result the worker finished is dropped when a seek by row cancels it.
TEST(SeekHandOver, AFinishedResultCancelledStaysDropped) {
  Player p = LoadedPlayer("first_light.qtn");
  ASSERT_EQ(qtn_player_seek_async(p.get(), 5 * 48000), QTN_OK);
  ASSERT_TRUE(Eventually([&] { return p->seeks.Finished(); }));
  ASSERT_EQ(qtn_player_seek_row(p.get(), 0), QTN_OK);
  int16_t out[2 * 1024];
  ASSERT_EQ(qtn_player_render(p.get(), out, 1024), 1024u);
  EXPECT_EQ(qtn_player_position(p.get()), 1024u);
}

// Exact when made under the settings in force, not when they changed.
TEST(SeekHandOver, ATakenOverSeekIsExactOnlyUnderItsOwnSettings) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    Player p = LoadedPlayer("first_light.qtn");
    ASSERT_EQ(qtn_player_seek_async(p.get(), 3 * 48000), QTN_OK);
    if (changed) qtn_player_mute(p.get(), 0, 1);
    int16_t none[2];
    ASSERT_TRUE(Eventually([&] {
      qtn_player_render(p.get(), none, 0);
      return qtn_player_seek_pending(p.get()) == 0;
    }));
    EXPECT_EQ(qtn_player_position(p.get()), 3u * 48000);
    EXPECT_EQ(p->exact, !changed);
  }
}

// ---------------------------------------------------------------- saved states

Bytes Saved(qtn_player* p) {
  Bytes b(qtn_player_state_size());
  EXPECT_EQ(qtn_player_save_state(p, b.data(), b.size()), QTN_OK);
  return b;
}

SavedState AsSaved(const Bytes& b) {
  SavedState s;
  std::memcpy(&s, b.data(), sizeof s);
  return s;
}

Bytes AsBytes(const SavedState& s) {
  Bytes b(sizeof s);
  std::memcpy(b.data(), &s, sizeof s);
  return b;
}

// Every field out of its range by one is refused, and at its edge taken;
// the player is left as it was by a refusal.
TEST(SavedStates, EachFieldIsCheckedAtItsEdge) {
  Player p = LoadedPlayer("first_light.qtn");
  int16_t out[2 * 4096];
  qtn_player_render(p.get(), out, 4096);
  const SavedState good = AsSaved(Saved(p.get()));
  const uint32_t rows = p->engine.song.RowCount;
  const uint32_t longestTick = static_cast<uint32_t>((kPlayerRate - 1 + p->engine.TickStep) / kPlayerRate);
  struct Case {
    const char* what;
    void (*change)(SavedState&, uint32_t rows, uint32_t longestTick);
    bool taken;
  };
  const Case cases[] = {
      {"last row", [](SavedState& s, uint32_t r, uint32_t) { s.state.CurrentRow = r - 1; }, true},
      {"row one past", [](SavedState& s, uint32_t r, uint32_t) { s.state.CurrentRow = r; }, false},
      {"remainder at its top", [](SavedState& s, uint32_t, uint32_t) { s.state.TickRemainder = kPlayerRate - 1; }, true},
      {"remainder one past", [](SavedState& s, uint32_t, uint32_t) { s.state.TickRemainder = kPlayerRate; }, false},
      {"countdown a whole tick", [](SavedState& s, uint32_t, uint32_t t) { s.state.TickCountdown = t; }, true},
      {"countdown one past", [](SavedState& s, uint32_t, uint32_t t) { s.state.TickCountdown = t + 1; }, false},
      {"play time at its cap", [](SavedState& s, uint32_t, uint32_t) { s.state.PlayTime = 1799999999; }, true},
      {"play time one past", [](SavedState& s, uint32_t, uint32_t) { s.state.PlayTime = 1800000000; }, false},
      {"noise 1", [](SavedState& s, uint32_t, uint32_t) { std::memset(&s.state.VoiceRegisters[3].noise, 1, 1); }, true},
      {"noise 2", [](SavedState& s, uint32_t, uint32_t) { std::memset(&s.state.VoiceRegisters[3].noise, 2, 1); }, false},
      {"padding", [](SavedState& s, uint32_t, uint32_t) { s.state.VoiceRegisters[7].unused[2] = 1; }, false},
      {"shift 6", [](SavedState& s, uint32_t, uint32_t) { s.state.VoiceRegisters[0].leftShift = 6; }, true},
      {"shift 7", [](SavedState& s, uint32_t, uint32_t) { s.state.VoiceRegisters[0].leftShift = 7; }, false},
      {"shift 16", [](SavedState& s, uint32_t, uint32_t) { s.state.VoiceRegisters[1].rightShift = 16; }, true},
      {"shift 17", [](SavedState& s, uint32_t, uint32_t) { s.state.VoiceRegisters[1].rightShift = 17; }, false},
      {"increment off the table", [](SavedState& s, uint32_t, uint32_t) { s.state.VoiceRegisters[2].increment |= 0x80000000u; }, false},
      {"reserved", [](SavedState& s, uint32_t, uint32_t) { s.reserved = 1; }, false},
      {"magic", [](SavedState& s, uint32_t, uint32_t) { s.magic ^= 1; }, false},
      {"phase", [](SavedState& s, uint32_t, uint32_t) { s.state.VoiceRegisters[0].phase ^= 0x12345; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedState s = good;
    c.change(s, rows, longestTick);
    Player q = LoadedPlayer("first_light.qtn");
    const Bytes bytes = AsBytes(s);
    EXPECT_EQ(qtn_player_restore_state(q.get(), bytes.data(), bytes.size()), c.taken ? QTN_OK : QTN_EINVAL);
    if (c.taken) {
      qtn_player_render(q.get(), out, 4096);
    } else {
      EXPECT_EQ(qtn_player_position(q.get()), 0u) << "a refusal changes nothing";
    }
  }
}

// Exactness comes only with this process's own tag for the very bytes.
TEST(SavedStates, ExactnessIsNeverTakenOnTrust) {
  Player p = LoadedPlayer("first_light.qtn");
  int16_t out[2 * 4096];
  qtn_player_render(p.get(), out, 4096);
  const Bytes good = Saved(p.get());
  ASSERT_NE(AsSaved(good).exactTag, 0u);
  struct Case {
    const char* what;
    uint32_t tagChange;
    uint32_t phaseChange;
    bool exact;
  };
  for (const Case& c : {Case{"as saved", 0, 0, true}, Case{"another tag", 1, 0, false},
                        Case{"other bytes under the tag", 0, 1, false}}) {
    SCOPED_TRACE(c.what);
    SavedState s = AsSaved(good);
    s.exactTag ^= c.tagChange;
    s.state.VoiceRegisters[0].phase ^= c.phaseChange;
    const Bytes bytes = AsBytes(s);
    Player q = LoadedPlayer("first_light.qtn");
    ASSERT_EQ(qtn_player_restore_state(q.get(), bytes.data(), bytes.size()), QTN_OK);
    EXPECT_EQ(q->exact, c.exact);
    EXPECT_EQ(AsSaved(Saved(q.get())).exactTag != 0, c.exact);
  }
  // A state saved from a jump is not exact, and restores so.
  ASSERT_EQ(qtn_player_seek_row(p.get(), 5), QTN_OK);
  const Bytes jumped = Saved(p.get());
  EXPECT_EQ(AsSaved(jumped).exactTag, 0u);
  Player q = LoadedPlayer("first_light.qtn");
  ASSERT_EQ(qtn_player_restore_state(q.get(), jumped.data(), jumped.size()), QTN_OK);
  EXPECT_FALSE(q->exact);
}

// Random states behind a valid header: most are refused; whatever is taken
// renders (under the sanitizers, with no report) and is never exact.
TEST(SavedStates, RandomStatesAreRefusedOrPlaySafely) {
  Player p = LoadedPlayer("first_light.qtn");
  const SavedState good = AsSaved(Saved(p.get()));
  std::mt19937 random(11);
  int taken = 0;
  int16_t out[2 * 256];
  for (int i = 0; i < 3000; ++i) {
    SavedState s = good;
    uint8_t* body = reinterpret_cast<uint8_t*>(&s.state);
    if (i % 2 == 0) {
      for (size_t b = 0; b < sizeof s.state; ++b) body[b] = static_cast<uint8_t>(random());
    } else {
      body[random() % sizeof s.state] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    const Bytes bytes = AsBytes(s);
    if (qtn_player_restore_state(p.get(), bytes.data(), bytes.size()) != QTN_OK) continue;
    ++taken;
    ASSERT_FALSE(p->exact);
    qtn_player_render(p.get(), out, 256);
  }
  EXPECT_LT(taken, 1500) << "random whole states are refused";
}

}  // namespace
