// The page's engine: one qtn_player at the window player's rate, reached
// only through qtn.h. The module runs twice: in the AudioWorklet, whose
// player makes the sound (web_play), and on the page, whose player follows
// the worklet's step for step and answers window.qtn.render(). Both apply
// the same calls in the same order between the same frames, so they are
// one stream.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "qtn.h"
#include "web/src/web_glue.h"

namespace {

qtn_player* Player = nullptr;
// A second player that only tries songs, so that a refused file leaves the
// page's song as it was (a refused load drops the player's song).
qtn_player* Checker = nullptr;

// The left samples last played (web_play), oldest first from ScopeNext once
// full: the screen's scope shows the sound as it leaves, 2048 frames as the
// window player's device buffer holds, though the worklet renders 128 a call.
int16_t ScopeRing[QTN_SCOPE_FRAMES];
size_t ScopeNext = 0;
size_t ScopeCount = 0;

void ForgetScope() {
  ScopeNext = 0;
  ScopeCount = 0;
}

}  // namespace

qtn_player* WebEngine() { return Player; }

extern "C" {

// Once, before anything else: 0 or a QTN_E... code.
EMSCRIPTEN_KEEPALIVE int web_init() {
  if (Player != nullptr) return QTN_OK;
  int error = QTN_OK;
  Player = qtn_player_new(QTN_PLAYER_RATE, &error);
  return error;
}

EMSCRIPTEN_KEEPALIVE const char* web_strerror(int code) { return qtn_strerror(code); }

// The header check on a file's first bytes, before the page reads it whole.
// The size comes as a double: JavaScript numbers hold any file size exactly.
EMSCRIPTEN_KEEPALIVE int web_probe(const uint8_t* header, size_t size, double fileSize) {
  return qtn_probe(header, size, static_cast<uint64_t>(fileSize));
}

// Every check a load makes, without touching the page's player: 0 or the
// code web_load would return. The tried song's rows are freed again.
EMSCRIPTEN_KEEPALIVE int web_check(const uint8_t* data, size_t size) {
  if (Checker == nullptr) {
    int error = QTN_OK;
    Checker = qtn_player_new(QTN_PLAYER_RATE, &error);
    if (Checker == nullptr) return error;
  }
  const int code = qtn_player_load(Checker, data, size);
  qtn_player_unload(Checker);
  return code;
}

EMSCRIPTEN_KEEPALIVE int web_load(const uint8_t* data, size_t size) {
  ForgetScope();
  return qtn_player_load(Player, data, size);
}

EMSCRIPTEN_KEEPALIVE void web_unload() {
  ForgetScope();
  qtn_player_unload(Player);
}

// The song's information as numbers, in this order: voices, tick rate,
// rows, loop row, frames per tick, frames to the end, frames of one loop,
// interleaved, packed. 0 or QTN_ENOSONG.
EMSCRIPTEN_KEEPALIVE int web_info(double out[9]) {
  qtn_song_info info;
  const int code = qtn_player_info(Player, &info);
  if (code != QTN_OK) return code;
  const double values[9] = {double(info.voices),          double(info.tick_rate),
                            double(info.rows),            double(info.loop_row),
                            double(info.frames_per_tick), double(info.frames_to_end),
                            double(info.loop_frames),     double(info.interleaved),
                            double(info.packed)};
  for (int i = 0; i < 9; ++i) out[i] = values[i];
  return QTN_OK;
}

// The comment as UTF-8, valid until the next load; "" without a song.
EMSCRIPTEN_KEEPALIVE const char* web_comment() {
  qtn_song_info info;
  return qtn_player_info(Player, &info) == QTN_OK ? info.comment_utf8 : "";
}

EMSCRIPTEN_KEEPALIVE size_t web_render(int16_t* stereo, size_t frames) {
  return qtn_player_render(Player, stereo, frames);
}

// The worklet's render: as web_render, keeping the left samples for the
// scope of web_snapshot.
EMSCRIPTEN_KEEPALIVE size_t web_play(int16_t* stereo, size_t frames) {
  const size_t done = qtn_player_render(Player, stereo, frames);
  for (size_t i = 0; i < done; ++i) {
    ScopeRing[ScopeNext] = stereo[2 * i];
    ScopeNext = (ScopeNext + 1) % QTN_SCOPE_FRAMES;
  }
  ScopeCount = ScopeCount + done < QTN_SCOPE_FRAMES ? ScopeCount + done : QTN_SCOPE_FRAMES;
  return done;
}

EMSCRIPTEN_KEEPALIVE size_t web_snapshot_size() { return sizeof(qtn_snapshot); }

// The player's snapshot, its scope the last frames web_play made (when it
// made any since the song started). The page draws its screen from these
// bytes; both sides run the same module, so the layout is one.
EMSCRIPTEN_KEEPALIVE int web_snapshot(qtn_snapshot* out) {
  const int code = qtn_player_snapshot(Player, out);
  if (code != QTN_OK || ScopeCount == 0) return code;
  const size_t first = (ScopeNext + QTN_SCOPE_FRAMES - ScopeCount) % QTN_SCOPE_FRAMES;
  for (size_t i = 0; i < ScopeCount; ++i) out->scope[i] = ScopeRing[(first + i) % QTN_SCOPE_FRAMES];
  out->scope_frames = static_cast<uint32_t>(ScopeCount);
  return QTN_OK;
}

// Frames before the next tick: a mute or fold is heard from there.
EMSCRIPTEN_KEEPALIVE double web_frames_to_tick() { return static_cast<double>(qtn_player_frames_to_tick(Player)); }

EMSCRIPTEN_KEEPALIVE int web_mute(unsigned voice, int on) { return qtn_player_mute(Player, voice, on); }

EMSCRIPTEN_KEEPALIVE int web_muted(unsigned voice) { return qtn_player_muted(Player, voice); }

EMSCRIPTEN_KEEPALIVE uint32_t web_row() { return qtn_player_row(Player); }

// Frames rendered since the song's start (a double holds them exactly).
EMSCRIPTEN_KEEPALIVE double web_position() { return static_cast<double>(qtn_player_position(Player)); }

EMSCRIPTEN_KEEPALIVE int web_seek_row(uint32_t row) { return qtn_player_seek_row(Player, row); }

EMSCRIPTEN_KEEPALIVE int web_seek_frame(double frame) {
  return qtn_player_seek_frame(Player, static_cast<uint64_t>(frame));
}

// How far into a song the page and <qtn-player> seek: a target past an hour
// (a link's #t=, the strip, qtn.seek(), currentTime) goes to 1:00:00. They
// play round the loop for ever, and an exact seek renders its way there,
// about a second an hour: the bound keeps every seek that short. The one
// place the rule lives; the scripts ask for it.
constexpr uint64_t kSeekLimitFrames = uint64_t{3600} * QTN_PLAYER_RATE;

EMSCRIPTEN_KEEPALIVE double web_seek_limit() { return static_cast<double>(kSeekLimitFrames); }

// The stepped seek: the script runs it in slices between its other tasks.
// The target is bounded here too, so that no caller seeks past the limit.
EMSCRIPTEN_KEEPALIVE int web_seek_begin(double frame) {
  const uint64_t target = frame > 0 ? static_cast<uint64_t>(std::min(frame, static_cast<double>(kSeekLimitFrames))) : 0;
  return qtn_player_seek_begin(Player, target);
}

EMSCRIPTEN_KEEPALIVE int web_seek_continue(size_t maxFrames) { return qtn_player_seek_continue(Player, maxFrames); }

EMSCRIPTEN_KEEPALIVE int web_seeking() { return qtn_player_seeking(Player); }

// The song's lengths as numbers, in this order: frames before the loop row,
// frames of one loop, the default length in frames. 0 or QTN_ENOSONG.
EMSCRIPTEN_KEEPALIVE int web_lengths(double out[3]) {
  qtn_lengths lengths;
  const int code = qtn_player_lengths(Player, &lengths);
  if (code != QTN_OK) return code;
  out[0] = double(lengths.intro_frames);
  out[1] = double(lengths.loop_frames);
  out[2] = double(lengths.default_frames);
  return QTN_OK;
}

// The loop limit (qtn_player_set_loops): a negative count plays for ever.
EMSCRIPTEN_KEEPALIVE int web_set_loops(int loops) { return qtn_player_set_loops(Player, loops); }

// The engine's state as bytes, for a seek made by another copy of this
// module (the page's seek worker): saved there, restored here.
EMSCRIPTEN_KEEPALIVE size_t web_state_size() { return qtn_player_state_size(); }

EMSCRIPTEN_KEEPALIVE int web_save_state(void* out, size_t size) { return qtn_player_save_state(Player, out, size); }

EMSCRIPTEN_KEEPALIVE int web_restore_state(const void* in, size_t size) {
  ForgetScope();
  return qtn_player_restore_state(Player, in, size);
}

// What the sound depends on besides the song and the state, as kInstrumentBytes
// bytes: the 16 weights, the two banks' source waves, the fold and the mutes
// (bit v: voice v), so that the seek worker's player renders as this one.
constexpr size_t kInstrumentBytes = 20;

EMSCRIPTEN_KEEPALIVE size_t web_instrument_size() { return kInstrumentBytes; }

EMSCRIPTEN_KEEPALIVE int web_instrument(uint8_t out[kInstrumentBytes]) {
  if (qtn_player_weights(Player, out) < 0) return QTN_EINVAL;
  out[16] = static_cast<uint8_t>(qtn_player_source_wave(Player, 0) == 1);
  out[17] = static_cast<uint8_t>(qtn_player_source_wave(Player, 1) == 1);
  out[18] = static_cast<uint8_t>(qtn_player_fold(Player) == 1);
  out[19] = 0;
  for (unsigned v = 0; v < QTN_MAX_VOICES; ++v) {
    if (qtn_player_muted(Player, v) == 1) out[19] = static_cast<uint8_t>(out[19] | (1u << v));
  }
  return QTN_OK;
}

EMSCRIPTEN_KEEPALIVE int web_set_instrument(const uint8_t in[kInstrumentBytes]) {
  for (int bank = 0; bank < 2; ++bank) {
    const int code = qtn_player_set_source_wave(Player, bank, in[16 + bank]);
    if (code != QTN_OK) return code;
  }
  int code = qtn_player_set_weights(Player, in);
  if (code == QTN_OK) code = qtn_player_set_fold(Player, in[18]);
  for (unsigned v = 0; v < QTN_MAX_VOICES && code == QTN_OK; ++v) code = qtn_player_mute(Player, v, (in[19] >> v) & 1);
  return code;
}

// Memory for the script to pass bytes in and get samples out.
EMSCRIPTEN_KEEPALIVE void* web_alloc(size_t bytes) { return std::malloc(bytes); }

EMSCRIPTEN_KEEPALIVE void web_release(void* block) { std::free(block); }

}  // extern "C"
