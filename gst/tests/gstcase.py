"""What the plugin's tests share: the real GStreamer tools pointed at the
build (GST_PLUGIN_PATH) with a registry of their own in a temporary folder,
the reference renders they compare with, and songs made for a case.

Importing this module sets GST_REGISTRY before anything loads GStreamer, so
neither the tools nor the bindings ever write the user's registry."""

import os
import signal
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("RODIZAR_SOURCE", os.path.join(HERE, "../.."))
BUILD = os.environ.get("RODIZAR_BUILD", os.path.join(SOURCE, "build"))
QTNTOOL = os.environ.get("QTNTOOL_BIN", os.path.join(BUILD, "tools/qtntool"))
REFERENCE = os.environ.get("QTN_REFERENCE_BIN", os.path.join(BUILD, "gst/qtn_reference"))
SONGS = os.path.join(SOURCE, "songs")
PACKED = os.path.join(SOURCE, "tests/fixtures/packed")

os.environ.setdefault("GST_PLUGIN_PATH", os.path.join(BUILD, "gst"))
_REGISTRY_DIR = tempfile.TemporaryDirectory(prefix="qtn-gst-registry-")
os.environ["GST_REGISTRY"] = os.path.join(_REGISTRY_DIR.name, "registry.bin")
# A test run must not depend on the user's debug settings.
for name in ("GST_DEBUG", "GST_TRACERS", "GST_DEBUG_FILE"):
    os.environ.pop(name, None)

RATE = 48000
FRAME_BYTES = 4
PROCESS_TIMEOUT = 300  # a hang is a failure, never a stuck test run


def song_path(name):
    return os.path.join(SONGS, name)


def header(flags, tick_rate=50, loop_row=0, comment_length=0, unpacked_size=0):
    return b"ORB" + bytes([flags]) + struct.pack("<HIHI", tick_rate, loop_row, comment_length, unpacked_size)


def with_comment(song, comment):
    """`song`'s bytes with its comment replaced by `comment` (CP437 bytes)."""
    old_length = struct.unpack_from("<H", song, 10)[0]
    return song[:10] + struct.pack("<H", len(comment)) + song[12:16] + comment + song[16 + old_length:]


def song_comment(song):
    length = struct.unpack_from("<H", song, 10)[0]
    return song[16:16 + length]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


class Case(unittest.TestCase):
    """A temporary folder and the processes of one test, all stopped by id
    when it ends."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qtn-gst-")
        self.dir = self.tmp.name
        self.processes = []
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.stop_processes)

    def path(self, name):
        return os.path.join(self.dir, name)

    def stop_processes(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()

    def run_process(self, argv, env=None, stdin=subprocess.DEVNULL, preexec_fn=None):
        """(status, stdout, stderr) of `argv`; a run past PROCESS_TIMEOUT fails
        the test and is killed."""
        process = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env, start_new_session=True, preexec_fn=preexec_fn)
        self.processes.append(process)
        try:
            out, err = process.communicate(timeout=PROCESS_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            self.fail(f"{argv[0]} did not end within {PROCESS_TIMEOUT} s: {argv}")
        return process.returncode, out, err.decode("utf-8", "replace")

    def launch(self, *pipeline, env=None, stdin=subprocess.DEVNULL, preexec_fn=None):
        """gst-launch-1.0 with `pipeline` (one element or property per item)."""
        return self.run_process(["gst-launch-1.0", "-q", *pipeline], env=env, stdin=stdin, preexec_fn=preexec_fn)

    def assertClean(self, stderr):
        """No GLib criticals or warnings: they mean a misuse of the API."""
        for word in ("CRITICAL", "WARNING", "ERROR"):
            self.assertNotIn(word, stderr)

    def decode(self, song, *properties, caps=None):
        """The bytes `filesrc ! qtndec ! filesink` gives for `song`."""
        out = self.path("out.raw")
        if os.path.exists(out):
            os.unlink(out)
        pipeline = ["filesrc", f"location={song}", "!", "qtndec", *properties]
        if caps:
            pipeline += ["!", caps]
        status, _, err = self.launch(*pipeline, "!", "filesink", f"location={out}")
        self.assertEqual(status, 0, err)
        self.assertClean(err)
        return read(out)

    def render(self, song, *options):
        """`qtntool render --raw` of `song`: the player's stream."""
        out = self.path("render.raw")
        status, _, err = self.run_process([QTNTOOL, "render", "--raw", song, out, *options])
        self.assertEqual(status, 0, err)
        return read(out)

    def reference(self, song, rate, loops=1):
        """The engine's own rendering at `rate` (qtn_reference)."""
        status, out, err = self.run_process([REFERENCE, song, str(rate), str(loops)])
        self.assertEqual(status, 0, err)
        return out

    def assertSameAudio(self, got, expected):
        """Byte for byte, with the first differing frame named on failure."""
        if got == expected:
            return
        first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        self.fail(f"{len(got)} bytes against {len(expected)}; first difference at frame {first // FRAME_BYTES}")

