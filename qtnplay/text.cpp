/*
 * Decodes bytes into wide characters of known width, measures, cuts and re-encodes them, and
 * formats clocks, loop counts and notes for display. Text must pass through Printable before
 * Columns or Fit, which add up wcwidth and would count -1 for an unprintable character. Decoding
 * and encoding follow the current locale, so that has to be set first.
 */
#include "text.h"

#include <langinfo.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

std::wstring Printable(std::string_view bytes) {
  std::wstring out;
  std::mbstate_t state{};
  size_t at = 0;
  while (at < bytes.size()) {
    wchar_t c;
    size_t used = std::mbrtowc(&c, bytes.data() + at, bytes.size() - at, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      // An invalid or cut-off sequence: one byte is dropped and counted.
      state = std::mbstate_t{};
      out += L'?';
      ++at;
      continue;
    }
    // mbrtowc returns 0 for a NUL; without the step of one byte the loop would never move on.
    if (used == 0) used = 1;  // an embedded NUL
    at += used;
    // The private-use area stays out too: the status block marks styles with it.
    const bool privateUse = c >= 0xE000 && c <= 0xF8FF;
    // A width below 1 also turns combining marks into '?', so each character kept takes up a
    // column.
    out += (std::iswprint(c) && wcwidth(c) >= 1 && !privateUse) ? c : L'?';
  }
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t c : text) {
    size_t n = std::wcrtomb(buffer, c, &state);
    if (n == static_cast<size_t>(-1)) {
      state = std::mbstate_t{};
      out += '?';
    } else {
      out.append(buffer, n);
    }
  }
  return out;
}

int Columns(const std::wstring& text) {
  int columns = 0;
  for (wchar_t c : text) columns += c < 0x7F ? 1 : wcwidth(c);
  return columns;
}

std::wstring Fit(const std::wstring& text, int columns) {
  int used = 0;
  size_t count = 0;
  while (count < text.size()) {
    const int width = text[count] < 0x7F ? 1 : wcwidth(text[count]);
    // A two-column character with one column left is dropped whole, so the result can be a column
    // short.
    if (used + width > columns) break;
    used += width;
    ++count;
  }
  return text.substr(0, count);
}

bool Utf8Locale() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

std::string ClockText(uint64_t seconds) {
  char text[32];
  qtn_clock_text(seconds, text, sizeof text);
  return text;
}

// The division drops a part second: 95999 frames at 48000 Hz give 0:01.
std::string ClockTime(uint64_t frames) { return ClockText(frames / QTN_PLAYER_RATE); }

std::string LengthParts(const qtn_shown_lengths& shown, long loops) {
  if (loops == 0) return "";
  if (loops < 0) return "(first pass " + ClockText(shown.first_pass) + ", loop " + ClockText(shown.loop) + ")";
  const std::string loopWords = loops > 1 ? std::to_string(loops) + " loops " : "loop ";
  return "(first pass " + ClockText(shown.first_pass) + " + " + loopWords + ClockText(shown.loops) + ")";
}

std::string LoopRound(uint64_t position, uint64_t firstPass, uint64_t loopFrames) {
  // The first test keeps the division from zero, the second the subtraction from wrapping. With a
  // first pass of 100 and a loop of 50, position 149 gives "", 150 gives loop 2 and 200 loop 3.
  if (loopFrames == 0 || position < firstPass + loopFrames) return "";
  return " (loop " + std::to_string((position - firstPass) / loopFrames + 1) + ")";
}

std::string SongTitle(const std::string& comment) {
  char title[QTN_TITLE_BYTES];
  qtn_title(comment.c_str(), title, sizeof title);
  return title;
}

std::string NoteName(const qtn_voice_state& voice) {
  // The order decides: a muted voice shows "mute" even at volume 0, and a silent one "---" even in
  // noise mode.
  if (voice.muted) return "mute";
  if (voice.volume == 0) return "---";
  if (voice.noise) return "nois";
  // The sound model's pitch, (256 + note) * 2^octave / 16 Hz, spans 16 Hz to
  // 4 kHz: MIDI notes 12 (C-0) to 108 (C-8), always three characters.
  static const char* const kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  const double hertz = (256.0 + voice.note) * static_cast<double>(1u << voice.octave) / 16.0;
  // Note 0 in octave 4 is 256 Hz, about 59.6, which rounds to 60: 60 % 12 picks "C-" and 60 / 12 -
  // 1 gives 4, so "C-4".
  const long midi = std::lround(69.0 + 12.0 * std::log2(hertz / 440.0));
  return std::string(kNames[midi % 12]) + std::to_string(midi / 12 - 1);
}
