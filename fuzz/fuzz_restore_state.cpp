// Fuzzes qtn_player_restore_state: bytes that claim to be a saved state.
// Most inputs are laid over a real state (saved from a song after some
// frames), so the header is right and the engine state behind it is what
// varies; the rest go in raw. Whatever is taken must render and seek
// safely; whatever is refused must change nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "qtn.h"

namespace {

constexpr size_t kRenderFrames = 2048;

struct Fixture {
  qtn_player* player = nullptr;
  std::vector<uint8_t> saved[3];  // at the start, after a second, after ten
  std::vector<int16_t> after;     // the frames a seek to kSeekTarget gives
};

constexpr uint64_t kSeekTarget = 3 * QTN_PLAYER_RATE + 123;

Fixture& Shared() {
  static Fixture f = [] {
    Fixture made;
    std::ifstream file(QTN_FUZZ_SONG, std::ios::binary);
    const std::vector<uint8_t> song{std::istreambuf_iterator<char>(file), {}};
    int error = 0;
    made.player = qtn_player_new(QTN_PLAYER_RATE, &error);
    if (made.player == nullptr || qtn_player_load(made.player, song.data(), song.size()) != QTN_OK) __builtin_trap();
    const uint64_t at[3] = {0, QTN_PLAYER_RATE, 10u * QTN_PLAYER_RATE};
    for (int k = 0; k < 3; ++k) {
      made.saved[k].resize(qtn_player_state_size());
      if (qtn_player_seek_frame(made.player, at[k]) != QTN_OK ||
          qtn_player_save_state(made.player, made.saved[k].data(), made.saved[k].size()) != QTN_OK) {
        __builtin_trap();
      }
    }
    made.after.resize(2 * kRenderFrames);
    if (qtn_player_seek_frame(made.player, kSeekTarget) != QTN_OK ||
        qtn_player_render(made.player, made.after.data(), kRenderFrames) != kRenderFrames) {
      __builtin_trap();
    }
    return made;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = Shared();
  qtn_player* p = f.player;
  static int16_t frames[2 * kRenderFrames];
  std::vector<uint8_t> state;
  if (size > 0 && data[0] < 0xF0) {
    // Laid over a real state from an offset the input names.
    state = f.saved[data[0] % 3];
    const size_t offset = size > 1 ? data[1] * state.size() / 256 : 0;
    const size_t n = std::min(size > 2 ? size - 2 : 0, state.size() - offset);
    if (n > 0) std::memcpy(state.data() + offset, data + 2, n);
  } else {
    state.assign(data, data + size);
  }
  qtn_player_seek_frame(p, 0);
  const int code = qtn_player_restore_state(p, state.data(), state.size());
  if (code != QTN_OK) {
    if (code != QTN_EINVAL || qtn_player_position(p) != 0) __builtin_trap();
    return 0;
  }
  if (qtn_player_render(p, frames, kRenderFrames) > kRenderFrames) __builtin_trap();
  qtn_snapshot snapshot;
  qtn_player_snapshot(p, &snapshot);
  // A seek from here: the index must not have learned from a state that
  // came from outside, so this still gives the true frames.
  if (qtn_player_seek_frame(p, kSeekTarget) != QTN_OK || qtn_player_render(p, frames, kRenderFrames) != kRenderFrames ||
      !std::equal(f.after.begin(), f.after.end(), frames)) {
    __builtin_trap();
  }
  return 0;
}
