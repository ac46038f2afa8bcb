"""Rendering, seeking, importing and measuring release the GIL: another
Python thread runs on meanwhile, and two players on two threads render at
once. One player used from two threads at once stays consistent."""

import threading
import time

import numpy as np
import pytest

import qtn
from conftest import MIDI_FIXTURES, SONGS

LONG_SONG = SONGS[0]


def longest_stall(work):
    """Runs `work` on a thread; returns (its duration, the longest time this
    thread went without running while it worked)."""
    started = threading.Event()
    span = []

    def run():
        started.set()
        begin = time.perf_counter()
        work()
        span.append(time.perf_counter() - begin)

    worker = threading.Thread(target=run)
    worker.start()
    started.wait()
    stall, last = 0.0, time.perf_counter()
    while worker.is_alive():
        now = time.perf_counter()
        stall, last = max(stall, now - last), now
    worker.join()
    return span[0], stall


def seek_far():
    player = qtn.Player(qtn.Song.load(LONG_SONG))
    player.seek(frame=100 * 48000)


WORK = {
    "render": lambda: qtn.render(LONG_SONG, seconds=120),
    "render_into": lambda: qtn.Player(qtn.Song.load(LONG_SONG)).render_into(np.empty((5_000_000, 2), np.int16)),
    "seek": seek_far,
    "loudness": lambda: qtn.loudness(LONG_SONG),
    "import_midi": lambda: [qtn.import_midi(MIDI_FIXTURES[0], tick_rate=1000) for _ in range(3)],
}


@pytest.mark.parametrize("name", WORK)
def test_the_gil_is_released(name):
    # Held, the GIL would stall this thread for the whole call; a busy
    # machine may stall it a while anyway, so the best of three counts.
    results = []
    for _ in range(3):
        duration, stall = longest_stall(WORK[name])
        results.append((duration, stall))
        if stall < duration / 3:
            return
    pytest.fail(f"{name}: stalled the caller's other thread; (duration, stall) = {results}")


def test_two_threads_render_two_players_at_once():
    song = qtn.Song.load(LONG_SONG)
    frames = 60 * 48000

    def render_one(out):
        out.append(qtn.Player(song).render(frames))

    def measure(threads):
        out = []
        wall, cpu = time.perf_counter(), time.process_time()
        if threads == 1:
            render_one(out)
            render_one(out)
        else:
            workers = [threading.Thread(target=render_one, args=(out,)) for _ in range(2)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        assert len(out) == 2 and out[0].tobytes() == out[1].tobytes()
        return wall, cpu

    # The cores are shared with other work: compare how much of the wall
    # time each way keeps busy (CPU time over wall time), which other load
    # lowers for both alike. Rendering one after the other keeps at most one
    # core busy; two threads without a GIL keep two.
    tries = []
    for _ in range(5):
        one_wall, one_cpu = measure(1)
        two_wall, two_cpu = measure(2)
        tries.append(f"one thread {one_wall:.2f} s wall, {one_cpu:.2f} s CPU; "
                     f"two threads {two_wall:.2f} s wall, {two_cpu:.2f} s CPU")
        if two_cpu / two_wall > 1.3 * (one_cpu / one_wall) and two_wall < 0.85 * one_wall:
            return
    pytest.fail("two threads did not render at once:\n" + "\n".join(tries))


def test_one_player_on_two_threads_stays_whole():
    # Each call takes the player whole: renders from two threads interleave
    # by call, so the pieces, put in order of their positions, are the play.
    song = qtn.Song.load(LONG_SONG)
    player = qtn.Player(song)
    pieces = []

    def run():
        for _ in range(40):
            pieces.append(player.render(4096))

    workers = [threading.Thread(target=run) for _ in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert player.position == 80 * 4096
    whole = qtn.render(song, seconds=80 * 4096 / 48000)
    blocks = {whole[i:i + 4096].tobytes() for i in range(0, len(whole), 4096)}
    assert len(pieces) == 80 and all(block.tobytes() in blocks for block in pieces)
