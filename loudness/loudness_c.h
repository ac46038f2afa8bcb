/* The song measure of loudness/loudness.h for C callers (the GStreamer
 * plugin). */
#ifndef QTN_LOUDNESS_C_H
#define QTN_LOUDNESS_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Measures the default length of the song file at `data` rendered at
 * `rate`: 0 with the ReplayGain 2.0 track gain (dB to -18 LUFS) and the
 * linear true peak, or the library's code for a refused song. */
int qtn_loudness_replaygain(const void *data, size_t size, unsigned rate, double *gain_db, double *peak);
/* The same, stopped soon (QTN_EINTR) once *cancel, read atomically from
 * another thread's writes, is not 0; *cut (when not NULL) is 1 when the song
 * was longer than the bound measured (loudness.h's kMeasureLimitSeconds). */
int qtn_loudness_replaygain_bounded(const void *data, size_t size, unsigned rate, const int *cancel, double *gain_db,
                                    double *peak, int *cut);

#ifdef __cplusplus
}
#endif

#endif
