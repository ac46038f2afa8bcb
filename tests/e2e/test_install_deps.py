"""The package step (tools/install_deps.sh, as `make deps` runs it): nothing
to do once every package is there, and a dpkg lock held by another package
manager named, with how long apt will wait for it."""

import fcntl
import os
import subprocess
import time
import unittest

from harness import SOURCE, Case

SCRIPT = os.path.join(SOURCE, "tools", "install_deps.sh")
LOCK = "/var/lib/dpkg/lock-frontend"


@unittest.skipUnless(os.geteuid() == 0, "the package step installs only as root")
class InstallDeps(Case):
    def hold_lock(self):
        """Takes dpkg's front-end lock as apt does (a POSIX write lock)."""
        fd = os.open(LOCK, os.O_RDWR | os.O_CREAT, 0o640)
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return fd

    def test_nothing_to_do_when_installed_even_with_the_lock_held(self):
        fd = self.hold_lock()
        try:
            result = subprocess.run(["sh", SCRIPT, "make", "coreutils"], capture_output=True, timeout=60)
        finally:
            os.close(fd)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_a_held_lock_is_named_with_the_wait(self):
        # A package no archive has: the step gets as far as apt's install,
        # which names the package, not the lock.
        fd = self.hold_lock()
        process = self.session.spawn(["sh", SCRIPT, "make", "rodizar-no-such-package"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, APT_LOCK_WAIT="600"))
        try:
            time.sleep(1)
        finally:
            os.close(fd)
        out, err = process.communicate(timeout=600)
        err = err.decode()
        self.assertIn(f"Waiting up to 600 s for the package lock ({LOCK}), held by process {os.getpid()}", err)
        self.assertNotIn("Could not get lock", err)
        self.assertIn("rodizar-no-such-package", err)
        self.assertNotEqual(process.returncode, 0)


if __name__ == "__main__":
    unittest.main()
