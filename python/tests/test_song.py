"""A Song's header, lengths, comment and rows are what qtntool reads."""

import json
import os
import re

import numpy as np
import pytest

import qtn
from conftest import MIDI_FIXTURES, SONGS, SOURCE, qtntool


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


def test_a_song_pickles_and_goes_to_a_process_pool():
    import concurrent.futures
    import copy
    import pickle
    songs = [qtn.Song.load(path) for path in SONGS[:3]]
    imported = qtn.import_midi(MIDI_FIXTURES[0])
    for song in songs + [imported]:
        back = pickle.loads(pickle.dumps(song))
        assert type(back) is qtn.Song and back.data == song.data and back.info == song.info
        assert back.title == song.title and back.import_report == song.import_report and repr(back) == repr(song)
        assert copy.copy(song) is song and copy.deepcopy(song) is song  # a song never changes
    # The file's name stands in for a missing title in its picture: it travels too.
    assert pickle.loads(pickle.dumps(songs[0]))._name == songs[0]._name != ""
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        measured = list(pool.map(qtn.loudness, songs))
    assert measured == [qtn.loudness(song) for song in songs]


def test_a_player_is_not_copied_but_refused():
    import copy
    import pickle
    player = qtn.Player(qtn.Song.load(SONGS[0]))
    for make in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="qtn.Player"):
            make(player)


def test_version_is_the_engines():
    with open(os.path.join(SOURCE, "include", "qtn.h")) as f:
        header = f.read()
    parts = [re.search(rf"#define QTN_VERSION_{part} (\d+)", header).group(1) for part in ("MAJOR", "MINOR", "PATCH")]
    assert qtn.__version__ == ".".join(parts) == qtn.version()
    assert qtn.__version__ in qtntool("--version").decode()


def test_dir_shows_the_package_alone():
    shown = [name for name in dir(qtn) if not name.startswith("__")]
    assert sorted(shown) == sorted(qtn.__all__)
    assert not {"np", "os", "json", "base64", "dataclasses"} & set(dir(qtn))
    assert "__version__" in dir(qtn) and all(hasattr(qtn, name) for name in dir(qtn))


@pytest.mark.parametrize("seconds,text", [(0, "0:00"), (7, "0:07"), (59, "0:59"), (60, "1:00"), (75, "1:15"),
                                          (3599, "59:59"), (3600, "1:00:00"), (3661, "1:01:01"),
                                          (86400, "24:00:00"), (2**64 - 1, "5124095576030431:00:15")])
def test_clock_text(seconds, text):
    assert qtn.clock_text(seconds) == text


def half_up(frames, rate=48000):
    return (2 * frames + rate) // (2 * rate)


@pytest.mark.parametrize("path", SONGS + [os.path.join(SOURCE, "tests", "fixtures", "million_rows.qtn")],
                         ids=os.path.basename)
def test_shown_lengths_follow_the_one_rule(path):
    # Points in time to the nearest second, a half up; parts as differences.
    song = qtn.Song.load(path)
    lengths = song.lengths
    first_pass = half_up(lengths.first_pass_frames)
    loop = half_up(lengths.default_frames) - first_pass
    for loops in (0, 1, 3):
        total = half_up(lengths.first_pass_frames + loops * lengths.loop_frames)
        assert song.shown_lengths(loops) == qtn.ShownLengths(total, min(first_pass, total),
                                                             total - min(first_pass, total), loop), loops
    assert song.shown_lengths(None) == qtn.ShownLengths(0, first_pass, 0, loop, endless=True)
    shown = song.shown_lengths()
    assert str(shown) == f"{qtn.clock_text(shown.total)} (first pass {qtn.clock_text(first_pass)} + loop " \
                         f"{qtn.clock_text(loop)})"
    assert str(song.shown_lengths(None)).startswith("forever (first pass")
    assert repr(song).endswith(f", {shown}>")


def test_tidepools_shows_a_whole_that_its_parts_add_up_to():
    # 37.333 s, then 74.667 s: the loop shows as the difference of the two.
    song = qtn.Song.load(os.path.join(SOURCE, "songs", "tidepools.qtn"))
    assert str(song.shown_lengths()) == "1:15 (first pass 0:37 + loop 0:38)"
