"""A Song in a notebook: its title, its lengths and its first 30 seconds (or
all of it) in an <audio> player, as FLAC that libsndfile decodes to the
player's own samples; nothing of Jupyter imported."""

import base64
import ctypes
import html
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import qtn
from conftest import SONGS, SOURCE

# A song of more than a day: its picture is cut, and the notebook shows it.
LONGER_THAN_A_DAY = os.path.join(SOURCE, "tests", "fixtures", "million_rows.qtn")


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


SNDFILE = ctypes.CDLL("libsndfile.so.1")
SNDFILE.sf_open.restype = ctypes.c_void_p
SNDFILE.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
SNDFILE.sf_readf_short.restype = ctypes.c_int64
SNDFILE.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
SNDFILE.sf_close.argtypes = [ctypes.c_void_p]
SFM_READ, SF_FORMAT_FLAC, SF_FORMAT_PCM_16 = 0x10, 0x170000, 0x0002


def decoded(data, tmp_path):
    """A FLAC file's (format, channels, rate) and frames, as libsndfile reads them."""
    path = tmp_path / "embedded.flac"
    path.write_bytes(data)
    info = SfInfo()
    handle = SNDFILE.sf_open(str(path).encode(), SFM_READ, ctypes.byref(info))
    assert handle, "libsndfile cannot read the embedded sound"
    try:
        frames = np.zeros((info.frames, info.channels), np.int16)
        assert SNDFILE.sf_readf_short(handle, frames.ctypes.data, info.frames) == info.frames
    finally:
        SNDFILE.sf_close(handle)
    return (info.format, info.channels, info.samplerate), frames


def embedded(song, tmp_path):
    page = song._repr_html_()
    found = re.search(r'<audio controls[^>]* src="data:audio/flac;base64,([A-Za-z0-9+/=]+)"', page)
    assert found, page[:500]
    params, frames = decoded(base64.b64decode(found.group(1)), tmp_path)
    return page, params, frames


def tiny_song():
    """Two rows at 50 per second, a comment with markup: 40 ms to play."""
    comment = b"<b>Tiny</b> & short. Two rows"
    header = b"ORB" + bytes([1 | 0x10]) + (50).to_bytes(2, "little") + bytes(4) + len(comment).to_bytes(2, "little")
    row = bytes([0x40, 0x05, 128, 0, 200, 255])
    return header + bytes(4) + comment + row + row


def clock(frames):
    """Frames at 48000 per second as a clock, to the nearest second, a half up."""
    seconds = (2 * frames + 48000) // 96000
    return f"{seconds // 3600}:{seconds // 60 % 60:02}:{seconds % 60:02}" if seconds >= 3600 \
        else f"{seconds // 60}:{seconds % 60:02}"


@pytest.mark.parametrize("source", SONGS + [LONGER_THAN_A_DAY, tiny_song()],
                         ids=[os.path.basename(p) for p in SONGS + [LONGER_THAN_A_DAY]] + ["tiny"])
def test_repr_html_plays_the_song(source, tmp_path):
    song = qtn.Song.load(source)
    page, params, frames = embedded(song, tmp_path)
    assert params == (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000)
    length = song.lengths.default_frames
    expected_frames = min(length, 30 * 48000)
    assert frames.tobytes() == qtn.render(song, seconds=expected_frames / 48000).tobytes()
    assert ("all of it" in page) == (length <= 30 * 48000)
    # The lengths by the one rule: the parts are differences of points in time.
    lengths = song.lengths
    first_pass, total = lengths.first_pass_frames, lengths.default_frames
    loop = (2 * total + 48000) // 96000 - (2 * first_pass + 48000) // 96000
    assert f"<br>{clock(total)} (first pass {clock(first_pass)} + loop {clock(loop * 48000)})<br>" in page
    shown = page.split("<strong>")[1].split("</strong>")[0]
    assert shown == (html.escape(song.title) if song.title else "(untitled)")


def test_the_tiny_song_is_heard_whole_and_its_title_escaped(tmp_path):
    song = qtn.Song.load(tiny_song())
    assert song.lengths.default_frames == 2 * 960 * 2 and song.title == "<b>Tiny</b> & short"
    page, _, frames = embedded(song, tmp_path)
    assert "&lt;b&gt;Tiny&lt;/b&gt; &amp; short" in page and "<b>Tiny" not in page
    assert len(frames) == song.lengths.default_frames and frames.any()


def test_title_is_the_comments_first_sentence():
    # The library's rule, as every client tags a song.
    cases = [
        ("Night drive. By someone", "Night drive"),
        ("  Tabs\tand spaces  \nsecond line", "Tabs\tand spaces"),
        ("", ""),
        ("a" * 70, "a" * 60),
        ("word " * 20, ("word " * 12).strip()),
        ("w" * 59 + " tail", "w" * 59),
        ("w" * 59 + " t", "w" * 59),
        ("x" * 60, "x" * 60),
        ("  " + "y" * 61, "y" * 58),
        ("x" * 60 + " y", "x" * 60),
    ]
    for comment, title in cases:
        assert qtn._qtn.title(comment) == title, comment


def test_import_loads_nothing_of_jupyter():
    code = ("import sys, qtn; print(sorted(m for m in sys.modules "
            "if m.split('.')[0] in ('IPython', 'ipykernel', 'jupyter_client', 'matplotlib')))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"
