"""CPU use of a playing qtnplay: user plus system time over 20 s of playback
in a private tmux server with SDL's disk audio driver, as a share of one
core, measured as cpu_use.py measures the window player.
Usage: qtnplay_cpu_use.py PATH-TO-QTNPLAY [SECONDS]"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "qtnplay", "tests"))
import terminal  # noqa: E402
from terminal import harness  # noqa: E402
from cpu_use import cpu_seconds  # noqa: E402


class CpuUse(harness.Case):
    def test_cpu_use_while_playing(self):
        session = self.session
        song = os.path.join(harness.SOURCE, "songs", "eight_lanes.qtn")
        if not os.path.exists(song):
            song = harness.write_song(os.path.join(session.dir, "busy.qtn"), harness.demo_rows(voices=8, count=3000))
        tmux = terminal.Tmux(self, session, width=100, height=30)
        run = tmux.run(["--forever", song], env=terminal.disk_audio(os.path.join(session.dir, "capture.raw")),
                       program=BINARY)
        run.wait_screen(lambda screen: terminal.meters(screen), "the status")
        pid = run.pid()
        time.sleep(2)  # past start-up
        start_cpu, start = cpu_seconds(pid), time.monotonic()
        time.sleep(SECONDS)
        used, elapsed = cpu_seconds(pid) - start_cpu, time.monotonic() - start
        share = 100.0 * used / elapsed
        print(f"\nqtnplay playing {os.path.basename(song)} in tmux: {share:.2f}% of one core "
              f"({used:.2f} s CPU over {elapsed:.1f} s)")
        run.keys("q")
        self.assertEqual(run.status(), 0)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    SECONDS = float(sys.argv.pop(1)) if len(sys.argv) > 1 else 20.0
    unittest.main(verbosity=1)
