// The desktop program as a person meets it: a real window on a virtual X
// display (Xvfb), looked at with xdotool, xwininfo and ImageMagick, and its
// storage read back from the person's data folder between two runs.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, readdirSync, existsSync, mkdirSync, readFileSync, writeFileSync, chmodSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT, ARTIFACTS } from './harness.js';
import { piloter } from './support/pilote.js';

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

/** A private session bus: the program runs once per session, so each run here has its own. */
async function startBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.on('error', reject);
    bus.on('exit', (code) => reject(new Error(`dbus-daemon exited (${code})`)));
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
  });
  return { address: /** @type {string} */ (address), stop: () => bus.kill('SIGTERM') };
}

/** @type {{ display: string, stop: () => void }} */
let xvfb;
/** @type {{ address: string, stop: () => void }} */
let bus;
/** A fresh person: their data, cache and configuration folders. */
let home = '';

before(async () => {
  xvfb = await startXvfb();
  bus = await startBus();
  home = mkdtempSync(path.join(tmpdir(), 'kavelo-desktop-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});
after(() => {
  xvfb?.stop();
  bus?.stop();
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
  DBUS_SESSION_BUS_ADDRESS: bus.address,
  NO_AT_BRIDGE: '1',
});

/** @param {string[]} args */
const x = async (cmd, args) => (await run(cmd, args, { env: sessionEnv() })).stdout.trim();

/**
 * Starts the program; resolves with it and its one visible window. With
 * `driver`, the program runs the test driver (KAVELO_TEST_DRIVER): `page(body)`
 * runs an async function body in the main window's page and gives what it
 * returned. With `hidden` (and `args` such as --background), no window is
 * waited for, only the page.
 * @param {{ driver?: boolean, env?: Record<string, string>, args?: string[], hidden?: boolean }} [o]
 */
async function startProgram(o = {}) {
  const env = { ...sessionEnv(), ...(o.env || {}), ...(o.driver ? { KAVELO_TEST_DRIVER: '1' } : {}) };
  const child = spawn(PROGRAM, o.args || [], { env, stdio: [o.driver ? 'pipe' : 'ignore', o.driver ? 'pipe' : 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const page = o.driver ? piloter(child, PATIENCE_MS) : null;
  const windows = o.hidden ? [] : await until(async () => {
    if (child.exitCode !== null) throw new Error(`the program stopped: ${stderr}`);
    const ids = (await x('xdotool', ['search', '--onlyvisible', '--name', '^KAVELO$'])).split('\n').filter(Boolean);
    return ids.length ? ids : null;
  }, 'the KAVELO window');
  const program = {
    child, windows, exited,
    stderr: () => stderr,
    /** @param {string} body @returns {Promise<any>} */
    page(body) {
      if (!page) throw new Error('the program runs without its test driver');
      return page(body);
    },
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
  // The window shows before its page has loaded: the driver talks to the
  // page of the program's origin, once it is there.
  if (o.driver) {
    await until(() => program.page('return location.origin === "http://kavelo.localhost" && document.readyState === "complete"'),
      'the page loaded');
  }
  return program;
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
      // Nothing else appeared meanwhile: the program opens no other window.
      const visible = (await x('xdotool', ['search', '--onlyvisible', '--name', 'KAVELO'])).split('\n').filter(Boolean);
      assert.deepEqual(visible, program.windows);
    } finally {
      await program.stop();
    }
  });

  test('with "Garder KAVELO en arrière-plan" off, closing the main window ends the program', async () => {
    const program = await startProgram({ driver: true });
    try {
      assert.deepEqual(await program.page('return __KAVELO_PONT__.reglages.ecrire({ garderEnArrierePlan: false })'),
        { garderEnArrierePlan: false, lancerALOuverture: false });
      // No window manager here: the test sends the request one would send
      // when the person clicks the close button.
      await x(CLOSE_WINDOW, [program.windows[0]]);
      const code = await Promise.race([program.exited, sleep(PATIENCE_MS).then(() => 'still running')]);
      assert.equal(code, 0, program.stderr());
    } finally {
      await program.stop();
      rmSync(path.join(home, 'config', IDENTIFIER), { recursive: true, force: true });
    }
  });

  test('the page has what the synchronisation and its encryption need: a secure context, WebCrypto, Web Locks', async () => {
    const program = await startProgram({ driver: true });
    try {
      const r = await program.page(`
        const c = await import('/app/compte/chiffre.js');
        const { ligne, trousseau } = await c.preparerPhrase('une phrase de bureau', 1, 1000);
        const env = await c.chiffrerPiece(trousseau, 'champ:hud', { t: '{"a":1}', m: {} });
        const v = await c.dechiffrerPiece(trousseau, 'champ:hud', env);
        const ouvert = await c.ouvrirPhrase('une phrase de bureau', ligne);
        const sy = await import('/app/compte/echanges.js');
        const parTravail = await sy.loin('dechiffrer', trousseau, 'champ:hud', await sy.loin('chiffrer', trousseau, 'champ:hud', { t: '{"b":2}', m: {} }));
        const travail = performance.getEntriesByType('resource').some((e) => e.name.endsWith('/app/compte/chiffre-travail.js'));
        await c.garderCle('essai', 1, trousseau.cle);
        const garde = await c.cleGardee('essai');
        await c.oublierCle('essai');
        // The program's data folder is left with its one database, as the other tests read it.
        await new Promise((ok, ko) => { const r = indexedDB.deleteDatabase('kavelo-cles'); r.onsuccess = ok; r.onerror = () => ko(r.error); r.onblocked = ok; });
        return { securise: isSecureContext, verrous: typeof navigator.locks?.request, texte: v.t, phrase: !!ouvert, garde: garde?.cle.extractable, parTravail: parTravail.t, travail };
      `);
      assert.deepEqual(r, { securise: true, verrous: 'function', texte: '{"a":1}', phrase: true, garde: false, parTravail: '{"b":2}', travail: true });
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

/** The X properties that a window manager reads to place and list a window. @param {string} id */
async function windowManagerHints(id) {
  const out = await x('xprop', ['-id', id, '_NET_WM_STATE', '_NET_WM_WINDOW_TYPE', '_MOTIF_WM_HINTS']);
  return {
    state: (/_NET_WM_STATE\(ATOM\) = (.*)/.exec(out)?.[1] || '').split(', ').filter(Boolean),
    type: /_NET_WM_WINDOW_TYPE\(ATOM\) = (.*)/.exec(out)?.[1] || '',
    motif: out,
  };
}

/** Visible windows whose title matches exactly. @param {string} title */
const windowsTitled = async (title) => (await x('xdotool',
  ['search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`]).catch(() => ''))
  .split('\n').filter(Boolean);

/** Every visible window of the session with its title. */
async function visibleWindows() {
  const ids = (await x('xdotool', ['search', '--onlyvisible', '--name', '.']).catch(() => '')).split('\n').filter(Boolean);
  return Promise.all(ids.map(async (id) => ({ id, title: await x('xdotool', ['getwindowname', id]) })));
}

const HUD_TITLE = 'KAVELO · HUD';

/**
 * Opens the floating HUD the way the page's HUD does, through the standard
 * facility, and writes a visible content into it. Resolves with what the
 * page saw.
 */
const OPEN_HUD = `
  const seen = window.__seen = window.__seen || [];
  const entered = new Promise((r) => documentPictureInPicture.addEventListener('enter', (e) => r(e.window), { once: true }));
  const pip = await documentPictureInPicture.requestWindow({ width: 340, height: 76 });
  const n = seen.length;
  pip.addEventListener('pagehide', () => seen.push('pagehide ' + n));
  pip.document.head.innerHTML = '<meta charset="utf-8"><title>KAVELO</title>';
  pip.document.body.style.cssText = 'margin:0;background:#101418;color:#e8eaed;font:16px sans-serif';
  pip.document.body.innerHTML = '<div style="padding:12px">◉ Écrire le rapport · 00:12:04</div>';
  return {
    same: (await entered) === pip && documentPictureInPicture.window === pip,
    origin: pip.origin === window.origin,
    text: pip.document.body.textContent,
  };
`;

describe('desktop program: the floating HUD', () => {
  test('the page gets the standard facility, and its window is a 340 px utility window kept above, out of the task bar', async () => {
    const program = await startProgram({ driver: true });
    try {
      assert.deepEqual(await program.page(`return [typeof documentPictureInPicture, documentPictureInPicture.window]`),
        ['object', null]);
      assert.deepEqual(await program.page(OPEN_HUD), { same: true, origin: true, text: '◉ Écrire le rapport · 00:12:04' });
      const [hud] = await until(async () => {
        const found = await windowsTitled(HUD_TITLE);
        return found.length ? found : null;
      }, 'the HUD window');
      assert.deepEqual(await windowsTitled(HUD_TITLE), [hud], 'one HUD window');
      const hints = await windowManagerHints(hud);
      assert.ok(hints.state.includes('_NET_WM_STATE_ABOVE'), hints.state.join());
      assert.ok(hints.state.includes('_NET_WM_STATE_SKIP_TASKBAR'), hints.state.join());
      assert.ok(hints.state.includes('_NET_WM_STATE_SKIP_PAGER'), hints.state.join());
      assert.equal(hints.type, '_NET_WM_WINDOW_TYPE_UTILITY');
      assert.equal((await geometry(hud)).width, 340);
      // The main window is an ordinary one, neither above nor hidden from the task bar.
      assert.deepEqual((await windowManagerHints(program.windows[0])).state, []);
      await until(async () => (await x(WAIT_DRAWN, [HUD_TITLE, '5000']).catch(() => '')) !== '', 'the HUD drawn');
      await screenshot(hud, 'desktop-hud-window');
    } finally {
      await program.stop();
    }
  });

  for (const how of ['the page closes it', 'the window manager closes it', 'the page asks for another one']) {
    test(`when ${how}, the window goes, the page sees "pagehide" and the facility forgets it`, async () => {
      const program = await startProgram({ driver: true });
      try {
        await program.page(OPEN_HUD);
        const [hud] = await until(async () => {
          const found = await windowsTitled(HUD_TITLE);
          return found.length ? found : null;
        }, 'the HUD window');
        if (how === 'the page closes it') {
          await program.page('documentPictureInPicture.window.close()');
        } else if (how === 'the window manager closes it') {
          await x(CLOSE_WINDOW, [hud]);
        } else {
          await program.page(OPEN_HUD);
        }
        await until(async () => (await program.page('return window.__seen')).includes('pagehide 0'), 'pagehide');
        await until(async () => !(await windowsTitled(HUD_TITLE)).includes(hud), 'the first HUD window gone');
        const after = await program.page('return { open: documentPictureInPicture.window !== null, seen: window.__seen }');
        if (how === 'the page asks for another one') {
          assert.deepEqual(after, { open: true, seen: ['pagehide 0'] });
          assert.equal((await windowsTitled(HUD_TITLE)).length, 1, 'the second window replaced the first');
        } else {
          assert.deepEqual(after, { open: false, seen: ['pagehide 0'] });
          assert.deepEqual(await windowsTitled(HUD_TITLE), []);
        }
        assert.equal(program.child.exitCode, null, 'the program keeps running');
        assert.equal((await windowsTitled('KAVELO')).length, 1, 'the main window stays');
      } finally {
        await program.stop();
      }
    });
  }

  test('reloading the page closes its floating window, as in chromium', async () => {
    const program = await startProgram({ driver: true });
    try {
      await program.page(OPEN_HUD);
      await until(async () => (await windowsTitled(HUD_TITLE)).length === 1, 'the HUD window');
      await program.page('setTimeout(() => location.reload(), 50)');
      await until(async () => (await windowsTitled(HUD_TITLE)).length === 0, 'the HUD window closed');
      await until(async () => program.page('return documentPictureInPicture.window === null && document.readyState === "complete"'),
        'the page back');
    } finally {
      await program.stop();
    }
  });

  const hudSource = readFileSync(path.join(ROOT, '.publication/app/hud.js'), 'utf8');
  const hudLanded = /export\s+(async\s+)?function\s+ouvrirHUD\b|export\s*\{[^}]*\bouvrirHUD\b/.test(hudSource);
  test('the header\'s HUD button opens the 340 px window kept above', { skip: hudLanded ? false : 'hud.js does not export ouvrirHUD yet' }, async () => {
    const program = await startProgram({ driver: true });
    try {
      await screenshotOnceDrawn(program.windows[0], 'desktop-before-hud');
      const box = await program.page(`const r = document.querySelector('#hud').getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
      await x('xdotool', ['mousemove', '--window', program.windows[0], String(box.x), String(box.y)]);
      await x('xdotool', ['click', '1']);
      const [hud] = await until(async () => {
        const found = await windowsTitled(HUD_TITLE);
        return found.length ? found : null;
      }, 'the HUD window');
      assert.ok((await windowManagerHints(hud)).state.includes('_NET_WM_STATE_ABOVE'));
      assert.equal((await geometry(hud)).width, 340);
      await screenshot(hud, 'desktop-hud-from-header');
      await x(CLOSE_WINDOW, [hud]);
      await until(async () => (await windowsTitled(HUD_TITLE)).length === 0, 'the HUD closed');
      await until(async () => (await program.page('return document.querySelector("#hud").classList.contains("on")')) === false,
        'the header button no longer marked open');
    } finally {
      await program.stop();
    }
  });
});

/**
 * A private session bus with a recording notification service on it: what
 * the program sends to the desktop's notification service lands in `received`.
 */
async function notificationService() {
  const bus = await startBus();
  const address = bus.address;
  const recorder = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/e2e/support/notification-recorder.py')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'pipe'],
  });
  /** @type {{ app: string, summary: string, body: string, id: number }[]} */
  const received = [];
  let ready = false;
  let pending = '';
  recorder.stdout.on('data', (d) => {
    pending += d;
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const record = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (record === 'ready') ready = true;
      else received.push(record);
    }
  });
  await until(async () => ready || recorder.exitCode !== null, 'the notification service on the bus');
  assert.equal(recorder.exitCode, null, 'the recorder owns the notification name');
  let reperes = 0;
  return {
    address,
    received,
    /**
     * Returns once every notification the page sent so far has arrived: a marker the
     * page sends after them reaches the service after them, by the same road. The
     * marker is then taken out of what was received.
     * @param {{ page: (body: string) => Promise<any> }} program
     */
    async toutRecu(program) {
      const titre = `repère ${++reperes}`;
      await program.page(`new Notification(${JSON.stringify(titre)}, { body: '', silent: true, tag: ${JSON.stringify(titre)} });`);
      await until(async () => received.some((n) => n.summary === titre), 'the marker notification');
      received.splice(received.findIndex((n) => n.summary === titre), 1);
    },
    /** The person clicks the notification. @param {number} id */
    activate(id) {
      recorder.stdin.write(`activate ${id}\n`);
    },
    stop() {
      recorder.kill('SIGTERM');
      bus.stop();
    },
  };
}

describe('desktop program: notifications', () => {
  test('each notification of the page reaches the desktop\'s notification service, exactly once', async () => {
    const service = await notificationService();
    const program = await startProgram({ driver: true, env: { DBUS_SESSION_BUS_ADDRESS: service.address } });
    try {
      assert.equal(await program.page('return Notification.permission'), 'granted', 'granted in advance, no prompt');
      await program.page(`new Notification('Créneau terminé', { body: 'Écriture · 09:00–10:30', silent: true });`);
      await until(async () => service.received.length >= 1, 'the first notification');
      await program.page(`new Notification('Nouveau créneau', { body: 'Sport · 10:30–11:00' });`);
      await until(async () => service.received.length >= 2, 'the second notification');
      // A duplicate, if any, has arrived: one per notification is the point.
      await service.toutRecu(program);
      assert.deepEqual(service.received.map((n) => [n.summary, n.body]), [
        ['Créneau terminé', 'Écriture · 09:00–10:30'],
        ['Nouveau créneau', 'Sport · 10:30–11:00'],
      ]);
    } finally {
      await program.stop();
      service.stop();
    }
  });
});

/** One pass of the slot watch, as its timer makes one every second. */
const PASSE = "(await import('/app/journee/veille.js')).surveiller();";

describe('desktop program: the slot watch', () => {
  test('a block beginning and a block ending, as the watch sees them: one notification each, nothing twice', async () => {
    const service = await notificationService();
    const program = await startProgram({ driver: true, env: { DBUS_SESSION_BUS_ADDRESS: service.address } });
    try {
      // The watch's first pass only takes note of the present: the change comes after it.
      await program.page(PASSE);
      // A block that covers the present minute appears, then ends at it. The watch runs on
      // the program's own clock: the block is wide enough for a minute turning meanwhile.
      const corps = await program.page(`
        const store = await import('/app/store.js');
        const { todayKey } = await import('/app/util.js');
        const d = new Date();
        const maintenant = d.getHours() * 60 + d.getMinutes();
        const debut = Math.max(0, maintenant - 5);
        store.db.blocks.push({ id: 'veille-x11', date: todayKey(), start: debut, end: Math.min(1440, maintenant + 30),
          catId: store.db.cats[0].id, title: 'Atelier', done: false });
        store.changed();
        const hh = (m) => String(Math.floor(m / 60)).padStart(2, '0') + ':' + String(m % 60).padStart(2, '0');
        return { debut: hh(debut), fin: hh(Math.min(1440, maintenant + 30)), maintenant };`);
      await until(async () => service.received.length >= 1, 'the notice of the new block');
      await program.page(`
        const store = await import('/app/store.js');
        const b = store.db.blocks.find((x) => x.id === 'veille-x11');
        b.end = ${Math.max(corps.maintenant, 1)};
        store.changed();`);
      await until(async () => service.received.length >= 2, 'the notice of the ended block');
      // Several passes of the watch go by: each transition is told once.
      for (let i = 0; i < 3; i++) await program.page(PASSE);
      await service.toutRecu(program);
      const fin = `${String(Math.floor(Math.max(corps.maintenant, 1) / 60)).padStart(2, '0')}:${String(Math.max(corps.maintenant, 1) % 60).padStart(2, '0')}`;
      assert.deepEqual(service.received.map((n) => [n.summary, n.body]), [
        ['Nouveau créneau', `Atelier · ${corps.debut}–${corps.fin}`],
        ['Créneau terminé', `Atelier · ${corps.debut}–${fin}`],
      ]);
    } finally {
      await program.stop();
      service.stop();
    }
  });
});

/** A stand-in for the default browser: each address it is given, one a line, in a file. */
function recordingLauncher() {
  const folder = mkdtempSync(path.join(home, 'launcher-'));
  const log = path.join(folder, 'launched.txt');
  const program = path.join(folder, 'browser');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
  chmodSync(program, 0o755);
  return {
    env: { KAVELO_URI_LAUNCHER: program },
    launched: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

describe('desktop program: tools and links', () => {
  test('a "fenetre" tool opens one top-level window of 1180×820, named after the tool, reused and closed cleanly', async () => {
    const browser = recordingLauncher();
    const program = await startProgram({ driver: true, env: browser.env });
    /** The page opens a window; it shows, titled after the site's host. @param {string} ouvrir @param {string} hote @param {string} what */
    const ouverte = async (ouvrir, hote, what) => {
      assert.equal(await program.page(`${ouvrir}; return true`), true);
      return until(async () => {
        const found = await windowsTitled(hote);
        return found.length ? found : null;
      }, what);
    };
    try {
      // A site that cannot be reached here: the window is named after its host.
      const [tool] = await ouverte(`window.__outil = window.open('https://outil.invalid/tableau', 'kavelo_l1',
        'popup=yes,width=1180,height=820')`, 'outil.invalid', 'the tool window');
      const box = await geometry(tool);
      assert.deepEqual({ width: box.width, height: box.height }, { width: 1180, height: 820 });
      assert.equal((await windowManagerHints(tool)).type, '_NET_WM_WINDOW_TYPE_NORMAL');
      // The same name again reaches the same window: no second one stacks up.
      assert.equal(await program.page(`return window.open('https://outil.invalid/tableau', 'kavelo_l1',
        'popup=yes,width=1180,height=820') === window.__outil`), true);
      // A window asked for after it is on the screen: a second one would be there too.
      const [autre] = await ouverte(`window.open('https://autre.invalid/', 'kavelo_l2', 'popup=yes,width=600,height=400')`,
        'autre.invalid', 'the window asked for after it');
      assert.deepEqual(await windowsTitled('outil.invalid'), [tool]);
      await x(CLOSE_WINDOW, [autre]);
      await until(async () => (await windowsTitled('autre.invalid')).length === 0, 'that window closed');
      // The window manager's close button closes it, and only it.
      await x(CLOSE_WINDOW, [tool]);
      await until(async () => (await windowsTitled('outil.invalid')).length === 0, 'the tool window closed');
      assert.equal(await program.page('return window.__outil.closed'), true);
      assert.equal(program.child.exitCode, null);
      assert.deepEqual(browser.launched(), [], 'nothing went to the browser');
    } finally {
      await program.stop();
    }
  });

  test('a tool\'s window takes its page\'s title once it has one, and the page\'s close() closes it', async () => {
    const program = await startProgram({ driver: true });
    try {
      // A tool of the program's own origin, so that the test can name it.
      await program.page(`window.__outil = window.open('/index.html?v=week', 'kavelo_l2', 'popup=yes,width=1180,height=820')`);
      // Its own page, not the empty document a new window starts with.
      await until(async () => program.page(`const d = window.__outil.document;
        return d.location.pathname === '/index.html' && d.readyState === 'complete'`), 'the tool loaded');
      await program.page(`window.__outil.document.title = 'Tableau blanc'`);
      const [tool] = await until(async () => {
        const found = await windowsTitled('Tableau blanc');
        return found.length ? found : null;
      }, 'the window titled after the tool');
      await x(WAIT_DRAWN, ['Tableau blanc', String(PATIENCE_MS)]);
      await screenshot(tool, 'desktop-tool-window');
      await program.page('window.__outil.close()');
      await until(async () => (await windowsTitled('Tableau blanc')).length === 0, 'the tool window closed');
      assert.equal(program.child.exitCode, null);
    } finally {
      await program.stop();
    }
  });

  test('"navigateur" links and the journal\'s links go to the default browser, and nothing but http(s) does', async () => {
    const browser = recordingLauncher();
    const program = await startProgram({ driver: true, env: browser.env });
    try {
      const before = (await visibleWindows()).length;
      assert.equal(await program.page(`return window.open('https://example.com/article?x=1&y=2', '_blank', 'noopener')`), null);
      // An anchor of the journal, clicked: target=_blank, rel=noopener.
      await program.page(`const a = document.createElement('a');
        a.href = 'https://example.org/une page'; a.target = '_blank'; a.rel = 'noopener noreferrer';
        a.textContent = 'lien'; document.body.append(a); a.click(); a.remove();`);
      // Addresses that must never reach a launcher.
      await program.page(`for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,x', 'mailto:moi@example.com'])
        window.open(url, '_blank', 'noopener');
        const a = document.createElement('a'); a.href = 'file:///etc/hostname'; a.target = '_blank';
        document.body.append(a); a.click(); a.remove();`);
      // One more, known to come after the refused ones: once it is there,
      // any of those would be there too.
      await program.page(`window.open('http://example.net/', '_blank', 'noopener')`);
      await until(async () => browser.launched().length >= 3, 'the addresses at the browser');
      assert.deepEqual(browser.launched(), [
        'https://example.com/article?x=1&y=2',
        'https://example.org/une%20page',
        'http://example.net/',
      ]);
      assert.equal((await visibleWindows()).length, before, 'no KAVELO window opened for them');
      assert.equal(program.child.exitCode, null);
    } finally {
      await program.stop();
    }
  });
});

/**
 * Launches `kavelo` once more, as the person (or the session) would, and
 * resolves when that launch has ended.
 * @param {string[]} [args] @param {Record<string, string>} [env]
 * @returns {Promise<{ code: number | null, out: string, err: string }>}
 */
function launch(args = [], env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(PROGRAM, args, { env: { ...sessionEnv(), ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, out, err }));
  });
}

/** The KAVELO programs running for this test's person (not their launchers), by process id. */
function runningPrograms() {
  const host = path.join(path.dirname(PROGRAM), 'kavelo-host');
  const mine = `XDG_DATA_HOME=${path.join(home, 'data')}`;
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === host && readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mine);
    } catch {
      return false;
    }
  }).map(Number);
}

/**
 * For each process of the program's tree, the resident KiB of the GL stack's code
 * (LLVM, Mesa's drivers) that no page of the process ever wrote; with `onlyMapping`,
 * only the processes that map some.
 * @param {number} pid @param {boolean} [onlyMapping] @returns {Record<string, number>}
 */
function graphicsCode(pid, onlyMapping = false) {
  /** @type {Map<number, number[]>} */
  const children = new Map();
  for (const e of readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) || []), Number(e)]);
    } catch { /* gone meanwhile */ }
  }
  /** @type {Record<string, number>} */
  const out = {};
  for (const queue = [pid]; queue.length;) {
    const p = /** @type {number} */ (queue.shift());
    queue.push(...(children.get(p) || []));
    let kb = 0;
    let mapping = false;
    for (const block of readFileSync(`/proc/${p}/smaps`, 'utf8').split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/)) {
      const head = /^\S+ (\S+) \S+ \S+ \S+\s+(\/\S+)/.exec(block);
      if (!head || head[1].includes('w') || !/libLLVM|libgallium|\/dri\/[^/]+_dri\.so$/.test(head[2])) continue;
      if (Number(/^Anonymous:\s+(\d+)/m.exec(block)?.[1]) !== 0) continue;
      mapping = true;
      kb += Number(/^Rss:\s+(\d+)/m.exec(block)?.[1] || 0);
    }
    if (mapping || !onlyMapping) out[`${readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${p}`] = kb;
  }
  return out;
}

/** What the main window's page shows. */
const SHOWN = `return { view: document.querySelector('nav.tabs button.on')?.dataset.view,
  date: document.querySelector('#dateLbl')?.textContent, visibility: document.visibilityState }`;

/**
 * A tray host on a private bus (support/status-notifier-watcher.py):
 * `registered` lists the items that registered; `ask(command)` resolves with
 * the watcher's answer.
 */
async function trayHost() {
  const own = await startBus();
  const watcher = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/e2e/support/status-notifier-watcher.py')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: own.address }, stdio: ['pipe', 'pipe', 'pipe'],
  });
  /** @type {any[]} */
  const lines = [];
  let pending = '';
  watcher.stdout.on('data', (d) => {
    pending += d;
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      lines.push(JSON.parse(pending.slice(0, end)));
      pending = pending.slice(end + 1);
    }
  });
  await until(async () => lines.includes('ready') || watcher.exitCode !== null, 'the tray host on the bus');
  assert.equal(watcher.exitCode, null, 'the watcher owns its name');
  return {
    address: own.address,
    registered: () => lines.filter((l) => l && l.registered),
    /** @param {string} command @param {string} key */
    async ask(command, key) {
      const before = lines.length;
      watcher.stdin.write(`${command}\n`);
      const answer = await until(async () => lines.slice(before).find((l) => l && (key in l || 'error' in l)), command);
      if ('error' in answer) throw new Error(`${command}: ${answer.error}`);
      return answer[key];
    },
    stop() {
      watcher.kill('SIGTERM');
      own.stop();
    },
  };
}

/**
 * Brings the page's element matching `selector` into view and clicks its middle with the pointer.
 * @param {{ page: (body: string) => Promise<any>, windows: string[] }} program @param {string} selector
 */
async function clickOn(program, selector) {
  // Where the element is once nothing moves it any more: a dialog just opened still
  // gives its first field the focus, which scrolls it, a moment after it shows; then
  // two measures, each after two frames, agree.
  await until(() => program.page(`const d = document.querySelector('dialog[open]');
    return !d || d.contains(document.activeElement)`), 'the open dialog holding the focus');
  /** @type {{ x: number, y: number } | null} */
  let box = null;
  for (let i = 0; i < 40; i++) {
    const ici = await program.page(`const el = document.querySelector(${JSON.stringify(selector)});
      el.scrollIntoView({ block: 'center' });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
    if (box && box.x === ici.x && box.y === ici.y) break;
    box = ici;
  }
  if (!box) throw new Error(`${selector} not found`);
  // The click once the page sees the pointer where it was put: a click made while the
  // window is still being raised is lost on Xvfb, a pointer seen arriving is not.
  await program.page(`const w = window;
    w.__pointeur = '';
    if (!w.__suitLePointeur) {
      w.__suitLePointeur = true;
      document.addEventListener('pointermove', (e) => { w.__pointeur = Math.round(e.clientX) + ',' + Math.round(e.clientY); }, { capture: true });
    }`);
  const { x: px, y: py } = /** @type {{ x: number, y: number }} */ (box);
  await until(async () => {
    // From a pixel aside, so that the pointer moves even where it already was.
    await x('xdotool', ['mousemove', '--window', program.windows[0], String(px + 1), String(py)]);
    await x('xdotool', ['mousemove', '--window', program.windows[0], String(px), String(py)]);
    return (await program.page('return window.__pointeur')) === `${px},${py}`;
  }, `the pointer seen on ${selector}`);
  await x('xdotool', ['click', '1']);
}

/**
 * Clicks a check box with the real pointer until it shows `voulu`: a click that lands
 * while the dialog still moves goes elsewhere, and the test is about what the box does
 * once ticked, not about that race.
 * @param {any} program @param {string} selector @param {boolean} voulu
 */
async function basculer(program, selector, voulu) {
  const sel = JSON.stringify(selector);
  const etat = () => program.page(`return document.querySelector(${sel}).checked`);
  // The pointer may meet the page while something still moves under it: a click that
  // the page saw land elsewhere is made again; one on the box is waited out.
  for (let i = 0; i < 3 && (await etat()) !== voulu; i++) {
    await program.page(`window.__clic = '';
      document.addEventListener('click', (e) => { window.__clic = e.target === document.querySelector(${sel}) ? 'dessus' : 'ailleurs'; }, { capture: true, once: true });`);
    await clickOn(program, selector);
    if ((await until(() => program.page('return window.__clic'), 'the click in the page')) === 'dessus') {
      await until(async () => (await etat()) === voulu
        || await program.page('return document.querySelector("#sBureauInfo")?.textContent || ""'), `${selector} answered`).catch(() => {});
      break;
    }
  }
  const refus = await program.page('return document.querySelector("#sBureauInfo")?.textContent || ""');
  assert.equal(await etat(), voulu, `${selector} ${voulu ? 'ticked' : 'unticked'} by the pointer${refus ? ` (the host answered: ${refus})` : ''}`);
}

describe('desktop program: it stays with the person', () => {
  test('closing hides the window and the program stays; a launch shows that same window on today\'s day view, and starts no second program', async () => {
    // No tray host on this bus (as on stock GNOME): a launch is the way back.
    const program = await startProgram({ driver: true });
    try {
      await screenshotOnceDrawn(program.windows[0], 'desktop-resident-before');
      const today = await program.page(SHOWN);
      assert.equal(today.view, 'day');
      await program.page(`document.querySelector('#next').click();
        document.querySelector('nav.tabs [data-view="week"]').click();`);
      const away = await program.page(SHOWN);
      assert.equal(away.view, 'week');
      assert.notEqual(away.date, today.date);

      // Twice: left alone while hidden, then moved while hidden (by something other
      // than the person), a launch shows today's day view either way.
      for (const [round, whileHidden] of [['left alone', ''], ['moved while hidden', `document.querySelector('#next').click();
        document.querySelector('nav.tabs [data-view="week"]').click();`]]) {
        await x(CLOSE_WINDOW, [program.windows[0]]);
        await until(async () => (await windowsTitled('KAVELO')).length === 0, `${round}: the window hidden`);
        assert.equal(program.child.exitCode, null, 'the program keeps running');
        // Hidden, the page goes to today's day view before anyone asks for it.
        const hidden = await until(async () => {
          const now = await program.page(SHOWN);
          return now.view === 'day' ? now : null;
        }, `${round}: the hidden page on the day view`);
        assert.deepEqual(hidden, { ...today, visibility: 'hidden' }, `${round}: its page runs on, hidden, on today`);
        if (whileHidden) {
          await program.page(whileHidden);
          assert.equal((await program.page(SHOWN)).view, 'week');
        }

        const again = await launch();
        assert.equal(again.code, 0, again.err);
        const shown = await until(async () => {
          const found = await windowsTitled('KAVELO');
          return found.length ? found : null;
        }, `${round}: the window shown again`);
        assert.deepEqual(shown, program.windows, 'the same window, the only one');
        const back = await until(async () => {
          const now = await program.page(SHOWN);
          return now.view === 'day' && now.visibility === 'visible' ? now : null;
        }, `${round}: the day view, shown`);
        assert.deepEqual(back, { ...today, visibility: 'visible' }, `${round}: today, not the day it was left on`);
        assert.deepEqual(runningPrograms(), [program.child.pid], 'one program, the first one');
      }
      await screenshot(program.windows[0], 'desktop-resident-again');
    } finally {
      await program.stop();
    }
  });

  test('hidden, the page\'s process gives back its memory through WebKit\'s own handler, and the page runs on', async () => {
    const program = await startProgram({ driver: true, env: { KAVELO_TIMINGS: '1' } });
    try {
      await until(() => program.page('return document.querySelector("#dateLbl")?.textContent !== ""'), 'the page drawn');
      assert.doesNotMatch(program.stderr(), /^kavelo-timing repos/m, 'shown, the page keeps what it has');
      // Mesa's driver and LLVM, loaded for WebKit's EGL display and never used to draw:
      // once the start is over, the shown program and its page's process keep them
      // mapped but give their pages back.
      await until(async () => /^kavelo-timing code \d/m.test(program.stderr()), 'the start over');
      const mapped = Object.keys(graphicsCode(program.child.pid, true));
      assert.ok(mapped.length >= 2, `GL code mapped in the program and its page's process: ${JSON.stringify(mapped)}`);
      /** @type {Record<string, number>} */
      let shown = {};
      await until(async () => {
        shown = graphicsCode(program.child.pid, true);
        return mapped.every((proc) => shown[proc] <= 1024);
      }, 'the GL code given back').catch(() => {});
      for (const proc of mapped) assert.ok(shown[proc] <= 1024, `${proc}: ${shown[proc]} KiB of GL code resident, shown`);
      await x(CLOSE_WINDOW, [program.windows[0]]);
      await until(async () => /^kavelo-timing repos \d/m.test(program.stderr()), 'the hidden page\'s process at rest');
      assert.doesNotMatch(program.stderr(), /repos-partiel/, 'through WebKit\'s handler, not a mere hint');
      const hidden = graphicsCode(program.child.pid, true);
      for (const proc of mapped) assert.ok(hidden[proc] <= 1024, `${proc}: ${hidden[proc]} KiB of GL code resident, hidden`);
      // Its caches and compiled code gone, the page still reads and writes its record.
      assert.equal(await program.page(`const store = await import('/app/store.js');
        await store.enregistrer();
        return document.visibilityState;`), 'hidden');
      assert.equal((await launch()).code, 0);
      const back = await until(async () => {
        const now = await program.page(SHOWN);
        return now.visibility === 'visible' ? now : null;
      }, 'the window shown again');
      assert.equal(back.view, 'day');
    } finally {
      await program.stop();
    }
  });

  test('started with --background, it shows nothing until launched again, and its page runs all the same', async () => {
    const program = await startProgram({ driver: true, args: ['--background'], hidden: true, env: { KAVELO_TIMINGS: '1' } });
    try {
      await until(() => program.page('return document.readyState === "complete" && document.querySelector("#dateLbl")?.textContent !== ""'),
        'the hidden page rendered');
      assert.deepEqual(await windowsTitled('KAVELO'), []);
      // Drawn once, its process rests as a closed window's does.
      await until(async () => /^kavelo-timing repos \d/m.test(program.stderr()), 'the hidden page\'s process at rest');
      // A second --background (the session starting it twice) changes nothing.
      assert.equal((await launch(['--background'])).code, 0);
      assert.deepEqual(await windowsTitled('KAVELO'), []);
      assert.equal((await launch()).code, 0);
      await until(async () => (await windowsTitled('KAVELO')).length === 1, 'the window shown');
      assert.deepEqual(runningPrograms(), [program.child.pid]);
    } finally {
      await program.stop();
    }
  });

  test('options it does not know are refused in French, before anything is handed over', async () => {
    const refused = await launch(['--cacher']);
    assert.equal(refused.code, 2);
    assert.match(refused.err, /^kavelo : option inconnue : --cacher/);
    const help = await launch(['--help']);
    assert.equal(help.code, 0);
    assert.match(help.out, /--background/);
    // --quit with nothing running starts nothing.
    assert.equal((await launch(['--quit'])).code, 0);
    assert.deepEqual(runningPrograms(), []);
  });

  for (const how of ['kavelo --quit', 'Ctrl+Q', 'the tray\'s "Quitter"']) {
    test(`${how} writes what was just typed and ends the program`, async () => {
      const tray = how.includes('tray') ? await trayHost() : null;
      const program = await startProgram({ driver: true, env: tray ? { DBUS_SESSION_BUS_ADDRESS: tray.address } : {} });
      try {
        await screenshotOnceDrawn(program.windows[0], 'desktop-before-quit');
        if (tray) await until(async () => tray.registered().length === 1, 'the tray item');
        // Typed into the day's journal, and quit at once: the editor keeps its text
        // until a pause in the typing, or until the page leaves.
        // Letters on the keyboard's own keys: xdotool types any other by remapping a
        // key first, and the window may read the key before the new mapping.
        const words = `ecrit juste avant de quitter par ${how.replace(/\W+/g, ' ').trim()}`;
        await program.page(`document.querySelector('[aria-label="Journal du jour"]').focus()`);
        await x('xdotool', ['windowfocus', '--sync', program.windows[0]]);
        await x('xdotool', ['type', '--delay', '5', words]);
        // In the page, as a person's keys are long before they reach for "Quitter";
        // the editor still waits for a pause before it tells the store.
        await until(() => program.page(`return document.querySelector('[aria-label="Journal du jour"]').textContent
          .includes(${JSON.stringify(words)})`), 'the words in the journal').catch(async (e) => {
          const journal = await program.page(`return document.querySelector('[aria-label="Journal du jour"]').textContent`).catch(String);
          throw new Error(`${e.message}; the journal holds ${JSON.stringify(journal)}`);
        });
        let answer = null;
        if (how === 'kavelo --quit') answer = await launch(['--quit']);
        else if (how === 'Ctrl+Q') await x('xdotool', ['key', 'ctrl+q']);
        else await tray.ask('click Quitter', 'clicked');
        const code = await Promise.race([program.exited, sleep(PATIENCE_MS).then(() => 'still running')]);
        assert.equal(code, 0, program.stderr());
        if (answer) assert.equal(answer.code, 0, answer.err);
        // Read once WebKit's storage process has let go of the database; nothing writes it any more.
        await until(async () => (await storedRecord()).has(words), `"${words}" in storage`).catch(async (e) => {
          throw new Error(`${e.message}; databases ${JSON.stringify((await storedRecord()).files)}; the program said: ${program.stderr()}`);
        });
      } finally {
        await program.stop();
        tray?.stop();
      }
    });
  }

  test('the tray item registers with the KAVELO icon; its menu opens the window, the HUD, and quits', async () => {
    const tray = await trayHost();
    const program = await startProgram({ driver: true, args: ['--background'], hidden: true,
      env: { DBUS_SESSION_BUS_ADDRESS: tray.address } });
    try {
      await until(async () => tray.registered().length === 1, 'the item registered');
      const properties = await tray.ask('properties', 'properties');
      assert.deepEqual({ ...properties, IconThemePath: undefined },
        { Id: IDENTIFIER, Title: 'KAVELO', IconName: IDENTIFIER, IconThemePath: undefined, Status: 'Active' });
      const icon = path.join(properties.IconThemePath, `${IDENTIFIER}.png`);
      assert.ok(existsSync(icon), `${icon}: the icon the tray host reads`);
      assert.match(await x('identify', ['-format', '%m %w', icon]), /^PNG \d+$/);
      assert.deepEqual(await tray.ask('menu', 'menu'), ['Ouvrir KAVELO', 'HUD', 'Quitter']);

      assert.deepEqual(await windowsTitled('KAVELO'), []);
      await tray.ask('click Ouvrir KAVELO', 'clicked');
      await until(async () => (await windowsTitled('KAVELO')).length === 1, 'the window opened from the tray');
      await until(() => program.page('return document.querySelector("#dateLbl")?.textContent !== ""'), 'the page drawn');
      await tray.ask('click HUD', 'clicked');
      await until(async () => (await windowsTitled(HUD_TITLE)).length === 1, 'the HUD opened from the tray');
      await tray.ask('click Quitter', 'clicked');
      const code = await Promise.race([program.exited, sleep(PATIENCE_MS).then(() => 'still running')]);
      assert.equal(code, 0, program.stderr());
    } finally {
      await program.stop();
      tray.stop();
    }
  });

  test('with the window hidden, the slot watch\'s notices arrive once each, and clicking one shows the window', async () => {
    const service = await notificationService();
    const program = await startProgram({ driver: true, env: { DBUS_SESSION_BUS_ADDRESS: service.address } });
    try {
      await until(() => program.page('return document.querySelector("#dateLbl")?.textContent !== ""'), 'the page drawn');
      await x(CLOSE_WINDOW, [program.windows[0]]);
      await until(async () => (await windowsTitled('KAVELO')).length === 0, 'the window hidden');
      assert.equal((await program.page(SHOWN)).visibility, 'hidden');
      // The watch's first pass has taken note of the present; then a block covering
      // the present minute appears, and ends at it; a task engaged, with an
      // estimate of 30 minutes, has run for 31.
      const corps = await program.page(`
        const store = await import('/app/store.js');
        const { todayKey } = await import('/app/util.js');
        (await import('/app/journee/veille.js')).surveiller();
        const d = new Date();
        const maintenant = d.getHours() * 60 + d.getMinutes();
        const debut = Math.max(0, maintenant - 5);
        const fin = Math.min(1440, maintenant + 30);
        store.db.blocks.push({ id: 'cache-x11', date: todayKey(), start: debut, end: fin,
          catId: store.db.cats[0].id, title: 'Atelier caché', done: false });
        store.changed();
        const hh = (m) => String(Math.floor(m / 60)).padStart(2, '0') + ':' + String(m % 60).padStart(2, '0');
        return { debut: hh(debut), fin: hh(fin), maintenant, hh: hh(Math.max(maintenant, 1)) };`);
      await until(async () => service.received.length >= 1, 'the notice of the new block');
      await program.page(`
        const store = await import('/app/store.js');
        store.db.blocks.find((x) => x.id === 'cache-x11').end = ${Math.max(corps.maintenant, 1)};
        store.db.tasks.push({ id: 'cache-t11', title: 'Relecture', estimate: 0.5, done: false,
          segments: [[new Date(Date.now() - 31 * 60000).toISOString(), null]] });
        store.db.hud.taskId = 'cache-t11';
        store.changed();`);
      await until(async () => service.received.length >= 3, 'the notices of the ended block and of the overrun');
      // Passes of the watch go by: each notice is sent once.
      for (let i = 0; i < 3; i++) await program.page(PASSE);
      await service.toutRecu(program);
      const recus = service.received.map((n) => [n.summary, n.body]);
      assert.deepEqual(recus[0], ['Nouveau créneau', `Atelier caché · ${corps.debut}–${corps.fin}`]);
      // The ended block and the overrun are seen by one pass of the watch: their
      // two notices reach the service in either order.
      assert.deepEqual(recus.slice(1).sort(), [
        ['Créneau terminé', `Atelier caché · ${corps.debut}–${corps.hh}`],
        ['Estimation dépassée', 'Relecture · prévu 30 min'],
      ].sort());
      assert.deepEqual(await windowsTitled('KAVELO'), [], 'still hidden');
      service.activate(service.received[2].id);
      await until(async () => (await windowsTitled('KAVELO')).length === 1, 'the window shown by the notification');
      assert.equal((await program.page(SHOWN)).view, 'day');
    } finally {
      await program.stop();
      service.stop();
    }
  });

  test('with the window hidden, the reminder before a repeating block comes once, from the program', async () => {
    const service = await notificationService();
    const program = await startProgram({ driver: true, env: { DBUS_SESSION_BUS_ADDRESS: service.address } });
    try {
      await until(() => program.page('return document.querySelector("#dateLbl")?.textContent !== ""'), 'the page drawn');
      await x(CLOSE_WINDOW, [program.windows[0]]);
      await until(async () => (await windowsTitled('KAVELO')).length === 0, 'the window hidden');
      // A block every day from today, five minutes from now (tomorrow's first minutes
      // when that is past midnight), reminded ten minutes before by the setting.
      const attendu = await program.page(`
        const store = await import('/app/store.js');
        const { todayKey } = await import('/app/util.js');
        (await import('/app/journee/veille.js')).surveiller();
        await store.preparerSeries();
        const d = new Date();
        const debut = (d.getHours() * 60 + d.getMinutes() + 5) % 1440;
        store.db.settings.rappel = 10;
        store.db.series.push({ id: 'rappel-x11', debut: todayKey(), rrule: 'FREQ=DAILY', start: debut, end: debut + 30,
          catId: store.db.cats[0].id, title: 'Lecture cachée' });
        store.changed();
        const hh = (m) => String(Math.floor(m / 60)).padStart(2, '0') + ':' + String(m % 60).padStart(2, '0');
        return 'Dans 5 min : Lecture cachée, ' + hh(debut) + '–' + hh(debut + 30);`);
      for (let i = 0; i < 3; i++) await program.page(PASSE);
      // What the earlier runs left in the data folder may speak too: the reminders are looked at.
      const rappels = () => service.received.map((n) => n.summary).filter((t) => t.startsWith('Dans '));
      await until(async () => rappels().length >= 1, 'the reminder');
      for (let i = 0; i < 3; i++) await program.page(PASSE);
      await service.toutRecu(program);
      assert.deepEqual(rappels(), [attendu]);
      assert.deepEqual(await windowsTitled('KAVELO'), [], 'still hidden');
    } finally {
      await program.stop();
      service.stop();
    }
  });

  test('"Lancer KAVELO à l\'ouverture de session" writes and removes a valid autostart entry; only the program\'s pages may change it', async () => {
    const entry = path.join(home, 'config', 'autostart', `${IDENTIFIER}.desktop`);
    const program = await startProgram({ driver: true });
    try {
      assert.deepEqual(await program.page('return __KAVELO_PONT__.reglages.lire()'),
        { garderEnArrierePlan: true, lancerALOuverture: false });
      // What another site in a window of the program could post: no token, refused.
      assert.match(await program.page(`try {
          await window.webkit.messageHandlers.kaveloReglages.postMessage({ ecrire: { lancerALOuverture: true } });
          return 'accepté';
        } catch (e) { return String(e.message || e); }`), /réservé aux pages de KAVELO/);
      assert.equal(existsSync(entry), false);

      assert.deepEqual(await program.page('return __KAVELO_PONT__.reglages.ecrire({ lancerALOuverture: true })'),
        { garderEnArrierePlan: true, lancerALOuverture: true });
      const text = readFileSync(entry, 'utf8');
      assert.match(text, new RegExp(`^Exec=${PROGRAM.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --background$`, 'm'));
      await x('desktop-file-validate', [entry]);
      // The person removed it with the desktop's own tools: the setting says so.
      rmSync(entry);
      assert.deepEqual(await program.page('return __KAVELO_PONT__.reglages.lire()'),
        { garderEnArrierePlan: true, lancerALOuverture: false });
      await program.page('return __KAVELO_PONT__.reglages.ecrire({ lancerALOuverture: true })');
      assert.ok(existsSync(entry));
      assert.deepEqual(await program.page('return __KAVELO_PONT__.reglages.ecrire({ lancerALOuverture: false })'),
        { garderEnArrierePlan: true, lancerALOuverture: false });
      assert.equal(existsSync(entry), false);
    } finally {
      await program.stop();
      rmSync(path.join(home, 'config'), { recursive: true, force: true });
    }
  });
});

describe('desktop program: its own settings', () => {
  test('the settings dialog ends with the two desktop settings; their boxes write the autostart entry and the host\'s file', async () => {
    const entry = path.join(home, 'config', 'autostart', `${IDENTIFIER}.desktop`);
    const file = path.join(home, 'config', IDENTIFIER, 'desktop.ini');
    const program = await startProgram({ driver: true });
    try {
      await screenshotOnceDrawn(program.windows[0], 'desktop-before-settings');
      await clickOn(program, '#settings');
      const section = await until(() => program.page(`const s = document.querySelector('dialog.reglages[open] #sBureau');
        return s && !s.querySelector('#sSession').disabled
          ? { last: s === s.parentElement.lastElementChild, labels: [...s.querySelectorAll('label')].map((l) => l.textContent.trim()),
            checked: [...s.querySelectorAll('input')].map((i) => i.checked) }
          : null`), 'the desktop section, read from the host');
      assert.deepEqual(section, {
        last: true,
        labels: ['Garder KAVELO en arrière-plan', 'Lancer KAVELO à l\'ouverture de session'],
        checked: [true, false],
      });
      await basculer(program, '#sSession', true);
      await until(async () => existsSync(entry), 'the autostart entry');
      await screenshot(program.windows[0], 'desktop-settings');
      await x('desktop-file-validate', [entry]);
      assert.match(readFileSync(entry, 'utf8'), / --background$/m);
      await basculer(program, '#sSession', false);
      await until(async () => !existsSync(entry), 'the autostart entry removed');

      await basculer(program, '#sArrierePlan', false);
      await until(async () => existsSync(file) && /^garder-en-arriere-plan=false$/m.test(readFileSync(file, 'utf8')),
        'the setting in the host\'s own file');
      assert.equal(await program.page('return document.querySelector("#sArrierePlan").checked'), false);
      await clickOn(program, '#sClose');
      // Off: closing the window ends the program.
      await x(CLOSE_WINDOW, [program.windows[0]]);
      const code = await Promise.race([program.exited, sleep(PATIENCE_MS).then(() => 'still running')]);
      assert.equal(code, 0, program.stderr());
    } finally {
      await program.stop();
    }
    // Read again at the next start, before any page has answered.
    const next = await startProgram();
    try {
      await x(CLOSE_WINDOW, [next.windows[0]]);
      const code = await Promise.race([next.exited, sleep(PATIENCE_MS).then(() => 'still running')]);
      assert.equal(code, 0, 'still off at the next start');
    } finally {
      await next.stop();
      rmSync(path.join(home, 'config'), { recursive: true, force: true });
    }
  });

  test('a settings file that cannot be read gives the defaults, and the next change rewrites it', async () => {
    const file = path.join(home, 'config', IDENTIFIER, 'desktop.ini');
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from([0xff, 0xfe, 0x00, 0x3d, 0x0a, 0x67]));
    const program = await startProgram({ driver: true });
    try {
      assert.deepEqual(await program.page('return __KAVELO_PONT__.reglages.lire()'),
        { garderEnArrierePlan: true, lancerALOuverture: false });
      await program.page('return __KAVELO_PONT__.reglages.ecrire({ garderEnArrierePlan: true })');
      assert.match(readFileSync(file, 'utf8'), /^garder-en-arriere-plan=true$/m);
    } finally {
      await program.stop();
      rmSync(path.join(home, 'config'), { recursive: true, force: true });
    }
  });
});
