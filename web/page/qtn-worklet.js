// The page's sound: the engine's own player, here on the audio thread,
// rendering each quantum (128 frames) as the device asks for it, so that a
// key is heard from the next tick after its message arrives rather than
// behind a queue of sound rendered ahead.
//
// The page keeps a second player that follows this one call for call and
// frame for frame: window.qtn.render() continues the stream this one plays.
// Every change comes as a message, and all are taken in the order sent:
//   grant {to}    how far the live count (frames played since the start)
//                 may go; taken at once, not queued
//   play          from here the player plays, live
//   stop          plays on to the next whole chunk (CHUNK_FRAMES) of the
//                 live count, at most 43 ms, then stops and answers
//                 `stopped {at}` with the live count it stopped at
//   key, mute, seekRow, load, unload, render, seekFrame, restore {bytes}
//                 the player's calls (restore: the engine's state, which
//                 the page's seek worker saved at a seek's target). Sent while playing (ack set), each is
//                 made as it arrives and answered with the live count it was
//                 made at, where the page's player makes it too. Sent while
//                 stopped, the page's player has made it already; a render
//                 among them is made again here, silently, in slices.
//   loops {loops} the loop limit (negative: for ever); the play then ends
//                 with `ended {position}` where the limit ends it
//   buffer        a snapshot buffer given back
//   tap {frames}  copy the next `frames` frames played, and the position
//                 of the first, to the page (for tests); taken at once
//   free          the player is done: answers `freed` and the processor
//                 ends, so that the browser can drop its node
// With processorOptions.ungranted (<qtn-player>, which keeps no player of
// its own in step) the grant is unbounded.
// While playing it posts a snapshot of the player every 1024 frames, which
// the page's screen draws and which tells the page how far the sound is
// (`live`, and `position`: the player's frames since the song's start).
//
// process() makes no allocation of its own beyond the messages it posts
// (one snapshot per 21 ms, and the answer to a watched key), and never
// waits: a pending stop or a silent render holds only what comes after it.
import createQtnEngine from './qtn-engine-worklet.mjs';

const SLICE_FRAMES = 2048;       // silent rendering one process() may do
const SNAPSHOT_FRAMES = 1024;
const SNAPSHOT_BUFFERS = 4;
const CHUNK_FRAMES = 2048;

class QtnPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.engine = null;
    this.queue = [];        // calls not made yet, in order
    this.playing = false;
    this.live = 0;          // frames played since the start
    this.granted = options.processorOptions.ungranted ? Infinity : 0;
    this.alive = true;
    this.watch = -1;        // the live frame a watched key is first heard in
    this.watchId = 0;
    this.sinceSnapshot = 0;
    this.buffers = [];      // snapshot buffers, as byte views
    this.tap = null;        // where a tap copies the frames played
    this.tapped = 0;
    this.tapPosition = 0;
    this.port.onmessage = (event) => this.receive(event.data);
    // locateFile keeps the loader from building a URL, which worklets lack;
    // with the bytes given it fetches nothing.
    createQtnEngine({ wasmBinary: options.processorOptions.wasm, locateFile: (path) => path }).then(
      (engine) => this.start(engine),
      (error) => this.port.postMessage({ kind: 'failed', message: String(error?.message ?? error) }));
  }

  start(engine) {
    const code = engine._web_init();
    if (code !== 0) {
      this.port.postMessage({ kind: 'failed', message: engine.UTF8ToString(engine._web_strerror(code)) });
      return;
    }
    engine._web_screen_init();
    this.chunk = engine._web_alloc(CHUNK_FRAMES * 4);
    this.snapshotSize = engine._web_snapshot_size();
    this.snapshot = engine._web_alloc(this.snapshotSize);
    this.stateSize = engine._web_state_size();
    this.state = engine._web_alloc(this.stateSize);
    for (let i = 0; i < SNAPSHOT_BUFFERS; i += 1) this.buffers.push(new Uint8Array(this.snapshotSize));
    this.engine = engine;
    this.drain(Infinity);
  }

  receive(message) {
    if (message.kind === 'grant') {
      this.granted = message.to;
    } else if (message.kind === 'tap') {
      this.tap = new Int16Array(2 * message.frames);
      this.tapped = 0;
    } else if (message.kind === 'buffer') {
      this.buffers.push(new Uint8Array(message.buffer));
    } else if (message.kind === 'free') {
      this.alive = false;
      this.port.postMessage({ kind: 'freed' });
    } else {
      this.queue.push(message);
      // Between quanta, with no budget: while playing the queue is empty
      // but for this call, and while stopped the output is silence anyway.
      if (this.engine !== null) this.drain(Infinity);
    }
  }

  // Makes the queued calls that may be made now; silent renders take at
  // most `budget` frames of work.
  drain(budget) {
    const engine = this.engine;
    while (this.queue.length > 0) {
      const call = this.queue[0];
      if (call.kind === 'stop') {
        if (this.playing && this.live < this.stopPoint(call)) return;
        if (this.playing) this.postSnapshot(currentTime);
        this.playing = false;
        this.port.postMessage({ kind: 'stopped', at: this.live });
      } else if (call.kind === 'play') {
        this.playing = true;
      } else if (call.kind === 'render') {
        while (call.frames > 0 && budget > 0) {
          const n = Math.min(call.frames, CHUNK_FRAMES, budget);
          call.frames = engine._web_render(this.chunk, n) === n ? call.frames - n : 0;
          budget -= n;
        }
        if (call.frames > 0) return;
      } else {
        this.make(call);
      }
      this.queue.shift();
    }
  }

  // Where a stop at the head of the queue ends the stream: the next chunk
  // boundary, which the grant (whole chunks) never keeps it from reaching.
  stopPoint(call) {
    if (call.at === undefined) call.at = this.playing ? Math.ceil(this.live / CHUNK_FRAMES) * CHUNK_FRAMES : this.live;
    return call.at;
  }

  make(call) {
    const engine = this.engine;
    switch (call.kind) {
      case 'key': engine._web_screen_key(call.symbol, call.modifiers); break;
      case 'mute': engine._web_mute(call.voice, call.on); break;
      case 'seekRow': engine._web_seek_row(call.row); break;
      case 'restore': this.restore(call.bytes); break;
      case 'seekFrame': engine._web_seek_frame(call.frame); break;
      case 'unload': engine._web_unload(); break;
      case 'loops': engine._web_set_loops(call.loops); break;
      case 'load': this.load(call.bytes, call.name); break;
      default: break;
    }
    if (call.ack) this.port.postMessage({ kind: 'ack', at: this.live });
    if (call.watch) {
      this.watch = this.live + engine._web_frames_to_tick();
      this.watchId = call.watch;
    }
  }

  // Into memory taken once at the start: a restore comes while playing.
  restore(bytes) {
    const engine = this.engine;
    const state = new Uint8Array(bytes);
    if (state.length !== this.stateSize) return;
    engine.HEAPU8.set(state, this.state);
    engine._web_restore_state(this.state, this.stateSize);
  }

  load(bytes, name) {
    const engine = this.engine;
    const data = new Uint8Array(bytes);
    const pointer = engine._web_alloc(Math.max(data.length, 1));
    engine.HEAPU8.set(data, pointer);
    const code = engine._web_load(pointer, data.length);
    engine._web_release(pointer);
    if (code !== 0) return;
    const length = engine.lengthBytesUTF8(name) + 1;
    const text = engine._web_alloc(length);
    engine.stringToUTF8(name, text, length);
    engine._web_screen_start(text);
    engine._web_release(text);
  }

  // `time`: when the next live frame plays, by the audio clock.
  postSnapshot(time) {
    this.sinceSnapshot = 0;
    const view = this.buffers.pop();
    if (view === undefined) return;  // the page holds them all: skip this one
    const engine = this.engine;
    engine._web_snapshot(this.snapshot);
    const heap = engine.HEAPU8;
    for (let i = 0, p = this.snapshot; i < this.snapshotSize; i += 1, p += 1) view[i] = heap[p];
    this.port.postMessage({ kind: 'snapshot', bytes: view.buffer, live: this.live, position: engine._web_position(), time },
      [view.buffer]);
  }

  copyTap(heap, frames) {
    const tap = this.tap;
    const n = Math.min(2 * frames, tap.length - this.tapped);
    for (let k = 0, s = this.chunk >> 1; k < n; k += 1, s += 1) tap[this.tapped + k] = heap[s];
    this.tapped += n;
    if (this.tapped < tap.length) return;
    this.port.postMessage({ kind: 'tapped', position: this.tapPosition, samples: tap }, [tap.buffer]);
    this.tap = null;
  }

  process(inputs, outputs) {
    if (!this.alive) return false;
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    const frames = left.length;
    const engine = this.engine;
    let i = 0;
    if (engine !== null) {
      if (this.queue.length > 0) this.drain(SLICE_FRAMES);
      while (i < frames && this.playing) {
        let limit = this.granted;
        if (this.queue.length > 0 && this.queue[0].kind === 'stop') limit = Math.min(limit, this.stopPoint(this.queue[0]));
        const n = Math.min(frames - i, limit - this.live);
        if (n <= 0) break;
        if (this.tap !== null && this.tapped === 0) this.tapPosition = engine._web_position();
        const done = engine._web_play(this.chunk, n);
        if (done === 0) {
          // The loop limit's end: the play stops there.
          this.playing = false;
          this.port.postMessage({ kind: 'ended', position: engine._web_position() });
          break;
        }
        const heap = engine.HEAP16;
        if (this.tap !== null) this.copyTap(heap, done);
        for (let k = 0, s = this.chunk >> 1; k < done; k += 1, s += 2) {
          left[i + k] = heap[s] / 32768;
          right[i + k] = heap[s + 1] / 32768;
        }
        if (this.watch >= 0 && this.watch < this.live + done) {
          const time = currentTime + (i + this.watch - this.live) / sampleRate;
          this.port.postMessage({ kind: 'watched', watch: this.watchId, time });
          this.watch = -1;
        }
        this.live += done;
        this.sinceSnapshot += done;
        i += done;
        // A stop reached, and what waited behind it.
        if (this.queue.length > 0) this.drain(SLICE_FRAMES);
      }
      if (this.sinceSnapshot >= SNAPSHOT_FRAMES) this.postSnapshot(currentTime + i / sampleRate);
    }
    for (; i < frames; i += 1) {
      left[i] = 0;
      right[i] = 0;
    }
    return true;
  }
}

registerProcessor('qtn-player', QtnPlayer);
