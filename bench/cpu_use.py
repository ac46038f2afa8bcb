"""CPU use of a playing rodizar: user plus system time over 20 s of playback
in a private X server with SDL's disk audio driver, as a share of one core.
Usage: cpu_use.py PATH-TO-RODIZAR [SECONDS]"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    return ticks / os.sysconf("SC_CLK_TCK")


class CpuUse(harness.Case):
    def test_cpu_use_while_playing(self):
        session = self.session
        song = os.path.join(harness.SOURCE, "songs", "eight_lanes.qtn")
        if not os.path.exists(song):
            song = harness.write_song(os.path.join(session.dir, "busy.qtn"),
                                      harness.demo_rows(voices=8, count=3000))
        process = session.rodizar([song], binary=BINARY)
        session.window_of(process)
        time.sleep(2)  # past start-up and the first full-screen render
        start_cpu, start = cpu_seconds(process.pid), time.monotonic()
        time.sleep(SECONDS)
        used, elapsed = cpu_seconds(process.pid) - start_cpu, time.monotonic() - start
        share = 100.0 * used / elapsed
        print(f"\nrodizar playing {os.path.basename(song)}: {share:.2f}% of one core "
              f"({used:.2f} s CPU over {elapsed:.1f} s)")
        session.keys(session.window_of(process), "Escape")
        process.communicate(timeout=20)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    SECONDS = float(sys.argv.pop(1)) if len(sys.argv) > 1 else 20.0
    unittest.main(verbosity=1)
