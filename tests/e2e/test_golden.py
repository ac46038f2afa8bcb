"""qtntool's renders and traces against digests recorded from an earlier build.

The engine's output is a contract: any change to a byte of a render or a
trace, for any song and option, fails here. `python3 test_golden.py --record`
writes golden.sha256 anew (only after a change meant to alter the sound).
"""
import glob
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("RODIZAR_SOURCE", os.path.join(HERE, "..", ".."))
QTNTOOL = os.environ.get("QTNTOOL_BIN", os.path.join(SOURCE, "build", "tools", "qtntool"))
GOLDEN = os.path.join(SOURCE, "tests", "fixtures", "golden.sha256")

RENDER_VARIANTS = [
    [],
    ["--loops", "0"],
    ["--seconds", "7.5", "--mute", "1"],
    ["--seconds", "7.5", "--fold-pulse"],
    ["--seconds", "7.5", "--preset", "1"],
    ["--seconds", "7.5", "--preset", "2", "--fold-pulse"],
    ["--seconds", "4", "--stems"],
]


def songs():
    paths = sorted(glob.glob(os.path.join(SOURCE, "songs", "*.qtn")))
    paths += sorted(glob.glob(os.path.join(SOURCE, "tests", "fixtures", "packed", "*.qtn")))
    return [os.path.relpath(p, SOURCE) for p in paths]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def run_case(song, kind, variant, workdir):
    """Digest of one case's output: a render's file (or its stems, in voice
    order) or a trace's standard output."""
    path = os.path.join(SOURCE, song)
    if kind == "trace":
        out = subprocess.run([QTNTOOL, "trace", path, "--ticks", "600"], check=True,
                             capture_output=True, timeout=120).stdout
        return digest(out)
    out = os.path.join(workdir, "out.raw")
    for old in glob.glob(os.path.join(workdir, "*")):
        os.unlink(old)
    subprocess.run([QTNTOOL, "render", "--raw", *variant, path, out], check=True,
                   capture_output=True, timeout=300)
    files = sorted(glob.glob(os.path.join(workdir, "out*.raw")))
    h = hashlib.sha256()
    for name in files:
        with open(name, "rb") as f:
            h.update(os.path.basename(name).encode() + b"\0" + f.read())
    return h.hexdigest()


def cases():
    for song in songs():
        yield song, "trace", []
        for variant in RENDER_VARIANTS:
            yield song, "render", variant


def key(song, kind, variant):
    return " ".join([kind, song, *variant])


class GoldenOutputs(unittest.TestCase):
    def test_every_render_and_trace_matches(self):
        with open(GOLDEN) as f:
            expected = dict(line.rstrip("\n").split("  ", 1)[::-1] for line in f if line.strip())
        seen = set()
        with tempfile.TemporaryDirectory() as workdir:
            for song, kind, variant in cases():
                k = key(song, kind, variant)
                seen.add(k)
                with self.subTest(case=k):
                    self.assertIn(k, expected, "no recorded digest")
                    self.assertEqual(run_case(song, kind, variant, workdir), expected[k])
        self.assertEqual(set(expected) - seen, set(), "recorded cases no longer run")


if __name__ == "__main__":
    if sys.argv[1:] == ["--record"]:
        with tempfile.TemporaryDirectory() as workdir, open(GOLDEN, "w") as f:
            for song, kind, variant in cases():
                f.write(f"{run_case(song, kind, variant, workdir)}  {key(song, kind, variant)}\n")
    else:
        unittest.main()
