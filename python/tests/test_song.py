"""A Song's header, lengths, comment and rows are what qtntool reads."""

import json
import os

import numpy as np
import pytest

import qtn
from conftest import SONGS, qtntool


def qtntool_info(path):
    found = json.loads(qtntool("info", "--json", path))
    return found[0] if isinstance(found, list) else found


@pytest.mark.parametrize("path", SONGS, ids=os.path.basename)
def test_info_and_lengths_are_qtntools(path):
    song, expected = qtn.Song.load(path), qtntool_info(path)
    header, lengths = expected["header"], expected["lengths"]
    assert song.info == qtn.SongInfo(header["voices"], header["interleaved"], header["packed"], header["tick_rate"],
                                     expected["rows"], header["loop_row"])
    got = song.lengths
    assert got.rate == lengths["rate"] == 48000
    for name in ("intro_rows", "loop_rows", "intro_frames", "loop_frames", "default_frames"):
        assert getattr(got, name) == lengths[name], name
    for name in ("intro_seconds", "loop_seconds", "default_seconds"):
        assert getattr(got, name) == pytest.approx(lengths[name], abs=1e-9), name
    assert got.first_pass_seconds == pytest.approx(lengths["first_pass_seconds"], abs=1e-9)
    assert song.comment == expected["comment"]
    assert len(song.comment_bytes) == header["comment_length"]
    # The default length is the first pass and once round the loop.
    assert got.default_frames == got.first_pass_frames + got.loop_frames


@pytest.mark.parametrize("path", SONGS, ids=os.path.basename)
def test_rows_view_is_the_row_block(path, tmp_path):
    # qtntool's plain interleaved copy of the song, read here byte by byte.
    plain = tmp_path / "plain.qtn"
    qtntool("convert", "--layout", "interleaved", path, tmp_path / "interleaved.qtn")
    qtntool("unpack", tmp_path / "interleaved.qtn", plain)
    data = plain.read_bytes()
    comment_length = int.from_bytes(data[10:12], "little")
    song = qtn.Song.load(path)
    voices, count = song.info.voices, song.info.rows
    block = np.frombuffer(data, np.uint8, count * voices * 6, 16 + comment_length).reshape(count, voices, 6)
    rows = song.rows
    assert rows.shape == (count, voices) and not rows.flags.writeable
    for k, field in enumerate(("pitch_low", "pitch_high", "pulse", "waveform", "volume", "cutoff")):
        assert np.array_equal(rows[field], block[:, :, k]), field
    with pytest.raises(ValueError):
        rows["volume"][0, 0] = 1


def test_rows_are_a_view_without_a_copy():
    song = qtn.Song.load(SONGS[0])
    rows = song.rows
    base = rows
    while isinstance(base.base, np.ndarray):
        base = base.base
    # The bytes the player holds, kept alive by it.
    assert not base.flags.owndata and isinstance(base.base, qtn._qtn.Player)
    assert rows.__array_interface__["data"][0] == base.__array_interface__["data"][0]
    assert base.size == song.info.rows * song.info.voices * 6 and song.rows is rows


def test_demo_songs_have_both_layouts():
    assert {qtn.Song.load(p).info.interleaved for p in SONGS} == {True, False}


def test_lengths_at_another_rate():
    song = qtn.Song.load(SONGS[0])
    at = song.lengths_at(44100)
    assert at.rate == 44100
    assert abs(at.default_frames - round(song.lengths.default_seconds * 44100)) <= 2
