"""A Song in a notebook: its title, its lengths and a WAV of its first 30
seconds (or all of it) in an <audio> player; nothing of Jupyter imported."""

import base64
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


@pytest.mark.parametrize("path", SONGS, ids=os.path.basename)
def test_repr_html_plays_the_song(path):
    song = qtn.Song.load(path)
    page, params, frames = embedded(song)
    assert params == (2, 2, 48000)
    length = song.lengths.default_frames
    expected_frames = min(length, 30 * 48000)
    assert frames.tobytes() == qtn.render(song, seconds=expected_frames / 48000).tobytes()
    assert ("all of it" in page) == (length <= 30 * 48000)
    assert f"default length {song.lengths.default_seconds:.3f} s" in page
    assert f"loop {song.lengths.loop_seconds:.3f} s" in page
    assert song.title and song.title.replace("&", "&amp;") in page


def test_both_previews_are_covered():
    lengths = [qtn.Song.load(p).lengths.default_frames for p in SONGS]
    assert min(lengths) <= 30 * 48000 < max(lengths)


def test_title_is_the_comments_first_sentence():
    cases = [
        ("Night drive. By someone", "Night drive"),
        ("  Tabs\tand spaces  \nsecond line", "Tabs\tand spaces"),
        ("", ""),
        ("a" * 70, "a" * 60),
        ("word " * 20, ("word " * 12).strip()),
        ("w" * 59 + " tail", "w" * 59),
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
