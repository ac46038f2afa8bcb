/*
 * Sets up a player for one song and pulls its sound out in blocks. PlayerFor applies mutes, fold
 * and preset before it loads the song; RenderFrames then draws from that player, moving its
 * position on.
 */
#include "tools/song_audio.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/output.h"

Player PlayerFor(const ToolSong& song, const PlaySettings& settings) {
  Player player = NewPlayer();
  qtn_player* p = player.get();
  for (unsigned v = 0; v < QTN_MAX_VOICES; ++v) qtn_player_mute(p, v, settings.muted[v] ? 1 : 0);
  qtn_player_set_fold(p, settings.foldPulse ? 1 : 0);
  if (settings.preset >= 0) qtn_player_load_preset(p, settings.preset);
  // A refused song throws here, and the Player handle goes out of scope with it.
  const int code = qtn_player_load(p, song.bytes.data(), song.bytes.size());
  if (code != QTN_OK) throw std::runtime_error(ShownPath(song.path) + ": " + qtn_strerror(code));
  return player;
}

uint64_t RenderFrames(qtn_player* player, uint64_t frames,
                      const std::function<void(int16_t* stereo, size_t frames)>& sink) {
  std::vector<int16_t> block(2 * kRenderBlockFrames);
  uint64_t done = 0;
  while (done < frames) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kRenderBlockFrames, frames - done));
    const size_t got = qtn_player_render(player, block.data(), step);
    // Zero frames means the play has ended; without this exit the loop would never finish.
    if (got == 0) break;
    sink(block.data(), got);
    done += got;
  }
  return done;
}
