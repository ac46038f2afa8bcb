/*
 * Declares the command line and words its messages. AddOptions binds each option to a field of
 * Options, so parsing fills that structure directly and both it and the parser must still exist
 * then. Within supplies the range checks, and UsageError turns the parser's exceptions into text
 * for people. HelpText is written by hand, so a changed option or limit has to be changed there
 * too.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include "qtn.h"

namespace {

// A check whose message names the value and what is allowed, in words, not
// in the parser's notation.
CLI::Validator Within(double low, double high, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // Returning text rejects the value and an empty string accepts it; for --preset 3 the text
        // is "3 is not a preset 0, 1 or 2". The bounds are captured by value because the check
        // runs long after Within has returned.
        double value = 0;
        // Written as a negated "inside" test so that NaN, which fails every comparison, is
        // rejected too.
        if (!CLI::detail::lexical_cast(text, value) || !(value >= low && value <= high)) {
          return text + " is not " + what;
        }
        return "";
      },
      "");
}

}  // namespace

const char* HelpText() {
  return "Usage: qtnplay [options] file...\n"
         "Play .QTN songs one after another in a terminal, through the sound device.\n"
         "\n"
         "Options:\n"
         "  --loops N        play each song to its last row, then N times round its\n"
         "                   loop (default 1; 0 ends at the last row)\n"
         "  --forever        loop each song until a key moves on\n"
         "  --shuffle        play the files in a random order\n"
         "  --repeat         start the list again after its last song\n"
         "  --mute VOICES    mute these voices, numbered from 1 (for example 1,3)\n"
         "  --fold-pulse     fold the pulse widths, as the Backspace key does\n"
         "  --preset N       load harmonic preset 0, 1 or 2 into each song's instrument\n"
         "  --fade SECONDS   fade each song out over the last SECONDS of its play\n"
         "                   (up to 86400; not with --forever)\n"
         "  --normalize      play each song at -18 LUFS, its true peak under -1 dBTP\n"
         "                   (no longer the exact output)\n"
         "  --verbose        let the sound library say what it finds, too\n"
         "  --version        print the version and exit\n"
         "  -h, --help       print this help and exit\n"
         "\n"
         "Keys: Space pause, Left/Right one second, Down/Up ten seconds, n or Enter\n"
         "next, p previous, 1-8 mute a voice, Backspace fold, q or Escape quit, ? the\n"
         "key list.\n"
         "\n"
         "Exit status: 0 when every file played; 1 when one was skipped, the sound\n"
         "device failed or standard output could not be written; 2 for a usage error;\n"
         "128 + the signal's number after one (130 after Ctrl+C).\n"
         "\n"
         "See qtnplay(1) for more.\n";
}

void AddOptions(CLI::App& app, Options& options) {
  // The help is HelpText, written for people; the parser's own is not shown.
  app.set_help_flag();
  // An ordinary flag, possible because the parser's own help flag was removed above. Parsing
  // therefore runs to its end, and a usage error on the same line wins over the help.
  app.add_flag("-h,--help", options.help);
  app.add_option("FILE", options.files);
  CLI::Option* loops = app.add_option("--loops", options.loops)->check(Within(0, 1e18, "a count of 0 or more"));
  // Excluding by pointer needs --loops declared first; --fade below names "--forever", which must
  // likewise exist by then.
  app.add_flag("--forever", options.forever)->excludes(loops);
  app.add_flag("--shuffle", options.shuffle);
  app.add_flag("--repeat", options.repeat);
  // One value a time (commas apart), so that the files after it stay files.
  app.add_option("--mute", options.mute)
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(Within(1, QTN_MAX_VOICES, "a voice from 1 to 8"));
  app.add_flag("--fold-pulse", options.foldPulse);
  app.add_option("--preset", options.preset)->check(Within(0, 2, "a preset 0, 1 or 2"));
  app.add_option("--fade", options.fadeSeconds)
      ->check(Within(0.0, 86400.0, "a number of seconds from 0 to 86400"))
      ->excludes("--forever");
  app.add_flag("--normalize", options.normalize);
  app.add_flag("--verbose", options.verbose);
  // Its own version, then the library's it runs on.
  app.set_version_flag("--version", std::string("qtnplay " RODIZAR_VERSION " (libqtn ") + qtn_version_string() + ")");
}

std::string UsageError(const CLI::ParseError& error) {
  std::string what = error.what();
  // The parser's words where they are plain enough; its notation where not.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // Keeps the option's name before the colon: "--fade: ..." becomes "--fade needs a value".
    // Without a colon the whole text stays.
    what = what.substr(0, what.find(':')) + " needs a value";
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const size_t space = what.find(" excludes ");
    // The 10 is the length of " excludes " with both spaces: "--fade excludes --forever" becomes
    // "--fade cannot go with --forever".
    if (space != std::string::npos) what = what.substr(0, space) + " cannot go with " + what.substr(space + 10);
  } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    what = "unknown option: " + what.substr(what.find(':') + 1);
    // The text after the colon brings its own space, which would make two; one is removed. Where
    // there is no pair, erasing at the end of the string does nothing.
    what.erase(what.find("  ") == std::string::npos ? what.size() : what.find("  "), 1);
  }
  return "qtnplay: " + what + "\nTry 'qtnplay --help' for more.\n";
}
