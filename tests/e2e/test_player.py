"""The player in a real window, with keys from xdotool, checked on the window
grab and on the audio captured through SDL's disk audio driver."""

import os
import time
import unittest

import harness
from harness import Case, palette_rows

TICK_FRAMES = 960  # 50 rows per second at 48000 Hz


class Player(Case):
    def start(self, voices=3, rows=2500, extra_env=None):
        s = self.session
        self.song = harness.write_song(os.path.join(s.dir, "song.qtn"), harness.demo_rows(voices, rows),
                                       comment=b"A comment that scrolls by.")
        self.audio = os.path.join(s.dir, "capture.raw")
        self.process = s.rodizar(["song.qtn"], audio_file=self.audio, extra_env=extra_env)
        self.window = s.window_of(self.process)

    def text(self, row, first, last):
        return harness.screen_text(self.session.grab(self.window), row, first, last, self.session.dir)

    def position(self):
        """Seconds shown as the position on row 1."""
        shown = self.text(1, 69, 73)
        return int(shown[:2]) * 60 + int(shown[3:])

    def quit(self):
        self.session.keys(self.window, "Escape")
        out, err = self.process.communicate(timeout=20)
        self.assertEqual((self.process.returncode, out), (0, b""), err)

    def test_static_rows_match_the_player_frame(self):
        self.start(voices=3)
        time.sleep(0.5)
        grab = self.session.grab(self.window)
        frame = palette_rows(harness.render_screen("player", "song.qtn", self.session.dir, cwd=self.session.dir))
        # Row 0 past the lag indicator, the status line before the position,
        # the blank row, the ticker band, the voice frame and the rows below it.
        checks = [(0, 2, 79), (1, 0, 68), (2, 0, 79), (3, 0, 79), (5, 0, 79), (6, 0, 79)]
        checks += [(10, 0, 79)] + [(r, 0, 79) for r in range(11, 16)]
        for row, first, last in checks:
            for y in range(row * 8, row * 8 + 8):
                with self.subTest(row=row, line=y):
                    self.assertEqual(grab[y][first * 8:last * 8 + 8], frame[y][first * 8:last * 8 + 8])
        self.assertEqual(self.text(1, 0, 44), "Playing song.qtn at 50hz on Kelvo3 (48khz)   ")
        self.quit()

    def test_mute_key_silences_voice_one_from_the_next_tick(self):
        self.start(voices=3)
        time.sleep(1.0)
        self.session.keys(self.window, "i")
        time.sleep(1.0)
        self.session.keys(self.window, "i")  # leave the flag as it was for later songs
        self.quit()
        captured = harness.strip_leading_silence(harness.read_frames(self.audio))
        seconds = len(captured) // 4 // 48000 + 2
        plain = os.path.join(self.session.dir, "plain.raw")
        muted = os.path.join(self.session.dir, "muted.raw")
        harness.qtntool("render", self.song, plain, "--raw", "--seconds", seconds)
        harness.qtntool("render", self.song, muted, "--raw", "--seconds", seconds, "--mute", "1")
        plain_data, muted_data = harness.read_frames(plain), harness.read_frames(muted)
        # Up to the mute the stream is the plain render; from a tick on, the muted one.
        first_change = next(i for i in range(0, len(captured), 4) if captured[i:i + 4] != plain_data[i:i + 4])
        frame = first_change // 4
        tick_start = frame - frame % TICK_FRAMES
        self.assertGreater(tick_start, 0)
        end = tick_start * 4 + 48000 * 4 // 2  # half a second of the muted stretch
        self.assertEqual(captured[tick_start * 4:end], muted_data[tick_start * 4:end])

    def test_seek_and_restart_move_the_position(self):
        self.start(voices=2, rows=3000)  # 60 seconds
        time.sleep(0.5)
        self.session.keys(self.window, *["Right"] * 10, delay=0.1)
        time.sleep(0.3)
        after_right = self.position()
        self.assertGreaterEqual(after_right, 10)
        self.assertLessEqual(after_right, 14)
        self.session.keys(self.window, *["Left"] * 4, delay=0.1)
        time.sleep(0.3)
        after_left = self.position()
        self.assertGreaterEqual(after_left, after_right - 4)
        self.assertLess(after_left, after_right)
        self.session.keys(self.window, "Return")
        time.sleep(0.3)
        self.assertLessEqual(self.position(), 1)
        self.quit()

    def test_scope_view_and_back_leaves_nothing_behind(self):
        self.start(voices=4)
        time.sleep(0.5)
        bright_red = (255, 0, 0)  # only the scope's instrument waves use it
        self.session.keys(self.window, "Tab", delay=0.6)
        grab = self.session.grab(self.window)
        area = [p for y in range(136, 392) for p in grab[y]]
        self.assertIn(bright_red, area)
        self.session.keys(self.window, "Tab", delay=0.6)
        grab = self.session.grab(self.window)
        area = [p for y in range(136, 392) for p in grab[y]]
        self.assertNotIn(bright_red, area)
        self.assertEqual(self.text(17, 0, 2), "Frq")
        self.quit()

    def test_full_screen_toggle_keeps_playing(self):
        self.start(voices=3)
        time.sleep(0.5)
        self.session.keys(self.window, "alt+Return", delay=1.0)
        size = os.path.getsize(self.audio)
        time.sleep(1.0)
        self.assertGreater(os.path.getsize(self.audio), size)
        self.session.keys(self.window, "alt+Return", delay=1.0)
        self.window = self.session.window_of(self.process)
        self.assertEqual(self.text(1, 0, 15), "Playing song.qtn")
        self.quit()

    def test_audio_failure_is_shown_and_waits_for_a_key(self):
        s = self.session
        song = harness.write_song(os.path.join(s.dir, "song.qtn"))
        missing = os.path.join(s.dir, "no-such-folder", "capture.raw")
        self.process = s.rodizar(["song.qtn"], audio_file=missing)
        self.window = s.window_of(self.process)
        time.sleep(0.5)
        lines = [self.text(row, 0, 79) for row in range(4)]
        self.assertEqual(lines[0][:8], "?Audio: ")
        # The error line may wrap; the prompt starts the line after it.
        prompt_row = next(i for i, line in enumerate(lines) if line.startswith("..press"))
        self.assertEqual(lines[prompt_row][:29], "..press any key to continue..")
        self.assertTrue("".join(lines[:prompt_row]).rstrip().endswith("  ERROR"), lines)
        self.assertIsNone(self.process.poll())
        self.session.keys(self.window, "space")
        out, _ = self.process.communicate(timeout=20)
        self.assertEqual((self.process.returncode, out), (0, b""))


if __name__ == "__main__":
    unittest.main()
