"""qtntool's help as a user reads it: every command's --help names the
command as `qtntool COMMAND`, whatever path started it, and says its options
in words, with none of the parser's notation."""

import os
import re
import subprocess
import unittest

QTNTOOL = os.path.abspath(os.environ.get("QTNTOOL_BIN", "qtntool"))
# The parser's own words: type names, ranges, sets, and its option links.
NOTATION = re.compile(r"\b(TEXT|INT|UINT|FLOAT|NUMBER|BOOLEAN|REQUIRED|NONNEGATIVE|POSITIVE|Excludes|Needs)\b"
                      r"|:\{|\bin \[|:SECONDS")


def run(*args):
    return subprocess.run([QTNTOOL] + list(args), capture_output=True, text=True, timeout=60)


class Help(unittest.TestCase):
    def commands(self):
        listing = run("--help").stdout
        names = re.findall(r"^  ([a-z][a-z-]+) ", listing.split("Subcommands:")[1], re.M)
        self.assertIn("picture", names)
        self.assertIn("render", names)
        return names

    def test_each_command_is_named_and_said_in_words(self):
        for name in self.commands():
            with self.subTest(command=name):
                result = run(name, "--help")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertIn(f"\nUsage: qtntool {name} ", result.stdout)
                self.assertNotIn(QTNTOOL, result.stdout)
                self.assertNotIn(os.path.dirname(QTNTOOL), result.stdout)
                self.assertIsNone(NOTATION.search(result.stdout), NOTATION.search(result.stdout))
        top = run("--help").stdout
        self.assertIn("Usage: qtntool [OPTIONS]", top)
        self.assertNotIn(QTNTOOL, top)

    def test_options_show_their_values_and_what_they_cannot_go_with(self):
        text = run("picture", "--help").stdout
        for line in ("  --width PIXELS ", "  --thumbnail SIZE ", "  --format png|svg ", "  --mute VOICES "):
            self.assertIn(line, text)
        self.assertRegex(text, r"  --seconds SECONDS +Draw the first SECONDS of the play, up to 86400 .*"
                               r"\(not with --loops\)\n")
        self.assertRegex(text, r"  --thumbnail SIZE +.*\(not with --height or --width\)\n")
        # A flag takes no value, and a positional is its name alone.
        render = run("render", "--help").stdout
        self.assertRegex(render, r"\n  --normalize {2,}Scale")
        self.assertRegex(render, r"\n  SONG {2,}Song file to play")
        # An option that must be given says so.
        self.assertRegex(run("convert", "--help").stdout,
                         r"\n  --layout interleaved\|planar +Row layout to write \(required\)\n")


if __name__ == "__main__":
    unittest.main()
