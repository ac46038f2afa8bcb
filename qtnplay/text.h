// Text for the terminal: file names and comments made safe to print, cut to
// a number of columns, and the status block's small formats. Names and
// comments come from files, so no byte of theirs reaches the terminal
// unless it is a printable character of the current locale.
#ifndef QTNPLAY_TEXT_H
#define QTNPLAY_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "qtn.h"

// `bytes` decoded in the current locale; an invalid byte or a character
// that is not printable (control codes, escapes) becomes '?'. Every
// character of the result takes one or two columns.
std::wstring Printable(std::string_view bytes);
// Back to the locale's multibyte text, for standard output and error.
std::string Narrow(const std::wstring& text);
// Columns `text` takes (it must come from Printable).
int Columns(const std::wstring& text);
// The longest start of `text` that fits in `columns`.
std::wstring Fit(const std::wstring& text, int columns);

// Whether the locale's character set is UTF-8, so that a comment's code
// page 437 glyphs can be shown as themselves.
bool Utf8Locale();

// `seconds` as every client writes a length or a clock (qtn_clock_text):
// M:SS, or H:MM:SS from an hour on.
std::string ClockText(uint64_t seconds);
// A clock at `frames` (at 48000 Hz): the whole seconds played, as a clock
// counts them.
std::string ClockTime(uint64_t frames);
// The parts of a play's length in the words every client uses, from the
// seconds every client shows (qtn_player_shown_lengths), so that they add
// up to the length shown: "(first pass 0:37 + loop 0:38)" for the default
// length (to the last row, then once round the loop), "(first pass 0:37 +
// 3 loops 1:52)" for three times round, "" for none (the length is then the
// first pass alone). `loops` < 0 plays forever: "(first pass 0:37, loop
// 0:38)", the loop as the default length shows it.
std::string LengthParts(const qtn_shown_lengths& shown, long loops);
// Where a play without an end is, past its default length: " (loop 3)" in
// the third time round the loop (the default length ends the first); ""
// before that.
std::string LoopRound(uint64_t position, uint64_t firstPass, uint64_t loopFrames);

// A song's title from its comment (UTF-8) by the library's rule
// (qtn_title), as the tags of `qtntool render` and the GStreamer plugin
// give it.
std::string SongTitle(const std::string& comment);

// At most four columns for a voice's meter: "C#4" for the nearest
// equal-tempered note of its pitch, "nois" in noise mode, "---" when
// silent, "mute".
std::string NoteName(const qtn_voice_state& voice);

#endif  // QTNPLAY_TEXT_H
