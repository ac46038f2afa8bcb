"""qtntool's bounds, through the real binary: a song of over 23 days in 507
bytes (one voice, a row a second, 10^6 rows) refused by render before
anything is unpacked or rendered, the six-hour limit exactly, loudness
measured up to its bound and saying where the bound cut it, progress on a
terminal, and a batch interrupted by a signal with more jobs than the old
cleanup list had slots, on a file system without unnamed temporary files."""

import base64
import json
import os
import pty
import resource
import signal
import struct
import subprocess
import time
import unittest

import harness

RATE = 48000
SONG = os.path.join(harness.SOURCE, "songs", "carousel.qtn")
QTN_H = os.path.join(harness.SOURCE, "include", "qtn.h")
MEASURE_LIMIT = 1800          # loudness::kMeasureLimitSeconds
RENDER_LIMIT = 6 * 3600       # render's limit, in seconds


def run(args, timeout=120, **kwargs):
    return subprocess.run([harness.QTNTOOL] + [str(a) for a in args], capture_output=True, timeout=timeout, **kwargs)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def one_voice_song(rows, tick_rate=1, loop_row=0):
    """A plain song of one voice holding one note for `rows` rows."""
    row = harness.demo_rows(voices=1, count=11)[10][0]
    header = b"ORB" + bytes([0x11]) + struct.pack("<HIHI", tick_rate, loop_row, 0, 0)
    return header + struct.pack("<HBBBB", *row) * rows


# One voice, a row a second, 10^6 rows: over 23 days of default length (the
# first pass and the loop once more) in 507 bytes. Made by `qtntool pack` of
# one_voice_song(10 ** 6), which takes the library's load of the plain rows.
LONG_SONG = base64.b64decode(
    "T1JCUQEAAAAAAAAAgI1bAEY4Qx4VrzIG///+tH8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5"
    "Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG"
    "////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb/"
    "//5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////"
    "5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5H"
    "Bv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G"
    "///5Hwb///5HBv///5EG////5H8G///5Hwb///5HBv///5EG////5H8G///5Hwb///5CBr7v/tgA"
)


def limited(megabytes):
    """A preexec_fn that caps the address space, as a small machine would."""
    def limit():
        size = megabytes << 20
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return limit


def library_load_is_bounded():
    """The library states its seek index's ceiling once its load no longer
    grows with a song's duration."""
    with open(QTN_H) as f:
        return "#define QTN_SEEK_INDEX_BYTES" in f.read()


def read_terminal(master):
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:   # the other side is closed
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    return shown.decode()


class LongSong(harness.Case):
    def setUp(self):
        super().setUp()
        self.song = write(os.path.join(self.session.dir, "long.qtn"), LONG_SONG)
        self.assertEqual(len(LONG_SONG), 507)

    def test_render_refuses_it_before_unpacking_it(self):
        self.assertLess(os.path.getsize(self.song), 600)
        out = os.path.join(self.session.dir, "out.wav")
        # A hundred megabytes of address space: the rows alone would not
        # leave room for playing them through.
        for options in ([], ["--loops", "0"], ["--loops", str(2 ** 62)], ["--normalize"]):
            with self.subTest(options):
                result = run(["render", *options, self.song, out], preexec_fn=limited(100))
                self.assertEqual((result.returncode, result.stdout.decode(), result.stderr.decode()),
                                 (1, "", f"qtntool: {self.song}: a render of more than 6 hours is refused; "
                                         "use --seconds or fewer --loops\n"))
                self.assertEqual(os.listdir(self.session.dir), ["long.qtn"])

    @unittest.skipUnless(library_load_is_bounded(), "the library's load still grows with a song's duration")
    def test_info_is_small(self):
        result = run(["info", "--json", self.song], preexec_fn=limited(32 + 64), timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        lengths = json.loads(result.stdout)[0]["lengths"]
        self.assertEqual((lengths["first_pass_frames"], lengths["loop_frames"], lengths["default_frames"]),
                         (10 ** 6 * RATE, 10 ** 6 * RATE, 2 * 10 ** 6 * RATE))


class RenderLimit(harness.Case):
    def test_six_hours_exactly(self):
        """A song of an hour, loop from its start: --loops 5 is six hours and
        starts (to /dev/full, which stops it at its first write); --loops 6 is
        refused. The same without a loop count: 3 hours, doubled."""
        d = self.session.dir
        hour = write(os.path.join(d, "hour.qtn"), one_voice_song(3600))
        three = write(os.path.join(d, "three.qtn"), one_voice_song(3 * 3600))
        past = write(os.path.join(d, "past.qtn"), one_voice_song(3 * 3600 + 1))
        refused = "a render of more than 6 hours is refused"
        started = "cannot write /dev/full: No space left on device"
        cases = [
            (hour, ["--loops", "5"], started),
            (hour, ["--loops", "6"], refused),
            (three, [], started),
            (past, [], refused),
        ]
        for song, options, said in cases:
            with self.subTest(song=os.path.basename(song), options=options):
                result = run(["render", "--raw", *options, song, "/dev/full"])
                self.assertEqual(result.returncode, 1)
                self.assertIn(said, result.stderr.decode())


class MeasureBound(harness.Case):
    """The bound on every loudness measurement: a song of a default length
    one second past it (a steady note, 1802 s) is measured for 1800 s, and
    the output says so; a short one is measured whole and nothing is said.
    Where the bound falls exactly, to the frame, the loudness unit tests
    show."""

    def test_info_loudness_says_where_the_bound_cut(self):
        d = self.session.dir
        short = write(os.path.join(d, "short.qtn"), one_voice_song(5))
        cut = write(os.path.join(d, "cut.qtn"), one_voice_song(MEASURE_LIMIT // 2 + 1))
        result = run(["info", "--json", "--loudness", short, cut])
        self.assertEqual(result.returncode, 0, result.stderr)
        first, second = (entry["loudness"] for entry in json.loads(result.stdout))
        self.assertEqual((first["cut"], first["measured_seconds"]), (False, 10))
        self.assertEqual((second["cut"], second["measured_seconds"]), (True, MEASURE_LIMIT))
        # A steady note: much the same loudness however much of it is measured.
        self.assertAlmostEqual(first["integrated_lufs"], second["integrated_lufs"], delta=0.1)
        text = run(["info", "--loudness", short, cut]).stdout.decode()
        short_text, cut_text = text.split(f"{cut}\n")
        self.assertNotIn("measured:", short_text)
        self.assertIn("  true peak:      ", short_text)
        self.assertIn(f"  measured:       the first {MEASURE_LIMIT} s of the default length only\n", cut_text)

    def test_normalize_says_where_the_bound_cut(self):
        song = os.path.join(self.session.dir, "song.qtn")
        write(song, one_voice_song(10))
        past = MEASURE_LIMIT + 1 / RATE   # one frame past the bound
        for seconds, said in ((10, ""),
                              (past, f"qtntool: {song}: --normalize measured the first {MEASURE_LIMIT} s of "
                                     f"{MEASURE_LIMIT}.000 s\n")):
            with self.subTest(seconds=seconds):
                result = run(["render", "--raw", "--normalize", "--seconds", f"{seconds:.6f}", song, "/dev/null"])
                self.assertEqual((result.returncode, result.stderr.decode()), (0, said))


class Progress(harness.Case):
    def run_on_terminal(self, args):
        """Runs qtntool with standard error on a terminal: (status, standard
        output, what the terminal showed)."""
        master, slave = pty.openpty()
        process = self.session.spawn([harness.QTNTOOL, *args], stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = read_terminal(master).replace("\r\n", "\n")   # the terminal's own line ends
        out = process.stdout.read().decode()
        return process.wait(timeout=120), out, shown

    def test_info_loudness_over_several_songs(self):
        songs = [os.path.join(harness.SOURCE, "songs", name) for name in ("carousel.qtn", "tidepools.qtn", "first_light.qtn")]
        status, out, shown = self.run_on_terminal(["info", "--loudness", "--jobs", "2", *songs])
        self.assertEqual(status, 0)
        self.assertEqual(out, run(["info", "--loudness", *songs]).stdout.decode())
        # One line, redrawn in place and taken away while results are
        # printed, ending with every song measured.
        self.assertEqual(shown.count("\n"), 1, shown)
        self.assertRegex(shown, r"^\rmeasuring [0-3] of 3 songs:  *[0-9]+%\x1b\[K")
        self.assertTrue(shown.endswith("\rmeasuring 3 of 3 songs: 100%\x1b[K\n"), shown)
        # Without a terminal, nothing.
        self.assertEqual(run(["info", "--loudness", *songs]).stderr, b"")

    def test_normalize_on_a_terminal(self):
        out = os.path.join(self.session.dir, "out.wav")
        status, _, shown = self.run_on_terminal(["render", "--normalize", SONG, out])
        self.assertEqual(status, 0)
        lines = shown.split("\n")
        self.assertEqual(len(lines), 3, shown)
        self.assertTrue(lines[0].endswith(f"\rmeasuring {SONG}: 100%\x1b[K"), shown)
        self.assertTrue(lines[1].endswith(f"\rrendering {out}: 100%\x1b[K"), shown)
        self.assertEqual(lines[2], "")


# Makes openat refuse O_TMPFILE, as a file system without unnamed files
# does, so that qtntool falls back to named temporary files.
NO_TMPFILE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

static int refuse(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

#define WRAP(name)                                                        \
  int name(int dir, const char *path, int flags, ...) {                   \
    static int (*real)(int, const char *, int, ...);                      \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    mode_t mode = va_arg(args, mode_t);                                   \
    va_end(args);                                                         \
    if (refuse(flags)) { errno = EOPNOTSUPP; return -1; }                 \
    if (!real) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(dir, path, flags, mode);                                  \
  }
WRAP(openat)
WRAP(openat64)
"""


class Interrupted(harness.Case):
    JOBS = 40   # more than the 32 slots the cleanup list once had

    def test_no_signal_leaves_a_temporary_file(self):
        d = self.session.dir
        source = write(os.path.join(d, "no_tmpfile.c"), NO_TMPFILE.encode())
        shim = os.path.join(d, "no_tmpfile.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source, "-ldl"], check=True, timeout=60)
        env = dict(os.environ, LD_PRELOAD=shim)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                out_dir = os.path.join(d, "out")
                os.mkdir(out_dir)
                process = self.session.spawn(
                    [harness.QTNTOOL, "render", "--seconds", "3600", "--jobs", str(self.JOBS),
                     "-o", os.path.join(out_dir, "%i.wav"), *[SONG] * self.JOBS],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                # Every job has its named temporary file before the signal.
                deadline = time.time() + 60
                while len(os.listdir(out_dir)) < self.JOBS:
                    self.assertIsNone(process.poll(), process.stderr.read() if process.poll() is not None else "")
                    self.assertLess(time.time(), deadline, os.listdir(out_dir))
                    time.sleep(0.02)
                self.assertTrue(all(name.startswith(".qtntool-") for name in os.listdir(out_dir)))
                os.kill(process.pid, sig)
                process.communicate(timeout=60)
                self.assertEqual(process.returncode, -sig)
                self.assertEqual(os.listdir(out_dir), [])
                os.rmdir(out_dir)


if __name__ == "__main__":
    unittest.main()
