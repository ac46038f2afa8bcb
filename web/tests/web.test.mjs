// The player page in headless Chromium, compared with the native program:
// its sound with qtntool render --raw, its screen with the window player's
// own drawing code run natively (web_screen_ref).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  QTNTOOL, RATE, SCREEN_REF, SITE, SONGS_DIR, firstDifferentFrame, loadDemo, nativeRender, nativeRenderAt, openPage,
  renderInPage, startBrowser, startServer,
} from './harness.mjs';

const DEMOS = readdirSync(SONGS_DIR).filter((name) => name.endsWith('.qtn')).sort();
const WIDTH = 640;

let server;
let browser;
const tmp = mkdtempSync(join(tmpdir(), 'rodizar-web-test-'));
process.once('exit', () => rmSync(tmp, { recursive: true, force: true }));

before(async () => {
  server = await startServer();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// Each test gets a fresh page (a fresh engine); it must end with no error
// in the page's console.
async function withPage(use) {
  const { page, errors } = await openPage(browser, server);
  try {
    await use(page);
    assert.deepEqual(errors, [], 'the page logged errors');
  } finally {
    await page.close();
  }
}

function assertSameStream(actual, expected, what) {
  const frame = firstDifferentFrame(actual, expected);
  assert.equal(frame, -1, `${what}: first different frame ${frame} of ${expected.length / 4}`);
}

describe('sound', () => {
  for (const song of DEMOS) {
    test(`the first 10 s of ${song} equal qtntool render --raw`, async () => {
      const expected = nativeRender(song, 10);
      assert.equal(expected.length, 10 * RATE * 4);
      await withPage(async (page) => {
        const info = await loadDemo(page, song);
        assert.equal(info.name, song);
        assertSameStream(await renderInPage(page, 10 * RATE), expected, song);
      });
    });
  }

  test('what the worklet was fed and render() after it are one stream', async () => {
    const song = 'night_drive.qtn';
    await withPage(async (page) => {
      await page.getByRole('button', { name: song }).click();
      await page.waitForFunction(() => window.qtn.playing && window.qtn.position >= 48000);
      await page.getByRole('button', { name: 'Pause' }).click();
      // The sound stops at its next chunk; the page's player then goes there.
      const fed = await page.evaluate(() => window.qtn.pause().then(() => window.qtn.position));
      assert.ok(fed > 0 && fed % 2048 === 0, `fed ${fed} frames in whole chunks`);
      const rest = await renderInPage(page, RATE);
      const expected = nativeRender(song, Math.ceil(fed / RATE) + 2).subarray(4 * fed, 4 * (fed + RATE));
      assertSameStream(rest, expected, `after ${fed} frames fed to the worklet`);
    });
  });

  // The sound itself, as the worklet plays it: a second of it, wherever it
  // was when asked, against qtntool from the same position; after a key
  // that mutes, against the stream muted from the start (a mute only
  // silences, from its tick on).
  const PLAYED = [
    { what: 'as it plays', song: 'night_drive.qtn', keys: [], extra: [] },
    { what: 'after key i', song: 'tidepools.qtn', keys: ['i'], extra: ['--mute', '1'] },
    { what: 'after keys o and p', song: 'eight_lanes.qtn', keys: ['o', 'p'], extra: ['--mute', '2', '--mute', '3'] },
  ];
  for (const { what, song, keys, extra } of PLAYED) {
    test(`what the worklet plays of ${song} ${what} is qtntool's stream`, async () => {
      await withPage(async (page) => {
        await page.getByRole('button', { name: song }).click();
        await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 24000);
        for (const key of keys) await page.locator('#screen').press(key);
        await page.waitForTimeout(200);
        const { position, base64 } = await page.evaluate(async (frames) => {
          const got = await window.qtn.played(frames);
          const bytes = new Uint8Array(got.samples.buffer);
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          return { position: got.position, base64: btoa(text) };
        }, RATE);
        assert.ok(position > 24000, `played from ${position}`);
        const seconds = Math.ceil((position + RATE) / RATE);
        const expected = nativeRender(song, seconds, extra).subarray(4 * position, 4 * (position + RATE));
        assertSameStream(Buffer.from(base64, 'base64'), expected, `${song} from ${position}`);
      });
    });
  }

  // A mute is taken at the next tick: up to it the stream is the unmuted
  // one, from it on the one muted from the start (a mute only silences).
  const muteCases = [
    { how: 'key i', voice: 1, act: (page) => page.evaluate(() => window.qtn.key('i')) },
    { how: 'key o', voice: 2, act: (page) => page.evaluate(() => window.qtn.key('o')) },
    { how: 'key p', voice: 3, act: (page) => page.evaluate(() => window.qtn.key('p')) },
    { how: 'qtn.mute', voice: 4, act: (page) => page.evaluate(() => window.qtn.mute(3, true)) },
    { how: 'the page\'s toggle', voice: 5, act: (page) => page.getByRole('checkbox', { name: '5' }).check() },
  ];
  const song = 'tidepools.qtn';
  for (const { how, voice, act } of muteCases) {
    test(`${how} mutes voice ${voice} from the next tick on`, async () => {
      const seconds = 6;
      const open = nativeRender(song, seconds);
      const muted = nativeRender(song, seconds, ['--mute', String(voice)]);
      await withPage(async (page) => {
        const { framesPerTick } = await loadDemo(page, song);
        // The first tick after the start where the voice is heard at all.
        const firstHeard = Math.floor(firstDifferentFrame(open, muted) / framesPerTick);
        const tick = Math.max(firstHeard, 1);
        assert.ok((tick + 2) * framesPerTick < seconds * RATE, `voice ${voice} is heard early enough`);
        const before = Math.floor((tick - 0.5) * framesPerTick);
        const head = await renderInPage(page, before);
        await act(page);
        const tail = await renderInPage(page, (tick + 2) * framesPerTick - before);
        const got = Buffer.concat([head, tail]);
        const boundary = 4 * tick * framesPerTick;
        assertSameStream(got.subarray(0, boundary), open.subarray(0, boundary), 'before the tick');
        assertSameStream(got.subarray(boundary), muted.subarray(boundary, got.length), 'from the tick on');
        assert.notEqual(firstDifferentFrame(got, open), -1, 'the mute changed the sound');
      });
    });
  }
});

describe('rapid loads', () => {
  // load() then play() every 20 ms, alternating two songs, while one plays:
  // every load resolves, the last one wins, and the worklet plays it as
  // qtntool renders it; the button and qtn.playing say it plays, and the
  // position moves.
  const SONGS = ['tidepools.qtn', 'night_drive.qtn'];
  for (const loads of [10, 100]) {
    test(`${loads} loads 20 ms apart: the last plays from its start`, async () => {
      const last = SONGS[(loads - 1) % 2];
      await withPage(async (page) => {
        await page.getByRole('button', { name: 'carousel.qtn' }).click();
        await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 0);
        const outcome = await page.evaluate(async ({ songs, count }) => {
          const bytes = await Promise.all(songs.map((name) => fetch(`songs/${name}`)
            .then((response) => response.arrayBuffer()).then((buffer) => new Uint8Array(buffer))));
          const done = [];
          for (let i = 0; i < count; i += 1) {
            const k = i % 2;
            done.push(window.qtn.load(bytes[k], songs[k]).then(() => 'loaded', (e) => e.message));
            done.push(window.qtn.play().then(() => 'played', (e) => e.message));
            await new Promise((resolve) => setTimeout(resolve, 20));
          }
          return Promise.all(done);
        }, { songs: SONGS, count: loads });
        assert.deepEqual(outcome, Array(loads).fill(['loaded', 'played']).flat());
        await page.waitForFunction(() => window.qtn.position > 24000, null, { timeout: 10000 });
        assert.equal(await page.evaluate(() => window.qtn.song.name), last);
        assert.equal(await page.evaluate(() => window.qtn.playing), true);
        assert.equal(await page.locator('#play').textContent(), 'Pause');
        assert.equal(await page.locator('#play').getAttribute('aria-pressed'), 'true');
        const { position, base64 } = await page.evaluate(async (frames) => {
          const got = await window.qtn.played(frames);
          const bytes = new Uint8Array(got.samples.buffer);
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          return { position: got.position, base64: btoa(text) };
        }, RATE);
        const expected = await nativeRenderAt(last, position, RATE);
        assertSameStream(Buffer.from(base64, 'base64'), expected, `${last} from ${position}`);
        const later = await page.evaluate(() => window.qtn.position);
        assert.ok(later > position, `the position moves: ${position}, then ${later}`);
      });
    });
  }
});

describe('key to sound', () => {
  // From a mute while the song plays to the output of the first frame it
  // changes (the next tick's), by the audio clock, as the worklet that
  // renders the sound reports it; every press, each way of muting.
  const LIMIT_MS = 30;
  const PRESSES = 5;
  const WAYS = [
    { how: 'key i on the screen', act: (page) => page.locator('#screen').press('i') },
    { how: 'qtn.mute', act: (page, press) => page.evaluate((on) => window.qtn.mute(0, on), press % 2 === 0) },
    { how: 'the page\'s toggle', act: (page) => page.getByRole('checkbox', { name: '1' }).click() },
  ];
  for (const { how, act } of WAYS) {
    test(`${how}: heard within ${LIMIT_MS} ms`, async () => {
      await withPage(async (page) => {
        await page.getByRole('button', { name: 'tidepools.qtn' }).click();
        await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 24000);
        const heard = [];
        for (let press = 0; press < PRESSES; press += 1) {
          await act(page, press);
          heard.push(await page.evaluate(() => window.qtn.keySound()));
          await page.waitForTimeout(50);
        }
        const ms = heard.map((seconds) => (seconds === null ? null : 1000 * seconds));
        assert.ok(ms.every((delay) => delay !== null && delay >= 0 && delay < LIMIT_MS),
          `delays by the audio clock: ${ms.map((delay) => delay?.toFixed(1)).join(', ')} ms`);
        // An odd number of presses: voice 1 ends muted.
        await page.getByRole('button', { name: 'Pause' }).click();
        await page.evaluate(() => window.qtn.pause());
        assert.ok(await page.getByRole('checkbox', { name: '1' }).isChecked(), 'voice 1 muted');
      });
    });
  }
});

describe('seeks', () => {
  // Near ones inside the first pass and far ones into songs that loop for
  // ever; each followed by a second of sound, as qtntool renders there. A
  // seek goes at most an hour in, as a link does: past it, to 1:00:00.
  const LIMIT = 3600 * RATE;
  const SEEKS = [
    { song: 'night_drive.qtn', seconds: 12.345, frame: Math.floor(12.345 * RATE) },
    { song: 'tidepools.qtn', seconds: 61, frame: 61 * RATE },
    { song: 'eight_lanes.qtn', seconds: (LIMIT + 1.5) / RATE, frame: LIMIT },
    { song: 'night_drive.qtn', seconds: 2 * 3600 + 17.5, frame: LIMIT },
    { song: 'night_drive.qtn', seconds: 1e9, frame: LIMIT },
  ];

  for (const { song, seconds, frame } of SEEKS) {
    test(`${song}: seek(${seconds}) keeps the page responsive and lands at frame ${frame}, where qtntool renders`, async () => {
      const expected = await nativeRenderAt(song, frame, RATE);
      await withPage(async (page) => {
        await loadDemo(page, song);
        await page.evaluate(() => {
          window.seekTest = { ticks: 0, done: null };
          window.seekTest.timer = setInterval(() => { window.seekTest.ticks += 1; }, 0);
        });
        await page.evaluate((s) => {
          window.seekTest.done = window.qtn.seek(s).then((landed) => ({ landed }), (error) => ({ error: error.message }));
        }, seconds);
        // While a far seek runs, the page answers: this evaluation itself
        // needs the main thread, and the timer keeps firing.
        const during = [];
        for (let i = 0; i < 3; i += 1) {
          during.push(await page.evaluate(() => ({ seeking: window.qtn.seeking, ticks: window.seekTest.ticks })));
        }
        // Far past the limit a seek would render for days: bounded, it
        // lands in seconds.
        const result = await page.evaluate(() => Promise.race([window.seekTest.done,
          new Promise((resolve) => setTimeout(() => resolve({ landed: 'not within 60 s' }), 60000))]));
        assert.deepEqual(result, { landed: true });
        if (seconds >= 3600) {
          assert.ok(during[0].seeking, `the seek was still running when the page answered: ${JSON.stringify(during)}`);
          const seen = during.filter((d) => d.seeking);
          assert.ok(seen.length >= 2 && seen.at(-1).ticks > seen[0].ticks,
            `the timer fired during the seek: ${JSON.stringify(during)}`);
        }
        await page.evaluate(() => clearInterval(window.seekTest.timer));
        assert.equal(await page.evaluate(() => window.qtn.position), frame);
        assertSameStream(await renderInPage(page, RATE), expected, `${song} after seek(${seconds})`);
      });
    });
  }

  // The far seek of a playing page is made off the sound's path: the sound
  // goes on meanwhile, and once seek() resolves it plays from the target.
  test('seek(3600) on a playing page: the sound plays on during it, then from the target', async () => {
    const song = 'night_drive.qtn';
    const target = 3600 * RATE;
    await withPage(async (page) => {
      await page.getByRole('button', { name: song }).click();
      await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 0);
      const got = await page.evaluate(async (seconds) => {
        const seek = window.qtn.seek(seconds);
        const during = await window.qtn.played(4800);
        const stillSeeking = window.qtn.seeking;
        const landed = await seek;
        const at = window.qtn.position;
        return {
          landed, stillSeeking, at, playing: window.qtn.playing,
          duringPosition: during.position, duringSounds: during.samples.some((sample) => sample !== 0),
        };
      }, 3600);
      assert.equal(got.landed, true);
      assert.equal(got.playing, true);
      assert.ok(got.stillSeeking && got.duringSounds && got.duringPosition < target,
        `the sound went on while the seek ran: ${JSON.stringify(got)}`);
      assert.ok(got.at >= target && got.at < target + RATE / 2, `the position right after: ${got.at}`);
      const { position, base64 } = await page.evaluate(async (frames) => {
        const heard = await window.qtn.played(frames);
        const bytes = new Uint8Array(heard.samples.buffer);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return { position: heard.position, base64: btoa(text) };
      }, RATE / 2);
      assert.ok(position >= target && position < target + RATE, `played from ${position}`);
      assertSameStream(Buffer.from(base64, 'base64'), await nativeRenderAt(song, position, RATE / 2), `after seek(3600) from ${position}`);
    });
  });

  // A far seek, then after one task something that takes its place.
  const OVERTAKERS = [
    { what: 'another seek', act: 'window.qtn.seek(30)', position: 30 * RATE },
    { what: 'a load', act: 'fetch("songs/night_drive.qtn").then((r) => r.arrayBuffer()).then((b) => window.qtn.load(new Uint8Array(b)))', position: 0 },
  ];
  for (const { what, act, position } of OVERTAKERS) {
    test(`a far seek that ${what} overtakes resolves false, and the later one holds`, async () => {
      const song = 'night_drive.qtn';
      await withPage(async (page) => {
        await loadDemo(page, song);
        const result = await page.evaluate((call) => {
          const far = window.qtn.seek(4 * 3600);
          // eslint-disable-next-line no-eval
          return new Promise((resolve) => setTimeout(resolve, 0)).then(() => Promise.all([far, (0, eval)(call)]));
        }, act);
        assert.equal(result[0], false);
        assert.deepEqual(await page.evaluate(() => ({ seeking: window.qtn.seeking, position: window.qtn.position })),
          { seeking: false, position });
        if (position > 0) {
          assertSameStream(await renderInPage(page, RATE), await nativeRenderAt(song, position, RATE), `after ${what}`);
        }
      });
    });
  }
});

describe('lengths', () => {
  // One vocabulary: the first pass (to the last row), the loop (once round
  // it), the default length (both), each boundary to the nearest second, so
  // that the parts shown add up to the total shown; the position in m:ss.
  const clock = (frames) => {
    const seconds = Math.floor(frames / RATE);
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
  };
  const renderedFrames = (song, extra = []) => execFileSync(QTNTOOL, ['render', join(SONGS_DIR, song), '-', '--raw', ...extra],
    { maxBuffer: 1 << 30 }).length / 4;
  const lengthsOf = (song) => {
    const defaultFrames = renderedFrames(song);
    const firstPass = renderedFrames(song, ['--loops', '0']);
    return { firstPass, loop: defaultFrames - firstPass, defaultFrames };
  };

  test('the page shows the default length and its parts, which add up', async () => {
    await withPage(async (page) => {
      for (const song of DEMOS) {
        const { firstPass, defaultFrames } = lengthsOf(song);
        const total = Math.round(defaultFrames / RATE);
        const first = Math.round(firstPass / RATE);
        await loadDemo(page, song);
        assert.equal(await page.locator('#time').textContent(), `0:00 / ${clock(total * RATE)}`, song);
        assert.equal(await page.locator('#length').textContent(),
          `(first pass ${clock(first * RATE)} + loop ${clock((total - first) * RATE)})`, song);
      }
    });
  });

  test('under endless play the clock never runs past the total: it counts the times round the loop', async () => {
    const song = 'carousel.qtn';
    const { firstPass, loop, defaultFrames } = lengthsOf(song);
    const total = clock(Math.round(defaultFrames / RATE) * RATE);
    const cases = [
      { frame: firstPass, text: `${clock(firstPass)} / ${total}` },
      { frame: defaultFrames, text: `${total} / ${total}` },
      { frame: defaultFrames + 1, text: `${clock(defaultFrames + 1)} (loop 2)` },
      { frame: firstPass + 3 * loop - 1, text: `${clock(firstPass + 3 * loop - 1)} (loop 3)` },
      { frame: firstPass + 3 * loop, text: `${clock(firstPass + 3 * loop)} (loop 4)` },
    ];
    await withPage(async (page) => {
      await loadDemo(page, song);
      for (const { frame, text } of cases) {
        assert.equal(await page.evaluate((s) => window.qtn.seek(s), (frame + 0.5) / RATE), true);
        assert.equal(await page.evaluate(() => window.qtn.position), frame);
        assert.equal(await page.locator('#time').textContent(), text, `at frame ${frame}`);
      }
    });
  });
});

describe('the strip and links', () => {
  // A click puts the playhead under the pointer and the position there,
  // exactly (paused, so that the playhead stays); a drag ends where the
  // pointer is let go; the sound then plays on from there.
  test('a click or a drag on the strip seeks there at once, and the sound follows', async () => {
    const song = 'night_drive.qtn';
    await withPage(async (page) => {
      await page.getByRole('button', { name: song }).click();
      await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 0);
      await page.getByRole('button', { name: 'Pause' }).click();
      await page.evaluate(() => window.qtn.pause());
      const strip = page.getByRole('slider', { name: /Song overview/ });
      const box = await strip.boundingBox();
      const y = box.y + box.height / 2;
      const shown = () => page.evaluate(() => {
        const rect = document.getElementById('playhead').getBoundingClientRect();
        return { head: rect.left + rect.width / 2, position: window.qtn.position, seeking: window.qtn.seeking };
      });
      let last = -1;
      for (const fraction of [0.6, 0.3, 0.8]) {
        const x = box.x + fraction * box.width;
        await page.mouse.click(x, y);
        await page.waitForFunction(() => !window.qtn.seeking);
        const { head, position } = await shown();
        assert.ok(Math.abs(head - x) <= 1.5, `the playhead at ${head}, the click at ${x}`);
        assert.ok(fraction > 0.5 ? position > last : position < last, `a click at ${fraction} seeks to ${position}, after ${last}`);
        assertSameStream(await renderInPage(page, RATE / 4), await nativeRenderAt(song, position, RATE / 4),
          `after a click at ${fraction}`);
        last = position + RATE / 4;
      }
      await page.mouse.move(box.x + 0.2 * box.width, y);
      await page.mouse.down();
      await page.mouse.move(box.x + 0.5 * box.width, y, { steps: 5 });
      await page.mouse.move(box.x + 0.7 * box.width, y, { steps: 5 });
      await page.mouse.up();
      await page.waitForFunction(() => !window.qtn.seeking);
      const { head } = await shown();
      assert.ok(Math.abs(head - (box.x + 0.7 * box.width)) <= 1.5, `after the drag the playhead is at ${head}`);
      await page.getByRole('button', { name: 'Play' }).click();
      await page.waitForFunction(() => window.qtn.playing);
      const { position, base64 } = await page.evaluate(async (frames) => {
        const got = await window.qtn.played(frames);
        const bytes = new Uint8Array(got.samples.buffer);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return { position: got.position, base64: btoa(text) };
      }, RATE / 2);
      assertSameStream(Buffer.from(base64, 'base64'), await nativeRenderAt(song, position, RATE / 2), 'played after the drag');
    });
  });

  // ?song= and #t=: the song at that frame exactly, its sound qtntool's from
  // there; another site's song is refused; far times are bounded.
  const LINKS = [
    { query: '?song=songs/tidepools.qtn#t=1:23', song: 'tidepools.qtn', frame: 83 * RATE },
    { query: '?song=%2Fsongs%2Fnight_drive.qtn#t=12.5', song: 'night_drive.qtn', frame: 12.5 * RATE },
    { query: '?song=songs/carousel.qtn', song: 'carousel.qtn', frame: 0 },
    { query: '?song=songs/night_drive.qtn#t=9:59:59', song: 'night_drive.qtn', frame: 3600 * RATE },
  ];
  for (const { query, song, frame } of LINKS) {
    test(`the link ${query} opens ${song} at frame ${frame}`, async () => {
      const expected = await nativeRenderAt(song, frame, RATE / 2);
      const page = await browser.context.newPage();
      try {
        await page.goto(`${server.url}${query}`);
        await page.waitForFunction((name) => window.qtn?.song?.name === name && !window.qtn.seeking
          && /press Play/.test(document.getElementById('message').textContent), song, { timeout: 20000 });
        assert.equal(await page.evaluate(() => window.qtn.position), frame);
        assertSameStream(await renderInPage(page, RATE / 2), expected, query);
      } finally {
        await page.close();
      }
    });
  }

  // The status line says what the sound does: a link past the limit says
  // where it goes while the seek runs, never "Playing" while nothing plays;
  // Play makes it say the song plays, and Pause that it is paused.
  test('a link past an hour: the status line says what happens, before and after Play', async () => {
    const song = 'night_drive.qtn';
    const page = await browser.context.newPage();
    try {
      // Every text the line shows, and whether the song played then.
      await page.addInitScript(() => {
        window.statusSeen = [];
        new MutationObserver(() => {
          const text = document.getElementById('message')?.textContent;
          if (text !== undefined && text !== window.statusSeen.at(-1)?.text) {
            window.statusSeen.push({ text, playing: window.qtn?.playing ?? false });
          }
        }).observe(document, { subtree: true, childList: true, characterData: true });
      });
      await page.goto(`${server.url}?song=songs/${song}#t=2:00:00`);
      await page.waitForFunction((name) => window.qtn?.song?.name === name && !window.qtn.seeking
        && /press Play/.test(document.getElementById('message').textContent), song, { timeout: 60000 });
      assert.equal(await page.evaluate(() => window.qtn.position), 3600 * RATE);
      const seen = await page.evaluate(() => window.statusSeen);
      assert.deepEqual(seen.filter(({ text, playing }) => /Playing/.test(text) && !playing), [], JSON.stringify(seen));
      assert.ok(seen.some(({ text }) => text === `${song}: going to 1:00:00 (a link goes at most 1:00:00 in)`),
        JSON.stringify(seen));
      await page.getByRole('button', { name: 'Play' }).click();
      await page.waitForFunction(() => window.qtn.playing);
      assert.equal(await page.locator('#message').textContent(), `Playing ${song}`);
      await page.getByRole('button', { name: 'Pause' }).click();
      await page.waitForFunction(() => !window.qtn.playing);
      assert.equal(await page.locator('#message').textContent(), `${song}: paused`);
    } finally {
      await page.close();
    }
  });

  test('a song opened by a link says it plays once Play is pressed', async () => {
    const song = 'tidepools.qtn';
    const page = await browser.context.newPage();
    try {
      await page.goto(`${server.url}?song=songs/${song}#t=0:05`);
      await page.waitForFunction((name) => window.qtn?.song?.name === name && !window.qtn.seeking
        && /press Play/.test(document.getElementById('message').textContent), song);
      await page.getByRole('button', { name: 'Play' }).click();
      await page.waitForFunction(() => window.qtn.playing);
      assert.equal(await page.locator('#message').textContent(), `Playing ${song}`);
    } finally {
      await page.close();
    }
  });

  test('a link to another site\'s song is refused, and fetches nothing', async () => {
    const page = await browser.context.newPage();
    const asked = [];
    await page.route((url) => !url.href.startsWith(server.url), (route) => {
      asked.push(route.request().url());
      return route.abort();
    });
    try {
      await page.goto(`${server.url}?song=${encodeURIComponent('http://192.0.2.1/song.qtn')}#t=10`);
      await page.waitForFunction(() => /refused/.test(document.getElementById('message').textContent));
      assert.equal(await page.locator('#message').textContent(),
        'http://192.0.2.1/song.qtn: refused: a link opens only this site\'s songs');
      assert.equal(await page.evaluate(() => window.qtn.song), null);
      assert.deepEqual(asked, []);
    } finally {
      await page.close();
    }
  });

  test('"Copy link" gives the link of the song at its time, which opens it there', async () => {
    const song = 'night_drive.qtn';
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
    await withPage(async (page) => {
      assert.equal(await page.locator('#copy-link').isDisabled(), true, 'no song, no link');
      await page.getByRole('button', { name: song }).click();
      await page.waitForFunction(() => window.qtn.playing);
      await page.getByRole('button', { name: 'Pause' }).click();
      await page.evaluate(() => window.qtn.seek(42.7));
      await page.getByRole('button', { name: 'Copy link' }).click();
      const link = `${server.url}?song=%2Fsongs%2F${song}#t=0:42`;
      await page.waitForFunction((text) => document.getElementById('message').textContent === `Link copied: ${text}`, link);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
      const opened = await browser.context.newPage();
      try {
        await opened.goto(link);
        await opened.waitForFunction((name) => window.qtn?.song?.name === name && !window.qtn.seeking
          && /press Play/.test(document.getElementById('message').textContent), song);
        assert.equal(await opened.evaluate(() => window.qtn.position), 42 * RATE);
      } finally {
        await opened.close();
      }
      // A file from this computer has no address to link to.
      await page.locator('#file').setInputFiles(join(SONGS_DIR, 'carousel.qtn'));
      await page.waitForFunction(() => window.qtn.song?.name === 'carousel.qtn');
      assert.equal(await page.getByRole('button', { name: 'Copy link' }).isDisabled(), true, 'a file has no link');
    });
  });
});

describe('counts and indices from scripts', () => {
  // Each call must throw a RangeError and change nothing: the song plays on
  // from where it was, with its mutes, and the page still loads and plays.
  const BAD_CALLS = [
    'window.qtn.render(2 ** 30)',
    'window.qtn.render(2 ** 32 + 4)',
    'window.qtn.render(2 ** 53)',
    'window.qtn.render(2 ** 28 + 1)',
    'window.qtn.render(-1)',
    'window.qtn.render(1.5)',
    'window.qtn.render(NaN)',
    'window.qtn.render(Infinity)',
    'window.qtn.render("10")',
    'window.qtn.mute(NaN, true)',
    'window.qtn.mute(8, true)',
    'window.qtn.mute(-1, true)',
    'window.qtn.mute(0.5, true)',
    'window.qtn.mute(2 ** 32, true)',
    'window.qtn.mute("1", true)',
    'window.qtn.speed(0, 1)',
    'window.qtn.speed(NaN, 1)',
    'window.qtn.speed(1, 0)',
    'window.qtn.speed(1, 2 ** 40)',
  ];

  test('out-of-range counts throw a RangeError and leave the page unharmed', async () => {
    const song = 'night_drive.qtn';
    const head = 12345;
    const expected = nativeRender(song, 3, ['--mute', '2']);
    await withPage(async (page) => {
      await loadDemo(page, song);
      await page.evaluate(() => window.qtn.mute(1, true));
      const got = [await renderInPage(page, head)];
      const outcomes = await page.evaluate((calls) => calls.map((call) => {
        const before = window.qtn.position;
        let thrown = 'nothing';
        try {
          // eslint-disable-next-line no-eval
          (0, eval)(call);
        } catch (error) {
          thrown = `${error.name}: ${error.message}`;
        }
        return { call, thrown, moved: window.qtn.position - before };
      }), BAD_CALLS);
      for (const { call, thrown, moved } of outcomes) {
        assert.match(thrown, /^RangeError: /, `${call} threw ${thrown}`);
        assert.equal(moved, 0, `${call} moved the position`);
      }
      got.push(await renderInPage(page, 2 * RATE - head));
      assertSameStream(Buffer.concat(got), expected.subarray(0, 4 * 2 * RATE), 'the song after the calls');

      // A second song carries the player's filters over, so its sound is not
      // qtntool's from a fresh start; it must load and sound.
      const other = 'carousel.qtn';
      const info = await loadDemo(page, other);
      assert.equal(info.name, other);
      await page.evaluate(() => window.qtn.mute(1, false));
      const sound = await renderInPage(page, RATE);
      assert.equal(sound.length, 4 * RATE);
      assert.ok(sound.some((byte) => byte !== 0), `${other} sounds after the calls`);
      await page.evaluate(() => window.qtn.play());
      await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 2 * 48000);
    });
  });
});

describe('the page as a product', () => {
  // Window sizes and device pixel ratios, with the least whole step that
  // each leaves room for.
  const SIZES = [
    { width: 1280, height: 900, ratio: 1, least: 1 },
    { width: 1920, height: 1200, ratio: 1, least: 2 },
    { width: 1280, height: 900, ratio: 1.5, least: 2 },
    { width: 2560, height: 1440, ratio: 1, least: 3 },
    { width: 700, height: 520, ratio: 2, least: 1 },
  ];

  test('the screen fills its room by whole steps of device pixels, its box no wider', async () => {
    await withPage(async (page) => {
      const cdp = await page.context().newCDPSession(page);
      try {
        for (const { width, height, ratio, least } of SIZES) {
          const what = `${width} x ${height} at ${ratio}`;
          await cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: ratio, mobile: false });
          await page.waitForFunction((r) => window.devicePixelRatio === r, ratio);
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          const shown = await page.evaluate(() => {
            const rect = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
            return { canvas: rect('screen'), box: rect('screen-box'), innerWidth, innerHeight };
          });
          const steps = shown.canvas.width * ratio / 640;
          assert.ok(Math.abs(steps - Math.round(steps)) < 0.01, `${what}: ${steps} device pixels a pixel`);
          assert.ok(Math.abs(shown.canvas.height * ratio - 400 * Math.round(steps)) < 0.05, `${what}: height`);
          assert.ok(Math.round(steps) >= least, `${what}: ${steps} steps, at least ${least}`);
          for (const side of ['x', 'y', 'width', 'height']) {
            assert.ok(Math.abs(shown.box[side] - shown.canvas[side]) < 0.5, `${what}: the black box is the canvas's ${side}`);
          }
          assert.ok(shown.canvas.right <= shown.innerWidth && shown.canvas.bottom <= shown.innerHeight,
            `${what}: the screen fits the window: ${JSON.stringify(shown.canvas)}`);
        }
      } finally {
        await cdp.send('Emulation.clearDeviceMetricsOverride');
        await cdp.detach();
      }
    });
  });

  test('the controls stay hidden until a song loads; one mute toggle per voice', async () => {
    await withPage(async (page) => {
      assert.equal(await page.locator('#controls').isVisible(), false, 'controls before a song');
      assert.equal(await page.getByRole('button', { name: 'Play' }).isVisible(), false, 'Play before a song');
      for (const song of ['eight_lanes.qtn', 'carousel.qtn']) {
        await page.getByRole('button', { name: song }).click();
        await page.waitForFunction((name) => window.qtn.song?.name === name && window.qtn.playing, song);
        const { voices } = await page.evaluate(() => window.qtn.song);
        assert.ok(await page.getByRole('button', { name: 'Pause' }).isVisible(), `${song}: the Pause button`);
        const group = page.getByRole('group', { name: 'Mute voice:' });
        assert.ok(await group.isVisible(), `${song}: the mute toggles`);
        const names = await group.getByRole('checkbox').evaluateAll(
          (boxes) => boxes.map((box) => box.labels[0].textContent.trim()));
        assert.deepEqual(names, Array.from({ length: voices }, (_, v) => String(v + 1)), `${song}: ${voices} voices`);
      }
      await page.locator('#screen').press('Escape');
      await page.waitForFunction(() => window.qtn.song === null);
      assert.equal(await page.locator('#controls').isVisible(), false, 'controls after leaving the song');
    });
  });

  // The demo list sits beside the screen in a wide window and under it in a
  // narrow one; choosing a song moves nothing, so a second click on the same
  // spot finds the same button.
  for (const [width, height] of [[1280, 900], [900, 1000]]) {
    test(`at ${width} x ${height} nothing moves when the first song is chosen`, async () => {
      await withPage(async (page) => {
        await page.setViewportSize({ width, height });
        const layout = () => page.evaluate(() => Array.from(
          document.querySelectorAll('#songs button, #file, #screen, #controls, #play'),
          (element) => {
            const { x, y, width: w, height: h } = element.getBoundingClientRect();
            return `${element.id || element.textContent}: ${x},${y} ${w}x${h}`;
          }));
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const before = await layout();
        for (const song of ['first_light.qtn', 'eight_lanes.qtn']) {
          await page.getByRole('button', { name: song }).click();
          await page.waitForFunction((name) => window.qtn.song?.name === name && window.qtn.playing, song);
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          assert.deepEqual(await layout(), before, `after choosing ${song}`);
        }
      });
    });
  }

  test('opened from file://, the page says how to serve it', async () => {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    try {
      await page.goto(`file://${join(SITE, 'index.html')}`);
      await page.waitForFunction(() => /http\.server/.test(document.getElementById('message').textContent));
      const text = await page.locator('#message').textContent();
      assert.match(text, /served over HTTP/);
      assert.match(text, /http:\/\/127\.0\.0\.1:8000\//);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('screen', () => {
  before(() => {
    execFileSync(SCREEN_REF, ['palette', join(tmp, 'palette.bin')]);
  });

  // Keys pressed on the canvas, and the same keys as SDL 1.2 symbol:modifiers.
  const KEYS = [
    ['Digit2', '50:0'], ['Digit2', '50:0'], ['Space', '32:0'], ['Shift+Digit1', '49:1'],
    ['KeyE', '101:0'], ['KeyT', '116:0'], ['Backspace', '8:0'], ['ArrowDown', '274:0'],
    ['ArrowDown', '274:0'], ['Tab', '9:0'],
  ];

  function nativeScreen(song, keys) {
    const out = join(tmp, `screen-${song}-${keys.length}.bin`);
    execFileSync(SCREEN_REF, ['screen', song, out, ...keys], { cwd: SONGS_DIR });
    return readFileSync(out);
  }

  // The parts that do not follow the sound: banner and lag indicator (row 0),
  // the status line up to the position (row 1), the frame rows, the voice
  // numbers, and everything from the frame under the voice lines to the
  // weights (row 16). As [row, first column, last column] in text cells.
  function steadyCells(voices) {
    const cells = [[0, 0, 79], [1, 0, 68], [2, 0, 79], [3, 0, 79], [5, 0, 79], [6, 0, 79]];
    for (let v = 0; v < voices; v += 1) cells.push([7 + v, 0, 0]);
    for (let row = 7 + voices; row <= 16; row += 1) cells.push([row, 0, 79]);
    return cells;
  }

  function steadyPixels(indices, voices) {
    const parts = [];
    for (const [row, first, last] of steadyCells(voices)) {
      for (let y = 8 * row; y < 8 * row + 8; y += 1) {
        parts.push(indices.subarray(y * WIDTH + 8 * first, y * WIDTH + 8 * last + 8));
      }
    }
    return Buffer.concat(parts);
  }

  function describeDifference(actual, expected, voices) {
    for (const [row, first, last] of steadyCells(voices)) {
      for (let y = 8 * row; y < 8 * row + 8; y += 1) {
        for (let x = 8 * first; x < 8 * last + 8; x += 1) {
          if (actual[y * WIDTH + x] !== expected[y * WIDTH + x]) {
            return `first difference at pixel (${x}, ${y}), text cell (${x >> 3}, ${row})`;
          }
        }
      }
    }
    return 'no difference';
  }

  for (const song of ['carousel.qtn', 'eight_lanes.qtn']) {
    test(`${song}: the canvas after a song start, keys and a pause is the player's picture`, async () => {
      const expected = nativeScreen(song, KEYS.map(([, sdl]) => sdl));
      const untouched = nativeScreen(song, []);
      const palette = readFileSync(join(tmp, 'palette.bin'));
      await withPage(async (page) => {
        await page.getByRole('button', { name: song }).click();
        await page.waitForFunction(() => window.qtn.playing);
        const { voices } = await page.evaluate(() => window.qtn.song);
        const canvas = page.locator('#screen');
        await canvas.focus();
        for (const [key] of KEYS) await page.keyboard.press(key);
        assert.ok(await page.evaluate(() => document.activeElement.id === 'screen'),
          'the canvas kept the focus through Space and Tab');
        await page.getByRole('button', { name: 'Pause' }).click();
        const passes = await page.evaluate(() => window.qtn.passes);
        await page.waitForFunction((n) => window.qtn.passes >= n + 2, passes);

        const shown = await page.evaluate(() => {
          const screen = document.getElementById('screen');
          const { data } = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height);
          const box = screen.getBoundingClientRect();
          return {
            rgba: Array.from(data), width: screen.width, height: screen.height,
            boxWidth: box.width, boxHeight: box.height, pixels: Array.from(window.qtn.pixels()),
          };
        });
        assert.equal(shown.width, 640);
        assert.equal(shown.height, 400);
        const scale = shown.boxWidth / 640;
        assert.ok(Number.isInteger(scale) && scale >= 1 && shown.boxHeight === 400 * scale,
          `scaled by a whole step: ${shown.boxWidth} x ${shown.boxHeight}`);

        // The canvas's colours back to palette indices, through the palette
        // of the native console.
        const indexOf = new Map();
        for (let i = 15; i >= 0; i -= 1) indexOf.set(palette.readUIntBE(3 * i, 3), i);
        const canvasIndices = Buffer.alloc(640 * 400);
        for (let i = 0; i < canvasIndices.length; i += 1) {
          const rgb = (shown.rgba[4 * i] << 16) | (shown.rgba[4 * i + 1] << 8) | shown.rgba[4 * i + 2];
          assert.equal(shown.rgba[4 * i + 3], 255);
          assert.ok(indexOf.has(rgb), `pixel ${i} has a palette colour`);
          canvasIndices[i] = indexOf.get(rgb);
        }
        const pagePixels = Buffer.from(shown.pixels);
        // Colours shared by two palette entries map to one index; compare colours.
        const colours = (indices) => Buffer.from(Array.from(indices, (i) => indexOf.get(palette.readUIntBE(3 * i, 3))));
        assert.ok(colours(pagePixels).equals(canvasIndices), 'the canvas shows qtn.pixels()');
        assert.ok(steadyPixels(colours(pagePixels), voices).equals(steadyPixels(colours(expected), voices)),
          describeDifference(colours(pagePixels), colours(expected), voices));
        assert.ok(!steadyPixels(expected, voices).equals(steadyPixels(untouched, voices)),
          'the keys changed the compared rows');
      });
    });
  }

});

describe('songs the page refuses', () => {
  const song = readFileSync(join(SONGS_DIR, 'carousel.qtn'));
  const withHeader = (edit) => {
    const bytes = Buffer.from(song);
    edit(bytes);
    return bytes;
  };
  const cases = [
    { name: 'short.qtn', bytes: song.subarray(0, 10) },
    { name: 'text.qtn', bytes: Buffer.from('This is not a song, only some text.\n') },
    { name: 'voices.qtn', bytes: withHeader((b) => { b[3] = (b[3] & 0xF0) | 0x09; }) },
    { name: 'loop.qtn', bytes: withHeader((b) => b.writeUInt32LE(0xFFFFFFF0, 6)) },
    { name: 'rate.qtn', bytes: withHeader((b) => b.writeUInt16LE(0, 4)) },
  ];

  for (const { name, bytes } of cases) {
    test(`${name} shows qtntool info's reason`, async () => {
      const path = join(tmp, name);
      writeFileSync(path, bytes);
      const line = spawnSync(QTNTOOL, ['info', name], { cwd: tmp, encoding: 'utf8' }).stdout.trim();
      const match = /^(.*): refused: (.*)$/.exec(line);
      assert.ok(match, `qtntool info refuses ${name}: ${line}`);
      await withPage(async (page) => {
        await page.locator('#file').setInputFiles(path);
        await page.waitForFunction((text) => document.getElementById('message').textContent === text, line);
        const reason = await page.evaluate(
          (data) => window.qtn.load(new Uint8Array(data)).then(() => 'loaded', (error) => error.message),
          Array.from(bytes));
        assert.equal(reason, match[2]);
        assert.equal(await page.evaluate(() => window.qtn.song), null);
      });
    });
  }

  test('a refused file leaves the song that plays and its controls as they were', async () => {
    const demo = 'tidepools.qtn';
    await withPage(async (page) => {
      await page.getByRole('button', { name: demo }).click();
      await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 0);
      await page.getByRole('checkbox', { name: '2' }).check();
      const toggles = await page.getByRole('checkbox').count();
      for (const { name, bytes } of cases) {
        const path = join(tmp, name);
        writeFileSync(path, bytes);
        const line = spawnSync(QTNTOOL, ['info', name], { cwd: tmp, encoding: 'utf8' }).stdout.trim();
        await page.locator('#file').setInputFiles(path);
        await page.waitForFunction((text) => document.getElementById('message').textContent === text, line);
        const state = await page.evaluate(() => ({
          song: window.qtn.song?.name, playing: window.qtn.playing, position: window.qtn.position,
        }));
        assert.deepEqual({ song: state.song, playing: state.playing }, { song: demo, playing: true }, name);
        await page.waitForFunction((at) => window.qtn.position > at, state.position);
        assert.ok(await page.locator('#controls').isVisible(), `${name}: the controls stay`);
        assert.equal(await page.getByRole('checkbox').count(), toggles, `${name}: the voices' toggles stay`);
        assert.ok(await page.getByRole('checkbox', { name: '2' }).isChecked(), `${name}: the mute stays`);
        // The same through the script's load().
        const reason = await page.evaluate(
          (data) => window.qtn.load(new Uint8Array(data)).then(() => 'loaded', (error) => error.message),
          Array.from(bytes));
        assert.notEqual(reason, 'loaded');
        assert.equal(await page.evaluate(() => window.qtn.song?.name), demo, `${name}: load() kept the song`);
      }
    });
  });

  test('a song dropped on the page plays', async () => {
    const name = 'first_light.qtn';
    const data = Array.from(readFileSync(join(SONGS_DIR, name)));
    await withPage(async (page) => {
      await page.click('h1');  // the first click, which lets the page start its sound
      await page.evaluate(({ data, name }) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], name));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
      }, { data, name });
      await page.waitForFunction(() => window.qtn.playing && window.qtn.position > 0);
      assert.equal(await page.locator('#message').textContent(), `Playing ${name}`);
    });
  });
});
