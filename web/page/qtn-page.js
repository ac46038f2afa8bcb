// The player page: the engine and the player's screen in WebAssembly
// (qtn-engine.js), the sound rendered by the engine's own copy in an
// AudioWorklet (qtn-worklet.js, qtn-engine-worklet.mjs), and the page's
// controls. Also window.qtn, the same player for scripts:
//   load(bytes[, name])  Uint8Array -> Promise of the song's information,
//                        rejected with the refusal's reason (the song
//                        loaded before stays, as it was)
//   render(frames)       Int16Array of interleaved stereo frames from the
//                        current position (a loaded song, not playing);
//                        frames 0 .. 2^28
//   mute(voice, on)      voice 0 .. 7, from the next tick on
//   seek(seconds)        Promise: an exact seek, as a render from the start
//                        would reach it, made in a worker while the sound
//                        plays on; true once the sound plays on from there,
//                        false when a load, a seek key or another seek came
//                        first. Seconds from 0; past an hour (the engine's
//                        web_seek_limit) the seek goes to 1:00:00, as a
//                        link's does. The page stays responsive meanwhile.
//   Counts and indices out of range throw a RangeError and change nothing.
//   key(name)            a key press on the screen: "i", "Tab", "Shift+3",
//                        "ArrowRight", "Alt+Enter", ...
//   pixels()             the 640 x 400 picture as palette indices
//   speed(seconds, rounds)  Promise of the engine's render speed in frames per second
//                        (the best of `rounds` renders of the song's first
//                        `seconds`), as the native benchmark measures it
//   played(frames)       Promise of the next `frames` frames the sound plays
//                        (while playing; 1 .. 480000), as { position,
//                        samples }: the position of the first frame, and
//                        Int16Array stereo frames as render() gives them
//   pause()              Promise, resolved once the page's player has
//                        caught up with the sound's (render() needs that;
//                        at once unless a key was on its way to the sound)
//   play(), palette(), and read-only: song (its information),
//   playing, seeking, row, position (frames played or rendered),
//   passes (screen passes drawn so far)
//
// Two players, one stream. The worklet's player makes the sound; the page's
// follows it call for call and frame for frame, a few milliseconds behind,
// so that render() continues what was played and the screen's keys see the
// state the sound has. While the song plays, a key goes to the worklet
// first and the page makes it at the frame the worklet answers; while it
// does not, the page makes each call first and the worklet repeats it.
'use strict';

(async () => {
  const RATE = 48000;
  const CHUNK_FRAMES = 2048;        // one render, as the window player's audio buffer
  // How far the worklet may play ahead of what the page last heard from
  // it (170 ms, granted in whole chunks), so that the page's player never
  // falls far behind the sound. Keys do not wait for it.
  const GRANT_FRAMES = 8192;
  const GRANT_MS = 20;
  const PASS_MS = 50;               // the window player's display pass
  const WIDTH = 640;
  const HEIGHT = 400;
  const KEY_FULL_SCREEN = 1;
  const KEY_QUIT = 2;
  const MAX_VOICES = 8;
  // The most frames one render() returns: 93 minutes, 1 GiB of samples.
  const MAX_RENDER_FRAMES = 2 ** 28;
  const MAX_SPEED_SECONDS = 3600;
  const MAX_SPEED_ROUNDS = 1000;

  // SDL 1.2's key symbols and modifier bits, which the player's key handling reads.
  const MOD_SHIFT = 0x0001;
  const MOD_ALT = 0x0100;
  const NAMED_KEYS = {
    Backspace: 8, Tab: 9, Enter: 13, NumpadEnter: 13, Escape: 27, Space: 32,
    ArrowUp: 273, ArrowDown: 274, ArrowRight: 275, ArrowLeft: 276,
    Home: 278, End: 279, PageUp: 280, PageDown: 281,
  };

  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const screenBox = $('screen-box');
  const message = $('message');
  const playButton = $('play');
  const time = $('time');
  const voicesBox = $('voices');
  const songList = $('songs');
  const fileInput = $('file');
  const controls = $('controls');
  const lengthText = $('length');
  const strip = $('strip');
  const overview = $('overview');
  const playhead = $('playhead');
  const copyLink = $('copy-link');
  const codeText = (text) => {
    const element = document.createElement('code');
    element.textContent = text;
    return element;
  };

  // Browsers fetch neither the WebAssembly nor the worklet from a file://
  // address, so the page says how to serve it instead of failing silently.
  if (location.protocol === 'file:') {
    message.replaceChildren(
      'This page must be served over HTTP: browsers do not run its WebAssembly or its sound from a file. ',
      'In the folder that holds index.html run ', codeText('python3 -m http.server 8000 --bind 127.0.0.1'),
      ' and open ', codeText('http://127.0.0.1:8000/'), ' (in the source tree, ', codeText('make web-serve'),
      ' does both).');
    return;
  }

  const engine = await createQtnEngine();
  const initError = engine._web_init();
  if (initError !== 0) {
    message.textContent = `The engine did not start: ${engine.UTF8ToString(engine._web_strerror(initError))}`;
    return;
  }
  engine._web_screen_init();
  // The furthest a seek goes, in frames: a later target goes there.
  const SEEK_LIMIT_FRAMES = engine._web_seek_limit();
  const boundedFrame = (frame) => Math.min(Math.max(0, Math.floor(frame)), SEEK_LIMIT_FRAMES);

  const reasonOf = (code) => engine.UTF8ToString(engine._web_strerror(code));

  // Memory in the engine's heap; the heap's views change when it grows, so
  // they are taken from the module at each use.
  function withBlock(bytes, use) {
    const pointer = engine._web_alloc(Math.max(bytes, 1));
    if (pointer === 0) throw new Error(reasonOf(-2));
    try {
      return use(pointer);
    } finally {
      engine._web_release(pointer);
    }
  }
  const chunkPointer = engine._web_alloc(CHUNK_FRAMES * 4);
  const snapshotSize = engine._web_snapshot_size();
  const snapshotPointer = engine._web_alloc(snapshotSize);

  // ---- the two players ------------------------------------------------------
  let playing = false;
  let node = null;        // the worklet's node, once the sound started
  const backlog = [];     // calls for the worklet made before it existed
  let granted = 0;        // the live count the worklet may play to
  let followed = 0;       // live frames the page's player has made
  const answers = [];     // calls sent while playing, made here when answered
  let stopAt = 0;         // where the last pause stopped the stream
  let stopping = false;   // a pause sent, its stopping point not yet answered
  let settled = true;     // the page's player is at stopAt, all answers in
  const afterSettling = [];

  function toWorklet(call, transfer = []) {
    if (node) {
      node.port.postMessage(call, transfer);
    } else if (call.kind === 'render' && backlog.at(-1)?.kind === 'render') {
      backlog.at(-1).frames += call.frames;
    } else {
      backlog.push(call);
    }
  }

  // The page's player makes the live frames the worklet played, up to live
  // count `to`: the last step a whole chunk where it can, so that the scope
  // the screen shows when paused is the window player's.
  function follow(to) {
    let frames = to - followed;
    if (frames <= 0) return;
    followed = to;
    let n = frames % CHUNK_FRAMES || CHUNK_FRAMES;
    while (frames > 0) {
      engine._web_render(chunkPointer, n);
      frames -= n;
      n = CHUNK_FRAMES;
    }
  }

  function settle() {
    if (settled || playing || stopping || answers.length > 0) return;
    follow(stopAt);
    settled = true;
    while (settled && afterSettling.length > 0) afterSettling.shift()();
  }

  // Runs `then` once the page's player is where the sound stopped.
  function whenSettled(then) {
    if (settled) then();
    else afterSettling.push(then);
  }
  const settledPromise = () => new Promise((resolve) => whenSettled(resolve));

  // One of the player's calls (`make` on the page's player, `call` for the
  // worklet's). While the song plays the worklet makes it first, at once,
  // and the page at the frame it answers; else the page first.
  let watchCount = 0;
  function call(message, make, watch = false) {
    if (playing) {
      answers.push(make);
      toWorklet({ ...message, ack: true, watch: watch ? watchKeySound() : 0 });
    } else if (!settled) {
      afterSettling.push(() => call(message, make, watch));
    } else {
      make();
      toWorklet(message);
    }
  }

  // ---- the song ----------------------------------------------------------
  let song = null;  // the loaded song's information, or null
  let startedSong = false;   // played since it was loaded

  function songInfo(name) {
    return withBlock(9 * 8, (pointer) => {
      engine._web_info(pointer);
      const v = engine.HEAPF64.subarray(pointer / 8, pointer / 8 + 9);
      return {
        name,
        voices: v[0], tickRate: v[1], rows: v[2], loopRow: v[3], framesPerTick: v[4],
        framesToEnd: v[5], loopFrames: v[6], interleaved: v[7] === 1, packed: v[8] === 1,
        comment: engine.UTF8ToString(engine._web_comment()),
        ...withBlock(3 * 8, (lengths) => {
          engine._web_lengths(lengths);
          const l = engine.HEAPF64.subarray(lengths / 8, lengths / 8 + 3);
          return { introFrames: l[0], loopFrames: l[1], defaultFrames: l[2] };
        }),
      };
    });
  }

  // The refusal code for `bytes`, or 0, checked without touching the song
  // that plays: the header first, so that a file too large for the heap is
  // refused on its size before it is copied in.
  function check(bytes) {
    const header = bytes.subarray(0, 16);
    const probed = withBlock(16, (pointer) => {
      engine.HEAPU8.set(header, pointer);
      return engine._web_probe(pointer, header.length, bytes.length);
    });
    if (probed !== 0) return probed;
    return withBlock(bytes.length, (pointer) => {
      engine.HEAPU8.set(bytes, pointer);
      return engine._web_check(pointer, bytes.length);
    });
  }

  // Loads `bytes` as the window player starts a song: the screen's frame
  // drawn, the position at row 0, the sound paused. A refusal rejects with
  // the reason and leaves the song that was loaded (and its sound) as it was.
  function load(bytes, name = 'song.qtn') {
    if (!(bytes instanceof Uint8Array)) return Promise.reject(new TypeError('load takes a Uint8Array'));
    let code;
    try {
      code = check(bytes);
    } catch (error) {
      return Promise.reject(error);
    }
    if (code !== 0) return Promise.reject(new Error(reasonOf(code)));
    pause();
    overtakeSeek();
    const copy = bytes.slice();
    const kept = bytes.slice();   // for the seek worker: `copy` goes to the worklet
    return new Promise((resolve, reject) => whenSettled(() => {
      code = withBlock(copy.length, (pointer) => {
        engine.HEAPU8.set(copy, pointer);
        return engine._web_load(pointer, copy.length);
      });
      toWorklet({ kind: 'load', bytes: copy.buffer, name }, [copy.buffer]);
      if (code !== 0) {
        // Only running out of memory gets here, after the check.
        leaveSong();
        reject(new Error(reasonOf(code)));
        return;
      }
      const text = new TextEncoder().encode(`${name}\0`);
      withBlock(text.length, (pointer) => {
        engine.HEAPU8.set(text, pointer);
        engine._web_screen_start(pointer);
      });
      song = songInfo(name);
      startedSong = false;
      songNumber += 1;
      songBytes = kept;
      songUrl = null;
      showSong();
      pass();
      resolve(song);
    }));
  }

  function leaveSong() {
    overtakeSeek();
    pause();
    whenSettled(() => {
      engine._web_unload();
      toWorklet({ kind: 'unload' });
      song = null;
      showSong();
    });
  }

  // Counts and indices from scripts are checked here, before they reach the
  // engine: the heap's sizes are 32-bit, and a trap inside the module would
  // leave it broken until the page is reloaded.
  function wholeNumber(value, low, high, what) {
    if (!Number.isSafeInteger(value) || value < low || value > high) {
      throw new RangeError(`${what} must be a whole number from ${low} to ${high}`);
    }
    return value;
  }

  // Rendered through the fixed chunk, so that no count ever sizes the
  // engine's heap; the result is one script array, allocated first, so a
  // render that cannot be held fails before the position moves.
  function render(frames) {
    if (!song) throw new Error('no song loaded');
    if (playing) throw new Error('the song is playing: pause it first');
    if (!settled) throw new Error('the pause is still reaching the sound: await pause() first');
    if (seekRunning) throw new Error('a seek is running: await it first');
    wholeNumber(frames, 0, MAX_RENDER_FRAMES, 'frames');
    let out;
    try {
      out = new Int16Array(2 * frames);
    } catch {
      throw new RangeError(`${frames} frames do not fit in memory`);
    }
    let done = 0;
    while (done < frames) {
      const n = engine._web_render(chunkPointer, Math.min(CHUNK_FRAMES, frames - done));
      if (n === 0) break;
      out.set(engine.HEAP16.subarray(chunkPointer / 2, chunkPointer / 2 + 2 * n), 2 * done);
      done += n;
    }
    if (done > 0) toWorklet({ kind: 'render', frames: done });
    return done === frames ? out : out.slice(0, 2 * done);
  }

  // An exact seek to `seconds` from the song's start, made by a copy of the
  // engine in a worker (qtn-seek-worker.js) while the sound plays on and the
  // page stays live: the worker answers with the engine's state at the
  // target, which the worklet's player and the page's restore at one frame
  // of the stream. Resolves true once the sound plays on from the target
  // (the worklet restored it, at the start of its next quantum), false when
  // a load, a key's seek or another seek() took its place first.
  let seekGeneration = 0;
  let seekRunning = false;     // a seek() not yet restored or overtaken
  let songNumber = 0;          // loads so far: the worker reloads on a new one
  let songBytes = null;        // the loaded song's file, for the worker
  let seekWorker = null;
  const seekAnswers = new Map();

  function seekWorkerReady() {
    seekWorker ??= (async () => {
      const response = await fetch('qtn-engine-worklet.wasm');
      if (!response.ok) throw new Error(`qtn-engine-worklet.wasm: ${response.status} ${response.statusText}`);
      const worker = new Worker('qtn-seek-worker.js', { type: 'module' });
      worker.onmessage = ({ data }) => {
        const answer = seekAnswers.get(data.id);
        seekAnswers.delete(data.id);
        if (data.kind === 'failed' && data.id === 0) noSound(new Error(data.message));
        answer?.(data);
      };
      worker.postMessage({ kind: 'start', wasm: await response.arrayBuffer() });
      return { worker, song: -1 };
    })();
    return seekWorker;
  }

  // The worker answers only the seek that runs: the ones it dropped for a
  // newer one are answered here.
  function dropSeekAnswers() {
    for (const answer of seekAnswers.values()) answer({ kind: 'overtaken' });
    seekAnswers.clear();
  }

  const instrumentBytes = () => withBlock(engine._web_instrument_size(), (pointer) => {
    engine._web_instrument(pointer);
    return engine.HEAPU8.slice(pointer, pointer + engine._web_instrument_size());
  });

  async function seekTo(seconds) {
    if (!song) throw new Error('no song loaded');
    if (typeof seconds !== 'number' || !(seconds >= 0) || !Number.isFinite(seconds)) {
      throw new RangeError(`seconds must be a finite number from 0 (past ${clock(SEEK_LIMIT_FRAMES)} the seek goes there)`);
    }
    const generation = ++seekGeneration;
    seekRunning = true;
    try {
      const frame = boundedFrame(seconds * RATE);
      const helper = await seekWorkerReady();
      if (generation !== seekGeneration) return false;
      const number = songNumber;
      const message = { kind: 'seek', id: generation, frame, song: number, instrument: instrumentBytes().buffer };
      if (helper.song !== number) message.bytes = songBytes.slice().buffer;
      helper.song = number;
      const answer = await new Promise((resolve) => {
        dropSeekAnswers();
        seekAnswers.set(generation, resolve);
        helper.worker.postMessage(message);
      });
      if (answer.kind === 'failed') {
        helper.song = -1;
        throw new Error(answer.message);
      }
      if (answer.kind === 'overtaken' || generation !== seekGeneration) return false;
      // The hand-over: while the song plays the worklet restores first and
      // the page's player at the frame it answers; else the page first.
      const state = new Uint8Array(answer.bytes);
      await new Promise((resolve) => call({ kind: 'restore', bytes: state.slice().buffer }, () => {
        withBlock(state.length, (pointer) => {
          engine.HEAPU8.set(state, pointer);
          engine._web_restore_state(pointer, state.length);
        });
        showPosition();
        resolve();
      }));
      return generation === seekGeneration;
    } finally {
      if (generation === seekGeneration) seekRunning = false;
    }
  }

  // A seek that something else overtakes: the worker drops it.
  function overtakeSeek() {
    seekGeneration += 1;
    seekRunning = false;
    dropSeekAnswers();
    seekWorker?.then((helper) => helper.worker.postMessage({ kind: 'cancel' }), () => {});
  }

  // Renders as the native benchmark does: from the song's start, 2048
  // frames a call into one buffer. Leaves the song paused at the start.
  // The counts are checked at once; the measure waits for a pause.
  function speed(seconds, rounds) {
    if (!song) throw new Error('no song loaded');
    if (!Number.isFinite(seconds) || seconds <= 0 || seconds > MAX_SPEED_SECONDS) {
      throw new RangeError(`seconds must be above 0 and at most ${MAX_SPEED_SECONDS}`);
    }
    wholeNumber(rounds, 1, MAX_SPEED_ROUNDS, 'rounds');
    return pause().then(() => measureSpeed(seconds, rounds));
  }

  function measureSpeed(seconds, rounds) {
    if (!song) throw new Error('no song loaded');
    const frames = seconds * RATE;
    let best = 0;
    for (let round = 0; round < rounds; round += 1) {
      engine._web_seek_frame(0);
      let done = 0;
      const start = performance.now();
      while (done < frames) done += engine._web_render(chunkPointer, CHUNK_FRAMES);
      const took = (performance.now() - start) / 1000;
      if (took > 0) best = Math.max(best, done / took);
    }
    engine._web_seek_frame(0);
    // The frames after a seek to a frame are the same whatever was rendered
    // before it, so the worklet's player need not repeat the renders.
    toWorklet({ kind: 'seekFrame', frame: 0 });
    return best;
  }

  function mute(voice, on) {
    wholeNumber(voice, 0, MAX_VOICES - 1, 'voice');
    const value = on ? 1 : 0;
    call({ kind: 'mute', voice, on: value }, () => {
      engine._web_mute(voice, value);
      showMutes();
    }, true);
  }

  // ---- keys ---------------------------------------------------------------
  function symbolOfCode(code) {
    if (/^Key[A-Z]$/.test(code)) return code.charCodeAt(3) + 32;
    if (/^Digit[0-9]$/.test(code)) return code.charCodeAt(5);
    return NAMED_KEYS[code];
  }

  function parseKeyName(name) {
    const parts = String(name).split('+');
    let base = parts.pop();
    if (base === '' && parts.length > 0) base = '+';
    let modifiers = 0;
    for (const part of parts) {
      if (part === 'Shift') modifiers |= MOD_SHIFT;
      else if (part === 'Alt') modifiers |= MOD_ALT;
      else throw new Error(`unknown modifier: ${part}`);
    }
    let symbol;
    if (/^[a-z0-9]$/.test(base)) symbol = base.charCodeAt(0);
    else if (/^[A-Z]$/.test(base)) {
      symbol = base.charCodeAt(0) + 32;
      modifiers |= MOD_SHIFT;
    } else if (base === ' ') symbol = 32;
    else symbol = symbolOfCode(base);
    if (symbol === undefined) throw new Error(`unknown key: ${name}`);
    return { symbol, modifiers };
  }

  // The last key's or mute's delay to its sound by the audio clock: from it to
  // the output of the first frame it changes (the next tick's), as the
  // worklet reports it. Returns the watch's number for the worklet.
  let watched = null;
  let keySound = Promise.resolve(null);
  function watchKeySound() {
    const keyTime = audio.currentTime;
    const id = ++watchCount;
    watched?.(null);
    keySound = new Promise((resolve) => {
      watched = (time) => resolve(time === null ? null : time - keyTime);
    });
    watched.id = id;
    return id;
  }

  // The screen's keys that move the position: Left, Right and Enter.
  const SEEK_KEYS = new Set([NAMED_KEYS.ArrowLeft, NAMED_KEYS.ArrowRight, NAMED_KEYS.Enter]);

  function pressKey(symbol, modifiers) {
    if (!song) return;
    if (SEEK_KEYS.has(symbol)) overtakeSeek();
    call({ kind: 'key', symbol, modifiers }, () => {
      const result = engine._web_screen_key(symbol, modifiers);
      if (result & KEY_FULL_SCREEN) toggleFullScreen();
      // Not within the call: leaving pauses, which must not run inside the
      // page's following of the sound.
      if (result & KEY_QUIT) queueMicrotask(leaveSong);
      showMutes();
    }, true);
  }

  canvas.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey) return;
    const symbol = symbolOfCode(event.code);
    if (symbol === undefined) return;
    event.preventDefault();
    pressKey(symbol, (event.shiftKey ? MOD_SHIFT : 0) | (event.altKey ? MOD_ALT : 0));
  });
  canvas.addEventListener('pointerdown', () => canvas.focus());

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else screenBox.requestFullscreen().catch(() => {});
  }

  // ---- the screen -----------------------------------------------------------
  const context2d = canvas.getContext('2d');
  const image = context2d.createImageData(WIDTH, HEIGHT);
  const imageWords = new Uint32Array(image.data.buffer);
  const paletteBytes = engine.HEAPU8.slice(engine._web_palette(), engine._web_palette() + 64);
  // Each palette entry as one word of the canvas's pixel bytes, in the
  // machine's byte order, so that a pass paints one word per pixel.
  const paletteWords = new Uint32Array(16);
  for (let i = 0; i < 16; i += 1) {
    const [r, g, b] = paletteBytes.subarray(4 * i, 4 * i + 3);
    imageWords[0] = 0;
    image.data.set([r, g, b, 255], 0);
    paletteWords[i] = imageWords[0];
  }
  let passes = 0;

  function pixels() {
    return engine.HEAPU8.slice(engine._web_pixels(), engine._web_pixels() + WIDTH * HEIGHT);
  }

  function paint() {
    const indices = engine.HEAPU8.subarray(engine._web_pixels(), engine._web_pixels() + WIDTH * HEIGHT);
    for (let i = 0; i < indices.length; i += 1) imageWords[i] = paletteWords[indices[i] & 15];
    context2d.putImageData(image, 0, 0);
  }

  // While the song plays the screen shows the worklet's player, as its last
  // snapshot has it; else the page's own, which is then where the sound is.
  let snapshot = null;
  function pass() {
    if (!song) return;
    if (playing && snapshot) {
      engine.HEAPU8.set(new Uint8Array(snapshot), snapshotPointer);
      engine._web_screen_pass_snapshot(snapshotPointer);
    } else {
      engine._web_screen_pass();
    }
    paint();
    passes += 1;
    showPosition();
  }

  // Whole steps of device pixels only, so that every cell keeps 8 x 8
  // pixels exactly: the largest step that fits the room beside the demo
  // list and above the controls (whose room is kept while they are hidden,
  // so that the screen does not jump when a song loads), at least one.
  const CONTROLS_ROOM = 160;
  function fitScreen() {
    const full = document.fullscreenElement === screenBox;
    const ratio = window.devicePixelRatio || 1;
    let width = window.innerWidth;
    let height = window.innerHeight;
    if (!full) {
      width = screenBox.parentElement.clientWidth;
      height -= screenBox.parentElement.getBoundingClientRect().top + window.scrollY + CONTROLS_ROOM;
    }
    const steps = Math.max(1, Math.floor(Math.min(width * ratio / WIDTH, height * ratio / HEIGHT)));
    canvas.style.width = `${WIDTH * steps / ratio}px`;
    canvas.style.height = `${HEIGHT * steps / ratio}px`;
    // The controls line up under the screen, but keep room for themselves.
    controls.style.maxWidth = `${Math.max(WIDTH * steps / ratio, 480)}px`;
  }
  window.addEventListener('resize', fitScreen);
  // A change of the device pixel ratio (zoom, another screen) fires no resize
  // on its own everywhere; a media query on the current ratio does.
  function watchRatio() {
    matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
      fitScreen();
      watchRatio();
    }, { once: true });
  }
  watchRatio();
  document.addEventListener('fullscreenchange', fitScreen);
  fitScreen();

  // ---- the sound ------------------------------------------------------------
  let audio = null;      // the AudioContext, made at the first click
  let audioReady = null;
  // The worklet's last word on how far it played: live count and audio time.
  let report = { live: 0, time: 0 };

  function heard(message) {
    switch (message.kind) {
      case 'ack':
        // The worklet made the oldest call sent while playing at live count
        // `at`: the page's player makes the frames before it, then the call.
        follow(message.at);
        answers.shift()();
        settle();
        break;
      case 'snapshot':
        report = { live: message.live, time: message.time };
        // Only the latest is kept, and only while playing; the rest go back.
        if (snapshot) node.port.postMessage({ kind: 'buffer', buffer: snapshot }, [snapshot]);
        snapshot = playing ? message.bytes : null;
        if (!playing) node.port.postMessage({ kind: 'buffer', buffer: message.bytes }, [message.bytes]);
        // Every call made before these frames was answered before them.
        if (playing || stopping) follow(message.live);
        else if (!settled) follow(Math.min(message.live, stopAt));
        grant();
        break;
      case 'stopped':
        stopAt = message.at;
        stopping = false;
        settle();
        break;
      case 'watched':
        if (watched?.id === message.watch) {
          watched(message.time);
          watched = null;
        }
        break;
      case 'tapped':
        tapWaiting?.({ position: message.position, samples: message.samples });
        tapWaiting = null;
        break;
      case 'failed':
        noSound(new Error(message.message));
        break;
      default:
        break;
    }
  }

  function startAudio() {
    if (!audioReady) {
      audioReady = (async () => {
        const response = await fetch('qtn-engine-worklet.wasm');
        if (!response.ok) throw new Error(`qtn-engine-worklet.wasm: ${response.status} ${response.statusText}`);
        const wasm = await response.arrayBuffer();
        audio = new AudioContext({ sampleRate: RATE });
        await audio.audioWorklet.addModule('qtn-worklet.js');
        node = new AudioWorkletNode(audio, 'qtn-player', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: { wasm },
        });
        node.port.onmessage = (event) => heard(event.data);
        node.connect(audio.destination);
        // What the page's player did before: the worklet's starts as it did.
        for (const call of backlog.splice(0)) {
          node.port.postMessage(call, call.kind === 'load' ? [call.bytes] : []);
        }
      })();
    }
    return audioReady;
  }
  const noSound = (error) => { message.textContent = `No sound: ${error.message}`; };
  // Browsers start sound only after the page is clicked or typed on.
  const firstGesture = () => startAudio().catch(noSound);
  document.addEventListener('pointerdown', firstGesture, { once: true, capture: true });
  document.addEventListener('keydown', firstGesture, { once: true, capture: true });

  // Keeps the grant GRANT_FRAMES ahead of where the worklet is by the
  // audio clock, counting from its last report at most GRANT_FRAMES on, so
  // that a worklet held up (a silent render to make first) is not granted
  // without end.
  function grant() {
    if (!playing || !node) return;
    const since = Math.max(0, (audio.currentTime - report.time) * RATE);
    const want = report.live + Math.min(since, GRANT_FRAMES) + GRANT_FRAMES;
    let to = granted;
    while (to < want) to += CHUNK_FRAMES;
    if (to === granted) return;
    granted = to;
    node.port.postMessage({ kind: 'grant', to });
  }
  setInterval(grant, GRANT_MS);

  // What the worklet plays, copied as it plays it.
  const MAX_PLAYED_FRAMES = 10 * RATE;
  let tapWaiting = null;
  function played(frames) {
    if (!playing) throw new Error('the song is not playing');
    wholeNumber(frames, 1, MAX_PLAYED_FRAMES, 'frames');
    if (tapWaiting) throw new Error('played() is already waiting for the sound');
    return new Promise((resolve) => {
      tapWaiting = resolve;
      node.port.postMessage({ kind: 'tap', frames });
    });
  }

  async function play() {
    if (!song || playing) return;
    await startAudio();
    await settledPromise();
    await audio.resume();
    if (!song || playing || !settled) return;
    playing = true;
    startedSong = true;
    settled = false;
    toWorklet({ kind: 'play' });
    report = { live: followed, time: audio.currentTime };
    grant();
    showPlaying();
    showStatus();
  }

  // Stops the stream at the worklet's next chunk boundary (the sound goes on
  // for at most 43 ms), and the page's player goes to where it answers it
  // stopped, once the calls on their way to the worklet are answered too.
  // The AudioContext runs on: it is never suspended, since a suspend and a
  // play's resume crossing each other left the sound stopped while the page
  // said it played, and since other players may share it.
  function pause() {
    if (playing) {
      playing = false;
      stopping = true;
      toWorklet({ kind: 'stop' });
      if (snapshot) node.port.postMessage({ kind: 'buffer', buffer: snapshot }, [snapshot]);
      snapshot = null;
      settle();
      showPlaying();
      showStatus();
    }
    return settledPromise();
  }

  // ---- the overview strip ---------------------------------------------------
  // The picture `qtntool picture` draws, from the same code in this module,
  // with a playhead; a click or a drag seeks there at once.
  // Tall enough for the overview's title, axis and eight lanes with text;
  // shown in a lower box, so that the screen keeps its room.
  const STRIP_WIDTH = 640;
  const STRIP_HEIGHT = 104;
  const STRIP_STEP_SECONDS = 5;
  let stripSpan = null;   // the time span drawn: { frames, left, width }, x as fractions

  function drawStrip() {
    const context = overview.getContext('2d');
    stripSpan = withBlock(5 * 8, (pointer) => {
      if (engine._web_overview(STRIP_WIDTH, STRIP_HEIGHT, pointer) !== 0) return null;
      const [width, height, frames, plotLeft, plotWidth] = engine.HEAPF64.subarray(pointer / 8, pointer / 8 + 5);
      const start = engine._web_overview_pixels();
      const rgba = new Uint8ClampedArray(engine.HEAPU8.slice(start, start + 4 * width * height).buffer);
      overview.width = width;
      overview.height = height;
      context.putImageData(new ImageData(rgba, width, height), 0, 0);
      return { frames, left: plotLeft / width, width: plotWidth / width };
    });
    if (stripSpan) {
      strip.removeAttribute('title');
      return;
    }
    // No overview (a module built without it, or a song it cannot draw):
    // the first pass and the loop, shaded, and why.
    const why = `No overview: ${engine.UTF8ToString(engine._web_overview_error())}`;
    overview.width = STRIP_WIDTH;
    overview.height = STRIP_HEIGHT;
    context.fillStyle = '#223';
    context.fillRect(0, 0, STRIP_WIDTH, STRIP_HEIGHT);
    context.fillStyle = '#334';
    const loopStart = STRIP_WIDTH * song.introFrames / song.defaultFrames;
    context.fillRect(loopStart, 0, STRIP_WIDTH - loopStart, STRIP_HEIGHT);
    context.fillStyle = '#ddd';
    context.font = '14px system-ui, sans-serif';
    context.fillText(why, 8, 20, STRIP_WIDTH - 16);
    strip.title = why;
    stripSpan = { frames: song.defaultFrames, left: 0, width: 1 };
  }

  // Past the default length the playhead goes round the loop's part again.
  function showPlayhead(frames) {
    if (!stripSpan) return;
    let shown = frames;
    const firstPass = song.introFrames + song.loopFrames;
    if (frames > song.defaultFrames && song.loopFrames > 0) shown = firstPass + ((frames - firstPass) % song.loopFrames);
    playhead.style.left = `${100 * (stripSpan.left + stripSpan.width * Math.min(shown / stripSpan.frames, 1))}%`;
    strip.setAttribute('aria-valuenow', String(Math.floor(frames / RATE)));
    strip.setAttribute('aria-valuetext', time.textContent);
  }

  function seekFromStrip(frame) {
    if (!song) return;
    const target = boundedFrame(frame);
    // Shown at once; the seek that follows makes it true.
    showPlayhead(target);
    seekTo(target / RATE).catch((error) => { message.textContent = `Seek: ${error.message}`; });
  }

  function pointerFrame(event) {
    const rect = strip.getBoundingClientRect();
    const x = ((event.clientX - rect.left) / rect.width - stripSpan.left) / stripSpan.width;
    return Math.min(Math.max(x, 0), 1) * stripSpan.frames;
  }
  strip.addEventListener('pointerdown', (event) => {
    if (!song || !stripSpan) return;
    strip.setPointerCapture(event.pointerId);
    seekFromStrip(pointerFrame(event));
  });
  strip.addEventListener('pointermove', (event) => {
    if (song && stripSpan && strip.hasPointerCapture(event.pointerId)) seekFromStrip(pointerFrame(event));
  });
  strip.addEventListener('keydown', (event) => {
    if (!song) return;
    const now = engine._web_position();
    const targets = {
      ArrowLeft: now - STRIP_STEP_SECONDS * RATE, ArrowRight: now + STRIP_STEP_SECONDS * RATE,
      Home: 0, End: song.defaultFrames,
    };
    if (!(event.key in targets)) return;
    event.preventDefault();
    seekFromStrip(targets[event.key]);
  });

  // ---- links ----------------------------------------------------------------
  // ?song=URL (this site's songs only) opens a song, #t=1:23 at a time. The
  // page plays round the loop for ever, so a link's time is bounded as every
  // seek is: past an hour it opens at 1:00:00.
  let songUrl = null;     // where the loaded song came from, for its link

  function linkSeconds(hash) {
    const match = /^#t=(\d+(?:\.\d+)?|\d+:\d{1,2}(?:\.\d+)?|\d+:\d{1,2}:\d{1,2}(?:\.\d+)?)$/.exec(hash);
    if (!match) return 0;
    // Digits past any number's range read as the largest: still past the limit.
    return Math.min(match[1].split(':').reduce((sum, part) => sum * 60 + Number(part), 0), Number.MAX_VALUE);
  }

  function linkOf() {
    if (!song || !songUrl) return null;
    const link = new URL(location.href);
    const from = new URL(songUrl);
    link.search = '';
    link.searchParams.set('song', from.pathname + from.search);
    link.hash = `t=${clock(engine._web_position())}`;
    return link.href;
  }

  async function openLink(value, seconds) {
    let url;
    try {
      url = new URL(value, location.href);
    } catch {
      message.textContent = `${value}: not a link to a song`;
      return;
    }
    if (url.origin !== location.origin) {
      message.textContent = `${value}: refused: a link opens only this site's songs`;
      return;
    }
    const name = decodeURIComponent(url.pathname.split('/').pop()) || 'song.qtn';
    let bytes;
    try {
      bytes = await fetchBytes(url.href);
      await load(bytes, name);
    } catch (error) {
      message.textContent = `${name}: ${bytes ? 'refused: ' : ''}${error.message}`;
      return;
    }
    songUrl = url.href;
    showLink();
    const opened = songNumber;
    if (seconds > 0) {
      // What happens meanwhile, as it is: the song waits for the seek.
      const target = boundedFrame(seconds * RATE);
      const bounded = target < Math.floor(seconds * RATE) ? ` (a link goes at most ${clock(SEEK_LIMIT_FRAMES)} in)` : '';
      message.textContent = `${name}: going to ${clock(target)}${bounded}`;
      try {
        await seekTo(seconds);
      } catch (error) {
        message.textContent = `Seek: ${error.message}`;
        return;
      }
    }
    if (songNumber !== opened) return;
    if (playing) showStatus();
    else if (audio?.state === 'running') await play().catch(noSound);
    else message.textContent = `${name}: press Play to start (browsers start sound only after a click)`;
  }

  function showLink() {
    copyLink.disabled = !song || !songUrl;
    copyLink.title = copyLink.disabled ? 'A file from this computer has no link' : 'Copy a link to this song at this time';
  }

  copyLink.addEventListener('click', async () => {
    const link = linkOf();
    if (!link) return;
    try {
      await navigator.clipboard.writeText(link);
      message.textContent = `Link copied: ${link}`;
    } catch {
      message.textContent = `Link: ${link}`;
    }
  });

  // ---- controls ---------------------------------------------------------------
  // A length as qtnplay and GStreamer show it: m:ss, or h:mm:ss.
  const twoDigits = (n) => String(n).padStart(2, '0');
  function clock(frames) {
    const seconds = Math.floor(frames / RATE);
    const minutes = Math.floor(seconds / 60);
    if (seconds >= 3600) return `${Math.floor(seconds / 3600)}:${twoDigits(minutes % 60)}:${twoDigits(seconds % 60)}`;
    return `${minutes}:${twoDigits(seconds % 60)}`;
  }

  // The lengths in the words every client uses: the first pass (to the last
  // row), the loop (once round it from the loop row) and the default length
  // (both). Each boundary is shown to the nearest second and the loop as
  // the difference, so that the parts shown add up to the total shown.
  const wholeSeconds = (frames) => Math.round(frames / RATE);
  function lengthsShown(info) {
    const firstPass = wholeSeconds(info.introFrames + info.loopFrames);
    const total = wholeSeconds(info.defaultFrames);
    return { firstPass, loop: total - firstPass, total };
  }

  // The clock: within the default length "0:41 / 1:19"; the page plays on
  // round the loop for ever, and past the default length it says which time
  // round the loop it is in ("2:31 (loop 3)", counted from the first after
  // the first pass), so it never runs past the total it shows.
  function timeText(frames) {
    const total = lengthsShown(song).total * RATE;
    if (frames <= song.defaultFrames || song.loopFrames === 0) {
      return `${clock(Math.min(frames, total))} / ${clock(total)}`;
    }
    const loop = Math.floor((frames - song.introFrames - song.loopFrames) / song.loopFrames) + 1;
    return `${clock(frames)} (loop ${loop})`;
  }

  function showPosition() {
    if (!song) return;
    const shown = engine._web_position();
    time.textContent = timeText(shown);
    showPlayhead(shown);
    showMutes();
  }

  function showMutes() {
    for (const box of voicesBox.querySelectorAll('input')) {
      box.checked = engine._web_muted(Number(box.dataset.voice)) === 1;
    }
  }

  // The status line says what the sound does: it plays, or it waits for
  // Play (the song not yet started, or paused).
  function showStatus() {
    if (!song) return;
    if (playing) message.textContent = `Playing ${song.name}`;
    else message.textContent = startedSong ? `${song.name}: paused` : `${song.name}: press Play to start`;
  }

  function showPlaying() {
    playButton.textContent = playing ? 'Pause' : 'Play';
    playButton.setAttribute('aria-pressed', playing ? 'true' : 'false');
  }

  function showSong() {
    const loaded = song !== null;
    // The controls belong to a song: hidden without one.
    controls.hidden = !loaded;
    showLink();
    // A toggle for every voice a song may have, those past this song's
    // voices hidden but laid out, so that the row is as tall for any song.
    voicesBox.replaceChildren();
    for (let voice = 0; voice < MAX_VOICES; voice += 1) {
      const label = document.createElement('label');
      label.className = 'toggle';
      label.hidden = !loaded || voice >= song.voices;
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.voice = String(voice);
      box.addEventListener('change', () => mute(voice, box.checked));
      label.append(box, `${voice + 1}`);
      voicesBox.append(label);
    }
    if (!loaded) {
      message.textContent = 'Choose a song: a demo, a file, or drop one on the page.';
      time.textContent = '-:-- / -:--';
      lengthText.textContent = '\u00a0';
      image.data.fill(0);
      for (let i = 0; i < imageWords.length; i += 1) imageWords[i] = paletteWords[0];
      context2d.putImageData(image, 0, 0);
      showPlaying();
      return;
    }
    drawStrip();
    strip.setAttribute('aria-valuemax', String(Math.floor(song.defaultFrames / RATE)));
    showLink();
    // The default length's parts, which add up to the total the clock shows.
    const { firstPass, loop } = lengthsShown(song);
    lengthText.textContent = `(first pass ${clock(firstPass * RATE)} + loop ${clock(loop * RATE)})`;
    lengthText.title = 'The default length: the first pass, to the last row, then once round the loop';
    showStatus();
    showPosition();
    showPlaying();
  }

  playButton.addEventListener('click', () => {
    if (playing) pause();
    else play().catch(noSound);
  });
  // A chosen song loads and plays, as the window player's selector does.
  async function chooseSong(bytesPromise, name, url = null) {
    let bytes;
    try {
      bytes = await bytesPromise;
    } catch (error) {
      message.textContent = `${name}: ${error.message}`;
      return;
    }
    try {
      await load(bytes, name);
    } catch (error) {
      // The same line `qtntool info` prints for a file it would not play.
      message.textContent = `${name}: refused: ${error.message}`;
      return;
    }
    songUrl = url;
    showLink();
    canvas.focus();
    message.textContent = `Starting ${name}`;
    await play().catch(noSound);
  }

  // A file is refused on its header before it is read whole.
  async function chooseFile(file) {
    const header = new Uint8Array(await file.slice(0, 16).arrayBuffer());
    const code = withBlock(16, (pointer) => {
      engine.HEAPU8.set(header, pointer);
      return engine._web_probe(pointer, header.length, file.size);
    });
    if (code !== 0) {
      // The song that plays, if any, plays on.
      message.textContent = `${file.name}: refused: ${reasonOf(code)}`;
      return;
    }
    await chooseSong(file.arrayBuffer().then((buffer) => new Uint8Array(buffer)), file.name);
  }

  fileInput.addEventListener('change', () => {
    if (fileInput.files.length > 0) chooseFile(fileInput.files[0]);
    fileInput.value = '';
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    if (file) chooseFile(file);
  });

  async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
  }

  try {
    const response = await fetch('songs/index.json');
    const names = response.ok ? await response.json() : [];
    for (const name of names) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = name;
      button.addEventListener('click', () => chooseSong(fetchBytes(`songs/${name}`), name,
        new URL(`songs/${name}`, location.href).href));
      item.append(button);
      songList.append(item);
    }
  } catch (error) {
    message.textContent = `No demo songs: ${error.message}`;
  }

  showSong();
  setInterval(pass, PASS_MS);
  const linked = new URLSearchParams(location.search).get('song');
  if (linked !== null) openLink(linked, linkSeconds(location.hash));

  window.qtn = Object.freeze({
    load,
    render,
    mute,
    seek: seekTo,
    key(name) {
      const { symbol, modifiers } = parseKeyName(name);
      pressKey(symbol, modifiers);
    },
    pixels,
    speed,
    played,
    palette: () => paletteBytes.slice(),
    play,
    pause,
    get song() { return song; },
    get playing() { return playing; },
    get row() { return engine._web_row(); },
    get seeking() { return seekRunning; },
    get position() { return engine._web_position(); },
    get passes() { return passes; },
    // Seconds by the audio clock from the last key or mute while playing to
    // the sound of its first changed frame (null when none was played).
    keySound: () => keySound,
  });
  document.documentElement.dataset.ready = 'true';
})();
