// The page's engine against the native one, in the same run on the same
// songs: each renders the song's first SECONDS from its start in 2048-frame
// calls, best of ROUNDS, and the page's speed is printed as a ratio to the
// native speed ("x native"; make web-bench gives a Release build's). The machine may be busy with other work, so
// the two take turns, PASSES times, and each keeps its best. Then the delay
// from a key on the playing page to its sound, by the audio clock.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

import { SONGS_DIR, SPEED_REF, loadDemo, openPage, startBrowser, startServer } from './harness.mjs';

const SECONDS = Number(process.env.WEB_BENCH_SECONDS || 30);
const ROUNDS = Number(process.env.WEB_BENCH_ROUNDS || 20);
const PASSES = Number(process.env.WEB_BENCH_PASSES || 3);
const LATENCY_PRESSES = Number(process.env.WEB_BENCH_PRESSES || 20);
const songs = readdirSync(SONGS_DIR).filter((name) => name.endsWith('.qtn')).sort();

function nativeSpeed(song) {
  const out = execFileSync(SPEED_REF, [join(SONGS_DIR, song), String(SECONDS), String(ROUNDS)], { encoding: 'utf8' });
  const match = /frames_per_second (\d+)/.exec(out);
  if (!match) throw new Error(`web_speed_ref printed: ${out}`);
  return Number(match[1]);
}

const server = await startServer();
const browser = await startBrowser();
let failed = false;
try {
  const { page, errors } = await openPage(browser, server);
  const best = new Map(songs.map((song) => [song, { native: 0, web: 0 }]));
  for (let pass = 0; pass < PASSES; pass += 1) {
    for (const song of songs) {
      const entry = best.get(song);
      entry.native = Math.max(entry.native, nativeSpeed(song));
      await loadDemo(page, song);
      const web = await page.evaluate(({ seconds, rounds }) => window.qtn.speed(seconds, rounds),
        { seconds: SECONDS, rounds: ROUNDS });
      entry.web = Math.max(entry.web, web);
    }
  }
  const ratios = [];
  console.log(`${SECONDS} s of each song from its start, best of ${PASSES} x ${ROUNDS} renders, frames per second`);
  console.log(`${'song'.padEnd(20)} ${'native'.padStart(12)} ${'page'.padStart(12)}  ratio`);
  for (const [song, { native, web }] of best) {
    ratios.push(web / native);
    console.log(`${song.padEnd(20)} ${native.toFixed(0).padStart(12)} ${web.toFixed(0).padStart(12)}  ${(web / native).toFixed(2)} x native`);
  }
  const mean = Math.exp(ratios.reduce((sum, r) => sum + Math.log(r), 0) / ratios.length);
  console.log(`page engine: ${mean.toFixed(2)} x native (geometric mean over ${songs.length} songs)`);

  // Key to sound: key i (voice 1's mute) pressed on the playing screen, from
  // the key to the output of the first frame it changes, by the audio clock.
  await page.getByRole('button', { name: 'tidepools.qtn' }).click();
  await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 48000);
  const latencies = [];
  for (let press = 0; press < LATENCY_PRESSES; press += 1) {
    await page.locator('#screen').press('i');
    const seconds = await page.evaluate(() => window.qtn.keySound());
    if (seconds !== null) latencies.push(1000 * seconds);
    await page.waitForTimeout(100);
  }
  latencies.sort((a, b) => a - b);
  const meanLatency = latencies.reduce((sum, ms) => sum + ms, 0) / latencies.length;
  console.log(`key to sound by the audio clock over ${latencies.length} presses: mean ${meanLatency.toFixed(1)} ms, `
    + `least ${latencies[0].toFixed(1)} ms, most ${latencies.at(-1).toFixed(1)} ms`);
  if (errors.length > 0) {
    console.error(errors.join('\n'));
    failed = true;
  }
} finally {
  await browser.close();
  await server.close();
}
process.exitCode = failed ? 1 : 0;
