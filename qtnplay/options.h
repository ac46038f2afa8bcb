// qtnplay's command line: what it asks for, and the parser that reads it.
#ifndef QTNPLAY_OPTIONS_H
#define QTNPLAY_OPTIONS_H

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

struct Options {
  std::vector<std::string> files;
  long loops = 1;  // to the last row, then once round the loop
  bool forever = false;
  bool shuffle = false;
  bool repeat = false;
  std::vector<int> mute;  // numbered from 1
  bool foldPulse = false;
  int preset = -1;
  double fadeSeconds = 0;  // the last seconds of the play fade out
  bool normalize = false;  // to loudness::kTargetLufs, under the true-peak ceiling
  bool verbose = false;    // the sound library's own messages on standard error
  bool help = false;
};

// Declares qtnplay's options on `app`, to be read into `options`.
void AddOptions(CLI::App& app, Options& options);
// What --help prints: the options as the manual page gives them.
const char* HelpText();
// A usage error as one message of qtnplay's own, with where to look.
std::string UsageError(const CLI::ParseError& error);

#endif  // QTNPLAY_OPTIONS_H
