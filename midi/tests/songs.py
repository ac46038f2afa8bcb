"""Reads the rows of a song file through `qtntool unpack`, and runs qtntool."""

import os
import struct
import subprocess
import tempfile

QTNTOOL = os.environ.get("QTNTOOL_BIN", os.path.join(os.path.dirname(__file__), "../../build/tools/qtntool"))
SOURCE = os.environ.get("RODIZAR_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def qtntool(*args, timeout=120):
    return subprocess.run([QTNTOOL] + [str(a) for a in args], capture_output=True, timeout=timeout)


def report_of(stdout):
    """The import's report lines as a dict of their first numbers."""
    report = {}
    for line in stdout.decode().splitlines():
        name, _, value = line.partition(": ")
        report[name] = float(value.split()[0])
    return report


class Song:
    def __init__(self, path):
        with tempfile.TemporaryDirectory() as tmp:
            plain = os.path.join(tmp, "plain.qtn")
            result = qtntool("unpack", path, plain)
            assert result.returncode == 0, result.stderr
            with open(plain, "rb") as f:
                data = f.read()
        flags, self.tick_rate, self.loop_row, comment_length = struct.unpack("<BHIH", data[3:12])
        self.voices = flags & 15
        self.comment = data[16:16 + comment_length]
        body = data[16 + comment_length:]
        row_bytes = 6 * self.voices
        count = len(body) // row_bytes
        self.rows = []  # rows[r][v] = (pitchWord, pulse, waveform, volume, cutoff)
        for r in range(count):
            voices = []
            for v in range(self.voices):
                if flags & 0x10:
                    b = body[r * row_bytes + 6 * v:r * row_bytes + 6 * v + 6]
                    word = b[0] | b[1] << 8
                else:
                    plane = self.voices * count
                    at = v * count + r
                    b = [body[k * plane + at] for k in range(6)]
                    word = b[0] << 8 | b[1]
                voices.append((word, b[2], b[3], b[4], b[5]))
            self.rows.append(voices)

    def note_starts(self):
        """Starts visible in the rows: a voice turning audible or changing pitch while audible."""
        starts = 0
        for v in range(self.voices):
            before = (0, 0)
            for row in self.rows:
                word, volume = row[v][0] & 0xFFF, row[v][3]
                if volume and (not before[1] or before[0] != word):
                    starts += 1
                before = (word, volume)
        return starts
