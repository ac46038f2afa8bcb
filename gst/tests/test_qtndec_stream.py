"""qtndec as gst-launch-1.0, gst-inspect-1.0 and gst-discoverer-1.0 meet it:
its stream is `qtntool render --raw` byte for byte, with each property as
the render option of the same name; playbin finds a song by its content; a
rate other than the player's is the engine's own rendering at that rate."""

import os
import sys
import unittest

import gstcase
from gstcase import RATE, FRAME_BYTES, song_path


class Inspect(gstcase.Case):
    def test_element_and_properties_are_listed(self):
        status, out, err = self.run_process(["gst-inspect-1.0", "qtndec"])
        self.assertEqual(status, 0, err)
        text = out.decode()
        self.assertRegex(text, r"Rank\s+primary")
        self.assertRegex(text, r"Klass\s+Codec/Decoder/Audio")
        self.assertRegex(text, r"audio/x-qtn")
        self.assertRegex(text, r"format: S16LE[\s\S]*channels: 2[\s\S]*rate: \[ 8000, 192000 \]")
        for name, default in (("loops", "Default: 1"), ("mute", "Default: 0"), ("fold-pulse", "Default: false"),
                              ("preset", "Default: -1")):
            with self.subTest(name):
                self.assertRegex(text, rf"\n  {name}\s+:[^\n]*\n[^\n]*\n[^\n]*{default}")

    def test_plugin_holds_the_type_finder(self):
        status, out, err = self.run_process(["gst-inspect-1.0", "qtn"])
        self.assertEqual(status, 0, err)
        text = out.decode()
        self.assertIn("qtndec: QTN song decoder", text)
        self.assertIn("audio/x-qtn: qtn", text)
        self.assertRegex(text, r"\n  License\s+MIT/X11\n")


class Stream(gstcase.Case):
    SONGS = ["carousel.qtn", "eight_lanes.qtn", "first_light.qtn", "harbour_lights.qtn", "night_drive.qtn",
             "tidepools.qtn"]

    def test_every_song_is_the_render(self):
        songs = [song_path(name) for name in self.SONGS]
        songs.append(os.path.join(gstcase.PACKED, "tune4_packed.qtn"))
        for song in songs:
            with self.subTest(os.path.basename(song)):
                self.assertSameAudio(self.decode(song), self.render(song))

    def test_properties_are_the_render_options(self):
        song = song_path("night_drive.qtn")
        plain = self.render(song)
        cases = [
            (["mute=5"], ["--mute", "1,3"]),
            (["mute=0x8"], ["--mute", "4"]),
            (["fold-pulse=true"], ["--fold-pulse"]),
            (["preset=1"], ["--preset", "1"]),
            (["preset=2"], ["--preset", "2"]),
            (["loops=0"], ["--loops", "0"]),
            (["loops=3"], ["--loops", "3"]),
            (["mute=2", "fold-pulse=true", "preset=1", "loops=0"],
             ["--mute", "2", "--fold-pulse", "--preset", "1", "--loops", "0"]),
        ]
        for properties, options in cases:
            with self.subTest(" ".join(properties)):
                expected = self.render(song, *options)
                self.assertTrue(expected != plain, "the option changes nothing: a weak case")
                self.assertSameAudio(self.decode(song, *properties), expected)

    def test_playbin_finds_a_song_by_its_content(self):
        song = song_path("eight_lanes.qtn")
        data = gstcase.read(song)
        expected = self.render(song)
        # Bits 5 and 7 of the flags are not read: the song is the same.
        cases = [("song", data), ("song.ogg", data), ("unread-bits", data[:3] + bytes([data[3] | 0xA0]) + data[4:])]
        for name, content in cases:
            with self.subTest(name):
                path = gstcase.write(self.path(name), content)
                out = self.path("playbin.raw")
                status, _, err = self.launch("playbin", f"uri=file://{path}", f"audio-sink=filesink location={out}")
                self.assertEqual(status, 0, err)
                self.assertClean(err)
                self.assertSameAudio(gstcase.read(out), expected)

    def test_other_rates_are_rendered_natively(self):
        song = song_path("tidepools.qtn")
        self.assertSameAudio(self.reference(song, RATE, loops=0), self.render(song, "--loops", "0"))
        for rate in (8000, 22050, 44100, 96000, 192000):
            with self.subTest(rate=rate):
                got = self.decode(song, "loops=0", caps=f"audio/x-raw,rate={rate}")
                expected = self.reference(song, rate, loops=0)
                self.assertGreater(len(expected), 30 * rate * FRAME_BYTES)
                self.assertSameAudio(got, expected)

    def test_the_rate_nearest_the_players_is_taken(self):
        song = song_path("first_light.qtn")
        for caps, rate in (("rate=[8000,44100]", 44100), ("rate=[50000,96000]", 50000), ("rate={32000,48000}", 48000)):
            with self.subTest(caps):
                got = self.decode(song, "loops=0", caps=f"audio/x-raw,{caps}")
                self.assertSameAudio(got, self.reference(song, rate, loops=0))


class Concurrency(gstcase.Case):
    # Two songs at once in one process, as a playlist preparing the next song
    # or a discoverer beside a player has them: each decoder's player is its own.
    def test_two_songs_at_once_are_each_their_render(self):
        songs = [song_path("tidepools.qtn"), song_path("carousel.qtn")]
        outs = [self.path("one.raw"), self.path("two.raw")]
        pipeline = []
        for song, out in zip(songs, outs):
            pipeline += ["filesrc", f"location={song}", "!", "qtndec", "!", "filesink", f"location={out}"]
        status, _, _ = self.run_process([sys.executable, os.path.join(gstcase.HERE, "gstrun.py"), *pipeline])
        self.assertEqual(status, 0)
        for song, out in zip(songs, outs):
            self.assertSameAudio(gstcase.read(out), self.render(song))


class Install(gstcase.Case):
    def test_installed_plugin_plays_on_its_own(self):
        prefix = self.path("prefix")
        status, _, err = self.run_process(["cmake", "--install", gstcase.BUILD, "--prefix", prefix,
                                           "--component", "gstreamer"])
        self.assertEqual(status, 0, err)
        # The folder under the prefix is the one the system's GStreamer uses
        # under its own.
        status, out, err = self.run_process(["pkg-config", "--variable=pluginsdir", "gstreamer-1.0"])
        self.assertEqual(status, 0, err)
        system = out.decode().strip()
        status, out, err = self.run_process(["pkg-config", "--variable=prefix", "gstreamer-1.0"])
        folder = os.path.join(prefix, os.path.relpath(system, out.decode().strip()))
        self.assertEqual(os.listdir(folder), ["libgstqtn.so"])
        plugin = os.path.join(folder, "libgstqtn.so")

        # It needs no libqtn, and exports only the plugin's entry points.
        status, out, err = self.run_process(["ldd", plugin])
        self.assertEqual(status, 0, err)
        self.assertNotIn("libqtn", out.decode())
        status, out, err = self.run_process(["nm", "-D", "--defined-only", plugin])
        self.assertEqual(sorted(line.split()[-1] for line in out.decode().splitlines()),
                         ["gst_plugin_qtn_get_desc", "gst_plugin_qtn_register"])

        env = dict(os.environ, GST_PLUGIN_PATH=folder)
        status, out, err = self.run_process(["gst-inspect-1.0", "qtndec"], env=env)
        self.assertEqual(status, 0, err)
        self.assertRegex(out.decode(), rf"Filename\s+{plugin}\n")
        song = song_path("first_light.qtn")
        out = self.path("out.raw")
        status, _, err = self.launch("filesrc", f"location={song}", "!", "qtndec", "!", "filesink",
                                     f"location={out}", env=env)
        self.assertEqual(status, 0, err)
        self.assertSameAudio(gstcase.read(out), self.render(song))


class Discoverer(gstcase.Case):
    def test_duration_and_comment(self):
        base = gstcase.read(song_path("harbour_lights.qtn"))
        comment = b"Harbour Lights \x96 caf\x82 by the water \xb0\xb1\xb2.\r\nSecond line"
        song = gstcase.write(self.path("harbour"), gstcase.with_comment(base, comment))
        frames = len(self.render(song)) // FRAME_BYTES
        nanoseconds = frames * 1_000_000_000 // RATE
        duration = "%d:%02d:%02d.%09d" % (nanoseconds // 3_600_000_000_000, nanoseconds // 60_000_000_000 % 60,
                                          nanoseconds // 1_000_000_000 % 60, nanoseconds % 1_000_000_000)

        status, out, err = self.run_process(["gst-discoverer-1.0", "-v", song])
        self.assertEqual(status, 0, err)
        text = out.decode("utf-8")
        self.assertIn(f"Duration: {duration}\n", text)
        self.assertIn(f"comment: {comment.decode('cp437')}\n", text)
        self.assertIn("title: Harbour Lights \u00fb caf\u00e9 by the water \u2591\u2592\u2593\n", text)


if __name__ == "__main__":
    unittest.main()
