// qtnplay's command line: what it asks for, and the parser that reads it.
#ifndef QTNPLAY_OPTIONS_H
#define QTNPLAY_OPTIONS_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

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
};

// Declares qtnplay's options on `app`, to be read into `options`.
void AddOptions(CLI::App& app, Options& options);

#endif  // QTNPLAY_OPTIONS_H
