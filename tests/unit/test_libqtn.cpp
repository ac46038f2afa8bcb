// The C API as other programs meet it: through the shared library and
// qtn.h alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <atomic>
#include <malloc.h>
#include <map>
#include <mutex>
#include <utility>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qtn.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<int16_t>;

constexpr size_t kSecond = 48000;

Bytes ReadSong(const std::string& name) {
  std::ifstream in(std::string(RODIZAR_SONGS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct PlayerDeleter {
  void operator()(qtn_player* p) const { qtn_player_free(p); }
};
using Player = std::unique_ptr<qtn_player, PlayerDeleter>;

Player NewPlayer(unsigned rate = QTN_PLAYER_RATE) {
  int error = 1;
  Player p(qtn_player_new(rate, &error));
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(error, QTN_OK);
  return p;
}

Player LoadedPlayer(const std::string& name, unsigned rate = QTN_PLAYER_RATE) {
  Player p = NewPlayer(rate);
  const Bytes song = ReadSong(name);
  EXPECT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK) << name;
  return p;
}

// Appends `frames` rendered frames to `out`; returns how many came.
size_t RenderInto(qtn_player* p, Frames& out, size_t frames) {
  const size_t at = out.size();
  out.resize(at + 2 * frames);
  const size_t got = qtn_player_render(p, out.data() + at, frames);
  out.resize(at + 2 * got);
  return got;
}

Frames Render(qtn_player* p, size_t frames) {
  Frames out;
  RenderInto(p, out, frames);
  return out;
}

uint64_t Fnv1a(const Frames& frames) {
  uint64_t h = 0xcbf29ce484222325u;
  for (int16_t sample : frames) {
    for (uint8_t byte : {static_cast<uint8_t>(sample & 0xFF), static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8)}) {
      h = (h ^ byte) * 0x100000001b3u;
    }
  }
  return h;
}

// ---------------------------------------------------------------- carry-over

// One engine plays song A, then song B, with the keys' edits in between, as
// the window player does when a second song is chosen. The digests were
// taken from the engine before it became a library, so what carries from
// one song to the next (filter levels, latched pulses, play time, mutes,
// fold, instrument, random stream) is pinned.
TEST(LibraryCarryOver, SongAThenSongBGivesTheRecordedStream) {
  struct Case {
    const char* first;
    const char* second;
    uint64_t digest;
  } cases[] = {
      {"night_drive.qtn", "eight_lanes.qtn", 0x9d51fba962249922u},
      {"tidepools.qtn", "first_light.qtn", 0x2bfa1d0da253f405u},
      {"eight_lanes.qtn", "night_drive.qtn", 0x38f1c1ad2c1e0236u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    Player p = LoadedPlayer(c.first);
    Frames out;
    RenderInto(p.get(), out, kSecond);
    qtn_player_mute(p.get(), 1, 1);
    qtn_player_set_fold(p.get(), 1);
    qtn_player_randomise_bank(p.get(), 0);
    RenderInto(p.get(), out, 4 * kSecond + 123);
    const Bytes second = ReadSong(c.second);
    ASSERT_EQ(qtn_player_load(p.get(), second.data(), second.size()), QTN_OK);
    RenderInto(p.get(), out, 3 * kSecond);
    qtn_player_mute(p.get(), 1, 0);
    qtn_player_toggle_edit_bank(p.get());
    qtn_player_step_harmonic(p.get(), 2, 0);
    RenderInto(p.get(), out, 3 * kSecond);
    ASSERT_EQ(out.size(), 2 * (11 * kSecond + 123));
    EXPECT_EQ(Fnv1a(out), c.digest);
  }
}

// ---------------------------------------------------------------- independence

TEST(LibraryEngines, TwoEnginesInterleavedGiveWhatEachGivesAlone) {
  const Frames aloneA = Render(LoadedPlayer("night_drive.qtn").get(), 6 * kSecond);
  const Frames aloneB = Render(LoadedPlayer("tidepools.qtn").get(), 6 * kSecond);
  Player a = LoadedPlayer("night_drive.qtn");
  Player b = LoadedPlayer("tidepools.qtn");
  Frames outA, outB;
  // Odd buffer sizes, so that the two engines' ticks fall anywhere.
  const size_t steps[] = {1, 997, 2048, 3001, 64, 5000};
  for (size_t i = 0; outA.size() < aloneA.size(); ++i) {
    const size_t n = std::min(steps[i % 6], (aloneA.size() - outA.size()) / 2);
    RenderInto(a.get(), outA, n);
    RenderInto(b.get(), outB, n);
    qtn_player_randomise_bank(b.get(), 1);  // B's edits and draws are B's alone
    qtn_player_randomise_bank(b.get(), 1);
  }
  EXPECT_EQ(outA, aloneA);
  EXPECT_NE(outB, aloneB);
}

// Each thread owns an engine; the main thread meanwhile mutes, folds and
// edits one of them, as a player's keys do while its sound plays.
TEST(LibraryThreads, EnginesOnSeveralThreadsAndLiveEdits) {
  const char* songs[] = {"night_drive.qtn", "tidepools.qtn", "eight_lanes.qtn", "carousel.qtn"};
  constexpr size_t kPiece = 1024, kPieces = 3 * kSecond / kPiece;
  // The edit made after piece k of the edited player, for every 7th k.
  auto edit = [](qtn_player* p, size_t k) {
    qtn_player_mute(p, static_cast<unsigned>(k % 4), k % 3 == 0);
    qtn_player_set_fold(p, static_cast<int>(k % 2));
    qtn_player_step_harmonic(p, static_cast<int>(k % 8), k % 5 == 0);
  };
  auto edited = [](size_t k) { return k % 7 == 3; };
  std::vector<Frames> alone;
  for (const char* song : songs) alone.push_back(Render(LoadedPlayer(song).get(), kPieces * kPiece));
  // The edited player's sound: each edit made between two pieces.
  {
    Player replay = LoadedPlayer(songs[0]);
    alone[0].clear();
    for (size_t k = 0; k < kPieces; ++k) {
      RenderInto(replay.get(), alone[0], kPiece);
      if (edited(k)) edit(replay.get(), k);
    }
  }

  std::vector<Player> players;
  for (const char* song : songs) players.push_back(LoadedPlayer(song));
  std::vector<Frames> outs(players.size());
  // The edited player waits after an edited piece until its edit is made, so
  // that the edit lands between the same two pieces as in the replay; the
  // read-outs run against its renders all the while.
  std::atomic<size_t> piecesDone{0}, editsDone{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < players.size(); ++i) {
    threads.emplace_back([&, i] {
      for (size_t k = 0; k < kPieces; ++k) {
        RenderInto(players[i].get(), outs[i], kPiece);
        if (i != 0) continue;
        piecesDone.store(k + 1, std::memory_order_release);
        if (edited(k)) {
          while (editsDone.load(std::memory_order_acquire) <= k) std::this_thread::yield();
        }
      }
    });
  }
  qtn_player* p = players[0].get();
  for (size_t k = 0; k < kPieces; ++k) {
    if (!edited(k)) continue;
    while (piecesDone.load(std::memory_order_acquire) <= k) {
      qtn_voice_state voice;
      qtn_player_voice(p, 0, &voice);
      int16_t scope[256];
      qtn_player_scope(p, scope, 256);
      (void)qtn_player_row(p);
      (void)qtn_player_position(p);
      (void)qtn_player_play_time(p);
      std::this_thread::yield();
    }
    edit(p, k);
    editsDone.store(k + 1, std::memory_order_release);
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < players.size(); ++i) EXPECT_EQ(outs[i], alone[i]) << songs[i];
  EXPECT_NE(alone[0], Render(LoadedPlayer(songs[0]).get(), kPieces * kPiece)) << "the edits change the sound";
}

// One thread renders 512-frame blocks as an audio device does, holding the
// caller's lock for each; another makes seeks on the worker, cancels them,
// mutes, and loads and restores under that lock, as qtnplay's keys and MPRIS
// do. Then the last seek lands exactly, with what came before it in force.
TEST(LibraryThreads, RendersAgainstSeeksCancelsMutesAndLoads) {
  const Bytes song = ReadSong("first_light.qtn");
  Player p = LoadedPlayer("first_light.qtn");
  const size_t size = qtn_player_state_size();
  Bytes state(size);
  Render(p.get(), kSecond);
  ASSERT_EQ(qtn_player_save_state(p.get(), state.data(), size), QTN_OK);
  std::mutex lock;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> blocks{0};
  std::thread renderer([&] {
    int16_t out[2 * 512];
    while (!stop.load()) {
      {
        std::lock_guard held(lock);
        qtn_player_render(p.get(), out, 512);
      }
      blocks.fetch_add(1);
      std::this_thread::yield();
    }
  });
  std::mt19937 random(7);
  for (int k = 0; k < 200; ++k) {
    const uint64_t target = random() % (20 * kSecond);
    switch (k % 10) {
      case 3: qtn_player_seek_cancel(p.get()); break;
      case 5: qtn_player_mute(p.get(), static_cast<unsigned>(k % 3), k % 4 == 1); break;
      case 7: {
        std::lock_guard held(lock);
        ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
        break;
      }
      case 9: {
        std::lock_guard held(lock);
        ASSERT_EQ(qtn_player_restore_state(p.get(), state.data(), size), QTN_OK);
        break;
      }
      default: ASSERT_EQ(qtn_player_seek_async(p.get(), target), QTN_OK);
    }
    (void)qtn_player_seek_pending(p.get());
    (void)qtn_player_position(p.get());
    if (k % 20 == 0) {
      for (const uint64_t at = blocks.load(); blocks.load() == at;) std::this_thread::yield();
    }
  }
  for (unsigned v = 0; v < 3; ++v) qtn_player_mute(p.get(), v, v == 1);
  const uint64_t target = 9 * kSecond + 11;
  ASSERT_EQ(qtn_player_seek_async(p.get(), target), QTN_OK);
  while (qtn_player_seek_pending(p.get())) std::this_thread::yield();
  stop.store(true);
  renderer.join();
  const uint64_t at = qtn_player_position(p.get());
  EXPECT_GE(at, target);
  Player reference = LoadedPlayer("first_light.qtn");
  qtn_player_mute(reference.get(), 1, 1);
  ASSERT_EQ(qtn_player_seek_frame(reference.get(), at), QTN_OK);
  EXPECT_EQ(Render(p.get(), kSecond), Render(reference.get(), kSecond));
}

// The keys' edits made while a render is under way change nothing in it:
// they come into force whole at the start of the next render, as they
// would between the two renders on one thread.
TEST(LibraryThreads, EditsDuringARenderComeIntoForceAtTheNextRender) {
  const size_t kLong = 40 * kSecond;
  auto edit = [](qtn_player* p) {
    qtn_player_mute(p, 1, 1);
    qtn_player_set_fold(p, 1);
    qtn_player_step_harmonic(p, 2, 0);
    qtn_player_swap_banks(p);
  };
  Player reference = LoadedPlayer("eight_lanes.qtn");
  const Frames before = Render(reference.get(), kLong);
  edit(reference.get());
  const Frames after = Render(reference.get(), kSecond);

  // A machine that finishes the render before the edits are made proves
  // nothing: such a try is made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Player p = LoadedPlayer("eight_lanes.qtn");
    Frames first;
    std::thread renderer([&] { RenderInto(p.get(), first, kLong); });
    while (qtn_player_position(p.get()) == 0) std::this_thread::yield();
    edit(p.get());
    const bool during = qtn_player_position(p.get()) < kLong;
    renderer.join();
    if (!during) continue;
    EXPECT_EQ(first, before) << "the render under way when the edits were made";
    EXPECT_EQ(Render(p.get(), kSecond), after) << "the next render";
    EXPECT_EQ(qtn_player_muted(p.get(), 1), 1);
    EXPECT_EQ(qtn_player_fold(p.get()), 1);
    return;
  }
  GTEST_SKIP() << "every render ended before the edits were made";
}

// ---------------------------------------------------------------- position

TEST(LibraryPosition, LoopLimitEndsTheSongAtItsLength) {
  Player p = LoadedPlayer("first_light.qtn");
  qtn_song_info info;
  ASSERT_EQ(qtn_player_info(p.get(), &info), QTN_OK);
  EXPECT_EQ(info.frames_to_end, uint64_t{info.rows} * info.frames_per_tick);
  EXPECT_EQ(info.loop_frames, uint64_t{info.rows - info.loop_row} * info.frames_per_tick);
  EXPECT_EQ(qtn_player_song_frames(p.get(), 1), info.frames_to_end + info.loop_frames);
  ASSERT_EQ(qtn_player_set_loops(p.get(), 1), QTN_OK);
  Frames out;
  while (RenderInto(p.get(), out, 4096) == 4096) {
  }
  EXPECT_EQ(out.size() / 2, info.frames_to_end + info.loop_frames);
  EXPECT_EQ(qtn_player_position(p.get()), info.frames_to_end + info.loop_frames);
  int16_t more[8];
  EXPECT_EQ(qtn_player_render(p.get(), more, 4), 0u);
  // Forever again: the song goes on round its loop.
  qtn_player_set_loops(p.get(), -1);
  EXPECT_EQ(qtn_player_render(p.get(), more, 4), 4u);
}

TEST(LibraryPosition, SeekByTimeGivesTheFramesOfARenderFromTheStart) {
  Player reference = LoadedPlayer("night_drive.qtn");
  const Frames whole = Render(reference.get(), 9 * kSecond);
  Player p = LoadedPlayer("night_drive.qtn");
  struct Case {
    uint64_t frame;
  } cases[] = {{5 * kSecond}, {123457}, {0}, {8 * kSecond + 1}, {2 * kSecond}};  // forward, back, start
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    ASSERT_EQ(qtn_player_seek_frame(p.get(), c.frame), QTN_OK);
    EXPECT_EQ(qtn_player_position(p.get()), c.frame);
    const Frames after = Render(p.get(), kSecond / 2);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + static_cast<ptrdiff_t>(2 * c.frame)));
  }
}

TEST(LibraryPosition, SeekByRowJumpsAsThePlayersKeysDo) {
  Player p = LoadedPlayer("night_drive.qtn");
  qtn_song_info info;
  ASSERT_EQ(qtn_player_info(p.get(), &info), QTN_OK);
  Render(p.get(), kSecond);
  ASSERT_EQ(qtn_player_seek_row(p.get(), 100), QTN_OK);
  EXPECT_EQ(qtn_player_row(p.get()), 100u);
  EXPECT_EQ(qtn_player_position(p.get()), 100u * info.frames_per_tick);
  EXPECT_EQ(qtn_player_seek_row(p.get(), info.rows), QTN_EINVAL);
  EXPECT_EQ(qtn_player_row(p.get()), 100u);
}

// ---------------------------------------------------------------- rates

TEST(LibraryRates, EveryRateInRangeRendersItsOwnTicks) {
  const struct {
    unsigned rate;
    int error;
  } cases[] = {{7999, QTN_ERATE}, {8000, QTN_OK}, {44100, QTN_OK}, {96000, QTN_OK}, {192000, QTN_OK}, {192001, QTN_ERATE}, {0, QTN_ERATE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    int error = 1;
    Player p(qtn_player_new(c.rate, &error));
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(p == nullptr, c.error != QTN_OK);
    if (!p) continue;
    const Bytes song = ReadSong("first_light.qtn");
    ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
    qtn_song_info info;
    qtn_player_info(p.get(), &info);
    EXPECT_EQ(info.frames_per_tick, (48000 / info.tick_rate * c.rate + 24000) / 48000);
    const Frames out = Render(p.get(), c.rate);
    EXPECT_NE(std::count(out.begin(), out.end(), 0), static_cast<ptrdiff_t>(out.size())) << "silent";
  }
  EXPECT_EQ(qtn_player_new(1000, nullptr), nullptr);
}

// ---------------------------------------------------------------- misuse

TEST(LibraryMisuse, BadHandlesAndArgumentsGetCodesNotCrashes) {
  int16_t frames[64];
  qtn_song_info info;
  qtn_voice_state voice;
  uint8_t weights[16];
  EXPECT_EQ(qtn_player_load(nullptr, "ORB", 3), QTN_EINVAL);
  EXPECT_EQ(qtn_player_render(nullptr, frames, 16), 0u);
  EXPECT_EQ(qtn_player_info(nullptr, &info), QTN_EINVAL);
  EXPECT_EQ(qtn_player_seek_frame(nullptr, 0), QTN_EINVAL);
  EXPECT_EQ(qtn_player_seek_row(nullptr, 0), QTN_EINVAL);
  EXPECT_EQ(qtn_player_mute(nullptr, 0, 1), QTN_EINVAL);
  EXPECT_EQ(qtn_player_voice(nullptr, 0, &voice), QTN_EINVAL);
  EXPECT_EQ(qtn_player_weights(nullptr, weights), QTN_EINVAL);
  EXPECT_EQ(qtn_player_scope(nullptr, frames, 64), 0u);
  EXPECT_EQ(qtn_player_row(nullptr), 0u);
  EXPECT_EQ(qtn_player_position(nullptr), 0u);
  EXPECT_EQ(qtn_player_set_loops(nullptr, 1), QTN_EINVAL);
  qtn_player_free(nullptr);
  qtn_player_unload(nullptr);

  Player p = NewPlayer();
  // Before a load: silence is not invented, nothing is read.
  EXPECT_EQ(qtn_player_render(p.get(), frames, 16), 0u);
  EXPECT_EQ(qtn_player_info(p.get(), &info), QTN_ENOSONG);
  EXPECT_EQ(qtn_player_seek_frame(p.get(), 10), QTN_ENOSONG);
  EXPECT_EQ(qtn_player_seek_row(p.get(), 0), QTN_ENOSONG);
  EXPECT_EQ(qtn_player_song_frames(p.get(), 1), 0u);
  EXPECT_EQ(qtn_player_load(p.get(), nullptr, 16), QTN_EINVAL);
  EXPECT_EQ(qtn_player_mute(p.get(), 8, 1), QTN_EINVAL);
  EXPECT_EQ(qtn_player_muted(p.get(), 8), QTN_EINVAL);
  EXPECT_EQ(qtn_player_load_preset(p.get(), 3), QTN_EINVAL);
  EXPECT_EQ(qtn_player_clear_bank(p.get(), 2), QTN_EINVAL);
  EXPECT_EQ(qtn_player_step_harmonic(p.get(), 8, 0), QTN_EINVAL);
  EXPECT_EQ(qtn_player_voice(p.get(), 8, &voice), QTN_EINVAL);
  EXPECT_EQ(qtn_player_info(p.get(), nullptr), QTN_EINVAL);
  EXPECT_EQ(qtn_player_weights(p.get(), weights), 0);
  EXPECT_EQ(weights[8], 63) << "the default instrument";

  const Bytes song = ReadSong("night_drive.qtn");
  ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
  EXPECT_EQ(qtn_player_render(p.get(), frames, 0), 0u);
  EXPECT_EQ(qtn_player_render(p.get(), nullptr, 16), 0u);
  EXPECT_EQ(qtn_player_position(p.get()), 0u);
  // A seek past the end of a limited song lands on the end.
  qtn_player_set_loops(p.get(), 0);
  EXPECT_EQ(qtn_player_seek_frame(p.get(), UINT64_MAX), QTN_OK);
  EXPECT_EQ(qtn_player_position(p.get()), qtn_player_song_frames(p.get(), 0));
  EXPECT_EQ(qtn_player_render(p.get(), frames, 16), 0u);
}

Bytes Header(uint8_t flags, uint16_t tickRate, uint32_t loopRow, uint16_t commentLength, uint32_t unpacked) {
  Bytes h = {'O', 'R', 'B', flags};
  for (int i = 0; i < 2; ++i) h.push_back(static_cast<uint8_t>(tickRate >> (8 * i)));
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(loopRow >> (8 * i)));
  for (int i = 0; i < 2; ++i) h.push_back(static_cast<uint8_t>(commentLength >> (8 * i)));
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(unpacked >> (8 * i)));
  return h;
}

TEST(LibraryMisuse, RefusedSongsGiveTheirReasonAndLeaveNoSong) {
  auto withRows = [](Bytes b, size_t rows) { b.resize(b.size() + rows, 0x11); return b; };
  const struct {
    const char* name;
    Bytes file;
    int code;
  } cases[] = {
      {"empty", {}, QTN_E_TOO_SHORT},
      {"short header", {'O', 'R', 'B', 1}, QTN_E_TOO_SHORT},
      {"magic", withRows(Header(0x11, 50, 0, 0, 0), 6) , QTN_OK},
      {"not a song", Bytes(64, 'x'), QTN_E_BAD_MAGIC},
      {"comment past the end", Header(0x11, 50, 0, 40, 0), QTN_E_TOO_SHORT},
      {"packed size 0", withRows(Header(0x51, 50, 0, 0, 0), 6), QTN_E_PACKED_SIZE_ZERO},
      {"bomb", withRows(Header(0x51, 50, 0, 0, 0xFFFFFFFCu), 14), QTN_E_TOO_LARGE},
      {"broken stream", withRows(Header(0x51, 50, 0, 0, 600), 14), QTN_E_UNPACK_FAILED},
      {"nine voices", withRows(Header(0x19, 50, 0, 0, 0), 60), QTN_E_BAD_VOICE_COUNT},
      {"tick rate 0", withRows(Header(0x11, 0, 0, 0, 0), 6), QTN_E_ZERO_TICK_RATE},
      {"tick rate 48001", withRows(Header(0x11, 48001, 0, 0, 0), 6), QTN_E_TICK_RATE_TOO_HIGH},
      {"no whole row", withRows(Header(0x12, 50, 0, 0, 0), 11), QTN_E_NO_ROWS},
      {"loop row", withRows(Header(0x11, 50, 1, 0, 0), 6), QTN_E_LOOP_ROW},
  };
  Player p = NewPlayer();
  const Bytes good = ReadSong("carousel.qtn");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(qtn_player_load(p.get(), good.data(), good.size()), QTN_OK);
    EXPECT_EQ(qtn_player_load(p.get(), c.file.data(), c.file.size()), c.code) << qtn_strerror(c.code);
    EXPECT_NE(std::string(qtn_strerror(c.code)), "unknown error");
    qtn_song_info info;
    EXPECT_EQ(qtn_player_info(p.get(), &info), c.code == QTN_OK ? QTN_OK : QTN_ENOSONG);
    if (c.code != QTN_OK) {
      int16_t frames[8];
      EXPECT_EQ(qtn_player_render(p.get(), frames, 4), 0u);
      EXPECT_EQ(qtn_probe(c.file.data(), c.file.size(), c.file.size()) == QTN_OK,
                c.code != QTN_E_TOO_SHORT && c.code != QTN_E_BAD_MAGIC && c.code != QTN_E_PACKED_SIZE_ZERO &&
                    c.code != QTN_E_TOO_LARGE);
    }
  }
  EXPECT_STREQ(qtn_strerror(12345), "unknown error");
}

// A buffer larger than any song is refused from its header, not copied.
TEST(LibraryMisuse, HugeRowBlocksAreRefused) {
  Bytes huge = Header(0x18, 50, 0, 0, 0);
  huge.resize(huge.size() + QTN_MAX_ROW_BYTES + 48);
  Player p = NewPlayer();
  EXPECT_EQ(qtn_player_load(p.get(), huge.data(), huge.size()), QTN_E_TOO_LARGE);
  EXPECT_EQ(qtn_probe(huge.data(), 16, huge.size()), QTN_E_TOO_LARGE);
  EXPECT_EQ(qtn_probe(huge.data(), 16, QTN_MAX_ROW_BYTES), QTN_OK);
}

// ---------------------------------------------------------------- read-outs

TEST(LibraryReadOuts, InfoCommentMetersAndVersion) {
  Bytes song = Header(0x11, 50, 0, 5, 0);
  song.insert(song.end(), {'A', 0x82, 0x0A, 0xDB, 0x01});
  song.insert(song.end(), {0x00, 0x14, 0x80, 0x00, 0xC8, 0xFF});  // note 0 octave 4, volume 200
  Player p = NewPlayer();
  ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
  qtn_song_info info;
  ASSERT_EQ(qtn_player_info(p.get(), &info), QTN_OK);
  EXPECT_EQ(info.voices, 1u);
  EXPECT_EQ(info.interleaved, 1);
  EXPECT_EQ(info.packed, 0);
  EXPECT_EQ(info.rows, 1u);
  EXPECT_EQ(info.comment_length, 5u);
  EXPECT_EQ(std::memcmp(info.comment, "A\x82\n\xDB\x01", 5), 0);
  EXPECT_STREQ(info.comment_utf8, "A\xC3\xA9\n\xE2\x96\x88\xE2\x98\xBA");  // A é LF █ ☺

  Render(p.get(), 100);
  qtn_voice_state voice;
  ASSERT_EQ(qtn_player_voice(p.get(), 0, &voice), QTN_OK);
  EXPECT_EQ(voice.octave, 4u);
  EXPECT_EQ(voice.volume, 200u);
  EXPECT_EQ(voice.cutoff, 255u);
  qtn_player_mute(p.get(), 0, 1);
  Render(p.get(), 960);
  ASSERT_EQ(qtn_player_voice(p.get(), 0, &voice), QTN_OK);
  EXPECT_EQ(voice.volume, 0u);
  EXPECT_EQ(voice.row_volume, 200u);
  EXPECT_EQ(voice.muted, 1);
  int16_t scope[4096];
  EXPECT_EQ(qtn_player_scope(p.get(), scope, 4096), 960u);
  EXPECT_EQ(qtn_player_play_time(p.get()), 2u * 300000 / 50);

  EXPECT_EQ(qtn_version(), (QTN_VERSION_MAJOR << 16) | (QTN_VERSION_MINOR << 8) | QTN_VERSION_PATCH);
  EXPECT_EQ(std::string(qtn_version_string()),
            std::to_string(QTN_VERSION_MAJOR) + "." + std::to_string(QTN_VERSION_MINOR) + "." +
                std::to_string(QTN_VERSION_PATCH));
}

}  // namespace

// ---------------------------------------------------------------- tempo at every rate

// A one-voice song whose rows step through notes, so that a tick too many
// or too few shows in the sound.
Bytes SteppingSong(uint16_t tickRate, uint32_t rows, uint32_t loopRow = 0) {
  Bytes file = Header(0x11, tickRate, loopRow, 0, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t row[6] = {static_cast<uint8_t>(r * 37), 4, 128, 0, 200, 255};
    file.insert(file.end(), row, row + 6);
  }
  return file;
}

TEST(LibraryRates, EveryRateKeepsThePlayersTempoAndRules) {
  const unsigned rates[] = {8000, 11025, 44100, 48000, 96000, 192000};
  const uint16_t tickRates[] = {7, 50, 60, 441, 30000, 48000};
  for (uint16_t tickRate : tickRates) {
    const Bytes song = SteppingSong(tickRate, 3 * tickRate + 5, tickRate);
    Player reference = NewPlayer();
    ASSERT_EQ(qtn_player_load(reference.get(), song.data(), song.size()), QTN_OK);
    const uint64_t playerFrames = qtn_player_song_frames(reference.get(), 2);
    for (unsigned rate : rates) {
      SCOPED_TRACE(testing::Message() << "tick rate " << tickRate << " at " << rate);
      Player p = NewPlayer(rate);
      ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
      const uint64_t frames = qtn_player_song_frames(p.get(), 2);
      const double scaled = static_cast<double>(playerFrames) * rate / 48000;
      EXPECT_LE(std::abs(static_cast<double>(frames) - scaled), 1.0);
      // The render ends there, with every tick played: the row is back at
      // the loop row after the last one (where ticks are shorter than a
      // frame, the last ones start on the frame after the end and are not).
      qtn_player_set_loops(p.get(), 2);
      Frames out;
      while (RenderInto(p.get(), out, 4096) > 0) {
      }
      EXPECT_EQ(out.size() / 2, frames);
      if (uint64_t{48000} / tickRate * rate >= 48000) {
        EXPECT_EQ(qtn_player_row(p.get()), uint32_t{tickRate});
      }
    }
  }
  // A file is valid or not by the player's rule, whatever the rate.
  for (unsigned rate : {8000u, 192000u}) {
    SCOPED_TRACE(rate);
    Player p = NewPlayer(rate);
    for (uint16_t tickRate : {48001, 65535}) {
      const Bytes song = SteppingSong(tickRate, 4);
      EXPECT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_E_TICK_RATE_TOO_HIGH);
    }
    const Bytes song = SteppingSong(48000, 4);
    EXPECT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
  }
}

TEST(LibraryLengths, PartsAddUpToTheRenderedLengths) {
  for (const char* name : {"night_drive.qtn", "first_light.qtn", "carousel.qtn", "harbour_lights.qtn"}) {
    for (unsigned rate : {48000u, 44100u}) {
      SCOPED_TRACE(testing::Message() << name << " at " << rate);
      Player p = LoadedPlayer(name, rate);
      qtn_song_info info;
      qtn_lengths lengths;
      ASSERT_EQ(qtn_player_info(p.get(), &info), QTN_OK);
      ASSERT_EQ(qtn_player_lengths(p.get(), &lengths), QTN_OK);
      EXPECT_EQ(lengths.intro_rows, info.loop_row);
      EXPECT_EQ(lengths.loop_rows, info.rows - info.loop_row);
      EXPECT_EQ(lengths.default_frames, qtn_player_song_frames(p.get(), 1));
      EXPECT_EQ(lengths.default_frames, info.frames_to_end + lengths.loop_frames);
      EXPECT_NEAR(static_cast<double>(lengths.intro_frames + lengths.loop_frames), static_cast<double>(info.frames_to_end), 1);
      EXPECT_DOUBLE_EQ(lengths.default_seconds, static_cast<double>(lengths.default_frames) / rate);
      qtn_player_set_loops(p.get(), 1);
      qtn_player_seek_frame(p.get(), lengths.default_frames - 100);
      EXPECT_EQ(Render(p.get(), 1000).size() / 2, 100u);
    }
  }
  qtn_lengths lengths;
  EXPECT_EQ(qtn_player_lengths(NewPlayer().get(), &lengths), QTN_ENOSONG);
}

TEST(LibraryLengths, ShownSecondsRoundHalfUpAtEveryRate) {
  struct Case {
    uint64_t frames;
    unsigned rate;
    uint64_t seconds;
  } cases[] = {
      {0, 48000, 0},          {23999, 48000, 0},          {24000, 48000, 1},
      {71999, 48000, 1},      {72000, 48000, 2},          {22049, 44100, 0},
      {22050, 44100, 1},      {2, 3, 1},                  {1, 3, 0},
      {UINT64_MAX, 1, UINT64_MAX}, {UINT64_MAX, 2, UINT64_MAX / 2 + 1}, {12345, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " at " << c.rate);
    EXPECT_EQ(qtn_shown_seconds(c.frames, c.rate), c.seconds);
  }
}

TEST(LibraryLengths, ClockTextIsMinutesThenHoursAndCutsLikeSnprintf) {
  struct Case {
    uint64_t seconds;
    const char* text;
  } cases[] = {{0, "0:00"}, {7, "0:07"}, {75, "1:15"}, {3599, "59:59"}, {3600, "1:00:00"},
               {86399, "23:59:59"}, {360000, "100:00:00"}};
  for (const Case& c : cases) {
    char text[32];
    EXPECT_EQ(qtn_clock_text(c.seconds, text, sizeof text), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
  char cut[4] = "xyz";
  EXPECT_EQ(qtn_clock_text(3600, cut, sizeof cut), 7);
  EXPECT_STREQ(cut, "1:0");
  EXPECT_EQ(qtn_clock_text(3600, nullptr, 0), 7);
}

TEST(LibraryLengths, ShownPartsAddUpToTheShownWhole) {
  for (const char* name : {"tidepools.qtn", "carousel.qtn", "night_drive.qtn", "first_light.qtn"}) {
    for (unsigned rate : {48000u, 44100u}) {
      SCOPED_TRACE(testing::Message() << name << " at " << rate);
      Player p = LoadedPlayer(name, rate);
      const uint64_t firstPass = qtn_shown_seconds(qtn_player_song_frames(p.get(), 0), rate);
      const uint64_t byDefault = qtn_shown_seconds(qtn_player_song_frames(p.get(), 1), rate);
      for (long loops : {0L, 1L, 3L}) {
        qtn_shown_lengths shown;
        ASSERT_EQ(qtn_player_shown_lengths(p.get(), loops, &shown), QTN_OK);
        EXPECT_EQ(shown.total, qtn_shown_seconds(qtn_player_song_frames(p.get(), static_cast<uint64_t>(loops)), rate));
        EXPECT_EQ(shown.first_pass, firstPass);  // the same whatever the loops
        EXPECT_EQ(shown.first_pass + shown.loops, shown.total);
        EXPECT_EQ(shown.loop, byDefault - firstPass);
      }
      qtn_shown_lengths endless;
      ASSERT_EQ(qtn_player_shown_lengths(p.get(), -1, &endless), QTN_OK);
      EXPECT_EQ(endless.total, 0u);
      EXPECT_EQ(endless.loops, 0u);
      EXPECT_EQ(endless.first_pass, firstPass);
      EXPECT_EQ(endless.loop, byDefault - firstPass);
    }
  }
  // The song whose parts rounded on their own showed 0:37 + 0:37 = 1:14.
  Player tide = LoadedPlayer("tidepools.qtn");
  qtn_shown_lengths shown;
  ASSERT_EQ(qtn_player_shown_lengths(tide.get(), 1, &shown), QTN_OK);
  EXPECT_EQ(shown.total, 75u);
  EXPECT_EQ(shown.loop, 38u);
  EXPECT_EQ(qtn_player_shown_lengths(NewPlayer().get(), 1, &shown), QTN_ENOSONG);
  EXPECT_EQ(qtn_player_shown_lengths(tide.get(), 1, nullptr), QTN_EINVAL);
}

TEST(LibraryTitle, FirstLineToTheFullStopCutBetweenWords) {
  const std::string words12 = [] {
    std::string w;
    for (int k = 0; k < 12; ++k) w += "abcd ";
    return w;  // 60 characters, ending with a blank
  }();
  std::string accents;
  for (int k = 0; k < 61; ++k) accents += "\xc3\xa9";
  struct Case {
    const char* name;
    std::string comment;
    std::string title;
  } cases[] = {
      {"to the full stop", "Night drive. By someone", "Night drive"},
      {"first line, blanks trimmed", "  Spaced\ttitle \t\r\nsecond line", "Spaced\ttitle"},
      {"empty", "", ""},
      {"only a stop", "...", ""},
      {"blanks then a stop", " \t. x", ""},
      {"60 characters kept", std::string(60, 'a'), std::string(60, 'a')},
      {"a first word of 61 cut within", std::string(61, 'a'), std::string(60, 'a')},
      {"a word across the limit goes", words12 + "xyz", words12.substr(0, 59)},
      {"a blank at the limit", words12 + "  tail", words12.substr(0, 59)},
      {"characters, not bytes", accents, accents.substr(0, 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[QTN_TITLE_BYTES];
    EXPECT_EQ(qtn_title(c.comment.c_str(), out, sizeof out), c.title.size());
    EXPECT_EQ(std::string(out), c.title);
  }
  char small[5] = "wxyz";
  EXPECT_EQ(qtn_title("Night drive", small, sizeof small), 11u);
  EXPECT_STREQ(small, "Nigh");
  EXPECT_EQ(qtn_title("Night drive", nullptr, 0), 11u);
  char none[4] = "abc";
  EXPECT_EQ(qtn_title(nullptr, none, sizeof none), 0u);
  EXPECT_STREQ(none, "");
}

// ---------------------------------------------------------------- exact seeks

TEST(LibrarySeek, SeeksAnywhereGiveTheFramesOfARenderFromTheStart) {
  for (unsigned rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    Player reference = LoadedPlayer("night_drive.qtn", rate);
    const uint64_t firstPass = qtn_player_song_frames(reference.get(), 1);
    const uint64_t length = firstPass + 40 * rate;  // past the first pass too
    const Frames whole = Render(reference.get(), length);
    Player p = LoadedPlayer("night_drive.qtn", rate);
    std::mt19937 random(rate);
    const size_t window = rate / 4;
    std::vector<uint64_t> targets = {0, firstPass - 1, firstPass, length - window, QTN_CHECKPOINT_FRAMES};
    for (int i = 0; i < 40; ++i) targets.push_back(random() % (length - window));
    for (uint64_t target : targets) {
      SCOPED_TRACE(target);
      ASSERT_EQ(qtn_player_seek_frame(p.get(), target), QTN_OK);
      EXPECT_EQ(qtn_player_position(p.get()), target);
      const Frames after = Render(p.get(), window);
      ASSERT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + static_cast<ptrdiff_t>(2 * target)));
    }
  }
}

TEST(LibrarySeek, SteppedSeekYieldsAndEndsWhereASeekDoes) {
  Player reference = LoadedPlayer("carousel.qtn");
  const uint64_t target = 2 * qtn_player_song_frames(reference.get(), 1) + 12345;
  const Frames whole = Render(reference.get(), target + kSecond);
  Player p = LoadedPlayer("carousel.qtn");
  ASSERT_EQ(qtn_player_seek_begin(p.get(), target), QTN_OK);
  int steps = 0;
  int16_t frames[8];
  for (int more; (more = qtn_player_seek_continue(p.get(), 8192)) == 1; ++steps) {
    EXPECT_EQ(qtn_player_seeking(p.get()), 1);
    EXPECT_EQ(qtn_player_render(p.get(), frames, 4), 0u) << "render while a seek is pending";
  }
  EXPECT_GT(steps, 10);
  EXPECT_EQ(qtn_player_seeking(p.get()), 0);
  EXPECT_EQ(qtn_player_position(p.get()), target);
  const Frames after = Render(p.get(), kSecond);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + static_cast<ptrdiff_t>(2 * target)));
  // Any other seek drops a pending one.
  ASSERT_EQ(qtn_player_seek_begin(p.get(), target * 2), QTN_OK);
  ASSERT_EQ(qtn_player_seek_row(p.get(), 0), QTN_OK);
  EXPECT_EQ(qtn_player_seeking(p.get()), 0);
  EXPECT_EQ(Render(p.get(), 4).size(), 8u);
}

// An interrupted seek, or an interrupted scan, leaves the player where it
// was: the sound goes on as if nothing had been asked.
TEST(LibrarySeek, InterruptLeavesThePlayerWhereItWas) {
  const Bytes long_song = SteppingSong(2, 400000);  // 55 hours to its last row
  for (bool prepare : {false, true}) {
    SCOPED_TRACE(prepare ? "prepare_seeks" : "seek_frame");
    Player reference = NewPlayer();
    ASSERT_EQ(qtn_player_load(reference.get(), long_song.data(), long_song.size()), QTN_OK);
    const Frames whole = Render(reference.get(), 4 * kSecond);
    Player p = NewPlayer();
    ASSERT_EQ(qtn_player_load(p.get(), long_song.data(), long_song.size()), QTN_OK);
    Render(p.get(), 2 * kSecond + 4000);
    std::atomic<bool> started{false};
    std::thread interrupter([&] {
      while (!started.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      qtn_player_interrupt(p.get());
    });
    started.store(true);
    const int code = prepare ? qtn_player_prepare_seeks(p.get()) : qtn_player_seek_frame(p.get(), uint64_t{50} * 3600 * kSecond);
    interrupter.join();
    EXPECT_EQ(code, QTN_EINTR);
    EXPECT_EQ(qtn_player_position(p.get()), 2 * kSecond + 4000);
    EXPECT_EQ(qtn_player_seeking(p.get()), 0);
    const Frames after = Render(p.get(), kSecond);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + 2 * (2 * kSecond + 4000)));
  }
  // A seek that starts after the interrupt is not affected by it.
  Player p = LoadedPlayer("first_light.qtn");
  qtn_player_interrupt(p.get());
  EXPECT_EQ(qtn_player_seek_frame(p.get(), 5 * kSecond), QTN_OK);
}

// prepare_seeks keeps a stepped seek that is under way; it ends where it
// would have.
TEST(LibrarySeek, PrepareSeeksKeepsAPendingSteppedSeek) {
  Player reference = LoadedPlayer("carousel.qtn");
  const uint64_t target = 40 * kSecond + 321;
  const Frames whole = Render(reference.get(), target + kSecond);
  Player p = LoadedPlayer("carousel.qtn");
  ASSERT_EQ(qtn_player_seek_begin(p.get(), target), QTN_OK);
  ASSERT_EQ(qtn_player_seek_continue(p.get(), 10 * kSecond), 1);
  const uint64_t midway = qtn_player_position(p.get());
  ASSERT_EQ(qtn_player_prepare_seeks(p.get()), QTN_OK);
  EXPECT_EQ(qtn_player_seeking(p.get()), 1);
  EXPECT_EQ(qtn_player_position(p.get()), midway);
  while (qtn_player_seek_continue(p.get(), 8192) == 1) {
  }
  EXPECT_EQ(qtn_player_position(p.get()), target);
  const Frames after = Render(p.get(), kSecond);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + static_cast<ptrdiff_t>(2 * target)));
}

// The seek index has a ceiling: a seek far into an endless play is exact,
// and so are seeks back to points it passed, whatever the spacing has grown to.
TEST(LibrarySeek, FarSeeksStayExactAsTheIndexThinsOut) {
  const Bytes song = SteppingSong(50, 3000, 1000);  // a minute, then loops of 40 s
  // Past twice the index's slots at the first spacing (23 minutes): the
  // spacing has doubled twice once the first seek gets there.
  const uint64_t far = uint64_t{4096} * QTN_CHECKPOINT_FRAMES + 3 * QTN_CHECKPOINT_FRAMES + 777;
  const std::vector<uint64_t> targets = {far, uint64_t{QTN_CHECKPOINT_FRAMES} * 7, far / 3 + 1, 0, far - 1};
  const size_t window = kSecond / 8;
  // The reference's frames at each target, from one render from the start.
  std::map<uint64_t, Frames> expected;
  Player reference = NewPlayer();
  ASSERT_EQ(qtn_player_load(reference.get(), song.data(), song.size()), QTN_OK);
  Frames piece(2 * QTN_CHECKPOINT_FRAMES);
  for (uint64_t at = 0; at < far + window; at += QTN_CHECKPOINT_FRAMES) {
    qtn_player_render(reference.get(), piece.data(), QTN_CHECKPOINT_FRAMES);
    for (uint64_t target : targets) {
      if (target + window <= at || target >= at + QTN_CHECKPOINT_FRAMES) continue;
      Frames& out = expected[target];
      for (uint64_t f = std::max(at, target); f < std::min(at + QTN_CHECKPOINT_FRAMES, target + window); ++f) {
        out.push_back(piece[2 * (f - at)]);
        out.push_back(piece[2 * (f - at) + 1]);
      }
    }
  }
  Player p = NewPlayer();
  ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
  for (uint64_t target : targets) {
    SCOPED_TRACE(target);
    ASSERT_EQ(qtn_player_seek_frame(p.get(), target), QTN_OK);
    EXPECT_EQ(qtn_player_position(p.get()), target);
    EXPECT_EQ(Render(p.get(), window), expected[target]);
  }
}

// ---------------------------------------------------------------- seeks on the worker

// Renders nothing until the pending seek_async is taken over.
void TakeOver(qtn_player* p) {
  int16_t none[2];
  while (qtn_player_seek_pending(p)) {
    qtn_player_render(p, none, 0);
    std::this_thread::yield();
  }
}

// While the worker seeks, every render goes on where the play was; the
// render that takes the seek over gives the target's frames from its first.
TEST(LibrarySeekAsync, PlaysOnThenGoesOnFromTheTarget) {
  Player reference = LoadedPlayer("night_drive.qtn");
  const Frames whole = Render(reference.get(), 20 * kSecond);
  const size_t total = whole.size() / 2;
  Player p = LoadedPlayer("night_drive.qtn");
  Render(p.get(), kSecond);
  constexpr size_t kPiece = 512;
  int playedOn = 0;
  for (uint64_t target : {15 * kSecond + 5, 3 * kSecond + 1, 10 * kSecond - 1, uint64_t{0}}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(qtn_player_seek_async(p.get(), target), QTN_OK);
    EXPECT_EQ(qtn_player_seek_pending(p.get()), 1);
    for (bool taken = false; !taken;) {
      const uint64_t at = qtn_player_position(p.get());
      const Frames got = Render(p.get(), kPiece);
      taken = qtn_player_seek_pending(p.get()) == 0;
      const uint64_t from = taken ? target : at;
      ASSERT_EQ(qtn_player_position(p.get()), from + kPiece);
      if (from + kPiece > total) continue;  // played on past the reference
      ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<ptrdiff_t>(2 * from)));
      if (!taken) ++playedOn;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  EXPECT_GT(playedOn, 0);
}

TEST(LibrarySeekAsync, CancelReplaceAndEnd) {
  Player reference = LoadedPlayer("first_light.qtn");
  const Frames whole = Render(reference.get(), 12 * kSecond);
  auto matches = [&](const Frames& got, uint64_t from) {
    return std::equal(got.begin(), got.end(), whole.begin() + static_cast<ptrdiff_t>(2 * from));
  };
  const uint64_t farAway = uint64_t{1} << 50;  // years: the worker never gets there
  Player p = LoadedPlayer("first_light.qtn");
  Render(p.get(), kSecond);
  // Cancelled: the play goes on where it is.
  ASSERT_EQ(qtn_player_seek_async(p.get(), farAway), QTN_OK);
  qtn_player_seek_cancel(p.get());
  EXPECT_EQ(qtn_player_seek_pending(p.get()), 0);
  EXPECT_TRUE(matches(Render(p.get(), kSecond), kSecond));
  // Replaced by another: the last one wins.
  ASSERT_EQ(qtn_player_seek_async(p.get(), farAway), QTN_OK);
  ASSERT_EQ(qtn_player_seek_async(p.get(), 5 * kSecond + 3), QTN_OK);
  TakeOver(p.get());
  EXPECT_EQ(qtn_player_position(p.get()), 5 * kSecond + 3);
  EXPECT_TRUE(matches(Render(p.get(), kSecond), 5 * kSecond + 3));
  // Any other seek cancels it.
  ASSERT_EQ(qtn_player_seek_async(p.get(), farAway), QTN_OK);
  ASSERT_EQ(qtn_player_seek_frame(p.get(), 7 * kSecond), QTN_OK);
  EXPECT_EQ(qtn_player_seek_pending(p.get()), 0);
  EXPECT_TRUE(matches(Render(p.get(), kSecond), 7 * kSecond));
  ASSERT_EQ(qtn_player_seek_async(p.get(), farAway), QTN_OK);
  ASSERT_EQ(qtn_player_seek_row(p.get(), 3), QTN_OK);
  EXPECT_EQ(qtn_player_seek_pending(p.get()), 0);
  // So does a load.
  ASSERT_EQ(qtn_player_seek_async(p.get(), farAway), QTN_OK);
  const Bytes song = ReadSong("first_light.qtn");
  ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
  EXPECT_EQ(qtn_player_seek_pending(p.get()), 0);
  EXPECT_EQ(qtn_player_position(p.get()), 0u);
  // Past a finite play's end: the play ends, at once.
  qtn_player_set_loops(p.get(), 0);
  ASSERT_EQ(qtn_player_seek_async(p.get(), farAway), QTN_OK);
  TakeOver(p.get());
  EXPECT_EQ(qtn_player_position(p.get()), qtn_player_song_frames(p.get(), 0));
  EXPECT_EQ(Render(p.get(), 16).size(), 0u);
  // One frame before the end is a seek like any other.
  const uint64_t lastFrame = qtn_player_song_frames(p.get(), 0) - 1;
  ASSERT_EQ(qtn_player_seek_async(p.get(), lastFrame), QTN_OK);
  TakeOver(p.get());
  EXPECT_EQ(Render(p.get(), 16).size(), 2u);
  // Codes.
  EXPECT_EQ(qtn_player_seek_async(nullptr, 0), QTN_EINVAL);
  EXPECT_EQ(qtn_player_seek_async(NewPlayer().get(), 0), QTN_ENOSONG);
  EXPECT_EQ(qtn_player_seek_pending(nullptr), 0);
  qtn_player_seek_cancel(nullptr);
  Player live = NewPlayer();
  ASSERT_EQ(qtn_player_live_start(live.get(), 2, 50), QTN_OK);
  EXPECT_EQ(qtn_player_seek_async(live.get(), kSecond), QTN_EINVAL);
  // Freed mid-seek: the worker is stopped and joined.
  ASSERT_EQ(qtn_player_seek_async(p.get(), farAway), QTN_OK);
  p.reset();
}

// A mute made while the worker seeks: the seek still lands on its target,
// and the mute sounds from there on, as a key pressed during play does.
TEST(LibrarySeekAsync, AMuteWhileSeekingSoundsFromTheTargetOn) {
  const uint64_t target = 20 * kSecond + 99;
  Player reference = LoadedPlayer("eight_lanes.qtn");
  ASSERT_EQ(qtn_player_seek_frame(reference.get(), target), QTN_OK);
  qtn_player_mute(reference.get(), 1, 1);
  const Frames expected = Render(reference.get(), kSecond);
  Player p = LoadedPlayer("eight_lanes.qtn");
  ASSERT_EQ(qtn_player_seek_async(p.get(), target), QTN_OK);
  qtn_player_mute(p.get(), 1, 1);
  TakeOver(p.get());
  EXPECT_EQ(qtn_player_position(p.get()), target);
  EXPECT_EQ(Render(p.get(), kSecond), expected);
}

// A restore is a seek like any other: it cancels one pending on the worker.
TEST(LibrarySeekAsync, ARestoreCancelsAPendingSeek) {
  const size_t size = qtn_player_state_size();
  Player p = LoadedPlayer("first_light.qtn");
  Render(p.get(), 10 * kSecond);
  Bytes at10(size);
  ASSERT_EQ(qtn_player_save_state(p.get(), at10.data(), size), QTN_OK);
  const Frames expected = Render(p.get(), kSecond);
  ASSERT_EQ(qtn_player_seek_async(p.get(), 60 * kSecond), QTN_OK);
  ASSERT_EQ(qtn_player_restore_state(p.get(), at10.data(), size), QTN_OK);
  EXPECT_EQ(qtn_player_seek_pending(p.get()), 0);
  // However long the worker had, the play goes on from the restored state.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Render(p.get(), kSecond), expected);
  EXPECT_EQ(qtn_player_position(p.get()), 11 * kSecond);
}

// An endless play has no end to seek past: the largest frame is a seek that
// renders on until it is interrupted or cancelled, and the play goes on.
TEST(LibrarySeek, AnEndlessPlayNeverEnds) {
  Player reference = LoadedPlayer("first_light.qtn");
  const Frames whole = Render(reference.get(), 3 * kSecond);
  const Frames second(whole.end() - 2 * kSecond, whole.end());  // the third second, both channels
  Player p = LoadedPlayer("first_light.qtn");
  Render(p.get(), 2 * kSecond);
  ASSERT_EQ(qtn_player_seek_async(p.get(), UINT64_MAX), QTN_OK);
  EXPECT_EQ(Render(p.get(), kSecond), second) << "plays on while the worker renders";
  qtn_player_seek_cancel(p.get());
  EXPECT_EQ(Render(p.get(), 16).size(), 32u);

  ASSERT_EQ(qtn_player_seek_frame(p.get(), 2 * kSecond), QTN_OK);
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done.load()) {
      qtn_player_interrupt(p.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int code = qtn_player_seek_frame(p.get(), UINT64_MAX);
  done.store(true);
  interrupter.join();
  EXPECT_EQ(code, QTN_EINTR);
  EXPECT_EQ(qtn_player_position(p.get()), 2 * kSecond);
  EXPECT_EQ(Render(p.get(), kSecond), second);
  // A finite play still ends there.
  qtn_player_set_loops(p.get(), 0);
  ASSERT_EQ(qtn_player_seek_frame(p.get(), UINT64_MAX), QTN_OK);
  EXPECT_EQ(Render(p.get(), 16).size(), 0u);
}

// A checkpoint made under other mutes is passed over, even for a target on
// it, where the difference has not yet healed (the muted voice's volume
// stays until the next tick).
TEST(LibrarySeek, CheckpointsOfOtherSettingsArePassedOver) {
  for (uint64_t target : {uint64_t{QTN_CHECKPOINT_FRAMES} * 40, uint64_t{QTN_CHECKPOINT_FRAMES} * 40 + 1}) {
    SCOPED_TRACE(target);
    Player reference = LoadedPlayer("eight_lanes.qtn");
    qtn_player_mute(reference.get(), 1, 1);
    Frames whole = Render(reference.get(), target);
    const Frames expected = Render(reference.get(), kSecond / 4);
    Player p = LoadedPlayer("eight_lanes.qtn");
    ASSERT_EQ(qtn_player_prepare_seeks(p.get()), QTN_OK);
    qtn_player_mute(p.get(), 1, 1);
    ASSERT_EQ(qtn_player_seek_frame(p.get(), target), QTN_OK);
    EXPECT_EQ(Render(p.get(), kSecond / 4), expected);
  }
}

// A seek the worker made under mutes changed while it was pending is not
// exact: its state is kept out of the seek index, which a later seek would
// otherwise start from. Its target is a checkpoint's frame, where the
// renderer records the state it has taken over, mid-tick.
TEST(LibrarySeekAsync, ASeekMadeUnderOtherSettingsStaysOutOfTheIndex) {
  const uint64_t target = uint64_t{QTN_CHECKPOINT_FRAMES} * 30;
  Player reference = LoadedPlayer("eight_lanes.qtn");
  qtn_player_mute(reference.get(), 1, 1);
  ASSERT_EQ(qtn_player_seek_frame(reference.get(), target + 100), QTN_OK);
  const Frames expected = Render(reference.get(), kSecond / 4);
  Player p = LoadedPlayer("eight_lanes.qtn");
  ASSERT_EQ(qtn_player_seek_async(p.get(), target), QTN_OK);
  qtn_player_mute(p.get(), 1, 1);
  TakeOver(p.get());
  ASSERT_EQ(qtn_player_position(p.get()), target);
  Render(p.get(), kSecond);
  // Away (a jump is not exact), then back just past the target.
  ASSERT_EQ(qtn_player_seek_row(p.get(), 0), QTN_OK);
  ASSERT_EQ(qtn_player_seek_frame(p.get(), target + 100), QTN_OK);
  EXPECT_EQ(Render(p.get(), kSecond / 4), expected);
}

// ---------------------------------------------------------------- saved state

// A seek made in one player and restored in another plays on there exactly;
// the state a checkpoint gives back is the whole state of a render from the
// start, byte for byte.
TEST(LibraryState, ASeekMadeElsewherePlaysOnHere) {
  const size_t size = qtn_player_state_size();
  ASSERT_GT(size, 0u);
  Player reference = LoadedPlayer("tidepools.qtn");
  ASSERT_EQ(qtn_player_prepare_seeks(reference.get()), QTN_OK);
  for (uint64_t target : {uint64_t{QTN_CHECKPOINT_FRAMES} * 61, 30 * kSecond + 7}) {
    SCOPED_TRACE(target);
    Player straight = LoadedPlayer("tidepools.qtn");
    const Frames whole = Render(straight.get(), target);
    Bytes rendered(size), sought(size), restored(size);
    ASSERT_EQ(qtn_player_save_state(straight.get(), rendered.data(), size), QTN_OK);
    const Frames next = Render(straight.get(), kSecond / 2);

    ASSERT_EQ(qtn_player_seek_frame(reference.get(), target), QTN_OK);
    ASSERT_EQ(qtn_player_save_state(reference.get(), sought.data(), size), QTN_OK);
    EXPECT_EQ(sought, rendered) << "the seek's state is the render's, every byte";

    Player p = LoadedPlayer("tidepools.qtn");
    Render(p.get(), kSecond);
    ASSERT_EQ(qtn_player_restore_state(p.get(), sought.data(), size), QTN_OK);
    EXPECT_EQ(qtn_player_position(p.get()), target);
    ASSERT_EQ(qtn_player_save_state(p.get(), restored.data(), size), QTN_OK);
    EXPECT_EQ(restored, rendered);
    EXPECT_EQ(Render(p.get(), kSecond / 2), next);
  }
}

TEST(LibraryState, StatesOfAnotherSongOrRateAreRefused) {
  const size_t size = qtn_player_state_size();
  Player p = LoadedPlayer("tidepools.qtn");
  Render(p.get(), kSecond);
  Bytes state(size);
  ASSERT_EQ(qtn_player_save_state(p.get(), state.data(), size), QTN_OK);
  Player other = LoadedPlayer("carousel.qtn");
  Player otherRate = LoadedPlayer("tidepools.qtn", 44100);
  Player same = LoadedPlayer("tidepools.qtn");
  EXPECT_EQ(qtn_player_restore_state(other.get(), state.data(), size), QTN_EINVAL);
  EXPECT_EQ(qtn_player_restore_state(otherRate.get(), state.data(), size), QTN_EINVAL);
  EXPECT_EQ(qtn_player_restore_state(same.get(), state.data(), size - 1), QTN_EINVAL);
  EXPECT_EQ(qtn_player_restore_state(same.get(), nullptr, size), QTN_EINVAL);
  EXPECT_EQ(qtn_player_save_state(p.get(), state.data(), size + 1), QTN_EINVAL);
  EXPECT_EQ(qtn_player_save_state(NewPlayer().get(), state.data(), size), QTN_ENOSONG);
  Bytes bad = state;
  bad[0] ^= 1;
  EXPECT_EQ(qtn_player_restore_state(same.get(), bad.data(), size), QTN_EINVAL);
  EXPECT_EQ(qtn_player_position(other.get()), 0u);
  EXPECT_EQ(qtn_player_position(same.get()), 0u);
  EXPECT_EQ(qtn_player_restore_state(same.get(), state.data(), size), QTN_OK);
  EXPECT_EQ(qtn_player_position(same.get()), kSecond);
}

TEST(LibrarySeek, AChangedSoundIsSeekedUnderTheNewSettings) {
  Player p = LoadedPlayer("tidepools.qtn");
  ASSERT_EQ(qtn_player_prepare_seeks(p.get()), QTN_OK);
  EXPECT_EQ(qtn_player_position(p.get()), 0u);
  qtn_player_mute(p.get(), 1, 1);
  qtn_player_load_preset(p.get(), 2);
  const uint64_t target = 30 * kSecond + 7;
  ASSERT_EQ(qtn_player_seek_frame(p.get(), target), QTN_OK);
  const Frames after = Render(p.get(), kSecond / 2);

  Player reference = LoadedPlayer("tidepools.qtn");
  qtn_player_mute(reference.get(), 1, 1);
  qtn_player_load_preset(reference.get(), 2);
  const Frames whole = Render(reference.get(), target + kSecond / 2);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + static_cast<ptrdiff_t>(2 * target)));
}

// ---------------------------------------------------------------- fade

TEST(LibraryFade, TheLastSecondsFadeToSilenceAndNothingBefore) {
  Player plain = LoadedPlayer("harbour_lights.qtn");
  Player faded = LoadedPlayer("harbour_lights.qtn");
  for (qtn_player* p : {plain.get(), faded.get()}) qtn_player_set_loops(p, 0);
  const uint64_t fade = 3 * kSecond;
  ASSERT_EQ(qtn_player_set_fade(faded.get(), fade), QTN_OK);
  const uint64_t frames = qtn_player_song_frames(plain.get(), 0);
  const Frames exact = Render(plain.get(), frames);
  Frames out;
  while (RenderInto(faded.get(), out, 1000) > 0) {
  }
  ASSERT_EQ(out.size(), exact.size());
  const size_t fadeStart = 2 * (frames - fade);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(fadeStart), exact.begin()));
  EXPECT_EQ(out[out.size() - 1], 0);
  EXPECT_EQ(out[out.size() - 2], 0);
  bool quieter = true, sounding = false;
  for (size_t i = fadeStart; i < out.size(); ++i) {
    quieter = quieter && std::abs(out[i]) <= std::abs(exact[i]);
    sounding = sounding || (i < fadeStart + 2 * kSecond && out[i] != 0);
  }
  EXPECT_TRUE(quieter);
  EXPECT_TRUE(sounding);
  // Half way through, the curve gives a quarter: (1/2)^2.
  const size_t half = fadeStart + 2 * (fade / 2 - 1);
  EXPECT_EQ(out[half], exact[half] / 4);
  // Every frame of the fade, the first included, follows the curve:
  // r frames after it, scaled by (r / fade)^2, rounded toward zero.
  size_t offCurve = 0;
  for (size_t i = fadeStart; i < out.size(); ++i) {
    const uint64_t r = frames - 1 - i / 2;
    const int64_t sample = exact[i];
    const int64_t magnitude = static_cast<int64_t>(static_cast<unsigned __int128>(std::abs(sample)) * r * r /
                                                   (static_cast<unsigned __int128>(fade) * fade));
    offCurve += out[i] != (sample < 0 ? -magnitude : magnitude);
  }
  EXPECT_EQ(offCurve, 0u);
}

// ---------------------------------------------------------------- snapshot

TEST(LibraryReadOuts, SnapshotHoldsWhatTheReadOutsGive) {
  Player p = LoadedPlayer("eight_lanes.qtn");
  qtn_player_mute(p.get(), 2, 1);
  qtn_player_set_fold(p.get(), 1);
  qtn_player_toggle_edit_bank(p.get());
  Render(p.get(), 3 * kSecond + 100);
  qtn_snapshot s;
  ASSERT_EQ(qtn_player_snapshot(p.get(), &s), QTN_OK);
  EXPECT_EQ(s.loaded, 1);
  EXPECT_EQ(s.output_rate, 48000u);
  EXPECT_EQ(s.position, qtn_player_position(p.get()));
  EXPECT_EQ(s.row, qtn_player_row(p.get()));
  EXPECT_EQ(s.play_time, qtn_player_play_time(p.get()));
  EXPECT_EQ(s.voices, 8u);
  EXPECT_EQ(s.fold, 1);
  uint8_t weights[16];
  EXPECT_EQ(s.edit_bank, qtn_player_weights(p.get(), weights));
  EXPECT_EQ(0, std::memcmp(weights, s.weights, 16));
  for (unsigned v = 0; v < 8; ++v) {
    SCOPED_TRACE(v);
    qtn_voice_state voice;
    qtn_player_voice(p.get(), v, &voice);
    const qtn_voice_snapshot& sv = s.voice[v];
    EXPECT_EQ(sv.note, voice.note);
    EXPECT_EQ(sv.octave, voice.octave);
    EXPECT_EQ(sv.noise, voice.noise);
    EXPECT_EQ(sv.volume, voice.volume);
    EXPECT_EQ(sv.row_volume, voice.row_volume);
    EXPECT_EQ(sv.pulse, voice.pulse);
    EXPECT_EQ(sv.cutoff, voice.cutoff);
    EXPECT_EQ(sv.muted, voice.muted);
    EXPECT_EQ(sv.note | sv.octave << 8 | sv.noise << 11 | sv.right_level << 12 | sv.left_level << 14, sv.pitch_word);
  }
  int16_t scope[QTN_SCOPE_FRAMES];
  ASSERT_EQ(s.scope_frames, qtn_player_scope(p.get(), scope, QTN_SCOPE_FRAMES));
  EXPECT_EQ(0, std::memcmp(scope, s.scope, sizeof(int16_t) * s.scope_frames));
  EXPECT_NE(std::count(&s.waves[0][0], &s.waves[0][0] + 2 * QTN_WAVE_SIZE, 128), 2 * QTN_WAVE_SIZE);

  qtn_snapshot empty;
  ASSERT_EQ(qtn_player_snapshot(NewPlayer().get(), &empty), QTN_OK);
  EXPECT_EQ(empty.loaded, 0);
  EXPECT_EQ(qtn_player_snapshot(nullptr, &empty), QTN_EINVAL);
}

// Every field of two snapshots, one by one, so that a failure names it.
void ExpectSameSnapshot(const qtn_snapshot& got, const qtn_snapshot& want) {
  EXPECT_EQ(got.output_rate, want.output_rate);
  EXPECT_EQ(got.loaded, want.loaded);
  EXPECT_EQ(got.position, want.position);
  EXPECT_EQ(got.row, want.row);
  EXPECT_EQ(got.play_time, want.play_time);
  EXPECT_EQ(got.voices, want.voices);
  for (int v = 0; v < QTN_MAX_VOICES; ++v) {
    SCOPED_TRACE(v);
    const qtn_voice_snapshot& g = got.voice[v];
    const qtn_voice_snapshot& w = want.voice[v];
    EXPECT_EQ(g.pitch_word, w.pitch_word);
    EXPECT_EQ(g.note, w.note);
    EXPECT_EQ(g.octave, w.octave);
    EXPECT_EQ(g.noise, w.noise);
    EXPECT_EQ(g.left_level, w.left_level);
    EXPECT_EQ(g.right_level, w.right_level);
    EXPECT_EQ(g.row_pulse, w.row_pulse);
    EXPECT_EQ(g.waveform, w.waveform);
    EXPECT_EQ(g.row_volume, w.row_volume);
    EXPECT_EQ(g.row_cutoff, w.row_cutoff);
    EXPECT_EQ(g.volume, w.volume);
    EXPECT_EQ(g.pulse, w.pulse);
    EXPECT_EQ(g.cutoff, w.cutoff);
    EXPECT_EQ(g.left_shift, w.left_shift);
    EXPECT_EQ(g.right_shift, w.right_shift);
    EXPECT_EQ(g.increment, w.increment);
    EXPECT_EQ(g.phase, w.phase);
    EXPECT_EQ(g.filter_level, w.filter_level);
    EXPECT_EQ(g.muted, w.muted);
  }
  EXPECT_EQ(0, std::memcmp(got.waves, want.waves, sizeof got.waves));
  EXPECT_EQ(0, std::memcmp(got.weights, want.weights, sizeof got.weights));
  EXPECT_EQ(got.edit_bank, want.edit_bank);
  EXPECT_EQ(got.fold, want.fold);
  EXPECT_EQ(got.scope_frames, want.scope_frames);
  EXPECT_EQ(0, std::memcmp(got.scope, want.scope, sizeof got.scope));
}

// A snapshot taken while another thread renders is one moment: every field
// is that of the snapshot a render from the start published at its position.
TEST(LibraryThreads, SnapshotsDuringARenderAreConsistent) {
  constexpr size_t kStep = 2048;
  const uint64_t length = 10 * kSecond;
  auto prepare = [](qtn_player* p) {
    qtn_player_mute(p, 3, 1);
    qtn_player_load_preset(p, 1);
  };
  Player reference = LoadedPlayer("eight_lanes.qtn");
  prepare(reference.get());
  std::map<uint64_t, std::unique_ptr<qtn_snapshot>> published;
  int16_t buffer[2 * kStep];
  for (uint64_t at = 0; at < length; at += kStep) {
    qtn_player_render(reference.get(), buffer, kStep);
    auto s = std::make_unique<qtn_snapshot>();
    qtn_player_snapshot(reference.get(), s.get());
    published[s->position] = std::move(s);
  }
  Player p = LoadedPlayer("eight_lanes.qtn");
  prepare(p.get());
  std::atomic<bool> done{false};
  // The renderer goes on once the reader has read at least once since its
  // last render, so that a busy machine cannot run every render before the
  // reader is scheduled at all; the reads still overlap the renders.
  std::atomic<int> reads{0};
  std::atomic<bool> readerStopped{false};
  std::thread renderer([&] {
    int16_t out[2 * kStep];
    for (uint64_t at = 0; at < length; at += kStep) {
      const int seen = reads.load();
      qtn_player_render(p.get(), out, kStep);
      while (reads.load() == seen && !readerStopped.load()) std::this_thread::yield();
    }
    done.store(true);
  });
  int checked = 0;
  auto snapshot = std::make_unique<qtn_snapshot>();
  while (!done.load() && !::testing::Test::HasFailure()) {
    qtn_player_snapshot(p.get(), snapshot.get());
    reads.fetch_add(1);
    const auto found = published.find(snapshot->position);
    if (found == published.end()) continue;
    SCOPED_TRACE(snapshot->position);
    ExpectSameSnapshot(*snapshot, *found->second);
    ++checked;
  }
  readerStopped.store(true);
  renderer.join();
  EXPECT_GT(checked, 0);
  // Between renders the snapshot is the player as it is.
  qtn_player_snapshot(p.get(), snapshot.get());
  EXPECT_EQ(snapshot->position, qtn_player_position(p.get()));
  EXPECT_EQ(snapshot->row, qtn_player_row(p.get()));
  qtn_player_seek_row(p.get(), 7);
  qtn_player_snapshot(p.get(), snapshot.get());
  EXPECT_EQ(snapshot->row, 7u);
}

// ---------------------------------------------------------------- bounds

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// 507 bytes, packed: one voice, one row a second, 10^6 rows (11.6 days).
// The player's memory follows the rows (6 MB), not the length; a far seek
// on the worker is cancelled at once and a seek past a finite end ends it.
TEST(LibraryBounds, AMillionOneSecondRowsTakeTheirRowsMemoryNotTheirLength) {
  std::ifstream in(std::string(RODIZAR_FIXTURES) + "/million_rows.qtn", std::ios::binary);
  const Bytes song(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(song.size(), 507u);
  const size_t before = HeapInUse();
  Player p = NewPlayer();
  ASSERT_EQ(qtn_player_load(p.get(), song.data(), song.size()), QTN_OK);
  const size_t rows = qtn_player_rows(p.get(), nullptr);
  EXPECT_EQ(rows, 6000000u);
  EXPECT_LT(HeapInUse() - before, rows + QTN_SEEK_INDEX_BYTES + (1u << 20));
  qtn_lengths lengths;
  ASSERT_EQ(qtn_player_lengths(p.get(), &lengths), QTN_OK);
  EXPECT_EQ(lengths.default_frames, uint64_t{1000000 + 1000000} * kSecond);
  ASSERT_EQ(qtn_player_seek_async(p.get(), lengths.default_frames / 2), QTN_OK);
  qtn_player_seek_cancel(p.get());
  EXPECT_EQ(qtn_player_seek_pending(p.get()), 0);
  EXPECT_EQ(Render(p.get(), 100).size(), 200u);
  EXPECT_EQ(qtn_player_position(p.get()), 100u);
  qtn_player_set_loops(p.get(), 0);
  ASSERT_EQ(qtn_player_seek_frame(p.get(), UINT64_MAX), QTN_OK);
  EXPECT_EQ(qtn_player_position(p.get()), uint64_t{1000000} * kSecond);
  EXPECT_EQ(Render(p.get(), 100).size(), 0u);
}

// ---------------------------------------------------------------- live rows

// Rows set one tick at a time play exactly as the same rows in a song file.
TEST(LibraryLive, RowsSetPerTickPlayAsTheSongOfThoseRows) {
  const Bytes song = SteppingSong(60, 200);
  for (unsigned rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    Player file = NewPlayer(rate);
    ASSERT_EQ(qtn_player_load(file.get(), song.data(), song.size()), QTN_OK);
    const uint64_t frames = qtn_player_song_frames(file.get(), 0);
    const Frames expected = Render(file.get(), frames);

    Player live = NewPlayer(rate);
    ASSERT_EQ(qtn_player_live_start(live.get(), 1, 60), QTN_OK);
    Frames out;
    size_t row = 0;
    while (out.size() / 2 < frames) {
      if (qtn_player_frames_to_tick(live.get()) == 0) {
        ASSERT_EQ(qtn_player_live_row(live.get(), song.data() + 16 + 6 * std::min<size_t>(row++, 199), 6), QTN_OK);
        RenderInto(live.get(), out, 1);
      } else {
        RenderInto(live.get(), out, std::min<uint64_t>(qtn_player_frames_to_tick(live.get()), frames - out.size() / 2));
      }
    }
    EXPECT_EQ(out, expected);
  }
  Player p = NewPlayer();
  const uint8_t row[12] = {};
  EXPECT_EQ(qtn_player_live_row(p.get(), row, 6), QTN_EINVAL) << "no live song";
  EXPECT_EQ(qtn_player_live_start(p.get(), 9, 50), QTN_EINVAL);
  EXPECT_EQ(qtn_player_live_start(p.get(), 2, 48001), QTN_E_TICK_RATE_TOO_HIGH);
  ASSERT_EQ(qtn_player_live_start(p.get(), 2, 50), QTN_OK);
  EXPECT_EQ(qtn_player_live_row(p.get(), row, 6), QTN_EINVAL) << "two voices take 12 bytes";
  EXPECT_EQ(qtn_player_live_row(p.get(), row, 12), QTN_OK);
}

// What an instrument's saved settings hold gives back the same sound.
TEST(LibraryInstrument, WeightsAndSourcesRestoreTheSound) {
  Player edited = LoadedPlayer("first_light.qtn");
  qtn_player_randomise_bank(edited.get(), 0);
  qtn_player_set_source_wave(edited.get(), 1, 1);
  qtn_player_toggle_edit_bank(edited.get());
  uint8_t weights[16];
  const int bank = qtn_player_weights(edited.get(), weights);
  EXPECT_EQ(bank, 1);
  EXPECT_EQ(qtn_player_source_wave(edited.get(), 0), 0);
  EXPECT_EQ(qtn_player_source_wave(edited.get(), 1), 1);

  Player restored = LoadedPlayer("first_light.qtn");
  ASSERT_EQ(qtn_player_set_weights(restored.get(), weights), QTN_OK);
  ASSERT_EQ(qtn_player_set_source_wave(restored.get(), 1, qtn_player_source_wave(edited.get(), 1)), QTN_OK);
  EXPECT_EQ(Render(restored.get(), kSecond), Render(edited.get(), kSecond));
  uint8_t bad[16] = {64};
  EXPECT_EQ(qtn_player_set_weights(restored.get(), bad), QTN_EINVAL);
  EXPECT_EQ(qtn_player_source_wave(restored.get(), 2), QTN_EINVAL);
}
