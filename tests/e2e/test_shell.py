"""The program entry as a user meets it: help, command line, failures, exit codes."""

import os
import re
import subprocess
import time
import unittest

from harness import RODIZAR, Case

FAILURE_BLOCK = re.compile(rb"Runtime error (\d+) at \$[0-9A-F]{8}\n(  \$[0-9A-F]{8}\n)+\n\Z")


class HelpText(Case):
    def test_help_is_exactly_the_three_writes_and_opens_no_window(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY",) and not k.startswith("SDL_")}
        result = subprocess.run([RODIZAR, "/?"], env=env, capture_output=True, timeout=20)
        self.assertEqual(result.returncode, 0)
        banner = (b"\xdb\xdb ORBLIX QTN-Player_w32 b20080226" + b" " * 16 + b"tiny wave renderer " +
                  b"\xdb" * 5 + b"\xb2" * 3 + b"\xb1" * 2 + b"\xb0")
        self.assertEqual(result.stdout, banner + b"Syntax: RodiZAR <file.qtn>\nEnvvars: RODIZAR_PRECALC: Set Latency\n")
        self.assertEqual(len(result.stdout), 145)

    def test_help_into_a_full_disk_ends_with_a_write_error(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([RODIZAR, "/?"], stdout=full, stderr=subprocess.PIPE, timeout=20)
        self.assertEqual(result.returncode, 101)

    def test_help_with_a_second_argument_starts_the_selector(self):
        process = self.session.rodizar(["/?", "more"])
        self.session.window_of(process)  # the selector's window, not the help text
        self.assertIsNone(process.poll())
        self.session.keys(self.session.window_of(process), "Escape")
        out, _ = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(out, b"")


class RuntimeFailures(Case):
    def run_song(self, path):
        return self.session.run_rodizar([path], window=False)

    def assertFailure(self, result, message, code):
        status, out, _ = result
        self.assertEqual(status, code)
        self.assertTrue(out.startswith(message + b"\n"), out)
        block = FAILURE_BLOCK.match(out[len(message) + 1:])
        self.assertIsNotNone(block, out)
        self.assertEqual(int(block.group(1)), code)

    def test_failures_name_their_cause(self):
        plain = os.path.join(self.session.dir, "plain.txt")
        with open(plain, "w") as f:
            f.write("x")
        os.mkdir(os.path.join(self.session.dir, "folder.qtn"))
        cases = [
            ("does-not-exist.qtn", b"File not found.", 2),
            ("folder.qtn", b"File access denied.", 5),
            ("plain.txt/song.qtn", b"Unknown error.", 20),
        ]
        for path, message, code in cases:
            with self.subTest(path=path):
                self.assertFailure(self.run_song(path), message, code)

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_file_is_access_denied(self):
        path = os.path.join(self.session.dir, "locked.qtn")
        with open(path, "wb") as f:
            f.write(b"ORB")
        os.chmod(path, 0)
        self.assertFailure(self.run_song(path), b"File access denied.", 5)

    def test_a_file_that_is_not_a_song_ends_quietly(self):
        path = os.path.join(self.session.dir, "notes.qtn")
        with open(path, "wb") as f:
            f.write(b"orb" + bytes(40))
        status, out, _ = self.run_song(path)
        self.assertEqual((status, out), (0, b""))


class StartUpFailures(Case):
    def test_without_any_display_only_the_sdl_line_is_printed(self):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY" and not k.startswith("SDL_")}
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = os.path.join(self.session.dir, "audio.raw")
        # The X11 driver is the only one allowed, and there is no X server.
        env["SDL_VIDEODRIVER"] = "x11"
        result = subprocess.run([RODIZAR], env=env, cwd=self.session.dir, capture_output=True, timeout=20)
        self.assertEqual(result.returncode, 254)
        self.assertRegex(result.stdout, rb"\A(\?SDL: .*  ERROR|Could not init video mode: .*)\n\Z")


if __name__ == "__main__":
    unittest.main()
