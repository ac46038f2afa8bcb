// The page's audio output: plays the 16-bit stereo chunks that the page's
// engine renders on the main thread, in order, at the context's 48000 Hz.
//
// process() runs on the audio thread: it only copies from chunks already
// here into the output, with no allocation, no message and no wait. When
// the queue runs dry it plays silence. Messages (a chunk, or a flush after
// a seek) are handled between process() calls, and each is answered with
// how much is queued, which the page uses to keep the queue topped up.
// For measuring, the page may ask when a frame of the stream plays (watch:
// its index among the frames received); process() answers once it does.
const RING_SLOTS = 64;

class QtnFeed extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new Array(RING_SLOTS).fill(null);
    this.head = 0;      // slot of the chunk playing now
    this.count = 0;     // chunks queued
    this.offset = 0;    // frames of the head chunk already played
    this.queued = 0;    // frames queued, the head's played part excluded
    this.received = 0;  // frames received since the start, flushed ones included
    this.passed = 0;    // frames of that stream played or flushed
    this.watch = null;  // a stream frame whose playing time the page asked for
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.watch !== undefined) this.watch = message.watch;
    if (message.flush) {
      this.passed = this.received;
      this.ring.fill(null);
      this.count = 0;
      this.offset = 0;
      this.queued = 0;
    }
    if (message.samples) {
      const frames = message.samples.length / 2;
      this.received += frames;
      // The page keeps a few chunks queued; a full ring means it stopped
      // listening to these answers, and the chunk is dropped.
      if (this.count < RING_SLOTS) {
        this.ring[(this.head + this.count) % RING_SLOTS] = message.samples;
        this.count += 1;
        this.queued += frames;
      }
    }
    this.port.postMessage({ received: this.received, queued: this.queued, time: currentTime });
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    const frames = left.length;
    let i = 0;
    while (i < frames && this.count > 0) {
      const chunk = this.ring[this.head];
      const available = chunk.length / 2 - this.offset;
      const n = Math.min(available, frames - i);
      if (this.watch !== null && this.watch < this.passed + n) {
        // The only message process() sends, once per watch the page asks for.
        const time = this.watch >= this.passed ? currentTime + (i + this.watch - this.passed) / sampleRate : null;
        this.port.postMessage({ watched: this.watch, time });
        this.watch = null;
      }
      this.passed += n;
      let s = 2 * this.offset;
      for (let k = 0; k < n; k += 1, s += 2) {
        left[i + k] = chunk[s] / 32768;
        right[i + k] = chunk[s + 1] / 32768;
      }
      i += n;
      this.offset += n;
      this.queued -= n;
      if (this.offset === chunk.length / 2) {
        this.ring[this.head] = null;
        this.head = (this.head + 1) % RING_SLOTS;
        this.count -= 1;
        this.offset = 0;
      }
    }
    for (; i < frames; i += 1) {
      left[i] = 0;
      right[i] = 0;
    }
    return true;
  }
}

registerProcessor('qtn-feed', QtnFeed);
