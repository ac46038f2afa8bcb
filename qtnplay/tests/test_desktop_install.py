"""What `make install` (cmake --install) leaves a desktop, in a home of the
case's own: a user's install compiles the applications' cache and the type
database, and makes the window player, not qtnplay, the default for songs,
as xdg-mime and gio see it; a staged install (DESTDIR, for a package)
leaves the caches and the defaults to the package."""

import os
import subprocess
import tempfile
import unittest

import terminal  # noqa: F401  (puts the shared harness on the path)
import harness

BUILD = os.environ.get("RODIZAR_BUILD", os.path.join(harness.SOURCE, "build"))
DESKTOPS = ["", "GNOME", "KDE", "XFCE"]


class DesktopInstall(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="qtnplay-install-")
        self.addCleanup(tmp.cleanup)
        self.home = os.path.join(tmp.name, "home")
        self.stage = os.path.join(tmp.name, "stage")
        self.prefix = os.path.join(self.home, ".local")
        self.applications = os.path.join(self.prefix, "share", "applications")
        os.makedirs(os.path.join(self.home, ".config"))
        # Only this home and the system's own files; the programs as a user's
        # PATH finds them after the install.
        self.env = {"PATH": os.path.join(self.prefix, "bin") + ":/usr/bin:/bin", "HOME": self.home,
                    "XDG_DATA_HOME": os.path.join(self.prefix, "share"),
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"), "XDG_DATA_DIRS": "/usr/share",
                    "XDG_CONFIG_DIRS": "/etc/xdg", "GIO_USE_VFS": "local", "LANG": "C.UTF-8"}

    def install(self, prefix, destdir=None):
        env = dict(self.env, DESTDIR=destdir) if destdir else self.env
        result = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True,
                                env=env, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)

    def default_for_songs(self, desktop):
        env = dict(self.env, XDG_CURRENT_DESKTOP=desktop) if desktop else self.env
        result = subprocess.run(["xdg-mime", "query", "default", "audio/x-qtn"], capture_output=True, text=True,
                                env=env, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def gio_mime(self):
        result = subprocess.run(["gio", "mime", "audio/x-qtn"], capture_output=True, text=True, env=self.env,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_a_users_install_makes_the_window_player_the_default(self):
        self.install(self.prefix)
        # The applications' cache and the type database, compiled.
        with open(os.path.join(self.applications, "mimeinfo.cache")) as f:
            cache = f.read()
        self.assertIn("audio/x-qtn=", cache)
        listed = cache.split("audio/x-qtn=")[1].split("\n")[0].rstrip(";").split(";")
        self.assertEqual(sorted(listed), ["qtnplay.desktop", "rodizar.desktop"])
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "share", "mime", "mime.cache")))
        for desktop in DESKTOPS:
            with self.subTest(desktop=desktop or "none"):
                self.assertEqual(self.default_for_songs(desktop), "rodizar.desktop")
        # gio: the window player first, qtnplay still offered.
        shown = self.gio_mime()
        self.assertIn("Default application for \u201caudio/x-qtn\u201d: rodizar.desktop\n", shown)
        self.assertIn("\tqtnplay.desktop\n", shown.split("Registered applications:")[1])

    def test_a_choice_already_made_stays(self):
        os.makedirs(self.applications)
        chosen = ("[Added Associations]\ntext/plain=other.desktop;\n\n"
                  "[Default Applications]\ntext/plain=other.desktop;\naudio/x-qtn=qtnplay.desktop;\n")
        listing = os.path.join(self.applications, "mimeapps.list")
        with open(listing, "w") as f:
            f.write(chosen)
        self.install(self.prefix)
        with open(listing) as f:
            self.assertEqual(f.read(), chosen)
        self.assertEqual(self.default_for_songs(""), "qtnplay.desktop")

    def test_other_defaults_are_kept_beside_the_new_one(self):
        os.makedirs(self.applications)
        listing = os.path.join(self.applications, "mimeapps.list")
        with open(listing, "w") as f:
            f.write("[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\n"
                    "text/plain=other.desktop;")
        self.install(self.prefix)
        with open(listing) as f:
            self.assertEqual(f.read(), "[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\n"
                                       "audio/x-qtn=rodizar.desktop;\ntext/plain=other.desktop;")
        self.assertEqual(self.default_for_songs(""), "rodizar.desktop")

    def test_a_staged_install_leaves_caches_and_defaults_to_the_package(self):
        self.install("/usr", destdir=self.stage)
        share = os.path.join(self.stage, "usr", "share")
        self.assertTrue(os.path.exists(os.path.join(share, "applications", "rodizar.desktop")))
        for made in ("applications/mimeinfo.cache", "applications/mimeapps.list", "mime/mime.cache"):
            with self.subTest(made):
                self.assertFalse(os.path.exists(os.path.join(share, made)))


if __name__ == "__main__":
    unittest.main()
