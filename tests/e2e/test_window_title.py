"""The window's title, as a window manager reads it (WM_NAME, through
xprop under Xvfb), and what rodizar says on a machine without a sound card."""

import os
import re
import time
import unittest

import harness
from harness import Case

# ALSA looks for a card that is not there, as on a machine without one.
NO_CARD = {"SDL_AUDIODRIVER": "alsa", "ALSA_CARD": "9"}


class WindowTitle(Case):
    def title(self, window):
        shown = self.session.x("xprop", "-id", window, "WM_NAME")
        match = re.match(r'WM_NAME\(\w+\) = "(.*)"$', shown.strip())
        self.assertIsNotNone(match, shown)
        return match.group(1)

    def wait_title(self, window, wanted):
        deadline = time.time() + 20
        while self.title(window) != wanted and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.title(window), wanted)

    def test_rodizar_and_the_song_playing(self):
        s = self.session
        harness.write_song(os.path.join(s.dir, "tidal pools.qtn"))
        # The selector: the program's name alone; a song chosen: its file
        # name first; back in the selector: the program's name again.
        process = s.rodizar([])
        window = s.window_of(process)
        self.wait_title(window, "rodizar")
        s.keys(window, "Down", "Return")  # <..> comes first, then the song
        self.wait_title(window, "tidal pools.qtn - rodizar")
        s.keys(window, "Escape")
        self.wait_title(window, "rodizar")
        # A song named on the command line.
        process = s.rodizar(["tidal pools.qtn"])
        self.wait_title(s.window_of(process), "tidal pools.qtn - rodizar")

    def test_without_a_sound_card_one_line_of_its_own(self):
        s = self.session
        harness.write_song(os.path.join(s.dir, "song.qtn"))
        for name, extra, alone in [("quiet", {}, True), ("verbose", {"RODIZAR_VERBOSE": "1"}, False)]:
            with self.subTest(name):
                process = s.rodizar(["song.qtn"], extra_env=dict(NO_CARD, **extra))
                window = s.window_of(process)
                time.sleep(0.5)
                s.keys(window, "space")  # past the window's own ?Audio message
                out, err = process.communicate(timeout=20)
                self.assertEqual((process.returncode, out), (0, b""))
                lines = err.decode(errors="replace").splitlines()
                self.assertTrue(lines and lines[-1].startswith("rodizar: no sound device ("), lines)
                self.assertIn("SDL_AUDIODRIVER", lines[-1])
                if alone:
                    self.assertEqual(len(lines), 1, lines)
                else:
                    self.assertTrue(any(line.startswith("ALSA lib") for line in lines[:-1]), lines)


if __name__ == "__main__":
    unittest.main()
