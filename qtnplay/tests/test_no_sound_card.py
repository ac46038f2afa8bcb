"""The window player (`make run`) on a machine with nothing to play sound on,
under a private X server as xvfb-run gives one: it plays the song silently
and says in one line how to get its sound; where a sound server is there
but fails, it reports the failure as before."""

import glob
import os
import subprocess
import time
import unittest

import terminal  # noqa: F401  (puts the shared harness on the path)
import harness

NOTE = ("rodizar: no sound card or sound server here, so the songs play silently; for their sound, render one to a "
        "file: qtntool render SONG.qtn SONG.wav")


def machine_has_a_sound_card():
    return os.path.exists("/dev/dsp") or bool(glob.glob("/dev/snd/pcm*"))


class NoSoundCard(harness.Case):
    def title(self, window):
        shown = self.session.x("xprop", "-id", window, "WM_NAME").strip()
        return shown.split(" = ", 1)[1].strip('"') if " = " in shown else shown

    def start(self, runtime):
        """rodizar with a song, as `make run` starts it: no sound driver
        named, and `runtime` as XDG_RUNTIME_DIR (where sound servers keep
        their sockets)."""
        s = self.session
        env = s.env(window=True)
        for name in ("SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "PULSE_SERVER", "RODIZAR_VERBOSE"):
            env.pop(name, None)
        env["XDG_RUNTIME_DIR"] = runtime
        process = s.spawn([harness.RODIZAR, "song.qtn"], cwd=s.dir, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
        return process, s.window_of(process)

    def wait_title(self, window, wanted):
        deadline = time.monotonic() + 30
        while self.title(window) != wanted and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.title(window)

    def end(self, process):
        process.terminate()
        out, err = process.communicate(timeout=30)
        return out, err.decode(errors="replace").splitlines()

    @unittest.skipIf(machine_has_a_sound_card(), "this machine has a sound card")
    def test_without_a_sound_card_the_song_plays_silently_with_a_note(self):
        s = self.session
        harness.write_song(os.path.join(s.dir, "song.qtn"))
        runtime = os.path.join(s.dir, "runtime")
        os.mkdir(runtime, 0o700)
        process, window = self.start(runtime)
        # Playing: the song's name in the title, set once the sound runs.
        self.assertEqual(self.wait_title(window, "song.qtn - rodizar"), "song.qtn - rodizar")
        self.assertIsNone(process.poll())
        out, lines = self.end(process)
        self.assertEqual((out, lines), (b"", [NOTE]))

    @unittest.skipIf(machine_has_a_sound_card(), "this machine has a sound card")
    def test_a_sound_server_that_fails_is_reported_as_before(self):
        s = self.session
        harness.write_song(os.path.join(s.dir, "song.qtn"))
        # A PulseAudio socket that is there but answers nothing.
        runtime = os.path.join(s.dir, "runtime")
        os.makedirs(os.path.join(runtime, "pulse"), 0o700)
        with open(os.path.join(runtime, "pulse", "native"), "w"):
            pass
        process, window = self.start(runtime)
        time.sleep(1.0)
        # The window's ?Audio message waits for a key; the song never plays.
        self.assertEqual(self.title(window), "rodizar")
        s.keys(window, "space")
        out, err = process.communicate(timeout=30)
        lines = err.decode(errors="replace").splitlines()
        self.assertEqual((process.returncode, out), (0, b""))
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("rodizar: no sound device ("), lines)


if __name__ == "__main__":
    unittest.main()
