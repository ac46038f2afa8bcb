"""Plays a song for 10 s with keys pressed in a ThreadSanitizer build of
rodizar and fails on any report. Usage: tsan_play.py PATH-TO-TSAN-RODIZAR"""

import os
import sys
import time
import unittest

import harness

SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")


class ThreadSanitizerPlay(harness.Case):
    def test_play_with_keys_reports_nothing(self):
        session = self.session
        song = harness.write_song(os.path.join(session.dir, "busy.qtn"), harness.demo_rows(voices=5, count=2000))
        options = f"suppressions={SUPPRESSIONS} halt_on_error=0 exitcode=66 second_deadlock_stack=1"
        process = session.rodizar([song], binary=TSAN_BINARY, extra_env={"TSAN_OPTIONS": options})
        window = session.window_of(process, timeout=60)
        keys = ["i", "o", "Right", "Right", "Left", "Return", "e", "r", "t", "1", "shift+2", "space",
                "BackSpace", "Tab", "Up", "Down", "Tab", "x", "i", "o"]
        end = time.time() + 10
        while time.time() < end:
            for key in keys:
                session.keys(window, key, delay=0.2)
                if time.time() >= end:
                    break
        session.keys(window, "Escape")
        out, err = process.communicate(timeout=60)
        report = err.decode(errors="replace")
        self.assertNotIn("WARNING: ThreadSanitizer", report, report)
        self.assertEqual(process.returncode, 0, report)


if __name__ == "__main__":
    TSAN_BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
