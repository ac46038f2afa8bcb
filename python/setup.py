"""Builds qtn with its native module from the project's own sources, beside
this folder: the engine (libqtn/), midi/, loudness/, picture/ and the tools'
packer.

Offline, with Debian's packages (see README, "Python"):
    pip install --no-build-isolation ./python

The module compiles against qtn.h alone: only the engine's own sources see
its insides (QTN_ENGINE_INSIDE), built apart as a static library. With
QTN_SHARED_ENGINE=<folder of libqtn.so>, as a distribution builds it, no
engine source is compiled: the module links that libqtn instead.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

try:
    from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
except ImportError:
    sys.exit(
        f"qtn: building it needs pybind11 and numpy in the Python that builds it ({sys.executable}), "
        "which has no pybind11.\n"
        "With Debian's Python and its packages (apt install python3-pybind11 python3-numpy python3-venv):\n"
        "    /usr/bin/python3 -m venv --system-site-packages ~/qtn-env\n"
        "    ~/qtn-env/bin/pip install --no-build-isolation ./python\n"
        f"or give this Python its own: {sys.executable} -m pip install pybind11 numpy"
    )
from setuptools import setup
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
# In the project the sources it builds from sit one folder up; in an sdist,
# which carries copies of them (Sdist below), beside this file.
ROOT = HERE if os.path.isfile(os.path.join(HERE, "include", "qtn.h")) else os.path.dirname(HERE)

# What the module is built from outside this folder, copied into an sdist so
# that it builds on its own.
SDIST_FOLDERS = ("include", "libqtn", "libqtn/song", "libqtn/synth", "midi", "loudness", "picture", "console",
                 "tools/format")
SDIST_FILES = ("tools/song_image.cpp", "tools/song_image.h", "LICENSE")


class Sdist(sdist):
    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        wanted = [path for folder in SDIST_FOLDERS for path in sorted(glob.glob(os.path.join(ROOT, folder, "*")))
                  if path.endswith((".cpp", ".h"))] + [os.path.join(ROOT, name) for name in SDIST_FILES]
        wanted += sorted(glob.glob(os.path.join(HERE, "src", "*")))
        for path in wanted:
            target = os.path.join(base_dir, os.path.relpath(path, ROOT if not path.startswith(HERE + os.sep) else HERE))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)


def sources(*folders):
    return [path for folder in folders for path in sorted(glob.glob(os.path.join(ROOT, folder, "*.cpp")))
            if not path.endswith("_sdl.cpp")]


def pkg_config(*args):
    return subprocess.run(["pkg-config", *args, "libebur128", "libpng", "sndfile"], check=True,
                          capture_output=True, text=True).stdout.split()


def engine_version():
    """The package's version is the engine's, from qtn.h."""
    with open(os.path.join(ROOT, "include", "qtn.h")) as f:
        header = f.read()
    return ".".join(re.search(rf"#define QTN_VERSION_{part} (\d+)", header).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


# Every source of the parts the module uses, by folder, so that a file added
# to one of them is built here too; the window's SDL glue is not one of them.
ENGINE_SOURCES = sources("libqtn", "libqtn/song", "libqtn/synth")
MODULE_SOURCES = (
    [os.path.join(HERE, "src", "qtn_module.cpp")]
    + sources("midi", "tools/format", "picture", "console")
    + [os.path.join(ROOT, "loudness", "loudness.cpp"), os.path.join(ROOT, "tools", "song_image.cpp")]
)
CXXFLAGS = ["-std=c++20", "-fvisibility=hidden"]

shared_engine = os.environ.get("QTN_SHARED_ENGINE")
if shared_engine:
    # The distribution's libqtn holds the only engine; the module links it.
    engine_libraries, engine_library_dirs = ["qtn"], [shared_engine]
    libraries = []
else:
    # The engine, compiled apart with its insides open, into a static
    # library that build_ext links into the module.
    engine_libraries, engine_library_dirs = [], []
    libraries = [("qtn_engine", {
        "sources": ENGINE_SOURCES,
        "include_dirs": [os.path.join(ROOT, "include"), os.path.join(ROOT, "libqtn")],
        "macros": [("QTN_ENGINE_INSIDE", None)],
        "cflags": CXXFLAGS + ["-O2", "-fPIC"],
    })]

ParallelCompile("QTN_BUILD_JOBS", default=0).install()

setup(
    name="qtn",
    version=engine_version(),
    description=".qtn synthesizer songs in Python: the rodizar engine, its MIDI importer and loudness meter",
    license="MIT",
    python_requires=">=3.9",
    install_requires=["numpy"],
    packages=["qtn"],
    package_data={"qtn": ["py.typed", "*.pyi"]},
    libraries=libraries,
    ext_modules=[
        Pybind11Extension(
            "qtn._qtn",
            MODULE_SOURCES,
            # qtn.h and the clients' own headers, never the engine's.
            include_dirs=[ROOT, os.path.join(ROOT, "include")] + [flag[2:] for flag in pkg_config("--cflags-only-I")],
            libraries=engine_libraries + [flag[2:] for flag in pkg_config("--libs-only-l")] + ["pthread"],
            library_dirs=engine_library_dirs,
            cxx_std=20,
            extra_compile_args=["-fvisibility=hidden"],
        )
    ],
    cmdclass={"build_ext": build_ext, "sdist": Sdist},
    zip_safe=False,
)
