"""The player's screen drawn from the engine's snapshot alone (render_screen
play: the console and the player over libqtn, no window, no device) is the
screen rodizar shows at the same point of a song."""

import os
import subprocess
import time
import unittest

import harness
from harness import Case, palette_rows


def steady_rows(count=2500):
    """Every row the same, so that once the history has filled, the screen
    no longer depends on how far the song has got."""
    voices = [
        (0x0320 | (1 << 12) | (2 << 14), 0x40, 0x00, 100, 0xF0),   # D-3, pulse
        (0x0470 | (3 << 12), 0xC0, 0x20, 200, 0x30),                # F#4, a waveform voice
        (0x0513 | 0x0800, 0x10, 0x00, 40, 0x80),                    # noise
    ]
    return [list(voices) for _ in range(count)]


class SnapshotScreen(Case):
    def test_screen_from_the_snapshot_matches_the_window(self):
        s = self.session
        song = harness.write_song(os.path.join(s.dir, "song.qtn"), steady_rows())
        process = s.rodizar(["song.qtn"], audio_file=os.path.join(s.dir, "capture.raw"))
        window = s.window_of(process)
        time.sleep(4.0)  # some 70 passes: the history's 31 lines have filled
        grab = s.grab(window)
        s.keys(window, "Escape")
        out, err = process.communicate(timeout=20)
        self.assertEqual((process.returncode, out), (0, b""), err)

        # 100 passes of 50 ms of sound each: the history is full there too.
        out_path = os.path.join(s.dir, "render-play.bin")
        subprocess.run([harness.RENDER_SCREEN, "play", "song.qtn", out_path, "100"], check=True, timeout=60,
                       capture_output=True, cwd=s.dir)
        with open(out_path, "rb") as f:
            drawn = palette_rows(f.read())
        # What depends on time: the position's seconds and the play time.
        skipped = {1: range(69 * 8, 74 * 8), 49: range(74 * 8, 80 * 8)}
        for row in range(50):
            for y in range(row * 8, row * 8 + 8):
                keep = [x for x in range(640) if x not in skipped.get(row, ())]
                with self.subTest(row=row, line=y):
                    self.assertEqual([grab[y][x] for x in keep], [drawn[y][x] for x in keep])
        # And the parts skipped still read as a position and a length.
        self.assertRegex(harness.screen_text(grab, 1, 69, 79, s.dir), r"^\d\d:\d\d/00:50$")


if __name__ == "__main__":
    unittest.main()
