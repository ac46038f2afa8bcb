"""Player.snapshot() against what the play is, known another way: the
position from the frames rendered, the row from the ticks, each voice's row
from the song's rows, its pitch step from its note, the mutes and fold as
set, the scope from the render's own output and from the C library's one
call; and the registers nothing else shows (levels, phase, filter) against
a second player that reached the same frame by an exact seek. A field the
publisher left out would stay at its first value: each must change."""

import dataclasses
import os

import numpy as np
import pytest

import qtn
from conftest import SOURCE

# Eight voices panned apart, so that every voice field has something to compare.
SONG = os.path.join(SOURCE, "songs", "eight_lanes.qtn")
# Read another way than the snapshot: only by a second player's exact seek.
REGISTERS = ("volume", "pulse", "cutoff", "left_shift", "right_shift", "increment", "phase", "filter_level")


def row_after(ticks, info):
    """The row the tick numbered `ticks` plays: on, and round the loop."""
    if ticks < info.rows:
        return ticks
    return info.loop_row + (ticks - info.rows) % (info.rows - info.loop_row)


def assert_is_the_play(snapshot, song, rate, position, muted, heard_muted, fold, seeked):
    info = song.info
    assert (snapshot.output_rate, snapshot.loaded, snapshot.voices, snapshot.position) == (rate, True, 8, position)
    frames_per_tick = rate // info.tick_rate
    assert frames_per_tick * info.tick_rate == rate  # ticks of equal length: a tick starts every that many frames
    ticks = -(-position // frames_per_tick)  # those that started before `position`
    assert snapshot.row == row_after(ticks, info)
    if not seeked:  # a seek sets the position, not the play time
        assert snapshot.play_time == ticks * 300000 // info.tick_rate
    played = song.rows[row_after(ticks - 1, info)]
    assert snapshot.fold == fold
    for v, voice in enumerate(snapshot.voice):
        row = played[v]
        word = int(row["pitch_low"]) | int(row["pitch_high"]) << 8
        assert (voice.pitch_word, voice.note, voice.octave, voice.noise, voice.right_level, voice.left_level) == (
            word, word & 0xFF, word >> 8 & 7, bool(word >> 11 & 1), word >> 12 & 3, word >> 14), v
        assert (voice.row_pulse, voice.waveform, voice.row_volume, voice.row_cutoff) == (
            row["pulse"], row["waveform"], row["volume"], row["cutoff"]), v
        assert voice.muted == (v in muted), v
        # A mute is heard from the next render or seek on.
        assert voice.volume == (0 if v in heard_muted else voice.row_volume), v
        assert voice.cutoff == voice.row_cutoff, v
        if not fold:
            assert voice.pulse == voice.row_pulse, v
        # (256 + note) * 2^octave / 16 Hz, in steps of 2^-24 of a turn per frame.
        assert voice.increment == ((256 + voice.note) << (voice.octave + 20)) // rate, v


@pytest.mark.parametrize("rate", [48000, 32000])
def test_snapshot_is_the_play(rate, c_player):
    song = qtn.Song.load(SONG)
    player = qtn.Player(song, rate)
    reference = c_player(SONG, rate)  # the C library, each render one call
    position, muted, heard_muted, fold, seeked = 0, set(), set(), False, False
    seen = []
    steps = [("render", 1000), ("render", 200000), ("mute", 3), ("render", 30001), ("fold", True),
             ("render", 4097), ("seek", 150000), ("render", 777), ("mute", 5), ("render", 20000)]
    for what, value in steps:
        if what == "render":
            out = player.render(value)
            reference.render(value)
            position += value
        elif what == "mute":
            player.mute(value)
            reference.mute(value, 1)
            muted.add(value)
        elif what == "fold":
            player.fold = value
            reference.set_fold(1)
            fold = value
        else:
            player.seek(frame=value)
            reference.seek_frame(value)
            position, seeked = value, True
        if what in ("render", "seek"):
            heard_muted = set(muted)
        snapshot = player.snapshot()
        assert_is_the_play(snapshot, song, rate, position, muted, heard_muted, fold, seeked)
        if what == "render":
            # The scope: the left samples of the render's last step.
            assert 0 < snapshot.scope.size <= min(value, 2048)
            assert snapshot.scope.tobytes() == out[-snapshot.scope.size:, 0].tobytes()
            assert snapshot.scope.tobytes() == reference.scope().tobytes()
        seen.append(snapshot)
    # A second player at the same frame by an exact seek: the same registers.
    other = qtn.Player(song, rate)
    for voice in muted:
        other.mute(voice)
    other.fold = fold
    other.seek(frame=position)
    for mine, theirs in zip(seen[-1].voice, other.snapshot().voice):
        assert [getattr(mine, name) for name in REGISTERS] == [getattr(theirs, name) for name in REGISTERS]
    # Each field changes, voice by voice or over the play.
    for field in dataclasses.fields(qtn.VoiceSnapshot):
        values = {getattr(voice, field.name) for snapshot in seen for voice in snapshot.voice}
        assert len(values) > 1, field.name
    for name in ("position", "row", "play_time", "fold"):
        assert len({getattr(snapshot, name) for snapshot in seen}) > 1, name


def test_weights_and_waves_follow_the_instrument():
    player = qtn.Player(qtn.Song.load(SONG))
    first = player.snapshot()
    player._player.load_preset(2)
    player.render(10)
    second = player.snapshot()
    assert first.weights != second.weights and first.waves.tobytes() != second.waves.tobytes()
    assert first.edit_bank == second.edit_bank == 0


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
