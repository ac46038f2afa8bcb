"""import-midi and pack stay within 64 MB plus 16 times the plain rows
whatever the input: a 37-byte file holding one note for 93 minutes,
imported at 1000 rows a second (268 MB of rows), then packed again.
export-midi refuses a song whose MIDI file would be too large without
building that file. Each command's peak memory is read from the kernel's
account of the child."""

import os
import struct
import subprocess
import tempfile
import unittest

from songs import QTNTOOL

MB = 1 << 20
ROWS = 93 * 60 * 1000  # rows at 1000 a second
PLAIN_ROWS = ROWS * 8 * 6  # eight voices of six bytes


def held_note_file():
    """Format 0, division 24000: a note on, then off 267,840,000 ticks
    (5580 s at 120 bpm) later, the longest delta four bytes can hold."""
    delta = 267840000
    number = bytes([0x80 | (delta >> 21) & 0x7F, 0x80 | (delta >> 14) & 0x7F, 0x80 | (delta >> 7) & 0x7F, delta & 0x7F])
    body = b"\x00\x90\x3c\x64" + number + b"\x80\x3c\x00" + b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 24000) + b"MTrk" + struct.pack(">I", len(body)) + body


def peak_of(*args):
    """Runs qtntool; its exit status and peak resident memory in bytes."""
    process = subprocess.Popen([QTNTOOL] + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        if process.returncode is None and process.poll() is None:
            process.kill()
    process.stderr.close()
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024


class HeldNote(unittest.TestCase):
    def test_import_and_pack_stay_within_their_budget(self):
        data = held_note_file()
        self.assertEqual(len(data), 37)
        budget = 64 * MB + 16 * PLAIN_ROWS
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "held.mid")
            with open(source, "wb") as f:
                f.write(data)
            song = os.path.join(tmp, "held.qtn")
            for name, args in [("import-midi", ["import-midi", "--tick-rate", "1000", source, song]),
                               ("pack", ["pack", song, os.path.join(tmp, "again.qtn")])]:
                with self.subTest(command=name):
                    status, peak = peak_of(*args)
                    self.assertEqual(status, 0)
                    self.assertLessEqual(peak, budget, "%s peaked at %d MB" % (name, peak // MB))


def busy_song(rows, voices=8, rate=100):
    """A plain song whose every voice starts a new note on every row: 2.8
    hours at 10**6 rows, and a MIDI file of some 160 MB."""
    header = b"ORB" + bytes([0x10 | voices]) + struct.pack("<HIHI", rate, 0, 0, 0)
    block = bytearray()
    for r in range(1000):
        for v in range(voices):
            word = 0x300 + (r * 7 + v * 19) % 0x200
            block += bytes([word & 255, word >> 8, 50, 0, 40 + (r + v) % 200, 255])
    assert rows % 1000 == 0
    return header + bytes(block) * (rows // 1000)


class TooLargeForMidi(unittest.TestCase):
    def test_export_refuses_before_building_the_file(self):
        data = busy_song(10 ** 6)
        self.assertEqual(len(data), 48 * 10 ** 6 + 16)
        # The song's rows are held a few times over (the file read, the
        # player's copy, the rows exported); the MIDI file never is.
        budget = 64 * MB + 3 * len(data)
        with tempfile.TemporaryDirectory() as tmp:
            song = os.path.join(tmp, "busy.qtn")
            with open(song, "wb") as f:
                f.write(data)
            process = subprocess.Popen([QTNTOOL, "export-midi", song, os.path.join(tmp, "busy.mid")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                error = process.stderr.read().decode()
                _, status, usage = os.wait4(process.pid, 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                process.stderr.close()
            self.assertEqual(os.waitstatus_to_exitcode(status), 1)
            self.assertIn("would take over 16777216 bytes, more than a MIDI import accepts", error)
            self.assertFalse(os.path.exists(os.path.join(tmp, "busy.mid")))
            peak = usage.ru_maxrss * 1024
            self.assertLessEqual(peak, budget, "export-midi peaked at %d MB" % (peak // MB))


if __name__ == "__main__":
    unittest.main()
