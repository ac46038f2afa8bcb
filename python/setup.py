"""Builds qtn with its native module from the engine's own sources, beside
this folder: libqtn/, midi/, loudness/, picture/ and the tools' packer.

Offline, with Debian's packages (see README, "Python"):
    pip install --no-build-isolation ./python
"""

import glob
import os
import re
import subprocess

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def sources(*folders):
    return [path for folder in folders for path in sorted(glob.glob(os.path.join(ROOT, folder, "*.cpp")))
            if not path.endswith("_sdl.cpp")]


def pkg_config(*args):
    return subprocess.run(["pkg-config", *args, "libebur128", "libpng"], check=True, capture_output=True,
                          text=True).stdout.split()


def engine_version():
    """The package's version is the engine's, from qtn.h."""
    with open(os.path.join(ROOT, "include", "qtn.h")) as f:
        header = f.read()
    return ".".join(re.search(rf"#define QTN_VERSION_{part} (\d+)", header).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


# Every source of the parts the module uses, by folder, so that a file added
# to one of them is built here too; the window's SDL glue is not one of them.
SOURCES = (
    [os.path.join(HERE, "src", "qtn_module.cpp")]
    + sources("libqtn", "libqtn/song", "libqtn/synth", "midi", "tools/format", "picture", "console")
    + [os.path.join(ROOT, "loudness", "loudness.cpp"), os.path.join(ROOT, "tools", "song_image.cpp")]
)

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
    ext_modules=[
        Pybind11Extension(
            "qtn._qtn",
            SOURCES,
            include_dirs=[ROOT, os.path.join(ROOT, "include"), os.path.join(ROOT, "libqtn")]
            + [flag[2:] for flag in pkg_config("--cflags-only-I")],
            libraries=[flag[2:] for flag in pkg_config("--libs-only-l")] + ["pthread"],
            # The extension is compiled in one piece with the engine's own
            # sources, which see its private headers.
            define_macros=[("QTN_ENGINE_INSIDE", None)],
            cxx_std=20,
            extra_compile_args=["-fvisibility=hidden"],
        )
    ],
    cmdclass={"build_ext": build_ext},
    zip_safe=False,
)
