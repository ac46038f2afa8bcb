"""qtntool over a collection, through the real binary: the lengths `info`
reports against the frames `render` writes, loudness against a measurement
of this file's own, --normalize, --fade, batches of songs rendered in
parallel (a refused one, Ctrl+C) and `info --jsonl`.

The loudness reference is BS.1770 written here with numpy (K-weighting,
400 ms blocks with 75 % overlap, gates at -70 LUFS and -10 LU, true peak by
4x oversampling through a 12-taps-a-phase interpolator). numpy belongs to the system's Python, so the measuring
runs this file as a script under the first Python that has it."""

import glob
import json
import os
import signal
import subprocess
import sys
import time
import unittest

import harness

SONGS = sorted(glob.glob(os.path.join(harness.SOURCE, "songs", "*.qtn")))
FIXTURES = sorted(glob.glob(os.path.join(harness.SOURCE, "tests", "fixtures", "packed", "*.qtn")))
RATE = 48000


def run(args, timeout=300, **kwargs):
    return subprocess.run([harness.QTNTOOL] + [str(a) for a in args], capture_output=True, timeout=timeout, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def info_entries(paths, *options):
    result = run(["info", "--jsonl", *options, *paths])
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def render_raw(song, path, *options):
    run(["render", "--raw", *options, song, path]).check_returncode()
    return read(path)


# -- the reference measurement -----------------------------------------------------
def measure_raw(path):
    """(integrated LUFS, true peak dBTP) of S16LE stereo at 48000 Hz in `path`."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import numpy"], capture_output=True).returncode == 0:
            out = subprocess.run([python, os.path.abspath(__file__), "--measure", path], check=True,
                                 capture_output=True, timeout=600).stdout
            lufs, peak = json.loads(out)
            return (float("-inf") if lufs is None else lufs), (float("-inf") if peak is None else peak)
    raise unittest.SkipTest("numpy is not installed (python3-numpy)")


def _measure(path):
    import numpy as np

    x = np.fromfile(path, dtype="<i2").astype(np.float64).reshape(-1, 2).T / 32768.0

    def fft_filter(signal_, taps):
        n = len(signal_) + len(taps) - 1
        size = 1 << (n - 1).bit_length()
        return np.fft.irfft(np.fft.rfft(signal_, size) * np.fft.rfft(taps, size), size)[: len(signal_)]

    def biquad(b, a, signal_):
        out, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
        for x0 in signal_:
            y0 = b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
            out.append(y0)
            x2, x1, y2, y1 = x1, x0, y1, y0
        return out

    # K-weighting at 48000 Hz (BS.1770-4): a high shelf, then a high pass.
    # Their cascade decays long before 2^15 samples, so its truncated
    # impulse response filters by FFT convolution.
    impulse = [1.0] + [0.0] * ((1 << 15) - 1)
    shelf = biquad([1.53512485958697, -2.69169618940638, 1.19839281085285],
                   [1.0, -1.69065929318241, 0.73248077421585], impulse)
    k = np.array(biquad([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621], shelf))
    weighted = [fft_filter(channel, k) for channel in x]

    block, step = RATE * 4 // 10, RATE // 10
    squares = sum(w * w for w in weighted)
    sums = np.concatenate([[0.0], np.cumsum(squares)])
    starts = np.arange(0, len(squares) - block + 1, step)
    powers = (sums[starts + block] - sums[starts]) / block
    lufs = None
    loud = powers[-0.691 + 10 * np.log10(np.maximum(powers, 1e-300)) > -70]
    if len(loud):
        relative = -0.691 + 10 * np.log10(loud.mean()) - 10
        gated = loud[-0.691 + 10 * np.log10(loud) > relative]
        lufs = float(-0.691 + 10 * np.log10(gated.mean()))

    # True peak: 4x oversampling through the interpolator BS.1770-4 asks
    # for, a low pass of 12 taps a phase (a Hann-windowed sinc of 49 taps
    # here), each phase a plain convolution.
    factor, taps = 4, 49
    m = np.arange(taps) - (taps - 1) / 2
    h = np.sinc(m / factor) * 0.5 * (1 - np.cos(2 * np.pi * np.arange(taps) / (taps - 1)))
    peak = float(np.abs(x).max()) if x.size else 0.0
    for channel in x:
        for phase in range(factor):
            peak = max(peak, float(np.abs(np.convolve(channel, h[phase::factor])).max()))
    return lufs, (20 * np.log10(peak) if peak > 0 else None)


# -- the cases -----------------------------------------------------------------------
class Lengths(harness.Case):
    def test_info_lengths_are_the_frames_render_writes(self):
        songs = SONGS + FIXTURES
        entries = info_entries(songs)
        self.assertEqual([e["file"] for e in entries], songs)
        out = os.path.join(self.session.dir, "out.raw")
        for song, entry in zip(songs, entries):
            lengths = entry["lengths"]
            for loops in (0, 1, 3):
                with self.subTest(song=os.path.basename(song), loops=loops):
                    frames = len(render_raw(song, out, "--loops", loops)) // 4
                    self.assertEqual(frames, lengths["intro_frames"] + (loops + 1) * lengths["loop_frames"])
                    if loops == 1:
                        self.assertEqual(frames, lengths["default_frames"])
                        self.assertAlmostEqual(lengths["default_seconds"], frames / RATE)
            self.assertEqual(lengths["intro_rows"], entry["header"]["loop_row"])
            self.assertEqual(lengths["intro_rows"] + lengths["loop_rows"], entry["rows"])
            self.assertAlmostEqual(lengths["intro_seconds"], lengths["intro_frames"] / RATE)
            self.assertAlmostEqual(lengths["loop_seconds"], lengths["loop_frames"] / RATE)


class Loudness(harness.Case):
    def test_info_loudness_agrees_with_an_independent_measurement(self):
        entries = info_entries(SONGS, "--loudness")
        out = os.path.join(self.session.dir, "out.raw")
        for song, entry in zip(SONGS, entries):
            with self.subTest(os.path.basename(song)):
                render_raw(song, out)   # the default length
                lufs, peak = measure_raw(out)
                self.assertAlmostEqual(entry["loudness"]["integrated_lufs"], lufs, delta=0.1)
                self.assertAlmostEqual(entry["loudness"]["true_peak_dbtp"], peak, delta=0.1)
        # Without --loudness nothing is rendered and nothing is said.
        self.assertNotIn("loudness", info_entries(SONGS[:1])[0])

    def test_normalize_reaches_the_target_under_the_ceiling(self):
        out = os.path.join(self.session.dir, "out.raw")
        for song in SONGS:
            with self.subTest(os.path.basename(song)):
                render_raw(song, out, "--normalize")
                lufs, peak = measure_raw(out)
                # Two true-peak meters with different interpolation filters
                # agree within a few hundredths of a dB.
                self.assertLessEqual(peak, -1.0 + 0.05)
                if lufs < -18.2:
                    # Only the ceiling may hold a song under the target.
                    self.assertGreater(peak, -1.0 - 0.1)
                else:
                    self.assertAlmostEqual(lufs, -18.0, delta=0.2)

    def test_normalize_changes_only_the_level(self):
        """The gain comes after the exact output: a louder or softer copy of it."""
        song = SONGS[0]
        exact = render_raw(song, os.path.join(self.session.dir, "exact.raw"), "--seconds", "3")
        scaled = render_raw(song, os.path.join(self.session.dir, "scaled.raw"), "--seconds", "3", "--normalize")
        self.assertEqual(len(exact), len(scaled))
        self.assertNotEqual(exact, scaled)


class Fade(harness.Case):
    CASES = [
        # options, fade seconds, frames
        ([], 2, None),
        (["--loops", "0"], 1.5, None),
        (["--seconds", "4"], 1, 4 * RATE),
        (["--seconds", "1"], 3, RATE),   # longer than the render: all of it fades
    ]

    def test_fade_leaves_the_frames_before_it_and_ends_silent(self):
        import array
        song = SONGS[1]
        for options, seconds, frames in self.CASES:
            with self.subTest(options=options, fade=seconds):
                exact = render_raw(song, os.path.join(self.session.dir, "exact.raw"), *options)
                faded = render_raw(song, os.path.join(self.session.dir, "faded.raw"), *options, "--fade", seconds)
                self.assertEqual(len(faded), len(exact))
                if frames is not None:
                    self.assertEqual(len(exact), frames * 4)
                total = len(exact) // 4
                fade = min(total, round(seconds * RATE))
                start = (total - fade) * 4
                self.assertEqual(faded[:start], exact[:start])
                self.assertEqual(faded[-4:], bytes(4))
                a, b = array.array("h", exact[start:]), array.array("h", faded[start:])
                # Each faded sample is the exact one scaled by ((fade - 1 - n) / fade)^2, toward zero.
                for i in range(0, len(a), 997):
                    r = fade - 1 - i // 2
                    expected = abs(a[i]) * r * r // (fade * fade)
                    self.assertEqual(b[i], expected if a[i] >= 0 else -expected, i)

    def test_no_fade_is_the_exact_output(self):
        song = SONGS[2]
        exact = render_raw(song, os.path.join(self.session.dir, "exact.raw"), "--seconds", "2")
        self.assertEqual(render_raw(song, os.path.join(self.session.dir, "zero.raw"), "--seconds", "2", "--fade", "0"),
                         exact)


def batch_songs(directory):
    """Twelve songs: the demo songs, five fixtures, and one that is refused."""
    bad = os.path.join(directory, "broken.qtn")
    with open(bad, "wb") as f:
        f.write(b"not a song at all")
    songs = SONGS + FIXTURES[:5]
    songs.insert(7, bad)
    assert len(songs) == 12
    return songs, bad


def base(song):
    return os.path.splitext(os.path.basename(song))[0]


class Batch(harness.Case):
    def test_a_batch_to_flac_names_the_refused_song_and_writes_the_rest(self):
        d = self.session.dir
        songs, bad = batch_songs(d)
        out_dir = os.path.join(d, "out")
        os.mkdir(out_dir)
        result = run(["render", "--seconds", "3", "--jobs", "2", "-o", os.path.join(out_dir, "%i-%n.flac"), *songs])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode(), f"qtntool: {bad}: not a playable song: not a song file (magic is not \"ORB\")\n")
        expected = sorted(f"{i + 1}-{base(s)}.flac" for i, s in enumerate(songs) if s != bad)
        self.assertEqual(sorted(os.listdir(out_dir)), expected)
        # Each is the file a render of that song alone writes.
        single = os.path.join(d, "single.flac")
        for i, song in enumerate(songs):
            if song == bad:
                continue
            with self.subTest(os.path.basename(song)):
                run(["render", "--seconds", "3", song, single]).check_returncode()
                self.assertEqual(read(os.path.join(out_dir, f"{i + 1}-{base(song)}.flac")), read(single))

    def test_ctrl_c_leaves_only_whole_files(self):
        d = self.session.dir
        songs, bad = batch_songs(d)
        songs.remove(bad)
        out_dir = os.path.join(d, "out")
        os.mkdir(out_dir)
        process = self.session.spawn([harness.QTNTOOL, "render", "--jobs", "2", "-o", os.path.join(out_dir, "%n.flac"),
                                      *songs], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 60
        # Interrupt once the first song is written and others are under way.
        while not os.listdir(out_dir):
            self.assertIsNone(process.poll(), "the batch ended before it could be interrupted")
            self.assertLess(time.time(), deadline)
            time.sleep(0.02)
        os.kill(process.pid, signal.SIGINT)
        process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGINT)
        written = sorted(os.listdir(out_dir))
        self.assertLess(len(written), len(songs), "the batch ended before it was interrupted")
        single = os.path.join(d, "single.flac")
        for name in written:
            with self.subTest(name):
                song = next(s for s in songs if base(s) + ".flac" == name)
                run(["render", song, single]).check_returncode()
                self.assertEqual(read(os.path.join(out_dir, name)), read(single))

    def test_one_progress_bar_for_the_batch_on_a_terminal(self):
        import pty
        out_dir = os.path.join(self.session.dir, "out")
        os.mkdir(out_dir)
        master, slave = pty.openpty()
        process = self.session.spawn([harness.QTNTOOL, "render", "--seconds", "2", "-o", os.path.join(out_dir, "%n.wav"),
                                      *SONGS], stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:   # the terminal's other side is closed
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        self.assertEqual(process.wait(timeout=120), 0)
        text = shown.decode()
        # One line, redrawn in place, ending with the whole batch done.
        self.assertEqual(text.count("\n"), 1, text)
        self.assertTrue(text.rstrip("\r\n").endswith(f"rendering {len(SONGS)} of {len(SONGS)} songs: 100%\x1b[K"), text)
        self.assertEqual(len(os.listdir(out_dir)), len(SONGS))

    def test_templates(self):
        d = self.session.dir
        song = SONGS[0]
        cases = [
            # template, songs, status, files written or message
            ("%n.wav", [song, SONGS[1]], 0, [base(song) + ".wav", base(SONGS[1]) + ".wav"]),
            ("x%i%%.wav", [song, song], 0, ["x1%.wav", "x2%.wav"]),
            ("same.wav", [song, SONGS[1]], 2,
             f"-o: songs 1 and 2, {song} and {SONGS[1]}, would both be written to {d}/t/same.wav; "
             "add %i, the song's place in the list, to the template\n"),
            ("%q.wav", [song], 2, "unknown %q"),
            ("-", [song], 2, "the template cannot be -"),
            ("%n", [song], 1, "no type in the name"),
        ]
        for template, songs, status, expect in cases:
            with self.subTest(template):
                work = os.path.join(d, "t")
                os.mkdir(work)
                out = template if template == "-" else os.path.join(work, template)
                result = run(["render", "--seconds", "0.2", "-o", out, *songs])
                self.assertEqual(result.returncode, status, result.stderr)
                if isinstance(expect, list):
                    self.assertEqual(sorted(os.listdir(work)), sorted(expect))
                else:
                    self.assertIn(expect, result.stderr.decode())
                    self.assertEqual(os.listdir(work), [])
                for name in os.listdir(work):
                    os.unlink(os.path.join(work, name))
                os.rmdir(work)

    def test_songs_of_one_name_are_named_and_told_of_i(self):
        """Two songs of one name under %n: both named, and %i suggested (not
        the %n the template already has)."""
        d = self.session.dir
        os.mkdir(os.path.join(d, "d"))
        first, second = os.path.join(d, "a.qtn"), os.path.join(d, "d", "a.qtn")
        for path in (first, second):
            with open(path, "wb") as f:
                f.write(read(SONGS[0]))
        result = run(["render", "--seconds", "0.2", "-o", os.path.join(d, "out_%n.wav"), SONGS[1], first, second])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(),
                         f"qtntool: render: -o: songs 2 and 3, {first} and {second}, would both be written to "
                         f"{d}/out_a.wav; add %i, the song's place in the list, to the template\n"
                         "See 'qtntool render --help'.\n")
        self.assertEqual(sorted(os.listdir(d)), ["a.qtn", "d"])

    def test_several_songs_without_a_template(self):
        result = run(["render", SONGS[0], SONGS[1], os.path.join(self.session.dir, "x.wav")])
        self.assertEqual(result.returncode, 2)
        self.assertIn("several songs need -o TEMPLATE", result.stderr.decode())
        self.assertEqual(os.listdir(self.session.dir), [])


class InfoLines(harness.Case):
    def test_jsonl_is_the_json_document_a_line_at_a_time(self):
        songs, bad = batch_songs(self.session.dir)
        songs.append(os.path.join(self.session.dir, "missing.qtn"))
        document = run(["info", "--json", *songs])
        lines = run(["info", "--jsonl", "--jobs", "3", *songs])
        self.assertEqual((document.returncode, lines.returncode), (1, 1))
        entries = [json.loads(line) for line in lines.stdout.decode().splitlines()]
        self.assertEqual(entries, json.loads(document.stdout))
        self.assertEqual([e["file"] for e in entries], songs)
        self.assertEqual([e["playable"] for e in entries], [s != bad and not s.endswith("missing.qtn") for s in songs])

    def test_text_in_the_order_given_whatever_the_jobs(self):
        one = run(["info", "--jobs", "1", *SONGS, *FIXTURES])
        many = run(["info", "--jobs", "4", *SONGS, *FIXTURES])
        self.assertEqual((one.returncode, many.returncode), (0, 0))
        self.assertEqual(one.stdout, many.stdout)
        self.assertIn(b"default length:", one.stdout)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--measure":
        print(json.dumps(_measure(sys.argv[2])))
    else:
        unittest.main()
