"""Ctrl+C stops qtn's long calls, as it stops Python's own: a child Python
starts a call that would run for minutes (or, for a far seek on an endless
play, for ever), gets SIGINT, and must end the call with KeyboardInterrupt
and go on with a player that still plays exactly. (How soon: the benchmark
bench/interrupt_latency.py.)"""

import os
import signal
import subprocess
import sys

import pytest

from conftest import SOURCE

ENDLESS = os.path.join(SOURCE, "songs", "eight_lanes.qtn")
LONG = os.path.join(SOURCE, "tests", "fixtures", "million_rows.qtn")

# (the call; where the player is after it is interrupted; the native call
# that must end with the exception: unmended, it returns, and the exception
# comes after it)
CALLS = {
    "seek far on an endless play": ("player.seek(frame=2**63)", "stayed", "seek_frame"),
    "render an hour": ("qtn.render(song, seconds=3600)", "stayed", "render_song"),
    "render and normalize an hour": ("qtn.render(song, seconds=3600, normalize=True)", "stayed", "render_song"),
    "render_into an hour": ("player.render_into(np.empty((3600 * 48000, 2), np.int16))", "moved", "render_into"),
    "loudness of 30 minutes": ("qtn.loudness(long_song)", "stayed", "loudness"),
}

CHILD = """
import sys
import numpy as np
import qtn
song = qtn.Song.load(sys.argv[1])
long_song = qtn.Song.load(sys.argv[2])
player = qtn.Player(song)
player.render(12345)
before = player.position
# How each native call ends: a return, or an exception of its own.
ends = []
def watch(frame, event, arg):
    if event in ("c_return", "c_exception"):
        ends.append((getattr(arg, "__name__", ""), event))
print("ready", flush=True)
sys.setprofile(watch)
try:
    {call}
    sys.setprofile(None)
    print("finished", flush=True)
    sys.exit(1)
except KeyboardInterrupt:
    sys.setprofile(None)
native = [end for end in ends if end[0] == "{native}"]
assert native == [("{native}", "c_exception")], native
# The player still plays, exactly: from where it now is, and after a seek.
after = player.position
print("moved" if after != before else "stayed", flush=True)
expected = qtn.render(song, seconds=(after + 4800) / 48000)[after:]
assert player.render(4800).tobytes() == expected.tobytes()
player.seek(frame=1000)
assert player.render(4800).tobytes() == qtn.render(song, seconds=5800 / 48000)[1000:].tobytes()
print("plays", flush=True)
"""


@pytest.mark.parametrize("name", CALLS)
def test_ctrl_c_ends_a_long_call(name):
    call, position, native = CALLS[name]
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(call=call, native=native), ENDLESS, LONG],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        # Well inside the call, which runs for seconds at the least.
        try:
            child.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            pass
        child.send_signal(signal.SIGINT)
        # Unmended, the seek never returns and the render and the loudness
        # run to their ends: minutes on a busy machine.
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, out + err
    assert out.split() == [position, "plays"], out + err
