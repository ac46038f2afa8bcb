/* The qtn plugin: a type finder for .qtn songs (audio/x-qtn) and qtndec,
 * which renders them with the engine. */
#include <string.h>

#include <gst/gst.h>

#include "gstqtndec.h"
#include "qtn.h"

#define QTN_FLAG_VOICES 0x0f
/* Bits the loader never reads (5 and 7); it plays a song that sets them as
 * one that does not, so they only weaken the guess. */
#define QTN_FLAG_UNREAD 0xa0

/* The magic "ORB" makes a song, and a flags byte whose voice count is 1 to 8
 * a likely one. Whatever the loader would refuse (even the voice count, or
 * a file that ends within its header) still goes to qtndec, at a lower
 * probability, so that the error names the reason instead of "unknown
 * type". */
static void qtn_type_find(GstTypeFind *find, gpointer user_data) {
  (void)user_data;
  const guint8 *magic = gst_type_find_peek(find, 0, 3);
  if (magic == NULL || memcmp(magic, "ORB", 3) != 0) return;
  const guint8 *start = gst_type_find_peek(find, 0, 4);
  const guint voices = start == NULL ? 0 : start[3] & QTN_FLAG_VOICES;
  guint probability = GST_TYPE_FIND_POSSIBLE;
  if (voices >= 1 && voices <= QTN_MAX_VOICES)
    probability = (start[3] & QTN_FLAG_UNREAD) ? GST_TYPE_FIND_LIKELY : GST_TYPE_FIND_NEARLY_CERTAIN;
  const guint8 *header = gst_type_find_peek(find, 0, QTN_HEADER_SIZE);
  const guint64 length = gst_type_find_get_length(find);
  if (probability != GST_TYPE_FIND_POSSIBLE && header != NULL && length > 0) {
    if (qtn_probe(header, QTN_HEADER_SIZE, length) != QTN_OK) probability = GST_TYPE_FIND_LIKELY;
    else if (probability == GST_TYPE_FIND_NEARLY_CERTAIN) probability = GST_TYPE_FIND_MAXIMUM;
  }
  GstCaps *caps = gst_caps_new_empty_simple("audio/x-qtn");
  gst_type_find_suggest(find, probability, caps);
  gst_caps_unref(caps);
}

static gboolean plugin_init(GstPlugin *plugin) {
  GstCaps *caps = gst_caps_new_empty_simple("audio/x-qtn");
  gboolean ok = gst_type_find_register(plugin, "audio/x-qtn", GST_RANK_PRIMARY, qtn_type_find, "qtn", caps, NULL, NULL);
  gst_caps_unref(caps);
  return ok && GST_ELEMENT_REGISTER(qtndec, plugin);
}

/* GStreamer's macro leaves the descriptor's reserved padding to the
 * compiler's zeroing, which -Wextra reports. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qtn, "Plays .qtn synthesizer songs", plugin_init,
                  QTN_PLUGIN_VERSION, "MIT/X11", "rodizar", "rodizar")
#pragma GCC diagnostic pop
