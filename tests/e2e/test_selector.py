"""The file selector in a real window: the page pixel for pixel, entering
directories, playing a song and coming back, full screen, quitting."""

import os
import time
import unittest

import harness
from harness import Case, first_difference, palette_rows


def prepare(root):
    """A folder with two sub-folders, three songs and a file that is not one."""
    os.mkdir(root)
    os.mkdir(os.path.join(root, "zeta"))
    os.mkdir(os.path.join(root, "Alpha"))
    harness.write_song(os.path.join(root, "zeta", "inner.qtn"))
    for name in ("b.qtn", "A.QTN", "tune.qtn"):
        harness.write_song(os.path.join(root, name))
    with open(os.path.join(root, "notes.txt"), "w") as f:
        f.write("not a song")
    return root


class SelectorWindow(Case):
    def start(self):
        s = self.session
        self.root = prepare(os.path.join(s.dir, "music"))
        self.process = s.rodizar([], cwd=self.root)
        self.window = s.window_of(self.process)

    def assertPage(self, directory, highlight=None, timeout=5):
        """The window shows the selector page of `directory` exactly."""
        expected = palette_rows(harness.render_screen("selector", directory, self.session.dir, highlight))
        deadline = time.time() + timeout
        while True:
            difference = first_difference(self.session.grab(self.window), expected)
            if difference is None or time.time() > deadline:
                break
            time.sleep(0.2)  # the selector redraws continuously; give it a pass
        self.assertIsNone(difference)

    def test_first_page_then_full_screen_and_back(self):
        self.start()
        self.assertPage(self.root)
        self.session.keys(self.window, "alt+Return", delay=1.0)
        self.assertIsNone(self.process.poll())
        self.session.keys(self.window, "alt+Return", delay=1.0)
        self.window = self.session.window_of(self.process)
        self.assertPage(self.root)

    def test_enter_a_directory_and_come_back_up(self):
        self.start()
        # <..>, <Alpha>, <zeta>: Down twice reaches zeta.
        self.session.keys(self.window, "Down", "Down", "Return")
        self.assertPage(os.path.join(self.root, "zeta"))
        self.session.keys(self.window, "Return")  # <..> is the first entry
        self.assertPage(self.root)

    def test_play_a_song_and_return_to_the_same_entry(self):
        self.start()
        # <..>, <Alpha>, <zeta>, A.QTN, b.qtn, tune.qtn: line 5 is tune.qtn.
        self.session.keys(self.window, *["Down"] * 5)
        self.assertPage(self.root, highlight=5)
        self.session.keys(self.window, "Return", delay=1.5)
        status = harness.screen_text(self.session.grab(self.window), 1, 0, 16, self.session.dir)
        self.assertEqual(status, "Playing tune.qtn ")
        self.session.keys(self.window, "Escape", delay=0.5)
        self.assertPage(self.root, highlight=5)
        self.session.keys(self.window, "Escape")
        out, _ = self.process.communicate(timeout=20)
        self.assertEqual((self.process.returncode, out), (0, b""))

    def test_escape_quits_with_status_0(self):
        self.start()
        self.session.keys(self.window, "Escape")
        out, _ = self.process.communicate(timeout=20)
        self.assertEqual((self.process.returncode, out), (0, b""))


if __name__ == "__main__":
    unittest.main()
