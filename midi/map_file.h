#pragma once
// The --map file of `qtntool import-midi`: a JSON object that changes the
// default MapTable. Every member is optional; anything it leaves out keeps
// its default. See qtntool(1) for the format:
//
//   {"programs": [{"from": 0, "to": 7, "waveform": 0, "pulse": 96, "noise": false,
//                  "envelope": {"attack": 0, "decay": 20, "sustain": 96, "release": 6},
//                  "pulseSweep": {"from": 32, "to": 96, "rows": 40, "oscillate": true},
//                  "cutoffSweep": {"from": 255, "to": 80, "rows": 30},
//                  "vibrato": {"depth": 3, "rate": 12, "delay": 25},
//                  "slide": {"steps": -40, "rows": 4}, "arpeggio": 2}],
//    "drums": {"waveform": 1, "pulse": 127, "noise": true, "transpose": 36,
//              "kit": [{"from": 35, "to": 36, "noise": false, "pitch": 40,
//                       "slide": {"steps": 300, "rows": 6}, "envelope": {"decay": 8, "sustain": 0}}]},
//    "controllers": {"volume": 7, "expression": 11, "pan": 10, "cutoff": 74,
//                    "sustain": 64, "loop": 111}}
//
// A controller set to null is ignored. Entries of "programs" and of
// "drums.kit" apply in order, so a later one overrides an earlier one; the
// members of "drums" itself apply to every drum key first. A nested member
// left out keeps its value (a sweep of 0 rows is none).
#include <stdexcept>
#include <string>

#include "midi/mapper.h"

namespace midi {

struct MapError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Applies the map text `text` to `table`. Throws MapError naming the
// member for text that is not JSON, an unknown member, or a value of the
// wrong type or out of range; a NUL byte is refused by its position.
void ApplyMap(const std::string& text, MapTable& table);

}  // namespace midi
