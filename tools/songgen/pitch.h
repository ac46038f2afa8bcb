#pragma once
// Pitches for songs: the synthesizer plays whole hertz, (256 + note) *
// 2^octave / 16 truncated, so each wanted frequency is matched to the
// nearest note and octave that the pitch word can hold.
#include <cstdint>

struct Pitch {
  uint8_t note = 0;
  uint8_t octave = 0;
};

// Lowest and highest frequencies a pitch word reaches, in millihertz.
constexpr uint64_t kLowestMillihertz = 16000;
constexpr uint64_t kHighestMillihertz = 4088000;

// Equal-tempered frequency of a key, MIDI numbering (69 is A at 440 Hz), in
// millihertz. Keys 12 (C at 16.35 Hz) to 107 (B at 3951 Hz) are playable.
uint64_t KeyMillihertz(int key);

// The whole hertz that a note and octave play.
uint32_t PitchHertz(Pitch pitch);

// The note and octave whose played frequency lies nearest to `millihertz`,
// clamped to the playable range. The octave is the one whose span of 256
// notes holds the frequency, as a reader of the pitch word would expect.
Pitch PitchOfMillihertz(uint64_t millihertz);
