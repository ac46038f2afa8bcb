"""What the qtn tests share: the real qtntool, the engine's own C library read
through ctypes (a second way to the same frames, apart from the binding), and
the demo songs."""

import ctypes
import glob
import os
import subprocess

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("RODIZAR_SOURCE", os.path.join(HERE, "..", ".."))
QTNTOOL = os.environ.get("QTNTOOL_BIN", os.path.join(SOURCE, "build", "tools", "qtntool"))
LIBRARY = os.environ.get("QTN_LIBRARY", os.path.join(SOURCE, "build", "libqtn", "libqtn.so"))
SONGS = sorted(glob.glob(os.path.join(SOURCE, "songs", "*.qtn")))
MIDI_FIXTURES = sorted(glob.glob(os.path.join(SOURCE, "midi", "tests", "fixtures", "*.mid")))
# A short song with a loop, for the cases that need any song.
SHORT_SONG = os.path.join(SOURCE, "songs", "tidepools.qtn")


def big_song(rows, voices=8, tick_rate=50):
    """A plain song of `rows` rows of random notes, pulses and volumes."""
    rng = np.random.default_rng(rows)
    block = np.zeros((rows, voices, 6), np.uint8)
    block[:, :, 0] = rng.integers(0, 256, (rows, voices))  # note
    block[:, :, 1] = rng.integers(0, 8, (rows, voices))    # octave, no noise, both sides loudest
    block[:, :, 2] = rng.integers(0, 256, (rows, voices))  # pulse width
    block[:, :, 4] = rng.integers(0, 256, (rows, voices))  # volume
    block[:, :, 5] = 255                                   # cutoff
    header = b"ORB" + bytes([voices | 0x10]) + tick_rate.to_bytes(2, "little") + bytes(4) + bytes(2) + bytes(4)
    return header + block.tobytes()


def qtntool(*args, timeout=300):
    """Runs qtntool; its standard output, or the test fails with its standard error."""
    result = subprocess.run([QTNTOOL] + [str(a) for a in args], capture_output=True, timeout=timeout)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout


def qtntool_render(song, *options):
    """`qtntool render --raw` of `song` as an int16 array of shape (frames, 2)."""
    raw = qtntool("render", "--raw", *options, song, "-")
    return np.frombuffer(raw, dtype="<i2").reshape(-1, 2)


# --- The C library through ctypes ----------------------------------------------

SCOPE_FRAMES = 2048


class CPlayer:
    """A qtn_player of the shared library, driven call by call."""

    lib = None

    def __init__(self, song_path, rate=48000):
        if CPlayer.lib is None:
            lib = ctypes.CDLL(LIBRARY)
            lib.qtn_player_new.restype = ctypes.c_void_p
            lib.qtn_player_new.argtypes = [ctypes.c_uint, ctypes.POINTER(ctypes.c_int)]
            lib.qtn_player_free.argtypes = [ctypes.c_void_p]
            lib.qtn_player_load.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
            lib.qtn_player_render.restype = ctypes.c_size_t
            lib.qtn_player_render.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
            lib.qtn_player_set_loops.argtypes = [ctypes.c_void_p, ctypes.c_long]
            lib.qtn_player_mute.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int]
            lib.qtn_player_set_fold.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.qtn_player_seek_frame.argtypes = [ctypes.c_void_p, ctypes.c_uint64]
            lib.qtn_player_scope.restype = ctypes.c_size_t
            lib.qtn_player_scope.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
            CPlayer.lib = lib
        self.p = CPlayer.lib.qtn_player_new(rate, None)
        with open(song_path, "rb") as f:
            data = f.read()
        assert CPlayer.lib.qtn_player_load(self.p, data, len(data)) == 0

    def __getattr__(self, name):
        call = getattr(CPlayer.lib, "qtn_player_" + name)
        return lambda *args: call(self.p, *args)

    def render(self, frames):
        out = np.zeros((frames, 2), dtype=np.int16)
        made = CPlayer.lib.qtn_player_render(self.p, out.ctypes.data, frames)
        return out[:made]

    def scope(self):
        """The left samples of the last render step (qtn_player_scope)."""
        out = np.zeros(SCOPE_FRAMES, dtype=np.int16)
        return out[:CPlayer.lib.qtn_player_scope(self.p, out.ctypes.data, SCOPE_FRAMES)]

    def close(self):
        CPlayer.lib.qtn_player_free(self.p)


@pytest.fixture
def c_player():
    made = []

    def make(song_path, rate=48000):
        made.append(CPlayer(song_path, rate))
        return made[-1]

    yield make
    for player in made:
        player.close()
