"""The frames qtn makes are the engine's: qtntool render's at 48000 Hz, the
C library's own at another rate; render_into writes the caller's array;
seeks land exactly; blocks add up to the whole play."""

import os
import time

import numpy as np
import pytest

import qtn
from conftest import SHORT_SONG, SONGS, qtntool_render

CHECKPOINT = 16384  # QTN_CHECKPOINT_FRAMES


@pytest.mark.parametrize("song", SONGS, ids=os.path.basename)
def test_render_is_qtntool_render(song):
    sound = qtn.render(song)
    assert sound.dtype == np.int16 and sound.shape[1] == 2 and sound.flags.c_contiguous
    expected = qtntool_render(song)
    assert sound.shape == expected.shape
    assert sound.tobytes() == expected.tobytes()


def test_a_demo_song_has_two_different_channels():
    # So that the comparisons above would catch two channels swapped.
    assert any(not np.array_equal(s[:, 0], s[:, 1]) for s in (qtn.render(p, seconds=20) for p in SONGS))


@pytest.mark.parametrize("song", SONGS, ids=os.path.basename)
def test_render_at_another_rate_is_the_engines(song, c_player):
    sound = qtn.render(song, rate=44100)
    player = c_player(song, 44100)
    player.set_loops(1)
    expected = player.render(qtn.Song.load(song).lengths_at(44100).default_frames + 1)
    assert sound.shape == expected.shape
    assert sound.tobytes() == expected.tobytes()


# Each of qtn.render's options against the same option of qtntool render.
OPTION_CASES = [
    ({"seconds": 2.5}, ["--seconds", "2.5"]),
    ({"seconds": 0}, ["--seconds", "0"]),
    ({"loops": 0}, ["--loops", "0"]),
    ({"loops": 2}, ["--loops", "2"]),
    ({"seconds": 3, "fade": 1.5}, ["--seconds", "3", "--fade", "1.5"]),
    ({"loops": 0, "fade": 2}, ["--loops", "0", "--fade", "2"]),
    ({"normalize": True}, ["--normalize"]),
    ({"seconds": 4, "normalize": True, "fade": 1}, ["--seconds", "4", "--normalize", "--fade", "1"]),
]


@pytest.mark.parametrize("kwargs,options", OPTION_CASES, ids=[str(c[0]) for c in OPTION_CASES])
def test_render_options_are_qtntools(kwargs, options):
    sound = qtn.render(SHORT_SONG, **kwargs)
    expected = qtntool_render(SHORT_SONG, *options)
    assert sound.shape == expected.shape
    assert sound.tobytes() == expected.tobytes()


def test_render_takes_a_song_or_bytes():
    song = qtn.Song.load(SHORT_SONG)
    path_sound = qtn.render(SHORT_SONG, seconds=1)
    assert np.array_equal(qtn.render(song, seconds=1), path_sound)
    assert np.array_equal(qtn.render(song.data, seconds=1), path_sound)


def test_player_render_is_the_whole_play_in_pieces():
    song = qtn.Song.load(SHORT_SONG)
    expected = qtn.render(song)
    player = qtn.Player(song)
    player.loops = 1
    pieces = [player.render(n) for n in (1, 2047, 2048, 2049, 100000)]
    rest = player.render(len(expected))
    assert len(rest) == len(expected) - sum(map(len, pieces))  # fewer only at the end
    assert player.render(10).shape == (0, 2)
    assert np.concatenate(pieces + [rest]).tobytes() == expected.tobytes()
    assert player.position == len(expected)


def test_blocks_add_up_to_the_play():
    song = qtn.Song.load(SHORT_SONG)
    player = qtn.Player(song)
    player.loops = 0
    blocks = list(player.blocks(5000))
    expected = qtn.render(song, loops=0)
    assert all(len(b) == 5000 for b in blocks[:-1]) and 0 < len(blocks[-1]) <= 5000
    assert np.concatenate(blocks).tobytes() == expected.tobytes()
    again = qtn.Player(song)
    again.loops = 0
    assert np.concatenate(list(again)).tobytes() == expected.tobytes()


def test_render_into_writes_the_callers_array():
    song = qtn.Song.load(SHORT_SONG)
    expected = qtn.render(song, seconds=1)
    player = qtn.Player(song)
    out = np.full((len(expected), 2), 12345, dtype=np.int16)
    address = out.__array_interface__["data"][0]
    assert player.render_into(out) == len(expected)
    assert out.__array_interface__["data"][0] == address
    assert out.tobytes() == expected.tobytes()
    # A view into a larger array: only its rows are written.
    big = np.zeros((3000, 2), dtype=np.int16)
    view = big[1000:2000]
    fresh = qtn.Player(song)
    assert fresh.render_into(view) == 1000
    assert np.shares_memory(view, big)
    assert big[1000:2000].tobytes() == expected[:1000].tobytes()
    assert not big[:1000].any() and not big[2000:].any()


def test_render_into_stops_at_the_end():
    song = qtn.Song.load(SHORT_SONG)
    player = qtn.Player(song)
    player.loops = 0
    length = song.lengths.first_pass_frames
    player.seek(frame=length - 10)
    out = np.full((50, 2), 7, dtype=np.int16)
    assert player.render_into(out) == 10
    assert (out[10:] == 7).all()


@pytest.mark.parametrize("rate", [48000, 22050])
def test_seeks_are_exact(rate):
    song = qtn.Song.load(SHORT_SONG)
    whole = qtn.render(song, loops=2, rate=rate)
    lengths = song.lengths_at(rate)
    targets = [0, 1, CHECKPOINT - 1, CHECKPOINT, CHECKPOINT + 1, lengths.intro_frames,
               lengths.first_pass_frames - 1, lengths.first_pass_frames + 12345,
               lengths.default_frames + 3 * CHECKPOINT + 7]
    player = qtn.Player(song, rate)
    player.loops = 2
    player.render(5000)
    # Backwards and forwards, from wherever the last seek left it.
    for frame in targets + targets[::-1]:
        player.seek(frame=frame)
        assert player.position == frame
        assert player.render(3000).tobytes() == whole[frame:frame + 3000].tobytes(), frame


def test_seek_by_seconds_rounds_to_the_nearest_frame():
    song = qtn.Song.load(SHORT_SONG)
    whole = qtn.render(song, seconds=3, rate=44100)
    player = qtn.Player(song, 44100)
    player.seek(1.00001)  # 44100.44 frames
    assert player.position == 44100
    player.seek(seconds=2.0 + 0.6 / 44100)
    assert player.position == 88201
    assert player.render(100).tobytes() == whole[88201:88301].tobytes()


def test_seek_past_the_end_ends_the_play():
    song = qtn.Song.load(SHORT_SONG)
    player = qtn.Player(song)
    player.loops = 0
    player.seek(frame=song.lengths.first_pass_frames + 1000)
    assert len(player.render(100)) == 0


def test_mutes_and_fade_are_qtntools():
    song = qtn.Song.load(SHORT_SONG)
    player = qtn.Player(song)
    player.mute(0)
    player.loops = 0
    player.fade = 1.25
    assert player.muted(0) and not player.muted(1)
    assert (player.loops, player.fade) == (0, 1.25)
    got = np.concatenate(list(player.blocks(7777)))
    expected = qtntool_render(SHORT_SONG, "--loops", "0", "--fade", "1.25", "--mute", "1")
    assert got.tobytes() == expected.tobytes()


def test_seek_async_hands_over_at_a_render():
    song = qtn.Song.load(SHORT_SONG)
    whole = qtn.render(song, seconds=60)
    player = qtn.Player(song)
    player.render(1000)
    target = 40 * 48000 + 17
    player.seek_async(frame=target)
    at = 1000
    # The play goes on where it was until a render takes the seek over at its start.
    for _ in range(len(whole) // 500 - 100):
        pending = player.seek_pending
        block = player.render(500)
        if pending and not player.seek_pending:
            assert block.tobytes() == whole[target:target + 500].tobytes()
            assert player.position == target + 500
            break
        assert pending, "the seek was taken over before a render"
        assert block.tobytes() == whole[at:at + 500].tobytes()
        at += 500
        # Renders here take no time, the worker's seek does: on a busy
        # machine it needs the wall time a real play would give it.
        time.sleep(0.002)
    else:
        pytest.fail("the seek was never taken over")
    player.seek_async(seconds=50)
    player.seek_cancel()
    assert not player.seek_pending
    assert player.render(100).tobytes() == whole[target + 500:target + 600].tobytes()
