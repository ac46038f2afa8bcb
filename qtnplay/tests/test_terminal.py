"""qtnplay on a terminal, in tmux: the status block, the keys, the sound they
change, and the terminal given back as it was on every way out."""

import json
import os
import re
import signal
import unittest

import terminal
from terminal import FRAME_BYTES, RATE, disk_audio, harness, meters, wait_for

TICK_FRAMES = RATE // 50  # the fixtures play 50 rows a second


class Terminal(harness.Case):
    def setUp(self):
        super().setUp()
        self.dir = self.session.dir
        self.tmux = terminal.Tmux(self, self.session)

    def song(self, name, voices, rows, comment=b""):
        return harness.write_song(os.path.join(self.dir, name), harness.demo_rows(voices, rows), comment=comment)

    def assert_terminal_restored(self, run):
        before, after = run.stty()
        self.assertEqual(before, after)
        # The shell's screen is back: the status block is gone with the program.
        self.assertNotIn("? keys", run.screen())

    def test_status_mute_next_and_quit(self):
        a = self.song("a.qtn", 3, 3000, comment=b"First of two, with a comment.")
        b = self.song("b.qtn", 4, 3000)
        capture = os.path.join(self.dir, "capture.raw")
        run = self.tmux.run(["--forever", "a.qtn", "b.qtn"], env=disk_audio(capture))

        screen = run.wait_screen(lambda s: len(meters(s)) == 3 and terminal.TIMES.search(s), "the first status")
        self.assertRegex(screen.splitlines()[0], r"^1/2 +a\.qtn")
        self.assertIn("First of two, with a comment.", screen)
        self.assertEqual([v for v, _ in meters(screen)], [1, 2, 3])
        self.assertNotIn("mute", screen)

        terminal.wait_for_growth(capture, 0.5)  # the song under way before the key
        run.keys("1")
        run.wait_screen(lambda s: (1, "mute") in meters(s), "voice 1 shown muted")
        terminal.wait_for_growth(capture, 1.5)

        run.keys("n")
        screen = run.wait_screen(lambda s: s.startswith("2/2") and len(meters(s)) == 4, "the second song")
        self.assertRegex(screen.splitlines()[0], r"^2/2 +b\.qtn")
        # The mute carries over to the next song.
        self.assertEqual(meters(screen)[0], (1, "mute"))
        terminal.wait_for_growth(capture, 1.0)

        run.keys("q")
        self.assertEqual(run.status(), 0)
        self.assert_terminal_restored(run)

        # The sound: song a as rendered, then from a tick on song a with voice
        # 1 muted; after a silent gap, song b with voice 1 muted from its start.
        captured = harness.read_frames(capture)
        seconds = len(captured) // (RATE * FRAME_BYTES) + 2
        plain = terminal.render(a, os.path.join(self.dir, "a.raw"), "--seconds", seconds)
        muted = terminal.render(a, os.path.join(self.dir, "a-muted.raw"), "--seconds", seconds, "--mute", 1)
        start = terminal.find_start(captured, plain)
        song_a = captured[start:]
        first_change = next(i for i in range(0, len(song_a), FRAME_BYTES)
                            if song_a[i:i + FRAME_BYTES] != plain[i:i + FRAME_BYTES])
        tick = first_change // FRAME_BYTES // TICK_FRAMES * TICK_FRAMES * FRAME_BYTES
        self.assertGreater(tick, 0)
        second = RATE * FRAME_BYTES
        self.assertEqual(song_a[tick:tick + second], muted[tick:tick + second])

        b_muted = terminal.render(b, os.path.join(self.dir, "b-muted.raw"), "--seconds", 3, "--mute", 1)
        b_start = terminal.find_start(song_a, b_muted, tick + second)
        self.assertEqual(song_a[b_start:b_start + second // 2], b_muted[:second // 2])

    def test_lengths_shown_as_the_other_clients_show_them(self):
        # The one rule every client keeps: a point in time (the end of the
        # first pass, the end of the play) to the nearest second, a half up;
        # a part between two points is their difference, so the parts add up.
        def shown(frames):
            return (frames + RATE // 2) // RATE

        def clock(seconds):
            return f"{seconds // 60}:{seconds % 60:02d}"

        def length(to_end, loop, loops):
            first = shown(to_end)
            if loops is None:
                return f"forever (first pass {clock(first)}, loop {clock(shown(to_end + loop) - first)})"
            total = shown(to_end + loops * loop)
            if loops == 0:
                return clock(total)
            words = f"{loops} loops" if loops > 1 else "loop"
            return f"{clock(total)} (first pass {clock(first)} + {words} {clock(total - first)})"

        # 50 rows a second: a first pass of 40.6 s (to the last row) and a
        # loop of 34.0 s, so that the default length (74.6 s) and the first
        # pass alone both round up.
        rows, loop_row = 2030, 330
        harness.write_song(os.path.join(self.dir, "a.qtn"), harness.demo_rows(2, rows), loop_row=loop_row)
        songs = {"a.qtn": (rows * TICK_FRAMES, (rows - loop_row) * TICK_FRAMES, 2)}
        # Two of the demo songs, whose lengths the page and the picture show.
        for name in ("tidepools.qtn", "carousel.qtn"):
            path = os.path.join(harness.SOURCE, "songs", name)
            info = json.loads(harness.qtntool("info", "--json", path).stdout)[0]
            os.symlink(path, os.path.join(self.dir, name))
            songs[name] = (info["lengths"]["first_pass_frames"], info["lengths"]["loop_frames"],
                           info["header"]["voices"])
        self.assertEqual((length(*songs["a.qtn"][:2], 1), length(*songs["a.qtn"][:2], 0)),
                         ("1:15 (first pass 0:41 + loop 0:34)", "0:41"))
        cases = [
            ("a.qtn", [], 1), ("a.qtn", ["--loops", "0"], 0), ("a.qtn", ["--loops", "3"], 3),
            ("a.qtn", ["--forever"], None),
            ("tidepools.qtn", [], 1), ("tidepools.qtn", ["--loops", "0"], 0),
            ("carousel.qtn", [], 1), ("carousel.qtn", ["--loops", "0"], 0),
        ]
        on_screen = re.compile(r"\b\d+:\d\d / (\S+(?: \([^)]*\))?)")
        for name, args, loops in cases:
            with self.subTest(name=name, args=args):
                to_end, loop, voices = songs[name]
                run = self.tmux.run(args + [name], env=disk_audio(os.path.join(self.dir, "capture.raw")))
                screen = run.wait_screen(lambda s: len(meters(s)) == voices and on_screen.search(s), "the status")
                self.assertEqual(on_screen.search(screen).group(1), length(to_end, loop, loops))
                run.keys("q")
                self.assertEqual(run.status(), 0)

    def test_endless_play_past_its_default_length_says_which_time_round(self):
        # A first pass of 2 s and a loop of 1 s: the default length ends at
        # 3 s, the end of loop 1; from 4 s the loop goes round a third time.
        harness.write_song(os.path.join(self.dir, "a.qtn"), harness.demo_rows(2, 100), loop_row=50)
        run = self.tmux.run(["--forever", "a.qtn"], env=disk_audio(os.path.join(self.dir, "capture.raw")))
        seen = {}
        shown = re.compile(r"\b(\d+):(\d\d)( \(loop \d+\))? / forever")
        while len(seen) < 6:
            screen = run.wait_screen(lambda s: shown.search(s) and int(shown.search(s).group(2)) not in seen,
                                     "the clock to move on")
            match = shown.search(screen)
            seen[int(match.group(2))] = match.group(3) or ""
        run.keys("q")
        self.assertEqual(run.status(), 0)
        expected = {0: "", 1: "", 2: "", 3: " (loop 2)", 4: " (loop 3)", 5: " (loop 4)", 6: " (loop 5)"}
        self.assertEqual(seen, {second: expected[second] for second in seen})
        self.assertTrue({3, 4, 5} <= set(seen), seen)

    def test_terminal_restored_on_every_way_out(self):
        self.song("a.qtn", 2, 3000)
        self.song("short.qtn", 2, 50)
        capture = os.path.join(self.dir, "capture.raw")
        cases = [
            ("Ctrl+C", ["a.qtn"], lambda run: run.keys("C-c"), 128 + signal.SIGINT),
            ("SIGTERM", ["a.qtn"], lambda run: os.kill(run.pid(), signal.SIGTERM), 128 + signal.SIGTERM),
            ("SIGHUP", ["a.qtn"], lambda run: os.kill(run.pid(), signal.SIGHUP), 128 + signal.SIGHUP),
            ("Escape", ["a.qtn"], lambda run: run.keys("Escape"), 0),
            ("end of the list", ["--loops", "0", "short.qtn"], lambda run: None, 0),
        ]
        for name, args, deliver, status in cases:
            with self.subTest(name):
                run = self.tmux.run(args, env=disk_audio(capture))
                run.wait_screen(lambda s: len(meters(s)) == 2, "the status")
                deliver(run)
                self.assertEqual(run.status(), status)
                self.assert_terminal_restored(run)

    def test_pause_and_seeks_keep_the_stream_exact(self):
        a = self.song("a.qtn", 3, 3000)
        capture = os.path.join(self.dir, "capture.raw")
        run = self.tmux.run(["--forever", "a.qtn"], env=disk_audio(capture))
        run.wait_screen(lambda s: len(meters(s)) == 3, "the status")
        terminal.wait_for_growth(capture, 0.5)
        run.keys("Space")
        run.wait_screen(lambda s: "paused" in s.splitlines()[0], "the pause shown")
        terminal.wait_for_growth(capture, 0.5)
        run.keys("Space")
        run.wait_screen(lambda s: "paused" not in s.splitlines()[0], "the pause ended")
        for key in ("Right", "Left"):
            terminal.wait_for_growth(capture, 1.2)
            run.keys(key)
        terminal.wait_for_growth(capture, 1.2)
        run.keys("q")
        self.assertEqual(run.status(), 0)

        # The capture is the song as rendered, but for a silence while paused
        # and, after Right, from a second past where the key came; after
        # Left, from a second before where that key came.
        captured = harness.read_frames(capture)
        song = terminal.render(a, os.path.join(self.dir, "a.raw"), "--seconds", len(captured) // (RATE * 4) + 4)
        second = RATE * FRAME_BYTES

        def first_difference(at, shift):
            """The first byte from `at` where the capture leaves song[i + shift]."""
            return next(i for i in range(at, len(captured), FRAME_BYTES)
                        if captured[i:i + FRAME_BYTES] != song[i + shift:i + shift + FRAME_BYTES])

        start = terminal.find_start(captured, song)
        shift = -start  # the song's byte for each captured byte: i + shift
        paused = first_difference(start, shift)
        resumed = terminal.find_start(captured, song[paused + shift:], paused)
        self.assertFalse(any(captured[paused:resumed]), "sound while paused")
        self.assertGreater(resumed - paused, second // 4)
        shift -= resumed - paused
        right = first_difference(resumed, shift)
        shift = terminal.seek_landing(captured, song, right, right + shift, second) - right
        self.assertEqual(captured[right:right + second * 8 // 10], song[right + shift:right + shift + second * 8 // 10])
        left = first_difference(right, shift)
        shift = terminal.seek_landing(captured, song, left, left + shift, -second) - left
        self.assertGreater(len(captured) - left, second // 2)
        self.assertEqual(captured[left:], song[left + shift:len(captured) + shift])

    def test_arrows_seek_from_the_first_key(self):
        # Each arrow the very first key of a run: the terminal must already
        # send the codes the player reads as arrows, not as Escape and more.
        a = self.song("a.qtn", 3, 3000)
        second = RATE * FRAME_BYTES
        song = terminal.render(a, os.path.join(self.dir, "a.raw"), "--seconds", 30)
        for key, seconds in [("Right", 1), ("Left", -1), ("Up", 10), ("Down", -10)]:
            with self.subTest(key):
                capture = os.path.join(self.dir, f"capture-{key}.raw")
                run = self.tmux.run(["--forever", "a.qtn"], env=disk_audio(capture))
                run.wait_screen(lambda s: len(meters(s)) == 3, "the status")
                terminal.wait_for_growth(capture, 2)  # past a second in, so that Left has room
                run.keys(key)
                terminal.wait_for_growth(capture, 1)
                run.keys("q")
                self.assertEqual(run.status(), 0)

                # The capture is the song as rendered up to the key, then the
                # song from `seconds` past where the key came (from its start
                # at most), a whole number of buffers after it.
                captured = harness.read_frames(capture)
                start = terminal.find_start(captured, song)
                moved = next((i for i in range(start, len(captured), FRAME_BYTES)
                              if captured[i:i + FRAME_BYTES] != song[i - start:i - start + FRAME_BYTES]), None)
                self.assertIsNotNone(moved, f"{key} did not move the sound")
                target = terminal.seek_landing(captured, song, moved, moved - start, seconds * second)
                self.assertGreater(len(captured) - moved, second // 2)
                self.assertEqual(captured[moved:moved + second // 2], song[target:target + second // 2])

    def test_dropped_terminal_ends_the_player(self):
        self.song("a.qtn", 2, 3000)
        run = self.tmux.run(["a.qtn"], env=disk_audio(os.path.join(self.dir, "capture.raw")))
        run.wait_screen(lambda s: len(meters(s)) == 2, "the status")
        pid = run.pid()
        run.close()  # the pane's terminal goes away, as with a dropped connection
        wait_for(lambda: terminal.process_gone(pid), "the player to end")

    def test_no_sound_device(self):
        self.song("a.qtn", 2, 100)
        # A machine without a sound card: ALSA looks for a card that is not
        # there and says so in lines of its own, which qtnplay keeps quiet.
        no_card = {"SDL_AUDIODRIVER": "alsa", "ALSA_CARD": "9"}
        cases = [
            ("unknown driver", {"SDL_AUDIODRIVER": "no-such-driver"}),
            ("unwritable file", disk_audio(os.path.join(self.dir, "no-such-folder", "capture.raw"))),
            ("no sound card", no_card),
        ]
        for name, env in cases:
            with self.subTest(name):
                run = self.tmux.run(["a.qtn"], env=env)
                self.assertEqual(run.status(), 1)
                before, after = run.stty()
                self.assertEqual(before, after)
                lines = [line for line in run.screen(joined=True).splitlines() if line.strip()]
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("qtnplay: no sound device"), lines[0])
                self.assertIn("SDL_AUDIODRIVER", lines[0])
        # Asked for, the sound library's own lines come first.
        run = self.tmux.run(["--verbose", "a.qtn"], env=no_card)
        self.assertEqual(run.status(), 1)
        lines = [line for line in run.screen(joined=True).splitlines() if line.strip()]
        self.assertGreater(len(lines), 1, lines)
        self.assertTrue(lines[-1].startswith("qtnplay: no sound device"), lines[-1])

    def test_status_follows_resize(self):
        self.song("eight.qtn", 8, 3000, comment=b"Eight voices")
        run = self.tmux.run(["--forever", "eight.qtn"], env=disk_audio(os.path.join(self.dir, "capture.raw")))

        def meter_rows(screen):
            return sum(1 for line in screen.splitlines() if meters(line))

        def whole(screen):
            # The name, every meter whole, and the time line with both its ends.
            return (screen.startswith("1/1  eight.qtn") and [v for v, _ in meters(screen)] == list(range(1, 9))
                    and any(terminal.TIMES.search(line) and re.search(r"row \d+/3000$", line.rstrip())
                            for line in screen.splitlines()))

        # Narrower, the meters take more rows; wide again, as few as before.
        counts = [meter_rows(run.wait_screen(whole, "the status at 100 columns"))]
        for width in (45, 30):
            run.resize(width, 30)
            screen = run.wait_screen(lambda s: whole(s) and meter_rows(s) > counts[-1], f"the status at {width} columns")
            counts.append(meter_rows(screen))
        run.resize(100, 30)
        run.wait_screen(lambda s: whole(s) and meter_rows(s) == counts[0], "the status at 100 columns again")
        run.keys("q")
        self.assertEqual(run.status(), 0)

    def test_colours_only_when_wanted(self):
        self.song("a.qtn", 2, 3000)
        colour = re.compile(r"\x1b\[([0-9;]*)m")

        def coloured(screen):
            for match in colour.finditer(screen):
                for parameter in filter(None, match.group(1).split(";")):
                    value = int(parameter)
                    if 30 <= value <= 38 or 40 <= value <= 48 or 90 <= value <= 97 or 100 <= value <= 107:
                        return True
            return False

        cases = [
            ("colour terminal", {}, True),
            ("NO_COLOR set", {"NO_COLOR": "1"}, False),
            ("terminal without colours", {"TERM": "vt100"}, False),
        ]
        for name, env, expected in cases:
            with self.subTest(name):
                run = self.tmux.run(["a.qtn"], env=dict(disk_audio(os.path.join(self.dir, "capture.raw")), **env))
                run.wait_screen(lambda s: len(meters(s)) == 2, "the status")
                self.assertEqual(coloured(run.screen(escapes=True)), expected)
                run.keys("q")
                self.assertEqual(run.status(), 0)


if __name__ == "__main__":
    unittest.main()
