// The desktop program beside Debian's chromium showing the same page as an app
// window (--app=), both on one virtual X display: time from start to the page
// drawn, the program's size, and the memory (PSS) of each whole process tree.
//
// Run by bench/run.js with the others, or alone: node bench/desktop.bench.js
// (needs `make native` first: build/desktop/kavelo and build/desktop/wait-drawn).

import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { ROOT, CHROMIUM, CHROMIUM_ARGS, startServer } from '../tests/e2e/harness.js';
import { median, note } from './lib.js';
import { generate } from './generate.js';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
const PROGRAM = path.join(ROOT, 'build/desktop/kavelo');
const WAIT_DRAWN = path.join(ROOT, 'build/desktop/wait-drawn');
const RUNS = 3;
/** Time given to both after the first paint, so that memory is read at rest. */
const SETTLE_MS = 4000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function startXvfb() {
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

/** PSS of a process tree in MiB, and how many processes it has. @param {number} pid */
function pss(pid) {
  let kib = 0;
  const pids = tree(pid);
  for (const p of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch { /* gone meanwhile */ }
  }
  return { mib: kib / 1024, processes: pids.length };
}

/**
 * Starts one contender and measures it once: ms to the page drawn, then PSS.
 * @param {string} display @param {string} command @param {string[]} args @param {object} env
 */
async function measure(display, command, args, env) {
  const sessionEnv = { ...process.env, ...env, DISPLAY: display, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1' };
  const waiter = run(WAIT_DRAWN, ['KAVELO', '60000'], { env: sessionEnv });
  const child = spawn(command, args, { env: sessionEnv, stdio: 'ignore' });
  try {
    const { stdout } = await waiter;
    const drawnMs = Number(stdout.split(' ')[0]);
    await sleep(SETTLE_MS);
    return { drawnMs, ...pss(child.pid) };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    await sleep(500);
  }
}

/** @param {{ server?: Awaited<ReturnType<typeof startServer>> }} [shared] */
export default async function bench(shared = {}) {
  const server = shared.server || await startServer();
  const xvfb = await startXvfb();
  /** @type {string[]} */
  const folders = [];
  const fresh = (name) => {
    const f = mkdtempSync(path.join(tmpdir(), `kavelo-bench-${name}-`));
    folders.push(f);
    return f;
  };
  try {
    const rows = { kavelo: [], chromium: [], kaveloWarm: [], chromiumWarm: [], chromiumWarm5: [] };
    const chromiumArgs = (profile) => [
      ...CHROMIUM_ARGS, `--user-data-dir=${profile}`, '--window-size=1440,900', '--window-position=240,90',
      '--no-default-browser-check', '--password-store=basic', `--app=${server.url}`,
    ];
    // Taken in turns, so that whatever else the machine does weighs on both. Each is
    // started twice on the same profile: cold, then warm.
    for (let i = 0; i < RUNS; i++) {
      const home = fresh('kavelo');
      const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config') };
      rows.kavelo.push(await measure(xvfb.display, PROGRAM, [], env));
      rows.kaveloWarm.push(await measure(xvfb.display, PROGRAM, [], env));
      const profile = fresh('chromium');
      rows.chromium.push(await measure(xvfb.display, CHROMIUM, chromiumArgs(profile), {}));
      rows.chromiumWarm.push(await measure(xvfb.display, CHROMIUM, chromiumArgs(profile), {}));
    }
    // chromium warm on a profile holding five years of heavy use, put in through the page.
    const profile5 = fresh('chromium5');
    const seeded = await chromium.launchPersistentContext(profile5, { executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
    try {
      const page = await seeded.newPage();
      await page.goto(server.url);
      await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
      await page.evaluate(async (texte) => {
        const store = await import('/app/store.js');
        store.replaceAll(JSON.parse(texte));
        await store.enregistrer();
      }, JSON.stringify(generate(5)));
    } finally {
      await seeded.close();
    }
    for (let i = 0; i < RUNS; i++) rows.chromiumWarm5.push(await measure(xvfb.display, CHROMIUM, chromiumArgs(profile5), {}));

    const size = statSync(PROGRAM).size;
    const stripped = path.join(fresh('strip'), 'kavelo');
    await run('strip', ['-o', stripped, PROGRAM]);
    const strippedSize = statSync(stripped).size;
    // Debian's /usr/bin/chromium is a launcher script; the program is beside its libraries.
    const chromiumBinary = ['/usr/lib/chromium/chromium', CHROMIUM].find((f) => { try { return statSync(f).size > 1e6; } catch { return false; } });
    const chromiumSize = chromiumBinary ? statSync(chromiumBinary).size : NaN;

    const line = (name, list) => {
      const ms = list.map((r) => r.drawnMs);
      const mib = list.map((r) => r.mib);
      console.log(`${name.padEnd(40)} ${median(ms).toFixed(0).padStart(6)} ms to the page drawn (min ${Math.min(...ms)}, max ${Math.max(...ms)})` +
        `   PSS ${median(mib).toFixed(1).padStart(6)} MiB over ${list[0].processes} processes (min ${Math.min(...mib).toFixed(1)}, max ${Math.max(...mib).toFixed(1)})`);
    };
    line('kavelo (GTK + WebKitGTK, own origin)', rows.kavelo);
    line('chromium --app (same page, dev server)', rows.chromium);
    line('kavelo warm (same data folder)', rows.kaveloWarm);
    line('chromium --app warm (same profile)', rows.chromiumWarm);
    line('chromium --app warm, 5-year record', rows.chromiumWarm5);
    const demi = median(rows.chromiumWarm.map((r) => r.drawnMs)) / 2;
    note(`goal: kavelo warm under half of chromium warm, ${demi.toFixed(0)} ms; kavelo warm is ${median(rows.kaveloWarm.map((r) => r.drawnMs)).toFixed(0)} ms.`);
    note('kavelo warm is measured on the record its first run stored: the program has no way in for a generated record (its page has no import yet).');
    console.log(`${'binary size'.padEnd(40)} kavelo ${(size / 1024).toFixed(0)} KiB (${(strippedSize / 1024).toFixed(0)} KiB stripped; shared WebKitGTK not counted)` +
      `   chromium ${(chromiumSize / 1048576).toFixed(1)} MiB`);
    note(`${RUNS} cold starts each, fresh profile every time, on Xvfb 1920×1080 without GPU; medians. PSS read ${SETTLE_MS} ms after the first paint, summed over the whole process tree.`);
  } finally {
    xvfb.stop();
    if (!shared.server) await server.stop();
    for (const f of folders) rmSync(f, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  console.log('## desktop');
  await bench();
}
