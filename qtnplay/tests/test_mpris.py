"""qtnplay as an MPRIS player: a session bus of the case's own (dbus-run-session),
qtnplay in tmux on it, playerctl as the user's media keys and desktop, and the
sound captured to show what each request did."""

import os
import re
import subprocess
import unittest

import terminal
from terminal import FRAME_BYTES, RATE, disk_audio, harness, meters, wait_for

TICK_FRAMES = RATE // 50  # the fixtures play 50 rows a second
SDL_NOTICE = re.compile(r"^CRITICAL: ")


def wav_title(path):
    """The title in a WAV file's LIST INFO chunk (INAM)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if kind == b"LIST" and data[at + 8:at + 12] == b"INFO":
            inner = at + 12
            while inner + 8 <= at + 8 + size:
                name, length = data[inner:inner + 4], int.from_bytes(data[inner + 4:inner + 8], "little")
                if name == b"INAM":
                    return data[inner + 8:inner + 8 + length].rstrip(b"\0").decode()
                inner += 8 + length + length % 2
        at += 8 + size + size % 2
    raise AssertionError(f"no title in {path}")


class Bus:
    """A private session bus: dbus-run-session around a sleep, which ends
    (and takes the bus with it) when the sleep is stopped by its id."""

    def __init__(self, case, session):
        self.session = session
        folder = session.dir
        self.process = session.spawn(
            ["dbus-run-session", "--", "sh", "-c",
             # The pid first: the address appearing is what the test waits for.
             'echo $$ > pid.part && mv pid.part bus.pid'
             ' && echo "$DBUS_SESSION_BUS_ADDRESS" > bus.part && mv bus.part bus.address'
             ' && exec sleep 3600'],
            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        address = os.path.join(folder, "bus.address")
        wait_for(lambda: os.path.exists(address), "the session bus")
        with open(address) as f:
            self.address = f.read().strip()
        with open(os.path.join(folder, "bus.pid")) as f:
            self.sleep_pid = int(f.read())
        case.addCleanup(self.close)

    def env(self, **more):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        env.update(more)
        return env

    def close(self):
        if self.process.poll() is None:
            try:
                os.kill(self.sleep_pid, 15)
            except ProcessLookupError:
                pass
            self.process.wait(timeout=30)


class Mpris(harness.Case):
    def setUp(self):
        super().setUp()
        self.dir = self.session.dir
        self.bus = Bus(self, self.session)
        self.tmux = terminal.Tmux(self, self.session)

    def song(self, name, voices, rows, comment=b""):
        return harness.write_song(os.path.join(self.dir, name), harness.demo_rows(voices, rows), comment=comment)

    def playerctl(self, *args, player=True):
        result = subprocess.run(["playerctl"] + (["-p", "qtnplay"] if player else []) + list(args),
                                env=self.bus.env(), capture_output=True, text=True, timeout=30)
        return result.stdout.strip()

    def metadata(self):
        """playerctl's metadata as {key: value}; a value's own line ends are kept."""
        result = subprocess.run(["playerctl", "-p", "qtnplay", "metadata"], env=self.bus.env(), capture_output=True,
                                timeout=30)
        text = result.stdout.decode().rstrip("\n")
        return dict(re.findall(r"^qtnplay (\S+) +(.*?)$(?=\nqtnplay |\Z)", text, re.M | re.S))

    def start(self, args):
        capture = os.path.join(self.dir, "capture.raw")
        run = self.tmux.run(args, env=dict(disk_audio(capture), DBUS_SESSION_BUS_ADDRESS=self.bus.address))
        wait_for(lambda: "qtnplay" in self.playerctl("-l", player=False).splitlines(), "playerctl -l to list qtnplay")
        return run, capture

    def test_playerctl_pauses_seeks_and_moves_on_as_the_stream_shows(self):
        a = self.song("a.qtn", 3, 3000, comment=b"Tidal pools\r\nSecond line")
        b = self.song("b.qtn", 2, 3000)
        run, capture = self.start(["a.qtn", "b.qtn"])
        follow_out = os.path.join(self.dir, "follow.txt")
        with open(follow_out, "w") as out:
            follow = self.session.spawn(["playerctl", "-p", "qtnplay", "--follow", "status"], env=self.bus.env(),
                                        stdout=out, stderr=subprocess.DEVNULL)

        def followed():
            with open(follow_out) as f:
                return [line for line in f.read().splitlines() if line]
        wait_for(lambda: followed() == ["Playing"], "playerctl --follow to see the player")

        # The default length: to the last row, then once round the loop.
        length_us = 2 * 3000 * TICK_FRAMES * 1000000 // RATE
        self.assertEqual(self.metadata(), {
            "mpris:trackid": "'/org/qtnplay/track/1'",
            "mpris:length": str(length_us),
            "xesam:title": "Tidal pools",
            "xesam:comment": "Tidal pools\r\nSecond line",
            "xesam:url": "file://" + os.path.join(self.dir, "a.qtn"),
            "xesam:trackNumber": "1",
        })
        self.assertEqual(self.playerctl("status"), "Playing")

        terminal.wait_for_growth(capture, 1.0)
        self.playerctl("pause")
        self.assertEqual(self.playerctl("status"), "Paused")
        run.wait_screen(lambda s: "paused" in s.splitlines()[0], "the pause shown")
        terminal.wait_for_growth(capture, 0.5)
        self.playerctl("play")
        self.assertEqual(self.playerctl("status"), "Playing")
        run.wait_screen(lambda s: "paused" not in s.splitlines()[0], "the pause ended")
        wait_for(lambda: followed()[:3] == ["Playing", "Paused", "Playing"], "the status changes signalled")

        terminal.wait_for_growth(capture, 1.2)
        self.playerctl("position", "10")
        # The seek runs beside the sound, which goes on from 10 s once there.
        position = wait_for(lambda: (lambda p: p >= 10 and p)(float(self.playerctl("position"))), "the seek to land")
        self.assertLess(position, 10 + terminal.WAIT)
        terminal.wait_for_growth(capture, 1.2)

        self.playerctl("next")
        wait_for(lambda: self.metadata().get("xesam:trackNumber") == "2", "the second song's metadata")
        # No comment: the file's name is the title.
        self.assertEqual(self.metadata()["xesam:title"], "b.qtn")
        run.wait_screen(lambda s: s.startswith("2/2") and len(meters(s)) == 2, "the second song")
        terminal.wait_for_growth(capture, 1.0)
        run.keys("q")
        self.assertEqual(run.status(), 0)
        follow.terminate()
        follow.wait(timeout=30)

        # The sound: song a as rendered, a silence while paused, a in step
        # again, from a tick on a from 10 s, then b from its start.
        captured = harness.read_frames(capture)
        second = RATE * FRAME_BYTES
        song = terminal.render(a, os.path.join(self.dir, "a.raw"), "--seconds", 30)
        start = terminal.find_start(captured, song)

        def first_difference(at, shift):
            return next(i for i in range(at, len(captured), FRAME_BYTES)
                        if captured[i:i + FRAME_BYTES] != song[i + shift:i + shift + FRAME_BYTES])

        shift = -start
        paused = first_difference(start, shift)
        resumed = terminal.find_start(captured, song[paused + shift:], paused)
        self.assertFalse(any(captured[paused:resumed]), "sound while paused")
        self.assertGreater(resumed - paused, second // 4)
        shift -= resumed - paused
        jumped = first_difference(resumed, shift)
        self.assertGreater(jumped - resumed, second)
        ten = 10 * second
        self.assertEqual(captured[jumped:jumped + second], song[ten:ten + second])

        song_b = terminal.render(b, os.path.join(self.dir, "b.raw"), "--seconds", 3)
        b_start = terminal.find_start(captured, song_b, jumped + second)
        self.assertEqual(captured[b_start:b_start + second // 2], song_b[:second // 2])

    def test_the_other_requests(self):
        self.song("a.qtn", 3, 3000, comment=b"First")
        self.song("b.qtn", 2, 3000, comment=b"Second")
        run, _ = self.start(["a.qtn", "b.qtn"])

        def position():
            return float(self.playerctl("position"))

        def state():
            return self.playerctl("status"), self.metadata().get("xesam:title")

        # Each request, then what the player says after it.
        cases = [
            ("stop", ["stop"], lambda: state() == ("Stopped", "First") and position() == 0),
            ("play after stop", ["play"], lambda: state() == ("Playing", "First")),
            ("play-pause pauses", ["play-pause"], lambda: state() == ("Paused", "First")),
            ("play-pause plays", ["play-pause"], lambda: state() == ("Playing", "First")),
            ("seek forward", ["position", "20+"], lambda: 20 <= position() < 20 + terminal.WAIT),
            ("seek back", ["position", "15-"], lambda: 5 <= position() < 15),
            ("position of another track ignored", None, lambda: 5 <= position() < 15),
            ("next", ["next"], lambda: state() == ("Playing", "Second")),
            ("previous", ["previous"], lambda: state() == ("Playing", "First")),
        ]
        for name, args, holds in cases:
            with self.subTest(name):
                if args is None:
                    # SetPosition for a track that is not playing changes nothing.
                    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.qtnplay",
                                    "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.SetPosition",
                                    "objpath:/org/qtnplay/track/2", "int64:40000000"],
                                   env=self.bus.env(), check=True, capture_output=True, timeout=30)
                else:
                    self.playerctl(*args)
                wait_for(holds, f"the player after {name}")
        self.playerctl("stop")
        wait_for(lambda: "paused" in run.screen().splitlines()[0], "the stop shown as a pause")
        run.keys("q")
        self.assertEqual(run.status(), 0)

    def test_a_seek_while_paused_lands_and_shows_its_target(self):
        a = self.song("a.qtn", 3, 3000)
        run, capture = self.start(["a.qtn"])
        clock = re.compile(r"\b(\d+:\d\d) / ")

        def shown():
            """The screen's clock, its first line's words after the name, and
            the position and status the bus gives."""
            screen = run.screen()
            match = clock.search(screen)
            return (match.group(1) if match else None, screen.splitlines()[0].split()[2:],
                    self.playerctl("position"), self.playerctl("status"))

        terminal.wait_for_growth(capture, 0.5)
        run.keys("Space")
        wait_for(lambda: shown()[1] == ["paused"] and shown()[3] == "Paused", "the pause shown")
        # Each seek, made while paused, then what the screen and the bus say.
        cases = [
            ("the bus", lambda: self.playerctl("position", "20"), ("0:20", ["paused"], "20.000000", "Paused")),
            ("a key", lambda: run.keys("Up"), ("0:30", ["paused"], "30.000000", "Paused")),
            ("a key back", lambda: run.keys("Left"), ("0:29", ["paused"], "29.000000", "Paused")),
            ("stop", lambda: self.playerctl("stop"), ("0:00", ["paused"], "0.000000", "Stopped")),
            # Away from the start, the stop is over: paused at the target.
            ("the bus after stop", lambda: self.playerctl("position", "12"),
             ("0:12", ["paused"], "12.000000", "Paused")),
        ]
        for name, ask, expected in cases:
            with self.subTest(name):
                ask()
                try:
                    wait_for(lambda: shown() == expected, f"the seek by {name} to land")
                except AssertionError:
                    self.fail(f"after the seek by {name}: {shown()}, not {expected}")
        # Played on, the sound goes on from the last target.
        before = os.path.getsize(capture)
        self.playerctl("play")
        wait_for(lambda: self.playerctl("status") == "Playing", "the play to go on")
        terminal.wait_for_growth(capture, 1.5)
        run.keys("q")
        self.assertEqual(run.status(), 0)
        captured = harness.read_frames(capture)
        song = terminal.render(a, os.path.join(self.dir, "a.raw"), "--seconds", 20)
        second = RATE * FRAME_BYTES
        start = terminal.find_start(captured, song[12 * second:], before // FRAME_BYTES * FRAME_BYTES)
        self.assertFalse(any(captured[before:start]), "sound while paused")
        self.assertEqual(captured[start:start + second], song[12 * second:13 * second])

    def test_title_as_the_tags_give_it_and_the_whole_comment(self):
        # A first line of 245 characters: the title is its first 60 cut
        # between words, as qtntool render's tags give it.
        words = "Slow waves over tidal pools at dawn, " * 7
        first_line = words[:245]
        comment = (first_line + "\r\nSecond line").encode()
        song = self.song("a.qtn", 2, 3000, comment=comment)
        wav = os.path.join(self.dir, "a.wav")
        harness.qtntool("render", song, wav, "--seconds", 1)
        run, _ = self.start(["a.qtn"])
        metadata = wait_for(lambda: (lambda m: "xesam:title" in m and m)(self.metadata()), "the metadata")
        self.assertEqual(metadata["xesam:title"], "Slow waves over tidal pools at dawn, Slow waves over tidal")
        self.assertEqual(metadata["xesam:title"], wav_title(wav))
        self.assertEqual(metadata["xesam:comment"], comment.decode())
        run.keys("q")
        self.assertEqual(run.status(), 0)

    def test_without_a_session_bus_it_plays_as_ever(self):
        song = self.song("a.qtn", 3, 100)
        exact = terminal.render(song, os.path.join(self.dir, "a.raw"), "--loops", 0)
        cases = [
            ("no bus named", {}),
            ("a bus that is not there", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "none")}),
        ]
        for name, bus in cases:
            with self.subTest(name):
                capture = os.path.join(self.dir, f"capture-{len(bus)}.raw")
                env = {k: v for k, v in os.environ.items()
                       if not k.startswith("SDL_") and k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
                env.update(disk_audio(capture), **bus)
                process = self.session.spawn([terminal.QTNPLAY, "--loops", "0", "a.qtn"], cwd=self.dir, env=env,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = process.communicate(timeout=terminal.WAIT)
                errors = [line for line in err.decode().splitlines() if not SDL_NOTICE.match(line)]
                self.assertEqual((process.returncode, errors), (0, []))
                self.assertEqual(out.decode().split()[0], "a.qtn")
                captured = harness.read_frames(capture)
                start = terminal.find_start(captured, exact)
                self.assertEqual(captured[start:start + len(exact)], exact)


if __name__ == "__main__":
    unittest.main()
