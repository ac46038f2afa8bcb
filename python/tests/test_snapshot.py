"""Player.snapshot() is the C library's qtn_snapshot, field for field, after
the same renders, mutes, fold and seeks."""

import dataclasses

import numpy as np
import pytest

import qtn
import os

from conftest import SOURCE

# Eight voices panned apart, so that every voice field has something to compare.
SONG = os.path.join(SOURCE, "songs", "eight_lanes.qtn")


def assert_same(snapshot, record):
    for field in ("output_rate", "position", "row", "play_time", "voices", "edit_bank"):
        assert getattr(snapshot, field) == getattr(record, field), field
    assert snapshot.loaded == bool(record.loaded) and snapshot.fold == bool(record.fold)
    assert len(snapshot.voice) == qtn.MAX_VOICES
    for v, (mine, theirs) in enumerate(zip(snapshot.voice, record.voice)):
        for field in dataclasses.fields(mine):
            expected = getattr(theirs, field.name)
            if isinstance(getattr(mine, field.name), bool):
                expected = bool(expected)
            assert getattr(mine, field.name) == expected, (v, field.name)
    assert snapshot.waves.tobytes() == bytes(b for wave in record.waves for b in wave)
    assert snapshot.weights == bytes(record.weights)
    assert snapshot.scope.tobytes() == np.array(record.scope[:record.scope_frames], dtype=np.int16).tobytes()


@pytest.mark.parametrize("rate", [48000, 32000])
def test_snapshot_matches_the_c_snapshot(rate, c_player):
    song = qtn.Song.load(SONG)
    player = qtn.Player(song, rate)
    reference = c_player(SONG, rate)
    steps = [
        lambda p: p.render(1000),
        lambda p: p.mute(2, True) if isinstance(p, qtn.Player) else p.mute(2, 1),
        lambda p: p.render(30001),
        lambda p: setattr(p, "fold", True) if isinstance(p, qtn.Player) else p.set_fold(1),
        lambda p: p.render(4097),
        lambda p: p.seek(frame=200000) if isinstance(p, qtn.Player) else p.seek_frame(200000),
        lambda p: p.render(777),
    ]
    for step in steps:
        step(player)
        step(reference)
        assert_same(player.snapshot(), reference.snapshot_record())
    snapshot = player.snapshot()
    assert snapshot.voice[2].muted and snapshot.fold and snapshot.scope.size == 777
    # The voices differ from one another and their sides too: a field read
    # from the wrong voice or side would show.
    assert len({v.phase for v in snapshot.voice[:snapshot.voices]}) > 1
    assert any(v.left_shift != v.right_shift and v.left_level != v.right_level for v in snapshot.voice)


def test_snapshot_is_frozen():
    player = qtn.Player(qtn.Song.load(SONG))
    player.render(100)
    snapshot = player.snapshot()
    with pytest.raises(dataclasses.FrozenInstanceError):
        snapshot.row = 3
    with pytest.raises(ValueError):
        snapshot.scope[0] = 1
    with pytest.raises(ValueError):
        snapshot.waves[0, 0] = 1


def test_a_snapshot_prints_in_one_short_line():
    player = qtn.Player(qtn.Song.load(SONG))
    player.mute(2)
    player.fold = True
    player.render(5000)
    snapshot = player.snapshot()
    shown = repr(snapshot)
    assert "\n" not in shown and len(shown) < 120, shown
    assert shown.startswith(f"<qtn.Snapshot frame 5000, row {snapshot.row}, 8 voices") and "muted [2]" in shown
    assert "folded" in shown
