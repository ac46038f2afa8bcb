"""Song files through the real binaries: files the player refuses end it
silently with status 0 while `qtntool info` names the reason; `qtntool pack`,
`unpack` and `convert` give back every song byte for byte and never leave a
half-written file."""

import os
import random
import struct
import unittest

import harness

REASONS = {
    "short": "file too short for its header and comment",
    "magic": 'not a song file (magic is not "ORB")',
    "packed0": "packed, but the unpacked size is 0",
    "unpack": "packed row data is malformed or does not unpack to the unpacked size",
    "voices": "voice count outside 1 to 8",
    "tick0": "tick rate is 0",
    "tickhigh": "tick rate above the output rate",
    "norows": "no complete row",
    "loop": "loop row is not below the row count",
}


def header(flags, tick_rate=50, loop_row=0, comment_length=0, unpacked_size=0):
    return b"ORB" + bytes([flags]) + struct.pack("<HIHI", tick_rate, loop_row, comment_length, unpacked_size)


def random_rows(voices, count, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(6 * voices * count))


def structured_rows(voices, count, seed):
    """Rows of repeated patterns with a volume slide and rare changes."""
    rng = random.Random(seed)
    patterns = [[bytes(rng.randrange(256) if b % 6 == 0 or rng.random() < 0.3 else 0 for b in range(6 * voices))
                 for _ in range(16)] for _ in range(4)]
    out = bytearray()
    while len(out) < 6 * voices * count:
        for r, row in enumerate(rng.choice(patterns)):
            row = bytearray(row)
            for v in range(voices):
                row[6 * v + 4] = 255 - 8 * r
            if rng.random() < 0.1:
                row[rng.randrange(len(row))] ^= 0x55
            out += row
    return bytes(out[: 6 * voices * count])


class RefusedFiles(harness.Case):
    def malformed(self):
        """(name, file bytes, reason key): one case per refusal rule."""
        rows = random_rows(2, 10, 1)
        tune = os.path.join(harness.FIXTURES, "packed", "tune4_packed.qtn")
        with open(tune, "rb") as f:
            packed_tune = f.read()
        tune_data = 16 + struct.unpack_from("<H", packed_tune, 10)[0]
        cases = [
            ("empty", b"", "short"),
            ("header cut", header(0x12)[:15], "short"),
            ("comment past the end", header(0x12, comment_length=100) + b"x" * 50, "short"),
            ("magic ORC", b"ORC" + header(0x12)[3:] + rows, "magic"),
            ("magic lower case", b"orb" + header(0x12)[3:] + rows, "magic"),
            ("packed, UnpackedSize 0", header(0x52) + bytes([0x41, 0xD8, 0x03, 0x00]), "packed0"),
            ("packed, stream too short for UnpackedSize", header(0x51, unpacked_size=12) + bytes([0x41, 0xD8, 0x03, 0x00]), "unpack"),
            ("packed, stream longer than UnpackedSize", header(0x51, unpacked_size=3) + bytes([0x41, 0xD8, 0x03, 0x00]), "unpack"),
            ("packed, offset before the start", header(0x51, unpacked_size=6) + bytes([0x41, 0xC0, 0x04, 0x00]), "unpack"),
            ("TickRate 0", header(0x12, tick_rate=0) + rows, "tick0"),
            ("TickRate above 48000", header(0x12, tick_rate=48001) + rows, "tickhigh"),
            ("no whole row", header(0x12) + rows[:11], "norows"),
            ("LoopRow at RowCount", header(0x12, loop_row=10) + rows, "loop"),
        ]
        for cut in (0, 1, tune_data - 16, (len(packed_tune) - tune_data) // 2, len(packed_tune) - tune_data - 1):
            cases.append((f"real packed stream cut to {cut} bytes", packed_tune[: tune_data + cut], "unpack"))
        for voices in [0] + list(range(9, 16)):
            cases.append((f"{voices} voices", header(0x10 | voices) + random_rows(1, 48, voices), "voices"))
            cases.append((f"{voices} voices, planar, bits 5 and 7", header(0xA0 | voices) + random_rows(1, 48, voices), "voices"))
        return cases

    def test_player_refuses_silently(self):
        for name, data, _ in self.malformed():
            with self.subTest(name):
                path = os.path.join(self.session.dir, "bad.qtn")
                with open(path, "wb") as f:
                    f.write(data)
                status, out, err = self.session.run_rodizar([path], window=False)
                self.assertEqual((status, out, err), (0, b"", b""))

    def test_info_names_the_reason(self):
        for name, data, reason in self.malformed():
            with self.subTest(name):
                path = os.path.join(self.session.dir, "bad.qtn")
                with open(path, "wb") as f:
                    f.write(data)
                result = harness.qtntool("info", path, check=False)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.decode(), f"{path}: refused: {REASONS[reason]}\n")

    def test_info_shows_a_playable_song(self):
        path = os.path.join(harness.FIXTURES, "packed", "tune4_packed.qtn")
        result = harness.qtntool("info", path)
        text = result.stdout.decode()
        for line in ("voices:         4", "layout:         interleaved", "packed, 2807 bytes unpack to 57600",
                     "rows:           2400", "loop row:       256",
                     "first pass:     48.000 s, rows 0 to 2399: 5.120 s to the loop row, then the loop\n",
                     "loop:           42.880 s, rows 256 to 2399\n",
                     "default length: 90.880 s: the first pass, then the loop once more\n"):
            self.assertIn(line, text)


class PackTool(harness.Case):
    def songs(self):
        return {
            "random interleaved": header(0x14, comment_length=7) + b"comment" + random_rows(4, 300, 2),
            "random planar, ragged end": header(0x03, loop_row=5) + random_rows(3, 200, 3) + b"\x01\x02",
            "structured eight voices": header(0x18) + structured_rows(8, 600, 4),
            "structured planar one voice": header(0x01, tick_rate=7) + structured_rows(1, 2000, 5),
        }

    def write(self, name, data):
        path = os.path.join(self.session.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_pack_then_unpack_gives_the_song_back(self):
        for name, song in self.songs().items():
            with self.subTest(name):
                plain = self.write("song.qtn", song)
                packed = os.path.join(self.session.dir, "packed.qtn")
                back = os.path.join(self.session.dir, "back.qtn")
                harness.qtntool("pack", plain, packed)
                data = self.read(packed)
                self.assertEqual(data[3], song[3] | 0x40)
                self.assertIn("storage:        packed", harness.qtntool("info", packed).stdout.decode())
                harness.qtntool("unpack", packed, back)
                self.assertEqual(self.read(back), song)

    def test_in_place_pack_unpack_and_convert(self):
        for name, song in self.songs().items():
            with self.subTest(name):
                path = self.write("song.qtn", song)
                os.chmod(path, 0o640)
                harness.qtntool("pack", path, path)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
                harness.qtntool("convert", "--layout", "planar" if song[3] & 0x10 else "interleaved", path, path)
                harness.qtntool("convert", "--layout", "interleaved" if song[3] & 0x10 else "planar", path, path)
                harness.qtntool("unpack", path, path)
                self.assertEqual(self.read(path), song)
                self.assertEqual(sorted(os.listdir(self.session.dir)), ["song.qtn"])

    def test_convert_changes_the_layout_only(self):
        song = header(0x12) + bytes(range(24))  # two voices, two rows
        path = self.write("song.qtn", song)
        out = os.path.join(self.session.dir, "planar.qtn")
        harness.qtntool("convert", "--layout", "planar", path, out)
        # Planes: pitch high, pitch low, pulse width, waveform, volume, cutoff;
        # in each, voice 0's rows then voice 1's.
        self.assertEqual(self.read(out), header(0x02) + bytes([1, 13, 7, 19, 0, 12, 6, 18, 2, 14, 8, 20,
                                                               3, 15, 9, 21, 4, 16, 10, 22, 5, 17, 11, 23]))

    def test_failures_leave_files_alone(self):
        good = self.write("good.qtn", header(0x11) + random_rows(1, 10, 6))
        bad = self.write("bad.qtn", header(0x19) + random_rows(1, 10, 7))
        keep = self.write("keep.qtn", b"must survive")
        cases = [
            ("refused input", ["pack", bad, keep]),
            ("missing input", ["unpack", os.path.join(self.session.dir, "missing.qtn"), keep]),
            ("directory as input", ["convert", "--layout", "planar", self.session.dir, keep]),
            ("output in a missing directory", ["pack", good, os.path.join(self.session.dir, "no", "out.qtn")]),
            ("output is a directory", ["pack", good, self.session.dir]),
            ("unknown layout", ["convert", "--layout", "diagonal", good, keep]),
        ]
        for name, argv in cases:
            with self.subTest(name):
                result = harness.qtntool(*argv, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"")
                self.assertNotEqual(result.stderr, b"")
                self.assertEqual(self.read(keep), b"must survive")
                self.assertEqual(sorted(os.listdir(self.session.dir)), ["bad.qtn", "good.qtn", "keep.qtn"])

    def test_every_subcommand_has_help(self):
        for command in ("info", "pack", "unpack", "convert"):
            with self.subTest(command):
                result = harness.qtntool(command, "--help")
                self.assertIn(f"{command} [OPTIONS]", result.stdout.decode())


if __name__ == "__main__":
    unittest.main()
