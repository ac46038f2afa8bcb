"""Files qtndec cannot play end in a GStreamer error that names the reason
`qtntool info` gives, never a crash or a hang (played by gstrun.py, see
there why not by gst-launch-1.0); a file past the engine's size
limit is refused before it is read into memory; a play, a seek and a
refused file leave no object alive for the leaks tracer."""

import os
import random
import re
import resource
import struct
import subprocess
import sys
import unittest

import gstcase
from gstcase import header, song_path

MAX_ROW_BYTES = 256 * 1024 * 1024  # QTN_MAX_ROW_BYTES
GSTRUN = os.path.join(gstcase.HERE, "gstrun.py")


def rows(voices, count, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(6 * voices * count))


def malformed():
    """(name, file bytes): one case per refusal rule, and packed streams cut
    short."""
    body = rows(2, 10, 1)
    packed = gstcase.read(os.path.join(gstcase.PACKED, "tune4_packed.qtn"))
    data_offset = 16 + struct.unpack_from("<H", packed, 10)[0]
    cases = [
        ("empty", b""),
        ("header cut", header(0x12)[:15]),
        ("comment past the end", header(0x12, comment_length=100) + b"x" * 50),
        ("magic ORC", b"ORC" + header(0x12)[3:] + body),
        ("packed, unpacked size 0", header(0x52) + bytes([0x41, 0xD8, 0x03, 0x00])),
        ("packed, stream short of the unpacked size", header(0x51, unpacked_size=12) + bytes([0x41, 0xD8, 0x03, 0x00])),
        ("packed, offset before the start", header(0x51, unpacked_size=6) + bytes([0x41, 0xC0, 0x04, 0x00])),
        ("0 voices", header(0x10) + body),
        ("9 voices", header(0x19) + body),
        ("tick rate 0", header(0x12, tick_rate=0) + body),
        ("tick rate above 48000", header(0x12, tick_rate=48001) + body),
        ("no whole row", header(0x12) + body[:11]),
        ("loop row at the row count", header(0x12, loop_row=10) + body),
        ("packed, unpacked size past the limit", header(0x51, unpacked_size=MAX_ROW_BYTES + 1) + body),
    ]
    for cut in (0, 1, (len(packed) - data_offset) // 2, len(packed) - data_offset - 1):
        cases.append((f"packed stream cut to {cut} bytes", packed[:data_offset + cut]))
    return cases


def limit_memory(kilobytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kilobytes << 10, kilobytes << 10))
    return apply


class Refusals(gstcase.Case):
    def reason(self, path):
        """The refusal `qtntool info` names for `path`."""
        status, out, _ = self.run_process([gstcase.QTNTOOL, "info", path])
        self.assertEqual(status, 1)
        match = re.fullmatch(rf"{re.escape(path)}: refused: (.*)\n", out.decode())
        self.assertIsNotNone(match, out)
        return match.group(1)

    def play(self, *pipeline, stdin=subprocess.DEVNULL, preexec_fn=None, env=None):
        """(status, how it ended, peak address space in kB) of `pipeline`
        played by gstrun.py."""
        status, out, err = self.run_process([sys.executable, GSTRUN, *pipeline], stdin=stdin, preexec_fn=preexec_fn,
                                            env=env)
        self.assertNotIn("CRITICAL", err)
        self.assertNotIn("WARNING **", err)
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), 2, (status, out, err))
        return status, lines[0], int(re.fullmatch(r"VmPeak:\s+(\d+) kB", lines[1]).group(1))

    def assertRefused(self, result, reason):
        status, end, _ = result
        self.assertEqual((status, end), (1, f"error: Cannot play this song: {reason}."))

    def test_each_refusal_is_an_error_with_its_reason(self):
        for name, data in malformed():
            with self.subTest(name):
                path = gstcase.write(self.path("bad.qtn"), data)
                self.assertRefused(self.play("filesrc", f"location={path}", "!", "qtndec", "!", "fakesink"),
                                   self.reason(path))

    def test_decodebin_reports_the_reason_of_any_file_with_the_magic(self):
        # Whatever follows "ORB" (a voice count out of range, a header cut
        # short), the type finder hands the file to qtndec, so that the
        # error says why it is not played rather than "no type".
        cases = [(name, data) for name, data in malformed() if data.startswith(b"ORB")]
        cases.append(("the magic alone", b"ORB"))
        for name, data in cases:
            with self.subTest(name):
                path = gstcase.write(self.path("bad.qtn"), data)
                self.assertRefused(self.play("filesrc", f"location={path}", "!", "decodebin", "!", "fakesink"),
                                   self.reason(path))

    def test_a_large_song_is_held_once_beside_the_engine(self):
        # Sparse: 120 MB of eight voices at the highest tick rate (52 s),
        # silent but for the first row.
        size = 120 * 1000 * 1000
        path = self.path("large.qtn")
        with open(path, "wb") as f:
            f.write(header(0x18, tick_rate=48000))
            f.write(bytes([0x41, 0x00, 0xFF, 0x80, 0xFF, 0x80]) * 8)
            f.truncate(16 + size // 48 * 48)
        # One malloc arena, so that threads reserve no address space of
        # their own and a small song's play measures what any play needs.
        env = dict(os.environ, MALLOC_ARENA_MAX="1")
        status, end, playing = self.play("filesrc", f"location={song_path('tidepools.qtn')}", "!", "qtndec", "!",
                                         "fakesink", env=env)
        self.assertEqual((status, end), (0, "eos"))
        # The engine keeps the rows; beside them the plugin holds the file
        # once (to load it again at another rate), and there is room for
        # half a copy more, not a whole one.
        limit = playing + 5 * size // 2 // 1024
        # Without the ReplayGain measurement, whose player holds the rows
        # again while it runs beside the play.
        status, end, _ = self.play("filesrc", f"location={path}", "!", "qtndec", "loops=0", "replaygain=false", "!",
                                   "fakesink", preexec_fn=limit_memory(limit), env=env)
        self.assertEqual((status, end), (0, "eos"))

    def test_playbin_reports_the_reason_of_a_song_it_found(self):
        # The type finder hands any "ORB" file with 1-8 voices to qtndec, so
        # that the error says why it is not played.
        body = rows(2, 10, 2)
        for name, data in [("tick rate 0", header(0x12, tick_rate=0) + body),
                           ("loop row at the row count", header(0x12, loop_row=10) + body)]:
            with self.subTest(name):
                path = gstcase.write(self.path("bad"), data)
                self.assertRefused(self.play("playbin", f"uri=file://{path}", "audio-sink=fakesink"),
                                   self.reason(path))

    def test_a_file_past_the_limit_is_refused_before_it_is_read(self):
        # Sparse: the file's size is past the limit, its blocks are not.
        path = self.path("huge.qtn")
        with open(path, "wb") as f:
            f.write(header(0x12))
            f.truncate(16 + MAX_ROW_BYTES + 1)
        reason = self.reason(path)
        # With the size known (filesrc) the header is enough: given half the
        # memory the file would take beyond what a song's play needs, the
        # process still ends with the reason.
        status, end, playing = self.play("filesrc", f"location={song_path('tidepools.qtn')}", "!", "qtndec", "!",
                                         "fakesink")
        self.assertEqual((status, end), (0, "eos"))
        limit = playing + MAX_ROW_BYTES // 2 // 1024
        self.assertRefused(self.play("filesrc", f"location={path}", "!", "qtndec", "!", "fakesink",
                                     preexec_fn=limit_memory(limit)), reason)
        # Through a pipe the size is unknown: refused when the bytes pass it.
        with open(path, "rb") as stream:
            self.assertRefused(self.play("fdsrc", "!", "qtndec", "!", "fakesink", stdin=stream), reason)

    def test_a_song_through_a_pipe_plays(self):
        song = song_path("tidepools.qtn")
        out = self.path("out.raw")
        with open(song, "rb") as stream:
            status, _, err = self.launch("fdsrc", "!", "qtndec", "!", "filesink", f"location={out}", stdin=stream)
        self.assertEqual(status, 0, err)
        self.assertSameAudio(gstcase.read(out), self.render(song))


LEAK_RUN = r"""
import gc, sys
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
Gst.init(None)
WAIT = 120 * Gst.SECOND

def run(description, seek=None):
    pipeline = Gst.parse_launch(description)
    bus = pipeline.get_bus()
    pipeline.set_state(Gst.State.PAUSED)
    message = bus.timed_pop_filtered(WAIT, Gst.MessageType.ASYNC_DONE | Gst.MessageType.ERROR)
    kinds = [message.type]
    if message.type == Gst.MessageType.ERROR:
        seek = None
    elif seek is not None:
        pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, seek)
        kinds.append(bus.timed_pop_filtered(WAIT, Gst.MessageType.ASYNC_DONE).type)
    if message.type != Gst.MessageType.ERROR:
        pipeline.set_state(Gst.State.PLAYING)
        kinds.append(bus.timed_pop_filtered(WAIT, Gst.MessageType.EOS | Gst.MessageType.ERROR).type)
    pipeline.set_state(Gst.State.NULL)
    print(" ".join(kind.first_value_nick for kind in kinds), flush=True)
    del message, bus, pipeline
    gc.collect()

run(f"filesrc location={sys.argv[1]} ! qtndec ! fakesink sync=false", seek=5 * Gst.SECOND)
run(f"filesrc location={sys.argv[2]} ! qtndec ! fakesink sync=false")
gc.collect()
Gst.deinit()
"""


class Leaks(gstcase.Case):
    def test_play_seek_and_refusal_leave_nothing_alive(self):
        refused = gstcase.write(self.path("refused.qtn"), header(0x12, tick_rate=0) + rows(2, 10, 3))
        env = dict(os.environ, GST_TRACERS="leaks", GST_DEBUG="GST_TRACER:7", GST_DEBUG_NO_COLOR="1")
        status, out, err = self.run_process([sys.executable, "-c", LEAK_RUN, song_path("night_drive.qtn"), refused],
                                            env=env)
        self.assertEqual(status, 0, err)
        # Both pipelines ran: the song to its end after the seek, the refused
        # file to its error.
        self.assertEqual(out.decode().split("\n"), ["async-done async-done eos", "error", ""])
        alive = [line for line in err.splitlines() if re.search(r"object-alive, type-name=\(string\)(?!%s)", line)]
        self.assertEqual(alive, [])
        self.assertNotIn("Leaks detected", err)


if __name__ == "__main__":
    unittest.main()
