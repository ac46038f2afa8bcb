#pragma once
// The demo songs, each composed by one function. The catalogue order is the
// order songgen writes them in.
#include <vector>

#include "tools/songgen/score.h"

Score FirstLight();     // 1 voice: broken chords, pulse and filter sweeps
Score HarbourLights();  // 3 voices, planar: bass, filtered arpeggio, lead
Score NightDrive();     // 4 voices, packed: drums, octave bass, chord arpeggios, lead
Score Tidepools();      // 5 voices, planar, packed: pads, bass, bell and its echo
Score EightLanes();     // 8 voices, packed: the full band
Score Carousel();       // 2 voices, planar: a waltz

std::vector<Score> DemoSongs();

// Rows of `bars` bars of `stepsPerBar` steps of `stepRows` rows.
constexpr uint32_t Bars(uint32_t bars, uint32_t stepsPerBar, uint32_t stepRows) {
  return bars * stepsPerBar * stepRows;
}

// A chord for the accompaniment: its root key and the offsets of its tones.
struct Chord {
  int root;                  // MIDI key
  std::vector<int> tones;    // semitones above the root, the root included
};
Chord Major(int root);
Chord Minor(int root);
Chord Seventh(int root);     // dominant seventh
Chord MajorSeventh(int root);
Chord MinorSeventh(int root);
