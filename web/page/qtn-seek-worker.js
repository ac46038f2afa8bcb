// The page's far seeks, off the page's thread and off the audio thread:
// a copy of the engine here loads the same song with the same instrument,
// seeks exactly in slices (a newer seek or a cancel takes over between two
// slices), and answers with the engine's state at the target as bytes,
// which the page's two players restore at one frame of the stream. The
// sound plays on meanwhile. Messages, in order:
//   start {wasm}                      the module's bytes, once
//   seek {id, frame, song, bytes?, instrument}
//                                     bytes: the song's file, when `song`
//                                     (the page's load count) is new here
//   cancel                            drops the seek that runs
// Answers: state {id, bytes}, or failed {id, message}.
import createQtnEngine from './qtn-engine-worklet.mjs';

const SLICE_FRAMES = 262144;   // about 2 ms of work a slice at the engine's speed

let engine = null;
let ready = null;
let song = -1;                 // the page's load count of the song loaded here
let running = 0;               // the id of the seek that may go on
// The song's file as the last seek that carried it sent it: a seek that
// a later one overtakes before the module is ready may be the only one
// that carried the file, and the later one must still find it here.
let sent = { song: -1, bytes: null };

function withBlock(size, use) {
  const pointer = engine._web_alloc(Math.max(size, 1));
  try {
    return use(pointer);
  } finally {
    engine._web_release(pointer);
  }
}

const reason = (code) => engine.UTF8ToString(engine._web_strerror(code));
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

async function seek({ id, frame, song: number, bytes, instrument }) {
  running = id;
  if (bytes) sent = { song: number, bytes };
  await ready;
  if (running !== id) return;
  if (number !== song) {
    if (sent.song !== number) {
      postMessage({ kind: 'failed', id, message: 'the song was not sent to the seek worker' });
      return;
    }
    ({ bytes } = sent);
    const code = withBlock(bytes.byteLength, (pointer) => {
      engine.HEAPU8.set(new Uint8Array(bytes), pointer);
      return engine._web_load(pointer, bytes.byteLength);
    });
    if (code !== 0) {
      song = -1;
      postMessage({ kind: 'failed', id, message: reason(code) });
      return;
    }
    song = number;
  }
  withBlock(instrument.byteLength, (pointer) => {
    engine.HEAPU8.set(new Uint8Array(instrument), pointer);
    engine._web_set_instrument(pointer);
  });
  let more = engine._web_seek_begin(frame);
  if (more === 0) more = 1;
  while (more === 1) {
    more = engine._web_seek_continue(SLICE_FRAMES);
    if (more === 1) {
      await nextTask();
      if (running !== id) return;
    }
  }
  if (more < 0) {
    postMessage({ kind: 'failed', id, message: reason(more) });
    return;
  }
  const size = engine._web_state_size();
  const state = withBlock(size, (pointer) => {
    const code = engine._web_save_state(pointer, size);
    return code === 0 ? engine.HEAPU8.slice(pointer, pointer + size) : null;
  });
  if (state === null) postMessage({ kind: 'failed', id, message: 'the state could not be saved' });
  else postMessage({ kind: 'state', id, bytes: state.buffer }, [state.buffer]);
}

onmessage = ({ data }) => {
  if (data.kind === 'start') {
    ready = createQtnEngine({ wasmBinary: data.wasm, locateFile: (path) => path }).then((module) => {
      engine = module;
      const code = engine._web_init();
      if (code !== 0) throw new Error(reason(code));
    });
    ready.catch((error) => postMessage({ kind: 'failed', id: 0, message: String(error?.message ?? error) }));
  } else if (data.kind === 'seek') {
    seek(data);
  } else if (data.kind === 'cancel') {
    running = 0;
  }
};
