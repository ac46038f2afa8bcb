"""Every demo song through export-midi and a plain import-midi, with no
options, keeps its rows per second and voices, each row's note, octave and
volume, its loop row and its length."""

import glob
import os
import tempfile
import unittest

import mido

from songs import SOURCE, Song, qtntool


class DemoSongsRoundTrip(unittest.TestCase):
    def test_every_demo_song_comes_back(self):
        songs = sorted(glob.glob(os.path.join(SOURCE, "songs", "*.qtn")))
        self.assertTrue(songs)
        for path in songs:
            with self.subTest(song=os.path.basename(path)), tempfile.TemporaryDirectory() as tmp:
                original = Song(path)
                exported = os.path.join(tmp, "song.mid")
                result = qtntool("export-midi", path, exported)
                self.assertEqual(result.returncode, 0, result.stderr)
                midi = mido.MidiFile(exported)
                names = [m.name for t in midi.tracks[1:] for m in t if m.type == "track_name"]
                self.assertEqual(names, ["voice %d" % (v + 1) for v in range(original.voices)])
                markers = [m.text for m in midi.tracks[0] if m.type == "marker"]
                self.assertEqual(markers, ["loopStart"])

                back = os.path.join(tmp, "back.qtn")
                result = qtntool("import-midi", exported, back)
                self.assertEqual(result.returncode, 0, result.stderr)
                again = Song(back)
                self.assertEqual((again.tick_rate, again.voices), (original.tick_rate, original.voices))
                self.assertEqual(len(again.rows), len(original.rows))
                self.assertEqual(again.loop_row, original.loop_row)
                self.assertEqual(again.comment, original.comment)
                for r, (want, got) in enumerate(zip(original.rows, again.rows)):
                    for v in range(original.voices):
                        if want[v][3] == 0 and got[v][3] == 0:
                            continue  # a silent row's pitch is not heard
                        self.assertEqual((want[v][0] & 0x7FF, want[v][3]), (got[v][0] & 0x7FF, got[v][3]),
                                         "row %d voice %d" % (r, v + 1))


if __name__ == "__main__":
    unittest.main()
