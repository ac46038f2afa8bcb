"""qtn: .qtn synthesizer songs in Python.

The rodizar engine as a library: load a song, read its rows as a NumPy view,
render its sound into int16 arrays (the same frames as ``qtntool render``),
seek exactly, read the player's state, measure loudness, and convert MIDI
files to songs and back, through the same code as qtntool.

    >>> import qtn
    >>> song = qtn.Song.load("songs/night_drive.qtn")
    >>> sound = qtn.render("songs/night_drive.qtn", seconds=10)   # (480000, 2) int16

Rendering, seeking, importing and measuring release the GIL: players on
several threads render at once. One player is used by one thread at a time
(another thread's call waits for it).
"""

from __future__ import annotations

import base64
import dataclasses
import html
import json
import os
import tempfile
from typing import Iterator, Optional, Tuple, Union

import numpy as np

from . import _qtn

__all__ = [
    "Error", "SongError", "NoSongError", "InterruptedSeek", "MidiError",
    "Song", "SongInfo", "Lengths", "ImportReport", "Player", "Snapshot", "VoiceSnapshot", "Loudness",
    "ShownLengths", "render", "loudness", "import_midi", "picture", "version", "clock_text",
    "PLAYER_RATE", "MIN_RATE", "MAX_RATE", "MAX_VOICES", "ROW_DTYPE",
]

#: The engine's version, such as "1.3.0" (the package's own is the same).
__version__: str = _qtn.version()

PLAYER_RATE: int = _qtn.PLAYER_RATE
MIN_RATE: int = _qtn.MIN_RATE
MAX_RATE: int = _qtn.MAX_RATE
MAX_VOICES: int = _qtn.MAX_VOICES

# The longest render qtn.render makes, as qtntool render: six hours.
MAX_RENDER_SECONDS = 6 * 3600
# How much of a song a notebook's player embeds, and its overview's width.
PREVIEW_SECONDS = 30
PREVIEW_WIDTH = 800

_Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]


# --- Errors -----------------------------------------------------------------

class Error(Exception):
    """A failure the library reports: ``code`` is its QTN_E... code (negative),
    ``message`` its words for it (qtn_strerror's, or the importer's)."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.code}, {self.message!r})"


class SongError(Error):
    """The data is not a song the player plays (too short, bad magic, broken packing, ...)."""


class NoSongError(Error):
    """The player has no song."""


class InterruptedSeek(Error):
    """A seek was interrupted (Player.interrupt)."""


class MidiError(Error):
    """A MIDI file the importer cannot use."""


_QTN_ENOMEM, _QTN_ENOSONG, _QTN_EINTR = -2, -4, -5


def _error(code: int, message: str, kind: str) -> Exception:
    """The exception for a code of the native module (it raises what this returns)."""
    if kind == "midi":
        return MidiError(code, message)
    if code == _QTN_ENOMEM:
        return MemoryError(message)
    if code == _QTN_ENOSONG:
        return NoSongError(code, message)
    if code == _QTN_EINTR:
        return InterruptedSeek(code, message)
    if -19 <= code <= -10:
        return SongError(code, message)
    return Error(code, message)


_qtn._set_error_factory(_error)


def version() -> str:
    """The engine's version, such as "1.3.0": ``qtn.__version__``."""
    return _qtn.version()


def __dir__() -> list:
    # The package's own names; the modules it uses (numpy, os, json, ...) are not part of it.
    return sorted(set(__all__) | {"__version__", "__doc__", "__file__", "__name__", "__path__", "__package__"})


def clock_text(seconds: int) -> str:
    """Whole seconds as every client writes a length or a clock: "M:SS", or
    "H:MM:SS" from an hour on ("0:07", "1:15", "1:00:00")."""
    return _qtn.clock_text(_integer(seconds, "seconds", 0, 2**64 - 1))


# --- Argument checks --------------------------------------------------------

def _integer(value: object, name: str, low: int, high: Optional[int] = None) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    value = int(value)
    if value < low or (high is not None and value > high):
        bound = f"from {low} to {high}" if high is not None else f"at least {low}"
        raise ValueError(f"{name} must be {bound}, not {value}")
    return value


def _seconds(value: object, name: str, high: float = float(MAX_RENDER_SECONDS)) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}")
    try:
        value = float(value)
    except OverflowError:  # an int past a float's range
        value = float("inf") if value > 0 else float("-inf")
    if not (0.0 <= value <= high):  # NaN fails too
        raise ValueError(f"{name} must be a number of seconds from 0 to {high:g}, not {value}")
    return value


# The largest frame count the library takes (a uint64_t).
_MAX_FRAME = 2**64 - 1


def _frames_of(seconds: object, name: str, rate: int) -> int:
    """`seconds` (0 up to as many as 2^64 - 1 frames make) to the nearest frame at `rate`."""
    return min(round(_seconds(seconds, name, _MAX_FRAME / rate) * rate), _MAX_FRAME)


def _rate(value: object) -> int:
    return _integer(value, "rate", MIN_RATE, MAX_RATE)


def _read(source: object, what: str, limit: Optional[int] = None) -> bytes:
    """The bytes of a path or of a bytes-like object."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source)
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            data = f.read() if limit is None else f.read(limit + 1)
        if limit is not None and len(data) > limit:
            raise ValueError(f"{os.fspath(source)}: more than {limit} bytes for {what}")
        return data
    raise TypeError(f"{what} must be a path or bytes, not {type(source).__name__}")


def _write_atomically(path: Union[str, "os.PathLike[str]"], data: bytes) -> None:
    """Writes `data` to `path` whole or not at all: a temporary file beside it, then a rename."""
    path = os.fspath(path)
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".qtn-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


# --- Songs ------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class SongInfo:
    """A song's header as the player reads it."""
    voices: int          #: 1 .. 8
    interleaved: bool    #: rows stored row after row (True) or planar
    packed: bool         #: the file's rows were packed
    tick_rate: int       #: rows per second
    rows: int            #: row count
    loop_row: int        #: where the song loops to after its last row


@dataclasses.dataclass(frozen=True)
class Lengths:
    """A song's lengths at ``rate`` frames per second, as every client shows them.

    The first pass plays from row 0 to the end of the last row; the default
    length is the first pass and then once round the loop; the intro is what
    comes before the loop row is first reached."""
    rate: int
    intro_rows: int
    loop_rows: int
    intro_frames: int
    first_pass_frames: int
    loop_frames: int
    default_frames: int

    @property
    def intro_seconds(self) -> float:
        return self.intro_frames / self.rate

    @property
    def first_pass_seconds(self) -> float:
        return self.first_pass_frames / self.rate

    @property
    def loop_seconds(self) -> float:
        return self.loop_frames / self.rate

    @property
    def default_seconds(self) -> float:
        return self.default_frames / self.rate


@dataclasses.dataclass(frozen=True)
class ShownLengths:
    """A play's lengths as every client shows them, in whole seconds, by the
    library's one rule: a point in time (the end of the first pass, the end
    of the play) to the nearest second, a half up; a part between two points
    is their difference, so the parts add up to the whole."""
    total: int       #: the play of `loops` times round the loop; 0 for a play without an end
    first_pass: int  #: to the last row
    loops: int       #: total - first_pass: the times round the loop after the first pass
    loop: int        #: once round the loop, as the default length shows it
    endless: bool = False  #: a play without an end (loops None)

    def __str__(self) -> str:
        """As qtnplay writes a song's length: "1:15 (first pass 0:37 + loop 0:38)"."""
        whole = "forever" if self.endless else clock_text(self.total)
        return f"{whole} (first pass {clock_text(self.first_pass)} + loop {clock_text(self.loop)})"


@dataclasses.dataclass(frozen=True)
class ImportReport:
    """What ``qtntool import-midi`` prints about an import."""
    notes: int              #: note-ons in the file
    dropped: int            #: notes that never sounded: no voice was left for them
    cut: int                #: notes that yielded their voice after sounding
    largest_error_ms: float #: how far the furthest event moved to its row
    file_seconds: float     #: the MIDI file's own length


_ROW_FIELDS = ("pitch_low", "pitch_high", "pulse", "waveform", "volume", "cutoff")
#: One voice's row: the pitch word's two bytes (word = pitch_high << 8 | pitch_low),
#: pulse width, waveform, volume and cutoff, each 0 .. 255.
ROW_DTYPE = np.dtype([(name, np.uint8) for name in _ROW_FIELDS])


class Song:
    """A song file, loaded and checked as the player checks it.

    Make one with :meth:`Song.load` or :func:`import_midi`. A song never
    changes; players made from it (:class:`Player`) each play their own copy."""

    __slots__ = ("_data", "_name", "_player", "_info", "_lengths", "_rows", "import_report")

    def __init__(self, *args: object, **kwargs: object) -> None:
        raise TypeError("use qtn.Song.load(path_or_bytes) or qtn.import_midi(...)")

    # A song never changes: a copy is the song itself, and a pickle is its
    # file's bytes, loaded again on the other side (a process pool's worker).
    def __reduce__(self) -> tuple:
        return (_song_of, (self._data, self.import_report, self._name))

    def __copy__(self) -> "Song":
        return self

    def __deepcopy__(self, memo: dict) -> "Song":
        return self

    @classmethod
    def _of(cls, data: bytes, report: Optional[ImportReport] = None, name: str = "") -> "Song":
        song = object.__new__(cls)
        player = _qtn.Player(PLAYER_RATE)
        player.load(data)
        fields = player.info()
        object.__setattr__(song, "_data", data)
        object.__setattr__(song, "_name", name)
        object.__setattr__(song, "_player", player)
        object.__setattr__(song, "_info", fields)
        object.__setattr__(song, "_lengths", None)
        object.__setattr__(song, "_rows", None)
        object.__setattr__(song, "import_report", report)
        return song

    @classmethod
    def load(cls, source: _Source) -> "Song":
        """Loads a song from a path or from the bytes of a song file.

        Raises SongError (with the library's code) for a file the player
        refuses, OSError for a file that cannot be read, TypeError for
        anything else."""
        name = ""
        if isinstance(source, (str, os.PathLike)):
            # The file's name without its extension: the picture's title when the comment has none.
            name = os.path.splitext(os.path.basename(os.fspath(source)))[0] or os.path.basename(os.fspath(source))
        return cls._of(_read(source, "a song"), name=name)

    @property
    def data(self) -> bytes:
        """The song file's bytes, as read."""
        return self._data

    @property
    def info(self) -> SongInfo:
        f = self._info
        return SongInfo(f["voices"], f["interleaved"], f["packed"], f["tick_rate"], f["rows"], f["loop_row"])

    @property
    def lengths(self) -> Lengths:
        """The lengths at the player's rate (48000 frames per second); :meth:`lengths_at` for another."""
        if self._lengths is None:
            object.__setattr__(self, "_lengths", self.lengths_at(PLAYER_RATE))
        return self._lengths

    def lengths_at(self, rate: int) -> Lengths:
        """The lengths at `rate` frames per second (8000 .. 192000)."""
        rate = _rate(rate)
        player = self._player if rate == PLAYER_RATE else _loaded(self._data, rate)
        f = player.info()
        return Lengths(rate, f["intro_rows"], f["loop_rows"], f["intro_frames"], f["frames_to_end"],
                       f["loop_frames"], f["default_frames"])

    def shown_lengths(self, loops: Optional[int] = 1) -> ShownLengths:
        """The lengths every client shows for a play of `loops` times round the
        loop (default 1: the default length; None: a play without an end)."""
        count = -1 if loops is None else _integer(loops, "loops", 0, 2**31 - 1)
        return ShownLengths(*self._player.shown_lengths(count), endless=loops is None)

    @property
    def rows(self) -> np.ndarray:
        """The row block as a read-only view, shape (rows, voices), dtype ROW_DTYPE.

        No copy: the view reads the player's own bytes in the file's layout
        (for a planar song, each field's plane through strides). Bytes after
        the last whole row are left out."""
        if self._rows is None:
            raw = self._player.rows()
            count, voices = self._info["rows"], self._info["voices"]
            if self._info["interleaved"]:
                dtype, strides = ROW_DTYPE, (6 * voices, 6)
            else:
                # Planar: six planes of voices x rows bytes, the pitch word's high byte first.
                plane = voices * count
                offsets = [plane, 0, 2 * plane, 3 * plane, 4 * plane, 5 * plane]
                dtype = np.dtype({"names": list(_ROW_FIELDS), "formats": [np.uint8] * 6,
                                  "offsets": offsets, "itemsize": 5 * plane + 1})
                strides = (1, count)
            view = np.ndarray((count, voices), dtype=dtype, buffer=raw, strides=strides)
            object.__setattr__(self, "_rows", view)
        return self._rows

    @property
    def comment(self) -> str:
        """The comment as text (code page 437 read as the player shows it)."""
        return self._info["comment_utf8"]

    @property
    def comment_bytes(self) -> bytes:
        """The comment's code page 437 bytes, as stored."""
        return self._info["comment"]

    @property
    def title(self) -> str:
        """The title: the comment's first line up to its first full stop, at
        most 60 characters ("" when that leaves nothing)."""
        return _qtn.title(self.comment)

    def save(self, path: Union[str, "os.PathLike[str]"], packed: bool = True) -> None:
        """Writes the song to `path`, its rows packed (as ``qtntool pack``) or
        plain (as ``qtntool unpack``). The file is replaced whole or not at all."""
        _write_atomically(path, _qtn.song_file(self._data, bool(packed)))

    def export_midi(self, path: Union[str, "os.PathLike[str]", None] = None) -> Optional[bytes]:
        """The song's notes as a Standard MIDI File, as ``qtntool export-midi``
        writes it: to `path`, or returned as bytes when `path` is None.
        Raises MidiError, before building anything, for a song whose file
        an import could not read back (over 16 MiB, or too long)."""
        data = _qtn.export_midi(self._data)
        if path is None:
            return data
        _write_atomically(path, data)
        return None

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("a Song does not change")

    def __repr__(self) -> str:
        i = self._info
        return (f"<qtn.Song {self.title!r}: {i['voices']} voices, {i['rows']} rows at {i['tick_rate']}/s, "
                f"{self.shown_lengths()}>")

    def _repr_html_(self) -> str:
        """A notebook's view: title, lengths and a player of the first 30
        seconds. The sound is FLAC: the player's own samples, losslessly
        packed, at about half a WAV's size."""
        lengths = self.lengths
        frames = min(lengths.default_frames, PREVIEW_SECONDS * PLAYER_RATE)
        sound = _qtn.render_song(self._data, PLAYER_RATE, frames, -1, 0, False)
        flac = base64.b64encode(_qtn.flac(sound, PLAYER_RATE)).decode("ascii")
        title = html.escape(self.title or "(untitled)")
        info = self.info
        heard = "all of it" if frames == lengths.default_frames else f"the first {PREVIEW_SECONDS} s"
        overview = base64.b64encode(picture(self, width=PREVIEW_WIDTH)).decode("ascii")
        return (
            f"<div class=\"qtn-song\"><strong>{title}</strong><br>"
            f"{info.voices} voices, {info.rows} rows at {info.tick_rate} per second<br>"
            f"{html.escape(str(self.shown_lengths()))}<br>"
            f"<audio controls preload=\"none\" src=\"data:audio/flac;base64,{flac}\"></audio> "
            f"<small>({heard})</small><br>"
            f"<img alt=\"overview of {title}\" src=\"data:image/png;base64,{overview}\"></div>"
        )


def _song_of(data: bytes, report: Optional[ImportReport], name: str) -> Song:
    return Song._of(data, report, name)


def _loaded(data: bytes, rate: int) -> "_qtn.Player":
    player = _qtn.Player(rate)
    player.load(data)
    return player


def _song_data(source: object) -> bytes:
    if isinstance(source, Song):
        return source.data
    return _read(source, "a song")


# --- Players ----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class VoiceSnapshot:
    """One voice in a :class:`Snapshot`: the row as the last tick fetched it,
    then the registers as sounding (after mutes and fold)."""
    pitch_word: int
    note: int
    octave: int
    noise: bool
    left_level: int
    right_level: int
    row_pulse: int
    waveform: int
    row_volume: int
    row_cutoff: int
    volume: int
    pulse: int
    cutoff: int
    left_shift: int
    right_shift: int
    increment: int
    phase: int
    filter_level: int
    muted: bool


@dataclasses.dataclass(frozen=True)
class Snapshot:
    """Everything a player's screen draws, read at once (qtn_snapshot)."""
    output_rate: int
    loaded: bool
    position: int
    row: int
    play_time: int
    voices: int
    voice: Tuple[VoiceSnapshot, ...]  #: all eight, used or not, as in the C record
    waves: np.ndarray                 #: (2, 256) uint8, read-only: lower and upper wave, 128 is zero
    weights: bytes                    #: the 16 harmonic weights, lower bank first
    edit_bank: int
    fold: bool
    scope: np.ndarray                 #: int16, read-only: left samples of the last render step

    def __repr__(self) -> str:
        sounding = sum(1 for v in self.voice[:self.voices] if v.volume and not v.muted)
        muted = [k for k, v in enumerate(self.voice[:self.voices]) if v.muted]
        return (f"<qtn.Snapshot frame {self.position}, row {self.row}, {self.voices} voices "
                f"({sounding} sounding{', muted ' + str(muted) if muted else ''}){', folded' if self.fold else ''}>")


class Player:
    """A player of one song at `rate` frames per second (8000 .. 192000).

    It starts as a fresh player does: row 0, default instrument, no mutes,
    and it plays forever (set :attr:`loops` for an end). Iterating over a
    player gives blocks of frames until its play ends."""

    __slots__ = ("_song", "_player", "_loops", "_fade")

    def __init__(self, song: Song, rate: int = PLAYER_RATE) -> None:
        if not isinstance(song, Song):
            raise TypeError(f"song must be a qtn.Song, not {type(song).__name__}")
        self._song = song
        self._player = _loaded(song.data, _rate(rate))
        self._loops: Optional[int] = None
        self._fade = 0.0

    @property
    def song(self) -> Song:
        return self._song

    @property
    def rate(self) -> int:
        return self._player.rate

    def render(self, frames: int) -> np.ndarray:
        """Renders the next frames of the play.

        Parameters
        ----------
        frames : int
            How many stereo frames to render, 0 or more.

        Returns
        -------
        numpy.ndarray
            int16, shape (n, 2): left and right, interleaved in memory as
            the library writes them. n is `frames`, or fewer only when the
            loop limit (:attr:`loops`) ends the play; 0 after its end. The
            frames are the engine's bit for bit: those ``qtntool render``
            writes from the same state.

        Raises
        ------
        ValueError
            `frames` is negative.
        TypeError
            `frames` is not an integer.

        Notes
        -----
        Releases the GIL while it renders; another thread's call on the same
        player waits for it. :meth:`render_into` renders into an array of
        the caller's without allocating; iterating over the player gives
        blocks until the play ends.
        """
        out = np.empty((_integer(frames, "frames", 0, 2**62), 2), dtype=np.int16)
        made = self._player.render_into(out)
        return out if made == len(out) else out[:made]

    def render_into(self, out: np.ndarray) -> int:
        """Renders into the caller's array `out`, without a copy.

        `out` is a writable, C-contiguous int16 array of shape (frames, 2).
        Returns the frames written from its start: all of them, or fewer
        only when the play ends. Raises TypeError for another dtype or
        ValueError for another shape. Releases the GIL."""
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
        if out.dtype != np.int16:
            raise TypeError(f"out must be an int16 array, not {out.dtype}")
        return self._player.render_into(out)

    def __iter__(self) -> Iterator[np.ndarray]:
        return self.blocks()

    def blocks(self, frames: int = 4096) -> Iterator[np.ndarray]:
        """Blocks of `frames` frames (the last may be shorter) until the play
        ends: forever unless :attr:`loops` or the song's end is set."""
        frames = _integer(frames, "frames", 1, 2**62)
        while True:
            block = self.render(frames)
            if len(block) == 0:
                return
            yield block

    def seek(self, seconds: Optional[float] = None, *, frame: Optional[int] = None) -> None:
        """Moves to a point of the play, exactly: the frames that follow are
        those a render from the start gives there (with the current mutes).

        Give `seconds` (rounded to the nearest frame) or `frame`, not both.
        A point past the loop limit's end gives the end. The first seek of a
        song scans its first pass at render speed; later seeks render at
        most one checkpoint interval. Releases the GIL."""
        if (seconds is None) == (frame is None):
            raise TypeError("seek takes seconds or frame=, one of them")
        if frame is None:
            frame = _frames_of(seconds, "seconds", self.rate)
        self._player.seek_frame(_integer(frame, "frame", 0, _MAX_FRAME))

    def seek_async(self, seconds: Optional[float] = None, *, frame: Optional[int] = None) -> None:
        """Starts the same exact seek on the player's own worker thread and
        returns at once: renders go on from where the play is until the
        worker is done, and the first render after that continues from the
        target. Another seek, or :meth:`seek_cancel`, cancels a pending one."""
        if (seconds is None) == (frame is None):
            raise TypeError("seek_async takes seconds or frame=, one of them")
        if frame is None:
            frame = _frames_of(seconds, "seconds", self.rate)
        self._player.seek_async(_integer(frame, "frame", 0, _MAX_FRAME))

    @property
    def seek_pending(self) -> bool:
        """True while a seek_async has not yet been taken over by a render."""
        return self._player.seek_pending()

    def seek_cancel(self) -> None:
        """Cancels a pending seek_async: the play goes on where it is."""
        self._player.seek_cancel()

    def interrupt(self) -> None:
        """Makes a seek running on another thread end soon with InterruptedSeek."""
        self._player.interrupt()

    @property
    def position(self) -> int:
        """Frames from the song's start to the current position."""
        return self._player.position()

    @property
    def seconds(self) -> float:
        """The position in seconds."""
        return self._player.position() / self.rate

    def mute(self, voice: int, on: bool = True) -> None:
        """Mutes (or with on=False unmutes) voice `voice` (from 0; the song's
        voices only, as qtntool's --mute) from the next tick on."""
        self._player.mute(self._voice(voice), bool(on))

    def muted(self, voice: int) -> bool:
        return self._player.muted(self._voice(voice))

    def _voice(self, voice: object) -> int:
        voices = self._song.info.voices
        voice = _integer(voice, "voice", 0)
        if voice >= voices:
            raise ValueError(f"voice must be from 0 to {voices - 1} (the song has {voices} voices), not {voice}")
        return voice

    @property
    def fold(self) -> bool:
        """The pulse widths folded (the player's Backspace key)."""
        return self.snapshot().fold

    @fold.setter
    def fold(self, on: bool) -> None:
        self._player.set_fold(bool(on))

    @property
    def loops(self) -> Optional[int]:
        """The loop limit: the play ends after the last row and then `loops`
        times round the loop (0: after the last row); None plays forever.
        It counts from the song's start, so a late one may end at once."""
        return self._loops

    @loops.setter
    def loops(self, loops: Optional[int]) -> None:
        value = -1 if loops is None else _integer(loops, "loops", 0, 2**31 - 1)
        self._player.set_loops(value)
        self._loops = None if loops is None else value

    @property
    def fade(self) -> float:
        """Seconds of fade-out before the play's end (0: none). A play
        without an end (loops None) never fades."""
        return self._fade

    @fade.setter
    def fade(self, seconds: float) -> None:
        self._player.set_fade(_frames_of(seconds, "fade", self.rate))
        self._fade = float(seconds)

    def snapshot(self) -> Snapshot:
        """The player as the last render, load or seek left it, in one record."""
        s = self._player.snapshot()
        voices = tuple(VoiceSnapshot(**v) for v in s.pop("voice"))
        for name in ("waves", "scope"):
            s[name].flags.writeable = False
        return Snapshot(voice=voices, **s)

    def __repr__(self) -> str:
        return f"<qtn.Player of {self._song.title!r} at {self.rate} Hz, frame {self.position}>"

    # A copy would share the engine, and a pickle cannot carry it: make
    # another player of the same song instead.
    def __copy__(self) -> "Player":
        raise TypeError("a qtn.Player cannot be copied: make another with qtn.Player(player.song, player.rate)")

    def __deepcopy__(self, memo: dict) -> "Player":
        return self.__copy__()

    def __reduce_ex__(self, protocol: object) -> tuple:
        raise TypeError("a qtn.Player cannot be pickled: pickle its song, and make a player of it")


# --- Whole songs ------------------------------------------------------------

def render(song: Union[_Source, Song], seconds: Optional[float] = None, loops: Optional[int] = None,
           rate: int = PLAYER_RATE, normalize: bool = False, fade: float = 0) -> np.ndarray:
    """Renders a whole play of a song as one int16 array of shape (frames, 2).

    As ``qtntool render`` makes it, frame for frame: from a fresh player,
    `seconds` long (rounded to the nearest frame), or to the last row and
    then `loops` times round the loop (default 1: the default length), with
    the last `fade` seconds faded out along the library's curve. With
    `normalize`, scaled to -18 LUFS with its true peak at or under -1 dBTP
    (the frames are then no longer the player's own). `song` is a path, a
    song file's bytes or a Song; `rate` is 8000 .. 192000.

    A play longer than six hours is refused (ValueError), as qtntool refuses it.
    Releases the GIL."""
    data = _song_data(song)
    rate = _rate(rate)
    if seconds is not None and loops is not None:
        raise ValueError("give seconds or loops, not both")
    fade_frames = round(_seconds(fade, "fade") * rate)
    if seconds is not None:
        frames = round(_seconds(seconds, "seconds") * rate)
        limit = -1
    else:
        limit = 1 if loops is None else _integer(loops, "loops", 0, 2**31 - 1)
        frames = _loaded(data, rate).song_frames(limit)
        if frames > MAX_RENDER_SECONDS * rate:
            raise ValueError(f"a render of more than {MAX_RENDER_SECONDS // 3600} hours is refused; "
                             "give seconds or fewer loops")
    return _qtn.render_song(data, rate, frames, limit, fade_frames, bool(normalize))


@dataclasses.dataclass(frozen=True)
class Loudness:
    """EBU R128 loudness of a song's default length (``qtntool info --loudness``)."""
    integrated_lufs: float  #: -inf for silence
    true_peak_dbtp: float   #: -inf for silence
    true_peak: float        #: linear, 1.0 the full scale of 16 bits
    cut: bool               #: the song was longer than the measured bound (30 minutes)


def loudness(song: Union[_Source, Song], rate: int = PLAYER_RATE) -> Loudness:
    """Measures the integrated loudness and true peak of the song's default
    length (to the last row, then once round the loop; at most its first 30
    minutes), rendered at `rate`. Releases the GIL."""
    m = _qtn.loudness(_song_data(song), _rate(rate))
    return Loudness(m["integrated_lufs"], m["true_peak_dbtp"], m["true_peak"], m["cut"])


def picture(song: Union[_Source, Song], path: Union[str, "os.PathLike[str]", None] = None, *, width: int = 1200,
            height: int = 0, seconds: Optional[float] = None, loops: Optional[int] = None,
            thumbnail: Optional[int] = None, muted: Tuple[int, ...] = (), format: Optional[str] = None
            ) -> Optional[bytes]:
    """The song's overview, as ``qtntool picture`` draws it: a lane per voice
    with its pitch as a piano roll, the loop marked, a time axis and the title.

    Written to `path` (PNG or SVG, as its name ends in .png or .svg; another
    name needs `format`, "png" or "svg"), or returned as bytes (PNG unless
    `format` says otherwise) when `path` is None. `width` and `height`
    in pixels (height 0: from the voice count); `seconds` or `loops` the span
    drawn (default: the default length); `thumbnail` a square of that side
    without text; `muted` voices (from 0) drawn as silent. Raises ValueError
    for a size or span the picture refuses. Releases the GIL."""
    if format is None and path is not None:
        format = os.path.splitext(os.fspath(path))[1].lower()[1:]
        if format not in ("png", "svg"):
            raise ValueError(f"{os.fspath(path)}: name a .png or .svg file, or give format")
    if format is None:
        format = "png"
    if format not in ("png", "svg"):
        raise ValueError(f"format must be 'png' or 'svg', not {format!r}")
    if seconds is not None and loops is not None:
        raise ValueError("give seconds or loops, not both")
    longest = _qtn.PICTURE_MAX_SECONDS
    if seconds is not None and not _seconds(seconds, "seconds", longest) > 0:
        raise ValueError("seconds must be above 0")
    if isinstance(song, Song):
        data, name = song.data, song._name
    else:
        data = _read(song, "a song")
        name = os.path.splitext(os.path.basename(os.fspath(song)))[0] if isinstance(song, (str, os.PathLike)) else ""
    voices = (song._info if isinstance(song, Song) else _loaded(data, PLAYER_RATE).info())["voices"]
    mask = 0
    for voice in muted:
        voice = _integer(voice, "voice", 0)
        if voice >= voices:  # as qtntool picture --mute refuses it
            raise ValueError(f"voice must be from 0 to {voices - 1} (the song has {voices} voices), not {voice}")
        mask |= 1 << voice
    low, high = _qtn.PICTURE_MIN_SIDE, _qtn.PICTURE_MAX_SIDE
    side = 0 if thumbnail is None else _integer(thumbnail, "thumbnail", low, high)
    if not side:
        width = _integer(width, "width", low, high)
        height = _integer(height, "height", 0, high)
        if 0 < height < low:
            raise ValueError(f"height must be 0 (from the voice count) or from {low} to {high}, not {height}")
    out = _qtn.picture(data, side or width, side or height, 0.0 if seconds is None else float(seconds),
                       -1 if loops is None else _integer(loops, "loops", 0, 2**31 - 1), side > 0, mask, name,
                       format == "svg")
    if path is None:
        return out
    _write_atomically(path, out)
    return None


def _map_text(given: object) -> str:
    """The JSON text of a map given as a dict, JSON text or a file's path ("" for none)."""
    if given is None:
        return ""
    if isinstance(given, dict):
        return json.dumps(given)
    if isinstance(given, (bytes, bytearray)) and bytes(given).lstrip().startswith(b"{"):
        return bytes(given).decode("utf-8", "replace")
    if isinstance(given, str) and given.lstrip().startswith("{"):
        return given
    if isinstance(given, (str, os.PathLike)):
        return _read(given, "a map", 1 << 20).decode("utf-8", "replace")
    raise TypeError(f"map must be a dict, JSON text or a path, not {type(given).__name__}")


def import_midi(source: _Source, tick_rate: int = 100, voices: int = MAX_VOICES,
                map: Union[dict, str, bytes, "os.PathLike[str]", None] = None,
                comment: Optional[str] = None, *,
                mapping: Union[dict, str, bytes, "os.PathLike[str]", None] = None) -> Song:
    """Makes a song from a Standard MIDI File (format 0 or 1), as
    ``qtntool import-midi`` does: the same rows, the same packed file.

    `source` is a path or the file's bytes; `tick_rate` rows per second
    (1 .. 1000); `voices` 1 .. 8; `map` changes the program table and
    controllers, in the format of qtntool's --map: a dict, the JSON text
    (a str or bytes starting with "{"), or the path of a JSON file;
    `comment` replaces the file's own (its first track's name and text
    events). `mapping` is the older name of `map`. The Song's
    ``import_report`` says what was placed and dropped. Raises MidiError for
    a file the importer cannot use and ValueError for a bad map, naming the
    member. Releases the GIL."""
    data = _read(source, "a MIDI file", _qtn.MAX_MIDI_BYTES)
    tick_rate = _integer(tick_rate, "tick_rate", 1, _qtn.MAX_TICK_RATE)
    voices = _integer(voices, "voices", 1, MAX_VOICES)
    if map is not None and mapping is not None:
        raise TypeError("give map or mapping, not both")
    map_text = _map_text(map if mapping is None else mapping)
    if comment is not None and not isinstance(comment, str):
        raise TypeError(f"comment must be a str, not {type(comment).__name__}")
    file, report = _qtn.import_midi(data, voices, tick_rate, map_text, comment or "", comment is not None)
    return Song._of(file, ImportReport(**report))
