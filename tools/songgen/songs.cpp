/*
 * Calls each song function in turn to collect the finished scores, and builds chords as semitone
 * offsets from a root key.
 */
#include "tools/songgen/songs.h"

std::vector<Score> DemoSongs() {
  std::vector<Score> songs;
  songs.push_back(FirstLight());
  songs.push_back(HarbourLights());
  songs.push_back(NightDrive());
  songs.push_back(Tidepools());
  songs.push_back(EightLanes());
  songs.push_back(Carousel());
  return songs;
}

Chord Major(int root) { return {root, {0, 4, 7}}; }
Chord Minor(int root) { return {root, {0, 3, 7}}; }
// On root 40 the tones are 40, 44, 47 and 50.
Chord Seventh(int root) { return {root, {0, 4, 7, 10}}; }
Chord MajorSeventh(int root) { return {root, {0, 4, 7, 11}}; }
Chord MinorSeventh(int root) { return {root, {0, 3, 7, 10}}; }
