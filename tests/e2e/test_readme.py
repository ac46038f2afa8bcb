"""The README's examples work as written: the files they name are there or
made by an example before, the programs are where it says, and the C example
builds with its own command line against an installed prefix and runs."""

import os
import re
import shutil
import subprocess
import unittest

from harness import SOURCE, Case

BUILD = os.environ.get("RODIZAR_BUILD", os.path.join(SOURCE, "build"))


def readme():
    with open(os.path.join(SOURCE, "README.md")) as f:
        return f.read()


class Readme(Case):
    def test_the_programs_and_songs_named_are_there(self):
        text = readme()
        path_line = re.search(r"^    export PATH=(\S+):\$PATH$", text, re.M)
        self.assertIsNotNone(path_line, "no line putting the build on the path")
        # Run from the top of the source tree, whose build/ the line names.
        folders = [p.replace("$PWD", SOURCE) for p in path_line.group(1).split(":")]
        for program in ("rodizar", "qtntool", "qtnplay"):
            with self.subTest(program):
                self.assertTrue(any(os.access(os.path.join(f, program), os.X_OK) for f in folders), folders)
        # Every song an example reads is a demo song (or a file an earlier example wrote).
        written = set()
        for line in re.findall(r"^    ((?:rodizar|qtntool|qtnplay|gst-\S+) .*)$", text, re.M):
            for name in re.findall(r"(?:location=)?(\S+\.qtn)\b", line.split("#")[0]):
                name = name.split("=", 1)[-1]
                if "*" in name or name in written:
                    continue
                if re.match(r"qtntool (pack|unpack|convert|import-midi)\b", line) and line.split("#")[0].split()[-1] == name:
                    written.add(name)
                    continue
                with self.subTest(line=line, name=name):
                    self.assertTrue(os.path.isfile(os.path.join(SOURCE, name)), f"{name} in: {line}")

    def test_the_c_example_builds_and_runs_as_written(self):
        text = readme()
        code = re.search(r"^```c\n(.*?)^```$", text, re.M | re.S).group(1)
        comment = code.split("*/", 1)[0]
        build_line = " ".join(part.strip(" *\\") for part in
                              re.search(r"^ \*   (cc .*?)\n \*   \./", comment, re.M | re.S).group(1).split("\n"))
        run_line = re.search(r"^ \*   (\./play10 .*?) > out\.raw", comment, re.M).group(1)
        prefix = os.path.join(self.session.dir, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True, timeout=300)
        pc = next(os.path.join(d, f) for d, _, files in os.walk(prefix) for f in files if f == "qtn.pc")
        work = os.path.join(self.session.dir, "work")
        os.mkdir(work)
        shutil.copytree(os.path.join(SOURCE, "songs"), os.path.join(work, "songs"))
        with open(os.path.join(work, "play10.c"), "w") as f:
            f.write(code)
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc))
        env.pop("LD_LIBRARY_PATH", None)
        built = subprocess.run(["sh", "-c", build_line], cwd=work, env=env, capture_output=True, timeout=120)
        self.assertEqual(built.returncode, 0, built.stderr)
        ran = subprocess.run(["sh", "-c", run_line], cwd=work, env=env, capture_output=True, timeout=120)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(len(ran.stdout), 10 * 48000 * 4)


if __name__ == "__main__":
    unittest.main()
