// qtntool trace: what each tick of a song sets in the voice registers, one
// line per tick, so that two runs can be compared line by line and the first
// wrong tick found.
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth/engine.h"
#include "tools/output.h"
#include "tools/qtntool.h"

namespace {

struct TraceOptions {
  std::string song;
  int64_t ticks = -1;
  std::vector<int> mute;
  bool foldPulse = false;
};

constexpr auto kRelaxed = std::memory_order_relaxed;

// "tick row" then per voice "| increment pulse volume cutoff noise left right".
void PrintTick(const Engine& engine, uint64_t tick, uint32_t row) {
  std::printf("%6" PRIu64 " %6u", tick, row);
  for (int v = 0; v < engine.song.VoiceCount; ++v) {
    const VoiceRegister& g = engine.VoiceRegisters[v];
    std::printf(" | %08x %3u %3u %3u %u %2u %2u", g.increment.load(kRelaxed), g.pulse.load(kRelaxed),
                g.volume.load(kRelaxed), g.cutoff.load(kRelaxed), g.noise.load(kRelaxed) ? 1u : 0u,
                g.leftShift.load(kRelaxed), g.rightShift.load(kRelaxed));
  }
  std::putchar('\n');
}

void RunTrace(const TraceOptions& options) {
  std::string refusal = ReadSongForTool(options.song);
  if (!refusal.empty()) throw std::runtime_error(ShownPath(options.song) + ": not a playable song: " + refusal);
  Engine& engine = ToolEngine();
  RenderSettings settings;
  settings.foldPulse = options.foldPulse;
  for (int voice : options.mute) {
    if (voice > engine.song.VoiceCount) throw std::runtime_error("--mute " + std::to_string(voice) + ": no such voice in the song");
    settings.muted[voice - 1] = true;
  }
  engine.StartOfflineRender(settings);
  const uint64_t ticks = options.ticks >= 0 ? static_cast<uint64_t>(options.ticks) : engine.song.RowCount;
  std::printf("# tick row | increment pulse volume cutoff noise leftShift rightShift (per voice)\n");
  for (uint64_t tick = 0; tick < ticks; ++tick) {
    uint32_t row = engine.CurrentRow.load(kRelaxed);
    engine.SequencerTick();
    PrintTick(engine, tick, row);
    if (std::ferror(stdout)) break;
  }
  FlushStandardOutput();
}

void AddTrace(CLI::App& app) {
  static TraceOptions options;
  CLI::App* trace = app.add_subcommand("trace", "Print the voice registers that every tick of a song sets");
  trace->add_option("SONG", options.song, "Song file to play")->required();
  trace->add_option("--ticks", options.ticks, "Number of ticks (default: one pass, RowCount ticks)")
      ->check(CLI::NonNegativeNumber);
  trace->add_option("--mute", options.mute, "Voices to mute, numbered from 1 (e.g. 1,3)")
      ->delimiter(',')
      ->check(CLI::Range(1, kMaxVoices));
  trace->add_flag("--fold-pulse", options.foldPulse, "Fold the pulse widths, as the player's Backspace key");
  trace->footer(
      "One line per tick: the tick number, the row it played, then for each voice the increment (hex), pulse, "
      "volume, cutoff, noise (0/1) and the left and right shifts (0-6, 16 for silence).");
  trace->callback([] { RunTrace(options); });
}

const SubcommandRegistration kTrace(31, AddTrace);

}  // namespace
