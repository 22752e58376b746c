// The desktop program as a person meets it: a real window on a virtual X
// display (Xvfb), looked at with xdotool, xwininfo and ImageMagick, and its
// storage read back from the person's data folder between two runs.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, readdirSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT, ARTIFACTS } from './harness.js';

const run = promisify(execFile);
const PROGRAM = process.env.KAVELO_DESKTOP || path.join(ROOT, 'build/desktop/kavelo');
const CLOSE_WINDOW = path.join(ROOT, 'build/desktop/close-window');
const WAIT_DRAWN = path.join(ROOT, 'build/desktop/wait-drawn');
const IDENTIFIER = 'com.quillane.kavelo';
const SCREEN = { width: 1920, height: 1080 };
/** Waiting bounds, never expectations about speed. */
const PATIENCE_MS = 30000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `probe` until it gives a truthy value or the bound passes.
 * @template T @param {() => Promise<T>} probe @param {string} what
 * @returns {Promise<T>}
 */
async function until(probe, what) {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`still waiting for ${what}`);
    await sleep(250);
  }
}

/** Xvfb on a free display number, which it reports on a pipe. */
function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp',
      '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let number = '';
    xvfb.on('error', reject);
    xvfb.stdio[3].on('data', (d) => {
      number += d;
      if (number.includes('\n')) resolve({ display: `:${number.trim()}`, stop: () => xvfb.kill('SIGTERM') });
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited (${code})`)));
  });
}

/** @type {{ display: string, stop: () => void }} */
let xvfb;
/** A fresh person: their data, cache and configuration folders. */
let home = '';

before(async () => {
  xvfb = await startXvfb();
  home = mkdtempSync(path.join(tmpdir(), 'kavelo-desktop-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});
after(() => {
  xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

/** The environment of a person's session on the virtual display. */
const sessionEnv = () => ({
  ...process.env,
  DISPLAY: xvfb.display,
  WAYLAND_DISPLAY: '',
  XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
  XDG_CONFIG_HOME: path.join(home, 'config'),
  NO_AT_BRIDGE: '1',
});

/** @param {string[]} args */
const x = async (cmd, args) => (await run(cmd, args, { env: sessionEnv() })).stdout.trim();

/** Starts the program; resolves with it and its one visible window. */
async function startProgram() {
  const child = spawn(PROGRAM, [], { env: sessionEnv(), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const windows = await until(async () => {
    if (child.exitCode !== null) throw new Error(`the program stopped: ${stderr}`);
    const ids = (await x('xdotool', ['search', '--onlyvisible', '--name', '^KAVELO$'])).split('\n').filter(Boolean);
    return ids.length ? ids : null;
  }, 'the KAVELO window');
  return {
    child, windows, exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** @param {string} id */
async function geometry(id) {
  const info = await x('xwininfo', ['-id', id]);
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), width: read('Width'), height: read('Height') };
}

/** @param {string} id @param {string} name */
async function screenshot(id, name) {
  const file = path.join(ARTIFACTS, `${name}.png`);
  await x('import', ['-window', id, file]);
  return file;
}

/**
 * How much the top strip of a screenshot varies. The download gate covers the
 * window with the plain page background, so this strip is a single colour;
 * the application draws its header bar there, with the brand, tabs and date.
 * @param {string} file
 */
async function headerVariation(file) {
  return Number(await x('convert', [file, '-crop', '1440x44+0+0', '+repage', '-colorspace', 'Gray',
    '-format', '%[fx:standard_deviation]', 'info:']));
}

/**
 * Waits until the page's header is drawn and settled (its script has
 * rendered the date into it), then returns a screenshot.
 * @param {string} id @param {string} name
 */
async function screenshotOnceDrawn(id, name) {
  const [, drawn] = (await x(WAIT_DRAWN, ['KAVELO', String(PATIENCE_MS)])).split(' ');
  assert.equal(Number(drawn), Number(id), 'the window that was drawn is the one found');
  return screenshot(id, name);
}

/** Every file under `dir` whose name is `name`. @param {string} dir @param {string} name @returns {string[]} */
function findFiles(dir, name) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name === name)
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

/**
 * What the page stored, read from WebKit's IndexedDB database in the data folder: the
 * pieces of the record are values there, in WebKit's own encoding, so the test looks
 * for a text among them (WebKit keeps a string in one byte per character when it can,
 * else in UTF-16).
 */
async function storedRecord() {
  const files = findFiles(path.join(home, 'data', IDENTIFIER), 'IndexedDB.sqlite3');
  if (files.length !== 1) return { files, has: () => false };
  const hex = (await x('sqlite3', ['-readonly', files[0], 'select hex(value) from Records'])).toUpperCase();
  return {
    files,
    /** @param {string} text */
    has: (text) => [Buffer.from(text, 'latin1'), Buffer.from(text, 'utf16le')].some((b) => hex.includes(b.toString('hex').toUpperCase())),
  };
}

/** Notes a "fait" entry through the page's own quick capture, as a person types it. @param {string} id @param {string} text */
async function captureNote(id, text) {
  // The window's keyboard goes to the page; "c" puts the caret in the
  // quick-capture field.
  await x('xdotool', ['windowfocus', '--sync', id]);
  await x('xdotool', ['key', 'c']);
  await x('xdotool', ['type', '--delay', '20', text]);
  await x('xdotool', ['key', 'Return']);
}

describe('desktop program', () => {
  test('without a display it says why in its own words and stops', async () => {
    const child = spawn(PROGRAM, [], {
      env: { ...sessionEnv(), DISPLAY: '', WAYLAND_DISPLAY: '' }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((resolve) => child.on('exit', resolve));
    assert.notEqual(code, 0);
    assert.match(err, /^KAVELO n'a pas pu démarrer: \S/m);
    assert.equal(out, '');
  });

  test('opens one window titled KAVELO, 1440×900, centred, showing the day view and not the gate', async () => {
    const program = await startProgram();
    try {
      assert.equal(program.windows.length, 1, 'exactly one visible window');
      const box = await geometry(program.windows[0]);
      assert.deepEqual({ width: box.width, height: box.height }, { width: 1440, height: 900 });
      assert.deepEqual({ x: box.x, y: box.y },
        { x: (SCREEN.width - 1440) / 2, y: (SCREEN.height - 900) / 2 }, 'centred on the screen');
      assert.equal(await x('xdotool', ['getwindowname', program.windows[0]]), 'KAVELO');
      const file = await screenshotOnceDrawn(program.windows[0], 'desktop-main-window');
      assert.ok(await headerVariation(file) > 0.02, `${file}: the header is drawn, the gate does not cover it`);
      // Nothing else appeared meanwhile: the hidden window stays hidden.
      const visible = (await x('xdotool', ['search', '--onlyvisible', '--name', 'KAVELO'])).split('\n').filter(Boolean);
      assert.deepEqual(visible, program.windows);
    } finally {
      await program.stop();
    }
  });

  test('closing the main window ends the program, hidden window and all', async () => {
    const program = await startProgram();
    try {
      // No window manager here: the test sends the request one would send
      // when the person clicks the close button.
      await x(CLOSE_WINDOW, [program.windows[0]]);
      const code = await Promise.race([program.exited, sleep(PATIENCE_MS).then(() => 'still running')]);
      assert.equal(code, 0, program.stderr());
    } finally {
      await program.stop();
    }
  });

  test('what one run writes is there in the next', async () => {
    const first = await startProgram();
    try {
      await screenshotOnceDrawn(first.windows[0], 'desktop-run-1');
      await captureNote(first.windows[0], 'note du premier lancement');
      await until(async () => (await storedRecord()).has('note du premier lancement'), 'the first note in storage');
    } finally {
      await first.stop();
    }

    const second = await startProgram();
    try {
      await screenshotOnceDrawn(second.windows[0], 'desktop-run-2');
      await captureNote(second.windows[0], 'note du second lancement');
      // The second run started from the stored record: had it started afresh,
      // the first note would be gone from what it wrote back.
      const { files, has } = await until(async () => {
        const stored = await storedRecord();
        return stored.has('note du second lancement') ? stored : null;
      }, 'the second note in storage');
      // Both notes fall on today: they share one piece, which the second run wrote whole.
      assert.ok(has('note du premier lancement'), 'the first run’s note is in what the second run wrote');
      assert.equal(files.length, 1, `one origin across runs, whatever the port: ${files}`);
    } finally {
      await second.stop();
    }
  });
});
