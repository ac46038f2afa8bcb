"""The package step (tools/install_deps.sh, as `make deps` runs it), against
a package manager of the test's own: nothing to do once every package is
there, a lock held by another package manager named with how long apt will
wait for it, a package no archive has refused. The machine's own packages
and dpkg's lock are never touched. And `make test`, whose failed step names
the steps it leaves unrun."""

import fcntl
import os
import subprocess
import unittest

from harness import SOURCE, Case

SCRIPT = os.path.join(SOURCE, "tools", "install_deps.sh")

# dpkg-query and apt-get as the script uses them, over two lists in their
# folder: the packages installed and those the archive has.
FAKE_DPKG_QUERY = """#!/bin/sh
package=$(eval echo \\${$#})
grep -qx "$package" "$(dirname "$0")/installed" 2>/dev/null || exit 1
printf 'install ok installed'
"""
FAKE_APT_GET = """#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/apt.log"
installing=
for word in "$@"; do
  case "$word" in
    install) installing=1 ;;
    -*|*=*|update) ;;
    *) if [ -n "$installing" ]; then
         grep -qx "$word" "$here/archive" || { echo "E: Unable to locate package $word" >&2; exit 100; }
         echo "$word" >> "$here/installed"
       fi ;;
  esac
done
"""


@unittest.skipUnless(os.geteuid() == 0, "the package step installs only as root")
class InstallDeps(Case):
    def setUp(self):
        super().setUp()
        self.fake = os.path.join(self.session.dir, "fake")
        os.mkdir(self.fake)
        for name, text in (("dpkg-query", FAKE_DPKG_QUERY), ("apt-get", FAKE_APT_GET)):
            path = os.path.join(self.fake, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.write("installed", ["make", "coreutils"])
        self.write("archive", ["make", "coreutils", "libfoo-dev"])
        self.lock = os.path.join(self.session.dir, "lock-frontend")

    def write(self, name, lines):
        with open(os.path.join(self.fake, name), "w") as f:
            f.write("".join(line + "\n" for line in lines))

    def read(self, name):
        path = os.path.join(self.fake, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def hold_lock(self):
        """Takes the lock as apt takes dpkg's (a POSIX write lock)."""
        fd = os.open(self.lock, os.O_RDWR | os.O_CREAT, 0o640)
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.addCleanup(os.close, fd)

    def step(self, *packages):
        env = dict(os.environ, APT_GET=os.path.join(self.fake, "apt-get"),
                   DPKG_QUERY=os.path.join(self.fake, "dpkg-query"), DPKG_LOCK=self.lock, APT_LOCK_WAIT="600")
        return subprocess.run(["sh", SCRIPT, *packages], capture_output=True, env=env, timeout=60)

    def test_nothing_to_do_when_installed_even_with_the_lock_held(self):
        self.hold_lock()
        result = self.step("make", "coreutils")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.read("apt.log"), [])

    def test_a_held_lock_is_named_with_the_wait_and_the_missing_are_installed(self):
        self.hold_lock()
        result = self.step("make", "libfoo-dev")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), "Installing: libfoo-dev\n")
        self.assertRegex(result.stderr.decode(),
                         rf"^Waiting up to 600 s for the package lock \({self.lock}\), held by process "
                         rf"{os.getpid()} \(python[0-9.]*\)\.\.\.\n$")
        self.assertEqual(self.read("apt.log"), [
            "-o DPkg::Lock::Timeout=600 update -qq",
            "-o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends libfoo-dev",
        ])
        self.assertEqual(self.read("installed"), ["make", "coreutils", "libfoo-dev"])
        # Run again, it does nothing.
        again = self.step("make", "libfoo-dev")
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, b"", b""))
        self.assertEqual(len(self.read("apt.log")), 2)

    def test_a_package_no_archive_has(self):
        result = self.step("make", "rodizar-no-such-package")
        self.assertNotEqual(result.returncode, 0)
        err = result.stderr.decode()
        self.assertIn("E: Unable to locate package rodizar-no-such-package", err)
        self.assertNotIn("Waiting", err)   # nobody holds the lock
        self.assertEqual(self.read("installed"), ["make", "coreutils"])


class MakeTest(Case):
    """`make test`'s steps in order, with the build taken as done (-o build)
    and the ctest command replaced, so that nothing is built or run."""

    CASES = [
        # ctest, the later steps, exit status, what it says
        ("false", None, 2, "make test: ctest failed; not run: asan fuzz-smoke tsan web-test\n"),
        ("true", "no-such-step asan", 2, "make test: no-such-step failed; not run: asan\n"),
        ("true", "no-such-step", 2, "make test: no-such-step failed\n"),
        ("true", "", 0, ""),
    ]

    def test_a_failed_step_names_the_steps_not_run(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE")}
        for ctest, steps, status, said in self.CASES:
            with self.subTest(ctest=ctest, steps=steps):
                argv = ["make", "--no-print-directory", "-C", SOURCE, "-o", "build", "test",
                        f"BUILD_DIR={self.session.dir}", f"CTEST={ctest}"]
                if steps is not None:
                    argv.append(f"TEST_STEPS={steps}")
                result = subprocess.run(argv, capture_output=True, env=env, timeout=60)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = [line for line in result.stderr.decode().splitlines(True) if line.startswith("make test:")]
                self.assertEqual("".join(lines), said)


if __name__ == "__main__":
    unittest.main()
