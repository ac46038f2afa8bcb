"""What `make install` gives a desktop, checked in an installed tree with the
desktop's own tools: the song type by name and by magic (xdg-mime, which on
a GNOME desktop asks gio; gio through shared-mime-info's database), the
thumbnailer's command run as a file manager runs it, the .desktop files
through desktop-file-validate, and the icon."""

import configparser
import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness

BUILD = os.environ.get("RODIZAR_BUILD", os.path.join(harness.SOURCE, "build"))
SONG = os.path.join(harness.SOURCE, "songs", "tidepools.qtn")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def exec_argv(line, fields):
    """An Exec line as a file manager expands it: split by the desktop entry's
    quoting rules, each field code replaced by one whole argument."""
    return [fields.get(word, word) for word in shlex.split(line)]


class InstalledDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="rodizar-desktop-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True, capture_output=True,
                       timeout=120)
        cls.share = os.path.join(cls.prefix, "share")
        subprocess.run(["update-mime-database", os.path.join(cls.share, "mime")], check=True, capture_output=True,
                       timeout=60)
        home = os.path.join(cls.tmp.name, "home")
        os.makedirs(os.path.join(home, ".local", "share"))
        # Only the installed tree and the system's own types; no user's.
        cls.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                       XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_DIRS=cls.share + ":/usr/share",
                       PATH=os.path.join(cls.prefix, "bin") + ":" + os.environ.get("PATH", ""), GIO_USE_VFS="local")
        cls.env.pop("XDG_CURRENT_DESKTOP", None)
        cls.files = os.path.join(cls.tmp.name, "files")
        os.makedirs(cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def place(self, name, source=SONG):
        path = os.path.join(self.files, name)
        if isinstance(source, bytes):
            with open(path, "wb") as f:
                f.write(source)
        else:
            shutil.copyfile(source, path)
        return path

    def filetype(self, path, env=None):
        # xdg-mime on GNOME asks `gio info`, which reads shared-mime-info's
        # database; without a known desktop it asks file(1), which does not.
        env = dict(env or self.env, XDG_CURRENT_DESKTOP="GNOME")
        result = subprocess.run(["xdg-mime", "query", "filetype", path], capture_output=True, text=True,
                                env=env, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def content_type(self, path):
        result = subprocess.run(["gio", "info", "-a", "standard::content-type", path], capture_output=True,
                                text=True, env=self.env, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.split("standard::content-type:")[1].split()[0]

    def test_songs_are_known_by_name_in_any_case_and_by_magic(self):
        with open(SONG, "rb") as f:
            song = f.read()
        cases = [("song.qtn", song, "audio/x-qtn"), ("LOUD.QTN", song, "audio/x-qtn"),
                 ("Mixed.Qtn", song, "audio/x-qtn"),
                 ("renamed", song, "audio/x-qtn"),              # no name to go by: the magic
                 ("renamed.data", song, "audio/x-qtn"),
                 ("almost", b"ORC" + song[3:], None),           # one letter off the magic
                 ("notes", b"just some text\n", "text/plain")]
        for name, data, expected in cases:
            with self.subTest(name=name):
                path = self.place(name, data)
                found = self.filetype(path)
                self.assertEqual(found, self.content_type(path))
                if expected is None:
                    self.assertNotEqual(found, "audio/x-qtn")
                else:
                    self.assertEqual(found, expected)
        # The check can fail: without the installed tree a renamed song is
        # not known.
        bare = dict(self.env, XDG_DATA_DIRS="/usr/share")
        self.assertNotEqual(self.filetype(self.place("renamed2", song), env=bare), "audio/x-qtn")

    def test_the_type_is_the_one_the_plugin_gives(self):
        tree = ElementTree.parse(os.path.join(self.share, "mime", "packages", "rodizar.xml"))
        ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
        types = [t.get("type") for t in tree.getroot().findall(ns + "mime-type")]
        self.assertEqual(types, ["audio/x-qtn"])
        with open(os.path.join(harness.SOURCE, "gst", "gstqtn.c")) as f:
            self.assertIn('gst_type_find_register(plugin, "audio/x-qtn"', f.read())

    def test_the_thumbnailer_runs_as_a_file_manager_runs_it(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(self.share, "thumbnailers", "rodizar.thumbnailer"))
        section = entry["Thumbnailer Entry"]
        self.assertEqual(section["MimeType"].rstrip(";").split(";"), ["audio/x-qtn"])
        self.assertIsNotNone(shutil.which(section["TryExec"], path=self.env["PATH"]))
        self.assertTrue(shutil.which(section["TryExec"], path=self.env["PATH"]).startswith(self.prefix))
        for size in (128, 256, 512):
            with self.subTest(size=size):
                # A name with a space, and an output named as the thumbnail
                # cache names them; the renamed song is known by magic alone.
                source = self.place(f"my song {size}", SONG)
                out = os.path.join(self.files, f"thumb-{size}.png")
                argv = exec_argv(section["Exec"], {"%i": source, "%o": out, "%s": str(size),
                                                   "%u": "file://" + source})
                result = subprocess.run(argv, capture_output=True, env=self.env, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(png_size(out), (size, size))
        # A file that is not a song gets no thumbnail and an error status.
        out = os.path.join(self.files, "none.png")
        argv = exec_argv(section["Exec"], {"%i": self.place("bad.qtn", b"ORB\x09"), "%o": out, "%s": "128"})
        result = subprocess.run(argv, capture_output=True, env=self.env, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(out))

    def test_desktop_files_validate_and_open_songs(self):
        for name, program in (("rodizar.desktop", "rodizar"), ("qtnplay.desktop", "qtnplay")):
            with self.subTest(name=name):
                path = os.path.join(self.share, "applications", name)
                result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                entry.read(path)
                section = entry["Desktop Entry"]
                self.assertEqual(section["MimeType"].rstrip(";").split(";"), ["audio/x-qtn"])
                self.assertEqual(shlex.split(section["Exec"])[0], program)
                self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK))
                self.assertEqual(section["Icon"], "rodizar")
        # Both are offered for a song.
        result = subprocess.run(["xdg-mime", "query", "default", "audio/x-qtn"], capture_output=True, text=True,
                                env=dict(self.env, XDG_CURRENT_DESKTOP="GNOME"), timeout=30)
        self.assertIn(result.stdout.strip(), ("rodizar.desktop", "qtnplay.desktop"))

    def test_the_icon_is_installed_for_the_programs_and_the_type(self):
        hicolor = os.path.join(self.share, "icons", "hicolor")
        for name in ("apps/rodizar", "mimetypes/audio-x-qtn"):
            with self.subTest(name=name):
                root = ElementTree.parse(os.path.join(hicolor, "scalable", name + ".svg")).getroot()
                self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                self.assertEqual(root.get("viewBox"), "0 0 64 64")
                for size in (48, 256):
                    self.assertEqual(png_size(os.path.join(hicolor, f"{size}x{size}", name + ".png")), (size, size))


if __name__ == "__main__":
    unittest.main()
