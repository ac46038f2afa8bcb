"""Drives the real qtnplay in a terminal: a private tmux server (its own
socket in the case's temporary folder), keys typed with send-keys, the screen
read with capture-pane, and the sound captured with SDL's disk audio driver.
The disk driver writes in real time (it sleeps a buffer's length after each
write), so every wait here is for a condition, never for a fixed time.

Each run is a tmux session whose shell script records `stty -g` before and
after the program, its exit status and its process id, then stays (as a
sleep) so that the pane stays as the program left it. The server, and with
it everything still running in it, is stopped when the case ends."""

import os
import re
import shlex
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

QTNPLAY = os.environ.get("QTNPLAY_BIN", os.path.join(HERE, "../../build/qtnplay/qtnplay"))
RATE = 48000
FRAME_BYTES = 4
WAIT = 60  # seconds a condition may take on a busy machine

# A voice's meter: "3 C#4  [====      ]", "1 mute [          ]".
METER = re.compile(r"(?<![\w/])([1-8]) (mute|nois|---|[A-G][-#]\d) +\[[= ]*\]")
# The clock and the total: "2:31 / 5:00", "1:00:02 / forever", and past
# the default length of an endless play "1:01:01 (loop 7321) / forever".
TIMES = re.compile(r"\b(?:\d+:)?\d+:\d\d(?: \(loop \d+\))? / (?:(?:\d+:)?\d+:\d\d|forever)\b")


def wait_for(condition, what, timeout=WAIT):
    """Polls `condition` until it returns something true, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def meters(screen):
    """The voice numbers and note fields of the meters on the screen."""
    return [(int(m.group(1)), m.group(2)) for m in METER.finditer(screen)]


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Run:
    """One program started in its own tmux session."""

    def __init__(self, tmux, name, folder):
        self.tmux = tmux
        self.name = name
        self.dir = folder

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read().strip()

    def pid(self):
        return int(wait_for(lambda: os.path.exists(self.path("pid")) and self.read("pid"), "the program's pid"))

    def status(self):
        """The exit status the shell saw (128 + n after signal n)."""
        return int(wait_for(lambda: os.path.exists(self.path("status")) and self.read("status"), "the program to end"))

    def stty(self):
        """The terminal's settings before and after the program."""
        return self.read("stty-before"), self.read("stty-after")

    def screen(self, escapes=False, joined=False):
        """The pane's text; with escapes, its colours and attributes too;
        joined, with lines the terminal wrapped joined again."""
        options = (["-e"] if escapes else []) + (["-J"] if joined else [])
        return self.tmux.command("capture-pane", "-p", *options, "-t", self.name)

    def wait_screen(self, condition, what):
        """Waits until condition(screen text) holds; returns that text."""
        def check():
            text = self.screen()
            return text if condition(text) else None
        try:
            return wait_for(check, what)
        except AssertionError as error:
            raise AssertionError(f"{error}; the screen shows:\n{self.screen()}") from None

    def keys(self, *keys):
        self.tmux.command("send-keys", "-t", self.name, *keys)

    def resize(self, width, height):
        self.tmux.command("resize-window", "-t", self.name, "-x", str(width), "-y", str(height))

    def close(self):
        self.tmux.command("kill-session", "-t", self.name)


class Tmux:
    """A tmux server of the case's own."""

    def __init__(self, case, session, width=100, height=30):
        self.session = session
        self.width, self.height = width, height
        self.socket = f"qtnplay-{os.getpid()}"
        self.runs = []
        self.server_pid = None
        self.config = os.path.join(session.dir, "tmux.conf")
        with open(self.config, "w") as f:
            # The status line off, so that the program has the whole window.
            f.write("set -g status off\nset -g default-terminal screen\n")
        # The server and everything in it get only this environment.
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": session.dir,
                    "TMUX_TMPDIR": session.dir, "LANG": "C.UTF-8", "TERM": "xterm"}
        case.addCleanup(self.close)

    def command(self, *argv):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", self.config] + list(argv), env=self.env,
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"tmux {argv[0]}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def run(self, args, env=None, program=QTNPLAY, width=None, height=None):
        """Starts `program args` with `env` added in a new session; the files
        named in args are relative to the case's folder."""
        name = f"run{len(self.runs)}"
        folder = os.path.join(self.session.dir, name)
        os.mkdir(folder)
        exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in (env or {}).items())
        argv = " ".join(shlex.quote(str(a)) for a in [program] + list(args))
        script = os.path.join(folder, "run.sh")
        with open(script, "w") as f:
            f.write(f"""cd {shlex.quote(self.session.dir)}
{exports}trap : INT
stty -g > {name}/stty-before
bash -c 'echo $$ > {name}/pid; exec "$@"' qtnplay {argv}
echo $? > {name}/status.part
stty -g > {name}/stty-after
mv {name}/status.part {name}/status
echo $$ > {name}/shell
exec sleep 3600
""")
        self.command("new-session", "-d", "-s", name, "-x", str(width or self.width), "-y",
                     str(height or self.height), "bash " + shlex.quote(script))
        if self.server_pid is None:
            self.server_pid = int(self.command("display-message", "-p", "#{pid}").strip())
        run = Run(self, name, folder)
        self.runs.append(run)
        return run

    def close(self):
        """Stops the server, then anything of ours it left, by process id."""
        if self.server_pid is None:
            return
        try:
            self.command("kill-server")
        except (RuntimeError, subprocess.TimeoutExpired):
            pass
        pids = [self.server_pid]
        for run in self.runs:
            for name in ("pid", "shell"):
                if os.path.exists(run.path(name)):
                    pids.append(int(run.read(name)))
        for pid in pids:
            deadline = time.monotonic() + 10
            while not process_gone(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            if not process_gone(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.server_pid = None


def disk_audio(path):
    """The environment that sends the sound to `path` in real time."""
    return {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": path}


def render(song, out, *options):
    """`qtntool render --raw` of `song` with `options`, as bytes."""
    harness.qtntool("render", song, out, "--raw", *options)
    return harness.read_frames(out)


def wait_for_growth(path, seconds):
    """Waits until the capture at `path` holds `seconds` more of sound."""
    start = os.path.getsize(path)
    wait_for(lambda: os.path.getsize(path) >= start + int(seconds * RATE) * FRAME_BYTES,
             f"{seconds} s more of captured sound")


def find_start(capture, reference, after=0):
    """Where `reference` starts in `capture` (at or past `after`): the
    first place its first tenth of a second appears."""
    head = reference[: RATE // 10 * FRAME_BYTES]
    assert any(head), "the reference starts with silence"
    at = capture.find(head, after)
    assert at >= 0, f"the reference's start is not in the capture ({len(capture)} bytes from {after}; starts {capture[:16].hex()}, first sound at {next((i for i, b in enumerate(capture) if b), None)}: {capture[next((i for i, b in enumerate(capture) if b), 0):][:16].hex()}; reference {head[:16].hex()})"
    assert at % FRAME_BYTES == 0
    return at


BUFFER_BYTES = 8192 * FRAME_BYTES  # qtnplay's sound buffer


def seek_landing(captured, song, moved, key_at, length):
    """Where in `song` the capture goes on from byte `moved`, after a seek
    asked by a key at song byte `key_at` to `key_at` + `length`. The seek
    runs while the sound plays on, and the sound goes on from the target a
    whole number of buffers after the key: the key's own place is found as
    the buffer boundary that makes the next half second match. Returns the
    song byte the capture goes on from."""
    half = RATE // 2 * FRAME_BYTES
    for late in range(0, WAIT * RATE * FRAME_BYTES, BUFFER_BYTES):
        target = max(0, key_at - late + length)
        if captured[moved:moved + half] == song[target:target + half]:
            return target
    raise AssertionError(f"the capture from byte {moved} is not the song from a buffer boundary {length} bytes on")
