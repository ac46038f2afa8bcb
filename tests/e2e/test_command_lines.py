"""The command lines' conventions as a user meets them: usage errors named
by the program and ended with status 2, a mistyped command or option named
with what was likely meant, and rodizar's --help, -h and --version."""

import os
import subprocess
import unittest

from harness import QTNTOOL, RODIZAR, SOURCE, Case

SONG = os.path.join(SOURCE, "songs", "first_light.qtn")


class QtntoolUsage(Case):
    def test_usage_errors_name_the_fault_and_end_with_status_2(self):
        out = os.path.join(self.session.dir, "x.wav")
        cases = [
            # (arguments, the first line on standard error)
            (["rendr", "x"], "qtntool: unknown command 'rendr' (did you mean 'render'?)"),
            (["frobnicate"], "qtntool: unknown command 'frobnicate'"),
            ([], "qtntool: a command is required: info, pack, unpack, convert, render, trace, picture, import-midi, export-midi"),
            (["render", SONG, out, "--second", "10"], "qtntool: unknown option '--second' (did you mean '--seconds'?)"),
            (["render", "--second", "10", SONG, out], "qtntool: unknown option '--second' (did you mean '--seconds'?)"),
            (["render", SONG, out, "--loop=2"], "qtntool: unknown option '--loop' (did you mean '--loops'?)"),
            (["info", SONG, "--bogus"], "qtntool: unknown option '--bogus'"),
            (["render"], "qtntool: render: SONG is required"),
            (["render", SONG, out, "--seconds", "ten"],
             "qtntool: render: --seconds: must be a number of seconds from 0 to 21600 (six hours), not ten"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([QTNTOOL, *args], capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode().splitlines()[0], message)
                self.assertFalse(os.path.exists(out))

    def test_help_version_and_a_commands_own_failure_keep_their_statuses(self):
        cases = [
            (["--help"], 0),
            (["render", "--help"], 0),
            (["--version"], 0),
            (["info", os.path.join(self.session.dir, "missing.qtn")], 1),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                result = subprocess.run([QTNTOOL, *args], capture_output=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn(b"See 'qtntool", result.stderr)


class RodizarHelpAndVersion(Case):
    def test_help_and_version_on_standard_output_without_a_window(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY",) and not k.startswith("SDL_")}
        for argument in ("--help", "-h", "--version"):
            with self.subTest(argument):
                result = subprocess.run([RODIZAR, argument], env=env, capture_output=True, timeout=20)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                text = result.stdout.decode("ascii")
                if argument == "--version":
                    self.assertRegex(text, r"\Arodizar \d+\.\d+(\.\d+)?\n\Z")
                else:
                    self.assertTrue(text.startswith("Usage: rodizar [FILE.qtn]\n"), text)
                    self.assertIn("--version", text)
                    self.assertTrue(text.endswith("\n"))


if __name__ == "__main__":
    unittest.main()
