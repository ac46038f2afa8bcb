"""What pip builds from setup.py: the module against qtn.h alone, the
engine's own sources apart with their insides open, or no engine at all
with QTN_SHARED_ENGINE; and without pybind11, the commands to run."""

import glob
import json
import os
import subprocess
import sys

import pytest

from conftest import SOURCE

SETUP = os.path.join(SOURCE, "python", "setup.py")
ENGINE_SOURCES = sorted(glob.glob(os.path.join(SOURCE, "libqtn", "**", "*.cpp"), recursive=True))

# Runs setup.py with setuptools.setup replaced: what it would have built.
CAPTURE = """
import json, runpy, sys
import setuptools
def capture(**kwargs):
    ext = kwargs["ext_modules"][0]
    print(json.dumps({
        "libraries": [[name, {key: (list(map(list, value)) if key == "macros" else value)
                              for key, value in info.items()}] for name, info in kwargs.get("libraries", [])],
        "sources": ext.sources, "define_macros": [list(m) for m in ext.define_macros],
        "include_dirs": ext.include_dirs, "ext_libraries": ext.libraries, "library_dirs": ext.library_dirs,
    }))
setuptools.setup = capture
sys.argv = [sys.argv[1], "build_ext"]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def planned(environment):
    result = subprocess.run([sys.executable, "-c", CAPTURE, SETUP], capture_output=True, text=True,
                            env={**os.environ, **environment}, cwd=os.path.dirname(SETUP))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def assert_the_module_sees_qtn_h_alone(plan):
    assert "QTN_ENGINE_INSIDE" not in json.dumps(plan["define_macros"])
    assert not any(os.path.abspath(d).startswith(os.path.join(SOURCE, "libqtn")) for d in plan["include_dirs"])
    assert not any(os.path.abspath(s).startswith(os.path.join(SOURCE, "libqtn")) for s in plan["sources"])
    assert os.path.join(SOURCE, "python", "src", "qtn_module.cpp") in map(os.path.abspath, plan["sources"])


def test_only_the_engines_sources_see_its_insides():
    plan = planned({"QTN_SHARED_ENGINE": ""})
    assert_the_module_sees_qtn_h_alone(plan)
    [(name, engine)] = plan["libraries"]
    assert sorted(map(os.path.abspath, engine["sources"])) == ENGINE_SOURCES
    assert ["QTN_ENGINE_INSIDE", None] in engine["macros"]


def test_a_shared_engine_is_linked_and_none_compiled(tmp_path):
    plan = planned({"QTN_SHARED_ENGINE": str(tmp_path)})
    assert_the_module_sees_qtn_h_alone(plan)
    assert plan["libraries"] == []
    assert "qtn" in plan["ext_libraries"] and plan["library_dirs"] == [str(tmp_path)]


def test_without_pybind11_the_message_says_what_to_run():
    # -S: no site-packages, so neither Debian's pybind11 nor anyone's.
    result = subprocess.run([sys.executable, "-S", SETUP, "--version"], capture_output=True, text=True,
                            cwd=os.path.dirname(SETUP))
    assert result.returncode != 0
    message = result.stderr
    assert f"({sys.executable}), which has no pybind11" in message, message
    for command in ("/usr/bin/python3 -m venv --system-site-packages ~/qtn-env",
                    "~/qtn-env/bin/pip install --no-build-isolation ./python",
                    f"{sys.executable} -m pip install pybind11 numpy"):
        assert f"\n    {command}" in message or f": {command}" in message, command
    assert "Traceback" not in message


def test_an_sdist_carries_every_source_it_builds_from(tmp_path):
    # The sdist is made from the project and unpacked apart from it: what it
    # plans to build must all be inside it, and be the project's own files.
    made = subprocess.run([sys.executable, "setup.py", "-q", "egg_info", "--egg-base", str(tmp_path),
                           "sdist", "--dist-dir", str(tmp_path)],
                          capture_output=True, text=True, cwd=os.path.dirname(SETUP))
    assert made.returncode == 0, made.stderr
    import tarfile
    with tarfile.open(glob.glob(str(tmp_path / "qtn-*.tar.gz"))[0]) as tar:
        tar.extractall(tmp_path / "unpacked")
    [root] = glob.glob(str(tmp_path / "unpacked" / "qtn-*"))
    result = subprocess.run([sys.executable, "-c", CAPTURE, os.path.join(root, "setup.py")], capture_output=True,
                            text=True, cwd=root)
    assert result.returncode == 0, result.stderr
    plan = json.loads(result.stdout)
    sources = plan["sources"] + [path for _, info in plan["libraries"] for path in info["sources"]]
    assert any(path.endswith("qtn_module.cpp") for path in sources)
    assert len(sources) == len(planned({})["sources"]) + len(ENGINE_SOURCES)
    for path in sources:
        assert os.path.realpath(path).startswith(os.path.realpath(root) + os.sep), path
        assert os.path.isfile(path), path
    # Every header the sources name by the project's paths is there too.
    for path in sources:
        with open(path) as f:
            for name in [line.split('"')[1] for line in f if line.startswith('#include "')]:
                assert any(os.path.isfile(os.path.join(d, name)) for d in
                           [root, os.path.join(root, "include"), os.path.join(root, "libqtn"), os.path.dirname(path)]), \
                    (path, name)
