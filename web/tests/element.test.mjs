// <qtn-player> as a site meets it: the npm package's tarball installed with
// `npm install ./<tarball>` into a folder outside the source tree, a page
// there with two players, driven in Chromium; their sound compared with
// qtntool render --raw.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  RATE, SITE, SONGS_DIR, firstDifferentFrame, nativeRenderAt, startBrowser, startServer,
} from './harness.mjs';

const FIRST = 'night_drive.qtn';
const SECOND = 'tidepools.qtn';

const site = mkdtempSync(join(tmpdir(), 'rodizar-element-site-'));
process.once('exit', () => rmSync(site, { recursive: true, force: true }));
let server;
let browser;

before(async () => {
  const tarball = readdirSync(SITE).find((name) => /^qtn-player-.*\.tgz$/.test(name));
  assert.ok(tarball, `the package's tarball in ${SITE} (make web-package)`);
  copyFileSync(join(SITE, tarball), join(site, tarball));
  writeFileSync(join(site, 'package.json'), JSON.stringify({ name: 'element-site', private: true }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', `./${tarball}`], { cwd: site, stdio: 'ignore' });
  mkdirSync(join(site, 'songs'));
  for (const song of [FIRST, SECOND]) copyFileSync(join(SONGS_DIR, song), join(site, 'songs', song));
  writeFileSync(join(site, 'index.html'), `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Two players</title><link rel="icon" href="data:,"></head>
<body>
<qtn-player id="first" src="songs/${FIRST}"></qtn-player>
<qtn-player id="second" src="songs/${SECOND}" loop></qtn-player>
<script type="module">
  import { audioNodeCount } from './node_modules/qtn-player/qtn-player.js';
  window.audioNodeCount = audioNodeCount;
  window.heard = { first: [], second: [] };
  for (const id of ['first', 'second']) {
    for (const kind of ['play', 'pause', 'ended', 'timeupdate', 'load']) {
      document.getElementById(id).addEventListener(kind, () => window.heard[id].push(kind));
    }
  }
</script>
</body></html>
`);
  server = await startServer(site);
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(site, { recursive: true, force: true });
});

async function withPlayers(use) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (entry) => {
    if (entry.type() === 'error') errors.push(`console: ${entry.text()}`);
  });
  page.on('pageerror', (error) => errors.push(`exception: ${error.message}`));
  try {
    await page.goto(server.url);
    await page.waitForFunction(() => ['first', 'second'].every((id) => document.getElementById(id).song !== null));
    await use(page);
    assert.deepEqual(errors, [], 'the page logged errors');
  } finally {
    await page.close();
  }
}

const player = (page, id) => page.locator(`#${id}`);

async function playBoth(page) {
  for (const id of ['first', 'second']) await player(page, id).getByRole('button', { name: 'Play' }).click();
  await page.waitForFunction(() => ['first', 'second'].every((id) => {
    const element = document.getElementById(id);
    return !element.paused && element.currentTime > 0.3;
  }));
}

// A second of what player `id` plays, against qtntool from the same frame.
async function assertPlaysItsSong(page, id, song) {
  const { position, base64 } = await page.evaluate(async (which) => {
    const got = await document.getElementById(which).capture(48000);
    const bytes = new Uint8Array(got.samples.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { position: got.position, base64: btoa(text) };
  }, id);
  const expected = await nativeRenderAt(song, position, RATE);
  const frame = firstDifferentFrame(Buffer.from(base64, 'base64'), expected);
  assert.equal(frame, -1, `${id} (${song}) from ${position}: first different frame ${frame}`);
  return position;
}

const currentTimes = (page) => page.evaluate(() => ({
  first: document.getElementById('first').currentTime, second: document.getElementById('second').currentTime,
}));

describe('<qtn-player> from its npm package', () => {
  test('two players play side by side, each its own song, on one AudioContext', async () => {
    await withPlayers(async (page) => {
      await playBoth(page);
      assert.equal(await page.evaluate(() => window.audioNodeCount()), 2);
      await assertPlaysItsSong(page, 'first', FIRST);
      await assertPlaysItsSong(page, 'second', SECOND);
      const heard = await page.evaluate(() => window.heard);
      for (const id of ['first', 'second']) {
        assert.deepEqual(heard[id].filter((kind) => kind !== 'timeupdate'), ['load', 'play'], id);
        assert.ok(heard[id].includes('timeupdate'), `${id}: timeupdate while playing`);
      }
    });
  });

  test('seeking one leaves the other in place; the seek lands exactly', async () => {
    await withPlayers(async (page) => {
      await playBoth(page);
      const before = await currentTimes(page);
      const target = 30;
      const right = await page.evaluate((seconds) => {
        const first = document.getElementById('first');
        const seeked = new Promise((resolve) => first.addEventListener('seeked', resolve, { once: true }));
        first.currentTime = seconds;
        const at = first.currentTime;
        return seeked.then(() => at);
      }, target);
      assert.equal(right, target, 'currentTime right after the seek');
      const position = await assertPlaysItsSong(page, 'first', FIRST);
      assert.ok(position >= target * RATE && position < (target + 5) * RATE, `first plays on from ${target} s: ${position}`);
      const later = await currentTimes(page);
      assert.ok(later.second > before.second && later.second < before.second + 10,
        `second went on from ${before.second} s: ${later.second} s`);
      await assertPlaysItsSong(page, 'second', SECOND);
    });
  });

  test('a far seek of a looping player lands exactly, off the audio thread', async () => {
    await withPlayers(async (page) => {
      await playBoth(page);
      const target = 3600;
      const seen = await page.evaluate(async (seconds) => {
        const second = document.getElementById('second');
        const seeked = new Promise((resolve) => second.addEventListener('seeked', resolve, { once: true }));
        second.currentTime = seconds;
        const seeking = second.seeking;
        // While the worker seeks, this player's sound goes on from where it was.
        const during = await second.capture(4800);
        await seeked;
        return { seeking, duringPosition: during.position, paused: second.paused };
      }, target);
      assert.ok(seen.seeking && !seen.paused, JSON.stringify(seen));
      assert.ok(seen.duringPosition < 60 * RATE, `the sound went on during the seek: ${seen.duringPosition}`);
      const position = await assertPlaysItsSong(page, 'second', SECOND);
      assert.ok(position >= target * RATE && position < (target + 5) * RATE, `second plays on from ${target} s: ${position}`);
    });
  });

  // A seek goes at most an hour in, as the page's links and seeks do: far
  // past it, currentTime says 1:00:00 at once, and the sound lands there.
  test('currentTime = 1e12 on a looping player goes to 1:00:00 and lands there', async () => {
    await withPlayers(async (page) => {
      await playBoth(page);
      const seen = await page.evaluate(async () => {
        const second = document.getElementById('second');
        const seeked = new Promise((resolve) => second.addEventListener('seeked', () => resolve(true), { once: true }));
        second.currentTime = 1e12;
        const at = second.currentTime;
        const { seeking } = second;
        const landed = await Promise.race([seeked, new Promise((resolve) => setTimeout(() => resolve(false), 60000))]);
        return { at, seeking, landed, seekingAfter: second.seeking, paused: second.paused };
      });
      assert.deepEqual(seen, { at: 3600, seeking: true, landed: true, seekingAfter: false, paused: false });
      const position = await assertPlaysItsSong(page, 'second', SECOND);
      assert.ok(position >= 3600 * RATE && position < 3605 * RATE, `second plays on from 1:00:00: ${position}`);
    });
  });

  // Each strip is drawn at its own size in device pixels, so at the
  // element's width and the device pixel ratio; players as wide as each
  // other are as large, whatever their songs.
  test('each strip is drawn at its element\'s width and the device pixel ratio', async () => {
    const page = await browser.context.newPage();
    const cdp = await page.context().newCDPSession(page);
    const sizes = () => page.evaluate(() => ['first', 'second'].map((id) => {
      const element = document.getElementById(id);
      const strip = element.shadowRoot.querySelector('.strip');
      const { width, height } = element.getBoundingClientRect();
      const box = strip.getBoundingClientRect();
      const canvas = strip.querySelector('canvas');
      return { element: [width, height], strip: [box.width, box.height], canvas: [canvas.width, canvas.height] };
    }));
    // The canvas's pixels are the strip's device pixels, across (and down,
    // when the strip is high enough for the overview's text and lanes).
    const drawnAt = (ratio, down) => page.waitForFunction(([r, d]) => ['first', 'second'].every((id) => {
      const strip = document.getElementById(id).shadowRoot.querySelector('.strip');
      const box = strip.getBoundingClientRect();
      const canvas = strip.querySelector('canvas');
      return Math.abs(canvas.width - box.width * r) <= 1 && (!d || Math.abs(canvas.height - box.height * r) <= 1);
    }), [ratio, down], { timeout: 10000 }).then(() => true, () => false);
    try {
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1400, height: 900, deviceScaleFactor: 2, mobile: false });
      await page.goto(server.url);
      await page.waitForFunction(() => ['first', 'second'].every((id) => document.getElementById(id).song !== null));
      assert.ok(await drawnAt(2, true), `at ratio 2: ${JSON.stringify(await sizes())}`);
      const [first, second] = await sizes();
      assert.deepEqual(first.element, second.element, 'two players styled alike are one size');
      assert.deepEqual(first.strip, second.strip, 'and so are their strips');
      assert.deepEqual(first.canvas, second.canvas, 'and their pictures');
      await page.evaluate(() => { document.getElementById('first').style.width = '900px'; });
      assert.ok(await drawnAt(2, true), `900 px wide at ratio 2: ${JSON.stringify(await sizes())}`);
      const [wider] = await sizes();
      assert.ok(wider.canvas[0] > first.canvas[0] + 2 * 200, `the wider player's picture is wider: ${JSON.stringify(wider)}`);
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1300, height: 900, deviceScaleFactor: 1.25, mobile: false });
      await page.waitForFunction(() => window.devicePixelRatio === 1.25);
      assert.ok(await drawnAt(1.25, false), `at ratio 1.25: ${JSON.stringify(await sizes())}`);
    } finally {
      await cdp.detach();
      await page.close();
    }
  });

  // The first seek starts the seek worker and sends it the song; one task
  // later the worker is still compiling the engine when the second seek,
  // which does not send the song again, overtakes the first there.
  test('a seek that overtakes the first one while the seek worker starts lands exactly', async () => {
    await withPlayers(async (page) => {
      await playBoth(page);
      const target = 40;
      const seeked = await page.evaluate(async (seconds) => {
        const first = document.getElementById('first');
        first.currentTime = 20;
        await new Promise((resolve) => setTimeout(resolve, 0));
        const heard = new Promise((resolve) => first.addEventListener('seeked', () => resolve(true), { once: true }));
        first.currentTime = seconds;
        return Promise.race([heard, new Promise((resolve) => setTimeout(() => resolve(false), 30000))]);
      }, target);
      assert.ok(seeked, 'seeked within 30 s');
      const position = await assertPlaysItsSong(page, 'first', FIRST);
      assert.ok(position >= target * RATE && position < (target + 5) * RATE, `first plays on from ${target} s: ${position}`);
    });
  });

  test('removing an element frees its audio node; the other plays on', async () => {
    await withPlayers(async (page) => {
      await playBoth(page);
      await page.evaluate(() => document.getElementById('first').remove());
      await page.waitForFunction(() => window.audioNodeCount() === 1);
      const at = await page.evaluate(() => document.getElementById('second').currentTime);
      await page.waitForFunction((t) => document.getElementById('second').currentTime > t + 0.2, at);
      await assertPlaysItsSong(page, 'second', SECOND);
    });
  });

  test('without loop the play ends after the default length: pause, then ended', async () => {
    await withPlayers(async (page) => {
      await player(page, 'first').getByRole('button', { name: 'Play' }).click();
      await page.waitForFunction(() => !document.getElementById('first').paused);
      const duration = await page.evaluate(() => {
        const first = document.getElementById('first');
        first.currentTime = first.duration - 0.3;
        return first.duration;
      });
      assert.equal(duration * RATE, await page.evaluate(() => document.getElementById('first').song.defaultFrames));
      await page.waitForFunction(() => window.heard.first.includes('ended'));
      const state = await page.evaluate(() => {
        const first = document.getElementById('first');
        return { paused: first.paused, time: first.currentTime, heard: window.heard.first.filter((k) => k !== 'timeupdate') };
      });
      assert.deepEqual(state, { paused: true, time: duration, heard: ['load', 'play', 'pause', 'ended'] });
      assert.equal(await player(page, 'first').getByRole('button').first().textContent(), 'Play');
    });
  });

  test('the keyboard reaches every control, each labelled; the strip seeks by keys and clicks', async () => {
    await withPlayers(async (page) => {
      const first = player(page, 'first');
      const strip = first.getByRole('slider', { name: 'Position' });
      const { voices } = await page.evaluate(() => document.getElementById('first').song);
      for (let v = 1; v <= voices; v += 1) {
        assert.ok(await first.getByRole('checkbox', { name: `Mute voice ${v}` }).isVisible(), `mute toggle ${v}`);
      }
      // Tab order: play, strip, then the toggles.
      await first.getByRole('button', { name: 'Play' }).focus();
      await page.keyboard.press('Tab');
      assert.equal(await strip.evaluate((element) => element.matches(':focus')), true, 'Tab from play reaches the strip');
      const keys = [['End', null], ['Home', 0], ['ArrowRight', 5], ['ArrowRight', 10], ['PageUp', 40], ['ArrowLeft', 35]];
      for (const [key, seconds] of keys) {
        await page.keyboard.press(key);
        const now = await page.evaluate(() => document.getElementById('first').currentTime);
        const expected = seconds ?? await page.evaluate(() => document.getElementById('first').duration);
        assert.equal(now, expected, `after ${key}`);
        assert.equal(await strip.getAttribute('aria-valuenow'), String(Math.floor(expected)), `aria-valuenow after ${key}`);
      }
      await page.keyboard.press('Tab');
      await page.keyboard.press('Space');
      assert.ok(await first.getByRole('checkbox', { name: 'Mute voice 1' }).isChecked(), 'Space on the first toggle mutes');
      // Play and pause from the keyboard.
      await first.getByRole('button', { name: 'Play' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.getElementById('first').paused);
      assert.equal(await first.getByRole('button', { name: 'Pause' }).getAttribute('aria-pressed'), 'true');
      await page.keyboard.press('Space');
      await page.waitForFunction(() => document.getElementById('first').paused);
      // A click on the strip puts the playhead under the pointer.
      const box = await strip.boundingBox();
      let last = -1;
      for (const fraction of [0.25, 0.5, 0.75]) {
        const x = box.x + fraction * box.width;
        await page.mouse.click(x, box.y + box.height / 2);
        const { now, head } = await page.evaluate(() => {
          const element = document.getElementById('first');
          const rect = element.shadowRoot.querySelector('.playhead').getBoundingClientRect();
          return { now: element.currentTime, head: rect.left + rect.width / 2 };
        });
        assert.ok(now > last, `a click further right seeks later: ${now} after ${last}`);
        assert.ok(Math.abs(head - x) <= 1.5, `the playhead at ${head}, the click at ${x}`);
        last = now;
      }
    });
  });
});

describe('the npm package', () => {
  const ROOT = fileURLToPath(new URL('../..', import.meta.url));
  const header = readFileSync(join(ROOT, 'include', 'qtn.h'), 'utf8');
  const VERSION = ['MAJOR', 'MINOR', 'PATCH']
    .map((part) => new RegExp(`^#define QTN_VERSION_${part} (\\d+)`, 'm').exec(header)[1]).join('.');

  test('the tarball is the library\'s version, with every file it names; its README installs that tarball', () => {
    const tarball = readdirSync(SITE).find((name) => /^qtn-player-.*\.tgz$/.test(name));
    assert.equal(tarball, `qtn-player-${VERSION}.tgz`);
    const dir = mkdtempSync(join(tmpdir(), 'rodizar-element-tarball-'));
    try {
      execFileSync('tar', ['-xzf', join(SITE, tarball), '-C', dir]);
      const manifest = JSON.parse(readFileSync(join(dir, 'package', 'package.json'), 'utf8'));
      assert.equal(manifest.version, VERSION);
      for (const file of manifest.files) assert.ok(existsSync(join(dir, 'package', file)), `${file} in the tarball`);
      const readme = readFileSync(join(dir, 'package', 'README.md'), 'utf8');
      assert.deepEqual(readme.match(/npm install \S+/g), [`npm install ./${tarball}`]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // The sources' folder has neither the WebAssembly nor the version: npm
  // pack there refuses, naming the command that makes the package.
  test('npm pack in the sources\' folder refuses, says what to run and makes no tarball', () => {
    const copy = mkdtempSync(join(tmpdir(), 'rodizar-element-sources-'));
    try {
      cpSync(join(ROOT, 'web', 'package'), copy, { recursive: true });
      const run = spawnSync('npm', ['pack', '--offline', '--pack-destination', copy], { cwd: copy, encoding: 'utf8' });
      assert.notEqual(run.status, 0, run.stdout);
      assert.match(run.stderr, /make -f web\/Makefile web-package/);
      assert.deepEqual(readdirSync(copy).filter((name) => name.endsWith('.tgz')), []);
    } finally {
      rmSync(copy, { recursive: true, force: true });
    }
  });
});
