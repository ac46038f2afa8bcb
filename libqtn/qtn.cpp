// The C API: argument checks, codes, and one call into a part (the player
// in qtn_player.h, with its seek index and snapshot publisher).
#include "qtn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "qtn_player.h"
#include "saved_state.h"
#include "song/cp437.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Without a default label, a compiler that warns on unhandled enumerators points at a new
// SongRefusal that has no code here; such a value would come out as QTN_EINVAL.
int CodeOf(SongRefusal refusal) {
  switch (refusal) {
    case SongRefusal::None: return QTN_OK;
    case SongRefusal::TooShort: return QTN_E_TOO_SHORT;
    case SongRefusal::BadMagic: return QTN_E_BAD_MAGIC;
    case SongRefusal::PackedSizeZero: return QTN_E_PACKED_SIZE_ZERO;
    case SongRefusal::UnpackFailed: return QTN_E_UNPACK_FAILED;
    case SongRefusal::BadVoiceCount: return QTN_E_BAD_VOICE_COUNT;
    case SongRefusal::ZeroTickRate: return QTN_E_ZERO_TICK_RATE;
    case SongRefusal::TickRateTooHigh: return QTN_E_TICK_RATE_TOO_HIGH;
    case SongRefusal::NoRows: return QTN_E_NO_ROWS;
    case SongRefusal::LoopRowOutOfRange: return QTN_E_LOOP_ROW;
    case SongRefusal::TooLarge: return QTN_E_TOO_LARGE;
  }
  return QTN_EINVAL;
}

// The public header repeats these engine constants as macros, so a change on one side alone stops
// the build.
static_assert(QTN_PLAYER_RATE == kPlayerRate);
static_assert(QTN_MAX_VOICES == kMaxVoices);
static_assert(QTN_HEADER_SIZE == kSongHeaderSize);
static_assert(QTN_MAX_ROW_BYTES == kMaxRowBytes);

// Tells one song from another for a saved state: the header, the row count
// and the first rows, cheap at any size.
uint64_t SongKey(const Song& song) {
  // FNV-1a in 64 bits: each byte is XORed in before the multiplication. A change to the constants,
  // the order or the bytes mixed makes states saved earlier fail the song check in
  // qtn_player_restore_state.
  uint64_t h = 0xcbf29ce484222325u;
  auto mix = [&](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3u;
  };
  mix(song.SongImage.get(), kSongHeaderSize);
  const uint32_t rows = song.RowCount;
  mix(reinterpret_cast<const uint8_t*>(&rows), sizeof rows);
  // DataOffset must not exceed ImageSize, or the unsigned difference wraps. With 10000 bytes of
  // rows the first 4096 are mixed, with 300 all of them.
  mix(song.SongImage.get() + song.DataOffset, std::min<size_t>(song.ImageSize - song.DataOffset, 4096));
  return h;
}


}  // namespace

extern "C" {

// Version 1.2.3 packs to 0x010203, so packed versions compare as plain integers while minor and
// patch stay below 256.
unsigned qtn_version(void) { return (QTN_VERSION_MAJOR << 16) | (QTN_VERSION_MINOR << 8) | QTN_VERSION_PATCH; }

// The # operator does not expand its argument, so QTN_TEXT(QTN_VERSION_MAJOR) alone would give the
// macro's name. Passing through QTN_VERSION_TEXT expands the numbers first, and the adjacent
// literals then join into one string.
#define QTN_TEXT(x) #x
#define QTN_VERSION_TEXT(major, minor, patch) QTN_TEXT(major) "." QTN_TEXT(minor) "." QTN_TEXT(patch)

const char* qtn_version_string(void) {
  return QTN_VERSION_TEXT(QTN_VERSION_MAJOR, QTN_VERSION_MINOR, QTN_VERSION_PATCH);
}

const char* qtn_strerror(int code) {
  switch (code) {
    case QTN_OK: return "success";
    case QTN_EINVAL: return "invalid argument";
    case QTN_ENOMEM: return "out of memory";
    case QTN_ERATE: return "output rate outside 8000 to 192000";
    case QTN_ENOSONG: return "no song loaded";
    case QTN_EINTR: return "seek interrupted";
    case QTN_E_TOO_SHORT: return RefusalText(SongRefusal::TooShort);
    case QTN_E_BAD_MAGIC: return RefusalText(SongRefusal::BadMagic);
    case QTN_E_PACKED_SIZE_ZERO: return RefusalText(SongRefusal::PackedSizeZero);
    case QTN_E_UNPACK_FAILED: return RefusalText(SongRefusal::UnpackFailed);
    case QTN_E_BAD_VOICE_COUNT: return RefusalText(SongRefusal::BadVoiceCount);
    case QTN_E_ZERO_TICK_RATE: return RefusalText(SongRefusal::ZeroTickRate);
    case QTN_E_TICK_RATE_TOO_HIGH: return RefusalText(SongRefusal::TickRateTooHigh);
    case QTN_E_NO_ROWS: return RefusalText(SongRefusal::NoRows);
    case QTN_E_LOOP_ROW: return RefusalText(SongRefusal::LoopRowOutOfRange);
    case QTN_E_TOO_LARGE: return RefusalText(SongRefusal::TooLarge);
    default: return "unknown error";
  }
}

int qtn_probe(const void* header, size_t size, uint64_t file_size) {
  if (header == nullptr) return QTN_EINVAL;
  // Two sizes are checked: the bytes at hand and the length of the whole file. ProbeSongHeader is
  // given only the second, so this line is what guarantees that a full header can be read from the
  // pointer.
  if (size < kSongHeaderSize || file_size < kSongHeaderSize) return QTN_E_TOO_SHORT;
  return CodeOf(ProbeSongHeader(static_cast<const uint8_t*>(header), file_size));
}

qtn_player* qtn_player_new(unsigned output_rate, int* error) {
  auto fail = [&](int code) -> qtn_player* {
    if (error != nullptr) *error = code;
    return nullptr;
  };
  if (output_rate < QTN_MIN_RATE || output_rate > QTN_MAX_RATE) return fail(QTN_ERATE);
  qtn_player* p = nullptr;
  // Callers may be C code, so an allocation failure becomes a code here instead of an exception
  // leaving the function.
  try {
    p = new qtn_player(output_rate);
  } catch (const std::bad_alloc&) {
    return fail(QTN_ENOMEM);
  }
  if (error != nullptr) *error = QTN_OK;
  return p;
}

void qtn_player_free(qtn_player* p) {
  if (p == nullptr) return;
  delete p;
}

// The old song's seeks, comment and live mode go before the new bytes are looked at, so even a
// refused load ends live mode. The state around the song (start, key, settings, index, position)
// is rebuilt only once both the song and its converted comment are in place.
int qtn_player_load(qtn_player* p, const void* data, size_t size) {
  if (p == nullptr || (data == nullptr && size > 0)) return QTN_EINVAL;
  p->DropSeeks();
  p->commentUtf8.clear();
  p->live = false;
  SongRefusal refusal;
  try {
    refusal = p->engine.LoadSongFromBytes(std::string_view(static_cast<const char*>(data), size));
  } catch (const std::bad_alloc&) {
    p->engine.ReleaseSong();
    return QTN_ENOMEM;
  }
  if (refusal != SongRefusal::None) return CodeOf(refusal);
  // The conversion allocates too. If it fails the song is released again, so the player does not
  // keep a song whose UTF-8 comment is missing.
  try {
    p->commentUtf8 = Cp437ToUtf8(p->engine.song.CommentText);
  } catch (const std::bad_alloc&) {
    p->engine.ReleaseSong();
    return QTN_ENOMEM;
  }
  p->engine.StartSong();
  // MoveNear falls back on this state when the index has no checkpoint before the target, so it
  // has to be taken after StartSong and before anything is rendered.
  p->start = p->engine.State();
  p->songKey = SongKey(p->engine.song);
  // Checkpoints a worker may still make of the last song carry the old
  // settings and are passed over.
  p->SendSettings();
  p->TakeSentSettings();
  // Has to follow TakeSentSettings: if exactSettings differed from the engine's Version, the next
  // DropExactnessOnNewSettings would clear the exact flag set below, and RenderFrom would record
  // no checkpoints.
  p->exactSettings = p->engine.Version;
  p->index.Reset();
  p->exact = true;
  p->SetPosition(0);
  // The row, voice and play time getters read the last published record, which until this call
  // still describes the time before the load.
  p->Publish();
  return QTN_OK;
}

void qtn_player_unload(qtn_player* p) {
  if (p == nullptr) return;
  p->DropSeeks();
  p->engine.ReleaseSong();
  p->live = false;
}

// Zero frames can mean no song, the end of the play, or a stepped seek that is not finished;
// qtn_player_seeking tells the last case apart.
size_t qtn_player_render(qtn_player* p, int16_t* stereo, size_t frames) {
  if (p == nullptr || stereo == nullptr || !p->Loaded()) return 0;
  return p->Render(stereo, frames);
}

int qtn_player_info(const qtn_player* p, qtn_song_info* info) {
  if (p == nullptr || info == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  info->voices = p->engine.song.VoiceCount;
  info->interleaved = p->engine.song.RowsInterleaved ? 1 : 0;
  info->packed = (p->engine.song.SongFlags & kFlagPacked) ? 1 : 0;
  info->tick_rate = p->engine.song.TickRate;
  info->rows = p->engine.song.RowCount;
  info->loop_row = p->engine.song.LoopRow;
  // Nominal where the rate makes ticks of unequal length.
  info->frames_per_tick = static_cast<unsigned>((p->engine.TickStep + kPlayerRate / 2) / kPlayerRate);
  info->frames_to_end = p->engine.SongFrames(0);
  info->loop_frames = p->engine.SongFrames(1) - info->frames_to_end;
  // The comment pointers look into strings the player owns. A later load changes them and freeing
  // the player ends them, so a caller copies what it wants to keep. comment_length counts the
  // bytes of the unconverted comment, not of the UTF-8 one.
  info->comment = p->engine.song.CommentText.c_str();
  info->comment_length = p->engine.song.CommentText.size();
  info->comment_utf8 = p->commentUtf8.c_str();
  return QTN_OK;
}

size_t qtn_player_rows(const qtn_player* p, const uint8_t** rows) {
  if (p == nullptr || !p->Loaded()) return 0;
  const Song& song = p->engine.song;
  // This points into the song image itself, not a copy; in live mode qtn_player_live_row rewrites
  // the same bytes. Passing null for rows asks for the size alone.
  if (rows != nullptr) *rows = song.SongImage.get() + song.DataOffset;
  return song.ImageSize - song.DataOffset;
}

uint64_t qtn_player_song_frames(const qtn_player* p, uint64_t loops) {
  if (p == nullptr || !p->Loaded()) return 0;
  return p->engine.SongFrames(loops);
}

int qtn_player_lengths(const qtn_player* p, qtn_lengths* out) {
  if (p == nullptr || out == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  const Engine& e = p->engine;
  const double rate = e.OutputRate;
  out->intro_rows = e.song.LoopRow;
  // With 100 rows and loop row 20, the intro is rows 0 to 19 and the loop the remaining 80.
  out->loop_rows = e.song.RowCount - e.song.LoopRow;
  out->intro_frames = e.TickStartFrame(e.song.LoopRow);
  out->default_frames = e.SongFrames(1);
  out->loop_frames = e.SongFrames(1) - e.SongFrames(0);
  out->intro_seconds = static_cast<double>(out->intro_frames) / rate;
  out->loop_seconds = static_cast<double>(out->loop_frames) / rate;
  out->default_seconds = static_cast<double>(out->default_frames) / rate;
  return QTN_OK;
}

// ---- lengths as shown: the one rounding rule every client uses ----

uint64_t qtn_shown_seconds(uint64_t frames, unsigned rate) {
  if (rate == 0) return 0;
  // Half up, without the overflow of frames + rate / 2 near UINT64_MAX.
  return frames / rate + (frames % rate * 2 >= rate ? 1 : 0);
}

int qtn_player_shown_lengths(const qtn_player* p, long loops, qtn_shown_lengths* out) {
  if (p == nullptr || out == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  const Engine& e = p->engine;
  const unsigned rate = static_cast<unsigned>(e.OutputRate);
  const uint64_t firstPass = qtn_shown_seconds(e.SongFrames(0), rate);
  // The loop is the difference of two rounded totals, not a rounded length of its own, so the
  // shown parts add up. A first pass of 10.4 s and a loop of 10.4 s show as 10 and, from 20.8 s
  // rounded to 21, as 11.
  out->loop = qtn_shown_seconds(e.SongFrames(1), rate) - firstPass;
  // A negative count is an endless play: it has no total, so total and loops are 0 while the first
  // pass keeps its length.
  if (loops < 0) {
    out->total = out->loops = 0;
    out->first_pass = firstPass;
    return QTN_OK;
  }
  out->total = qtn_shown_seconds(e.SongFrames(static_cast<uint64_t>(loops)), rate);
  // The min keeps first_pass at or below total, so the unsigned subtraction that follows cannot
  // wrap.
  out->first_pass = std::min(firstPass, out->total);
  out->loops = out->total - out->first_pass;
  return QTN_OK;
}

// 3599 gives 59:59 and 3661 gives 1:01:01. The result is that of snprintf, the length of the full
// text without its terminator, so a result of size or more means the text was cut.
int qtn_clock_text(uint64_t seconds, char* out, size_t size) {
  const unsigned long long hours = seconds / 3600;
  const unsigned minutes = static_cast<unsigned>(seconds / 60 % 60), rest = static_cast<unsigned>(seconds % 60);
  if (hours > 0) return std::snprintf(out, size, "%llu:%02u:%02u", hours, minutes, rest);
  return std::snprintf(out, size, "%u:%02u", minutes, rest);
}

// The title is the comment's first line, or its part before the first full stop, trimmed and
// shortened at a word. The result is the title's full length in bytes even if out is too small, so
// a call with size 0 measures it without touching out.
size_t qtn_title(const char* comment_utf8, char* out, size_t size) {
  const std::string_view comment = comment_utf8 != nullptr ? comment_utf8 : "";
  std::string_view line = comment.substr(0, comment.find_first_of("\r\n."));
  const size_t first = line.find_first_not_of(" \t");
  // For a line of blanks first stays npos, but the emptied line skips both the loop and the
  // trimming, the two places that use it.
  if (first == std::string_view::npos) line = {};
  // Cut after QTN_TITLE_CHARS characters, not bytes: before the word that
  // crosses the limit, unless it is the first.
  size_t characters = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // UTF-8 continuation bytes have the top bits 10; skipping them counts each character once, at
    // its lead byte.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    // True at the first byte of the character after the last one allowed, so a cut at i never
    // splits a character. Blanks before the title count towards the limit too.
    if (characters++ == QTN_TITLE_CHARS) {
      const size_t blank = line.find_last_of(" \t", i);
      // Were the limit 10, "Hello brave world" would reach it at the e of "brave", and the cut
      // would move back to the blank after "Hello". If i is itself a blank, the word before it
      // fits whole. The test against first ignores leading blanks, so an overlong first word is
      // cut inside.
      if (blank != i && blank != std::string_view::npos && blank > first) i = blank;
      line = line.substr(0, i);
      break;
    }
  }
  if (!line.empty()) line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
  if (size > 0) {
    const size_t n = std::min(line.size(), size - 1);
    if (n > 0) std::memcpy(out, line.data(), n);  // an empty view may have no data at all
    out[n] = '\0';
  }
  return line.size();
}

int qtn_player_set_loops(qtn_player* p, long loops) {
  if (p == nullptr) return QTN_EINVAL;
  // EndFrame takes any negative count as endless, and stops the play at the smaller of this limit
  // and the one from qtn_player_set_end.
  p->loops = loops < 0 ? -1 : loops;
  return QTN_OK;
}

int qtn_player_set_end(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  p->endFrame = frame;
  return QTN_OK;
}

int qtn_player_set_fade(qtn_player* p, uint64_t frames) {
  if (p == nullptr) return QTN_EINVAL;
  // ApplyFade scales by the square of the frames left, over the last frames before the end. With
  // an end at 5000 and a fade of 1000, frame 4499 has 500 frames after it and keeps a quarter of
  // its level, and frame 4999 is silent. A fade longer than the play is shortened to it, and an
  // endless play has none.
  p->fadeFrames = frames;
  return QTN_OK;
}

uint32_t qtn_player_row(const qtn_player* p) {
  if (p == nullptr || !p->Loaded()) return 0;
  // Read from the last published record, not from the engine, so code that moves the play has to
  // call Publish for this to follow.
  return p->publisher.Latest().state.CurrentRow;
}

uint64_t qtn_player_position(const qtn_player* p) { return p != nullptr && p->Loaded() ? p->position.load(kRelaxed) : 0; }

int qtn_player_seek_row(qtn_player* p, uint32_t row) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  if (row >= p->engine.song.RowCount) return QTN_EINVAL;
  p->DropSeeks();
  p->TakeSentSettings();
  p->engine.CurrentRow = row;
  p->SetPosition(p->engine.TickStartFrame(row));
  // Only the row and the position jump; the voices carry on from their present state. That differs
  // from what playing up to this row would give, so the state must not be recorded as a
  // checkpoint.
  p->exact = false;
  p->Publish();
  return QTN_OK;
}

int qtn_player_seek_second(qtn_player* p, int forward) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  // A row lasts one tick, so TickRate rows make one second.
  const uint32_t second = p->engine.song.TickRate;
  const uint32_t row = p->engine.CurrentRow;
  // Within the last second the jump forward wraps to the song's start, not
  // to the loop row.
  if (forward) return qtn_player_seek_row(p, uint64_t{row} + second < p->engine.song.RowCount ? row + second : 0);
  return qtn_player_seek_row(p, row > second ? row - second : 0);
}

int qtn_player_seek_frame(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  // Both are taken before Begin, which may already move the engine to a checkpoint; RunSeek needs
  // them to put the play back if it is interrupted.
  const EngineState here = p->engine.State();
  const bool exact = p->exact;
  // False means the frame lies at or past the end of a finite play: the position now stands at
  // that end and there is nothing to render.
  if (!p->Begin(frame)) {
    p->Publish();
    return QTN_OK;
  }
  return p->RunSeek(here, exact);
}

int qtn_player_prepare_seeks(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  // Renders silently to the end of the first loop, or of the play if that is sooner, so that
  // checkpoints are recorded on the way, then returns to the old place. An interrupt also leaves
  // the play where it was, with QTN_EINTR.
  return p->PrepareSeeks();
}

int qtn_player_seek_begin(qtn_player* p, uint64_t frame) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  // The result can be ignored: for a frame past the end no seek is pending, and the first
  // qtn_player_seek_continue returns 0.
  p->Begin(frame);
  p->Publish();
  return QTN_OK;
}

int qtn_player_seek_continue(qtn_player* p, size_t max_frames) {
  if (p == nullptr) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  if (!p->Seeking()) return 0;
  // For a target 10000 frames ahead and steps of 4096, the calls return 1, 1 and 0. For 8192
  // frames the second call uses up its budget on arrival and still returns 1; the third finds the
  // target reached. A max_frames of 0 makes no progress.
  const bool done = p->Continue(max_frames);
  p->Publish();
  return done ? 0 : 1;
}

int qtn_player_seeking(const qtn_player* p) { return p != nullptr && p->Loaded() && p->Seeking() ? 1 : 0; }

int qtn_player_seek_async(qtn_player* p, uint64_t frame) {
  // Live mode is refused because qtn_player_live_row keeps replacing the row such a seek would
  // render from.
  if (p == nullptr || p->live) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  // The play does not move here: a finished seek is taken over at the start of a later render.
  return p->PostAsync(frame);
}

int qtn_player_seek_pending(const qtn_player* p) {
  return p != nullptr && p->seeks.Pending() ? 1 : 0;
}

void qtn_player_seek_cancel(qtn_player* p) {
  if (p != nullptr) p->seeks.Cancel();
}

size_t qtn_player_state_size(void) { return sizeof(SavedState); }

int qtn_player_save_state(const qtn_player* p, void* out, size_t size) {
  if (p == nullptr || out == nullptr || size != sizeof(SavedState)) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  SavedState saved;
  // Whole bytes, padding included, so that equal states save equal bytes.
  std::memset(&saved, 0, sizeof saved);
  saved.magic = kSavedStateMagic;
  saved.rate = p->engine.OutputRate;
  saved.song = p->songKey;
  saved.state = p->engine.State();
  // An inexact state keeps the tag 0, which restoring reads as inexact. The tag is computed from
  // the record, so the other fields have to be filled in first.
  if (p->exact) saved.exactTag = ExactTag(saved);
  std::memcpy(out, &saved, sizeof saved);
  return QTN_OK;
}

int qtn_player_restore_state(qtn_player* p, const void* in, size_t size) {
  if (p == nullptr || in == nullptr || size != sizeof(SavedState)) return QTN_EINVAL;
  if (!p->Loaded()) return QTN_ENOSONG;
  SavedState saved;
  std::memcpy(&saved, in, sizeof saved);
  // All checks come before the first change, so a refused state leaves the play and its seeks as
  // they were.
  if (saved.magic != kSavedStateMagic || saved.rate != p->engine.OutputRate || saved.song != p->songKey ||
      saved.reserved != 0 || !StateInRange(saved.state, p->engine)) {
    return QTN_EINVAL;
  }
  p->DropSeeks();
  // The settings are brought up to date before the state goes in; otherwise the next render would
  // notice a new Version and drop the exactness decided below.
  p->TakeSentSettings();
  p->DropExactnessOnNewSettings();
  p->Restore(saved.state);
  // Has to come after Restore, which sets exact to true. A state whose tag is 0 or does not match
  // still plays, but records no checkpoints.
  p->exact = saved.exactTag != 0 && saved.exactTag == ExactTag(saved);
  p->Publish();
  return QTN_OK;
}

void qtn_player_interrupt(qtn_player* p) {
  // RunSeek compares this counter with its value at the seek's start, so an interrupt sent before
  // a seek does not stop it, and no flag needs resetting. The check comes between pieces of
  // kAudioBufferFrames.
  if (p != nullptr) p->interrupts.fetch_add(1, kRelaxed);
}

int qtn_player_live_start(qtn_player* p, unsigned voices, unsigned tick_rate) {
  // These bounds keep the row inside the array below and the tick rate inside its two bytes.
  if (p == nullptr || voices < 1 || voices > kMaxVoices || tick_rate < 1 || tick_rate > 0xFFFF) return QTN_EINVAL;
  // A one-row song that loops on its row: the row is what live_row sets.
  uint8_t file[kSongHeaderSize + kMaxVoices * kChannelRowBytes] = {'O', 'R', 'B',
                                                                    static_cast<uint8_t>(voices | kFlagInterleaved),
                                                                    static_cast<uint8_t>(tick_rate),
                                                                    static_cast<uint8_t>(tick_rate >> 8)};
  const int code = qtn_player_load(p, file, kSongHeaderSize + voices * kChannelRowBytes);
  if (code != QTN_OK) return code;
  // Set after the load, which clears it.
  p->live = true;
  return QTN_OK;
}

int qtn_player_live_row(qtn_player* p, const uint8_t* row, size_t size) {
  if (p == nullptr || row == nullptr || !p->live || !p->Loaded()) return QTN_EINVAL;
  const Song& song = p->engine.song;
  if (size != song.RowBytes) return QTN_EINVAL;
  // Overwrites the song's single row in place, hence the exact size check: a longer row would run
  // past it, a shorter one leave old bytes behind.
  std::memcpy(song.SongImage.get() + song.DataOffset, row, size);
  return QTN_OK;
}

uint64_t qtn_player_frames_to_tick(const qtn_player* p) {
  return p != nullptr && p->Loaded() ? p->publisher.Latest().state.TickCountdown : 0;
}

int qtn_player_mute(qtn_player* p, unsigned voice, int on) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  // control is the caller's side of the settings; the renderer takes them over at the start of its
  // next render. qtn_player_muted therefore reports a change before it is heard. A load sends
  // control again, so mutes outlast a change of song.
  p->control.VoiceMuted[voice] = on != 0;
  p->SendSettings();
  return QTN_OK;
}

int qtn_player_muted(const qtn_player* p, unsigned voice) {
  if (p == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  return p->control.VoiceMuted[voice] ? 1 : 0;
}

int qtn_player_set_fold(qtn_player* p, int on) {
  if (p == nullptr) return QTN_EINVAL;
  p->control.FoldPulse = on != 0;
  p->SendSettings();
  return QTN_OK;
}

int qtn_player_fold(const qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  return p->control.FoldPulse ? 1 : 0;
}

int qtn_player_load_preset(qtn_player* p, int preset) {
  if (p == nullptr || preset < 0 || preset > 2) return QTN_EINVAL;
  // The instrument calls from here on edit the engine itself, not control, and each follows its
  // edit with InstrumentEdited; a new one has to do the same.
  p->engine.LoadHarmonicPreset(preset);
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_randomise_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.RandomiseBank(bank);
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_clear_bank(qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.ClearBank(bank);
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_swap_banks(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.SwapBanks();
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_step_harmonic(qtn_player* p, int harmonic, int down) {
  if (p == nullptr || harmonic < 0 || harmonic > 7) return QTN_EINVAL;
  p->engine.StepHarmonic(harmonic, down != 0);
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_toggle_edit_bank(qtn_player* p) {
  if (p == nullptr) return QTN_EINVAL;
  p->engine.ToggleEditBank();
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_set_source_wave(qtn_player* p, int bank, int shifted) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  p->engine.SetBaseWave(bank, shifted ? p->engine.ShiftedSineWave : p->engine.SineWave);
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_weights(const qtn_player* p, uint8_t weights[16]) {
  if (p == nullptr || weights == nullptr) return QTN_EINVAL;
  std::memcpy(weights, p->engine.HarmonicWeights, kWeightCount);
  // The result is the bank being edited, 0 or 1, next to the weights of both.
  return p->engine.EditBank == 0 ? 0 : 1;
}

int qtn_player_set_weights(qtn_player* p, const uint8_t weights[16]) {
  if (p == nullptr || weights == nullptr) return QTN_EINVAL;
  // Checked as a whole before the copy, so one weight above 63 leaves the old set untouched.
  if (std::any_of(weights, weights + kWeightCount, [](uint8_t w) { return w > 63; })) return QTN_EINVAL;
  std::memcpy(p->engine.HarmonicWeights, weights, kWeightCount);
  p->InstrumentEdited();
  return QTN_OK;
}

int qtn_player_source_wave(const qtn_player* p, int bank) {
  if (p == nullptr || bank < 0 || bank > 1) return QTN_EINVAL;
  // No flag records which wave was chosen; the bank's bytes are compared, and anything but the
  // shifted sine gives 0.
  return std::memcmp(p->engine.BaseWaves[bank], p->engine.ShiftedSineWave, kSourceWaveSize) == 0 ? 1 : 0;
}

int qtn_player_voice(const qtn_player* p, unsigned voice, qtn_voice_state* out) {
  if (p == nullptr || out == nullptr || voice >= kMaxVoices) return QTN_EINVAL;
  // Row and registers come from one published record, while muted below comes from control and can
  // be ahead of it.
  const EngineState& s = p->publisher.Latest().state;
  const ChannelRow& row = s.ChannelRows[voice];
  const VoiceRegister& g = s.VoiceRegisters[voice];
  out->note = NoteOf(row.pitchWord);
  out->octave = OctaveOf(row.pitchWord);
  out->noise = NoiseOf(row.pitchWord) ? 1 : 0;
  out->volume = g.volume;
  out->row_volume = row.volume;
  out->pulse = g.pulse;
  out->cutoff = g.cutoff;
  out->muted = p->control.VoiceMuted[voice] ? 1 : 0;
  return QTN_OK;
}

size_t qtn_player_scope(const qtn_player* p, int16_t* left, size_t max) {
  if (p == nullptr || left == nullptr) return 0;
  const SnapshotPublisher::Record& r = p->publisher.Latest();
  const size_t n = std::min<size_t>(max, r.scopeFrames);
  std::copy(r.scope, r.scope + n, left);
  return n;
}

uint32_t qtn_player_play_time(const qtn_player* p) { return p == nullptr ? 0 : p->publisher.Latest().state.PlayTime; }

int qtn_player_snapshot(const qtn_player* p, qtn_snapshot* out) {
  if (p == nullptr || out == nullptr) return QTN_EINVAL;
  // Having no song is not an error here: Loaded is passed on and the call still returns QTN_OK.
  p->publisher.Read(p->engine, p->control, p->Loaded(), *out);
  return QTN_OK;
}

}  // extern "C"
