// The desktop program beside Debian's chromium showing the same page as an app
// window (--app=), both on one virtual X display: time from start to the page
// drawn, the program's size, and the memory (PSS and USS) of each whole process tree;
// and the program staying: a launch while it runs hidden, and its memory hidden at rest,
// beside chromium --app handed to a chromium that stays running without a window.
// chromium's page comes from a plain static server (Python's http.server) holding the
// files `make publish` writes, the ones the program embeds: neither the development
// server's speed nor its reload stream weighs on the peer.
//
// Run by bench/run.js with the others, or alone: node bench/desktop.bench.js
// (needs `make native` first: build/desktop/kavelo and build/desktop/wait-drawn).
// Alone with the argument `resident` (or KAVELO_BENCH_DESKTOP=resident), only the
// program staying is measured, beside chromium warm.

import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { ROOT, CHROMIUM, CHROMIUM_ARGS } from '../tests/e2e/harness.js';
import { median, note, startStaticServer, publier, charge } from './lib.js';
import { piloter } from '../tests/e2e/support/pilote.js';
import { generate } from './generate.js';
import { pagesSeul } from './memoire.js';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
const PROGRAM = path.join(ROOT, 'build/desktop/kavelo');
/** What the launcher becomes when no program runs yet: the one that loads GTK and WebKit. */
const HOST = path.join(ROOT, 'build/desktop/kavelo-host');
const WAIT_DRAWN = path.join(ROOT, 'build/desktop/wait-drawn');
const CLOSE_WINDOW = path.join(ROOT, 'build/desktop/close-window');
/** Time given to the hidden program before its memory is read: its page and caches let go. */
const HIDDEN_SETTLE_MS = 10000;
const RUNS = 3;
/** Time given to both after the first paint, so that memory is read at rest. */
const SETTLE_MS = 4000;
/**
 * How long the window's header must stay unchanged to count as drawn: longer than the
 * gap between the markup's header and the script's (the record is read in between).
 */
const SETTLED_MS = 3000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1920x1080x24'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let number = '';
    xvfb.on('error', reject);
    xvfb.stdio[3].on('data', (d) => {
      number += d;
      if (number.includes('\n')) resolve({ display: `:${number.trim()}`, stop: () => xvfb.kill('SIGTERM') });
    });
  });
}

/** Every process under `pid`, itself included, from /proc. @param {number} pid */
function tree(pid) {
  /** @type {Map<number, number[]>} */
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  const all = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    all.push(p);
    todo.push(...(children.get(p) || []));
  }
  return all;
}

/**
 * PSS and USS (private memory: what ending the tree would give back) of a process
 * tree in MiB, how many processes it has, and the PSS of each process name.
 * @param {number} pid
 */
function pss(pid) {
  let kib = 0;
  let privee = 0;
  const pids = tree(pid);
  /** @type {Record<string, number>} */
  const byName = {};
  for (const p of pids) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const m = /^Pss:\s+(\d+) kB/m.exec(rollup);
      if (!m) continue;
      kib += Number(m[1]);
      for (const u of rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) privee += Number(u[1]);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      byName[name] = (byName[name] || 0) + Number(m[1]) / 1024;
    } catch { /* gone meanwhile */ }
  }
  // The same tree as if no other copy of its programs ran on the machine (bench/memoire.js).
  return { mib: kib / 1024, uss: privee / 1024, processes: pids.length, byName, seul: pagesSeul(pids) };
}

/** A private session bus, so that each measured program is the only one of its session. */
async function startBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.on('error', reject);
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
  });
  return { address: /** @type {string} */ (address), stop: () => bus.kill('SIGTERM') };
}

/**
 * The program staying: started and drawn, left on the week view, its window closed
 * (hidden, the program running). Then its memory at rest, the largest gap between
 * passes of a one-second timer of its hidden page (the slot watch's rhythm), and the
 * ms from a second launch of `kavelo` to the window drawn again, on the day view.
 * @param {string} display @param {object} env
 */
async function measureResident(display, env) {
  const bus = await startBus();
  const sessionEnv = { ...process.env, ...env, DISPLAY: display, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1',
    DBUS_SESSION_BUS_ADDRESS: bus.address, KAVELO_TEST_DRIVER: '1' };
  const child = spawn(PROGRAM, [], { env: sessionEnv, stdio: ['pipe', 'pipe', 'ignore'] });
  const page = piloter(child, 120000);
  try {
    const { stdout } = await run(WAIT_DRAWN, ['KAVELO', '60000', String(SETTLED_MS)], { env: sessionEnv });
    const window = stdout.trim().split(' ')[1];
    await page(`window.__passes = []; setInterval(() => window.__passes.push(performance.now()), 1000);
      document.querySelector('nav.tabs [data-view="week"]').click();`);
    await run(CLOSE_WINDOW, [window], { env: sessionEnv });
    await sleep(HIDDEN_SETTLE_MS);
    const hidden = pss(child.pid);
    const passes = await page(`const p = window.__passes.slice(-8);
      return { gap: Math.max(...p.slice(1).map((t, i) => t - p[i])), visibility: document.visibilityState };`);
    // wait-drawn counts from its own start: the launch's time is what comes after its own.
    const before = Date.now();
    const waiter = run(WAIT_DRAWN, ['KAVELO', '60000', String(SETTLED_MS)], { env: sessionEnv });
    await sleep(100);
    const launched = Date.now();
    const again = await run(PROGRAM, [], { env: sessionEnv });
    const launchMs = Date.now() - launched;
    const shownMs = Number((await waiter).stdout.split(' ')[0]) - (launched - before);
    const view = await page('return document.querySelector("nav.tabs button.on")?.dataset.view');
    if (view !== 'day' || passes.visibility !== 'hidden' || again.stderr) {
      throw new Error(`the resident program misbehaved: ${JSON.stringify({ view, passes, stderr: again.stderr })}`);
    }
    return { shownMs, launchMs, gapMs: passes.gap, ...hidden };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    bus.stop();
    await sleep(500);
  }
}

/**
 * The peer of a launch while the program stays: chromium kept running on its profile
 * with no window (as its background mode keeps it), then `chromium --app` handed to it,
 * in ms to the page drawn. The page is loaded afresh in the running browser: chromium
 * keeps no hidden page to show again.
 * @param {string} display @param {string[]} args chromium's arguments, --app= last
 */
async function measureChromiumRunning(display, args) {
  const bus = await startBus();
  const sessionEnv = { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1', DBUS_SESSION_BUS_ADDRESS: bus.address };
  const profile = /** @type {string} */ (args.find((a) => a.startsWith('--user-data-dir='))).slice('--user-data-dir='.length);
  const browser = spawn(CHROMIUM, [...args.slice(0, -1), '--keep-alive-for-test', '--no-startup-window'], { env: sessionEnv, stdio: 'ignore' });
  try {
    // Up once it listens for the launches handed to it.
    for (let i = 0; i < 600 && !readdirSync(profile).includes('SingletonSocket'); i++) await sleep(50);
    await sleep(SETTLE_MS);
    const before = Date.now();
    const waiter = run(WAIT_DRAWN, ['KAVELO', '60000', String(SETTLED_MS)], { env: sessionEnv });
    await sleep(100);
    const launched = Date.now();
    await run(CHROMIUM, args, { env: sessionEnv });
    const launchMs = Date.now() - launched;
    const drawnMs = Number((await waiter).stdout.split(' ')[0]) - (launched - before);
    return { drawnMs, launchMs };
  } finally {
    browser.kill('SIGTERM');
    await new Promise((r) => (browser.exitCode !== null ? r() : browser.once('exit', r)));
    bus.stop();
    await sleep(500);
  }
}

/**
 * What the page itself saw of its start, in ms from the moment the program was
 * started: the navigation's start (program and web process up), the end of the
 * document's response, the main module running (every module fetched and parsed),
 * the record read, the first render done.
 */
const PAGE_MARKS = `
  const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
  const nav = performance.getEntriesByType('navigation')[0];
  return { origin: performance.timeOrigin, document: nav ? nav.responseEnd : null,
    modules: at('kavelo:lecture'), read: at('kavelo:lu'), rendered: at('kavelo:rendu') };`;

/**
 * Starts one contender and measures it once: ms to the page drawn, then PSS. With
 * `marks`, the program runs its test driver and traces its start (KAVELO_TIMINGS),
 * and the page's own marks are read too.
 * @param {string} display @param {string} command @param {string[]} args @param {object} env
 * @param {{ marks?: boolean }} [o]
 */
export async function measure(display, command, args, env, o = {}) {
  const bus = await startBus();
  const sessionEnv = { ...process.env, ...env, DISPLAY: display, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1',
    DBUS_SESSION_BUS_ADDRESS: bus.address, ...(o.marks ? { KAVELO_TEST_DRIVER: '1', KAVELO_TIMINGS: '1' } : {}) };
  const waiter = run(WAIT_DRAWN, ['KAVELO', '60000', String(SETTLED_MS)], { env: sessionEnv });
  const started = Date.now();
  const child = spawn(command, args, { env: sessionEnv, stdio: o.marks ? 'pipe' : 'ignore' });
  /** @type {Record<string, number>} */
  const steps = {};
  let errors = '';
  child.stderr?.on('data', (d) => {
    errors += d;
    for (const m of errors.matchAll(/^kavelo-timing (\S+) ([\d.]+)$/gm)) steps[m[1]] ??= Number(m[2]) - started;
  });
  try {
    const { stdout } = await waiter;
    const drawnMs = Number(stdout.split(' ')[0]);
    /** @type {Record<string, number> | null} */
    let phases = null;
    if (o.marks) {
      const m = await piloter(child, 120000)(PAGE_MARKS);
      const from = m.origin - started;
      phases = { ...steps, navigation: from, document: from + m.document, modules: from + m.modules, read: from + m.read, rendered: from + m.rendered, drawn: drawnMs };
    }
    await sleep(SETTLE_MS);
    return { drawnMs, phases, ...pss(child.pid) };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    bus.stop();
    await sleep(500);
  }
}

/**
 * Puts a record into the program's store through its own page, in a run of its own
 * on the data folder `env` points at.
 * @param {string} display @param {object} env @param {object} rec
 */
async function seedProgram(display, env, rec) {
  const bus = await startBus();
  const sessionEnv = { ...process.env, ...env, DISPLAY: display, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1', KAVELO_TEST_DRIVER: '1',
    DBUS_SESSION_BUS_ADDRESS: bus.address };
  const child = spawn(PROGRAM, [], { env: sessionEnv, stdio: ['pipe', 'pipe', 'ignore'] });
  const page = piloter(child, 120000);
  try {
    for (let i = 0; i < 600; i++) {
      const ready = await page('return document.querySelector("#dateLbl")?.textContent !== ""').catch(() => false);
      if (ready) break;
      await sleep(100);
    }
    // In slices: one line of the driver's input per megabyte.
    const text = JSON.stringify(rec);
    await page('window.__record = [];');
    for (let i = 0; i < text.length; i += 1 << 20) await page(`window.__record.push(${JSON.stringify(text.slice(i, i + (1 << 20)))});`);
    await page(`const store = await import('/app/store.js');
      store.replaceAll(JSON.parse(window.__record.join('')));
      delete window.__record;
      await store.enregistrer();`);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    bus.stop();
    await sleep(500);
  }
}

/**
 * @param {object} [_shared] what bench/run.js gives every bench; chromium is served apart
 * @param {{ residentOnly?: boolean }} [o]
 */
export default async function bench(_shared = {}, o = {}) {
  const all = !o.residentOnly;
  const chargeAvant = charge();
  // A copy of the page taken now, as the program embeds the one of its build.
  const site = await publier();
  const server = await startStaticServer(site);
  const xvfb = await startXvfb();
  /** @type {string[]} */
  const folders = [];
  const fresh = (name) => {
    const f = mkdtempSync(path.join(tmpdir(), `kavelo-bench-${name}-`));
    folders.push(f);
    return f;
  };
  try {
    const rows = { kavelo: [], chromium: [], kaveloWarm: [], chromiumWarm: [], chromiumWarm5: [], kaveloWarm5: [],
      resident: [], resident5: [], chromiumRunning: [], chromiumRunning5: [] };
    const chromiumArgs = (profile) => [
      ...CHROMIUM_ARGS, `--user-data-dir=${profile}`, '--window-size=1440,900', '--window-position=240,90',
      '--no-default-browser-check', '--password-store=basic', `--app=${server.url}`,
    ];
    // Taken in turns, so that whatever else the machine does weighs on both. Each is
    // started twice on the same profile: cold, then warm.
    for (let i = 0; i < RUNS; i++) {
      const home = fresh('kavelo');
      const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config') };
      if (all) rows.kavelo.push(await measure(xvfb.display, PROGRAM, [], env));
      if (all) rows.kaveloWarm.push(await measure(xvfb.display, PROGRAM, [], env, { marks: true }));
      const profile = fresh('chromium');
      // Cold only to make the profile warm, when only the resident program is measured.
      rows.chromium.push(await measure(xvfb.display, CHROMIUM, chromiumArgs(profile), {}));
      rows.chromiumWarm.push(await measure(xvfb.display, CHROMIUM, chromiumArgs(profile), {}));
      rows.resident.push(await measureResident(xvfb.display, env));
      rows.chromiumRunning.push(await measureChromiumRunning(xvfb.display, chromiumArgs(profile)));
    }
    // chromium warm on a profile holding five years of heavy use, put in through the page.
    const profile5 = fresh('chromium5');
    const seeded = await chromium.launchPersistentContext(profile5, { executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
    try {
      const page = await seeded.newPage();
      const texte = JSON.stringify(generate(5));
      await page.goto(server.url);
      await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
      await page.evaluate(async (t) => {
        const store = await import('/app/store.js');
        store.replaceAll(JSON.parse(t));
        await store.enregistrer();
      }, texte);
    } finally {
      await seeded.close();
    }
    // The program warm on a data folder holding the same five years, put in through its page.
    const home5 = fresh('kavelo5');
    const env5 = { XDG_DATA_HOME: path.join(home5, 'data'), XDG_CACHE_HOME: path.join(home5, 'cache'), XDG_CONFIG_HOME: path.join(home5, 'config') };
    await seedProgram(xvfb.display, env5, generate(5));
    for (let i = 0; i < RUNS; i++) {
      if (all) rows.kaveloWarm5.push(await measure(xvfb.display, PROGRAM, [], env5, { marks: true }));
      rows.chromiumWarm5.push(await measure(xvfb.display, CHROMIUM, chromiumArgs(profile5), {}));
      rows.resident5.push(await measureResident(xvfb.display, env5));
      rows.chromiumRunning5.push(await measureChromiumRunning(xvfb.display, chromiumArgs(profile5)));
    }

    const size = statSync(HOST).size;
    const stripped = path.join(fresh('strip'), 'kavelo-host');
    await run('strip', ['-o', stripped, HOST]);
    const strippedSize = statSync(stripped).size;
    // Debian's /usr/bin/chromium is a launcher script; the program is beside its libraries.
    const chromiumBinary = ['/usr/lib/chromium/chromium', CHROMIUM].find((f) => { try { return statSync(f).size > 1e6; } catch { return false; } });
    const chromiumSize = chromiumBinary ? statSync(chromiumBinary).size : NaN;

    const line = (name, list) => {
      const ms = list.map((r) => r.drawnMs);
      const mib = list.map((r) => r.mib);
      console.log(`${name.padEnd(40)} ${median(ms).toFixed(0).padStart(6)} ms to the page drawn (min ${Math.min(...ms)}, max ${Math.max(...ms)})` +
        `   PSS ${median(mib).toFixed(1).padStart(6)} MiB over ${list[0].processes} processes (min ${Math.min(...mib).toFixed(1)}, max ${Math.max(...mib).toFixed(1)})` +
        `   USS ${median(list.map((r) => r.uss)).toFixed(1).padStart(6)} MiB${seul(list)}`);
    };
    // Beside the kernel's figures, the same tree counted without the other copies of its
    // programs that run on the machine meanwhile (bench/memoire.js); the goals read these.
    const alone = (list) => list.every((r) => r.seul);
    const pssSeul = (list) => median(list.map((r) => r.seul.pss));
    const ussSeul = (list) => median(list.map((r) => r.seul.uss));
    const seul = (list) => (alone(list) ? `   alone: PSS ${pssSeul(list).toFixed(1)} MiB, USS ${ussSeul(list).toFixed(1)} MiB` +
      ` (${Math.min(...list.map((r) => r.seul.copies))}–${Math.max(...list.map((r) => r.seul.copies))} other copies running)` : '');
    const fois = (x, y) => `${(x / y).toFixed(2)}×`;
    /** Ratios of memory to chromium's: alone where frames can be read, the kernel's figures beside. */
    const memoire = (a, b) => {
      const noyau = `kernel's PSS ${fois(pssOf(a), pssOf(b))}, USS ${fois(ussOf(a), ussOf(b))}`;
      return alone(a) && alone(b) ? `PSS ${fois(pssSeul(a), pssSeul(b))}, USS ${fois(ussSeul(a), ussSeul(b))} alone (${noyau})`
        : `${noyau} (page frames unreadable without root: the kernel's figures only, which move with the other copies running)`;
    };
    const drawn = (list) => median(list.map((r) => r.drawnMs));
    const pssOf = (list) => median(list.map((r) => r.mib));
    const ussOf = (list) => median(list.map((r) => r.uss));
    if (all) line('kavelo (GTK + WebKitGTK, own origin)', rows.kavelo);
    line('chromium --app (same page, static server)', rows.chromium);
    if (all) line('kavelo warm (same data folder)', rows.kaveloWarm);
    line('chromium --app warm (same profile)', rows.chromiumWarm);
    if (all) line('kavelo warm, 5-year record', rows.kaveloWarm5);
    line('chromium --app warm, 5-year record', rows.chromiumWarm5);
    if (all) {
      note(`goal: kavelo warm at most half of chromium warm: ${drawn(rows.kaveloWarm).toFixed(0)} ms against ${(drawn(rows.chromiumWarm) / 2).toFixed(0)} ms, ${fois(drawn(rows.kaveloWarm), drawn(rows.chromiumWarm))} (empty record); ` +
        `${drawn(rows.kaveloWarm5).toFixed(0)} ms against ${(drawn(rows.chromiumWarm5) / 2).toFixed(0)} ms, ${fois(drawn(rows.kaveloWarm5), drawn(rows.chromiumWarm5))} (5 years).`);
      note(`goal: kavelo's memory shown at rest at most 0.6× chromium warm's: ${memoire(rows.kaveloWarm, rows.chromiumWarm)} (empty record); ` +
        `${memoire(rows.kaveloWarm5, rows.chromiumWarm5)} (5 years).`);
    }
    // Where the program's warm start goes, from the page's own marks (medians, ms).
    for (const [name, list] of all ? [['kavelo warm, empty record', rows.kaveloWarm], ['kavelo warm, 5-year record', rows.kaveloWarm5]] : []) {
      const p = (k) => median(list.map((r) => r.phases[k]));
      const parts = [
        ['program loaded', p('main')],
        ['GTK', p('gtk') - p('main')],
        ['web context', p('engine') - p('gtk')],
        ['window', p('windows') - p('engine')],
        ['web process up', p('navigation') - p('windows')],
        ['document', p('document') - p('navigation')],
        ['modules fetched and run', p('modules') - p('document')],
        ['record read', p('read') - p('modules')],
        ['first render', p('rendered') - p('read')],
        ['to the screen', p('drawn') - p('rendered')],
      ];
      note(`${name}: ${parts.map(([k, v]) => `${k} ${v.toFixed(0)}`).join(' · ')} (ms)`);
    }
    // The program staying: a launch while it runs hidden, and its memory hidden at rest.
    for (const [name, list, beside, running] of [['empty record', rows.resident, rows.chromiumWarm, rows.chromiumRunning],
      ['5-year record', rows.resident5, rows.chromiumWarm5, rows.chromiumRunning5]]) {
      const shown = median(list.map((r) => r.shownMs));
      const mib = pssOf(list);
      const uss = ussOf(list);
      const chromiumMs = drawn(beside);
      console.log(`${`kavelo launched again, hidden (${name})`.padEnd(40)} ${shown.toFixed(0).padStart(6)} ms to the day view drawn (min ${Math.min(...list.map((r) => r.shownMs)).toFixed(0)}, max ${Math.max(...list.map((r) => r.shownMs)).toFixed(0)}; the launch itself ${median(list.map((r) => r.launchMs)).toFixed(0)} ms)` +
        `   PSS hidden ${mib.toFixed(1).padStart(6)} MiB over ${list[0].processes} processes (min ${Math.min(...list.map((r) => r.mib)).toFixed(1)}, max ${Math.max(...list.map((r) => r.mib)).toFixed(1)})` +
        `   USS hidden ${uss.toFixed(1).padStart(6)} MiB${seul(list)}`);
      const runningMs = drawn(running);
      console.log(`${`chromium --app, chromium running (${name})`.padEnd(40)} ${runningMs.toFixed(0).padStart(6)} ms to the page drawn (min ${Math.min(...running.map((r) => r.drawnMs)).toFixed(0)}, max ${Math.max(...running.map((r) => r.drawnMs)).toFixed(0)}; the launch itself ${median(running.map((r) => r.launchMs)).toFixed(0)} ms)`);
      note(`a launch while each stays (${name}): kavelo ${shown.toFixed(0)} ms, chromium kept running without a window ${runningMs.toFixed(0)} ms, ${fois(shown, runningMs)}.`);
      const parts = Object.keys(list[0].byName).map((k) => `${k} ${median(list.map((r) => r.byName[k] || 0)).toFixed(1)}`);
      note(`goal (${name}): shown again under 100 ms and under a tenth of chromium warm: ${shown.toFixed(0)} ms against ${(chromiumMs / 10).toFixed(0)} ms; ` +
        `hidden at most 0.6× chromium warm at rest: ${memoire(list, beside)}. ` +
        `Hidden PSS by process (MiB): ${parts.join(' · ')}. Largest gap between a hidden page's one-second passes: ${Math.max(...list.map((r) => r.gapMs)).toFixed(0)} ms.`);
    }
    console.log(`${'binary size'.padEnd(40)} kavelo ${(size / 1024).toFixed(0)} KiB (${(strippedSize / 1024).toFixed(0)} KiB stripped; shared WebKitGTK not counted)` +
      `   chromium ${(chromiumSize / 1048576).toFixed(1)} MiB`);
    note(`${RUNS} cold starts each, fresh profile every time, in turns, on Xvfb 1920×1080 without GPU; medians. Memory read ${SETTLE_MS} ms after the first paint, summed over the whole process tree. ` +
      `chromium's page from python3 -m http.server on make publish's files. Load average ${chargeAvant} before, ${charge()} after.`);
  } finally {
    xvfb.stop();
    await server.stop();
    rmSync(site, { recursive: true, force: true });
    for (const f of folders) rmSync(f, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  console.log('## desktop');
  await bench({}, { residentOnly: process.argv[2] === 'resident' || process.env.KAVELO_BENCH_DESKTOP === 'resident' });
}
