"""rodizar where the environment is not the usual one: no display, a closed
standard output, events it never reads flooding the window, a start
directory deeper than a path can name."""

import os
import subprocess
import unittest

import harness

SONG = os.path.join(harness.SOURCE, "songs", "tidepools.qtn")


class NoDisplay(harness.Case):
    def env(self, **changes):
        env = self.session.env(window=False)
        env.pop("SDL_VIDEODRIVER")
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def test_sdl_falling_back_to_no_window_is_no_display(self):
        refused = os.path.join(self.session.dir, "refused.qtn")
        with open(refused, "wb") as f:
            f.write(b"not a song")
        no_display = rb"\A\?SDL: no display to open a window on \(SDL fell back to its \w+ video driver; .*\)  ERROR\n\Z"
        cases = [
            ("no DISPLAY", self.env(), [SONG], 254, no_display),
            ("no DISPLAY, the selector", self.env(), [], 254, no_display),
            ("a DISPLAY with no server behind it", self.env(DISPLAY=":97"), [SONG], 254, no_display),
            ("SDL_VIDEODRIVER empty", self.env(SDL_VIDEODRIVER=""), [SONG], 254, no_display),
            # Asked for by name, the window-less driver still runs the program.
            ("SDL_VIDEODRIVER=dummy", self.env(SDL_VIDEODRIVER="dummy"), [refused], 0, rb"\A\Z"),
            ("SDL_VIDEODRIVER=offscreen", self.env(SDL_VIDEODRIVER="offscreen"), [refused], 0, rb"\A\Z"),
        ]
        for name, env, args, status, output in cases:
            with self.subTest(name):
                process = self.session.spawn([harness.RODIZAR, *args], env=env, cwd=self.session.dir,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, _ = process.communicate(timeout=20)
                self.assertEqual(process.returncode, status, out)
                self.assertRegex(out, output)


class ClosedStandardOutput(harness.Case):
    def test_a_closed_pipe_is_a_write_error_not_a_signal(self):
        """The write fails with EPIPE: code 101, and as the report cannot be
        written either, the program ends with it."""
        for name, args in [("help text", ["/?"]), ("a failure's report", ["missing.qtn"])]:
            with self.subTest(name):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    process = self.session.spawn([harness.RODIZAR, *args], env=self.session.env(window=False),
                                                 cwd=self.session.dir, stdout=write_end, stderr=subprocess.PIPE)
                finally:
                    os.close(write_end)
                _, err = process.communicate(timeout=20)
                self.assertEqual(process.returncode, 101, err)


class UnreadEvents(harness.Case):
    def test_mouse_motion_and_key_releases_do_not_delay_the_keys(self):
        """The player takes one event per 50 ms pass. Queued, a mouse sweep
        and key releases held Escape back by over 6 s (or lost it, once the
        queue was full); kept out of the queue, Escape ends the song at
        once. The bound is generous for a busy machine and still far below
        what a queue of them costs."""
        session = self.session
        process = session.rodizar([SONG])
        window = session.window_of(process)
        session.x("xdotool", "windowfocus", "--sync", window, check=False)
        sweep = []
        for i in range(400):
            sweep += ["mousemove", "--window", window, str(20 + i), str(20 + i % 300)]
        for _ in range(100):
            sweep += ["keyup", "a"]
        session.x("xdotool", *sweep, timeout=120)
        session.x("xdotool", "key", "--clearmodifiers", "Escape")
        process.communicate(timeout=3)
        self.assertEqual(process.returncode, 0)


class DeepStartDirectory(harness.Case):
    def test_the_start_directory_is_returned_to_at_any_depth(self):
        """A start directory 6000 bytes deep: the program's normal end returns
        to it without "Path not found." (the path is longer than any call
        takes)."""
        level = "d" * 200
        depth = 30
        current = self.session.dir
        fd = os.open(current, os.O_RDONLY)
        try:
            for _ in range(depth):
                os.mkdir(level, dir_fd=fd)
                next_fd = os.open(level, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = next_fd
            with open(os.open("refused.qtn", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
                f.write(b"not a song")
        finally:
            os.close(fd)
        self.assertGreater(len(self.session.dir) + depth * (len(level) + 1), 4096)

        def enter_deep_directory():
            os.chdir(self.session.dir)
            for _ in range(depth):
                os.chdir(level)

        for name, args in [("a refused song", ["refused.qtn"]), ("a song that is missing", ["missing.qtn"])]:
            with self.subTest(name):
                process = self.session.spawn([harness.RODIZAR, *args], env=self.session.env(window=False),
                                             preexec_fn=enter_deep_directory,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, _ = process.communicate(timeout=20)
                expected = (0, b"") if name == "a refused song" else (2, b"File not found.\n")
                self.assertEqual((process.returncode, out[: len(expected[1])]), expected)
                self.assertNotIn(b"Path not found.", out)


if __name__ == "__main__":
    unittest.main()
