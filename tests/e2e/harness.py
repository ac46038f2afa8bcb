"""Drives the real rodizar: a private X server when a case needs a window,
SDL's disk audio driver to capture the real audio stream, keys typed with
xdotool, window grabs with xwd. Every process a case starts is stopped by its
id when the case ends, also when it fails."""

import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest

RODIZAR = os.environ.get("RODIZAR_BIN", os.path.join(os.path.dirname(__file__), "../../build/rodizar"))
QTNTOOL = os.environ.get("QTNTOOL_BIN", os.path.join(os.path.dirname(__file__), "../../build/tools/qtntool"))
FIXTURES = os.environ.get("RODIZAR_FIXTURES", os.path.join(os.path.dirname(__file__), "../fixtures"))
SOURCE = os.environ.get("RODIZAR_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))

FRAME_BYTES = 4          # S16LE stereo
BUFFER_FRAMES = 2048     # one audio callback buffer
PALETTE = [(0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128),
           (128, 0, 0), (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0),
           (0, 255, 255), (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255)]


class Session:
    """The processes and files of one test case."""

    def __init__(self, case):
        self.case = case
        self.processes = []
        self.tmp = tempfile.TemporaryDirectory(prefix="rodizar-e2e-")
        self.dir = self.tmp.name
        self.display = None
        case.addCleanup(self.close)

    # -- processes -------------------------------------------------------
    def spawn(self, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        for process in self.processes:
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.tmp.cleanup()

    def start_x(self, width=1024, height=768):
        """A private X server; Xvfb picks a free display number itself, so
        that test runs in parallel never share one."""
        read_end, write_end = os.pipe()
        try:
            self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                        "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.time() + 30
            while not number.endswith(b"\n"):
                if time.time() > deadline:
                    raise RuntimeError("Xvfb did not start")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.display = f":{int(number)}"
        return self.display

    def env(self, audio_file=None, window=True, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        env.pop("DISPLAY", None)
        if window:
            if self.display is None:
                self.start_x()
            env["DISPLAY"] = self.display
        else:
            env["SDL_VIDEODRIVER"] = "dummy"
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = audio_file or os.path.join(self.dir, "audio.raw")
        if extra:
            env.update(extra)
        return env

    def rodizar(self, args, cwd=None, audio_file=None, window=True, extra_env=None, binary=None):
        """Starts rodizar; stdout and stderr are captured.

        With a window, a start that SDL's X11 driver refused (rodizar ends
        at once saying it found no display, though the private server is
        there) is tried again, twice at most. Under parallel test load that
        refusal has been seen now and then, never with a test alone; any
        other early end is left to the test."""
        argv = [binary or RODIZAR] + list(args)
        for attempt in range(3):
            process = self.spawn(argv, cwd=cwd or self.dir, env=self.env(audio_file, window, extra_env),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if not window or attempt == 2 or not self.display_refused(process):
                return process

    def display_refused(self, process, timeout=10):
        """True when `process` ended with SDL's display refusal before its
        window showed; otherwise it is left running (or ended) as it was,
        its output unread."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if process.poll() is not None:
                if process.returncode != 254:
                    return False
                out = process.stdout.read()
                if b"no display to open a window on" in out:
                    return True
                # Not the refusal: hand the output back to the test unread.
                read_end, write_end = os.pipe()
                os.write(write_end, out)
                os.close(write_end)
                process.stdout.close()
                process.stdout = os.fdopen(read_end, "rb")
                return False
            if self.x("xdotool", "search", "--pid", str(process.pid), check=False).split():
                return False
            time.sleep(0.05)
        return False

    def run_rodizar(self, args, timeout=20, **kwargs):
        """Runs rodizar to its end: (exit status, stdout bytes, stderr bytes)."""
        process = self.rodizar(args, **kwargs)
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err

    # -- X ------------------------------------------------------------------
    def x(self, *argv, check=True, timeout=20):
        env = dict(os.environ, DISPLAY=self.display)
        result = subprocess.run(list(argv), env=env, capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def window_of(self, process, timeout=60):
        """The id of the 640 x 400 window that `process` shows."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if process.poll() is not None:
                said = " ".join(stream.read().decode(errors="replace").strip()
                                for stream in (process.stdout, process.stderr) if stream)
                raise RuntimeError(f"rodizar ended early with status {process.returncode}: {said}")
            found = self.x("xdotool", "search", "--onlyvisible", "--pid", str(process.pid), check=False).split()
            for window in found:
                geometry = self.x("xdotool", "getwindowgeometry", window, check=False)
                if "640x400" in geometry:
                    return window
            time.sleep(0.1)
        raise RuntimeError("no window appeared")

    def keys(self, window, *names, delay=0.15):
        """Types keys (xdotool names such as Escape, Return, alt+Return, i)."""
        self.x("xdotool", "windowfocus", "--sync", window, check=False)
        for name in names:
            self.x("xdotool", "key", "--clearmodifiers", name)
            time.sleep(delay)

    def grab(self, window):
        """The window's pixels as a list of rows of (r, g, b)."""
        path = os.path.join(self.dir, "grab.xwd")
        self.x("xwd", "-silent", "-id", window, "-out", path)
        return read_xwd(path)


# -- captured audio ----------------------------------------------------------
def read_frames(path):
    """The captured stream as bytes, cut to whole frames."""
    with open(path, "rb") as f:
        data = f.read()
    return data[: len(data) - len(data) % FRAME_BYTES]


def strip_leading_silence(data):
    """Drops the whole silent buffers written while the device was paused."""
    size = BUFFER_FRAMES * FRAME_BYTES
    while len(data) >= size and not any(data[:size]):
        data = data[size:]
    return data


def qtntool(*args, check=True):
    result = subprocess.run([QTNTOOL] + [str(a) for a in args], capture_output=True, timeout=300)
    if check and result.returncode != 0:
        raise RuntimeError(f"qtntool {' '.join(map(str, args))}: {result.stderr.decode(errors='replace')}")
    return result


def wait_for_audio(path, min_bytes, timeout=20):
    """Waits until the capture holds at least `min_bytes` of non-silent stream."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path) and len(strip_leading_silence(read_frames(path))) >= min_bytes:
            return
        time.sleep(0.1)
    raise RuntimeError("not enough audio was captured")


# -- window grabs ---------------------------------------------------------------
def read_xwd(path):
    """Parses an XWD file of a 24/32-bit TrueColor ZPixmap."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, _version, _format, _depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    ncolors = header[19]
    offset = header_size + ncolors * 12
    if bits_per_pixel != 32:
        raise RuntimeError(f"unsupported xwd depth {bits_per_pixel}")
    endian = "<" if byte_order == 0 else ">"

    def shift_of(mask):
        shift = 0
        while mask and not (mask >> shift) & 1:
            shift += 1
        return shift

    rs, gs, bs = shift_of(red_mask), shift_of(green_mask), shift_of(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        values = struct.unpack(f"{endian}{width}I", line)
        rows.append([((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs) for v in values])
    return rows


def palette_rows(indices, width=640):
    """Maps a buffer of palette indices (bytes) to rows of (r, g, b)."""
    return [[PALETTE[i] for i in indices[y * width:(y + 1) * width]] for y in range(len(indices) // width)]


def first_difference(actual, expected):
    """The first differing pixel as text, or None when the pictures match."""
    if len(actual) != len(expected):
        return f"height {len(actual)} != {len(expected)}"
    for y, (a, e) in enumerate(zip(actual, expected)):
        if a != e:
            for x, (pa, pe) in enumerate(zip(a, e)):
                if pa != pe:
                    return f"pixel ({x}, {y}) is {pa}, expected {pe}"
            return f"row {y} width {len(a)} != {len(e)}"
    return None


class Case(unittest.TestCase):
    """A test case with a Session per test."""

    def setUp(self):
        self.session = Session(self)


# -- songs ------------------------------------------------------------------------
def song_bytes(rows, tick_rate=50, interleaved=True, comment=b"", loop_row=0, flags_extra=0):
    """A plain .QTN file. `rows` is a list of rows, each a list of per-voice
    tuples (pitchWord, pulseWidth, waveform, volume, cutoff)."""
    voices = len(rows[0])
    flags = voices | (0x10 if interleaved else 0) | flags_extra
    header = b"ORB" + bytes([flags]) + struct.pack("<HIHI", tick_rate, loop_row, len(comment), 0)
    if interleaved:
        body = b"".join(struct.pack("<HBBBB", *voice) for row in rows for voice in row)
    else:
        planes = [bytearray() for _ in range(6)]
        for v in range(voices):
            for row in rows:
                pitch, pulse, wave, volume, cutoff = row[v]
                for plane, value in zip(planes, (pitch >> 8, pitch & 0xFF, pulse, wave, volume, cutoff)):
                    plane.append(value)
        body = b"".join(bytes(p) for p in planes)
    return header + comment + body


def demo_rows(voices=3, count=500):
    """Busy rows: notes walking up, pulse sweeps, a noise voice, a filter sweep."""
    rows = []
    for r in range(count):
        row = []
        for v in range(voices):
            note = (r * 7 + v * 40) % 256
            octave = 3 + v % 3
            noise = 0x800 if v == voices - 1 and voices > 2 and r % 8 < 2 else 0
            pitch = note | (octave << 8) | noise | ((v % 3) << 12) | (((v + 1) % 3) << 14)
            volume = 255 - (r % 25) * 8
            row.append((pitch, (r * 3 + v * 50) % 256, 1 if v == 1 else 0, volume, (r * 5) % 256))
        rows.append(row)
    return rows


def write_song(path, rows=None, **kwargs):
    with open(path, "wb") as f:
        f.write(song_bytes(rows or demo_rows(), **kwargs))
    return path


# -- reading the screen back -------------------------------------------------------
RENDER_SCREEN = os.environ.get("RENDER_SCREEN_BIN", os.path.join(os.path.dirname(__file__), "../../build/tests/render_screen"))


def render_screen(mode, argument, out_dir, highlight=None, cwd=None):
    """Palette indices of a screen rendered offline (render_screen tool)."""
    out = os.path.join(out_dir, f"render-{mode}.bin")
    argv = [RENDER_SCREEN, mode, argument, out] + ([str(highlight)] if highlight is not None else [])
    subprocess.run(argv, check=True, timeout=60, capture_output=True, cwd=cwd)
    with open(out, "rb") as f:
        return f.read()


_font = None


def font(out_dir):
    global _font
    if _font is None:
        raw = render_screen("font", "-", out_dir)
        _font = {raw[8 * c: 8 * c + 8]: c for c in reversed(range(256))}
    return _font


def cell_char(grab, column, row, glyphs):
    """The character of a cell in a grab, found by its glyph; '?' if none."""
    pixels = [grab[row * 8 + k][column * 8: column * 8 + 8] for k in range(8)]
    colours = sorted({p for line in pixels for p in line})
    if len(colours) == 1:
        return " "
    for foreground in colours:
        bits = bytes(sum(0x80 >> j for j in range(8) if line[j] == foreground) for line in pixels)
        if bits in glyphs:
            return chr(glyphs[bits]) if 32 <= glyphs[bits] < 127 else "\x00"
    return "?"


def screen_text(grab, row, first, last, out_dir):
    """The text of columns first..last of a text row in a window grab."""
    glyphs = font(out_dir)
    return "".join(cell_char(grab, column, row, glyphs) for column in range(first, last + 1))
