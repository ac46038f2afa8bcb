// npm pack and npm publish run this first. The package is the element with
// the engine compiled to WebAssembly, at the version in include/qtn.h:
// `make -f web/Makefile web-package` at the top of the source tree puts it
// together in build-web/package and packs it there. This folder holds only
// the element's sources, so packing it is refused, with the command to use.
import { existsSync, readFileSync } from 'node:fs';

const here = (name) => new URL(name, import.meta.url);
const built = ['qtn-engine-worklet.mjs', 'qtn-engine-worklet.wasm', 'qtn-worklet.js', 'qtn-seek-worker.js', 'LICENSE'];
const missing = built.filter((name) => !existsSync(here(name)));
const { version } = JSON.parse(readFileSync(here('package.json'), 'utf8'));
if (missing.length > 0 || version === '0.0.0') {
  console.error(`qtn-player: this folder holds the element's sources only (no ${missing.join(', ') || 'version'}).`);
  console.error('Make the package from the top of the source tree with:');
  console.error('    make -f web/Makefile web-package');
  console.error('which builds the WebAssembly and writes build-web/qtn-player-<version>.tgz at the version in include/qtn.h.');
  process.exit(1);
}
