"""Pipelines steered from Python (Debian's GStreamer bindings) where a case
needs what gst-launch-1.0 cannot do: seeks, queries, tags as they come."""

import gstcase  # sets GST_REGISTRY before GStreamer starts

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402

Gst.init(None)

SECOND = Gst.SECOND
WAIT = 120 * Gst.SECOND  # a message that does not come within this is a hang


class Pipeline:
    """One gst-launch style pipeline, stopped when the case ends."""

    def __init__(self, case, description):
        self.case = case
        self.pipeline = Gst.parse_launch(description)
        self.bus = self.pipeline.get_bus()
        case.addCleanup(self.close)

    def close(self):
        if self.pipeline is not None:
            self.pipeline.set_state(Gst.State.NULL)
            self.pipeline = None
            self.bus = None

    def element(self, name):
        return self.pipeline.get_by_name(name)

    def wait(self, types):
        """The next message of `types`; an error or a timeout fails the case."""
        message = self.bus.timed_pop_filtered(WAIT, types | Gst.MessageType.ERROR)
        self.case.assertIsNotNone(message, f"no {types} message")
        if message.type == Gst.MessageType.ERROR:
            error, debug = message.parse_error()
            self.case.fail(f"pipeline error: {error.message} ({debug})")
        return message

    def pause(self):
        self.pipeline.set_state(Gst.State.PAUSED)
        self.wait(Gst.MessageType.ASYNC_DONE)

    def play(self):
        self.pipeline.set_state(Gst.State.PLAYING)

    def seek(self, start, stop=None, segment=False):
        """A flushing, accurate seek in time; waits until it has prerolled."""
        flags = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE
        if segment:
            flags |= Gst.SeekFlags.SEGMENT
        stop_type = Gst.SeekType.NONE if stop is None else Gst.SeekType.SET
        done = self.pipeline.seek(1.0, Gst.Format.TIME, flags, Gst.SeekType.SET, start, stop_type,
                                  -1 if stop is None else stop)
        self.case.assertTrue(done, "seek refused")
        self.wait(Gst.MessageType.ASYNC_DONE)

    def pull(self, sink_name="sink", frames=None):
        """(bytes, first timestamp) an appsink gets until its end of stream, or
        until it has `frames` frames."""
        sink = self.element(sink_name)
        data = bytearray()
        first = None
        while frames is None or len(data) < frames * gstcase.FRAME_BYTES:
            sample = sink.try_pull_sample(WAIT)
            if sample is None:
                self.case.assertTrue(sink.is_eos(), "the stream stopped without an end")
                break
            buffer = sample.get_buffer()
            if first is None:
                first = buffer.pts
            data += buffer.extract_dup(0, buffer.get_size())
        return bytes(data), first

    def drain(self, sink_name="sink"):
        """What an appsink holds now, without waiting for more."""
        sink = self.element(sink_name)
        data = bytearray()
        while (sample := sink.try_pull_sample(0)) is not None:
            buffer = sample.get_buffer()
            data += buffer.extract_dup(0, buffer.get_size())
        return bytes(data)
