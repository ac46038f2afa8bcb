#include "options.h"

#include <CLI/CLI.hpp>

#include "qtn.h"

void AddOptions(CLI::App& app, Options& options) {
  app.add_option("FILE", options.files, "Song files, played in the order given")->required();
  CLI::Option* loops =
      app.add_option("--loops", options.loops, "Play each song to its last row, then N times round its loop (default 1)")
          ->check(CLI::NonNegativeNumber);
  app.add_flag("--forever", options.forever, "Loop each song until a key moves on")->excludes(loops);
  app.add_flag("--shuffle", options.shuffle, "Play the files in a random order");
  app.add_flag("--repeat", options.repeat, "Start the list again after its last song");
  // One value a time (commas apart), so that the files after it stay files.
  app.add_option("--mute", options.mute, "Voices to mute, numbered from 1 (e.g. 1,3)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::Range(1, QTN_MAX_VOICES));
  app.add_flag("--fold-pulse", options.foldPulse, "Fold the pulse widths, as the Backspace key does");
  app.add_option("--preset", options.preset, "Load harmonic preset 0, 1 or 2 into each song's instrument")
      ->check(CLI::Range(0, 2));
  app.add_option("--fade", options.fadeSeconds, "Fade each song out over its last SECONDS (default 0: no fade)")
      ->check(CLI::NonNegativeNumber & CLI::Range(0.0, 86400.0))
      ->excludes("--forever");
  app.add_flag("--normalize", options.normalize,
               "Play each song at -18 LUFS, its true peak under -1 dBTP (no longer the exact output)");
  app.set_version_flag("--version", std::string("qtnplay (libqtn ") + qtn_version_string() + ")");
  app.footer(
      "Keys: Space pause, Left/Right one second, Down/Up ten seconds, n or Enter next, p previous, 1-8 mute a "
      "voice, Backspace fold, q or Escape quit, ? the key list.\n"
      "Exit status: 0 when every file played, 1 when one was skipped, the sound device failed or standard "
      "output could not be written, 2 for a usage error, 128 + the signal's number after one (130 after Ctrl+C).");
}
