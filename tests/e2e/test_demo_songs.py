"""The program as a new user meets it: the selector on the demo songs, each
song playing exactly as qtntool renders it with every voice audible, what
`qtntool info` says of them, and the installed files."""

import array
import glob
import os
import re
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Case, first_difference, palette_rows

SONGS_DIR = os.path.join(harness.SOURCE, "songs")
SONGS = sorted(glob.glob(os.path.join(SONGS_DIR, "*.qtn")))
BUILD = os.environ.get("RODIZAR_BUILD", os.path.join(harness.SOURCE, "build"))


def peak(raw):
    samples = array.array("h")
    samples.frombytes(raw[: len(raw) - len(raw) % 2])
    return max((abs(s) for s in samples), default=0)


def info(path):
    """The fields of `qtntool info` for one song."""
    out = harness.qtntool("info", path).stdout.decode()
    return dict(re.findall(r"^  ([a-z ]+):\s+(.*)$", out, re.M))


class DemoSongs(Case):
    def test_the_selector_opens_on_the_demo_songs(self):
        process = self.session.rodizar([], cwd=SONGS_DIR)  # as `make run` starts it
        window = self.session.window_of(process)
        expected = palette_rows(harness.render_screen("selector", SONGS_DIR, self.session.dir))
        deadline = time.time() + 5
        while (difference := first_difference(self.session.grab(window), expected)) and time.time() < deadline:
            time.sleep(0.2)
        self.assertIsNone(difference)
        # Under <..> the songs follow in the order of their upper-cased names.
        grab = self.session.grab(window)
        names = sorted((os.path.basename(s) for s in SONGS), key=str.upper)
        shown = [harness.screen_text(grab, 3 + i, 0, 79, self.session.dir).strip() for i in range(len(names))]
        self.assertEqual(shown, names)
        self.session.keys(window, "Escape")
        process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0)

    def test_each_song_plays_as_rendered_with_every_voice_audible(self):
        self.assertGreaterEqual(len(SONGS), 6)
        for song in SONGS:
            with self.subTest(song=os.path.basename(song)):
                capture = os.path.join(self.session.dir, os.path.basename(song) + ".raw")
                process = self.session.rodizar([song], audio_file=capture)
                window = self.session.window_of(process)
                harness.wait_for_audio(capture, 48000 * 4)  # a second of playing
                self.session.keys(window, "Escape")
                process.communicate(timeout=20)
                self.assertEqual(process.returncode, 0)
                played = harness.strip_leading_silence(harness.read_frames(capture))
                self.assertGreater(peak(played), 1000)
                # The real audio stream is the offline render, frame for frame.
                rendered = os.path.join(self.session.dir, "render.raw")
                seconds = len(played) // (48000 * 4) + 2
                harness.qtntool("render", song, rendered, "--raw", "--seconds", seconds)
                self.assertEqual(played, harness.read_frames(rendered)[: len(played)])
                # Every voice is heard somewhere in the song.
                stems = os.path.join(self.session.dir, "stem.raw")
                harness.qtntool("render", song, stems, "--raw", "--stems", "--loops", 0)
                voices = int(info(song)["voices"])
                for voice in range(1, voices + 1):
                    stem = os.path.join(self.session.dir, f"stem-voice{voice}.raw")
                    self.assertGreater(peak(harness.read_frames(stem)), 300, f"voice {voice} is silent")

    def test_info_lists_every_song_and_together_they_show_the_engine(self):
        fields = [info(song) for song in SONGS]
        voices = {int(f["voices"]) for f in fields}
        self.assertTrue({1, 3, 4, 5, 8} <= voices, voices)
        self.assertEqual({f["layout"] for f in fields}, {"interleaved", "planar"})
        self.assertEqual({f["storage"].split(",")[0] for f in fields}, {"plain", "packed"})
        self.assertTrue(any(f["loop row"] != "0" for f in fields))
        comment_lengths = {int(f["comment"].split()[0]) for f in fields}
        self.assertIn(0, comment_lengths)
        self.assertTrue(any(n > 80 for n in comment_lengths))
        for song, f in zip(SONGS, fields):
            rows, loop_row = int(f["rows"].split()[0]), int(f["loop row"])
            tick_rate = int(f["tick rate"].split()[0])
            self.assertGreaterEqual(rows / tick_rate, 30, f"{song} is shorter than 30 s before it loops")
            self.assertLess(loop_row, rows)


class Install(unittest.TestCase):
    def test_install_puts_programs_pages_songs_and_desktop_entry_in_place(self):
        with tempfile.TemporaryDirectory(prefix="rodizar-install-") as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           capture_output=True, timeout=120)
            for path in ("bin/rodizar", "bin/qtntool", "share/man/man1/rodizar.1", "share/man/man1/qtntool.1",
                         "share/applications/rodizar.desktop", "share/mime/packages/rodizar.xml"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            installed = sorted(os.listdir(os.path.join(prefix, "share/rodizar/songs")))
            self.assertEqual(installed, [os.path.basename(s) for s in SONGS])
            with open(os.path.join(prefix, "share/applications/rodizar.desktop")) as f:
                self.assertRegex(f.read(), r"(?m)^Exec=rodizar %f$")
            for page in ("rodizar.1", "qtntool.1"):
                shown = subprocess.run(["man", "-l", os.path.join(prefix, "share/man/man1", page)],
                                       capture_output=True, timeout=60, env=dict(os.environ, MANPAGER="cat"))
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn(page.split(".")[0].upper(), shown.stdout.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
