"""qtndec in pipelines steered from Python: flushing seeks land on the
render's exact frame, segment seeks end in SEGMENT_DONE, queries answer in
time, the comment gives the comment and title tags, and loops=-1 plays on
past any end with no duration."""

import unittest

import gstcase
import gstdrive
from gstcase import RATE, FRAME_BYTES, song_path
from gstdrive import Gst, SECOND

def frames_at(seconds, rate=RATE):
    return int(seconds * rate) * FRAME_BYTES


class Seek(gstcase.Case):
    def appsink_pipeline(self, song, properties="", caps=""):
        caps = f"! {caps} " if caps else ""
        return gstdrive.Pipeline(self, f"filesrc location={song} ! qtndec name=dec {properties} {caps}"
                                       f"! appsink name=sink sync=false")

    def test_seek_lands_on_the_renders_frame(self):
        song = song_path("night_drive.qtn")
        expected = self.render(song)
        for seconds in (5, 0.5, 61.25):
            with self.subTest(seconds=seconds):
                pipeline = self.appsink_pipeline(song)
                pipeline.pause()
                pipeline.seek(int(seconds * SECOND))
                pipeline.play()
                data, first = pipeline.pull()
                self.assertEqual(first, int(seconds * SECOND))
                self.assertSameAudio(data, expected[frames_at(seconds):])
                pipeline.close()

    def test_seek_back_while_playing(self):
        song = song_path("carousel.qtn")
        expected = self.render(song)
        pipeline = self.appsink_pipeline(song)
        pipeline.play()
        played, _ = pipeline.pull(frames=10 * RATE)
        self.assertSameAudio(played[:frames_at(10)], expected[:frames_at(10)])
        pipeline.seek(int(2.5 * SECOND))
        data, first = pipeline.pull()
        self.assertEqual(first, int(2.5 * SECOND))
        self.assertSameAudio(data, expected[frames_at(2.5):])

    def test_segment_seek_ends_in_segment_done(self):
        song = song_path("tidepools.qtn")
        expected = self.render(song)
        pipeline = self.appsink_pipeline(song)
        pipeline.pause()
        pipeline.seek(3 * SECOND, 7 * SECOND, segment=True)
        pipeline.play()
        done = pipeline.wait(Gst.MessageType.SEGMENT_DONE)
        self.assertEqual(done.parse_segment_done(), (Gst.Format.TIME, 7 * SECOND))
        self.assertSameAudio(pipeline.drain(), expected[frames_at(3):frames_at(7)])

    def test_seek_at_another_rate(self):
        song = song_path("first_light.qtn")
        expected = self.reference(song, 44100)
        pipeline = self.appsink_pipeline(song, caps="audio/x-raw,rate=44100")
        pipeline.pause()
        pipeline.seek(5 * SECOND)
        pipeline.play()
        data, first = pipeline.pull()
        self.assertEqual(first, 5 * SECOND)
        self.assertSameAudio(data, expected[frames_at(5, 44100):])

    def test_properties_changed_while_playing_hold_after_a_seek(self):
        song = song_path("night_drive.qtn")
        expected = self.render(song, "--mute", "1,3", "--preset", "1", "--fold-pulse")
        pipeline = self.appsink_pipeline(song)
        pipeline.play()
        pipeline.pull(frames=RATE)
        decoder = pipeline.element("dec")
        decoder.set_property("mute", 5)
        decoder.set_property("preset", 1)
        decoder.set_property("fold-pulse", True)
        pipeline.seek(5 * SECOND)
        data, _ = pipeline.pull()
        self.assertSameAudio(data, expected[frames_at(5):])


class Queries(gstcase.Case):
    def test_duration_and_position_in_time(self):
        song = song_path("harbour_lights.qtn")
        for loops in (0, 1, 2):
            with self.subTest(loops=loops):
                frames = len(self.render(song, "--loops", str(loops))) // FRAME_BYTES
                pipeline = gstdrive.Pipeline(self, f"filesrc location={song} ! qtndec name=dec loops={loops} "
                                                   f"! fakesink sync=false")
                pipeline.pause()
                self.assertEqual(pipeline.pipeline.query_duration(Gst.Format.TIME), (True, frames * SECOND // RATE))
                source = pipeline.element("dec").get_static_pad("src")
                self.assertEqual(source.query_duration(Gst.Format.DEFAULT), (True, frames))
                seeking = Gst.Query.new_seeking(Gst.Format.TIME)
                self.assertTrue(source.query(seeking))
                self.assertEqual(seeking.parse_seeking(), (Gst.Format.TIME, True, 0, frames * SECOND // RATE))
                pipeline.play()
                pipeline.wait(Gst.MessageType.EOS)
                self.assertEqual(source.query_position(Gst.Format.TIME), (True, frames * SECOND // RATE))
                pipeline.close()

    def test_endless_play_has_no_duration(self):
        song = song_path("tidepools.qtn")
        seconds = 100  # past the end of a play once round the loop (74.7 s)
        expected = self.render(song, "--seconds", str(seconds))
        self.assertGreater(len(expected), len(self.render(song)))
        pipeline = gstdrive.Pipeline(self, f"filesrc location={song} ! qtndec name=dec loops=-1 "
                                           f"! appsink name=sink sync=false")
        pipeline.pause()
        self.assertFalse(pipeline.pipeline.query_duration(Gst.Format.TIME)[0])
        pipeline.play()
        data, _ = pipeline.pull(frames=seconds * RATE)
        self.assertSameAudio(data[:len(expected)], expected)


class Tags(gstcase.Case):
    def tags(self, song):
        """The tag list qtndec sends before its first buffer."""
        pipeline = gstdrive.Pipeline(self, f"filesrc location={song} ! qtndec ! fakesink")
        pipeline.pipeline.set_state(Gst.State.PAUSED)
        tags = Gst.TagList.new_empty()
        while True:
            message = pipeline.wait(Gst.MessageType.TAG | Gst.MessageType.ASYNC_DONE)
            if message.type == Gst.MessageType.ASYNC_DONE:
                return tags
            tags = tags.merge(message.parse_tag(), Gst.TagMergeMode.APPEND)

    def test_comment_and_title(self):
        base = gstcase.read(song_path("first_light.qtn"))
        long_line = "A line that goes on without a full stop for longer than sixty characters do"
        cases = [
            # (comment bytes (CP437), title)
            (b"Night drive. Four voices.", "Night drive"),
            (b"Caf\x82 \xb0\xb1\xb2 at dusk\r\nSecond line. More.", "Caf\u00e9 \u2591\u2592\u2593 at dusk"),
            (b"First line\nsecond. line", "First line"),
            # Past 60 characters, cut between words; within one only when
            # the first word alone is longer.
            (long_line.encode(), "A line that goes on without a full stop for longer than"),
            (b"a" * 55 + b" word next", "a" * 55 + " word"),
            (b"a" * 55 + b" words", "a" * 55),
            (b"\x82" * 70 + b".", "\u00e9" * 60),
            (b"   " + b"x" * 70, "x" * 57),
            (b"  padded title   . rest", "padded title"),
        ]
        for comment, title in cases:
            with self.subTest(comment=comment):
                song = gstcase.write(self.path("song.qtn"), gstcase.with_comment(base, comment))
                tags = self.tags(song)
                self.assertEqual(tags.get_string(Gst.TAG_COMMENT), (True, comment.decode("cp437")))
                self.assertEqual(tags.get_string(Gst.TAG_TITLE), (True, title))

    def test_no_comment_no_title(self):
        for comment in (b"", b".", b"\r\nonly the second line"):
            with self.subTest(comment=comment):
                base = gstcase.read(song_path("first_light.qtn"))
                song = gstcase.write(self.path("song.qtn"), gstcase.with_comment(base, comment))
                tags = self.tags(song)
                self.assertFalse(tags.get_string(Gst.TAG_TITLE)[0])
                self.assertEqual(tags.get_string(Gst.TAG_COMMENT)[0], bool(comment))


class TypeFinding(gstcase.Case):
    def test_songs_are_found_by_their_header(self):
        song = gstcase.read(song_path("tidepools.qtn"))
        possible, likely, nearly, certain = (Gst.TypeFindProbability.POSSIBLE, Gst.TypeFindProbability.LIKELY,
                                             Gst.TypeFindProbability.NEARLY_CERTAIN, Gst.TypeFindProbability.MAXIMUM)
        cases = [
            # (name, bytes, probability; None: not a song)
            ("a song", song, certain),
            ("its first four bytes", song[:4], nearly),
            ("bits 5 and 7 set", song[:3] + bytes([song[3] | 0xA0]) + song[4:], likely),
            ("comment past the end", gstcase.header(0x12, comment_length=100) + b"x" * 50, likely),
            ("eight voices", gstcase.header(0x18) + bytes(48 * 4), certain),
            # The magic with a voice count the player refuses, or alone: still
            # qtndec's, so that its error names the reason.
            ("no voices", gstcase.header(0x10) + bytes(48), possible),
            ("nine voices", gstcase.header(0x19) + bytes(54), possible),
            ("fifteen voices", gstcase.header(0x1F) + bytes(90), possible),
            ("three bytes", song[:3], possible),
            ("magic ORC", b"ORC" + song[3:], None),
            ("magic orb", b"orb" + song[3:], None),
            ("two bytes", song[:2], None),
        ]
        for name, data, probability in cases:
            with self.subTest(name):
                self.assertEqual(self.type_of(gstcase.write(self.path("file"), data)),
                                 ("audio/x-qtn", probability) if probability else None)

    def type_of(self, path):
        """(caps, probability) GStreamer's typefind element gives the file,
        reading it as decodebin does; None when it finds no type or another
        one than a song's."""
        pipeline = gstdrive.Pipeline(self, f"filesrc location={path} ! typefind name=find ! fakesink")
        found = []
        pipeline.element("find").connect("have-type", lambda _, probability, caps: found.append(
            (caps.to_string(), Gst.TypeFindProbability(probability))))
        pipeline.pipeline.set_state(Gst.State.PAUSED)
        pipeline.bus.timed_pop_filtered(gstdrive.WAIT, Gst.MessageType.ASYNC_DONE | Gst.MessageType.ERROR)
        pipeline.close()
        return found[0] if found and found[0][0] == "audio/x-qtn" else None

if __name__ == "__main__":
    unittest.main()
