"""The manual pages and the README as a user reads them, against what the
programs and the installed files really do."""

import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE = os.environ.get("RODIZAR_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))
QTNTOOL = os.environ.get("QTNTOOL_BIN", "qtntool")
QTNPLAY = os.environ.get("QTNPLAY_BIN", "")
MIME = "{http://www.freedesktop.org/standards/shared-mime-info}"


def manual(name):
    """The page as `man` shows it, without its line breaks and hyphens."""
    result = subprocess.run(["man", "-l", os.path.join(SOURCE, "man", name)], capture_output=True, text=True,
                            env=dict(os.environ, MANWIDTH="80"), timeout=60)
    assert result.returncode == 0, result.stderr
    plain = re.sub(r".\x08", "", result.stdout)  # overstrikes for bold and underline
    return " ".join(re.sub(r"-\n\s*", "-", re.sub(r"[\u2010\u2012]", "-", plain)).split())


class Manuals(unittest.TestCase):
    def test_rodizar_names_the_installed_song_type(self):
        tree = ElementTree.parse(os.path.join(SOURCE, "dist", "rodizar.xml"))
        types = [t.get("type") for t in tree.getroot().findall(MIME + "mime-type")]
        self.assertEqual(len(types), 1)
        page = manual("rodizar.1")
        named = set(re.findall(r"\b((?:application|audio)/[\w.+-]+)", page))
        self.assertEqual(named, {types[0]})

    def test_the_readme_shows_the_length_as_qtnplay_says_it(self):
        # qtnplay's line for a song with no terminal: its name, two spaces,
        # the length and its parts, by the library's one rule (which
        # `qtntool info` shows too).
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        example = re.search(r"`(\w+\.qtn)  (\d+:\d\d) \(first pass (\d+:\d\d) \+ loop (\d+:\d\d)\)`", readme)
        self.assertIsNotNone(example, "the README's qtnplay length example")
        song, total, first, loop = example.groups()
        info = subprocess.run([QTNTOOL, "info", os.path.join(SOURCE, "songs", song)], capture_output=True,
                              text=True, timeout=60).stdout
        self.assertIn(f"  shown as:       {total} (first pass {first} + loop {loop}), as every player shows it\n",
                      info)
        # And qtnplay itself, with no terminal, its sound to a file at once.
        if not os.access(QTNPLAY, os.X_OK):
            self.skipTest("qtnplay is not built")
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        with tempfile.TemporaryDirectory(prefix="rodizar-readme-") as tmp:
            env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(tmp, "sound.raw"),
                       SDL_DISKAUDIODELAY="0")
            played = subprocess.run([QTNPLAY, song], cwd=os.path.join(SOURCE, "songs"), capture_output=True,
                                    text=True, env=env, timeout=300, stdin=subprocess.DEVNULL)
        self.assertEqual((played.returncode, played.stdout), (0, example.group(0).strip("`") + "\n"))


if __name__ == "__main__":
    unittest.main()
