"""rodizar keeps its state in objects its entry point owns: the built binary
defines no writable data of the project's own, and the window program's
sources reach the engine through qtn.h alone."""

import os
import re
import subprocess
import unittest

import harness

# What the toolchain puts into every program, not the project: the C start
# files' and linker's own symbols, and copies of shared-library data the
# program refers to (named with their library's version, NAME@VERSION).
TOOLCHAIN = {"__bss_start", "_edata", "_end", "__data_start", "data_start", "__dso_handle",
             "completed.0", "__TMC_END__"}
# Writable data: .bss and .data, local or global, and the GNU unique
# objects C++ inline variables become.
WRITABLE = set("bBdDu")
# The SDL glue needs none: the surface and the last event are held by the
# window object, the audio callback gets its engine as userdata.
ALLOWED = set()


def writable_symbols(binary):
    listing = subprocess.run(["nm", "-C", "--defined-only", binary], check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        parts = line.split(None, 2)
        if len(parts) != 3 or parts[1] not in WRITABLE:
            continue
        name = parts[2]
        if name in TOOLCHAIN or "@" in name:
            continue
        found.append(name)
    return found


class ProgramData(unittest.TestCase):
    def test_rodizar_defines_no_writable_data(self):
        found = [name for name in writable_symbols(harness.RODIZAR) if name not in ALLOWED]
        self.assertEqual(found, [])

    def test_the_check_sees_writable_data(self):
        # The listing this check reads does name a program's writable
        # variables: nm on one that has some finds them.
        build = os.environ.get("RODIZAR_BUILD", os.path.join(harness.SOURCE, "build"))
        sample = os.path.join(build, "tests", "unit_console")
        if not os.path.exists(sample):
            self.skipTest("unit_console is not built")
        self.assertIn("testConsole", writable_symbols(sample))

    def test_window_program_sources_include_no_engine_headers_and_nothing_from_above(self):
        engine_header = re.compile(r'#include\s+"(libqtn/|song/|synth/|qtn_engine\.h)')
        # The program's top (app/) is included by nothing below it.
        top_header = re.compile(r'#include\s+"app/')
        offenders = []
        folders = ["app", "console", "player", "selector", "failure"]
        files = [os.path.join(harness.SOURCE, "web", "src", "player_glue.cpp"),
                 os.path.join(harness.SOURCE, "web", "tools", "screen_ref.cpp"),
                 os.path.join(harness.SOURCE, "tests", "tools", "render_screen.cpp")]
        for folder in folders:
            for name in sorted(os.listdir(os.path.join(harness.SOURCE, folder))):
                files.append(os.path.join(harness.SOURCE, folder, name))
        for path in files:
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    below_top = os.path.relpath(path, harness.SOURCE).split(os.sep)[0] != "app"
                    if engine_header.search(line) or (below_top and top_header.search(line)):
                        offenders.append(f"{os.path.relpath(path, harness.SOURCE)}:{number}: {line.strip()}")
        self.assertEqual(offenders, [])


if __name__ == "__main__":
    unittest.main()
