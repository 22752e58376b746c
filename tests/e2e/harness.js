// End-to-end harness: the development server on a free port, Debian's chromium driven
// by playwright-core, and pages opened on a chosen record and a controlled clock.

import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

export const ROOT = fileURLToPath(new URL('../../', import.meta.url));
export const PUBLICATION = path.join(ROOT, '.publication');
export const SERVE = process.env.KAVELO_SERVE || path.join(ROOT, 'build/tools/kavelo-serve');
export const ARTIFACTS = path.join(ROOT, 'tests/e2e/artifacts');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

/** Flags that keep chromium quiet on a machine without outside network. */
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage', '--lang=fr-FR',
];

/**
 * Starts the development server on a free port.
 * @param {{ root?: string }} [o]
 * @returns {Promise<{ url: string, origin: string, port: number, stop: () => Promise<void> }>}
 */
export function startServer({ root = PUBLICATION } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(SERVE, ['--root', root, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`development server did not start: ${err || out}`));
    }, 10000);
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`development server exited (${code}): ${err}`));
    });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      const port = Number(m[1]);
      const origin = `http://127.0.0.1:${port}`;
      resolve({
        url: `${origin}/`,
        origin,
        port,
        stop: () => new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done();
          child.once('exit', () => done());
          child.kill('SIGTERM');
          setTimeout(() => child.kill('SIGKILL'), 3000).unref();
        }),
      });
    });
  });
}

/**
 * One development server and one chromium for a whole test file: started before its
 * first test, stopped after its last. Read them as `.server` and `.browser`.
 * @param {string[]} [extra] chromium flags
 */
export function perFile(extra = []) {
  const bench = /** @type {{ server: Awaited<ReturnType<typeof startServer>>, browser: import('playwright-core').Browser }} */ ({});
  before(async () => {
    bench.server = await startServer();
    bench.browser = await launch(extra);
  });
  after(async () => {
    await bench.browser?.close();
    await bench.server?.stop();
  });
  return bench;
}

/** @param {string[]} [extra] */
export function launch(extra = []) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...extra] });
}

/**
 * Opens the application in a fresh context.
 * @param {import('playwright-core').Browser} browser
 * @param {string} origin e.g. server.origin
 * @param {{
 *   path?: string,
 *   viewport?: { width: number, height: number },
 *   clock?: Date | number,          // install a controlled clock starting then (it keeps running)
 *   paused?: boolean,               // with clock: keep time still until the test moves it
 *   record?: object,                // under agenda.v1 in local storage before the page loads: moved into the store at start
 *   storage?: Record<string, string>,
 *   serviceWorkers?: 'allow' | 'block',
 *   liveReload?: boolean,           // follow the development server's reload stream
 *   contextOptions?: object,
 * }} [o]
 */
export async function openApp(browser, origin, o = {}) {
  const context = await browser.newContext({
    viewport: o.viewport || { width: 1440, height: 900 },
    locale: 'fr-FR',
    timezoneId: 'Europe/Paris',
    serviceWorkers: o.serviceWorkers || 'block',
    ...(o.contextOptions || {}),
  });
  // Pages under test never follow the reload stream: a file saved elsewhere in the tree
  // while the tests run would reload them for nothing.
  if (!o.liveReload) await context.route('**/__reload', (r) => r.abort());
  const page = await context.newPage();
  /** @type {string[]} */
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const storage = { ...(o.storage || {}) };
  if (o.record) storage['agenda.v1'] = JSON.stringify(o.record);
  if (Object.keys(storage).length) {
    // Only on the first load: a reload must see what the page itself saved.
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__e2e_seeded')) return;
      sessionStorage.setItem('__e2e_seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  if (o.clock !== undefined) {
    const t = new Date(o.clock).getTime();
    if (o.paused) {
      // pauseAt only moves forward: start a little before and stop on the instant asked for.
      await page.clock.install({ time: t - 5000 });
      await page.clock.pauseAt(t);
    } else {
      await page.clock.install({ time: t });
    }
  }
  await page.goto(origin + (o.path || '/'));
  await premierRendu(page);
  return { context, page, errors };
}

/**
 * Waits for the page's first render. The record is read before it, and the load event
 * does not wait for that: on a loaded machine it takes a while.
 * @param {import('playwright-core').Page} page
 */
export const premierRendu = (page) => page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, { timeout: 120000 });

/** Reloads the page and waits for its first render. @param {import('playwright-core').Page} page */
export async function recharger(page) {
  await page.reload();
  await premierRendu(page);
}

/**
 * The record the page has stored, read back from its store once what it has pending
 * is written (the store writes a moment after each change).
 * @param {import('playwright-core').Page} page
 */
export const storedRecord = (page) => page.evaluate(async () => (await import('/app/store.js')).lireEnregistre());

/** The record as stored right now, pending changes left where they are. @param {import('playwright-core').Page} page */
export const storedNow = (page) => page.evaluate(async () => (await import('/app/store.js')).lireEnregistre(false));

/** @param {import('playwright-core').Page} page @param {string} name */
export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/**
 * Returns once the test has seen every request the page began up to now, those begun
 * in the turns its pending work takes included: a request the page begins a task later
 * is seen after them.
 * @param {import('playwright-core').Page} page
 */
export const requetesVues = (page) => page.evaluate(async () => {
  await new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(null); });
  await fetch('/version.json', { cache: 'no-store' });
});

/** Runs axe-core on the page and returns the critical and serious violations. @param {import('playwright-core').Page} page */
export async function axeViolations(page) {
  await page.addScriptTag({ path: path.join(ROOT, 'node_modules/axe-core/axe.min.js') });
  const res = await page.evaluate(async () => {
    // @ts-ignore
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
  });
  return res.filter((v) => v.impact === 'critical' || v.impact === 'serious');
}

/**
 * Waits until a function run in the page answers a true value. Unlike
 * `page.waitForFunction`, which takes the promise of an async function for a true
 * value at once, it waits for what the promise gives.
 * @template A
 * @param {import('playwright-core').Page} page @param {(arg: A) => any} fn @param {A} [arg]
 * @param {number} [timeout] ms
 */
export async function attendreQue(page, fn, arg, timeout = 60000) {
  const fin = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > fin) throw new Error(`still false after ${timeout} ms: ${String(fn)}`);
    await new Promise((r) => { setTimeout(r, 50); });
  }
}
