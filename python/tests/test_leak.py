"""10,000 loads and renders do not grow the process's memory."""

import ctypes
import os

import qtn
from conftest import SHORT_SONG

with open(SHORT_SONG, "rb") as f:
    DATA = f.read()
PAGE = os.sysconf("SC_PAGE_SIZE")

# Each player takes its whole seek index (QTN_SEEK_INDEX_BYTES) at once; freed,
# glibc hands the top of the heap back to the kernel, and the next player
# faults it in afresh: 10,000 cycles would take minutes. Kept as slack at the
# top of the heap (M_TOP_PAD), it is reused, and a leak still grows the heap.
M_TOP_PAD = -2
ctypes.CDLL(None).mallopt(M_TOP_PAD, 64 << 20)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def cycle(refused):
    song = qtn.Song.load(DATA)
    player = qtn.Player(song)
    player.render(1024)
    player.snapshot()
    song.rows
    if refused:  # the error path too, now and then
        try:
            qtn.Song.load(DATA[:20])
        except qtn.SongError:
            pass


def test_ten_thousand_loads_and_renders_keep_their_memory():
    for i in range(500):  # the allocator's pools and NumPy's caches settle
        cycle(i % 10 == 0)
    before = resident_bytes()
    for i in range(10_000):
        cycle(i % 10 == 0)
    grown = resident_bytes() - before
    # One song's bytes (1.4 KB) kept per cycle would be 14 MB; a player, far more.
    assert grown < 4 << 20, f"grew by {grown} bytes"
