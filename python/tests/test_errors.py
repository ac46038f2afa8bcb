"""Bad input raises the right exception, never a crash: qtn.Error subclasses
with the library's code for what the library refuses, ValueError and
TypeError for bad arguments."""

import os

import numpy as np
import pytest

import qtn
from conftest import MIDI_FIXTURES, SHORT_SONG, big_song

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
    ("map of a list", lambda: qtn.import_midi(MIDI_FIXTURES[0], map=[1]), TypeError, None),
    ("map and mapping", lambda: qtn.import_midi(MIDI_FIXTURES[0], map={}, mapping={}), TypeError, None),
    ("map text that is not JSON", lambda: qtn.import_midi(MIDI_FIXTURES[0], map="{drums"), ValueError, None),
    ("map path that is not there", lambda: qtn.import_midi(MIDI_FIXTURES[0], map="/nonexistent/map.json"),
     FileNotFoundError, None),
    ("save into no folder", lambda: song().save("/nonexistent/dir/x.qtn"), FileNotFoundError, None),
    ("export past a MIDI file's size", lambda: qtn.Song.load(big_song(200_000)).export_midi(), qtn.MidiError, -1),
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


# Every number out of its range, however far (an infinity, a float past any
# frame count, an int past a float's range): ValueError naming the argument.
FAR = [float("inf"), 1e308, 1e200, -1e200, float("nan"), 10**400]
FAR_INTEGERS = [2**64, 2**70, 10**400, -(2**64)]
OUT_OF_RANGE = (
    [(f"seek({v})", "seconds", lambda v=v: player().seek(v)) for v in FAR]
    + [(f"seek_async({v})", "seconds", lambda v=v: player().seek_async(v)) for v in FAR]
    + [(f"fade = {v}", "fade", lambda v=v: setattr(player(), "fade", v)) for v in FAR]
    + [(f"render(fade={v})", "fade", lambda v=v: qtn.render(GOOD, fade=v)) for v in FAR]
    + [(f"render(seconds={v})", "seconds", lambda v=v: qtn.render(GOOD, seconds=v)) for v in FAR]
    + [(f"picture(seconds={v})", "seconds", lambda v=v: qtn.picture(GOOD, seconds=v)) for v in FAR]
    + [(f"seek(frame={v})", "frame", lambda v=v: player().seek(frame=v)) for v in FAR_INTEGERS]
    + [(f"render({v})", "frames", lambda v=v: player().render(v)) for v in FAR_INTEGERS]
    + [(f"blocks({v})", "frames", lambda v=v: next(player().blocks(v))) for v in FAR_INTEGERS]
    + [(f"loops = {v}", "loops", lambda v=v: setattr(player(), "loops", v)) for v in FAR_INTEGERS]
    + [(f"rate={v}", "rate", lambda v=v: qtn.Player(song(), rate=v)) for v in FAR_INTEGERS]
    + [(f"mute({v})", "voice", lambda v=v: player().mute(v)) for v in FAR_INTEGERS]
    + [(f"picture(width={v})", "width", lambda v=v: qtn.picture(GOOD, width=v)) for v in FAR_INTEGERS + [8192 + 1]]
    + [(f"picture(height={v})", "height", lambda v=v: qtn.picture(GOOD, height=v)) for v in FAR_INTEGERS + [8193]]
    + [(f"picture(thumbnail={v})", "thumbnail", lambda v=v: qtn.picture(GOOD, thumbnail=v))
       for v in FAR_INTEGERS + [8193]]
    + [(f"clock_text({v})", "seconds", lambda v=v: qtn.clock_text(v)) for v in FAR_INTEGERS]
    + [
        # Just past the last frame a uint64_t counts, and the song's last voice.
        ("seek(frame=2**64)", "frame", lambda: player().seek(frame=2**64)),
        ("seek(seconds) past 2**64 frames", "seconds", lambda: player().seek((2**64 + 2**53) / 48000)),
        ("mute(5) of 5 voices", "voice", lambda: player().mute(5)),
        ("muted(5) of 5 voices", "voice", lambda: player().muted(5)),
        ("picture(muted=(5,)) of 5 voices", "voice", lambda: qtn.picture(GOOD, muted=(5,))),
    ]
)


@pytest.mark.parametrize("name,call", [c[1:] for c in OUT_OF_RANGE], ids=[c[0] for c in OUT_OF_RANGE])
def test_out_of_range_numbers_raise_value_error_naming_the_argument(name, call):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value).startswith(name + " "), str(raised.value)


def test_the_last_voice_and_the_last_frame_are_taken():
    p = player()
    p.mute(4)
    assert p.muted(4) and not p.muted(3)
    p.loops = 0
    p.seek(frame=2**64 - 1)  # past the end of a play with an end: it ends
    assert len(p.render(10)) == 0


@pytest.mark.parametrize("given", [{"colour": 1}, '{"colour": 1}', b'{"colour": 1}'])
def test_a_bad_map_is_refused_naming_the_member(given):
    with pytest.raises(ValueError, match="colour"):
        qtn.import_midi(MIDI_FIXTURES[0], map=given)
