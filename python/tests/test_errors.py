"""Bad input raises the right exception, never a crash: qtn.Error subclasses
with the library's code for what the library refuses, ValueError and
TypeError for bad arguments."""

import os

import numpy as np
import pytest

import qtn
from conftest import MIDI_FIXTURES, SHORT_SONG

with open(SHORT_SONG, "rb") as f:
    GOOD = f.read()


def song():
    return qtn.Song.load(GOOD)


def player():
    return qtn.Player(song())


# (what is called, the exception, its code or None)
CASES = [
    ("empty song", lambda: qtn.Song.load(b""), qtn.SongError, -10),
    ("15 bytes", lambda: qtn.Song.load(GOOD[:15]), qtn.SongError, -10),
    ("bad magic", lambda: qtn.Song.load(b"ORC" + GOOD[3:]), qtn.SongError, -11),
    ("no voices", lambda: qtn.Song.load(GOOD[:3] + bytes([GOOD[3] & 0xF0]) + GOOD[4:]), qtn.SongError, -14),
    ("zero tick rate", lambda: qtn.Song.load(GOOD[:4] + b"\0\0" + GOOD[6:]), qtn.SongError, -15),
    ("loop row past the end", lambda: qtn.Song.load(GOOD[:6] + b"\xff\xff\xff\x7f" + GOOD[10:]), qtn.SongError, -18),
    ("no file", lambda: qtn.Song.load("/nonexistent/song.qtn"), FileNotFoundError, None),
    ("a number for a song", lambda: qtn.Song.load(42), TypeError, None),
    ("Song()", lambda: qtn.Song(), TypeError, None),
    ("rate too low", lambda: qtn.Player(song(), rate=7999), ValueError, None),
    ("rate too high", lambda: qtn.Player(song(), rate=192001), ValueError, None),
    ("rate not a number", lambda: qtn.Player(song(), rate="48000"), TypeError, None),
    ("player of bytes", lambda: qtn.Player(GOOD), TypeError, None),
    ("negative frames", lambda: player().render(-1), ValueError, None),
    ("float frames", lambda: player().render(1.5), TypeError, None),
    ("render_into float64", lambda: player().render_into(np.zeros((10, 2))), TypeError, None),
    ("render_into mono", lambda: player().render_into(np.zeros(10, dtype=np.int16)), ValueError, None),
    ("render_into three channels", lambda: player().render_into(np.zeros((10, 3), dtype=np.int16)), ValueError, None),
    ("render_into strided", lambda: player().render_into(np.zeros((10, 4), dtype=np.int16)[:, ::2]), ValueError, None),
    ("render_into read-only", lambda: player().render_into(np.frombuffer(bytes(40), dtype=np.int16).reshape(10, 2)),
     ValueError, None),
    ("render_into a list", lambda: player().render_into([[0, 0]]), TypeError, None),
    ("seek nowhere", lambda: player().seek(), TypeError, None),
    ("seek both ways", lambda: player().seek(1.0, frame=1), TypeError, None),
    ("seek before the start", lambda: player().seek(frame=-1), ValueError, None),
    ("seek to NaN", lambda: player().seek(float("nan")), ValueError, None),
    ("seek to 2^64", lambda: player().seek(frame=2**64), ValueError, None),
    ("voice 8", lambda: player().mute(8), ValueError, None),
    ("voice -1", lambda: player().mute(-1), ValueError, None),
    ("negative loops", lambda: setattr(player(), "loops", -1), ValueError, None),
    ("negative fade", lambda: setattr(player(), "fade", -0.5), ValueError, None),
    ("zero block", lambda: next(player().blocks(0)), ValueError, None),
    ("seconds and loops", lambda: qtn.render(GOOD, seconds=1, loops=1), ValueError, None),
    ("seconds past six hours", lambda: qtn.render(GOOD, seconds=21600.5), ValueError, None),
    ("loops past six hours", lambda: qtn.render(GOOD, loops=2**31 - 1), ValueError, None),
    ("infinite fade", lambda: qtn.render(GOOD, fade=float("inf")), ValueError, None),
    ("render a refused song", lambda: qtn.render(b"ORB" + bytes(20)), qtn.SongError, None),
    ("loudness of a refused song", lambda: qtn.loudness(GOOD[:12]), qtn.SongError, -10),
    ("not MIDI", lambda: qtn.import_midi(GOOD), qtn.MidiError, -1),
    ("cut MIDI", lambda: qtn.import_midi(open(MIDI_FIXTURES[0], "rb").read()[:100]), qtn.MidiError, -1),
    ("tick rate 0", lambda: qtn.import_midi(MIDI_FIXTURES[0], tick_rate=0), ValueError, None),
    ("tick rate 1001", lambda: qtn.import_midi(MIDI_FIXTURES[0], tick_rate=1001), ValueError, None),
    ("nine voices", lambda: qtn.import_midi(MIDI_FIXTURES[0], voices=9), ValueError, None),
    ("unknown map member", lambda: qtn.import_midi(MIDI_FIXTURES[0], mapping={"colour": 1}), ValueError, None),
    ("map value out of range",
     lambda: qtn.import_midi(MIDI_FIXTURES[0], mapping={"drums": {"pulse": 256}}), ValueError, None),
    ("map of a list", lambda: qtn.import_midi(MIDI_FIXTURES[0], mapping=[1]), TypeError, None),
    ("save into no folder", lambda: song().save("/nonexistent/dir/x.qtn"), FileNotFoundError, None),
]


@pytest.mark.parametrize("call,exception,code", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_raises(call, exception, code):
    with pytest.raises(exception) as raised:
        call()
    if code is not None:
        assert raised.value.code == code
    if isinstance(raised.value, qtn.Error):
        assert raised.value.message and str(raised.value) == raised.value.message
        assert isinstance(raised.value, Exception)


def test_the_library_words_the_refusal():
    with pytest.raises(qtn.SongError) as raised:
        qtn.Song.load(b"ORC" + GOOD[3:])
    assert raised.value.code == -11 and raised.value.message == qtn._qtn.strerror(-11)


def test_a_failed_save_leaves_nothing_behind(tmp_path):
    # The rename onto a folder fails after the temporary file is written.
    (tmp_path / "song.qtn").mkdir()
    with pytest.raises(IsADirectoryError):
        song().save(tmp_path / "song.qtn")
    assert os.listdir(tmp_path) == ["song.qtn"] and os.path.isdir(tmp_path / "song.qtn")
