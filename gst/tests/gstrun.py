"""gstrun.py PIPELINE...: plays a gst-launch-1.0 pipeline description to its
end and prints how it ended: "eos", or "error: " and the error's message,
then the process's peak address space ("VmPeak: N kB"). Exit status 0 at
the end of stream, 1 after an error, 2 when neither came.

gst-launch-1.0 1.22 quits its main loop from the thread that posts an
error; an error posted before the loop runs is lost and it waits for ever.
A file refused on its first bytes is refused that early, so the refusal
cases play their pipelines here, where the bus is read after the fact."""

import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

WAIT = 120 * Gst.SECOND


def main(argv):
    Gst.init(None)
    pipeline = Gst.parse_launch(" ".join(argv))
    bus = pipeline.get_bus()
    pipeline.set_state(Gst.State.PLAYING)
    message = bus.timed_pop_filtered(WAIT, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    if message is None:
        status = 2
        print("no end", flush=True)
    elif message.type == Gst.MessageType.ERROR:
        status = 1
        error, _ = message.parse_error()
        print(f"error: {error.message}", flush=True)
    else:
        status = 0
        print("eos", flush=True)
    pipeline.set_state(Gst.State.NULL)
    with open("/proc/self/status") as f:
        print(next(line.strip() for line in f if line.startswith("VmPeak:")), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
