"""rodizar keeps its state in objects its entry point owns: the built binary
defines no writable data of the project's own, and the window program's
sources reach the engine through qtn.h alone."""

import os
import re
import subprocess
import unittest

import harness

# What the toolchain puts into every program, not the project: the C start
# files' and linker's own symbols (crt*.o, the GOT, section bounds) and the
# DW.ref.* pointers the compiler emits for the exception handling's
# personality routine and caught types. Copies of shared-library data the
# program refers to are named with their library's version (NAME@VERSION).
TOOLCHAIN = {"__bss_start", "_edata", "_end", "__data_start", "data_start", "__dso_handle",
             "completed.0", "__TMC_END__", "_GLOBAL_OFFSET_TABLE_"}
TOOLCHAIN_PREFIXES = ("DW.ref.",)
# The SDL glue needs none: the surface and the last event are held by the
# window object, and the audio callback gets its engine as userdata.
ALLOWED = set()


def readelf(binary, option):
    return subprocess.run(["readelf", "-W", option, binary], check=True, capture_output=True, text=True).stdout


def runtime_writable_ranges(binary):
    """Address ranges that stay writable while the program runs: sections
    with the W flag, less the part the loader makes read-only after the
    relocations (GNU_RELRO: .data.rel.ro, where constant tables holding
    pointers live, .init_array, .dynamic, .got)."""
    relro = []
    for line in readelf(binary, "-l").splitlines():
        fields = line.split()
        if fields and fields[0] == "GNU_RELRO":
            start = int(fields[2], 16)
            relro.append((start, start + int(fields[5], 16)))
    ranges = []
    for line in readelf(binary, "-S").splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S+)", line)
        if not m or "W" not in m.group(4) or "A" not in m.group(4):
            continue
        start, size = int(m.group(2), 16), int(m.group(3), 16)
        ranges.append((start, start + max(size, 1)))
    return ranges, relro


def writable_symbols(binary):
    """The program's defined data symbols that lie in memory writable at run time."""
    ranges, relro = runtime_writable_ranges(binary)
    listing = subprocess.run(["nm", "-C", "--defined-only", binary], check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        parts = line.split(None, 2)
        if len(parts) != 3 or parts[1] in "tTwWaArRnNU":  # code, absolute, read-only, debug, undefined
            continue
        address, name = int(parts[0], 16), parts[2]
        if name in TOOLCHAIN or name.startswith(TOOLCHAIN_PREFIXES) or "@" in name:
            continue
        in_writable = any(lo <= address < hi for lo, hi in ranges)
        in_relro = any(lo <= address < hi for lo, hi in relro)
        if in_writable and not in_relro:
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
            if os.path.isdir(path):
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    below_top = os.path.relpath(path, harness.SOURCE).split(os.sep)[0] != "app"
                    if engine_header.search(line) or (below_top and top_header.search(line)):
                        offenders.append(f"{os.path.relpath(path, harness.SOURCE)}:{number}: {line.strip()}")
        self.assertEqual(offenders, [])

    def test_every_client_reaches_the_engine_through_its_header_alone(self):
        engine_header = re.compile(r'#include\s+[<"](libqtn/|song/|synth/|qtn_engine\.h)')
        clients = ["app", "console", "failure", "player", "selector", "tools", "midi", "loudness",
                   "qtnplay", "gst", "lv2", "web/src", "web/tools"]
        offenders = []
        for client in clients:
            for folder, _, names in os.walk(os.path.join(harness.SOURCE, client)):
                for name in names:
                    if not name.endswith((".c", ".cpp", ".h")):
                        continue
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as f:
                        for number, line in enumerate(f, 1):
                            if engine_header.search(line):
                                offenders.append(f"{os.path.relpath(path, harness.SOURCE)}:{number}: {line.strip()}")
        self.assertEqual(offenders, [])


if __name__ == "__main__":
    unittest.main()
