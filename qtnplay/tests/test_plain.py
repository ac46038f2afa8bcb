"""qtnplay without a terminal: a plain line per song, the list played back to
back, refused files named and skipped, and the exit statuses."""

import array
import ctypes
import ctypes.util
import errno
import math
import os
import re
import resource
import struct
import subprocess
import unittest

import terminal
from terminal import harness

# SDL's disk driver says on standard error that it is in use.
SDL_NOTICE = re.compile(r"^CRITICAL: ")
FRAME_BYTES = terminal.FRAME_BYTES
TARGET_LUFS = -18.0
CEILING_DBTP = -1.0
EBUR128 = ctypes.CDLL(ctypes.util.find_library("ebur128") or "libebur128.so.1")
EBUR128.ebur128_init.restype = ctypes.c_void_p
EBUR128.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
EBUR128.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
EBUR128.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
EBUR128.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]
EBUR128.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
EBUR128_MODE_I = (1 << 2) | 1
EBUR128_MODE_TRUE_PEAK = (1 << 5) | (1 << 4) | 1


def measure(stream):
    """Integrated loudness (LUFS) and true peak (dBTP) of 48000 Hz stereo
    S16LE, measured by libebur128 here, apart from the player."""
    state = ctypes.c_void_p(EBUR128.ebur128_init(2, terminal.RATE, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))
    try:
        assert EBUR128.ebur128_add_frames_short(state, stream, len(stream) // FRAME_BYTES) == 0
        loudness = ctypes.c_double()
        assert EBUR128.ebur128_loudness_global(state, ctypes.byref(loudness)) == 0
        peaks = []
        for channel in (0, 1):
            peak = ctypes.c_double()
            assert EBUR128.ebur128_true_peak(state, channel, ctypes.byref(peak)) == 0
            peaks.append(peak.value)
        return loudness.value, 20 * math.log10(max(peaks))
    finally:
        EBUR128.ebur128_destroy(ctypes.byref(state))


class Plain(harness.Case):
    def setUp(self):
        super().setUp()
        self.dir = self.session.dir

    def song(self, name, voices, rows):
        return harness.write_song(os.path.join(self.dir, name), harness.demo_rows(voices, rows))

    def play(self, args, capture=None, memory=None, stdout=subprocess.PIPE):
        """Runs qtnplay with no terminal to its end, with at most `memory`
        bytes of address space if given: status, stdout (when a pipe), our
        stderr lines."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        env.update(terminal.disk_audio(capture or os.path.join(self.dir, "capture.raw")))

        def limit():
            if memory:
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        process = self.session.spawn([terminal.QTNPLAY] + args, cwd=self.dir, env=env, preexec_fn=limit,
                                     stdout=stdout, stderr=subprocess.PIPE)
        out, err = process.communicate(timeout=terminal.WAIT)
        errors = [line for line in err.decode().splitlines() if not SDL_NOTICE.match(line)]
        return process.returncode, (out or b"").decode(), errors

    def test_songs_play_back_to_back_and_a_refused_file_is_skipped(self):
        a = self.song("a.qtn", 3, 100)
        b = self.song("b.qtn", 4, 75)
        with open(os.path.join(self.dir, "bad.qtn"), "wb") as f:
            f.write(b"not a song at all")
        info = subprocess.run([harness.QTNTOOL, "info", "bad.qtn"], cwd=self.dir, capture_output=True, text=True)
        reason = info.stdout.strip().split(": ", 1)[1]  # "refused: REASON"
        for options in ([], ["--preset", "2", "--fold-pulse", "--mute", "2"]):
            with self.subTest(options=options):
                capture = os.path.join(self.dir, "capture.raw")
                status, out, errors = self.play(["--loops", "0"] + options + ["a.qtn", "bad.qtn", "b.qtn"], capture)
                self.assertEqual(status, 1)
                self.assertEqual(errors, [f"qtnplay: bad.qtn: {reason}"])
                self.assertEqual([line.split()[0] for line in out.splitlines()], ["a.qtn", "b.qtn"])

                # The capture: silence while the device starts, song a as
                # rendered, song b from the very next frame, silence.
                captured = harness.read_frames(capture)
                expected_a = terminal.render(a, os.path.join(self.dir, "a.raw"), "--loops", 0, *options)
                expected_b = terminal.render(b, os.path.join(self.dir, "b.raw"), "--loops", 0, *options)
                start_a = terminal.find_start(captured, expected_a)
                end_a = start_a + len(expected_a)
                self.assertEqual(captured[start_a:end_a], expected_a)
                end_b = end_a + len(expected_b)
                self.assertEqual(captured[end_a:end_b], expected_b)
                self.assertFalse(any(captured[end_b:]))

    def test_refused_files_are_named_and_skipped_without_reading_them(self):
        self.song("a.qtn", 2, 25)
        with open(os.path.join(self.dir, "bad.qtn"), "wb") as f:
            f.write(b"not a song at all")
        # A packed song whose header says its rows unpack past the engine's limit.
        with open(os.path.join(self.dir, "big.qtn"), "wb") as f:
            f.write(b"ORB" + bytes([0x42]) + struct.pack("<HIHI", 50, 0, 0, 0xFFFFFFFF) + bytes(32))
        # 300 MiB that the header alone refuses: reading it whole would not
        # fit in the address space the player gets below.
        with open(os.path.join(self.dir, "huge.qtn"), "wb") as f:
            f.write(b"ORB" + bytes([0x12]) + struct.pack("<HIHI", 50, 0, 0, 0))
            f.truncate(300 << 20)
        os.mkfifo(os.path.join(self.dir, "fifo.qtn"))  # opening it for reading would block
        os.mkdir(os.path.join(self.dir, "folder.qtn"))

        def refusal(name):
            info = subprocess.run([harness.QTNTOOL, "info", name], cwd=self.dir, capture_output=True, text=True)
            return info.stdout.strip().split(": ", 1)[1]
        too_large = refusal("big.qtn")
        cases = [
            ("bad.qtn", refusal("bad.qtn")),
            ("big.qtn", too_large),
            ("huge.qtn", too_large),
            ("fifo.qtn", "not a regular file"),
            ("folder.qtn", os.strerror(errno.EISDIR)),
            ("missing.qtn", os.strerror(errno.ENOENT)),
        ]
        names = [name for name, _ in cases]
        status, out, errors = self.play(["--loops", "0"] + names + ["a.qtn"], memory=200 << 20)
        self.assertEqual(status, 1)
        self.assertEqual(errors, [f"qtnplay: {name}: {reason}" for name, reason in cases])
        self.assertEqual([line.split()[0] for line in out.splitlines()], ["a.qtn"])

    def test_a_line_per_song_when_not_a_terminal(self):
        self.song("a.qtn", 3, 50)
        self.song("b.qtn", 2, 25)
        status, out, errors = self.play(["a.qtn", "b.qtn"])
        self.assertEqual((status, errors), (0, []))
        # Each song's default length: its first pass (to its last row), then
        # once round its loop; the first pass to the nearest second, the
        # loop what remains of the length shown.
        def clock(seconds):
            return f"{seconds // 60}:{seconds % 60:02d}"
        expected = []
        for name in ("a.qtn", "b.qtn"):
            info = harness.qtntool("info", os.path.join(self.dir, name)).stdout.decode()
            length = float(re.search(r"^\s*first pass:\s+([\d.]+) s", info, re.M).group(1))
            loop = float(re.search(r"^\s*loop:\s+([\d.]+) s", info, re.M).group(1))
            seconds = int(length + loop)
            first = int(length + 0.5)
            expected.append(f"{name}  {clock(seconds)} (first pass {clock(first)} + loop {clock(seconds - first)})")
        self.assertEqual(out.splitlines(), expected)

    def test_lost_output_is_named_and_the_songs_play_on(self):
        a = self.song("a.qtn", 3, 100)
        expected = terminal.render(a, os.path.join(self.dir, "a.raw"), "--loops", 0)

        def closed_pipe():
            reader, writer = os.pipe()
            os.close(reader)  # the reader is gone before the first line
            return writer

        cases = [
            ("full device", lambda: os.open("/dev/full", os.O_WRONLY), errno.ENOSPC),
            ("reader gone", closed_pipe, errno.EPIPE),
        ]
        for name, open_output, error in cases:
            with self.subTest(name):
                capture = os.path.join(self.dir, "capture.raw")
                output = open_output()
                try:
                    status, _, errors = self.play(["--loops", "0", "a.qtn"], capture, stdout=output)
                finally:
                    os.close(output)
                self.assertEqual(status, 1)
                self.assertEqual(errors, [f"qtnplay: cannot write to standard output: {os.strerror(error)}"])
                captured = harness.read_frames(capture)
                start = terminal.find_start(captured, expected)
                self.assertEqual(captured[start:start + len(expected)], expected)

    def test_fade_leaves_the_frames_before_it_and_ends_silent(self):
        # 3 s to the last row, a loop of 2 s: fades inside the loop, over
        # several passes of it, and over the whole play.
        song = harness.write_song(os.path.join(self.dir, "a.qtn"), harness.demo_rows(3, 150), loop_row=50)
        cases = [("1.5 s", [], 1.5), ("4 s over three loops", ["--loops", "2"], 4), ("whole play", ["--loops", "0"], 10)]
        for name, options, seconds in cases:
            with self.subTest(name):
                capture = os.path.join(self.dir, "capture.raw")
                status, _, errors = self.play(options + ["--fade", str(seconds), "a.qtn"], capture)
                self.assertEqual((status, errors), (0, []))
                exact = terminal.render(song, os.path.join(self.dir, "a.raw"), *options)
                frames = len(exact) // FRAME_BYTES
                fade = min(frames, round(seconds * terminal.RATE))
                before = (frames - fade) * FRAME_BYTES
                captured = harness.read_frames(capture)
                # Where the play starts: its first sound (the fade may start at once).
                start = captured.find(exact[:terminal.RATE // 10 * FRAME_BYTES]) if before else None
                if not before:
                    start = next(i for i in range(0, len(captured), FRAME_BYTES) if any(captured[i:i + FRAME_BYTES]))
                    start -= next(i for i in range(0, len(exact), FRAME_BYTES) if any(exact[i:i + FRAME_BYTES]))
                self.assertGreaterEqual(start, 0)
                played = captured[start:start + len(exact)]
                self.assertEqual(len(played), len(exact))
                self.assertEqual(played[:before], exact[:before])
                # The fade: frame n of it, r frames before the end, is the exact
                # frame times (r / fade)^2, rounded toward zero; the last is silent.
                faded = array.array("h", exact[before:])
                for n in range(fade):
                    r = fade - 1 - n
                    for c in (0, 1):
                        sample = faded[2 * n + c]
                        magnitude = abs(sample) * r * r // (fade * fade)
                        faded[2 * n + c] = -magnitude if sample < 0 else magnitude
                self.assertEqual(played[before:], faded.tobytes())
                self.assertEqual(played[-FRAME_BYTES:], bytes(FRAME_BYTES))
                self.assertFalse(any(captured[start + len(exact):]))

    def test_normalize_plays_at_the_target_under_the_peak_ceiling(self):
        def rows(volume):
            return [[(pitch, pulse, wave, volume(r), cutoff) for pitch, pulse, wave, _, cutoff in row]
                    for r, row in enumerate(harness.demo_rows(3, 150))]
        cases = [
            ("loud", harness.demo_rows(3, 150), False),
            ("quiet", rows(lambda r: 12), False),
            # Near silence but for a short loud burst: the peak holds the gain back.
            ("peaks", rows(lambda r: 255 if 70 <= r < 72 else 10), True),
        ]
        for name, song_rows, limited in cases:
            with self.subTest(name):
                song = harness.write_song(os.path.join(self.dir, f"{name}.qtn"), song_rows)
                exact = terminal.render(song, os.path.join(self.dir, f"{name}.raw"))
                loudness, peak = measure(exact)
                target = min(TARGET_LUFS - loudness, CEILING_DBTP - peak) + loudness
                self.assertGreater(abs(target - loudness), 1, "the song needs no gain: a case that tests nothing")
                self.assertEqual(CEILING_DBTP - peak < TARGET_LUFS - loudness, limited)

                capture = os.path.join(self.dir, "capture.raw")
                status, _, errors = self.play(["--normalize", song], capture)
                self.assertEqual((status, errors), (0, []))
                captured = harness.read_frames(capture)
                sounding = [i for i in range(0, len(captured), FRAME_BYTES) if any(captured[i:i + FRAME_BYTES])]
                played = captured[sounding[0]:sounding[-1] + FRAME_BYTES]
                self.assertLessEqual(len(played), len(exact))
                loudness_played, peak_played = measure(played)
                self.assertAlmostEqual(loudness_played, target, delta=0.2)
                self.assertLessEqual(peak_played, CEILING_DBTP)

    def test_help_names_the_options_of_the_manual_page_in_its_words(self):
        status, out, errors = self.play(["--help"])
        self.assertEqual((status, errors), (0, []))
        self.assertTrue(out.startswith("Usage: qtnplay [options] file...\n"))
        manual = os.path.join(os.environ.get("RODIZAR_SOURCE", os.path.join(terminal.HERE, "../..")), "man/qtnplay.1")
        with open(manual) as f:
            page = f.read()
        # The options the manual lists in its OPTIONS section, each in the help.
        section = page.split(".SH OPTIONS")[1].split(".SH KEYS")[0]
        names = re.findall(r"^\.TP\n\.(?:BI?|BR) .*?\\-\\-((?:[a-z]|\\-)+)", section, re.M)
        listed = {"--" + name.replace("\\-", "-") for name in names}
        shown = set(re.findall(r"^  (?:-h, )?(--[a-z-]+)", out, re.M))
        self.assertEqual(shown, listed)
        # No option parser's notation.
        for word in ("INT", "FLOAT", "TEXT", "REQUIRED", "Excludes", "NONNEGATIVE", "Positionals", "[OPTIONS]"):
            self.assertNotIn(word, out)

    def test_version_names_its_own_and_the_engines(self):
        with open(os.path.join(harness.SOURCE, "include", "qtn.h")) as f:
            parts = dict(re.findall(r"^#define QTN_VERSION_(MAJOR|MINOR|PATCH) (\d+)$", f.read(), re.M))
        version = f"{parts['MAJOR']}.{parts['MINOR']}.{parts['PATCH']}"
        # The same number as the project's other programs give.
        tool = harness.qtntool("--version").stdout.decode()
        self.assertEqual(tool, f"qtntool {version}\n")
        status, out, errors = self.play(["--version"])
        self.assertEqual((status, out, errors), (0, f"qtnplay {version} (libqtn {version})\n", []))

    def test_usage_errors(self):
        self.song("a.qtn", 1, 10)
        # Each error in words of qtnplay's own, then where to look.
        cases = [
            ("no file", [], "name the song files to play"),
            ("voice out of range", ["--mute", "9", "a.qtn"], "--mute: 9 is not a voice from 1 to 8"),
            ("not a voice", ["--mute", "1,x", "a.qtn"], "--mute: x is not a voice from 1 to 8"),
            ("negative loops", ["--loops", "-1", "a.qtn"], "--loops: -1 is not a count of 0 or more"),
            ("loops without a value", ["--loops"], "--loops needs a value"),
            ("loops and forever", ["--loops", "2", "--forever", "a.qtn"], "--loops cannot go with --forever"),
            ("preset out of range", ["--preset", "3", "a.qtn"], "--preset: 3 is not a preset 0, 1 or 2"),
            ("negative fade", ["--fade", "-1", "a.qtn"], "--fade: -1 is not a number of seconds from 0 to 86400"),
            ("fade without an end", ["--fade", "2", "--forever", "a.qtn"], "--forever cannot go with --fade"),
            ("unknown option", ["--bogus", "a.qtn"], "unknown option: --bogus"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                status, out, errors = self.play(args)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertEqual(errors, ["qtnplay: " + message, "Try 'qtnplay --help' for more."])
        # The capture stays empty: nothing was played.
        self.assertFalse(os.path.exists(os.path.join(self.dir, "capture.raw")))


if __name__ == "__main__":
    unittest.main()
