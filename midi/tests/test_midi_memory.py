"""import-midi and pack stay within 64 MB plus 16 times the plain rows
whatever the input: a 37-byte file holding one note for 93 minutes,
imported at 1000 rows a second (268 MB of rows), then packed again. Each
command's peak memory is read from the kernel's account of the child."""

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


if __name__ == "__main__":
    unittest.main()
