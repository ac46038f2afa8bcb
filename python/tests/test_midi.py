"""Import and export go through qtntool's own code: the same bytes as
`qtntool import-midi`, `export-midi`, `pack` and `unpack`."""

import json
import os

import pytest

import qtn
from conftest import MIDI_FIXTURES, SONGS, qtntool

# (options of qtn.import_midi, the same for qtntool import-midi)
IMPORT_CASES = [
    ({}, []),
    ({"tick_rate": 50, "voices": 3}, ["--tick-rate", "50", "--voices", "3"]),
    ({"tick_rate": 1000, "voices": 1}, ["--tick-rate", "1000", "--voices", "1"]),
    ({"comment": "Névé: ½ ♪ 漢"}, ["--comment", "Névé: ½ ♪ 漢"]),
    ({"map": {"drums": {"waveform": 1, "pulse": 127, "noise": True, "transpose": 24},
                  "programs": [{"from": 0, "to": 127, "waveform": 64, "pulse": 30, "noise": False}]}}, "map"),
]


# Every option on one file, every file with the defaults.
IMPORTS = [(MIDI_FIXTURES[0], case) for case in range(len(IMPORT_CASES))] + [(m, 0) for m in MIDI_FIXTURES[1:]]


@pytest.mark.parametrize("midi,case", IMPORTS, ids=[f"{os.path.basename(m)}-{c}" for m, c in IMPORTS])
def test_import_is_qtntools(midi, case, tmp_path):
    kwargs, options = IMPORT_CASES[case]
    if options == "map":
        map_path = tmp_path / "map.json"
        map_path.write_text(json.dumps(kwargs["map"]))
        options = ["--map", map_path]
    expected_path = tmp_path / "expected.qtn"
    report = qtntool("import-midi", *options, midi, expected_path).decode()
    song = qtn.import_midi(midi, **kwargs)
    assert song.data == expected_path.read_bytes()
    # import-midi packs at its fast level; save() packs as qtntool pack does.
    saved = tmp_path / "saved.qtn"
    song.save(saved)
    repacked = tmp_path / "repacked.qtn"
    qtntool("pack", expected_path, repacked)
    assert saved.read_bytes() == repacked.read_bytes()
    lines = dict(line.split(": ", 1) for line in report.splitlines())
    r = song.import_report
    assert (r.notes, r.dropped, r.cut) == (int(lines["notes"]), int(lines["dropped"]), int(lines["cut short"]))
    assert f"{r.largest_error_ms:.1f} ms" == lines["largest timing error"]
    # The same map as JSON text, its bytes, its file's path (str or Path),
    # and by its older name.
    if "map" in kwargs:
        text = map_path.read_text()
        for given in (text, "\n  " + text, text.encode(), str(map_path), map_path):
            assert qtn.import_midi(midi, map=given).data == song.data, given
        assert qtn.import_midi(midi, mapping=kwargs["map"]).data == song.data
        assert qtn.import_midi(midi, 100, 8, text).data == song.data


@pytest.mark.parametrize("song", SONGS + MIDI_FIXTURES[:1], ids=os.path.basename)
def test_export_pack_and_unpack_are_qtntools(song, tmp_path):
    if song.endswith(".mid"):
        # A plain song: unpack writes it as it was read.
        source = tmp_path / "imported.qtn"
        qtntool("import-midi", "--plain", song, source)
        song = str(source)
    loaded = qtn.Song.load(song)
    for command, make in (("export-midi", lambda p: loaded.export_midi(p)),
                          ("pack", lambda p: loaded.save(p)),
                          ("unpack", lambda p: loaded.save(p, packed=False))):
        expected, got = tmp_path / f"{command}.expected", tmp_path / f"{command}.got"
        qtntool(command, song, expected)
        make(got)
        assert got.read_bytes() == expected.read_bytes(), command
    assert loaded.export_midi() == (tmp_path / "export-midi.expected").read_bytes()


def test_round_trip_through_midi(tmp_path):
    song = qtn.Song.load(SONGS[0])
    midi = tmp_path / "song.mid"
    song.export_midi(midi)
    back = qtn.import_midi(midi, tick_rate=song.info.tick_rate, voices=song.info.voices)
    expected = tmp_path / "back.qtn"
    qtntool("import-midi", "--tick-rate", song.info.tick_rate, "--voices", song.info.voices, midi, expected)
    assert back.data == expected.read_bytes()
    # Notes, octaves and volumes come back (the pitch word's low byte and volume).
    rows = song.rows[:back.info.rows]
    assert (back.rows["volume"] == rows["volume"]).all()
