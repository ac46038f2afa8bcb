// The C API as other programs meet it: through the shared library and
// qtn.h alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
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
  std::vector<Frames> alone;
  for (const char* song : songs) alone.push_back(Render(LoadedPlayer(song).get(), 3 * kSecond));

  std::vector<Player> players;
  for (const char* song : songs) players.push_back(LoadedPlayer(song));
  std::vector<Frames> outs(players.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < players.size(); ++i) {
    threads.emplace_back([&, i] {
      for (size_t left = 3 * kSecond; left > 0;) left -= RenderInto(players[i].get(), outs[i], std::min<size_t>(left, 1024));
    });
  }
  qtn_player* edited = players[0].get();
  for (int k = 0; k < 200; ++k) {
    qtn_player_mute(edited, static_cast<unsigned>(k % 4), k % 3 == 0);
    qtn_player_set_fold(edited, k % 2);
    qtn_player_step_harmonic(edited, k % 8, k % 5 == 0);
    qtn_voice_state voice;
    qtn_player_voice(edited, 0, &voice);
    int16_t scope[256];
    qtn_player_scope(edited, scope, 256);
    (void)qtn_player_row(edited);
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 1; i < players.size(); ++i) EXPECT_EQ(outs[i], alone[i]) << songs[i];
  EXPECT_EQ(outs[0].size(), alone[0].size());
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
    EXPECT_EQ(info.frames_per_tick, c.rate / info.tick_rate);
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
