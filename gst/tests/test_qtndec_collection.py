"""qtndec for whole collections: a stop is never held up by a far seek,
a fade ends the play in silence and leaves every frame before it exact,
and the ReplayGain tags reach a player's discoverer."""

import re
import subprocess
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

    def test_replaygain_tags_in_the_discoverer(self):
        gains = {}
        for name in ("night_drive.qtn", "first_light.qtn"):
            with self.subTest(name):
                status, out, err = self.run_process(["gst-discoverer-1.0", "-v", song_path(name)])
                self.assertEqual(status, 0, err)
                text = out.decode()
                gain = re.search(r"replaygain track gain: (-?[0-9.]+)", text)
                peak = re.search(r"replaygain track peak: ([0-9.]+)", text)
                self.assertIsNotNone(gain, text)
                self.assertIsNotNone(peak, text)
                self.assertTrue(0 < float(peak.group(1)) < 2)
                gains[name] = float(gain.group(1))
        # Two songs mastered apart get gains apart.
        self.assertNotAlmostEqual(gains["night_drive.qtn"], gains["first_light.qtn"], places=1)


if __name__ == "__main__":
    unittest.main()
