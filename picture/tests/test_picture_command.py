"""qtntool picture as a user and a file manager meet it: the files it writes
for a song longer than a day (its own span asked for, or the first day marked
as cut), the thumbnailer's command from dist/ run as a desktop runs it, the
lengths shown by the library's one rule, and the SVG's text in the 8 x 8
font."""

import os
import re
import resource
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

SOURCE = os.environ.get("RODIZAR_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))
QTNTOOL = os.environ.get("QTNTOOL_BIN", os.path.join(SOURCE, "build/tools/qtntool"))
MILLION = os.path.join(SOURCE, "tests", "fixtures", "million_rows.qtn")  # 1,000,000 rows at one a second
TIDEPOOLS = os.path.join(SOURCE, "songs", "tidepools.qtn")
SVG = "{http://www.w3.org/2000/svg}"
CUT_RED = (255, 64, 64)
# Address space for one run: the song and picture sizes bound what a
# picture needs, whatever the song's length.
MEMORY_LIMIT = 1 << 30


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run(argv, env=None):
    return subprocess.run(argv, capture_output=True, timeout=120, env=env, preexec_fn=limited)


def read_png(data):
    """(width, height, rows of (r, g, b), text chunks), decoded with zlib
    alone, apart from the libpng that wrote it."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    pos, idat, header, texts = 8, b"", None, {}
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"tEXt":
            key, text = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = text.decode("latin-1")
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
    return width, height, rows, texts


def read_png_file(path):
    with open(path, "rb") as f:
        return read_png(f.read())


def svg_texts(path):
    """What the SVG's texts say, in order: the aria-label of each path in
    its text group."""
    root = ElementTree.parse(path).getroot()
    group = [g for g in root.iter(SVG + "g") if g.get("id") == "text"]
    return [p.get("aria-label") for p in group[0].iter(SVG + "path") if p.get("aria-label") is not None] \
        if group else []


class PictureCommand(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="rodizar-picture-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def out(self, name):
        return os.path.join(self.dir, name)

    def test_a_song_longer_than_a_day_draws_the_span_asked_for(self):
        # The span asked for is drawn, and is not cut.
        for args, length in ((["--seconds", "60"], "1:00"), (["--seconds", "86400"], "24:00:00")):
            with self.subTest(args=args):
                svg = self.out("part.svg")
                result = run([QTNTOOL, "picture", MILLION, svg] + args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(svg_texts(svg)[0], length)
                root = ElementTree.parse(svg).getroot()
                self.assertIsNone(root.find(SVG + "desc"))
                self.assertNotIn("cut", [g.get("id") for g in root.iter(SVG + "g")])
                png = self.out("part.png")
                self.assertEqual(run([QTNTOOL, "picture", MILLION, png] + args).returncode, 0)
                width, height, rows, texts = read_png_file(png)
                self.assertEqual(texts, {})
                self.assertNotEqual(rows[16][width - 4 - 1], CUT_RED)
        # Loops past a day are refused, with what to do instead.
        result = run([QTNTOOL, "picture", MILLION, self.out("loops.png"), "--loops", "0"])
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"length above 86400 seconds (draw a part with a length in seconds)", result.stderr)
        self.assertFalse(os.path.exists(self.out("loops.png")))

    def test_by_default_the_first_day_is_drawn_and_marked_as_cut(self):
        # 2,000,000 s by default (the rows, then once round the loop): the
        # first day is drawn. The picture says so in its pixels, its text and
        # its file's words; the command says so on standard error.
        note = "cut: the picture shows the first 24:00:00 of the song's default length, 555:33:20"
        said = (b"qtntool: " + MILLION.encode() + b": the default length, 555:33:20, is longer than a picture "
                b"draws: the picture shows the first 24:00:00, marked as cut (--seconds draws the span you ask for)\n")
        png, svg = self.out("whole.png"), self.out("whole.svg")
        for path in (png, svg):
            result = run([QTNTOOL, "picture", MILLION, path])
            self.assertEqual((result.returncode, result.stderr), (0, said))
        width, height, rows, texts = read_png_file(png)
        self.assertEqual((width, height), (1200, 72))
        self.assertEqual(texts, {"Comment": note})
        # A red dashed line ends the lanes: 4 on, 4 off, 2 pixels wide.
        right = width - 4 - 1
        self.assertEqual([rows[16 + y][right] == CUT_RED for y in range(12)],
                         [True] * 4 + [False] * 4 + [True] * 4)
        self.assertEqual(rows[16][right - 1], CUT_RED)
        self.assertNotEqual(rows[16][right - 2], CUT_RED)
        root = ElementTree.parse(svg).getroot()
        self.assertEqual(root.find(SVG + "desc").text, note)
        self.assertIn("cut", [g.get("id") for g in root.iter(SVG + "g")])
        texts = svg_texts(svg)
        self.assertEqual(texts[0], "24:00:00 of 555:33:20 (cut)")
        self.assertEqual(texts[-1], "24:00:00")  # the axis ends at a day

    def test_the_thumbnailer_gives_a_thumbnail_as_the_desktop_runs_it(self):
        entry = {}
        with open(os.path.join(SOURCE, "dist", "rodizar.thumbnailer")) as f:
            for line in f:
                if "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    entry[key] = value
        # The desktop finds TryExec on PATH and runs Exec with its field
        # codes each replaced by one argument.
        bin_dir = self.out("bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(QTNTOOL), os.path.join(bin_dir, entry["TryExec"]))
        env = dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin")
        self.assertIsNotNone(shutil.which(entry["TryExec"], path=env["PATH"]))
        source = self.out("a long song.qtn")
        shutil.copyfile(MILLION, source)
        for size in (128, 256):
            with self.subTest(size=size):
                out = self.out(f"thumb-{size}.png")
                fields = {"%i": source, "%o": out, "%s": str(size), "%u": "file://" + source}
                result = run([fields.get(word, word) for word in shlex.split(entry["Exec"])], env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                width, height, rows, texts = read_png_file(out)
                self.assertEqual((width, height), (size, size))
                self.assertIn("cut", texts["Comment"])
                self.assertEqual([rows[y][size - 1] == CUT_RED for y in range(8)], [True] * 4 + [False] * 4)

    def test_lengths_are_shown_by_the_one_rule(self):
        # tidepools: 2240 rows of 800 frames, looping from row 0: the play
        # ends at 74.67 s, shown 1:15; the first pass ends at 37.33 s, shown
        # 0:37; the loop is the difference, 0:38.
        cases = (([], "1:15 (loop 0:38)"), (["--loops", "0"], "0:37"), (["--loops", "2"], "1:52 (loop 0:38)"),
                 (["--seconds", "37.5"], "0:38"), (["--seconds", "0.4"], "0:00"))
        for args, length in cases:
            with self.subTest(args=args):
                svg = self.out("tidepools.svg")
                self.assertEqual(run([QTNTOOL, "picture", TIDEPOOLS, svg] + args).returncode, 0)
                self.assertEqual(svg_texts(svg)[0], length)
        info = run([QTNTOOL, "info", TIDEPOOLS]).stdout.decode()
        self.assertIn("  shown as:       1:15 (first pass 0:37 + loop 0:38), as every player shows it\n", info)

    def test_the_svg_text_is_drawn_in_the_8x8_font(self):
        # No font of the viewer's: each text is the font's pixels as unit
        # squares, each glyph 8 pixels wide, on the PNG's own pixels.
        svg, png = self.out("font.svg"), self.out("font.png")
        for path in (svg, png):
            self.assertEqual(run([QTNTOOL, "picture", TIDEPOOLS, path, "--width", "600"]).returncode, 0)
        with open(svg) as f:
            text = f.read()
        self.assertNotIn("<text", text)
        self.assertNotIn("font-family", text)
        _, _, rows, _ = read_png_file(png)
        root = ElementTree.parse(svg).getroot()
        group = [g for g in root.iter(SVG + "g") if g.get("id") == "text"][0]
        title = [p for p in group.iter(SVG + "path") if p.get("aria-label", "").startswith("Tidepools")][0]
        squares = [tuple(int(v) for v in m) for m in re.findall(r"M(\d+) (\d+)h(\d+)v1h-\d+z", title.get("d"))]
        self.assertEqual(re.sub(r"M\d+ \d+h\d+v1h-\d+z", "", title.get("d")), "")
        colour = tuple(int(title.get("fill")[i:i + 2], 16) for i in (1, 3, 5))
        lit = {(x + i, y) for x, y, n in squares for i in range(n)}
        painted = {(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c == colour}
        self.assertEqual(lit, painted)
        xs = sorted(x for x, _ in lit)
        self.assertTrue(all(0 <= y - 2 < 8 for _, y in lit))
        self.assertLessEqual(xs[-1] - xs[0], 8 * len("Tidepools - pads, bass, and a bell with its echo.") - 1)


if __name__ == "__main__":
    unittest.main()
