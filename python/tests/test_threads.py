"""Rendering, seeking, importing and measuring release the GIL: another
Python thread runs on meanwhile, and two players on two threads render at
once. One player used from two threads at once stays consistent."""

import functools
import hashlib
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import qtn
from conftest import MIDI_FIXTURES, SONGS, big_song

LONG_SONG = SONGS[0]


def longest_run_alone(work):
    """Runs `work` on a thread; returns (the CPU time it took, the most CPU
    time it spent between two turns of this thread). Were the GIL held
    through a call, this thread could take no turn while the call ran."""
    go, finished, release = threading.Event(), threading.Event(), threading.Event()
    spent = []

    def run():
        go.wait()
        begin = time.thread_time()
        work()
        spent.append(time.thread_time() - begin)
        finished.set()
        release.wait()  # alive, so that its clock can be read once more

    worker = threading.Thread(target=run)
    worker.start()
    clock = time.pthread_getcpuclockid(worker.ident)
    longest, last = 0.0, time.clock_gettime(clock)
    go.set()
    while True:
        done = finished.is_set()
        now = time.clock_gettime(clock)
        longest, last = max(longest, now - last), now
        if done:
            break
    release.set()
    worker.join()
    return spent[0], longest


def seek_far():
    player = qtn.Player(qtn.Song.load(LONG_SONG))
    player.seek(frame=1200 * 48000)


# Songs big enough that each call below takes a good part of a second.
@functools.lru_cache
def made(what):
    return {"exported": lambda: qtn.Song.load(big_song(60_000)), "packed": lambda: qtn.Song.load(big_song(10_000)),
            "five minutes": lambda: qtn.render(LONG_SONG, seconds=300)}[what]()


# Every call of the native module that runs without the GIL, by its name
# there, with a long piece of work for it.
WORK = {
    "render_song": lambda: qtn.render(LONG_SONG, seconds=300),
    "render_into": lambda: qtn.Player(qtn.Song.load(LONG_SONG)).render_into(np.empty((15_000_000, 2), np.int16)),
    "seek_frame": seek_far,
    "loudness": lambda: qtn.loudness(LONG_SONG),
    "import_midi": lambda: qtn.import_midi(MIDI_FIXTURES[0], tick_rate=1000),
    "export_midi": lambda: made("exported").export_midi(),
    "song_file": lambda: qtn._qtn.song_file(made("packed").data, True),
    "picture": lambda: qtn.picture(made("exported"), width=8192, height=2048),
    "flac": lambda: qtn._qtn.flac(made("five minutes"), 48000),
}

# The player's calls, each quick, that wait for the player's lock without
# the GIL (with arguments for each), and the calls that keep the GIL: quick,
# they never wait.
LOCKED = {
    "load": lambda p: p.load(SONG_BYTES),
    "render_into": lambda p: p.render_into(np.empty((100, 2), np.int16)),
    "seek_frame": lambda p: p.seek_frame(1000),
    "seek_async": lambda p: p.seek_async(1000),
    "seek_cancel": lambda p: p.seek_cancel(),
    "position": lambda p: p.position(),
    "set_loops": lambda p: p.set_loops(1),
    "set_end": lambda p: p.set_end(10**6),
    "set_fade": lambda p: p.set_fade(100),
    "mute": lambda p: p.mute(0, True),
    "muted": lambda p: p.muted(0),
    "set_fold": lambda p: p.set_fold(True),
    "load_preset": lambda p: p.load_preset(1),
    "song_frames": lambda p: p.song_frames(1),
    "info": lambda p: p.info(),
    "shown_lengths": lambda p: p.shown_lengths(1),
    "rows": lambda p: qtn._qtn.Player.rows(p),
    "snapshot": lambda p: p.snapshot(),
}
KEEP_THE_GIL = {"version", "strerror", "clock_text", "title", "_set_error_factory", "rate", "seek_pending", "interrupt"}
with open(LONG_SONG, "rb") as f:
    SONG_BYTES = f.read()


def test_every_native_call_is_known_here():
    # A call added to the module is added here too, with its GIL tested.
    def calls(of):
        return {name for name in dir(of) if not name.startswith("__") and not name.isupper()
                and not isinstance(getattr(of, name), type)}
    assert calls(qtn._qtn) | calls(qtn._qtn.Player) == set(WORK) | set(LOCKED) | KEEP_THE_GIL


@pytest.mark.parametrize("name", WORK)
def test_the_gil_is_released(name):
    # Held, the GIL would let the call run a whole CPU time between two of
    # this thread's turns; released, the turns come every scheduler slice.
    # A busy machine may make a slice long: the best of three counts.
    for what in ("exported", "packed", "five minutes"):
        made(what)
    results = []
    for _ in range(3):
        spent, alone = longest_run_alone(WORK[name])
        results.append(f"{alone * 1000:.1f} ms alone of {spent * 1000:.1f} ms")
        if alone < spent / 4:
            return
    pytest.fail(f"{name}: ran without letting the caller's other thread in: " + "; ".join(results))


WAITER = """
import sys, threading, time
import numpy as np
sys.path.insert(0, sys.argv[2])
import qtn
from test_threads import LOCKED, LONG_SONG
# A seek without end holds the player's lock until it is interrupted.
player = qtn._qtn.Player(48000)
with open(LONG_SONG, "rb") as f:
    player.load(f.read())
def seek():
    try:
        player.seek_frame(2**62)
    except qtn.InterruptedSeek:
        pass
seeking = threading.Thread(target=seek)
seeking.start()
time.sleep(0.2)
waiting = threading.Thread(target=LOCKED[sys.argv[1]], args=(player,))
waiting.start()
time.sleep(0.2)
# Were the GIL held while waiting for the lock, this thread would stop here
# for good: the seek ends only when it is interrupted below.
print("waiting" if waiting.is_alive() else "did not wait", flush=True)
while seeking.is_alive():
    player.interrupt()
    seeking.join(0.01)
waiting.join()
print("done", flush=True)
"""


@pytest.mark.parametrize("name", LOCKED)
def test_a_call_waits_for_the_players_lock_without_the_gil(name):
    here = os.path.dirname(os.path.abspath(__file__))
    child = subprocess.Popen([sys.executable, "-c", WAITER, name, here], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out.split() == ["waiting", "done"], out + err


def run_on_threads(threads, work):
    """Runs `work` (a function of a list to append to) twice, one after the
    other on this thread (threads=1) or at once on two; (wall seconds, appended)."""
    out = []
    begin = time.perf_counter()
    if threads == 1:
        work(out)
        work(out)
    else:
        workers = [threading.Thread(target=work, args=(out,)) for _ in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    return time.perf_counter() - begin, out


def render_ten_minutes(out, song=qtn.Song.load(LONG_SONG)):
    # A minute at a time into one buffer.
    block = 60 * 48000
    player, buffer = qtn.Player(song), np.empty((block, 2), np.int16)
    for _ in range(10):
        assert player.render_into(buffer) == block
    out.append(buffer)


def hash_as_long(out, data=bytes(1 << 20)):
    # hashlib works without the GIL on large inputs: two threads' worth of
    # cores, if the machine gives them, for comparison.
    for _ in range(150):
        hashlib.sha256(data).digest()
    out.append(None)


def test_two_threads_take_less_wall_time_than_one():
    # The machine's other work may leave this process one core's worth of
    # time or less, and that share changes from one moment to the next: any
    # try in which rendering sped up passes. Only a serialized render (about
    # as slow on two threads as on one) fails, and only when hashing, which
    # surely runs on two cores, sped up in each try that shows it.
    tries = []
    for _ in range(3):
        hashing = run_on_threads(1, hash_as_long)[0] / run_on_threads(2, hash_as_long)[0]
        rendering = run_on_threads(1, render_ten_minutes)[0] / run_on_threads(2, render_ten_minutes)[0]
        tries.append((hashing, rendering))
        if rendering >= 1.3:
            return
    shown = "; ".join(f"hashing {h:.2f}x, rendering {r:.2f}x faster" for h, r in tries)
    free = [r for h, r in tries if h >= 1.6]
    if not free or any(r > 1.1 for r in free):
        pytest.skip("no try gave this process a second core for certain: " + shown)
    pytest.fail("two threads rendering were no faster than one: " + shown)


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
