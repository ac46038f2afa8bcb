"""CPU use of rodizar as a share of one core (user plus system time of the
process, all its threads) in a private X server with SDL's disk audio driver:
playing a song, and sitting in the file selector with nothing pressed.
Usage: cpu_use.py PATH-TO-RODIZAR [SECONDS]"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

SONGS = os.path.join(harness.SOURCE, "songs")


def cpu_seconds(pid):
    """Time on a CPU of all the process's threads, in nanoseconds from the
    scheduler (the clock-tick counts in /proc/PID/stat are too coarse for
    shares under one percent)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total / 1e9


class CpuUse(harness.Case):
    def measure(self, label, args):
        session = self.session
        process = session.rodizar(args, cwd=SONGS, binary=BINARY)
        window = session.window_of(process)
        time.sleep(2)  # past start-up and the first full-screen render
        start_cpu, start = cpu_seconds(process.pid), time.monotonic()
        time.sleep(SECONDS)
        used, elapsed = cpu_seconds(process.pid) - start_cpu, time.monotonic() - start
        share = 100.0 * used / elapsed
        print(f"\nrodizar {label}: {share:.2f}% of one core ({used:.2f} s CPU over {elapsed:.1f} s)")
        session.keys(window, "Escape")
        process.communicate(timeout=20)

    def test_cpu_use_while_playing(self):
        self.measure("playing eight_lanes.qtn", [os.path.join(SONGS, "eight_lanes.qtn")])

    def test_cpu_use_of_the_idle_selector(self):
        self.measure("in the selector, idle", [])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    SECONDS = float(sys.argv.pop(1)) if len(sys.argv) > 1 else 20.0
    unittest.main(verbosity=1)
