"""qtndec's ReplayGain measurement never holds the pipeline for long: a
10-hour song prerolls at once and a stop during its preroll or its
measurement returns at once; a song measured quickly has its gain in the
tags gst-discoverer-1.0 reads at preroll; the gain, equal to `qtntool info
--loudness`, comes once, before the end of stream."""

import math
import re
import struct
import time
import unittest

import gstcase
import gstdrive
from gstcase import QTNTOOL, song_path
from gstdrive import Gst, SECOND

# A generous bound for a shared machine: each takes some 30 ms here. Before
# the measurement had its thread, the preroll and a stop during it took
# half a minute each.
PROMPT = 2.0


def short_rows(voices, count=100):
    """Interleaved rows of 50 a second, a voice's notes walking up: with the
    loop from row 0, a default length of four seconds."""
    rows = b""
    for r in range(count):
        for v in range(voices):
            pitch = (r * 7 + v * 40) % 256 | (3 + v % 3) << 8 | (v % 3) << 12
            rows += struct.pack("<HBBBB", pitch, (r * 3 + v * 50) % 256, v % 2, 255 - (r % 25) * 8, (r * 5) % 256)
    return rows


class Live(gstcase.Case):
    def long_song(self):
        """A packed song of one voice at one row a second: 10 hours of a
        note every eight seconds, a few dozen bytes."""
        comment = b"Ten hours. One voice."
        header = b"ORB" + bytes([0x11]) + struct.pack("<HIHI", 1, 0, len(comment), 0)
        note = bytes([0x41, 0x00, 0xFF, 0x80, 0xFF, 0x80])
        rows = (note + bytes(6 * 7)) * (10 * 3600 // 8)
        plain = gstcase.write(self.path("plain.qtn"), header + comment + rows)
        packed = self.path("long.qtn")
        status, _, err = self.run_process([QTNTOOL, "pack", plain, packed])
        self.assertEqual(status, 0, err)
        self.assertLess(len(gstcase.read(packed)), 4096)
        return packed

    def tag_messages(self, pipeline, until):
        """The tag lists posted until a message of type `until`."""
        lists = []
        while True:
            message = pipeline.wait(Gst.MessageType.TAG | until)
            if message.type != Gst.MessageType.TAG:
                return lists
            lists.append(message.parse_tag())

    def test_a_long_song_prerolls_at_once_and_stops_at_once(self):
        song = self.long_song()
        description = f"filesrc location={song} ! qtndec ! fakesink sync=true"
        # A stop issued 1.5 s after the pause: the song is loaded by then,
        # and the measurement under way (it used to hold the preroll).
        pipeline = gstdrive.Pipeline(self, description)
        pipeline.pipeline.set_state(Gst.State.PAUSED)
        time.sleep(1.5)
        started = time.monotonic()
        pipeline.pipeline.set_state(Gst.State.NULL)
        stopped_in_preroll = time.monotonic() - started
        # A preroll, with the song's tags but no gain yet; then a stop while
        # the measurement (seconds long) runs.
        pipeline = gstdrive.Pipeline(self, description)
        started = time.monotonic()
        pipeline.pipeline.set_state(Gst.State.PAUSED)
        tags = self.tag_messages(pipeline, Gst.MessageType.ASYNC_DONE)
        prerolled = time.monotonic() - started
        started = time.monotonic()
        pipeline.pipeline.set_state(Gst.State.NULL)
        stopped_measuring = time.monotonic() - started
        print(f"10-hour song: preroll {prerolled * 1000:.0f} ms; NULL during preroll {stopped_in_preroll * 1000:.0f} "
              f"ms, during the measurement {stopped_measuring * 1000:.0f} ms")
        self.assertEqual(tags[0].get_string(Gst.TAG_TITLE), (True, "Ten hours"))
        self.assertFalse(any(t.get_double(Gst.TAG_TRACK_GAIN)[0] for t in tags))
        self.assertLess(prerolled, PROMPT)
        self.assertLess(stopped_in_preroll, PROMPT)
        self.assertLess(stopped_measuring, PROMPT)

    def test_the_gain_follows_the_tags_and_comes_before_the_end(self):
        gains = {}
        for name in ("night_drive.qtn", "first_light.qtn"):
            with self.subTest(name):
                song = song_path(name)
                status, out, err = self.run_process([QTNTOOL, "info", "--loudness", song])
                self.assertEqual(status, 0, err)
                lufs = float(re.search(r"loudness: +(-?[0-9.]+) LUFS", out.decode()).group(1))
                dbtp = float(re.search(r"true peak: +(-?[0-9.]+) dBTP", out.decode()).group(1))
                pipeline = gstdrive.Pipeline(self, f"filesrc location={song} ! qtndec ! fakesink sync=false")
                pipeline.play()
                tags = self.tag_messages(pipeline, Gst.MessageType.EOS)
                with_gain = [t for t in tags if t.get_double(Gst.TAG_TRACK_GAIN)[0]]
                self.assertEqual(len(with_gain), 1, tags)
                gain = with_gain[0].get_double(Gst.TAG_TRACK_GAIN)[1]
                peak = with_gain[0].get_double(Gst.TAG_TRACK_PEAK)[1]
                self.assertAlmostEqual(gain, -18 - lufs, delta=0.006)
                self.assertAlmostEqual(20 * math.log10(peak), dbtp, delta=0.006)
                self.assertEqual(with_gain[0].get_double(Gst.TAG_REFERENCE_LEVEL), (True, 89.0))
                # The gain's tags are the song's tags and more.
                self.assertEqual(with_gain[0].get_string(Gst.TAG_AUDIO_CODEC), (True, "QTN synthesizer song"))
                gains[name] = gain
        self.assertNotAlmostEqual(gains["night_drive.qtn"], gains["first_light.qtn"], places=1)

    def test_a_quickly_measured_song_has_its_gain_at_preroll(self):
        # Songs of four seconds, which measure in milliseconds: a library
        # scan, which only prerolls, reads their gain.
        gains = {}
        for voices in (1, 3):
            with self.subTest(voices=voices):
                song = self.path(f"short{voices}.qtn")
                gstcase.write(song, gstcase.header(0x10 | voices, comment_length=5) + b"Short" + short_rows(voices))
                status, out, err = self.run_process([QTNTOOL, "info", "--loudness", song])
                self.assertEqual(status, 0, err)
                lufs = float(re.search(r"loudness: +(-?[0-9.]+) LUFS", out.decode()).group(1))
                dbtp = float(re.search(r"true peak: +(-?[0-9.]+) dBTP", out.decode()).group(1))
                status, out, err = self.run_process(["gst-discoverer-1.0", "-v", song])
                self.assertEqual(status, 0, err)
                text = out.decode()
                gain = re.search(r"^ +replaygain track gain: (-?[0-9.]+)$", text, re.M)
                peak = re.search(r"^ +replaygain track peak: ([0-9.]+)$", text, re.M)
                self.assertTrue(gain and peak, text)
                self.assertAlmostEqual(float(gain.group(1)), -18 - lufs, delta=0.006)
                self.assertAlmostEqual(20 * math.log10(float(peak.group(1))), dbtp, delta=0.006)
                self.assertRegex(text, r"\n +replaygain reference level: 89\n")
                self.assertRegex(text, r"\n +title: Short\n")
                gains[voices] = float(gain.group(1))
        self.assertNotAlmostEqual(gains[1], gains[3], places=1)

    def test_replaygain_off_sends_no_gain(self):
        pipeline = gstdrive.Pipeline(self, f"filesrc location={song_path('first_light.qtn')} ! qtndec replaygain=false "
                                           "! fakesink sync=false")
        pipeline.play()
        tags = self.tag_messages(pipeline, Gst.MessageType.EOS)
        self.assertTrue(tags)
        self.assertFalse(any(t.get_double(Gst.TAG_TRACK_GAIN)[0] for t in tags))

    def test_a_seek_or_a_stop_at_the_end_does_not_wait_for_the_gain(self):
        # One second of the 10-hour song: its end waits for the measurement,
        # which renders 30 minutes of it; a seek and a stop come first.
        pipeline = gstdrive.Pipeline(self, f"filesrc location={self.long_song()} ! qtndec ! fakesink sync=false")
        pipeline.pause()
        pipeline.seek(0, SECOND)
        pipeline.play()
        time.sleep(1.0)
        self.assertIsNone(pipeline.bus.pop_filtered(Gst.MessageType.EOS), "the measurement ended first")
        started = time.monotonic()
        pipeline.seek(0, SECOND // 2)
        sought = time.monotonic() - started
        # At the end again: a seek without a flush.
        time.sleep(0.5)
        started = time.monotonic()
        self.assertTrue(pipeline.pipeline.seek(1.0, Gst.Format.TIME, Gst.SeekFlags.ACCURATE, Gst.SeekType.SET, 0,
                                               Gst.SeekType.SET, SECOND // 4))
        sought_without_flush = time.monotonic() - started
        started = time.monotonic()
        pipeline.pipeline.set_state(Gst.State.NULL)
        stopped = time.monotonic() - started
        print(f"at the end, waiting for the gain: a seek took {sought * 1000:.0f} ms, one without a flush "
              f"{sought_without_flush * 1000:.0f} ms, a stop {stopped * 1000:.0f} ms")
        self.assertLess(sought, PROMPT)
        self.assertLess(sought_without_flush, PROMPT)
        self.assertLess(stopped, PROMPT)


if __name__ == "__main__":
    unittest.main()
