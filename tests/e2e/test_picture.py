"""qtntool picture through the real binary: the PNG and SVG it writes (sizes,
the same bytes every time, a muted voice's empty lane read back from the
PNG's own pixels), and what it refuses, with a message and no crash."""

import os
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import harness

SONG = os.path.join(harness.SOURCE, "songs", "eight_lanes.qtn")
SVG_NS = "{http://www.w3.org/2000/svg}"


def run(args, timeout=60):
    return subprocess.run([harness.QTNTOOL, "picture"] + [str(a) for a in args], capture_output=True, timeout=timeout)


def read_png(data):
    """(width, height, rows of (r, g, b) tuples), decoded here with zlib alone,
    apart from the libpng that wrote it."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            raise AssertionError(f"bad CRC in {kind}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class Picture(harness.Case):
    def out(self, name):
        return os.path.join(self.session.dir, name)

    def test_png_and_svg_have_the_size_asked_and_the_same_bytes_every_time(self):
        # (arguments, width, height); the default height is 32 for the text
        # and 40 a voice: eight_lanes has eight.
        cases = [([], 1200, 352), (["--width", 640, "--loops", 3], 640, 352),
                 (["--width", 300, "--height", 200, "--seconds", 12.5], 300, 200),
                 (["--thumbnail", 256], 256, 256), (["--thumbnail", 16], 16, 16)]
        for args, width, height in cases:
            with self.subTest(args=args):
                first, second = self.out("a.png"), self.out("b.png")
                for path in (first, second):
                    result = run(args + [SONG, path])
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, b"")
                with open(first, "rb") as a, open(second, "rb") as b:
                    png = a.read()
                    self.assertEqual(png, b.read())
                w, h, _ = read_png(png)
                self.assertEqual((w, h), (width, height))
                svg_path = self.out("a.svg")
                self.assertEqual(run(args + [SONG, svg_path]).returncode, 0)
                root = ElementTree.parse(svg_path).getroot()
                self.assertEqual(root.tag, SVG_NS + "svg")
                self.assertEqual((root.get("width"), root.get("height")), (str(width), str(height)))
                titled = root.find(SVG_NS + "title") is not None
                self.assertEqual(titled, "--thumbnail" not in args, "a thumbnail has no text")

        # Standard output, with the type named.
        shown = subprocess.run([harness.QTNTOOL, "picture", "--format", "png", SONG, "-"], capture_output=True,
                               timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        run([SONG, self.out("a.png")])
        with open(self.out("a.png"), "rb") as f:
            self.assertEqual(shown.stdout, f.read())

    def test_a_muted_voice_has_an_empty_lane_in_the_png(self):
        song = harness.write_song(self.out("three.qtn"), harness.demo_rows(voices=3, count=300))
        lanes = [(16 + 40 * v, 16 + 40 * v + 39) for v in range(3)]  # content rows of each lane
        pictures = {}
        for muted in (None, 2):
            path = self.out(f"muted-{muted}.png")
            result = run(["--width", 400] + (["--mute", muted] if muted else []) + [song, path])
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(path, "rb") as f:
                pictures[muted] = read_png(f.read())[2]
        for v, (top, end) in enumerate(lanes):
            marked = sum(1 for x in range(12, 396)
                         if any(pictures[2][y][x] != pictures[2][top][x] for y in range(top, end)))
            if v == 1:
                self.assertEqual(marked, 0, "voice 2's lane holds nothing but its ground")
                self.assertGreater(sum(1 for x in range(12, 396) for y in range(top, end)
                                       if pictures[None][y][x] != pictures[None][top][x]), 0)
            else:
                self.assertGreater(marked, 300)
                self.assertEqual([row[12:396] for row in pictures[2][top:end]],
                                 [row[12:396] for row in pictures[None][top:end]])

    def test_bad_input_is_refused_with_a_message(self):
        text = self.out("notes.txt")
        with open(text, "w") as f:
            f.write("not a song\n")
        three = harness.write_song(self.out("three.qtn"), harness.demo_rows(voices=3, count=50))
        out = self.out("out.png")
        # (arguments, exit status, words of the message)
        cases = [
            ([], 2, "SONG is required"),
            ([os.path.join(self.session.dir, "missing.qtn"), out], 1, "missing.qtn"),
            ([text, out], 1, "not a playable song"),
            ([SONG, self.out("out.txt")], 1, "name a .png or .svg file"),
            (["--width", 0, SONG, out], 2, "--width"),
            (["--width", 15, SONG, out], 2, "--width"),
            (["--width", 8193, SONG, out], 2, "--width"),
            (["--height", 100000, SONG, out], 2, "--height"),
            (["--width", 8192, "--height", 8192, SONG, out], 1, "more than 16777216 pixels"),
            (["--height", 60, SONG, out], 1, "too low for 8 lanes"),
            (["--thumbnail", 0, SONG, out], 2, "--thumbnail"),
            (["--thumbnail", 64, "--width", 64, SONG, out], 2, "excludes"),
            (["--seconds", 10, "--loops", 1, SONG, out], 2, "excludes"),
            (["--seconds", -1, SONG, out], 2, "--seconds"),
            (["--seconds", "nan", SONG, out], 2, "--seconds"),
            (["--seconds", 86401, SONG, out], 2, "--seconds"),
            (["--loops", 10 ** 12, SONG, out], 1, "length above 86400 seconds"),
            (["--mute", 4, three, out], 1, "--mute 4: no such voice"),
            (["--format", "gif", SONG, out], 2, "--format"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(result.returncode, status, result.stderr)
                message = result.stderr.decode()
                self.assertTrue(message.startswith("qtntool: "), message)
                self.assertIn(words, message)
                self.assertFalse(os.path.exists(out), "nothing written")
                self.assertFalse(os.path.exists(self.out("out.txt")))


if __name__ == "__main__":
    unittest.main()
