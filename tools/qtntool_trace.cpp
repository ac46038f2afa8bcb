// qtntool trace: what each tick of a song sets in the voice registers, one
// line per tick, so that two runs can be compared line by line and the first
// wrong tick found.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/output.h"
#include "tools/qtntool.h"
#include "tools/song_audio.h"

namespace {

struct TraceOptions {
  std::string song;
  int64_t ticks = -1;
  std::vector<int> mute;
  bool foldPulse = false;
};

// "tick row" then per voice "| increment pulse volume cutoff noise left right".
void PrintTick(const qtn_snapshot& s, uint64_t tick, uint32_t row) {
  std::printf("%6" PRIu64 " %6u", tick, row);
  for (unsigned v = 0; v < s.voices; ++v) {
    const qtn_voice_snapshot& g = s.voice[v];
    std::printf(" | %08x %3u %3u %3u %u %2u %2u", g.increment, g.pulse, g.volume, g.cutoff, g.noise ? 1u : 0u,
                g.left_shift, g.right_shift);
  }
  std::putchar('\n');
}

void RunTrace(const TraceOptions& options) {
  ToolSong song;
  LoadPlayable(options.song, song);
  PlaySettings settings;
  settings.foldPulse = options.foldPulse;
  for (int voice : options.mute) {
    if (voice > static_cast<int>(song.info.voices))
      throw std::runtime_error("--mute " + std::to_string(voice) + ": no such voice in the song");
    settings.muted[voice - 1] = true;
  }
  Player player = PlayerFor(song, settings);
  qtn_player* p = player.get();
  const uint64_t ticks = options.ticks >= 0 ? static_cast<uint64_t>(options.ticks) : song.info.rows;
  std::printf("# tick row | increment pulse volume cutoff noise leftShift rightShift (per voice)\n");
  // Each tick is reached by rendering up to it and then its first frame,
  // which it starts: the snapshot after that holds what it set.
  std::vector<int16_t> scratch(2 * kRenderBlockFrames);
  auto snapshot = std::make_unique<qtn_snapshot>();
  for (uint64_t tick = 0; tick < ticks; ++tick) {
    for (uint64_t left = qtn_player_frames_to_tick(p); left > 0;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(left, kRenderBlockFrames));
      qtn_player_render(p, scratch.data(), step);
      left -= step;
    }
    const uint32_t row = qtn_player_row(p);
    qtn_player_render(p, scratch.data(), 1);
    qtn_player_snapshot(p, snapshot.get());
    PrintTick(*snapshot, tick, row);
    if (std::ferror(stdout)) break;
  }
  FlushStandardOutput();
}

void AddTrace(CLI::App& app) {
  static TraceOptions options;
  CLI::App* trace = app.add_subcommand("trace", "Print the voice registers that every tick of a song sets");
  trace->add_option("SONG", options.song, "Song file to play")->required();
  trace->add_option("--ticks", options.ticks, "Number of ticks (default: one pass, RowCount ticks)")
      ->option_text("N")
      ->check(CLI::NonNegativeNumber);
  trace->add_option("--mute", options.mute, "Voices to mute, numbered from 1 (e.g. 1,3)")
      ->option_text("VOICES")
      ->delimiter(',')
      ->check(CLI::Range(1, QTN_MAX_VOICES));
  trace->add_flag("--fold-pulse", options.foldPulse, "Fold the pulse widths, as the player's Backspace key");
  trace->footer(
      "One line per tick: the tick number, the row it played, then for each voice the increment (hex), pulse, "
      "volume, cutoff, noise (0/1) and the left and right shifts (0-6, 16 for silence).");
  trace->callback([] { RunTrace(options); });
}

const SubcommandRegistration kTrace(31, AddTrace);

}  // namespace
