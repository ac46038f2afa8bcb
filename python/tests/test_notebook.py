"""A Song in a notebook: its title, its lengths and a WAV of its first 30
seconds (or all of it) in an <audio> player; nothing of Jupyter imported."""

import base64
import html
import io
import os
import re
import subprocess
import sys
import wave

import numpy as np
import pytest

import qtn
from conftest import SONGS


def embedded(song):
    page = song._repr_html_()
    found = re.search(r'<audio controls[^>]* src="data:audio/wav;base64,([A-Za-z0-9+/=]+)"', page)
    assert found, page[:500]
    with wave.open(io.BytesIO(base64.b64decode(found.group(1, ))), "rb") as w:
        params = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
    return page, params, frames


def tiny_song():
    """Two rows at 50 per second, a comment with markup: 40 ms to play."""
    comment = b"<b>Tiny</b> & short. Two rows"
    header = b"ORB" + bytes([1 | 0x10]) + (50).to_bytes(2, "little") + bytes(4) + len(comment).to_bytes(2, "little")
    row = bytes([0x40, 0x05, 128, 0, 200, 255])
    return header + bytes(4) + comment + row + row


@pytest.mark.parametrize("source", SONGS + [tiny_song()],
                         ids=[os.path.basename(p) for p in SONGS] + ["tiny"])
def test_repr_html_plays_the_song(source):
    song = qtn.Song.load(source)
    page, params, frames = embedded(song)
    assert params == (2, 2, 48000)
    length = song.lengths.default_frames
    expected_frames = min(length, 30 * 48000)
    assert frames.tobytes() == qtn.render(song, seconds=expected_frames / 48000).tobytes()
    assert ("all of it" in page) == (length <= 30 * 48000)
    assert f"default length {song.lengths.default_seconds:.3f} s" in page
    assert f"loop {song.lengths.loop_seconds:.3f} s" in page
    shown = page.split("<strong>")[1].split("</strong>")[0]
    assert shown == (html.escape(song.title) if song.title else "(untitled)")


def test_the_tiny_song_is_heard_whole_and_its_title_escaped():
    song = qtn.Song.load(tiny_song())
    assert song.lengths.default_frames == 2 * 960 * 2 and song.title == "<b>Tiny</b> & short"
    page, _, frames = embedded(song)
    assert "&lt;b&gt;Tiny&lt;/b&gt; &amp; short" in page and "<b>Tiny" not in page
    assert len(frames) == song.lengths.default_frames and frames.any()


def test_title_is_the_comments_first_sentence():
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
        assert qtn._title_of(comment) == title, comment


def test_import_loads_nothing_of_jupyter():
    code = ("import sys, qtn; print(sorted(m for m in sys.modules "
            "if m.split('.')[0] in ('IPython', 'ipykernel', 'jupyter_client', 'matplotlib')))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"
