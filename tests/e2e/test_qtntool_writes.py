"""qtntool off the happy path, through the real binary: where and how it
writes (signals, a file-size limit, long names, devices, FIFOs, sockets,
standard output, links, owners, a full disk), the sound formats and their
tags, the bounds of --seconds, standard output errors, what `info` refuses
without reading, its JSON, and the version."""

import json
import os
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import threading
import time
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

import harness

SOUND_INFO = os.environ.get("SOUND_INFO_BIN", os.path.join(os.path.dirname(__file__), "../../build/tests/sound_info"))
SONG = os.path.join(harness.SOURCE, "songs", "eight_lanes.qtn")
SHORT = ["--seconds", "0.5"]   # 24000 frames
SHORT_FRAMES = 24000
OLD = b"the old file"


def run(args, timeout=120, **kwargs):
    return subprocess.run([harness.QTNTOOL] + [str(a) for a in args], capture_output=True, timeout=timeout, **kwargs)


def sound_info(path):
    result = subprocess.run([SOUND_INFO, path], capture_output=True, timeout=60)
    return json.loads(result.stdout)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def listing(directory):
    return sorted(os.listdir(directory))


def writing_to(pid, directory):
    """True once process `pid` holds a non-empty file open in `directory`
    (its output, unnamed or not)."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith(directory + "/") and os.stat(f"/proc/{pid}/fd/{fd}").st_size > 0:
                return True
        except OSError:
            pass
    return False


class Reader(threading.Thread):
    """Reads a FIFO or one connection of a listening socket to its end."""

    def __init__(self, path=None, server=None):
        super().__init__(daemon=True)
        self.path, self.server, self.data = path, server, b""

    def run(self):
        if self.server is not None:
            connection, _ = self.server.accept()
            with connection:
                while chunk := connection.recv(65536):
                    self.data += chunk
        else:
            with open(self.path, "rb") as f:
                self.data = f.read()


@dataclass
class WriteCase:
    """One way of writing OUT, and what must hold afterwards."""
    name: str
    out: str                                 # OUT, relative to the work directory
    options: list = field(default_factory=lambda: list(SHORT))
    setup: Optional[Callable] = None         # prepares the work directory; may return a Reader
    send: Optional[int] = None               # a signal sent while the render writes
    file_limit: Optional[int] = None         # RLIMIT_FSIZE in bytes
    small_disk: bool = False                 # the work directory is a 1 MiB tmpfs
    status: int = 0
    message: str = ""                        # in the error message
    expect: str = "wav"                      # what the target then holds: wav, raw, ogg, old, stems-old, stems-new, none
    target: Optional[str] = None             # the path whose content is checked, if not OUT
    files: Optional[list] = None             # the work directory afterwards (default: only OUT's name)
    owner: Optional[tuple] = None
    mode: Optional[int] = None
    link: Optional[str] = None               # OUT is still a link to this
    kind: Optional[int] = None               # OUT's file type afterwards (stat.S_IF...)


def old_file(name, uid=None, gid=None, mode=None):
    def setup(d):
        write(os.path.join(d, name), OLD)
        if uid is not None:
            os.chown(os.path.join(d, name), uid, gid)
        if mode is not None:
            os.chmod(os.path.join(d, name), mode)
    return setup


def old_stems(seconds="0.1"):
    def setup(d):
        subprocess.run([harness.QTNTOOL, "render", SONG, os.path.join(d, "stems.wav"), "--stems", "--seconds", seconds],
                       check=True, capture_output=True, timeout=120)
    return setup


def fifo(d):
    os.mkfifo(os.path.join(d, "fifo"))
    reader = Reader(path=os.path.join(d, "fifo"))
    reader.start()
    return reader


def listening_socket(d):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(os.path.join(d, "sock.wav"))
    server.listen(1)
    reader = Reader(server=server)
    reader.start()
    return reader


def symlink(d):
    os.mkdir(os.path.join(d, "sub"))
    write(os.path.join(d, "sub", "target.wav"), OLD)
    os.symlink("sub/target.wav", os.path.join(d, "link.wav"))


STEMS = [f"stems-voice{v}.wav" for v in range(1, 9)]
# What libsndfile calls each kind when it reads it back: container, encoding.
FORMATS = {"wav": ("wav", "Signed 16 bit PCM"), "flac": ("flac", "Signed 16 bit PCM"), "ogg": ("oga", "Vorbis"),
           "mp3": ("m1a", "MPEG Layer III"), "opus": ("oga", "Opus")}
LONG_NAME = "n" * 251 + ".wav"   # 255 bytes, the file system's limit
LONG_RENDER = ["--seconds", "21600"]  # six hours of Ogg: minutes of work, stopped long before

WRITE_CASES = [
    *[WriteCase(f"{signal.Signals(s).name} while writing leaves the old file and nothing else", "song.ogg",
                LONG_RENDER, setup=old_file("song.ogg"), send=s, status=-s, expect="old")
      for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL)],
    WriteCase("a file-size limit is an error, not a kill", "song.wav", ["--seconds", "10"],
              setup=old_file("song.wav"), file_limit=200000, status=1, message="File too large", expect="old"),
    WriteCase("a 255-byte name", LONG_NAME),
    WriteCase("a new file gets what the umask leaves", "new.wav", mode=0o644),
    WriteCase("a character device is written, not replaced", "/dev/null", ["--format", "wav", *SHORT],
              expect="none", files=[], kind=stat.S_IFCHR),
    WriteCase("a full device says so", "/dev/full", ["--format", "ogg", *SHORT], status=1,
              message="cannot write /dev/full: No space left on device", expect="none", files=[], kind=stat.S_IFCHR),
    WriteCase("a FIFO is written raw, not replaced", "fifo", setup=fifo, expect="raw", files=["fifo"],
              kind=stat.S_IFIFO),
    WriteCase("a socket is written, not replaced", "sock.wav", setup=listening_socket, expect="wav",
              files=["sock.wav"], kind=stat.S_IFSOCK),
    WriteCase("a symbolic link: the target is replaced, the link stays", "link.wav", setup=symlink,
              target="sub/target.wav", files=["link.wav", "sub"], link="sub/target.wav"),
    WriteCase("a foreign owner and mode are kept, set-ID bits dropped", "song.wav",
              setup=old_file("song.wav", 1234, 2345, 0o6751), owner=(1234, 2345), mode=0o751),
    WriteCase("stems replace the whole set", "stems.wav", ["--stems", *SHORT], setup=old_stems(),
              expect="stems-new", files=STEMS),
    WriteCase("stems on a full disk: the old set stays whole", "stems.wav", ["--stems", "--seconds", "3"],
              setup=old_stems(), small_disk=True, status=1, message="No space left on device",
              expect="stems-old", files=STEMS),
    WriteCase("Ogg on a full disk says so", "song.ogg", ["--seconds", "600"], setup=old_file("song.ogg"),
              small_disk=True, status=1, message="No space left on device", expect="old"),
]


class Writes(harness.Case):
    def reference(self, kind):
        """The bytes of the SHORT render as a plain file of this kind."""
        if kind not in self.references:
            path = os.path.join(self.session.dir, f"reference.{kind}")
            run(["render", SONG, path, *SHORT, *(["--raw"] if kind == "raw" else [])]).check_returncode()
            self.references[kind] = read(path)
        return self.references[kind]

    def small_disk(self, directory):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", directory], capture_output=True)
        if result.returncode != 0:
            self.skipTest(f"cannot mount a small tmpfs: {result.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", directory], capture_output=True)

    def run_case(self, case, work):
        argv = [harness.QTNTOOL, "render", SONG, case.out if case.out.startswith("/") else os.path.join(work, case.out),
                *case.options]
        limit = case.file_limit
        process = self.session.spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                                     if limit else None)
        if case.send is not None:
            deadline = time.time() + 60
            while not writing_to(process.pid, work):
                self.assertIsNone(process.poll(), "the render ended before it could be interrupted")
                self.assertLess(time.time(), deadline, "the render never started writing")
                time.sleep(0.05)
            os.kill(process.pid, case.send)
        out, err = process.communicate(timeout=300)
        return process.returncode, out, err.decode()

    def check_content(self, case, work, reader):
        target = os.path.join(work, case.target or case.out)
        if case.expect == "old":
            self.assertEqual(read(target), OLD)
        elif case.expect == "raw":
            self.assertEqual(reader.data, self.reference("raw"))
        elif case.expect == "wav" and reader is not None:
            self.assertEqual(reader.data, self.reference("wav"))
        elif case.expect == "wav":
            self.assertEqual(read(target), self.reference("wav"))
        elif case.expect in ("stems-old", "stems-new"):
            for name in STEMS:
                info = sound_info(os.path.join(work, name))
                self.assertEqual(info["frames"], 4800 if case.expect == "stems-old" else SHORT_FRAMES, name)

    def test_every_way_of_writing(self):
        for case in WRITE_CASES:
            with self.subTest(case.name):
                work = os.path.join(self.session.dir, "work")
                os.mkdir(work)
                self.references = getattr(self, "references", {})
                try:
                    if case.small_disk:
                        self.small_disk(work)
                    reader = case.setup(work) if case.setup else None
                    before_kind = os.lstat(case.out).st_mode if case.out.startswith("/") else None
                    status, _, err = self.run_case(case, work)
                    if reader is not None:
                        reader.join(timeout=60)
                    self.assertEqual(status, case.status, err)
                    self.assertIn(case.message, err)
                    if case.status >= 0:  # a signal's end prints nothing; otherwise a message exactly on failure
                        self.assertEqual(err == "", case.status == 0, err)
                    expected_files = case.files if case.files is not None else [case.out]
                    self.assertEqual(listing(work), sorted(expected_files), "leftovers")
                    self.check_content(case, work, reader)
                    path = case.out if case.out.startswith("/") else os.path.join(work, case.out)
                    if case.kind is not None:
                        self.assertEqual(stat.S_IFMT(os.lstat(path).st_mode), case.kind)
                    if before_kind is not None:
                        self.assertEqual(os.lstat(path).st_mode, before_kind)
                    if case.link is not None:
                        self.assertEqual(os.readlink(path), case.link)
                    info = os.stat(os.path.join(work, case.target or case.out)) if case.owner or case.mode else None
                    if case.owner is not None:
                        self.assertEqual((info.st_uid, info.st_gid), case.owner)
                    if case.mode is not None:
                        self.assertEqual(stat.S_IMODE(info.st_mode), case.mode)
                finally:
                    subprocess.run(["umount", work], capture_output=True)
                    shutil.rmtree(work, ignore_errors=True)

    def test_standard_output(self):
        self.references = {}
        for name, options, expected in [
            ("raw by default", [], "raw"),
            ("--format wav", ["--format", "wav"], "wav"),
            ("--raw", ["--raw"], "raw"),
        ]:
            with self.subTest(name):
                result = run(["render", SONG, "-", *SHORT, *options])
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, self.reference(expected))
        for kind in ("flac", "ogg", "mp3", "opus"):
            with self.subTest(f"--format {kind} through a pipe"):
                result = run(["render", SONG, "-", *SHORT, "--format", kind])
                self.assertEqual(result.returncode, 0, result.stderr)
                path = os.path.join(self.session.dir, f"piped.{kind}")
                write(path, result.stdout)
                info = sound_info(path)
                self.assertEqual((info["format"], info["encoding"], info["frames"]), (*FORMATS[kind], SHORT_FRAMES))
        with self.subTest("--stems cannot go to standard output"):
            result = run(["render", SONG, "-", "--stems", *SHORT])
            self.assertEqual(result.returncode, 1)
            self.assertIn("OUT cannot be -", result.stderr.decode())


def comment_song(path, comment):
    rows = harness.demo_rows(voices=2, count=200)
    write(path, harness.song_bytes(rows, comment=comment))


class Formats(harness.Case):
    COMMENT = b"Harbour at night\r\nfor two voices, caf\x82 \xab\xbb"

    def test_each_format_by_name_with_tags(self):
        song = os.path.join(self.session.dir, "song.qtn")
        comment_song(song, self.COMMENT)
        text = self.COMMENT.decode("cp437")
        cases = [
            ("song.wav", [], "wav"),
            ("song.FLAC", [], "flac"),
            ("song.ogg", [], "ogg"),
            ("song.mp3", [], "mp3"),
            ("song.opus", [], "opus"),
            ("no-extension", ["--format", "flac"], "flac"),
            ("named.wav", ["--format", "opus"], "opus"),
        ]
        for name, options, kind in cases:
            major, encoding = FORMATS[kind]
            with self.subTest(name):
                out = os.path.join(self.session.dir, name)
                result = run(["render", song, out, "--seconds", "1", *options])
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                info = sound_info(out)
                self.assertEqual((info["format"], info["encoding"], info["frames"], info["rate"], info["channels"]),
                                 (major, encoding, 48000, 48000, 2))
                self.assertEqual(info["title"], "Harbour at night")
                # MP3 tags are Latin-1: what it lacks becomes "?".
                self.assertEqual(info["comment"], text.replace("\u2557", "?") if kind == "mp3" else text)

    def test_title_is_the_first_line_to_its_full_stop(self):
        song = os.path.join(self.session.dir, "song.qtn")
        out = os.path.join(self.session.dir, "song.wav")
        for comment, title in [(b"Tidepools. A slow piece", "Tidepools"), (b"  Night drive  \nbass", "Night drive"),
                               (b"\x82" * 70, "\u00e9" * 60), (b"\r\nsecond line", ""), (b"", ""),
                               # Past 60 characters, cut between words, as the GStreamer plugin does.
                               (b"A line that goes on without a full stop for longer than sixty characters do",
                                "A line that goes on without a full stop for longer than"),
                               (b"a" * 55 + b" word next", "a" * 55 + " word"), (b"a" * 55 + b" words", "a" * 55),
                               (b"   " + b"x" * 70, "x" * 57)]:
            with self.subTest(comment):
                comment_song(song, comment)
                run(["render", song, out, *SHORT]).check_returncode()
                info = sound_info(out)
                self.assertEqual((info["title"], info["comment"]), (title, comment.decode("cp437")))

    def test_zero_seconds(self):
        cases = [("wav", 0), ("ogg", 0), ("flac", 1), ("mp3", 1), ("opus", 1)]
        for kind, status in cases:
            with self.subTest(kind):
                out = os.path.join(self.session.dir, f"zero.{kind}")
                result = run(["render", SONG, out, "--seconds", "0"])
                self.assertEqual(result.returncode, status, result.stderr)
                if status == 0:
                    self.assertEqual(sound_info(out)["frames"], 0)
                else:
                    self.assertIn("cannot be empty", result.stderr.decode())
                    self.assertFalse(os.path.exists(out))

    def test_seconds_bounds(self):
        bound = "must be a number of seconds from 0 to 21600 (six hours)"
        for value in ("nan", "NaN", "inf", "-1", "21600.5", "1e9", "ten", ""):
            with self.subTest(value):
                result = run(["render", SONG, os.path.join(self.session.dir, "x.wav"), "--seconds", value])
                self.assertEqual(result.returncode, 2)
                self.assertIn(bound, result.stderr.decode())
                self.assertEqual(listing(self.session.dir), [])

    def test_names_without_a_type(self):
        for name, message in [("song.xyz", "unknown output type"), ("song", "no type in the name")]:
            with self.subTest(name):
                result = run(["render", SONG, os.path.join(self.session.dir, name), *SHORT])
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(listing(self.session.dir), [])


class Info(harness.Case):
    def test_standard_output_errors(self):
        for argv in (["info", SONG], ["info", "--json", SONG], ["trace", SONG]):
            with self.subTest(" ".join(argv[:2])):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([harness.QTNTOOL, *argv], stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 "qtntool: cannot write to standard output: No space left on device\n")

    def test_refused_without_reading(self):
        """Files that are not worth reading are refused from what a stat and
        the header tell: a FIFO with no writer, a device, a 2 GB file of
        another kind, a 30-byte packed song declaring 4 GiB of rows."""
        d = self.session.dir
        os.mkfifo(os.path.join(d, "fifo.qtn"))
        with open(os.path.join(d, "huge.qtn"), "wb") as f:
            f.truncate(2 << 30)   # sparse
        bomb = b"ORB" + bytes([0x48]) + struct.pack("<HIHI", 50, 0, 0, 0xFFFFFFFC) + bytes(14)
        self.assertEqual(len(bomb), 30)
        write(os.path.join(d, "bomb.qtn"), bomb)
        cases = [
            ("fifo.qtn", "not a regular file"),
            ("/dev/zero", "not a regular file"),
            ("huge.qtn", 'not a song file (magic is not "ORB")'),
            ("bomb.qtn", "rows larger than 256 MiB"),
        ]
        for name, reason in cases:
            with self.subTest(name):
                path = os.path.join(d, name)
                result = run(["info", path], timeout=20)
                self.assertEqual((result.returncode, result.stdout.decode()), (1, f"{path}: refused: {reason}\n"))
                document = json.loads(run(["info", "--json", path], timeout=20).stdout)
                self.assertEqual(document, [{"file": path, "playable": False, "refusal": reason}])

    def test_names_with_control_characters_are_escaped(self):
        for name, shown in [("a\x1b[31mred.qtn", "a\\x1B[31mred.qtn"), ("bell\x07\x7f.qtn", "bell\\x07\\x7F.qtn"),
                            ("back\\slash.qtn", "back\\x5Cslash.qtn"), ("caf\u00e9.qtn", "caf\u00e9.qtn")]:
            with self.subTest(shown):
                path = os.path.join(self.session.dir, name)
                write(path, b"not a song at all")
                result = run(["info", path])
                self.assertEqual(result.stdout.decode(),
                                 f"{self.session.dir}/{shown}: refused: not a song file (magic is not \"ORB\")\n")
                os.unlink(path)

    def test_lengths_in_words_that_add_up(self):
        """First pass, loop, default length: each part rounded to the
        millisecond once and each total the sum of the parts shown. At 7 rows a
        second a tick is 6857 frames (142.854 ms); the three ticks before the
        loop row are 428.563 ms, the first pass of four 571.417 ms, yet it is
        shown as the 0.429 s and 0.143 s it is made of."""
        song = os.path.join(self.session.dir, "song.qtn")
        write(song, harness.song_bytes(harness.demo_rows(voices=1, count=4), tick_rate=7, loop_row=3))
        text = run(["info", song]).stdout.decode()
        self.assertIn("  loop row:       3\n"
                      "  first pass:     0.572 s, rows 0 to 3: 0.429 s to the loop row, then the loop\n"
                      "  loop:           0.143 s, rows 3 to 3\n"
                      "  default length: 0.715 s: the first pass, then the loop once more\n", text)
        lengths = json.loads(run(["info", "--json", song]).stdout)[0]["lengths"]
        self.assertEqual((lengths["intro_frames"], lengths["first_pass_frames"], lengths["loop_frames"],
                          lengths["default_frames"]), (3 * 6857, 4 * 6857, 6857, 5 * 6857))

    def test_json_document(self):
        d = self.session.dir
        song = os.path.join(d, "song.qtn")
        rows = harness.demo_rows(voices=3, count=400)
        comment = b"\x01 Caf\x82\r\nline two"
        write(song, harness.song_bytes(rows, tick_rate=60, comment=comment, loop_row=100))
        packed = os.path.join(d, "packed.qtn")
        run(["pack", song, packed]).check_returncode()
        missing = os.path.join(d, "missing.qtn")
        result = run(["info", "--json", song, packed, missing])
        self.assertEqual(result.returncode, 1)
        document = json.loads(result.stdout)
        self.assertEqual([entry["file"] for entry in document], [song, packed, missing])
        plain_entry, packed_entry, missing_entry = document
        for entry, is_packed in ((plain_entry, False), (packed_entry, True)):
            self.assertEqual(entry["playable"], True)
            self.assertEqual(entry["header"], {"flags": 0x13 | (0x40 if is_packed else 0), "voices": 3,
                                               "interleaved": True, "packed": is_packed, "tick_rate": 60,
                                               "loop_row": 100, "comment_length": len(comment),
                                               "unpacked_size": 7200 if is_packed else 0})
            self.assertEqual((entry["rows"], entry["row_bytes"], entry["frames_per_tick"]), (400, 18, 800))
            self.assertEqual(entry["lengths"], {
                "rate": 48000, "intro_rows": 100, "intro_frames": 100 * 800, "intro_seconds": 100 * 800 / 48000,
                "first_pass_rows": 400, "first_pass_frames": 400 * 800, "first_pass_seconds": 400 * 800 / 48000,
                "loop_rows": 300, "loop_frames": 300 * 800, "loop_seconds": 300 * 800 / 48000,
                "default_frames": 700 * 800, "default_seconds": 700 * 800 / 48000})
            self.assertEqual(entry["comment"], "\u263a Caf\u00e9\r\nline two")
            self.assertEqual(entry["file_size"], os.path.getsize(entry["file"]))
        self.assertEqual(plain_entry["row_block_bytes"], 7200)
        self.assertEqual(missing_entry, {"file": missing, "playable": False,
                                         "error": f"cannot open {missing}: No such file or directory"})


class Tool(harness.Case):
    def test_version_everywhere(self):
        """One version, qtn.h's: the programs, pkg-config, the soname, the
        GStreamer plugin and every manual page."""
        with open(os.path.join(harness.SOURCE, "include", "qtn.h")) as f:
            header = f.read()
        version = ".".join(re.search(rf"^#define QTN_VERSION_{part} (\d+)$", header, re.M).group(1)
                           for part in ("MAJOR", "MINOR", "PATCH"))
        major = version.split(".")[0]
        build = os.environ.get("RODIZAR_BUILD", os.path.join(harness.SOURCE, "build"))

        def said(argv, env=None):
            result = subprocess.run(argv, capture_output=True, timeout=60, env=env)
            self.assertEqual(result.returncode, 0, (argv, result.stderr))
            return result.stdout.decode()

        gst_env = dict(os.environ, GST_PLUGIN_PATH=os.path.join(build, "gst"),
                       GST_REGISTRY=os.path.join(self.session.dir, "registry.bin"))
        shown = {
            "qtntool": said([harness.QTNTOOL, "--version"]),
            "rodizar": said([harness.RODIZAR, "--version"]),
            "qtnplay": said([os.path.join(build, "qtnplay", "qtnplay"), "--version"]),
            "pkg-config": said(["pkg-config", "--modversion", "qtn"],
                               dict(os.environ, PKG_CONFIG_PATH=os.path.join(build, "libqtn"))),
            "gst-inspect-1.0": re.search(r"^\s*Version\s+(\S+)$", said(["gst-inspect-1.0", "qtn"], gst_env),
                                         re.M).group(1) + "\n",
        }
        self.assertEqual(shown, {
            "qtntool": f"qtntool {version}\n",
            "rodizar": f"rodizar {version}\n",
            "qtnplay": f"qtnplay {version} (libqtn {version})\n",
            "pkg-config": f"{version}\n",
            "gst-inspect-1.0": f"{version}\n",
        })
        library = os.path.join(build, "libqtn", "libqtn.so")
        self.assertEqual(os.path.basename(os.path.realpath(library)), f"libqtn.so.{version}")
        self.assertIn(f"SONAME               libqtn.so.{major}\n", said(["objdump", "-p", library]))
        for page in ("qtntool.1", "rodizar.1", "qtnplay.1", "qtn.3"):
            with self.subTest(page), open(os.path.join(harness.SOURCE, "man", page)) as f:
                self.assertRegex(f.read(), rf'\.TH \w+ [13] "?[^" ]*"? "rodizar {re.escape(version)}"')

    def test_pack_says_when_it_grows(self):
        d = self.session.dir
        noise = os.path.join(d, "noise.qtn")
        write(noise, b"ORB\x18" + struct.pack("<HIHI", 50, 0, 0, 0) + os.urandom(48 * 2000))
        result = run(["pack", noise, os.path.join(d, "packed.qtn")])
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stderr.decode(), r"the packed song \(\d+ bytes\) is larger than the plain one \(\d+ bytes\)")
        tune = os.path.join(harness.FIXTURES, "packed", "tune4.qtn")
        result = run(["pack", tune, os.path.join(d, "tune.qtn")])
        self.assertEqual((result.returncode, result.stderr), (0, b""))


if __name__ == "__main__":
    unittest.main()
