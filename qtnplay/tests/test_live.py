"""Long work never stalls qtnplay: a far seek asked over the bus, the first
exact seek in a long song and the loudness measurement of --normalize run
while the sound plays on, and the status, the keys, the bus and the signals
are answered meanwhile. Long songs are made here, at a low tick rate, so
that an hour of eight voices is a few hundred kilobytes."""

import os
import signal
import subprocess
import time
import unittest

import terminal
from terminal import FRAME_BYTES, RATE, harness, meters, wait_for
from test_mpris import Bus

BUS_WAIT = 5  # seconds a bus call may take before the player counts as stalled
HOUR = 3600


def long_song(path, voices, seconds, tick_rate=2):
    """`seconds` to the last row, whose own row is the loop: the default
    length is the song's length and half a second more."""
    rows = harness.demo_rows(voices, seconds * tick_rate)
    return harness.write_song(path, rows, tick_rate=tick_rate, loop_row=len(rows) - 1)


class Live(harness.Case):
    def setUp(self):
        super().setUp()
        self.dir = self.session.dir
        self.bus = Bus(self, self.session)
        self.tmux = terminal.Tmux(self, self.session)

    def start(self, args, capture):
        run = self.tmux.run(args, env=dict(terminal.disk_audio(capture), DBUS_SESSION_BUS_ADDRESS=self.bus.address))
        wait_for(lambda: "qtnplay" in self.call("-l", player=False).splitlines(), "playerctl -l to list qtnplay")
        return run

    def call(self, *args, player=True):
        """playerctl, which must answer within BUS_WAIT seconds."""
        result = subprocess.run(["playerctl"] + (["-p", "qtnplay"] if player else []) + list(args),
                                env=self.bus.env(), capture_output=True, text=True, timeout=BUS_WAIT)
        return result.stdout.strip()

    def send(self, method, *args):
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.qtnplay",
                        "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player." + method, *args],
                       env=self.bus.env(), check=True, capture_output=True, timeout=BUS_WAIT)

    def assert_live(self, run, capture):
        """The status moves on, the bus answers, the sound goes on."""
        first = terminal.TIMES.search(run.wait_screen(terminal.TIMES.search, "the clock")).group(0)
        run.wait_screen(lambda s: terminal.TIMES.search(s) and terminal.TIMES.search(s).group(0) != first,
                        "the clock to move on")
        self.assertIn(self.call("status"), ("Playing", "Paused"))
        terminal.wait_for_growth(capture, 0.5)

    def test_far_seeks_over_the_bus_answer_and_q_quits(self):
        # A second to the last row, a loop of half a second.
        long_song(os.path.join(self.dir, "a.qtn"), 1, 1)
        # Forever: held to an hour past the default length. --loops 1000000:
        # no end within a day, so the seek there runs until q ends it.
        reach = 1.5 + HOUR
        cases = [
            ("Seek INT64_MAX, forever", ["--forever"], "Seek", ["int64:9223372036854775807"], reach),
            ("SetPosition far ahead, forever", ["--forever"], "SetPosition",
             ["objpath:/org/qtnplay/track/1", "int64:9223372036854775807"], reach),
            ("SetPosition at 86,400 s, 1000000 loops", ["--loops", "1000000"], "SetPosition",
             ["objpath:/org/qtnplay/track/1", "int64:86400000000"], None),
        ]
        for name, options, method, args, lands in cases:
            with self.subTest(name):
                capture = os.path.join(self.dir, f"capture-{method}-{options[0]}.raw")
                run = self.start(options + ["a.qtn"], capture)
                pid = run.pid()
                try:
                    run.wait_screen(lambda s: len(meters(s)) == 1, "the status")
                    terminal.wait_for_growth(capture, 0.5)
                    self.send(method, *args)
                    run.wait_screen(lambda s: "seeking" in s.splitlines()[0], "the seek shown")
                    self.assert_live(run, capture)
                    if lands is not None:
                        run.wait_screen(lambda s: "seeking" not in s.splitlines()[0], "the seek to end")
                        position = float(self.call("position"))
                        self.assertGreaterEqual(position, lands)
                        self.assertLess(position, lands + terminal.WAIT)
                    else:
                        self.assertIn("seeking", run.screen().splitlines()[0])
                    run.keys("q")
                    self.assertEqual(run.status(), 0)
                finally:
                    # The next case's player takes the same bus name: this one
                    # is gone first, whatever became of the case.
                    run.close()
                    wait_for(lambda: terminal.process_gone(pid), "qtnplay to end")

    def test_a_seek_past_a_finite_play_ends_it(self):
        a = long_song(os.path.join(self.dir, "a.qtn"), 1, 1)
        b = long_song(os.path.join(self.dir, "b.qtn"), 2, 1)
        capture = os.path.join(self.dir, "capture.raw")
        run = self.start(["--loops", "1000000", "a.qtn", "b.qtn"], capture)
        run.wait_screen(lambda s: s.startswith("1/2"), "the first song")
        terminal.wait_for_growth(capture, 0.5)
        # 1000000 loops of half a second and 1.5 s: ends at 500,001.5 s.
        self.send("Seek", "int64:500001500000")
        run.wait_screen(lambda s: s.startswith("2/2"), "the second song")
        run.keys("q")
        self.assertEqual(run.status(), 0)

    def test_the_first_seek_in_an_hour_long_song_keeps_the_sound_going(self):
        song = long_song(os.path.join(self.dir, "hour.qtn"), 8, HOUR)
        capture = os.path.join(self.dir, "capture.raw")
        run = self.start(["hour.qtn"], capture)
        run.wait_screen(lambda s: len(meters(s)) == 8, "the status")
        terminal.wait_for_growth(capture, 1.0)
        run.keys("Up")
        # The scan of the first pass takes seconds; meanwhile the capture
        # grows a buffer at a time. The disk driver waits out a held-off
        # callback rather than writing a silence, so a stall shows as the
        # capture standing still: it may not, for more than a buffer and
        # a generous slack.
        longest = 0.0
        size, since = os.path.getsize(capture), time.monotonic()
        seeking_seen = False
        deadline = time.monotonic() + terminal.WAIT
        while time.monotonic() < deadline:
            seeking = "seeking" in run.screen().splitlines()[0]
            seeking_seen = seeking_seen or seeking
            now, grown = time.monotonic(), os.path.getsize(capture)
            if grown != size:
                size, since = grown, now
            longest = max(longest, now - since)
            if seeking_seen and not seeking:
                break
            time.sleep(0.02)
        self.assertTrue(seeking_seen, "the seek was never shown")
        self.assertLess(longest, 2.0, "the sound stood still while the seek ran")
        self.assertIn(self.call("status"), ("Playing",))
        terminal.wait_for_growth(capture, 1.0)
        run.keys("q")
        self.assertEqual(run.status(), 0)

        # The song as rendered up to where the sound went on from ten
        # seconds past where the key came.
        captured = harness.read_frames(capture)
        reference = terminal.render(song, os.path.join(self.dir, "hour.raw"), "--seconds", 40 + terminal.WAIT)
        start = terminal.find_start(captured, reference)
        moved = next(i for i in range(start, len(captured), FRAME_BYTES)
                     if captured[i:i + FRAME_BYTES] != reference[i - start:i - start + FRAME_BYTES])
        target = terminal.seek_landing(captured, reference, moved, moved - start, 10 * RATE * FRAME_BYTES)
        self.assertGreater(len(captured) - moved, RATE * FRAME_BYTES // 2)
        self.assertEqual(captured[moved:], reference[target:target + len(captured) - moved])

    def test_normalize_with_an_hour_long_song_queued_stays_live(self):
        long_song(os.path.join(self.dir, "a.qtn"), 2, 30)
        long_song(os.path.join(self.dir, "b.qtn"), 8, HOUR)
        for name, stop, status in [("q", lambda run: run.keys("q"), 0),
                                   ("SIGINT", lambda run: os.kill(run.pid(), signal.SIGINT), 128 + signal.SIGINT)]:
            with self.subTest(name):
                capture = os.path.join(self.dir, f"capture-{name}.raw")
                run = self.start(["--normalize", "a.qtn", "b.qtn"], capture)
                run.wait_screen(lambda s: "measuring the next" in s.splitlines()[0], "the next song measured")
                self.assert_live(run, capture)
                run.keys("Space")
                run.wait_screen(lambda s: "paused" in s.splitlines()[0], "the pause shown")
                self.assertEqual(self.call("status"), "Paused")
                self.assertIn("measuring the next", run.screen().splitlines()[0])
                stop(run)
                self.assertEqual(run.status(), status)


if __name__ == "__main__":
    unittest.main()
