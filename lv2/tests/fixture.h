#pragma once
// A MIDI piece whose events all fall on row boundaries, written as a file
// for `qtntool import-midi` and given as frames to the plugin, and the
// references the plugin's sound is compared with.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host.h"

namespace lv2test {

struct RowEvent {
  uint32_t row;
  uint8_t status, data1, data2;
};

// Some four seconds of rows: four melodic channels with their programs,
// volume, pan, brightness, expression, a bend sweep and the sustain pedal,
// and drums; more notes at once than eight voices, notes that start and end
// on one row, several events on one row. The last event is on the last row.
std::vector<RowEvent> Piece();

// The events at `sampleRate`, `rowsPerSecond` rows a second from frame 0.
std::vector<MidiEvent> FramesOf(const std::vector<RowEvent>& events, unsigned sampleRate, unsigned rowsPerSecond);

// A scratch directory for one test, removed with it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `events` as a format 0 file with 600 ticks a second, so that a row
// is a whole number of ticks for any rate that divides 600.
void WriteMidi(const std::vector<RowEvent>& events, unsigned rowsPerSecond, const std::string& path);

// `qtntool import-midi` of `midi` to `song`.
void ImportMidi(const std::string& midi, const std::string& song, unsigned voices, unsigned rowsPerSecond);
// `qtntool render` of `song` to its last row (--loops 0), raw, at 48000 Hz.
std::vector<int16_t> QtntoolRender(const std::string& song, const std::string& options = "");
// The library's own render of `song` at `rate`, to its last row, after
// `prepare` has set the player's instrument.
std::vector<int16_t> LibraryRender(const std::string& song, unsigned rate, const std::map<std::string, int>& settings = {});

}  // namespace lv2test
