"""libqtn as a C program meets it: installed into a prefix, found through
pkg-config, the README's example compiled as C11 with warnings as errors."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["RODIZAR_SOURCE"]
BUILD = os.environ["RODIZAR_BUILD"]
QTNTOOL = os.environ["QTNTOOL_BIN"]
SONG = os.path.join(SOURCE, "songs", "night_drive.qtn")


def readme_example():
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    section = text.split("## Using the library", 1)[1]
    return re.search(r"```c\n(.*?)```", section, re.S).group(1)


class InstalledLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.prefix = os.path.join(cls.work, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       capture_output=True, timeout=120)
        libdirs = [os.path.join(root) for root, _, files in os.walk(cls.prefix) if "qtn.pc" in files]
        assert libdirs, "qtn.pc was not installed"
        cls.env = dict(os.environ, PKG_CONFIG_PATH=libdirs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def pkg_config(self, *args):
        return subprocess.run(["pkg-config", *args, "qtn"], env=self.env, check=True,
                              capture_output=True, text=True).stdout.split()

    def test_readme_example_renders_what_qtntool_renders(self):
        source = os.path.join(self.work, "play10.c")
        with open(source, "w") as f:
            f.write(readme_example())
        program = os.path.join(self.work, "play10")
        subprocess.run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", source,
                        *self.pkg_config("--cflags", "--libs"), "-o", program],
                       check=True, timeout=120)
        libdir = self.pkg_config("--variable=libdir")[0]
        out = subprocess.run([program, SONG], env=dict(self.env, LD_LIBRARY_PATH=libdir),
                             check=True, capture_output=True, timeout=60).stdout
        expected = os.path.join(self.work, "expected.raw")
        subprocess.run([QTNTOOL, "render", "--raw", "--seconds", "10", SONG, expected],
                       check=True, timeout=60)
        with open(expected, "rb") as f:
            self.assertEqual(out, f.read())

    def test_static_library_links_on_its_own(self):
        source = os.path.join(self.work, "static.c")
        with open(source, "w") as f:
            f.write(readme_example())
        program = os.path.join(self.work, "play10_static")
        libdir = self.pkg_config("--variable=libdir")[0]
        subprocess.run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", source,
                        *self.pkg_config("--cflags"), os.path.join(libdir, "libqtn.a"),
                        *[f for f in self.pkg_config("--static", "--libs-only-l") if f != "-lqtn"],
                        "-o", program],
                       check=True, timeout=120)
        out = subprocess.run([program, SONG], check=True, capture_output=True, timeout=60).stdout
        self.assertEqual(len(out), 10 * 48000 * 4)

    def test_only_the_api_is_exported_under_a_soname(self):
        libdir = self.pkg_config("--variable=libdir")[0]
        library = os.path.join(libdir, "libqtn.so.1")
        self.assertTrue(os.path.exists(library))
        symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                                 capture_output=True, text=True).stdout.split("\n")
        names = [line.split()[-1].split("@")[0] for line in symbols if line.strip()]
        names = [n for n in names if n != "QTN_1"]  # the version node
        self.assertIn("qtn_player_render", names)
        self.assertEqual([n for n in names if not n.startswith("qtn_")], [])
        soname = subprocess.run(["objdump", "-p", library], check=True, capture_output=True, text=True).stdout
        self.assertRegex(soname, r"SONAME\s+libqtn\.so\.1\b")


if __name__ == "__main__":
    unittest.main()
