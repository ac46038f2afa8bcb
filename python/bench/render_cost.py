"""The cost of Python: 600 seconds of a song through qtn.render against
`qtntool render --raw` to /dev/shm, run in turns, best of each.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/render_cost.py \\
        build/tools/qtntool songs/eight_lanes.qtn [ROUNDS]
"""

import os
import subprocess
import sys
import time

import qtn

SECONDS = 600


def main():
    qtntool, song = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    out = f"/dev/shm/qtn-render-cost-{os.getpid()}.raw"
    best_python = best_tool = float("inf")
    try:
        for _ in range(rounds):
            begin = time.perf_counter()
            sound = qtn.render(song, seconds=SECONDS)
            best_python = min(best_python, time.perf_counter() - begin)
            del sound
            begin = time.perf_counter()
            subprocess.run([qtntool, "render", "--raw", "--seconds", str(SECONDS), song, out], check=True)
            best_tool = min(best_tool, time.perf_counter() - begin)
        with open(out, "rb") as f:
            same = f.read() == qtn.render(song, seconds=SECONDS).tobytes()
    finally:
        if os.path.exists(out):
            os.unlink(out)
    print(f"qtn.render:            {best_python:.3f} s")
    print(f"qtntool render --raw:  {best_tool:.3f} s")
    print(f"Python costs {100 * (best_python / best_tool - 1):+.1f}% (best of {rounds}); same bytes: {same}")


if __name__ == "__main__":
    main()
