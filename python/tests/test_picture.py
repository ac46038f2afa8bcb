"""qtn.picture draws what `qtntool picture` draws, byte for byte, and a
notebook shows it."""

import base64
import os
import re

import pytest

import qtn
from conftest import SONGS, SOURCE, qtntool

SONG = os.path.join(SOURCE, "songs", "eight_lanes.qtn")

# (qtn.picture's options, qtntool picture's, the file's extension)
CASES = [
    ({}, [], "png"),
    ({}, [], "svg"),
    ({"width": 640, "height": 300}, ["--width", "640", "--height", "300"], "png"),
    ({"seconds": 12.5}, ["--seconds", "12.5"], "png"),
    ({"loops": 0}, ["--loops", "0"], "svg"),
    ({"thumbnail": 128}, ["--thumbnail", "128"], "png"),
    ({"muted": (0, 2)}, ["--mute", "1,3"], "png"),
]


@pytest.mark.parametrize("kwargs,options,extension", CASES, ids=[f"{c[2]}{c[0]}" for c in CASES])
def test_picture_is_qtntools(kwargs, options, extension, tmp_path):
    expected = tmp_path / f"expected.{extension}"
    qtntool("picture", *options, SONG, expected)
    written = tmp_path / f"written.{extension}"
    song = qtn.Song.load(SONG)
    assert qtn.picture(song, written, **kwargs) is None
    assert written.read_bytes() == expected.read_bytes()
    assert qtn.picture(SONG, format=extension, **kwargs) == expected.read_bytes()


def test_the_title_of_a_song_without_one_is_its_files_name(tmp_path):
    # first_light's comment has no first line: the file's name stands in.
    path = os.path.join(SOURCE, "songs", "first_light.qtn")
    assert qtn.Song.load(path).title == ""
    expected = tmp_path / "expected.svg"
    qtntool("picture", path, expected)
    svg = qtn.picture(qtn.Song.load(path), format="svg")
    assert svg == expected.read_bytes() and b"first_light" in svg


@pytest.mark.parametrize("kwargs", [{"width": 8}, {"width": 100000}, {"seconds": 0}, {"seconds": -1},
                                    {"seconds": 1, "loops": 1}, {"format": "gif"}, {"muted": (8,)}])
def test_bad_pictures_are_refused(kwargs):
    with pytest.raises(ValueError):
        qtn.picture(SONG, **kwargs)


def test_the_notebook_shows_the_overview():
    song = qtn.Song.load(SONG)
    found = re.search(r'<img alt="[^"]*" src="data:image/png;base64,([A-Za-z0-9+/=]+)"', song._repr_html_())
    assert found
    assert base64.b64decode(found.group(1)) == qtn.picture(song, width=qtn.PREVIEW_WIDTH)


@pytest.mark.parametrize("name", ["x.jpg", "x", "x.png.gif", "x.svgz"])
def test_a_name_that_is_not_png_or_svg_is_refused_as_qtntool_refuses_it(name, tmp_path):
    expected = qtntool_refusal("picture", SONG, tmp_path / name)
    with pytest.raises(ValueError, match="name a .png or .svg file") as raised:
        qtn.picture(SONG, tmp_path / name)
    assert "name a .png or .svg file" in expected
    assert os.listdir(tmp_path) == []
    # A format given says what the name does not.
    qtn.picture(SONG, tmp_path / name, format="svg", width=300)
    assert (tmp_path / name).read_bytes() == qtn.picture(SONG, format="svg", width=300)


@pytest.mark.parametrize("name", ["x.PNG", "x.Svg"])
def test_names_are_read_without_case(name, tmp_path):
    qtn.picture(SONG, tmp_path / name, width=300)
    assert (tmp_path / name).read_bytes() == qtn.picture(SONG, width=300, format=name[-3:].lower())


def qtntool_refusal(*args):
    import subprocess
    from conftest import QTNTOOL
    result = subprocess.run([QTNTOOL] + [str(a) for a in args], capture_output=True, text=True)
    assert result.returncode != 0
    return result.stderr
