// Drives the built page as a user meets it: build-web/ served by a plain
// static server on a free loopback port, opened in the system's Chromium
// (never a downloaded browser) with a fresh profile. Every process started
// here is stopped by its id, also when a test fails.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run through make web-test`);
  return value;
};
export const SITE = need('SITE');
export const QTNTOOL = need('QTNTOOL');
export const SCREEN_REF = need('SCREEN_REF');
export const SPEED_REF = need('SPEED_REF');
export const SONGS_DIR = need('SONGS_DIR');
export const RATE = 48000;

// A test run stopped by a signal still ends through process.exit, so that
// the exit handlers below (and Playwright's own, which ends the browser) run.
for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
  process.once(signal, () => process.exit(status));
}

const BROWSER_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The static server of `dir` (the site unless told), a child in its own
// process group, stopped by its id.
export async function startServer(dir = SITE) {
  const child = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1'], {
    cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  const stop = () => {
    if (child.exitCode === null && child.signalCode === null) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
  };
  process.once('exit', stop);
  child.stderr.resume();
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (data) => {
      text += data;
      const match = /port (\d+)/.exec(text);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`the static server ended with ${code}`)));
  });
  return {
    url: `http://127.0.0.1:${port}/`,
    async close() {
      stop();
      if (child.exitCode === null && child.signalCode === null) {
        await new Promise((resolve) => child.once('exit', resolve));
      }
      process.removeListener('exit', stop);
    },
  };
}

// The browser with its own fresh profile folder, removed again on close.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'rodizar-web-profile-'));
  const removeProfile = () => rmSync(profile, { recursive: true, force: true });
  process.once('exit', removeProfile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: BROWSER_FLAGS,
    viewport: { width: 1280, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      removeProfile();
      process.removeListener('exit', removeProfile);
    },
  };
}

// A fresh page on the site, ready when window.qtn is. `errors` collects the
// page's console errors and uncaught exceptions.
export async function openPage(browser, server) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (entry) => {
    if (entry.type() === 'error') errors.push(`console: ${entry.text()}`);
  });
  page.on('pageerror', (error) => errors.push(`exception: ${error.message}`));
  await page.goto(server.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, errors };
}

// Loads a demo song through window.qtn, without playing it.
export async function loadDemo(page, name) {
  return page.evaluate(async (song) => {
    const response = await fetch(`songs/${song}`);
    return window.qtn.load(new Uint8Array(await response.arrayBuffer()), song);
  }, name);
}

// window.qtn.render(frames) as the bytes of its 16-bit samples (little endian).
export async function renderInPage(page, frames) {
  const base64 = await page.evaluate((count) => {
    const samples = window.qtn.render(count);
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }, frames);
  return Buffer.from(base64, 'base64');
}

// qtntool render --raw of a demo song: S16LE stereo at 48000 Hz.
export function nativeRender(song, seconds, extra = []) {
  const dir = mkdtempSync(join(tmpdir(), 'rodizar-web-raw-'));
  try {
    const out = join(dir, 'out.raw');
    execFileSync(QTNTOOL, ['render', join(SONGS_DIR, song), out, '--raw', '--seconds', String(seconds), ...extra]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The first frame at which two S16LE stereo streams differ, or -1.
export function firstDifferentFrame(a, b) {
  const frames = Math.min(a.length, b.length) / 4;
  for (let frame = 0; frame < frames; frame += 1) {
    if (a.readUInt32LE(4 * frame) !== b.readUInt32LE(4 * frame)) return frame;
  }
  return a.length === b.length ? -1 : frames;
}

// `frames` frames of qtntool render --raw from `start` frames into the song,
// read through a pipe so that a start hours in needs no file of that size.
export async function nativeRenderAt(song, start, frames) {
  const seconds = Math.ceil((start + frames) / RATE);
  const child = spawn(QTNTOOL, ['render', join(SONGS_DIR, song), '-', '--raw', '--seconds', String(seconds)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const from = 4 * start;
  const to = 4 * (start + frames);
  const parts = [];
  let at = 0;
  child.stdout.on('data', (data) => {
    const end = at + data.length;
    if (end > from && at < to) parts.push(data.subarray(Math.max(0, from - at), Math.min(data.length, to - at)));
    at = end;
  });
  const [code] = await once(child, 'close');
  if (code !== 0) throw new Error(`qtntool render ended with ${code}`);
  return Buffer.concat(parts);
}
