/* qtndec: collects a .qtn file, then renders it with the engine (qtn.h).
 *
 * Threads. The sink pad's streaming thread collects the file into one
 * block of memory and, at upstream's end of stream, starts the source pad's task,
 * which owns the player: it builds it at the negotiated rate, renders and
 * pushes. Seeks run on the caller's thread under the source pad's stream
 * lock, with the task paused. Properties and the values that queries read
 * (rate, length, position) are under the object lock; the task hands
 * property changes to the player itself, so no other thread touches it.
 * The ReplayGain measurement runs on a thread of its own from the moment
 * the song is here. Before the first buffer the task waits for it, up to
 * PREROLL_GAIN_WAIT_US after the song came, so that a song measured that
 * quickly has its gain in its first tags, which a library scan (that only
 * prerolls) reads. Past that the task goes on without it: the task sends
 * the song's tags, and again with the gain when the measurement is done.
 * A seek, a flush or a change to READY ends the wait at once, and a change
 * to READY cancels the measurement. */
#include "gstqtndec.h"

#include <string.h>

#include <gst/audio/audio.h>

#include "loudness/loudness_c.h"
#include "qtn.h"

GST_DEBUG_CATEGORY_STATIC(qtn_dec_debug);
#define GST_CAT_DEFAULT qtn_dec_debug

#define DEFAULT_LOOPS 1
#define DEFAULT_MUTE 0
#define DEFAULT_FOLD_PULSE FALSE
#define DEFAULT_PRESET -1
#define DEFAULT_FADE 0.0
#define DEFAULT_REPLAYGAIN TRUE
#define MAX_PRESET 2
#define ALL_VOICES ((1u << QTN_MAX_VOICES) - 1)
#define BYTES_PER_FRAME 4
/* Each buffer holds 1/25 s: short enough for a quick flush, long enough
 * that a push per buffer costs nothing beside the rendering. */
#define BUFFERS_PER_SECOND 25
/* A seek renders this many frames per turn of the task: about a
 * millisecond, so that a flush or a stop waits no longer than that. */
#define SEEK_SLICE_FRAMES 65536
#define MAX_FADE_SECONDS 3600.0
/* How long after the song came the first buffer may wait for the gain: a
 * song measured by then has it in its first tags. A 3-minute song, which
 * takes longer to measure, prerolls this much later than it would without
 * the wait, and no more. */
#define PREROLL_GAIN_WAIT_US (250 * G_TIME_SPAN_MILLISECOND)
/* The measurement's bound (loudness.h's kMeasureLimitSeconds): a song
 * whose default length is longer gets no gain, so its preroll never waits. */
#define MEASURE_LIMIT_SECONDS 1800

enum { PROP_0, PROP_LOOPS, PROP_MUTE, PROP_FOLD_PULSE, PROP_PRESET, PROP_FADE, PROP_REPLAYGAIN };

/* What the properties changed since the task last looked. */
enum { CHANGED_MUTE = 1 << 0, CHANGED_FOLD = 1 << 1, CHANGED_LOOPS = 1 << 2, CHANGED_PRESET = 1 << 3, CHANGED_FADE = 1 << 4 };

struct _GstQtnDec {
  GstElement parent;
  GstPad *sinkpad;
  GstPad *srcpad;

  /* Properties: object lock. */
  gint loops;
  guint mute;
  gboolean fold_pulse;
  gint preset;
  gdouble fade; /* seconds */
  gboolean replaygain;
  guint changed;

  /* Collecting: the sink pad's streaming thread. The file goes straight
   * into one block (sized to the file when upstream tells its size), which
   * becomes `song`: upstream's buffers are let go as they come, and no
   * second copy is ever made beside the engine's. */
  guint8 *data;
  gsize size;
  gsize capacity;
  gboolean have_header;
  guint64 file_size; /* as upstream gives it; 0 when it does not know */
  gboolean refused;
  gboolean collected;

  /* Playing: the source pad's stream lock. */
  GstBuffer *song; /* the whole file, kept to load again at another rate */
  qtn_player *player;
  GstSegment segment;
  guint32 seqnum;
  gboolean send_segment;
  gboolean send_tags;
  gboolean discont;
  gboolean running; /* the task is to run: the song is here and not refused */
  gboolean gain_sent;

  /* The ReplayGain measurement: its thread and the song it holds are
   * started and joined by the element's own calls; the rest is under the
   * object lock, and `measured` is signalled on `measure_cond`. */
  GThread *measure_thread;
  GstBuffer *measure_song;
  gint measure_cancel; /* atomic; read by the measurement */
  GCond measure_cond;
  gboolean measuring;  /* started and not yet ended */
  gboolean measured;   /* ended with a gain for the whole default length */
  gint64 preroll_until; /* monotonic time until which the first buffer waits for the gain */
  gdouble gain, peak;
  guint wakes; /* counts seeks, which a task waiting for the gain must let in */

  /* Read by queries: object lock. */
  guint rate;
  guint64 frame;         /* the next frame to render */
  guint64 length_frames; /* the play's length; G_MAXUINT64 when endless */
};

G_DEFINE_TYPE(GstQtnDec, gst_qtn_dec, GST_TYPE_ELEMENT);
GST_ELEMENT_REGISTER_DEFINE(qtndec, "qtndec", GST_RANK_PRIMARY, GST_TYPE_QTN_DEC);

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-qtn"));

static GstCaps *qtn_dec_src_caps(void) {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
                             "channels", G_TYPE_INT, 2, "channel-mask", GST_TYPE_BITMASK, (guint64)0x3, "rate",
                             GST_TYPE_INT_RANGE, (gint)QTN_MIN_RATE, (gint)QTN_MAX_RATE, NULL);
}

static GstClockTime frames_to_time(guint64 frames, guint rate) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, (gint)rate);
}

/* Rounds up, so that the first buffer after a seek never starts before the
 * segment (a sink would clip the partial frame). */
static guint64 time_to_frames(GstClockTime time, guint rate) {
  return gst_util_uint64_scale_int_ceil(time, (gint)rate, GST_SECOND);
}

/* ---- errors ---------------------------------------------------------- */

static void qtn_dec_post_refusal(GstQtnDec *dec, int code) {
  if (code == QTN_ENOMEM) {
    GST_ELEMENT_ERROR(dec, RESOURCE, FAILED, ("Not enough memory for the song."), ("%s", qtn_strerror(code)));
  } else if (code == QTN_E_BAD_MAGIC) {
    GST_ELEMENT_ERROR(dec, STREAM, WRONG_TYPE, ("Cannot play this song: %s.", qtn_strerror(code)),
                      ("refusal code %d", code));
  } else {
    GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("Cannot play this song: %s.", qtn_strerror(code)),
                      ("refusal code %d", code));
  }
}

/* ---- collecting the file --------------------------------------------- */

/* The error message is the whole report: upstream is told only that no more
 * is wanted, since a flow error would make it post a second, vaguer error
 * ("Internal data stream error") after ours. */
static void qtn_dec_clear_data(GstQtnDec *dec) {
  g_free(dec->data);
  dec->data = NULL;
  dec->size = 0;
  dec->capacity = 0;
}

static GstFlowReturn qtn_dec_refuse(GstQtnDec *dec, int code) {
  dec->refused = TRUE;
  qtn_dec_clear_data(dec);
  qtn_dec_post_refusal(dec, code);
  return GST_FLOW_EOS;
}

/* Adds `buffer`'s bytes to the file. Once the header has passed, the block
 * takes the file's size at once when it is known; otherwise it grows by
 * half again. FALSE when the memory is not there. */
static gboolean qtn_dec_append(GstQtnDec *dec, GstBuffer *buffer) {
  const gsize size = gst_buffer_get_size(buffer);
  if (size > dec->capacity - dec->size) {
    gsize capacity = MAX(dec->size + size, dec->capacity + dec->capacity / 2);
    if (dec->have_header && dec->file_size >= dec->size + size) capacity = (gsize)dec->file_size;
    guint8 *grown = g_try_realloc(dec->data, capacity);
    if (grown == NULL) return FALSE;
    dec->data = grown;
    dec->capacity = capacity;
  }
  gst_buffer_extract(buffer, 0, dec->data + dec->size, size);
  dec->size += size;
  return TRUE;
}

static GstFlowReturn qtn_dec_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  GstQtnDec *dec = GST_QTN_DEC(parent);
  if (dec->refused || dec->collected) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  const guint64 total = dec->size + (guint64)gst_buffer_get_size(buffer);
  /* The header bounds the file; nothing past that bound is kept. */
  if (dec->have_header && qtn_probe(dec->data, QTN_HEADER_SIZE, total) == QTN_E_TOO_LARGE) {
    gst_buffer_unref(buffer);
    return qtn_dec_refuse(dec, QTN_E_TOO_LARGE);
  }
  const gboolean appended = qtn_dec_append(dec, buffer);
  gst_buffer_unref(buffer);
  if (!appended) return qtn_dec_refuse(dec, QTN_ENOMEM);
  if (dec->have_header || total < QTN_HEADER_SIZE) return GST_FLOW_OK;

  dec->have_header = TRUE;
  gint64 size = 0;
  if (gst_pad_peer_query_duration(pad, GST_FORMAT_BYTES, &size) && size > 0) dec->file_size = (guint64)size;
  /* With the file's size every refusal the header shows is final; without
   * it, a comment not yet all here is no reason to refuse. */
  const int code = qtn_probe(dec->data, QTN_HEADER_SIZE, dec->file_size > 0 ? dec->file_size : total);
  if (code != QTN_OK && (dec->file_size > 0 || code != QTN_E_TOO_SHORT)) return qtn_dec_refuse(dec, code);
  return GST_FLOW_OK;
}

static void qtn_dec_loop(GstPad *pad);
static void qtn_dec_start_measure(GstQtnDec *dec);

/* (Re)starts the task, with the stream lock held, unless the source pad is
 * being deactivated: that takes the stream lock before it stops the task
 * (see src_activate_mode), so a task is never left behind. */
static void qtn_dec_resume(GstQtnDec *dec) {
  GST_OBJECT_LOCK(dec->srcpad);
  const gboolean flushing = GST_PAD_IS_FLUSHING(dec->srcpad);
  GST_OBJECT_UNLOCK(dec->srcpad);
  if (dec->running && !flushing) gst_pad_start_task(dec->srcpad, (GstTaskFunction)qtn_dec_loop, dec->srcpad, NULL);
}

static void qtn_dec_start_task(GstQtnDec *dec) {
  GST_PAD_STREAM_LOCK(dec->srcpad);
  dec->running = TRUE;
  qtn_dec_resume(dec);
  GST_PAD_STREAM_UNLOCK(dec->srcpad);
}

static gboolean qtn_dec_sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstQtnDec *dec = GST_QTN_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      gst_event_unref(event);
      /* After a refusal the error ends the stream: an end of stream as well
       * would let the sinks preroll on it. */
      if (dec->refused || dec->collected) return TRUE;
      dec->collected = TRUE;
      if (dec->size > 0) {
        /* Spare room back, without a copy for a block this large. */
        guint8 *data = g_try_realloc(dec->data, dec->size);
        if (data != NULL) dec->data = data;
        dec->song = gst_buffer_new_wrapped(dec->data, dec->size);
        dec->data = NULL;
        dec->size = dec->capacity = 0;
      } else {
        dec->song = gst_buffer_new();
      }
      qtn_dec_start_measure(dec);
      qtn_dec_start_task(dec);
      return TRUE;
    case GST_EVENT_FLUSH_STOP:
      /* Upstream starts over: collect again. */
      if (!dec->collected) {
        qtn_dec_clear_data(dec);
        dec->have_header = FALSE;
        dec->refused = FALSE;
      }
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_STREAM_START:
      return gst_pad_push_event(dec->srcpad, event);
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_TAG:
      /* A byte stream's caps, segment and flushes are not the output's; the
       * output's are made when the song plays. */
      gst_event_unref(event);
      return TRUE;
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

/* ---- the player ------------------------------------------------------ */

static void qtn_dec_apply_mute(GstQtnDec *dec, guint mute) {
  for (unsigned voice = 0; voice < QTN_MAX_VOICES; ++voice) qtn_player_mute(dec->player, voice, (mute >> voice) & 1);
}

static void qtn_dec_set_length(GstQtnDec *dec, gint loops) {
  const guint64 length = loops < 0 ? G_MAXUINT64 : qtn_player_song_frames(dec->player, (uint64_t)loops);
  GST_OBJECT_LOCK(dec);
  dec->length_frames = length;
  GST_OBJECT_UNLOCK(dec);
}

/* Sets a seek going and gives the frame it lands on. The task renders its
 * way there in slices (qtn_dec_loop), so that neither the seek nor a
 * flush or a stop behind it waits for a far seek. */
static guint64 qtn_dec_seek_player(GstQtnDec *dec, qtn_player *player, guint64 frame) {
  GST_OBJECT_LOCK(dec);
  const gint loops = dec->loops;
  GST_OBJECT_UNLOCK(dec);
  qtn_player_seek_begin(player, frame);
  return loops < 0 ? frame : MIN(frame, qtn_player_song_frames(player, (uint64_t)loops));
}

static void qtn_dec_apply_fade(qtn_player *player, gdouble fade, guint rate) {
  qtn_player_set_fade(player, (uint64_t)(fade * rate + 0.5));
}

/* A new player at `rate` with the song and the properties, at `frame`. The
 * old one goes first: players made before the engine owns its state in
 * full must not overlap. */
static int qtn_dec_open_player(GstQtnDec *dec, guint rate, guint64 frame) {
  qtn_player_free(dec->player);
  dec->player = NULL;
  int code = QTN_OK;
  qtn_player *player = qtn_player_new(rate, &code);
  if (player == NULL) return code;
  dec->player = player;

  GST_OBJECT_LOCK(dec);
  const gint loops = dec->loops, preset = dec->preset;
  const guint mute = dec->mute;
  const gboolean fold = dec->fold_pulse;
  const gdouble fade = dec->fade;
  dec->changed = 0;
  GST_OBJECT_UNLOCK(dec);
  if (preset >= 0) qtn_player_load_preset(player, preset);
  qtn_dec_apply_mute(dec, mute);
  qtn_player_set_fold(player, fold);
  qtn_player_set_loops(player, loops);
  qtn_dec_apply_fade(player, fade, rate);

  GstMapInfo map;
  if (!gst_buffer_map(dec->song, &map, GST_MAP_READ)) return QTN_ENOMEM;
  code = qtn_player_load(player, map.data, map.size);
  gst_buffer_unmap(dec->song, &map);
  if (code != QTN_OK) return code;
  const guint64 at = frame > 0 ? qtn_dec_seek_player(dec, player, frame) : 0;
  GST_OBJECT_LOCK(dec);
  dec->rate = rate;
  dec->frame = at;
  GST_OBJECT_UNLOCK(dec);
  qtn_dec_set_length(dec, loops);
  return QTN_OK;
}

/* Hands property changes made while playing to the player. */
static void qtn_dec_apply_changes(GstQtnDec *dec) {
  GST_OBJECT_LOCK(dec);
  const guint changed = dec->changed;
  const gint loops = dec->loops, preset = dec->preset;
  const guint mute = dec->mute;
  const gboolean fold = dec->fold_pulse;
  const gdouble fade = dec->fade;
  const guint rate = dec->rate;
  dec->changed = 0;
  GST_OBJECT_UNLOCK(dec);
  if (changed == 0) return;
  if (changed & CHANGED_FADE) qtn_dec_apply_fade(dec->player, fade, rate);
  if (changed & CHANGED_MUTE) qtn_dec_apply_mute(dec, mute);
  if (changed & CHANGED_FOLD) qtn_player_set_fold(dec->player, fold);
  if ((changed & CHANGED_PRESET) && preset >= 0) qtn_player_load_preset(dec->player, preset);
  if (changed & CHANGED_LOOPS) {
    qtn_player_set_loops(dec->player, loops);
    qtn_dec_set_length(dec, loops);
    gst_element_post_message(GST_ELEMENT(dec), gst_message_new_duration_changed(GST_OBJECT(dec)));
  }
}

/* The rate downstream takes, nearest to the player's own; a new player
 * when it differs from the current one's, at the same point in time. */
static int qtn_dec_negotiate(GstQtnDec *dec) {
  GstCaps *caps = gst_pad_get_allowed_caps(dec->srcpad);
  if (caps == NULL) caps = gst_pad_get_pad_template_caps(dec->srcpad);
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    return QTN_ERATE;
  }
  caps = gst_caps_truncate(caps);
  caps = gst_caps_make_writable(caps);
  gst_structure_fixate_field_nearest_int(gst_caps_get_structure(caps, 0), "rate", QTN_PLAYER_RATE);
  caps = gst_caps_fixate(caps);
  gint rate = 0;
  gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);

  int code = QTN_OK;
  if (dec->player == NULL || (guint)rate != dec->rate) {
    /* The first player starts where a seek made before it put the segment. */
    const guint64 frame = dec->player == NULL ? time_to_frames(dec->segment.position, (guint)rate)
                                              : gst_util_uint64_scale_int(dec->frame, rate, (gint)dec->rate);
    code = qtn_dec_open_player(dec, (guint)rate, frame);
  }
  if (code == QTN_OK && !gst_pad_set_caps(dec->srcpad, caps)) code = QTN_ERATE;
  GST_DEBUG_OBJECT(dec, "negotiated %" GST_PTR_FORMAT ": %s", caps, qtn_strerror(code));
  gst_caps_unref(caps);
  return code;
}

/* ---- tags ------------------------------------------------------------ */

/* The song's title by the library's rule (qtn_title), as every client
 * tags it; NULL when it is empty. */
static gchar *qtn_dec_title(const gchar *comment) {
  gchar title[QTN_TITLE_BYTES];
  if (qtn_title(comment, title, sizeof title) == 0) return NULL;
  return g_strdup(title);
}

/* The song's tags; with the ReplayGain gain and peak once measured. */
static GstTagList *qtn_dec_tags(GstQtnDec *dec, gboolean with_gain) {
  GstTagList *tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "QTN synthesizer song", NULL);
  qtn_song_info info;
  if (qtn_player_info(dec->player, &info) == QTN_OK && info.comment_utf8[0] != '\0' &&
      g_utf8_validate(info.comment_utf8, -1, NULL)) {
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_COMMENT, info.comment_utf8, NULL);
    gchar *title = qtn_dec_title(info.comment_utf8);
    if (title != NULL) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title, NULL);
    g_free(title);
  }
  if (with_gain) {
    GST_OBJECT_LOCK(dec);
    const gdouble gain = dec->gain, peak = dec->peak;
    GST_OBJECT_UNLOCK(dec);
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_GAIN, gain, GST_TAG_TRACK_PEAK, peak,
                     GST_TAG_REFERENCE_LEVEL, 89.0, NULL);
  }
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  return tags;
}

/* ---- the ReplayGain measurement -------------------------------------- */

static gpointer qtn_dec_measure(gpointer data) {
  GstQtnDec *dec = GST_QTN_DEC(data);
  double gain = 0, peak = 0;
  int cut = 0, code = QTN_ENOMEM;
  GstMapInfo map;
  if (gst_buffer_map(dec->measure_song, &map, GST_MAP_READ)) {
    /* Measured at the player's own rate, whatever the output's: the exact
     * stream is what the gain describes. */
    code = qtn_loudness_replaygain_bounded(map.data, map.size, QTN_PLAYER_RATE, &dec->measure_cancel, &gain, &peak,
                                           &cut);
    gst_buffer_unmap(dec->measure_song, &map);
  }
  GST_DEBUG_OBJECT(dec, "measured: %s, gain %f, peak %f%s", qtn_strerror(code), gain, peak, cut ? ", cut" : "");
  GST_OBJECT_LOCK(dec);
  dec->measuring = FALSE;
  /* A gain for part of a song would be wrong for the rest: none at all. */
  dec->measured = code == QTN_OK && !cut;
  dec->gain = gain;
  dec->peak = peak;
  g_cond_broadcast(&dec->measure_cond);
  GST_OBJECT_UNLOCK(dec);
  return NULL;
}

/* Starts measuring the song just collected, when replaygain asks for it. */
static void qtn_dec_start_measure(GstQtnDec *dec) {
  GST_OBJECT_LOCK(dec);
  const gboolean wanted = dec->replaygain;
  GST_OBJECT_UNLOCK(dec);
  if (!wanted || gst_buffer_get_size(dec->song) == 0) return;
  g_atomic_int_set(&dec->measure_cancel, 0);
  dec->measure_song = gst_buffer_ref(dec->song);
  GST_OBJECT_LOCK(dec);
  dec->measuring = TRUE;
  dec->preroll_until = g_get_monotonic_time() + PREROLL_GAIN_WAIT_US;
  GST_OBJECT_UNLOCK(dec);
  dec->measure_thread = g_thread_try_new("qtndec-gain", qtn_dec_measure, dec, NULL);
  if (dec->measure_thread == NULL) {
    GST_WARNING_OBJECT(dec, "no thread for the ReplayGain measurement: no gain tags");
    gst_clear_buffer(&dec->measure_song);
    GST_OBJECT_LOCK(dec);
    dec->measuring = FALSE;
    GST_OBJECT_UNLOCK(dec);
  }
}

/* Cancels a measurement under way and waits for its thread, which stops
 * within one slice of rendering (a millisecond or so). */
static void qtn_dec_stop_measure(GstQtnDec *dec) {
  g_atomic_int_set(&dec->measure_cancel, 1);
  if (dec->measure_thread != NULL) {
    g_thread_join(dec->measure_thread);
    dec->measure_thread = NULL;
  }
  gst_clear_buffer(&dec->measure_song);
  GST_OBJECT_LOCK(dec);
  dec->measuring = FALSE;
  dec->measured = FALSE;
  GST_OBJECT_UNLOCK(dec);
}

/* The gain as tags, once, when it is measured and still wanted. */
static void qtn_dec_send_gain(GstQtnDec *dec) {
  if (dec->gain_sent) return;
  GST_OBJECT_LOCK(dec);
  const gboolean ready = dec->measured && dec->replaygain;
  GST_OBJECT_UNLOCK(dec);
  if (!ready) return;
  dec->gain_sent = TRUE;
  gst_pad_push_event(dec->srcpad, gst_event_new_tag(qtn_dec_tags(dec, TRUE)));
}

/* The task is to stop or pause: a stop or a seek wants the stream lock. */
static gboolean qtn_dec_task_called_off(GstQtnDec *dec) {
  GST_OBJECT_LOCK(dec->srcpad);
  const gboolean flushing = GST_PAD_IS_FLUSHING(dec->srcpad);
  GST_OBJECT_UNLOCK(dec->srcpad);
  return flushing || gst_pad_get_task_state(dec->srcpad) != GST_TASK_STARTED;
}

/* Waits for a measurement still under way until the monotonic time
 * `until`: at the end of the play with no limit, so that its tags come
 * before the end of stream (a measurement renders far faster than the
 * play); before the first buffer until the preroll's limit. FALSE when a
 * seek or a stop came first: the task then returns and is paused, or runs
 * again. A flushing seek and a stop set the pad flushing and then wake the
 * wait; a seek without a flush pauses the task only once the wait is over
 * (gst_pad_pause_task waits for the stream lock), so the wait also looks at
 * the task's state now and then. */
#define GAIN_WAIT_CHECK_US (20 * G_TIME_SPAN_MILLISECOND)
static gboolean qtn_dec_wait_for_gain(GstQtnDec *dec, gint64 until) {
  GST_OBJECT_LOCK(dec);
  const guint wakes = dec->wakes;
  gboolean called_off = FALSE;
  for (;;) {
    if (!dec->measuring) break;
    called_off = dec->wakes != wakes || qtn_dec_task_called_off(dec);
    const gint64 now = g_get_monotonic_time();
    if (called_off || now >= until) break;
    g_cond_wait_until(&dec->measure_cond, GST_OBJECT_GET_LOCK(dec), MIN(until, now + GAIN_WAIT_CHECK_US));
  }
  GST_OBJECT_UNLOCK(dec);
  return !called_off;
}

/* Before the first buffer: the gain, when it comes in time, goes with the
 * song's first tags. Not for a song past the measurement's bound, which
 * gets none. FALSE when a seek or a stop came first. */
static gboolean qtn_dec_wait_at_preroll(GstQtnDec *dec) {
  GST_OBJECT_LOCK(dec);
  const gint64 until = dec->preroll_until;
  GST_OBJECT_UNLOCK(dec);
  qtn_lengths lengths;
  if (qtn_player_lengths(dec->player, &lengths) != QTN_OK || lengths.default_seconds > MEASURE_LIMIT_SECONDS)
    return TRUE;
  const gint64 started = g_get_monotonic_time();
  const gboolean go_on = qtn_dec_wait_for_gain(dec, until);
  GST_DEBUG_OBJECT(dec, "waited %" G_GINT64_FORMAT " us for the gain at preroll", g_get_monotonic_time() - started);
  return go_on;
}

/* Lets a task waiting in qtn_dec_wait_for_gain look again at once. */
static void qtn_dec_wake(GstQtnDec *dec) {
  GST_OBJECT_LOCK(dec);
  ++dec->wakes;
  g_cond_broadcast(&dec->measure_cond);
  GST_OBJECT_UNLOCK(dec);
}

/* ---- the task -------------------------------------------------------- */

/* The seek's number on what follows it, so that the application can tell
 * the end of its segment from an earlier one. */
static void qtn_dec_number(GstQtnDec *dec, GstMessage *message, GstEvent *event) {
  if (dec->seqnum == GST_SEQNUM_INVALID) return;
  if (message != NULL) gst_message_set_seqnum(message, dec->seqnum);
  if (event != NULL) gst_event_set_seqnum(event, dec->seqnum);
}

static void qtn_dec_push_end(GstQtnDec *dec) {
  if (dec->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
    GstClockTime stop = dec->segment.stop;
    if (!GST_CLOCK_TIME_IS_VALID(stop)) stop = frames_to_time(dec->frame, dec->rate);
    GstMessage *message = gst_message_new_segment_done(GST_OBJECT(dec), GST_FORMAT_TIME, (gint64)stop);
    GstEvent *event = gst_event_new_segment_done(GST_FORMAT_TIME, (gint64)stop);
    qtn_dec_number(dec, message, event);
    gst_element_post_message(GST_ELEMENT(dec), message);
    gst_pad_push_event(dec->srcpad, event);
  } else {
    GstEvent *event = gst_event_new_eos();
    qtn_dec_number(dec, NULL, event);
    gst_pad_push_event(dec->srcpad, event);
  }
}

static void qtn_dec_loop(GstPad *pad) {
  GstQtnDec *dec = GST_QTN_DEC(GST_PAD_PARENT(pad));
  GstFlowReturn flow = GST_FLOW_OK;

  if (gst_pad_check_reconfigure(pad) || dec->player == NULL) {
    const gboolean first = dec->player == NULL;
    const int code = qtn_dec_negotiate(dec);
    if (code == QTN_ERATE) {
      gst_pad_mark_reconfigure(pad);
      flow = GST_PAD_IS_FLUSHING(pad) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
      goto pause;
    }
    if (code != QTN_OK) {
      qtn_dec_post_refusal(dec, code);
      qtn_player_free(dec->player);
      dec->player = NULL;
      dec->running = FALSE;
      gst_pad_pause_task(pad);
      return;
    }
    if (first) gst_element_post_message(GST_ELEMENT(dec), gst_message_new_duration_changed(GST_OBJECT(dec)));
  }
  qtn_dec_apply_changes(dec);
  if (qtn_player_seeking(dec->player)) {
    /* The task takes the stream lock back at once after each turn, so a
     * stop (which sets the pad flushing first) is let in by pausing. */
    GST_OBJECT_LOCK(pad);
    const gboolean flushing = GST_PAD_IS_FLUSHING(pad);
    GST_OBJECT_UNLOCK(pad);
    if (flushing) {
      gst_pad_pause_task(pad);
      return;
    }
    qtn_player_seek_continue(dec->player, SEEK_SLICE_FRAMES);
    return;
  }

  if (dec->send_segment) {
    GstEvent *event = gst_event_new_segment(&dec->segment);
    qtn_dec_number(dec, NULL, event);
    gst_pad_push_event(pad, event);
    dec->send_segment = FALSE;
  }
  if (dec->send_tags) {
    if (!qtn_dec_wait_at_preroll(dec)) return;
    GST_OBJECT_LOCK(dec);
    const gboolean with_gain = dec->measured && dec->replaygain;
    GST_OBJECT_UNLOCK(dec);
    gst_pad_push_event(pad, gst_event_new_tag(qtn_dec_tags(dec, with_gain)));
    dec->send_tags = FALSE;
    dec->gain_sent = with_gain;
  }
  qtn_dec_send_gain(dec);

  const guint rate = dec->rate;
  guint64 wanted = rate / BUFFERS_PER_SECOND;
  if (GST_CLOCK_TIME_IS_VALID(dec->segment.stop)) {
    const guint64 stop = time_to_frames(dec->segment.stop, rate);
    wanted = stop > dec->frame ? MIN(wanted, stop - dec->frame) : 0;
  }
  if (wanted == 0) goto end;

  GstBuffer *buffer = gst_buffer_new_allocate(NULL, wanted * BYTES_PER_FRAME, NULL);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  int16_t *samples = (int16_t *)map.data;
  const size_t frames = qtn_player_render(dec->player, samples, wanted);
  for (size_t i = 0; i < 2 * frames; ++i) samples[i] = GINT16_TO_LE(samples[i]);
  gst_buffer_unmap(buffer, &map);
  if (frames == 0) {
    gst_buffer_unref(buffer);
    goto end;
  }
  if (frames < wanted) gst_buffer_set_size(buffer, (gssize)(frames * BYTES_PER_FRAME));

  const guint64 first = dec->frame, next = first + frames;
  GST_BUFFER_OFFSET(buffer) = first;
  GST_BUFFER_OFFSET_END(buffer) = next;
  GST_BUFFER_PTS(buffer) = frames_to_time(first, rate);
  GST_BUFFER_DURATION(buffer) = frames_to_time(next, rate) - GST_BUFFER_PTS(buffer);
  if (dec->discont) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    dec->discont = FALSE;
  }
  GST_OBJECT_LOCK(dec);
  dec->frame = next;
  GST_OBJECT_UNLOCK(dec);
  dec->segment.position = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);

  flow = gst_pad_push(pad, buffer);
  if (flow != GST_FLOW_OK) goto pause;
  return;

end:
  if (!qtn_dec_wait_for_gain(dec, G_MAXINT64)) return;
  qtn_dec_send_gain(dec);
  GST_DEBUG_OBJECT(dec, "end at frame %" G_GUINT64_FORMAT, dec->frame);
  qtn_dec_push_end(dec);
  gst_pad_pause_task(pad);
  return;

pause:
  GST_DEBUG_OBJECT(dec, "pausing: %s", gst_flow_get_name(flow));
  gst_pad_pause_task(pad);
  if (flow == GST_FLOW_EOS) {
    qtn_dec_push_end(dec);
  } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(dec, flow);
    gst_pad_push_event(pad, gst_event_new_eos());
  }
}

/* ---- seeking and queries --------------------------------------------- */

static gboolean qtn_dec_seek(GstQtnDec *dec, GstEvent *event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate <= 0.0) return FALSE;

  const guint32 seqnum = gst_event_get_seqnum(event);
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent *flush_start = gst_event_new_flush_start();
    gst_event_set_seqnum(flush_start, seqnum);
    gst_pad_push_event(dec->srcpad, flush_start);
  }
  qtn_dec_wake(dec);
  gst_pad_pause_task(dec->srcpad);
  GST_PAD_STREAM_LOCK(dec->srcpad);

  GstSegment segment;
  gst_segment_copy_into(&dec->segment, &segment);
  GST_OBJECT_LOCK(dec);
  const guint64 length = dec->length_frames;
  GST_OBJECT_UNLOCK(dec);
  if (dec->player != NULL && length != G_MAXUINT64) segment.duration = frames_to_time(length, dec->rate);
  gst_segment_do_seek(&segment, rate, format, flags, start_type, (guint64)start, stop_type, (guint64)stop, NULL);
  /* A song not yet here starts at the segment's position when it comes.
   * The replay to the new position takes the properties as they are now. */
  if (dec->player != NULL) {
    qtn_dec_apply_changes(dec);
    const guint64 at = qtn_dec_seek_player(dec, dec->player, time_to_frames(segment.position, dec->rate));
    GST_OBJECT_LOCK(dec);
    dec->frame = at;
    GST_OBJECT_UNLOCK(dec);
    GST_DEBUG_OBJECT(dec, "seek to %" GST_TIME_FORMAT ": frame %" G_GUINT64_FORMAT, GST_TIME_ARGS(segment.position),
                     at);
  }
  gst_segment_copy_into(&segment, &dec->segment);
  dec->seqnum = seqnum;
  dec->send_segment = TRUE;
  dec->discont = TRUE;
  if (flags & GST_SEEK_FLAG_SEGMENT) {
    GstMessage *message = gst_message_new_segment_start(GST_OBJECT(dec), GST_FORMAT_TIME, (gint64)segment.position);
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(dec), message);
  }
  if (flush) {
    GstEvent *flush_stop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flush_stop, seqnum);
    gst_pad_push_event(dec->srcpad, flush_stop);
  }
  qtn_dec_resume(dec);
  GST_PAD_STREAM_UNLOCK(dec->srcpad);
  return TRUE;
}

static gboolean qtn_dec_src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstQtnDec *dec = GST_QTN_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    /* The whole song is here: upstream is never asked to move. */
    const gboolean done = qtn_dec_seek(dec, event);
    gst_event_unref(event);
    return done;
  }
  return gst_pad_event_default(pad, parent, event);
}

/* `frames` in `format` (TIME or DEFAULT, the frames themselves). */
static gboolean qtn_dec_frames_in(GstFormat format, guint64 frames, guint rate, gint64 *value) {
  if (format == GST_FORMAT_DEFAULT) *value = (gint64)frames;
  else if (format == GST_FORMAT_TIME) *value = (gint64)frames_to_time(frames, rate);
  else return FALSE;
  return TRUE;
}

static gboolean qtn_dec_src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  GstQtnDec *dec = GST_QTN_DEC(parent);
  GST_OBJECT_LOCK(dec);
  const guint rate = dec->rate;
  const guint64 frame = dec->frame, length = dec->length_frames;
  GST_OBJECT_UNLOCK(dec);
  GstFormat format;
  gint64 value;

  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION:
      gst_query_parse_duration(query, &format, NULL);
      if (rate == 0 || length == G_MAXUINT64 || !qtn_dec_frames_in(format, length, rate, &value)) return FALSE;
      gst_query_set_duration(query, format, value);
      return TRUE;
    case GST_QUERY_POSITION:
      gst_query_parse_position(query, &format, NULL);
      if (rate == 0 || !qtn_dec_frames_in(format, frame, rate, &value)) return FALSE;
      gst_query_set_position(query, format, value);
      return TRUE;
    case GST_QUERY_SEEKING:
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME) return FALSE;
      gst_query_set_seeking(query, format, rate != 0, 0,
                            rate == 0 || length == G_MAXUINT64 ? -1 : (gint64)frames_to_time(length, rate));
      return TRUE;
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

static gboolean qtn_dec_src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  if (!active) {
    qtn_dec_wake(GST_QTN_DEC(parent));
    /* The pad is flushing by now; waiting for the stream lock lets a start
     * already under way finish, so that this stop catches it. */
    GST_PAD_STREAM_LOCK(pad);
    GST_PAD_STREAM_UNLOCK(pad);
    return gst_pad_stop_task(pad);
  }
  return TRUE;
}

/* ---- the element ----------------------------------------------------- */

static void qtn_dec_reset(GstQtnDec *dec) {
  qtn_dec_stop_measure(dec);
  qtn_dec_clear_data(dec);
  dec->have_header = FALSE;
  dec->file_size = 0;
  dec->refused = FALSE;
  dec->collected = FALSE;
  gst_clear_buffer(&dec->song);
  qtn_player_free(dec->player);
  dec->player = NULL;
  gst_segment_init(&dec->segment, GST_FORMAT_TIME);
  dec->seqnum = GST_SEQNUM_INVALID;
  dec->send_segment = TRUE;
  dec->send_tags = TRUE;
  dec->gain_sent = FALSE;
  dec->discont = TRUE;
  dec->running = FALSE;
  GST_OBJECT_LOCK(dec);
  dec->rate = 0;
  dec->frame = 0;
  dec->length_frames = G_MAXUINT64;
  GST_OBJECT_UNLOCK(dec);
}

static GstStateChangeReturn qtn_dec_change_state(GstElement *element, GstStateChange transition) {
  GstQtnDec *dec = GST_QTN_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) qtn_dec_reset(dec);
  /* Before the pads stop: a task waiting for the gain is let go as soon
   * as the measurement sees this. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) g_atomic_int_set(&dec->measure_cancel, 1);
  GstStateChangeReturn result = GST_ELEMENT_CLASS(gst_qtn_dec_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) qtn_dec_reset(dec);
  return result;
}

static void qtn_dec_set_property(GObject *object, guint id, const GValue *value, GParamSpec *param) {
  GstQtnDec *dec = GST_QTN_DEC(object);
  GST_OBJECT_LOCK(dec);
  switch (id) {
    case PROP_LOOPS:
      dec->loops = g_value_get_int(value);
      dec->changed |= CHANGED_LOOPS;
      break;
    case PROP_MUTE:
      dec->mute = g_value_get_uint(value);
      dec->changed |= CHANGED_MUTE;
      break;
    case PROP_FOLD_PULSE:
      dec->fold_pulse = g_value_get_boolean(value);
      dec->changed |= CHANGED_FOLD;
      break;
    case PROP_PRESET:
      dec->preset = g_value_get_int(value);
      dec->changed |= CHANGED_PRESET;
      break;
    case PROP_FADE:
      dec->fade = g_value_get_double(value);
      dec->changed |= CHANGED_FADE;
      break;
    case PROP_REPLAYGAIN: dec->replaygain = g_value_get_boolean(value); break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
      break;
  }
  GST_OBJECT_UNLOCK(dec);
}

static void qtn_dec_get_property(GObject *object, guint id, GValue *value, GParamSpec *param) {
  GstQtnDec *dec = GST_QTN_DEC(object);
  GST_OBJECT_LOCK(dec);
  switch (id) {
    case PROP_LOOPS: g_value_set_int(value, dec->loops); break;
    case PROP_MUTE: g_value_set_uint(value, dec->mute); break;
    case PROP_FOLD_PULSE: g_value_set_boolean(value, dec->fold_pulse); break;
    case PROP_PRESET: g_value_set_int(value, dec->preset); break;
    case PROP_FADE: g_value_set_double(value, dec->fade); break;
    case PROP_REPLAYGAIN: g_value_set_boolean(value, dec->replaygain); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
  }
  GST_OBJECT_UNLOCK(dec);
}

static void qtn_dec_finalize(GObject *object) {
  GstQtnDec *dec = GST_QTN_DEC(object);
  qtn_dec_stop_measure(dec);
  g_cond_clear(&dec->measure_cond);
  qtn_player_free(dec->player);
  gst_clear_buffer(&dec->song);
  g_free(dec->data);
  G_OBJECT_CLASS(gst_qtn_dec_parent_class)->finalize(object);
}

static void gst_qtn_dec_class_init(GstQtnDecClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(qtn_dec_debug, "qtndec", 0, ".qtn song decoder");

  object_class->set_property = qtn_dec_set_property;
  object_class->get_property = qtn_dec_get_property;
  object_class->finalize = qtn_dec_finalize;
  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
  g_object_class_install_property(
      object_class, PROP_LOOPS,
      g_param_spec_int("loops", "Loops",
                       "Play to the last row, then this many times round the loop; -1 plays for ever (no duration)",
                       -1, G_MAXINT, DEFAULT_LOOPS, flags));
  g_object_class_install_property(
      object_class, PROP_MUTE,
      g_param_spec_uint("mute", "Mute", "Voices to mute, one bit each: bit 0 is voice 1 (0x5 mutes voices 1 and 3)", 0,
                        ALL_VOICES, DEFAULT_MUTE, flags));
  g_object_class_install_property(
      object_class, PROP_FOLD_PULSE,
      g_param_spec_boolean("fold-pulse", "Fold pulse", "Fold the pulse widths, as the player's Backspace key",
                           DEFAULT_FOLD_PULSE, flags));
  g_object_class_install_property(
      object_class, PROP_PRESET,
      g_param_spec_int("preset", "Preset",
                       "Harmonic preset 0, 1 or 2 loaded before playing (while playing: from then on); -1 keeps the "
                       "default instrument",
                       -1, MAX_PRESET, DEFAULT_PRESET, flags));
  g_object_class_install_property(
      object_class, PROP_FADE,
      g_param_spec_double("fade", "Fade",
                          "Seconds at the end of the play (loops) that fade to silence, scaled by the square of the "
                          "time left; every frame before them is the exact output. Nothing fades with loops=-1",
                          0.0, MAX_FADE_SECONDS, DEFAULT_FADE, flags));
  g_object_class_install_property(
      object_class, PROP_REPLAYGAIN,
      g_param_spec_boolean("replaygain", "ReplayGain",
                           "Measure the song's default length (EBU R128) on a thread of its own from when the "
                           "song is here, and send ReplayGain 2.0 track gain and peak tags (reference -18 LUFS): "
                           "with the song's first tags, before the first buffer, when the measurement ends within "
                           "250 ms of the song's arrival (the first buffer waits that long at most; a seek or a stop "
                           "ends the wait), else when done, before the end of stream; none for a song longer than "
                           "the measurement's bound (30 minutes). Read when the song arrives; the sound is not "
                           "changed",
                           DEFAULT_REPLAYGAIN, flags));

  element_class->change_state = qtn_dec_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  GstCaps *caps = qtn_dec_src_caps();
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  gst_element_class_set_static_metadata(element_class, "QTN song decoder", "Codec/Decoder/Audio",
                                        "Renders .qtn synthesizer songs as the player plays them", "rodizar");
}

static void gst_qtn_dec_init(GstQtnDec *dec) {
  dec->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(dec->sinkpad, qtn_dec_chain);
  gst_pad_set_event_function(dec->sinkpad, qtn_dec_sink_event);
  gst_element_add_pad(GST_ELEMENT(dec), dec->sinkpad);

  dec->srcpad = gst_pad_new_from_template(gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(dec), "src"), "src");
  gst_pad_set_event_function(dec->srcpad, qtn_dec_src_event);
  gst_pad_set_query_function(dec->srcpad, qtn_dec_src_query);
  gst_pad_set_activatemode_function(dec->srcpad, qtn_dec_src_activate_mode);
  gst_element_add_pad(GST_ELEMENT(dec), dec->srcpad);

  dec->loops = DEFAULT_LOOPS;
  dec->fade = DEFAULT_FADE;
  dec->replaygain = DEFAULT_REPLAYGAIN;
  dec->mute = DEFAULT_MUTE;
  dec->fold_pulse = DEFAULT_FOLD_PULSE;
  dec->preset = DEFAULT_PRESET;
  gst_segment_init(&dec->segment, GST_FORMAT_TIME);
  dec->seqnum = GST_SEQNUM_INVALID;
  dec->length_frames = G_MAXUINT64;
  g_cond_init(&dec->measure_cond);
}
