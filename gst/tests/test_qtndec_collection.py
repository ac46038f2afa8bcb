"""qtndec for whole collections: a stop is never held up by a far seek,
and a fade ends the play in silence and leaves every frame before it exact.
(The ReplayGain tags, which follow while the song plays: test_qtndec_live.)"""

import time
import unittest

import gstcase
import gstdrive
from gstcase import RATE, FRAME_BYTES, song_path
from gstdrive import Gst, SECOND


class Collection(gstcase.Case):
    def test_a_stop_during_a_far_seek_returns_at_once(self):
        pipeline = gstdrive.Pipeline(self, f"filesrc location={song_path('first_light.qtn')} ! qtndec loops=-1 "
                                           "! fakesink sync=false")
        pipeline.pause()
        flags = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE
        twenty_hours = 20 * 3600 * SECOND
        started = time.monotonic()
        self.assertTrue(pipeline.pipeline.seek_simple(Gst.Format.TIME, flags, twenty_hours))
        seek_returned = time.monotonic() - started
        # The seek renders for minutes before it prerolls again: still under way.
        self.assertIsNone(pipeline.bus.timed_pop_filtered(300 * Gst.MSECOND, Gst.MessageType.ASYNC_DONE))
        started = time.monotonic()
        pipeline.pipeline.set_state(Gst.State.NULL)
        stopped = time.monotonic() - started
        print(f"a 20-hour seek returned in {seek_returned * 1000:.0f} ms; set_state(NULL) during it: "
              f"{stopped * 1000:.0f} ms")
        # 200 ms on a quiet machine; the bounds leave room for a busy one.
        self.assertLess(seek_returned, 1.0)
        self.assertLess(stopped, 1.0)

    def test_fade_ends_in_silence_and_leaves_the_rest_exact(self):
        song = song_path("harbour_lights.qtn")
        expected = self.render(song, "--loops", "0")
        pipeline = gstdrive.Pipeline(self, f"filesrc location={song} ! qtndec loops=0 fade=2.5 "
                                           "! appsink name=sink sync=false")
        pipeline.play()
        data, _ = pipeline.pull()
        self.assertEqual(len(data), len(expected))
        fade_start = len(expected) - int(2.5 * RATE) * FRAME_BYTES
        self.assertSameAudio(data[:fade_start], expected[:fade_start])
        self.assertEqual(data[-FRAME_BYTES:], bytes(FRAME_BYTES))
        self.assertNotEqual(data[fade_start:fade_start + RATE * FRAME_BYTES], bytes(RATE * FRAME_BYTES))


if __name__ == "__main__":
    unittest.main()
