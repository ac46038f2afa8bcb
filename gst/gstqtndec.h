/* qtndec: a .qtn song in, the engine's stereo S16LE stream out.
 *
 * A song is small and its sound depends on the whole file, so the element
 * collects the file from upstream (refusing it as soon as the header shows
 * it cannot be played) and, at upstream's end of stream, renders it from
 * its own streaming thread. Seeks are the element's own: the song is in
 * memory, so nothing upstream is asked to move. */
#ifndef GST_QTN_DEC_H
#define GST_QTN_DEC_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_QTN_DEC (gst_qtn_dec_get_type())
G_DECLARE_FINAL_TYPE(GstQtnDec, gst_qtn_dec, GST, QTN_DEC, GstElement)

GST_ELEMENT_REGISTER_DECLARE(qtndec);

G_END_DECLS

#endif /* GST_QTN_DEC_H */
