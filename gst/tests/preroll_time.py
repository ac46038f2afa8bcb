"""How long qtndec takes to preroll a song, and to reach READY and NULL from
there while the song's ReplayGain measurement may still run: a measurement,
not a test (the test suite has no timed checks). Uses the plugin that
GST_PLUGIN_PATH names, with a registry of its own.

    GST_PLUGIN_PATH=build/gst /usr/bin/python3 gst/tests/preroll_time.py SONG [RUNS]

Prints, per run and as the median of the runs, the milliseconds from PAUSED
asked to ASYNC_DONE, then to READY and to NULL, and whether the tags at
preroll carried the gain."""

import statistics
import sys
import time

import gstdrive  # a registry of its own, then GStreamer
from gstdrive import Gst


def one_run(song, state):
    pipeline = Gst.parse_launch(f"filesrc location={song} ! qtndec ! fakesink sync=true")
    bus = pipeline.get_bus()
    started = time.monotonic()
    pipeline.set_state(Gst.State.PAUSED)
    gain = False
    while True:
        message = bus.timed_pop_filtered(gstdrive.WAIT, Gst.MessageType.ASYNC_DONE | Gst.MessageType.TAG
                                         | Gst.MessageType.ERROR)
        if message is None or message.type == Gst.MessageType.ERROR:
            raise SystemExit(f"no preroll for {song}")
        if message.type == Gst.MessageType.TAG:
            gain = gain or message.parse_tag().get_double(Gst.TAG_TRACK_GAIN)[0]
            continue
        break
    prerolled = time.monotonic() - started
    started = time.monotonic()
    pipeline.set_state(state)
    stopped = time.monotonic() - started
    pipeline.set_state(Gst.State.NULL)
    return prerolled * 1000, stopped * 1000, gain


def main():
    song = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for name, state in (("READY", Gst.State.READY), ("NULL", Gst.State.NULL)):
        results = [one_run(song, state) for _ in range(runs)]
        for prerolled, stopped, gain in results:
            print(f"preroll {prerolled:6.0f} ms, then {name} {stopped:4.0f} ms; gain at preroll: {'yes' if gain else 'no'}")
        print(f"median: preroll {statistics.median(r[0] for r in results):.0f} ms, "
              f"{name} {statistics.median(r[1] for r in results):.0f} ms")


if __name__ == "__main__":
    main()
