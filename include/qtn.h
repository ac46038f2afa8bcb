/* qtn.h: the .qtn song engine as a library.
 *
 * A qtn_player owns one song and one synthesizer: its tables for one output
 * rate, its random generator, its instrument, its voices and its position.
 * Players share nothing, so any number may render on any number of threads.
 *
 * Threads. Each player is used by one rendering thread (qtn_player_render)
 * and at most one control thread at a time. These control calls may run
 * while another thread renders, as a player's keys do while its sound
 * plays: qtn_player_mute, qtn_player_set_fold, the instrument calls, and
 * every read-out (qtn_player_row, qtn_player_position, qtn_player_voice,
 * qtn_player_scope, qtn_player_muted, qtn_player_fold, qtn_player_weights,
 * qtn_player_snapshot), and so may qtn_player_seek_async,
 * qtn_player_seek_cancel and qtn_player_seek_pending: a seek that never
 * holds up the sound. qtn_player_interrupt may run on any thread at any
 * time. Every other call (load, seek, set_loops, set_fade, free) needs the
 * caller's own lock against a concurrent render of the same player, such as
 * the lock of the audio device it plays on. The mutes, the fold and the
 * instrument edits come into force at the start of the next render, never
 * in the middle of one; the read-outs give what the last render, load or
 * seek published.
 *
 * Errors. Calls that can fail return 0 or a negative QTN_E... code (a song
 * file's refusal is one of them); qtn_strerror names each. Nothing here
 * throws, exits, prints or aborts; NULL handles and bad arguments get
 * QTN_EINVAL (or an empty result where a function returns a count).
 */
#ifndef QTN_H
#define QTN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QTN_API __attribute__((visibility("default")))
#else
#define QTN_API
#endif

#define QTN_VERSION_MAJOR 1
#define QTN_VERSION_MINOR 3
#define QTN_VERSION_PATCH 0

/* The library's version: major << 16 | minor << 8 | patch. */
QTN_API unsigned qtn_version(void);
/* The same as text, such as "1.1.0"; a static string. */
QTN_API const char *qtn_version_string(void);

/* Codes. The refusals (QTN_E_TOO_SHORT .. QTN_E_TOO_LARGE) are the reasons
 * `qtntool info` gives for a file that is not played. */
enum {
  QTN_OK = 0,
  QTN_EINVAL = -1,            /* NULL handle or argument out of range */
  QTN_ENOMEM = -2,            /* out of memory */
  QTN_ERATE = -3,             /* output rate outside 8000 .. 192000 */
  QTN_ENOSONG = -4,           /* no song loaded */
  QTN_EINTR = -5,             /* a seek was interrupted (qtn_player_interrupt) */
  QTN_E_TOO_SHORT = -10,      /* under 16 bytes, or shorter than header and comment */
  QTN_E_BAD_MAGIC = -11,      /* does not start with "ORB" */
  QTN_E_PACKED_SIZE_ZERO = -12,
  QTN_E_UNPACK_FAILED = -13,  /* malformed packed rows */
  QTN_E_BAD_VOICE_COUNT = -14,
  QTN_E_ZERO_TICK_RATE = -15,
  QTN_E_TICK_RATE_TOO_HIGH = -16, /* above QTN_PLAYER_RATE, whatever the output rate */
  QTN_E_NO_ROWS = -17,
  QTN_E_LOOP_ROW = -18,       /* loop row not below the row count */
  QTN_E_TOO_LARGE = -19       /* rows larger than QTN_MAX_ROW_BYTES */
};

/* The largest row block a song may unpack to (256 MiB): hours of eight
 * voices at the highest tick rates used. Larger songs are refused. */
#define QTN_MAX_ROW_BYTES (256u * 1024u * 1024u)
/* The smallest and largest output rates, and the player's own. */
#define QTN_MIN_RATE 8000u
#define QTN_MAX_RATE 192000u
#define QTN_PLAYER_RATE 48000u
#define QTN_MAX_VOICES 8
/* Samples in one instrument wave (there are two), and the most left
 * samples a snapshot's scope holds (one render step). */
#define QTN_WAVE_SIZE 256
#define QTN_SCOPE_FRAMES 2048
/* Frames between two seek checkpoints while the seek index has room: see
 * qtn_player_seek_frame. */
#define QTN_CHECKPOINT_FRAMES 16384
/* The most memory a player's seek index takes, whatever the song (512 KiB):
 * it holds 2048 checkpoints at most, 11 minutes of them at the first
 * spacing. */
#define QTN_SEEK_INDEX_BYTES (512u * 1024u)
/* The file header's size: enough to check a file with qtn_probe. */
#define QTN_HEADER_SIZE 16
/* The header's fourth byte, its flags: bits 0-3 the voice count, bit 4 rows
 * stored row after row (else planar), bit 6 rows packed. For tools that
 * write song files; the engine reads them by these too. */
#define QTN_FLAG_VOICE_MASK 0x0Fu
#define QTN_FLAG_INTERLEAVED 0x10u
#define QTN_FLAG_PACKED 0x40u

/* A message for `code` (English, static, never NULL); unknown codes get
 * "unknown error". */
QTN_API const char *qtn_strerror(int code);

/* Checks the 16-byte header at `header` (`size` bytes available, at least
 * QTN_HEADER_SIZE) without the rest of the file: 0 when the rest of a file
 * of `file_size` bytes is worth reading, else the refusal already certain:
 * QTN_E_TOO_SHORT, QTN_E_BAD_MAGIC, QTN_E_PACKED_SIZE_ZERO or QTN_E_TOO_LARGE.
 * The other checks need the rows; qtn_player_load makes them all. Lets a
 * caller refuse a file, however large, before reading it whole. */
QTN_API int qtn_probe(const void *header, size_t size, uint64_t file_size);

typedef struct qtn_player qtn_player;

/* A new player rendering at `output_rate` frames per second (QTN_MIN_RATE ..
 * QTN_MAX_RATE). 48000 gives the window player's stream byte for byte; other
 * rates build the tables for that rate. The player starts as the window
 * player does: default instrument, every voice silent, no mutes, no fold,
 * no loop limit, no song. NULL on failure, with the code in *error when
 * `error` is not NULL (QTN_ERATE or QTN_ENOMEM). */
QTN_API qtn_player *qtn_player_new(unsigned output_rate, int *error);
/* Frees the player and its song. NULL is ignored. */
QTN_API void qtn_player_free(qtn_player *p);

/* Loads a song file's `size` bytes from `data`; the player copies what it
 * keeps. 0, or a refusal code (the previous song is then gone too: the
 * player has no song). As in the window player, a new song starts at row 0
 * with its voices' phases at 0, and keeps what the player carries over:
 * filter levels, latched pulses, play time, mutes, fold, the instrument and
 * the random generator. The position and loop count start at 0. */
QTN_API int qtn_player_load(qtn_player *p, const void *data, size_t size);
/* Drops the song; the player stays usable. */
QTN_API void qtn_player_unload(qtn_player *p);

/* Renders up to `frames` interleaved stereo frames (left, right; native
 * endian int16) into `stereo`, from the current position. Returns the frames
 * written: `frames`, or fewer only when the loop limit ends the song (0
 * after its end, without a song, or on a NULL argument). Never allocates,
 * locks or blocks. */
QTN_API size_t qtn_player_render(qtn_player *p, int16_t *stereo, size_t frames);

typedef struct qtn_song_info {
  unsigned voices;           /* 1 .. 8 */
  int interleaved;           /* rows stored row after row (1) or planar (0) */
  int packed;                /* the file's rows were packed */
  unsigned tick_rate;        /* rows per second */
  uint32_t rows;             /* row count */
  uint32_t loop_row;         /* where the song loops to after its last row */
  unsigned frames_per_tick;  /* output_rate / tick_rate */
  uint64_t frames_to_end;    /* from row 0 to the end of the last row */
  uint64_t loop_frames;      /* one time round the loop */
  const char *comment;       /* the comment's code page 437 bytes (comment_length of them, then a NUL) */
  size_t comment_length;
  const char *comment_utf8;  /* the comment as UTF-8, NUL-terminated; control codes map to their CP437 glyphs, CR LF and LF stay line ends */
} qtn_song_info;
/* Fills *info for the loaded song. The strings stay valid until the next
 * load, unload or free. QTN_ENOSONG without a song. */
QTN_API int qtn_player_info(const qtn_player *p, qtn_song_info *info);

/* The loaded song's row block as the player holds it: unpacked, in the
 * file's layout (interleaved or planar), with any bytes after the last whole
 * row. Sets *rows (when `rows` is not NULL) to it, valid until the next load,
 * unload or free, and returns its size; 0 without a song. For tools that
 * convert or check songs; playing needs none of it. */
QTN_API size_t qtn_player_rows(const qtn_player *p, const uint8_t **rows);

/* Frames a play of `loops` times round the loop lasts (to the last row,
 * then `loops` times from the loop row to the end); saturates at
 * UINT64_MAX. 0 without a song. */
QTN_API uint64_t qtn_player_song_frames(const qtn_player *p, uint64_t loops);

/* A song's lengths at the player's output rate. Every client shows these
 * numbers, so a length is the same everywhere. A play of `loops` times round
 * the loop lasts qtn_player_song_frames(p, loops): intro_frames + (loops + 1)
 * * loop_frames at QTN_PLAYER_RATE, within a frame per part at other rates,
 * where ticks start on the nearest frame. */
typedef struct qtn_lengths {
  uint32_t intro_rows;      /* rows before the loop row (the loop row itself) */
  uint32_t loop_rows;       /* rows from the loop row to the last row, inclusive */
  uint64_t intro_frames;    /* frames before the loop row is first reached */
  uint64_t loop_frames;     /* frames of one time round the loop */
  uint64_t default_frames;  /* to the last row, then once round the loop */
  double intro_seconds;     /* the same three in seconds */
  double loop_seconds;
  double default_seconds;
} qtn_lengths;
/* Fills *out for the loaded song; QTN_ENOSONG without one. */
QTN_API int qtn_player_lengths(const qtn_player *p, qtn_lengths *out);

/* Lengths as every client shows them, in whole seconds. The one rule: a
 * point in time (the end of the first pass, the end of the play) shows to
 * the nearest second, a half second up; a part between two points shows as
 * the difference of the two, so that the parts shown add up to the whole
 * shown. qtn_shown_seconds is that rounding for `frames` at `rate` (0 for a
 * rate of 0). */
QTN_API uint64_t qtn_shown_seconds(uint64_t frames, unsigned rate);
typedef struct qtn_shown_lengths {
  uint64_t total;       /* the play of `loops` times round the loop; 0 for no end (loops < 0) */
  uint64_t first_pass;  /* to the last row; never more than a total that is not 0 */
  uint64_t loops;       /* total - first_pass: the times round the loop after it (0 for no end) */
  uint64_t loop;        /* once round the loop, as the default length shows it: default - first pass */
} qtn_shown_lengths;
/* Fills *out for the loaded song played `loops` times round its loop (< 0:
 * for ever); QTN_ENOSONG without one. */
QTN_API int qtn_player_shown_lengths(const qtn_player *p, long loops, qtn_shown_lengths *out);
/* `seconds` as every client writes a length or a clock: "M:SS", or
 * "H:MM:SS" from an hour on ("0:07", "1:15", "1:00:00"). Writes at most
 * `size` bytes with the NUL (cut to fit) and returns the length of the
 * whole text, as snprintf does. */
QTN_API int qtn_clock_text(uint64_t seconds, char *out, size_t size);

/* A song's title, as every client shows and tags it: the first line of its
 * comment (UTF-8, as qtn_song_info.comment_utf8; NULL reads as ""), up to
 * its first full stop, at most QTN_TITLE_CHARS characters cut between words
 * (within a word only when the first word alone is longer), without the
 * blanks (space, tab) around it; "" when that leaves nothing. Writes at
 * most `size` bytes with the NUL (cut to fit) and returns the title's
 * length in bytes, as snprintf does; QTN_TITLE_BYTES always hold it. */
#define QTN_TITLE_CHARS 60
#define QTN_TITLE_BYTES (4 * QTN_TITLE_CHARS + 1)
QTN_API size_t qtn_title(const char *comment_utf8, char *out, size_t size);

/* The loop limit: the song ends after it has played to its last row and
 * then `loops` times round its loop (0: ends after the last row); a
 * negative value plays forever (the default). Counts from the start of the
 * song, so setting it late ends at once if that point has passed. */
QTN_API int qtn_player_set_loops(qtn_player *p, long loops);

/* Ends the play `frame` frames from the song's start, or at the loop
 * limit's end if that comes first (UINT64_MAX, the default: only the loop
 * limit ends it): a length in time rather than in loops. Render returns 0
 * from there on. */
QTN_API int qtn_player_set_end(qtn_player *p, uint64_t frame);

/* A fade-out over the last `frames` frames before the play's end (the
 * loop limit's or qtn_player_set_end's; 0, the default, for none; longer
 * than the play fades all of it). Frame n of the fade, with r = frames - 1
 * - n frames after it, is scaled by (r / frames)^2 (integer arithmetic,
 * rounding toward zero), so the last frame is silent and every frame
 * before the fade is the exact output. A play without an end never fades. */
QTN_API int qtn_player_set_fade(qtn_player *p, uint64_t frames);

/* The row the next tick plays (0 without a song). */
QTN_API uint32_t qtn_player_row(const qtn_player *p);
/* Frames from the song's start to the current position: rendering adds to
 * it, seeks set it (a seek by row sets the frame where that row would
 * start on a first pass). */
QTN_API uint64_t qtn_player_position(const qtn_player *p);
/* Jumps to `row` (< rows) as the window player's seek keys do: the voices
 * sound on from where they are, the next tick plays `row`. Enter's restart
 * is qtn_player_seek_row(p, 0). */
QTN_API int qtn_player_seek_row(qtn_player *p, uint32_t row);
/* The window player's Right (forward != 0) and Left keys: one second of
 * rows (tick_rate rows) forward, or to row 0 within the last second; one
 * second back, or to row 0. A jump as qtn_player_seek_row makes it. */
QTN_API int qtn_player_seek_second(qtn_player *p, int forward);

/* Moves to `frame` frames from the start, exactly: the frames that follow
 * are those a render from the start (from the state the song was loaded
 * in, with the current mutes, fold and instrument) gives there. A frame
 * at or past a finite play's end (the loop limit's or qtn_player_set_end's)
 * ends the play at once: render then returns 0. An endless play has no
 * such frame: a seek there, however far, renders toward it and may be
 * interrupted.
 *
 * The seek index. While it renders or seeks, the player keeps a copy of the
 * whole engine state (voices, filters, tick countdown, row, play time) every
 * QTN_CHECKPOINT_FRAMES frames, in a fixed number of slots (2048; at most
 * QTN_SEEK_INDEX_BYTES in all); the random generator is not part of it, as
 * rendering never draws from it. When a play or a seek passes the last
 * slot, the spacing doubles and every other checkpoint goes, so memory never
 * follows a song's duration. A seek renders from the furthest checkpoint
 * before `frame` (or from where the player is, when closer), at render
 * speed, and only as far as `frame`: a seek to a point once passed renders
 * at most one spacing, the first seek to a point never reached renders up
 * to it from the last checkpoint before it. A mute, fold or instrument
 * change sets the checkpoints made under other settings aside (they hold
 * for the sound they were made of).
 *
 * Never blocks for long: the rendering runs in slices of at most 2048
 * frames, and qtn_player_interrupt from another thread ends it after the
 * slice it is in. An interrupted seek returns QTN_EINTR and leaves the
 * player where it was before the call, exact or not as it was: never at a
 * point in between. For a seek that never holds up the sound, see
 * qtn_player_seek_async. */
QTN_API int qtn_player_seek_frame(qtn_player *p, uint64_t frame);
/* Fills the seek index for the first pass (to the last row, then once round
 * the loop, or to a nearer end) now, by rendering it, so that later seeks
 * there render at most one spacing. The position, its exactness and a pending
 * stepped seek are kept, interrupted or not. QTN_EINTR when interrupted. */
QTN_API int qtn_player_prepare_seeks(qtn_player *p);
/* The same seek in steps, for a caller that cannot wait, such as a page's
 * script: qtn_player_seek_begin sets the target (nothing is rendered yet),
 * then each qtn_player_seek_continue renders at most `max_frames` frames
 * toward it and returns 1 while there is more to do, 0 once the player is at
 * the target, or a negative code. While a stepped seek is pending,
 * qtn_player_render returns 0 and qtn_player_seeking 1; any other seek,
 * load or unload drops it (qtn_player_prepare_seeks keeps it). */
QTN_API int qtn_player_seek_begin(qtn_player *p, uint64_t frame);
QTN_API int qtn_player_seek_continue(qtn_player *p, size_t max_frames);
QTN_API int qtn_player_seeking(const qtn_player *p);
/* Makes a qtn_player_seek_frame or qtn_player_prepare_seeks now running on
 * another thread return QTN_EINTR soon (within one 2048-frame slice). Safe
 * from any thread at any time; a seek that starts later is not affected. */
QTN_API void qtn_player_interrupt(qtn_player *p);

/* Starts an exact seek to `frame` (as qtn_player_seek_frame defines
 * exactness) and returns at once. A copy of the engine renders from the
 * nearest checkpoint to the target on the player's own worker thread (made
 * at the first call), while qtn_player_render plays on from where it is;
 * the first render after the worker is done continues from the target (the
 * hand-over is one copy of plain state, made at the start of that render).
 * A target at or past a finite play's end ends the play, with nothing
 * rendered. Another seek_async, any other seek, a restore, a load,
 * unload or qtn_player_seek_cancel cancels a pending one: the play then goes
 * on where it is. A pending stepped seek is dropped when a render takes
 * this one over. A mute, fold or instrument change while it is pending takes effect
 * from the target on, as a key pressed during play does. Control thread,
 * while another thread renders. 0; QTN_EINVAL for a live song (its rows are
 * the caller's, not a song's); QTN_ENOSONG; QTN_ENOMEM when no thread could
 * be started (a build without threads: use qtn_player_seek_begin). */
QTN_API int qtn_player_seek_async(qtn_player *p, uint64_t frame);
/* 1 while a seek_async has not yet been taken over by a render, else 0.
 * Any thread. */
QTN_API int qtn_player_seek_pending(const qtn_player *p);
/* Cancels a pending seek_async at once (the worker drops it within one
 * 2048-frame slice); a render that has already begun taking it over ends
 * first. Control thread. */
QTN_API void qtn_player_seek_cancel(qtn_player *p);

/* The engine's state at the current position as bytes: everything the sound
 * from here on depends on besides the song, the instrument, the mutes and
 * the fold (voices, filters, rows, tick countdown, play time, the position
 * and whether it is exact). For a seek made in another player of the same
 * song at the same rate (a page's worker): save there, restore here. The
 * bytes hold for this build of the library only; equal states give equal
 * bytes. */
QTN_API size_t qtn_player_state_size(void);
/* Writes qtn_player_state_size() bytes to `out` (`size` must be that).
 * Owner thread (the renderer, or the control thread under its lock).
 * 0, QTN_EINVAL or QTN_ENOSONG. */
QTN_API int qtn_player_save_state(const qtn_player *p, void *out, size_t size);
/* Moves the player to the state in `in` (saved from a player of the same
 * song and output rate; anything else, such as bytes out of any state's
 * range, gets QTN_EINVAL and changes nothing), dropping a pending stepped
 * seek and cancelling a pending seek_async. The position is exact only for
 * an exact state saved by this process: bytes from elsewhere restore as a
 * jump (qtn_player_seek_row's kind), which plays the same but is kept out
 * of the seek index. Owner thread (the renderer). 0, QTN_EINVAL or
 * QTN_ENOSONG. */
QTN_API int qtn_player_restore_state(qtn_player *p, const void *in, size_t size);

/* Live play, for an instrument: the rows come from the caller, one per
 * tick, rather than from a song file. Replaces the song, as a load does,
 * by a live one of `voices` (1 .. 8) voices ticking `tick_rate` times a
 * second by a song's rule (at most QTN_PLAYER_RATE; other output rates
 * keep the player's tempo); its row starts silent and it plays forever.
 * Allocates: call it outside the audio path. */
QTN_API int qtn_player_live_start(qtn_player *p, unsigned voices, unsigned tick_rate);
/* Sets the row that the next ticks play: voices * 6 bytes in a song file's
 * row order (pitch word low byte first, pulse width, waveform, volume,
 * cutoff). A render and this call are made by the same thread, or under the
 * caller's lock. Never allocates, locks or blocks. QTN_EINVAL without a live
 * song or for another size. */
QTN_API int qtn_player_live_row(qtn_player *p, const uint8_t *row, size_t size);
/* Frames the next render makes before the next tick fetches its row; 0
 * when its first frame ticks first. A live instrument renders up to there,
 * sets the row, and renders on. 0 without a song. */
QTN_API uint64_t qtn_player_frames_to_tick(const qtn_player *p);

/* Mutes (on != 0) or unmutes voice `voice` (0 .. 7) from the first tick of
 * the next render on. */
QTN_API int qtn_player_mute(qtn_player *p, unsigned voice, int on);
/* 1 when muted, 0 when not, QTN_EINVAL for a bad voice. */
QTN_API int qtn_player_muted(const qtn_player *p, unsigned voice);
/* Folds the pulse widths (on != 0) from the first tick of the next render on. */
QTN_API int qtn_player_set_fold(qtn_player *p, int on);
QTN_API int qtn_player_fold(const qtn_player *p);

/* The instrument: two banks of eight harmonic weights (0 .. 63: bits 0-4 the
 * magnitude, bit 5 inverts), each building one 256-sample wave from a source
 * wave. Each call is one of the window player's keys and rebuilds the waves,
 * which the sound takes on at the start of the next render. */
QTN_API int qtn_player_load_preset(qtn_player *p, int preset);          /* 0 .. 2: keys x, c, v */
QTN_API int qtn_player_randomise_bank(qtn_player *p, int bank);         /* 0 lower, 1 upper: e, r */
QTN_API int qtn_player_clear_bank(qtn_player *p, int bank);             /* q, w */
QTN_API int qtn_player_swap_banks(qtn_player *p);                       /* t */
QTN_API int qtn_player_step_harmonic(qtn_player *p, int harmonic, int down); /* 0 .. 7 in the edit bank: 1-8, Shift lowers */
QTN_API int qtn_player_toggle_edit_bank(qtn_player *p);                 /* Space */
QTN_API int qtn_player_set_source_wave(qtn_player *p, int bank, int shifted); /* sine (0) or shifted sine (1): s, a, f, d */
/* Copies the 16 weights (lower bank first) to `weights`; returns the edit
 * bank (0 lower, 1 upper) or QTN_EINVAL. */
QTN_API int qtn_player_weights(const qtn_player *p, uint8_t weights[16]);

/* Sets all 16 weights (each 0 .. 63; lower bank first) and rebuilds the
 * waves: an instrument restored from saved settings. QTN_EINVAL for a
 * weight above 63. */
QTN_API int qtn_player_set_weights(qtn_player *p, const uint8_t weights[16]);
/* The source wave of `bank` (0 lower, 1 upper): 0 the sine, 1 the shifted
 * sine; QTN_EINVAL for a bad bank. */
QTN_API int qtn_player_source_wave(const qtn_player *p, int bank);

typedef struct qtn_voice_state {
  unsigned note;       /* 0 .. 255: the row's note (pitch (256 + note) * 2^octave / 16 Hz) */
  unsigned octave;     /* 0 .. 7 */
  int noise;           /* noise mode */
  unsigned volume;     /* 0 .. 255 as sounding (0 while muted) */
  unsigned row_volume; /* 0 .. 255 as the row gives it */
  unsigned pulse;      /* 0 .. 255 pulse width in use */
  unsigned cutoff;     /* 0 .. 255 */
  int muted;
} qtn_voice_state;
/* The registers of voice `voice` as the last tick set them (for meters). */
QTN_API int qtn_player_voice(const qtn_player *p, unsigned voice, qtn_voice_state *out);
/* Copies up to `max` of the left samples of the last render step (at most
 * 2048 frames; the step a render ends with) to `left`; returns how many. */
QTN_API size_t qtn_player_scope(const qtn_player *p, int16_t *left, size_t max);
/* Play time in 1/300000 s since the player started, capped, as the window
 * player shows it (it carries over from song to song). */
QTN_API uint32_t qtn_player_play_time(const qtn_player *p);

/* Everything a screen of the player draws, read in one call. */
typedef struct qtn_voice_snapshot {
  /* The row as the last tick fetched it. */
  unsigned pitch_word;   /* the 16-bit pitch word: note, octave, noise, levels */
  unsigned note;         /* 0 .. 255 */
  unsigned octave;       /* 0 .. 7 */
  int noise;
  unsigned left_level;   /* level codes 0 .. 3: 0 loudest, 3 silent */
  unsigned right_level;
  unsigned row_pulse;    /* 0 .. 255 pulse width */
  unsigned waveform;     /* 0 .. 255: 0 the pulse split, else an even split */
  unsigned row_volume;   /* 0 .. 255 */
  unsigned row_cutoff;   /* 0 .. 255 */
  /* The registers as sounding: after mutes and fold. */
  unsigned volume;
  unsigned pulse;
  unsigned cutoff;
  unsigned left_shift;   /* the mixer's right shift of each side: level and attenuation; 16 is silence */
  unsigned right_shift;
  uint32_t increment;    /* phase increment per frame */
  uint32_t phase;
  unsigned filter_level; /* the low-pass filter's output, 0 .. 255 */
  int muted;
} qtn_voice_snapshot;

typedef struct qtn_snapshot {
  unsigned output_rate;
  int loaded;            /* a song is loaded; the song fields below are 0 without one */
  uint64_t position;     /* as qtn_player_position */
  uint32_t row;          /* the row the next tick plays */
  uint32_t play_time;    /* as qtn_player_play_time */
  unsigned voices;       /* the song's voice count */
  qtn_voice_snapshot voice[QTN_MAX_VOICES];
  uint8_t waves[2][QTN_WAVE_SIZE];  /* the instrument: lower and upper wave, 128 is zero */
  uint8_t weights[16];   /* harmonic weights, lower bank first */
  int edit_bank;         /* 0 lower, 1 upper */
  int fold;
  uint32_t scope_frames; /* left samples of the last render step in scope[] */
  int16_t scope[QTN_SCOPE_FRAMES];
} qtn_snapshot;
/* Fills *out with the player as the last render, load or seek left it:
 * one consistent record even while another thread renders. Each render
 * publishes its state whole, and the snapshot takes the latest one (three
 * records passed between the two threads: neither ever waits), with the
 * instrument, fold and mutes as they are now. */
QTN_API int qtn_player_snapshot(const qtn_player *p, qtn_snapshot *out);

#ifdef __cplusplus
}
#endif

#endif /* QTN_H */
