// <qtn-player src="song.qtn" loop></qtn-player>: a .qtn song player for any
// page. The engine is rodizar's own, compiled to WebAssembly: each element
// plays on its own AudioWorkletNode, all of them on one AudioContext, and the
// sound is the native player's frame for frame. The overview strip under the
// controls is the picture `qtntool picture` draws, from the same code.
//
// Attributes: src (the song's URL), loop (play round the loop for ever;
// without it the play ends after the default length: the first pass, then
// once round the loop). Properties: src, loop, currentTime (seconds; set it
// to seek; past an hour it goes to 1:00:00, as the page's seeks and links
// do), duration (the default length in seconds), paused, song (the song's
// information once loaded). Methods: play(), pause(), mute(voice, on),
// capture(frames). Events: play, pause, timeupdate, seeked (the sound plays
// on from a seek's target), ended, load, error. The element is 640 px wide
// unless styled; its strip is drawn at its size in device pixels.
const RATE = 48000;
const MAX_VOICES = 8;
const TIME_UPDATE_MS = 250;      // as media elements fire timeupdate at most
// The strip's picture is drawn at the strip's size in device pixels; one
// too low for the overview's text and eight lanes is drawn this high and
// scaled down to fit.
const STRIP_TEXT_HEIGHT = 104;
const SEEK_STEP_SECONDS = 5;     // the strip's arrow keys
const SEEK_PAGE_SECONDS = 30;    // and Page Up / Page Down

const here = (name) => new URL(name, import.meta.url).href;

// What every player on the page shares: the WebAssembly's bytes, one engine
// on the page's thread that reads songs and draws strips, and the one
// AudioContext with the worklet's code, made at the first play (browsers
// start sound only after a click or a key).
let sharedEngine = null;
let sharedAudio = null;
let liveNodes = 0;
let songSerial = 0;      // every song read gets a number, for the seek workers
// The furthest a seek goes, in frames, as the engine has it (web_seek_limit):
// a later target goes there.
let seekLimitFrames = 0;

function engineShared() {
  sharedEngine ??= (async () => {
    const response = await fetch(here('qtn-engine-worklet.wasm'));
    if (!response.ok) throw new Error(`qtn-engine-worklet.wasm: ${response.status} ${response.statusText}`);
    const wasm = await response.arrayBuffer();
    const { default: createQtnEngine } = await import(here('qtn-engine-worklet.mjs'));
    const engine = await createQtnEngine({ wasmBinary: wasm.slice(0), locateFile: (path) => path });
    const code = engine._web_init();
    if (code !== 0) throw new Error(engine.UTF8ToString(engine._web_strerror(code)));
    seekLimitFrames = engine._web_seek_limit();
    return { engine, wasm };
  })();
  return sharedEngine;
}

function audioShared() {
  sharedAudio ??= (async () => {
    const context = new AudioContext({ sampleRate: RATE });
    await context.audioWorklet.addModule(here('qtn-worklet.js'));
    return context;
  })();
  return sharedAudio;
}

// The default instrument with no mutes, as the seek worker's player needs
// it besides the song (qtn-seek-worker.js).
function instrumentOf(engine) {
  const size = engine._web_instrument_size();
  const pointer = engine._web_alloc(size);
  try {
    engine._web_instrument(pointer);
    return engine.HEAPU8.slice(pointer, pointer + size);
  } finally {
    engine._web_release(pointer);
  }
}

// A change of the device pixel ratio (zoom, another screen) resizes no
// element; a media query on the current ratio tells the players, whose
// strips are drawn in device pixels, and so does the window's resize, which
// comes with it where the query's change does not.
const ratioWatchers = new Set();
let ratioWatched = false;
function watchRatio() {
  if (ratioWatched) return;
  if (!ratioWatchers.resizeHeard) {
    ratioWatchers.resizeHeard = true;
    window.addEventListener('resize', () => {
      for (const resized of ratioWatchers) resized();
    });
  }
  ratioWatched = true;
  matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
    ratioWatched = false;
    for (const resized of ratioWatchers) resized();
    watchRatio();
  }, { once: true });
}

// Players whose worklet node is alive (made and not yet freed), for pages
// and tests that watch the resources.
export function audioNodeCount() {
  return liveNodes;
}

function clock(seconds) {
  const whole = Math.floor(seconds);
  const minutes = Math.floor(whole / 60);
  const two = (n) => String(n).padStart(2, '0');
  if (whole >= 3600) return `${Math.floor(whole / 3600)}:${two(minutes % 60)}:${two(whole % 60)}`;
  return `${minutes}:${two(whole % 60)}`;
}

function withBlock(engine, size, use) {
  const pointer = engine._web_alloc(Math.max(size, 1));
  if (pointer === 0) throw new Error(engine.UTF8ToString(engine._web_strerror(-2)));
  try {
    return use(pointer);
  } finally {
    engine._web_release(pointer);
  }
}

// `use` with the song loaded on the shared engine, which is left empty again.
function withSong(engine, bytes, use) {
  const code = withBlock(engine, bytes.length, (pointer) => {
    engine.HEAPU8.set(bytes, pointer);
    return engine._web_load(pointer, bytes.length);
  });
  if (code !== 0) throw new Error(engine.UTF8ToString(engine._web_strerror(code)));
  try {
    return use();
  } finally {
    engine._web_unload();
  }
}

// The song's information, read on the shared engine.
function readSong(engine, bytes) {
  return withSong(engine, bytes, () => {
    const numbers = (count, call) => withBlock(engine, 8 * count, (pointer) => {
      call(pointer);
      return Array.from(engine.HEAPF64.subarray(pointer / 8, pointer / 8 + count));
    });
    const [voices, tickRate, rows, loopRow, framesPerTick] = numbers(9, (p) => engine._web_info(p));
    const [introFrames, loopFrames, defaultFrames] = numbers(3, (p) => engine._web_lengths(p));
    return {
      voices, tickRate, rows, loopRow, framesPerTick, introFrames, loopFrames, defaultFrames,
      comment: engine.UTF8ToString(engine._web_comment()),
    };
  });
}

// The song's overview as near `width` x `height` pixels as the picture
// allows (each side 16 .. 8192, at most 16 Mi pixels; a strip too low for
// the overview's text and lanes is drawn STRIP_TEXT_HEIGHT high), for the
// canvas to show at the strip's size; null when the module draws none.
// As { width, height, frames, plotLeft, plotWidth, rgba }.
const PICTURE_MIN_SIDE = 16;
const PICTURE_MAX_SIDE = 8192;
const PICTURE_MAX_PIXELS = 16 * 1024 * 1024;
function drawOverview(engine, bytes, width, height) {
  const side = (n) => Math.min(Math.max(Math.round(n), PICTURE_MIN_SIDE), PICTURE_MAX_SIDE);
  const w = side(width);
  const fit = (h) => Math.min(side(h), Math.floor(PICTURE_MAX_PIXELS / w));
  const draw = (h) => withBlock(engine, 5 * 8, (pointer) => {
    if (engine._web_overview(w, h, pointer) !== 0) return null;
    const [drawnWidth, drawnHeight, frames, plotLeft, plotWidth] = engine.HEAPF64.subarray(pointer / 8, pointer / 8 + 5);
    const start = engine._web_overview_pixels();
    return {
      width: drawnWidth, height: drawnHeight, frames, plotLeft, plotWidth,
      rgba: engine.HEAPU8.slice(start, start + 4 * drawnWidth * drawnHeight),
    };
  });
  return withSong(engine, bytes, () => draw(fit(height)) ?? (fit(height) < STRIP_TEXT_HEIGHT ? draw(fit(STRIP_TEXT_HEIGHT)) : null));
}

const template = document.createElement('template');
template.innerHTML = `
<style>
  /* A width of its own, as media elements have, so that players side by
     side are one size whatever their songs' titles; style it to change. */
  :host { display: inline-block; width: 640px; max-width: 100%; font: 14px/1.4 system-ui, sans-serif;
    color: #ddd; background: #1a1a1a; border: 1px solid #333; border-radius: 6px; padding: 8px; box-sizing: border-box;
    vertical-align: top; }
  :host([hidden]) { display: none; }
  .row { display: flex; gap: 10px; align-items: center; white-space: nowrap; }
  .row + .row { margin-top: 6px; }
  button { font: inherit; min-width: 5em; padding: 3px 12px; border: 1px solid #5b8cff; border-radius: 4px;
    background: #223a6b; color: #fff; cursor: pointer; }
  button:disabled { opacity: 0.5; cursor: default; }
  .time { font-variant-numeric: tabular-nums; }
  .title { flex: 1 1 auto; min-width: 0; overflow: hidden; text-overflow: ellipsis; color: #999; }
  .strip { flex: 1 1 auto; min-width: 0; position: relative; height: 64px; background: #000; cursor: pointer; outline: none; }
  .strip:focus-visible { box-shadow: 0 0 0 2px #5b8cff; }
  .strip canvas { display: block; width: 100%; height: 100%; }
  .playhead { position: absolute; top: 0; bottom: 0; width: 2px; margin-left: -1px; background: #fff; pointer-events: none; }
  .voices { display: flex; flex-wrap: wrap; gap: 4px; }
  .voices label { border: 1px solid #555; border-radius: 4px; padding: 0 6px; cursor: pointer; }
  .voices label:has(input:checked) { background: #7a2b2b; }
  .voices label:has(input:focus-visible) { box-shadow: 0 0 0 2px #5b8cff; }
  .voices input { margin: 0 4px 0 0; }
</style>
<div class="row">
  <button part="play" type="button" aria-pressed="false" disabled>Play</button>
  <span part="time" class="time" role="timer" aria-live="off">-:-- / -:--</span>
  <span part="title" class="title"></span>
</div>
<div class="row"><div part="strip" class="strip" role="slider" tabindex="0" aria-label="Position"
  aria-valuemin="0" aria-valuemax="0" aria-valuenow="0"><canvas width="0" height="0"></canvas>
  <div class="playhead"></div></div></div>
<div class="row" role="group" aria-label="Mute voices"><div part="voices" class="voices"></div></div>`;

export class QtnPlayerElement extends HTMLElement {
  static get observedAttributes() { return ['src', 'loop']; }

  #root;
  #button;
  #time;
  #title;
  #strip;
  #canvas;
  #playhead;
  #voices;
  #song = null;        // { info, strip, bytes } once loaded
  #engine = null;      // the shared engine, once it read this player's song
  #stripPixels = { width: 0, height: 0 };  // the strip's size in device pixels
  #loading = 0;        // the load's number: a later src wins
  #node = null;
  #nodeReady = null;
  #playing = false;
  #position = 0;       // frames from the song's start, as the sound last told
  #lastTimeUpdate = 0;
  #seeksPending = 0;   // seeks the worklet has not answered: older snapshots are stale
  #seeker = null;      // this player's seek worker, made at its first seek
  #seekId = 0;
  #seekAnswer = null;  // resolves the seek the worker runs
  #songNumber = -1;
  #restores = [];      // the seek of each restore sent, in order, until answered
  #instrument = null;
  #capture = null;

  constructor() {
    super();
    this.#root = this.attachShadow({ mode: 'open' });
    this.#root.append(template.content.cloneNode(true));
    const $ = (selector) => this.#root.querySelector(selector);
    this.#button = $('button');
    this.#time = $('.time');
    this.#title = $('.title');
    this.#strip = $('.strip');
    this.#canvas = $('canvas');
    this.#playhead = $('.playhead');
    this.#voices = $('.voices');
    this.#button.addEventListener('click', () => (this.#playing ? this.pause() : this.play().catch(() => {})));
    this.#strip.addEventListener('keydown', (event) => this.#stripKey(event));
    this.#strip.addEventListener('pointerdown', (event) => {
      if (!this.#song) return;
      this.#strip.setPointerCapture(event.pointerId);
      this.#seekToPointer(event);
    });
    this.#strip.addEventListener('pointermove', (event) => {
      if (this.#strip.hasPointerCapture(event.pointerId)) this.#seekToPointer(event);
    });
    // The strip's picture follows the strip's size in device pixels: the
    // element's width, and the device pixel ratio (zoom, another screen).
    new ResizeObserver(() => this.#stripResized()).observe(this.#strip);
  }

  #stripResized = () => {
    const ratio = window.devicePixelRatio || 1;
    const { width: cssWidth, height: cssHeight } = this.#strip.getBoundingClientRect();
    const width = Math.round(cssWidth * ratio);
    const height = Math.round(cssHeight * ratio);
    if (width === this.#stripPixels.width && height === this.#stripPixels.height) return;
    this.#stripPixels = { width, height };
    this.#drawStrip();
  };

  get src() { return this.getAttribute('src') ?? ''; }
  set src(value) { this.setAttribute('src', value); }
  get loop() { return this.hasAttribute('loop'); }
  set loop(value) { this.toggleAttribute('loop', Boolean(value)); }
  get paused() { return !this.#playing; }
  // True from a seek until the sound plays on from its target ('seeked').
  get seeking() { return this.#seeksPending > 0; }
  get song() { return this.#song ? { ...this.#song.info } : null; }
  get duration() { return this.#song ? this.#song.info.defaultFrames / RATE : NaN; }
  get currentTime() { return this.#position / RATE; }
  set currentTime(seconds) { this.#seek(Math.floor(Number(seconds) * RATE)); }

  attributeChangedCallback(name) {
    if (name === 'src') this.#load();
    else if (name === 'loop') this.#send({ kind: 'loops', loops: this.#loops() });
  }

  connectedCallback() {
    ratioWatchers.add(this.#stripResized);
    watchRatio();
    if (!this.#song && this.src && this.#loading === 0) this.#load();
  }

  // Removed from the page: the sound stops and the node goes, its
  // processor ended so that the browser can collect it.
  disconnectedCallback() {
    queueMicrotask(() => {
      if (this.isConnected) return;
      ratioWatchers.delete(this.#stripResized);
      this.#playing = false;
      this.#showPlaying();
      this.#release();
    });
  }

  #release() {
    const node = this.#node;
    this.#node = null;
    this.#nodeReady = null;
    this.#seeksPending = 0;
    this.#seekId += 1;
    this.#seekAnswer?.(null);
    this.#seeker?.terminate();
    this.#seeker = null;
    this.#restores = [];
    if (!node) return;
    node.port.onmessage = (event) => {
      if (event.data.kind !== 'freed') return;
      node.port.close();
      liveNodes -= 1;
    };
    node.port.postMessage({ kind: 'free' });
    node.disconnect();
  }

  #loops() { return this.loop ? -1 : 1; }

  async #load() {
    const number = ++this.#loading;
    const url = this.src;
    this.pause();
    this.#seekId += 1;
    this.#seekAnswer?.(null);
    this.#song = null;
    this.#position = 0;
    this.#button.disabled = true;
    if (!url) return;
    try {
      const [{ engine }, bytes] = await Promise.all([engineShared(), fetch(url).then(async (response) => {
        if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
        return new Uint8Array(await response.arrayBuffer());
      })]);
      if (number !== this.#loading) return;
      const info = readSong(engine, bytes);
      this.#engine = engine;
      this.#song = { info, strip: null, bytes };
      this.#songNumber = ++songSerial;
      this.#instrument ??= instrumentOf(engine);
      this.#showSong(url);
      if (this.#node) this.#sendSong();
      this.dispatchEvent(new Event('load'));
    } catch (error) {
      if (number !== this.#loading) return;
      this.#title.textContent = `${url}: ${error.message}`;
      this.dispatchEvent(new ErrorEvent('error', { message: error.message, error }));
    }
  }

  #sendSong() {
    const bytes = this.#song.bytes.slice();
    this.#send({ kind: 'load', bytes: bytes.buffer, name: this.src }, [bytes.buffer]);
    this.#send({ kind: 'loops', loops: this.#loops() });
    if (this.#position > 0) this.#seekOffThread(this.#position);
    for (const box of this.#voices.querySelectorAll('input')) {
      if (box.checked) this.#send({ kind: 'mute', voice: Number(box.dataset.voice), on: 1 });
    }
  }

  #send(message, transfer = []) {
    this.#node?.port.postMessage(message, transfer);
  }

  // This player's node on the shared context, its engine given the song.
  #ensureNode() {
    this.#nodeReady ??= (async () => {
      const [{ wasm }, context] = await Promise.all([engineShared(), audioShared()]);
      const node = new AudioWorkletNode(context, 'qtn-player', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
        processorOptions: { wasm: wasm.slice(0), ungranted: true },
      });
      liveNodes += 1;
      node.port.onmessage = (event) => this.#heard(event.data);
      node.connect(context.destination);
      this.#node = node;
      if (this.#song) this.#sendSong();
      return context;
    })();
    return this.#nodeReady;
  }

  #heard(message) {
    switch (message.kind) {
      case 'ack':
        this.#seeksPending = Math.max(0, this.#seeksPending - 1);
        // The sound now plays on from the seek's target.
        if (this.#restores.shift() === this.#seekId) this.dispatchEvent(new Event('seeked'));
        break;
      case 'snapshot':
        // The buffer goes straight back; only the position is read.
        this.#node?.port.postMessage({ kind: 'buffer', buffer: message.bytes }, [message.bytes]);
        if (!this.#playing || this.#seeksPending > 0) break;
        this.#position = message.position;
        this.#showPosition();
        if (performance.now() - this.#lastTimeUpdate >= TIME_UPDATE_MS) this.#timeUpdate();
        break;
      case 'ended':
        this.#position = message.position;
        this.#playing = false;
        this.#showPlaying();
        this.#showPosition();
        this.#timeUpdate();
        this.dispatchEvent(new Event('pause'));
        this.dispatchEvent(new Event('ended'));
        break;
      case 'tapped':
        this.#capture?.({ position: message.position, samples: message.samples });
        this.#capture = null;
        break;
      case 'failed':
        this.dispatchEvent(new ErrorEvent('error', { message: message.message }));
        break;
      default:
        break;
    }
  }

  #timeUpdate() {
    this.#lastTimeUpdate = performance.now();
    this.dispatchEvent(new Event('timeupdate'));
  }

  async play() {
    if (!this.#song) throw new Error('no song loaded');
    if (this.#playing) return;
    const context = await this.#ensureNode();
    await context.resume();
    if (this.#playing || !this.#song || !this.#node) return;
    // After the end, a play starts again from the start, as media elements do.
    if (!this.loop && this.#position >= this.#song.info.defaultFrames) this.#seek(0);
    this.#playing = true;
    this.#send({ kind: 'play' });
    this.#showPlaying();
    this.dispatchEvent(new Event('play'));
  }

  pause() {
    if (!this.#playing) return;
    this.#playing = false;
    this.#send({ kind: 'stop' });
    this.#showPlaying();
    this.dispatchEvent(new Event('pause'));
  }

  // Voice 0 .. voices - 1, from its next tick on.
  mute(voice, on) {
    const box = this.#voices.querySelector(`input[data-voice="${voice}"]`);
    if (!box) throw new RangeError(`voice must be a whole number from 0 to ${(this.#song?.info.voices ?? 1) - 1}`);
    box.checked = Boolean(on);
    this.#send({ kind: 'mute', voice, on: on ? 1 : 0 });
  }

  // Promise of the next `frames` frames this player plays (1 .. 480000), as
  // { position, samples }: the position of the first, and Int16Array
  // interleaved stereo frames. For tests and visualisers.
  capture(frames) {
    if (!this.#playing) return Promise.reject(new Error('the song is not playing'));
    if (!Number.isSafeInteger(frames) || frames < 1 || frames > 10 * RATE) {
      return Promise.reject(new RangeError(`frames must be a whole number from 1 to ${10 * RATE}`));
    }
    if (this.#capture) return Promise.reject(new Error('a capture is already waiting'));
    return new Promise((resolve) => {
      this.#capture = resolve;
      this.#send({ kind: 'tap', frames });
    });
  }

  // An exact seek: the sound goes on from `frame` frames into the song,
  // at most an hour in (the engine's seek limit), and without loop at most
  // the default length.
  #seek(target) {
    if (!this.#song || !Number.isFinite(target)) return;
    const end = Math.min(this.loop ? Infinity : this.#song.info.defaultFrames, seekLimitFrames);
    const frame = Math.min(Math.max(0, Math.floor(target)), end);
    this.#position = frame;
    if (this.#node) this.#seekOffThread(frame);
    this.#showPosition();
    this.#timeUpdate();
  }

  // The seek is made in a worker by a copy of the engine while the sound
  // plays on; the worklet then restores the engine's state it saved there,
  // so that the audio thread never renders its way to a far target.
  async #seekOffThread(frame) {
    const id = ++this.#seekId;
    this.#seekAnswer?.(null);
    this.#seeksPending += 1;
    try {
      if (!this.#seeker) {
        const { wasm } = await engineShared();
        if (id !== this.#seekId || !this.#node) return;
        this.#seeker = new Worker(here('qtn-seek-worker.js'), { type: 'module' });
        this.#seeker.onmessage = ({ data }) => {
          if (data.id === this.#seekId) this.#seekAnswer?.(data);
        };
        this.#seeker.postMessage({ kind: 'start', wasm: wasm.slice(0) });
        this.#seeker.song = -1;
      }
      const instrument = this.#instrument.slice();
      for (const box of this.#voices.querySelectorAll('input')) {
        if (box.checked) instrument[instrument.length - 1] |= 1 << Number(box.dataset.voice);
      }
      const message = { kind: 'seek', id, frame, song: this.#songNumber, instrument: instrument.buffer };
      if (this.#seeker.song !== this.#songNumber) message.bytes = this.#song.bytes.slice().buffer;
      this.#seeker.song = this.#songNumber;
      const answer = await new Promise((resolve) => {
        this.#seekAnswer = resolve;
        this.#seeker.postMessage(message);
      });
      if (!answer || id !== this.#seekId) return;
      if (answer.kind !== 'state') {
        this.#seeker.song = -1;
        this.dispatchEvent(new ErrorEvent('error', { message: answer.message }));
        return;
      }
      this.#seeksPending += 1;
      this.#restores.push(id);
      this.#send({ kind: 'restore', bytes: answer.bytes, ack: true }, [answer.bytes]);
    } finally {
      this.#seeksPending = Math.max(0, this.#seeksPending - 1);
    }
  }

  // The strip's time span: the overview's own, or the default length
  // across the whole strip when the module draws none.
  #span() {
    const strip = this.#song.strip;
    if (strip) return { frames: strip.frames, left: strip.plotLeft / strip.width, width: strip.plotWidth / strip.width };
    return { frames: this.#song.info.defaultFrames, left: 0, width: 1 };
  }

  #seekToPointer(event) {
    const rect = this.#strip.getBoundingClientRect();
    const span = this.#span();
    const x = ((event.clientX - rect.left) / rect.width - span.left) / span.width;
    this.#seek(Math.min(Math.max(x, 0), 1) * span.frames);
  }

  #stripKey(event) {
    if (!this.#song) return;
    const now = this.#position;
    const step = SEEK_STEP_SECONDS * RATE;
    const page = SEEK_PAGE_SECONDS * RATE;
    const targets = {
      ArrowLeft: now - step, ArrowDown: now - step, ArrowRight: now + step, ArrowUp: now + step,
      PageDown: now - page, PageUp: now + page, Home: 0, End: this.#song.info.defaultFrames,
    };
    if (!(event.key in targets)) return;
    event.preventDefault();
    this.#seek(targets[event.key]);
  }

  #showPlaying() {
    this.#button.textContent = this.#playing ? 'Pause' : 'Play';
    this.#button.setAttribute('aria-pressed', String(this.#playing));
    this.#button.setAttribute('aria-label', this.#playing ? 'Pause' : 'Play');
  }

  // The overview at the strip's size in device pixels, so that it is as
  // sharp as the screen shows it and as wide as this element.
  #drawStrip() {
    if (!this.#song) return;
    const { info, bytes } = this.#song;
    const { width, height } = this.#stripPixels;
    if (width === 0 || height === 0) return;
    let strip = null;
    let why = '';
    try {
      strip = drawOverview(this.#engine, bytes, width, height);
      if (!strip) why = this.#engine.UTF8ToString(this.#engine._web_overview_error());
    } catch (error) {
      why = error.message;
    }
    this.#song.strip = strip;
    const context = this.#canvas.getContext('2d');
    if (strip) {
      this.#canvas.width = strip.width;
      this.#canvas.height = strip.height;
      context.putImageData(new ImageData(new Uint8ClampedArray(strip.rgba.buffer), strip.width, strip.height), 0, 0);
      this.#strip.removeAttribute('title');
    } else {
      // No overview (a build without it, or a song it cannot draw): the
      // first pass and the loop, shaded, and why.
      const w = Math.min(width, PICTURE_MAX_SIDE);
      const h = Math.min(height, PICTURE_MAX_SIDE);
      this.#canvas.width = w;
      this.#canvas.height = h;
      context.fillStyle = '#223';
      context.fillRect(0, 0, w, h);
      context.fillStyle = '#334';
      const loopStart = (info.introFrames / info.defaultFrames) * w;
      context.fillRect(loopStart, 0, w - loopStart, h);
      context.fillStyle = '#ddd';
      context.font = `${Math.round(12 * (window.devicePixelRatio || 1))}px system-ui, sans-serif`;
      context.fillText(`No overview: ${why}`, 8, h / 2, w - 16);
      this.#strip.title = `No overview: ${why}`;
    }
    this.#showPosition();
  }

  #showSong(url) {
    const { info } = this.#song;
    this.#button.disabled = false;
    this.#title.textContent = info.comment || decodeURIComponent(url.split('/').pop());
    this.#drawStrip();
    this.#voices.replaceChildren();
    for (let voice = 0; voice < Math.min(info.voices, MAX_VOICES); voice += 1) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.voice = String(voice);
      box.setAttribute('aria-label', `Mute voice ${voice + 1}`);
      box.addEventListener('change', () => this.mute(voice, box.checked));
      label.append(box, `${voice + 1}`);
      this.#voices.append(label);
    }
    this.#strip.setAttribute('aria-valuemax', String(Math.floor(this.duration)));
    this.#showPlaying();
    this.#showPosition();
  }

  #showPosition() {
    if (!this.#song) return;
    const { defaultFrames, introFrames, loopFrames } = this.#song.info;
    const position = this.#position;
    const seconds = position / RATE;
    let text = `${clock(seconds)} / ${clock(Math.round(defaultFrames / RATE))}`;
    let shown = position;
    if (position > defaultFrames && loopFrames > 0) {
      // Round the loop for ever: which time round, and the playhead in it.
      const firstPass = introFrames + loopFrames;
      text = `${clock(seconds)} (loop ${Math.floor((position - firstPass) / loopFrames) + 1})`;
      shown = firstPass + ((position - firstPass) % loopFrames);
    }
    this.#time.textContent = text;
    this.#strip.setAttribute('aria-valuenow', String(Math.floor(seconds)));
    this.#strip.setAttribute('aria-valuetext', text);
    const span = this.#span();
    const x = span.left + span.width * Math.min(shown / span.frames, 1);
    this.#playhead.style.left = `${100 * x}%`;
  }
}

if (!customElements.get('qtn-player')) customElements.define('qtn-player', QtnPlayerElement);
