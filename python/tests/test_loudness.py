"""qtn.loudness measures what `qtntool info --loudness` does."""

import json
import os

import pytest

import qtn
from conftest import SONGS, qtntool


@pytest.mark.parametrize("song", SONGS[:3], ids=os.path.basename)
def test_loudness_is_qtntools(song):
    expected = json.loads(qtntool("info", "--json", "--loudness", song))
    if isinstance(expected, list):
        expected = expected[0]
    measured = qtn.loudness(song)
    assert measured.integrated_lufs == pytest.approx(expected["loudness"]["integrated_lufs"], abs=1e-9)
    assert measured.true_peak_dbtp == pytest.approx(expected["loudness"]["true_peak_dbtp"], abs=1e-9)
    assert not measured.cut
    # The same from a Song and from bytes.
    assert qtn.loudness(qtn.Song.load(song)) == measured
