// Shared pieces of the benchmarks: a served page in headless chromium holding a
// generated record, timings taken inside the page, figures printed against a frame.

import { spawn, execFile } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startServer, launch, ROOT } from '../tests/e2e/harness.js';
import { generate, taille } from './generate.js';

export const FRAME_MS = 16.7;

/** @type {Map<number, object>} */
const cache = new Map();
/** @param {number} years */
export function record(years) {
  if (!cache.has(years)) cache.set(years, generate(years));
  return cache.get(years);
}
export { taille };

/** Median of a list of numbers. @param {number[]} xs */
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

/**
 * Prints one figure: median, min, max and the median as a fraction of a 16.7 ms frame.
 * @param {string} name @param {number[]} samples milliseconds
 */
export function print(name, samples) {
  const med = median(samples);
  const ratio = med / FRAME_MS;
  console.log(`${name.padEnd(58)} ${med.toFixed(2).padStart(8)} ms  ${ratio.toFixed(2).padStart(6)} frame  (min ${Math.min(...samples).toFixed(2)}, max ${Math.max(...samples).toFixed(2)}, n ${samples.length})`);
  return med;
}

/** @param {string} line */
export const note = (line) => console.log(`  ${line}`);

/**
 * Run in the page before its scripts (`addInitScript`): the first render's time, when
 * the shell first writes the date into the header, in `window.__rendu`; once the frame
 * holding it is laid out and painted, in `window.__ecran`.
 */
export function guetterRendu() {
  new MutationObserver((_, obs) => {
    const lbl = document.querySelector('#dateLbl');
    if (!lbl || !lbl.textContent) return;
    /** @type {any} */ (window).__rendu = performance.now();
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => { /** @type {any} */ (window).__ecran = performance.now(); }, 0));
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/**
 * Stores a record in the page's own storage, through its store, as an import would;
 * throws when the storage refused it, so that no bench times an empty start instead.
 * @param {import('playwright-core').Page} page a page of the application, started
 * @param {string} texte the record as JSON
 */
export async function stocker(page, texte) {
  const echec = await page.evaluate(async (t) => {
    const store = await import('/app/store.js');
    store.replaceAll(JSON.parse(t));
    await store.enregistrer();
    return store.dernierEchec;
  }, texte);
  if (echec) throw new Error(`the record could not be stored: ${echec}`);
}

/**
 * Opens the application on a record. By default the record is stored before the page
 * loads, as a person's would be; with `memory` it is handed to the store in memory
 * after start-up, for records larger than the storage quota.
 * @param {import('playwright-core').Browser} browser @param {string} origin @param {object} rec
 * @param {{ path?: string, viewport?: { width: number, height: number }, memory?: boolean, contextOptions?: object }} [o]
 */
export async function pageWith(browser, origin, rec, o = {}) {
  const context = await browser.newContext({ viewport: o.viewport || { width: 1440, height: 900 }, locale: 'fr-FR', timezoneId: 'Europe/Paris', serviceWorkers: 'block', ...(o.contextOptions || {}) });
  const page = await context.newPage();
  const text = JSON.stringify(rec);
  if (o.memory) {
    await page.goto(origin + (o.path || '/'));
    await page.evaluate(async (t) => {
      const store = await import('/app/store.js');
      store.load(store.memoryStorage({ 'agenda.v1': t }));
      store.redessiner();
      await new Promise((r) => setTimeout(r, 50));
    }, text);
    return { context, page };
  }
  await page.addInitScript((t) => {
    if (sessionStorage.getItem('__bench_seeded')) return;
    sessionStorage.setItem('__bench_seeded', '1');
    localStorage.setItem('agenda.v1', t);
  }, text);
  await page.goto(origin + (o.path || '/'));
  await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
  return { context, page };
}

/**
 * Runs `body` inside the page `runs` times after a warm-up and returns the durations.
 * `body` is the text of an async function body that can use `store`, `util` and
 * every module of /app through `mod(name)`.
 * @param {import('playwright-core').Page} page @param {string} body @param {number} [runs]
 */
export function timeIn(page, body, runs = 15) {
  return page.evaluate(async ({ body, runs }) => {
    const mods = {};
    const mod = async (n) => (mods[n] ||= await import(`/app/${n}.js`));
    const store = await mod('store');
    const util = await mod('util');
    const fn = new Function('store', 'util', 'mod', `return (async () => { ${body} })();`);
    const out = [];
    for (let i = 0; i < runs + 2; i++) {
      const t0 = performance.now();
      await fn(store, util, mod);
      const t1 = performance.now();
      if (i >= 2) out.push(t1 - t0);
    }
    return out;
  }, { body, runs });
}

/**
 * A plain static server on a free port, serving `root` as it is: Python's http.server,
 * the neutral peer beside which the development server and chromium's pages are
 * measured, in the same run.
 * @param {string} root
 * @returns {Promise<{ url: string, origin: string, port: number, stop: () => Promise<void> }>}
 */
export function startStaticServer(root) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', root, '0'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`python3 -m http.server did not start: ${out}`));
    }, 10000);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const port = Number(m[1]);
      const origin = `http://127.0.0.1:${port}`;
      resolve({
        url: `${origin}/`, origin, port,
        stop: () => new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done();
          child.once('exit', () => done());
          child.kill('SIGTERM');
        }),
      });
    });
  });
}

/** The site's files as `make publish` writes them, in a fresh folder; answers the folder. */
export async function publier() {
  const dest = mkdtempSync(path.join(tmpdir(), 'kavelo-bench-site-'));
  await promisify(execFile)(path.join(ROOT, 'tools/publish.sh'), [dest]);
  return dest;
}

/** The machine's load average over one, five and fifteen minutes, as uptime gives it. */
export const charge = () => loadavg().map((x) => x.toFixed(2)).join(', ');

export { startServer, launch };
