"""How soon Ctrl+C stops qtn's long calls: for each call, a child Python
starts it, SIGINT is sent 0.5 s later, and the child reports when
KeyboardInterrupt reached it (the same monotonic clock). Prints the delay
from SIGINT to KeyboardInterrupt, the worst of ROUNDS, per call; a call still
running LIMIT seconds after SIGINT is killed and shown as "> LIMIT s".

    PYTHONPATH=build/python /usr/bin/python3 python/bench/interrupt_latency.py [ROUNDS] [LIMIT]
"""

import os
import signal
import subprocess
import sys
import time

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ENDLESS = os.path.join(SOURCE, "songs", "eight_lanes.qtn")
LONG = os.path.join(SOURCE, "tests", "fixtures", "million_rows.qtn")

# Each a statement run after `import qtn`, once `song` and `player` exist.
CALLS = {
    "seek far on an endless play": "player.seek(frame=2**63)",
    "render an hour": "qtn.render(song, seconds=3600)",
    "render_into an hour": "player.render_into(np.empty((3600 * 48000, 2), np.int16))",
    "loudness of 30 minutes": "qtn.loudness(long_song)",
}

CHILD = """
import sys, time
import numpy as np
import qtn
song = qtn.Song.load(sys.argv[1])
long_song = qtn.Song.load(sys.argv[2])
player = qtn.Player(song)
print("ready", flush=True)
try:
    {call}
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


def once(call, limit):
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(call=call), ENDLESS, LONG],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        try:
            out, _ = child.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            return None
        words = out.split()
        if words[:1] != ["interrupted"]:
            raise RuntimeError(f"{call}: {out!r}")
        return float(words[1]) - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    for name, call in CALLS.items():
        delays = []
        for _ in range(rounds):
            delay = once(call, limit)
            delays.append(delay)
            if delay is None:
                break
        if None in delays:
            print(f"{name:32} > {limit:g} s (killed)")
        else:
            print(f"{name:32} worst {max(delays) * 1000:7.1f} ms, best {min(delays) * 1000:7.1f} ms "
                  f"of {len(delays)}")


if __name__ == "__main__":
    main()
