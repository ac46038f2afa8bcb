"""import-midi through the real qtntool: a file written by mido with a known
melody, chords, drums, a tempo change, bends and controllers; MIDI files
from elsewhere; and broken files, each refused with its reason."""

import json
import math
import os
import pty
import re
import struct
import subprocess
import tempfile
import unittest

import mido

from songs import FIXTURES, QTNTOOL, SOURCE, Song, qtntool, report_of

RATE = 100


def step_of_key(key):
    """The song's pitch step nearest to a MIDI key, from the format's own
    definition: (256 + note) * 2^octave / 16 Hz."""
    x = 440.0 * 2 ** ((key - 69) / 12) * 16
    octave = 0
    while x >= 511.5 and octave < 7:
        x /= 2
        octave += 1
    return octave << 8 | (round(x) - 256)


def volume(velocity, cc7=100, cc11=127):
    return round(255 * velocity / 127 * cc7 / 127 * cc11 / 127)


class IndependentWriter(unittest.TestCase):
    """480 ticks a beat at 120 bpm (50 rows a beat) for four beats, then 240
    bpm (25 rows a beat)."""

    def write(self, path):
        midi = mido.MidiFile(type=1, ticks_per_beat=480)
        conductor = mido.MidiTrack([
            mido.MetaMessage("track_name", name="Test piece"),
            mido.MetaMessage("copyright", text="\u00a9 nobody"),
            mido.MetaMessage("set_tempo", tempo=500000),
            mido.MetaMessage("marker", text="loopStart", time=960),
            mido.MetaMessage("set_tempo", tempo=250000, time=960),
            mido.MetaMessage("end_of_track", time=960),
        ])
        m = mido.Message
        melody = mido.MidiTrack([
            m("program_change", channel=0, program=80),
            m("control_change", channel=0, control=7, value=127),
            m("note_on", channel=0, note=60, velocity=100), m("note_off", channel=0, note=60, time=480),
            m("note_on", channel=0, note=64, velocity=100), m("note_off", channel=0, note=64, time=480),
            m("control_change", channel=0, control=11, value=64),
            m("note_on", channel=0, note=67, velocity=100), m("note_off", channel=0, note=67, time=480),
            m("control_change", channel=0, control=11, value=127),
            m("pitchwheel", channel=0, pitch=4096),  # +1 semitone of the default 2
            m("note_on", channel=0, note=72, velocity=100), m("note_off", channel=0, note=72, time=480),
            # Bend range 12 semitones through RPN 0, then half of it up.
            m("control_change", channel=0, control=101, value=0), m("control_change", channel=0, control=100, value=0),
            m("control_change", channel=0, control=6, value=12), m("pitchwheel", channel=0, pitch=4096),
            m("note_on", channel=0, note=69, velocity=127), m("note_off", channel=0, note=69, time=960),
        ])
        chords = mido.MidiTrack([
            m("control_change", channel=1, control=10, value=0),
            m("control_change", channel=1, control=74, value=32),
            m("note_on", channel=1, note=48, velocity=80), m("note_on", channel=1, note=52, velocity=80),
            m("note_on", channel=1, note=55, velocity=80),
            m("note_off", channel=1, note=48, time=960), m("note_off", channel=1, note=52),
            m("note_off", channel=1, note=55),
        ])
        drums = mido.MidiTrack()
        for beat in range(4):
            drums.append(m("note_on", channel=9, note=36, velocity=127, time=0 if beat == 0 else 470))
            drums.append(m("note_off", channel=9, note=36, time=10))
        midi.tracks += [conductor, melody, chords, drums]
        midi.save(path)
        return midi

    def expected_rows(self):
        """Per row, the multiset of (step and noise bit, volume) of audible voices."""
        rows = [[] for _ in range(250)]

        def sound(first, last, word, level):
            for r in range(first, last):
                rows[r].append((word, level))
        sound(0, 50, step_of_key(60), volume(100, 127))
        sound(50, 100, step_of_key(64), volume(100, 127))
        sound(100, 150, step_of_key(67), volume(100, 127, 64))
        sound(150, 200, step_of_key(73), volume(100, 127))
        sound(200, 250, step_of_key(75), volume(127, 127))
        for key in (48, 52, 55):
            sound(0, 100, step_of_key(key), volume(80))
        for beat in range(4):
            sound(50 * beat, 50 * beat + 1, 0x800 | step_of_key(36 + 36), volume(127))
        return [sorted(r) for r in rows]

    def test_rows_hold_the_written_music(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "piece.mid")
            written = self.write(source)
            out = os.path.join(tmp, "piece.qtn")
            result = qtntool("import-midi", source, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            report = report_of(result.stdout)
            self.assertEqual(report["notes"], 12)
            self.assertEqual(report["dropped"], 0)
            self.assertEqual(report["loop row"], 100)
            # The drums' note-offs, 10 ticks after the beat: 10.4 ms, 0.4 ms off row 1.
            self.assertEqual(report["largest timing error"], 0.4)
            song = Song(out)
            self.assertEqual((song.voices, song.tick_rate, song.loop_row), (8, RATE, 100))
            self.assertEqual(len(song.rows), round(written.length * RATE))
            self.assertEqual(song.comment, b"Test piece\n\x9b nobody".replace(b"\x9b", b"?"))
            actual = [sorted((v[0] & 0xFFF, v[3]) for v in row if v[3]) for row in song.rows]
            for r, (want, got) in enumerate(zip(self.expected_rows(), actual)):
                self.assertEqual(want, got, "row %d" % r)
            # The chord's voices: panned hard left (right side silent), cut off at 64.
            chord = [v for v in song.rows[10] if v[0] & 0xFFF == step_of_key(48)]
            self.assertEqual([(v[0] >> 12, v[4]) for v in chord], [(3, 64)])
            lead = [v for v in song.rows[10] if v[0] & 0xFFF == step_of_key(60)]
            self.assertEqual([(v[1], v[2]) for v in lead], [(16, 0)])  # synth lead: pulse 16

    def test_options_change_the_song(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "piece.mid")
            self.write(source)
            mapping = os.path.join(tmp, "map.json")
            with open(mapping, "w") as f:
                f.write('{"programs": [{"from": 80, "to": 87, "pulse": 200}], "controllers": {"pan": null}}')
            out = os.path.join(tmp, "piece.qtn")
            result = qtntool("import-midi", "--voices", 2, "--tick-rate", 50, "--map", mapping,
                             "--comment", "caf\u00e9 \u266b \u20ac", "--plain", source, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            report = report_of(result.stdout)
            self.assertGreater(report["dropped"] + report["cut short"], 0)
            with open(out, "rb") as f:
                self.assertEqual(f.read(4)[3] & 0x40, 0)  # plain
            song = Song(out)
            self.assertEqual((song.voices, song.tick_rate, len(song.rows)), (2, 50, 125))
            self.assertEqual(song.comment, b"caf\x82 \x0e ?")
            lead = [v for v in song.rows[5] if v[0] & 0xFFF == step_of_key(60)]
            self.assertEqual([v[1] for v in lead], [200])
            self.assertTrue(all(v[0] >> 12 == 0 for row in song.rows for v in row))  # pan ignored


class Arpeggio(unittest.TestCase):
    def test_a_chord_cycles_on_one_voice_and_the_report_counts_it(self):
        # Three keys at once on channel 1, held 12 rows at 100 rows a second
        # (96 ticks a quarter at 120 bpm: 0.52 ticks a row, 25 ticks = 12 rows).
        chord = b"".join(b"\x00\x90" + bytes([k]) + b"\x7f" for k in (60, 64, 67))
        off = b"\x19\x80\x3c\x00\x00\x80\x40\x00\x00\x80\x43\x00"
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "chord.mid")
            with open(source, "wb") as f:
                f.write(smf([b"\x00\xb0\x07\x7f" + chord + off + END]))
            mapping = os.path.join(tmp, "map.json")
            with open(mapping, "w") as f:
                f.write('{"programs": [{"from": 0, "arpeggio": 3}]}')
            out = os.path.join(tmp, "chord.qtn")
            result = qtntool("import-midi", "--voices", 2, "--map", mapping, source, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            report = report_of(result.stdout)
            self.assertEqual((report["notes"], report["arpeggiated"], report["dropped"], report["cut short"]),
                             (3, 2, 0, 0))
            song = Song(out)
            keys = [step_of_key(k) for k in (60, 64, 67)]
            self.assertEqual([row[0][0] & 0xFFF for row in song.rows[:12]], [keys[r // 3 % 3] for r in range(12)])
            self.assertTrue(all(row[1][3] == 0 for row in song.rows))  # the second voice stays silent


class FilesFromElsewhere(unittest.TestCase):
    def test_real_files_import_whole(self):
        files = sorted(f for f in os.listdir(FIXTURES) if f.endswith(".mid"))
        self.assertGreaterEqual(len(files), 3)
        for name in files:
            with self.subTest(file=name), tempfile.TemporaryDirectory() as tmp:
                source = os.path.join(FIXTURES, name)
                midi = mido.MidiFile(source)
                notes = sum(1 for t in midi.tracks for msg in t if msg.type == "note_on" and msg.velocity > 0)
                out = os.path.join(tmp, "song.qtn")
                result = qtntool("import-midi", source, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                report = report_of(result.stdout)
                song = Song(out)
                self.assertLessEqual(abs(len(song.rows) - midi.length * RATE), 1)
                self.assertEqual(report["notes"], notes)
                # A note repeated on its voice with no gap shows as one.
                self.assertLessEqual(song.note_starts(), notes - report["dropped"])
                self.assertGreater(song.note_starts(), 0.8 * (notes - report["dropped"]))
                self.assertLessEqual(report["largest timing error"], 1000 / RATE / 2)


def smf(tracks, division=96, fmt=1, declared=None):
    out = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks) if declared is None else declared, division)
    for body in tracks:
        out += b"MTrk" + struct.pack(">I", len(body)) + body
    return out


END = b"\x00\xff\x2f\x00"


class Progress(unittest.TestCase):
    """A long song's packing shows a bar on a terminal's standard error, and
    nothing when standard error is not a terminal."""

    def test_bar_on_a_terminal_only(self):
        # One note held 320 s: 32,000 rows of 48 bytes, over the 1 MiB from which the bar shows.
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "in.mid")
            with open(source, "wb") as f:
                f.write(smf([b"\x00\x90\x40\x40\x83\xe1\x20\x80\x40\x00" + END], division=96))
            out = os.path.join(tmp, "out.qtn")
            leader, follower = pty.openpty()
            try:
                process = subprocess.Popen([QTNTOOL, "import-midi", source, out], stdout=subprocess.DEVNULL,
                                           stderr=follower)
                os.close(follower)
                shown = b""
                while True:
                    try:
                        chunk = os.read(leader, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    shown += chunk
                self.assertEqual(process.wait(timeout=60), 0)
            finally:
                os.close(leader)
            self.assertIn(b"\rpacking rows: 100%", shown)
            piped = qtntool("import-midi", source, out)
            self.assertEqual(piped.returncode, 0)
            self.assertNotIn(b"packing", piped.stderr)


class BrokenFiles(unittest.TestCase):
    def test_each_is_refused_with_its_reason_and_nothing_written(self):
        cases = [
            ("not midi", b"RIFF\x00\x00\x00\x04WAVE", "no MThd"),
            ("empty", b"", "no MThd"),
            ("zero tracks", smf([], declared=0), "no tracks"),
            ("missing track", smf([END], declared=2), "declares 2 tracks"),
            ("truncated chunk", smf([END])[:-2], "only 2 follow"),
            ("format 2", smf([END], fmt=2), "format 2"),
            ("tempo of 0", smf([b"\x00\xff\x51\x03\x00\x00\x00" + END]), "tempo of 0"),
            ("absurd length", smf([b"\x00\x90\x40\x40" + b"\x8f\xff\xff\x7f\x80\x40\x00" * 40 + END]), "over 4 hours"),
            ("running status first", smf([b"\x00\x40\x40" + END]), "no status"),
            ("sysex past the end", smf([b"\x00\xf0\x7f\x01"]), "SysEx event of 127 bytes"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, data, reason in cases:
                with self.subTest(case=name):
                    source = os.path.join(tmp, "in.mid")
                    with open(source, "wb") as f:
                        f.write(data)
                    out = os.path.join(tmp, "out.qtn")
                    result = qtntool("import-midi", source, out)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(reason, result.stderr.decode())
                    self.assertEqual(os.listdir(tmp), ["in.mid"])

    def test_bad_maps_and_songs(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "in.mid")
            with open(source, "wb") as f:
                f.write(smf([b"\x00\x90\x40\x40\x10\x80\x40\x00" + END]))
            for text, reason in [("{", "not valid JSON"), ('{"drums": {"pulse": 300}}', "drums.pulse"),
                                 ('{"colours": 1}', 'unknown member "colours"'),
                                 # 2^64 - 5, once read as -5
                                 ('{"drums": {"transpose": 18446744073709551611}}', "drums.transpose"),
                                 ('{"drums": {"transpose": 128}}', "drums.transpose"),
                                 ('{"programs": [{"from": 0, "envelope": {"attack": 65536}}]}',
                                  "programs[0].envelope.attack must be a whole number from 0 to 65535"),
                                 ('{"drums": {"kit": [{"from": 36, "slide": {"glide": 1}}]}}',
                                  'unknown member "glide" in drums.kit[0].slide'),
                                 ('{"drums": {}}\0{"colours": 1}', "NUL byte at byte 13")]:
                with self.subTest(map=text):
                    mapping = os.path.join(tmp, "map.json")
                    with open(mapping, "w") as f:
                        f.write(text)
                    result = qtntool("import-midi", "--map", mapping, source, os.path.join(tmp, "out.qtn"))
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(reason, result.stderr.decode())
            result = qtntool("export-midi", source, os.path.join(tmp, "out.mid"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("not a playable song", result.stderr.decode())
            self.assertFalse(os.path.exists(os.path.join(tmp, "out.qtn")) or os.path.exists(os.path.join(tmp, "out.mid")))


def manual_map_example():
    """The --map example as `man qtntool` shows it: the JSON text that
    follows "For example:" in the option's entry."""
    env = dict(os.environ, MANWIDTH="100", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    page = subprocess.run(["man", "-l", os.path.join(SOURCE, "man", "qtntool.1")], capture_output=True, env=env,
                          timeout=60, check=True).stdout.decode()
    entry = page[page.index("--map file"):]
    lines = entry[re.search(r"(?i)for\s+example:", entry).end():].splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip())
    text, depth = "", 0
    for line in lines[start:]:
        text += line.strip() + "\n"
        depth += line.count("{") + line.count("[") - line.count("}") - line.count("]")
        if depth == 0:
            return text
    raise AssertionError("the example never closes:\n" + "\n".join(lines[start:]))


class ManualPage(unittest.TestCase):
    def test_the_map_example_is_json_that_import_midi_takes(self):
        text = manual_map_example()
        example = json.loads(text)
        self.assertIsInstance(example, dict)
        # A complete example: every member of the map appears in it.
        members = set()

        def collect(value):
            if isinstance(value, dict):
                members.update(value)
                for inner in value.values():
                    collect(inner)
            elif isinstance(value, list):
                for inner in value:
                    collect(inner)
        collect(example)
        self.assertEqual(members, {
            "programs", "drums", "controllers", "from", "to", "waveform", "pulse", "noise", "envelope", "attack",
            "decay", "sustain", "release", "pulseSweep", "cutoffSweep", "rows", "oscillate", "vibrato", "depth",
            "rate", "delay", "slide", "steps", "arpeggio", "transpose", "kit", "pitch", "volume", "expression", "pan",
            "cutoff", "loop"})
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "in.mid")
            with open(source, "wb") as f:
                f.write(smf([b"\x00\x90\x40\x40\x10\x80\x40\x00" + END]))
            mapping = os.path.join(tmp, "map.json")
            with open(mapping, "w") as f:
                f.write(text)
            result = qtntool("import-midi", "--map", mapping, source, os.path.join(tmp, "out.qtn"))
            self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
