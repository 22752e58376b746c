// The offline copy (sw.js), the publication command and the version watch, in
// Debian's chromium against the development server. Each suite serves its own
// published copy of the page, so that files can be changed or removed freely.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, readdirSync, readFileSync, writeFileSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { ROOT, PUBLICATION, CHROMIUM, CHROMIUM_ARGS, startServer, launch, openApp } from './harness.js';

const run = promisify(execFile);
const CACHE = 'kavelo-shell-v7';
const PUBLISH = path.join(ROOT, 'tools/publish.sh');

/** @type {string[]} */
const folders = [];
/** A published copy of the page in a folder of its own. */
async function publishedCopy() {
  const dest = mkdtempSync(path.join(tmpdir(), 'kavelo-site-'));
  folders.push(dest);
  await run(PUBLISH, [dest]);
  return dest;
}
after(() => { for (const f of folders) rmSync(f, { recursive: true, force: true }); });

/** Every file under a folder, as paths relative to it. @param {string} dir */
const filesUnder = (dir) => readdirSync(dir, { recursive: true, withFileTypes: true })
  .filter((e) => e.isFile())
  .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name)))
  .filter((f) => !f.split(path.sep).some((part) => part.startsWith('.')))
  .sort();

/** URL paths of relative file names, in the byte order the list uses. @param {string[]} files */
const urlPaths = (files) => files.map((f) => `/${f.split(path.sep).join('/')}`)
  .sort((a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b))));

/**
 * A page of the origin that fetches nothing by itself (the version file,
 * shown as text), where the worker is registered by hand: what is in the
 * cache is then the worker's doing alone.
 * @param {import('playwright-core').Browser} browser @param {string} origin
 */
async function neutralPage(browser, origin) {
  const context = await browser.newContext({ serviceWorkers: 'allow' });
  const page = await context.newPage();
  await page.goto(`${origin}/version.json`);
  return { context, page };
}

/** Registers sw.js and waits until it controls the page. @param {import('playwright-core').Page} page */
const registerWorker = (page) => page.evaluate(async () => {
  await navigator.serviceWorker.register('/sw.js');
  await navigator.serviceWorker.ready;
  if (!navigator.serviceWorker.controller) {
    await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
  }
});

/** The cache's keys, in their stored order. @param {import('playwright-core').Page} page */
const cacheKeys = (page) => page.evaluate(async (name) => {
  const cache = await caches.open(name);
  return (await cache.keys()).map((r) => r.url);
}, CACHE);

/** @param {import('playwright-core').Page} page @param {string} key */
const cachedText = (page, key) => page.evaluate(async ([name, k]) => {
  const hit = await (await caches.open(name)).match(k);
  return hit ? hit.text() : null;
}, [CACHE, key]);

/** What a fetch from the page gives: status and text, or the error's name. @param {import('playwright-core').Page} page */
const fetchFromPage = (page, url, init = {}) => page.evaluate(async ([u, i]) => {
  try {
    const r = await fetch(u, i);
    return { status: r.status, text: i.mode === 'no-cors' ? '' : await r.text() };
  } catch (e) {
    return { error: e.name };
  }
}, [url, init]);

/** Polls until `probe` holds; the bound only keeps a broken worker from hanging the suite. */
async function eventually(probe, what) {
  const end = Date.now() + 10000;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('publication', () => {
  test('copies the served files and stamps version.json with the instant of publication', async () => {
    const before = new Date();
    const site = await publishedCopy();
    const after = new Date();
    assert.deepEqual(filesUnder(site), [...filesUnder(PUBLICATION), 'precache.json'].sort());
    // The service worker's list names every file of the folder, as this test
    // reads it, and nothing else.
    const listed = JSON.parse(readFileSync(path.join(site, 'precache.json'), 'utf8'));
    assert.deepEqual(listed, urlPaths(filesUnder(PUBLICATION)));
    const version = JSON.parse(readFileSync(path.join(site, 'version.json'), 'utf8'));
    assert.match(version.build, /^\d{8}T\d{6}$/);
    assert.match(version.publie_le, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const instant = new Date(version.publie_le);
    assert.ok(instant >= new Date(before.getTime() - 1000) && instant <= after, version.publie_le);
    assert.equal(version.build, version.publie_le.slice(0, 19).replace(/[-:]/g, ''), 'one instant, written twice');
    assert.equal(readFileSync(path.join(site, 'index.html'), 'utf8'), readFileSync(path.join(PUBLICATION, 'index.html'), 'utf8'));
  });

  test('refuses a folder that is not the page', async () => {
    const empty = mkdtempSync(path.join(tmpdir(), 'kavelo-empty-'));
    folders.push(empty);
    await assert.rejects(run(PUBLISH, [path.join(empty, 'site'), empty]), (e) => /n'est pas le dossier de la page/.test(e.stderr));
  });
});

describe('service worker', () => {
  /** @type {string} */ let site;
  /** @type {Awaited<ReturnType<typeof startServer>>} */ let server;
  /** @type {Awaited<ReturnType<typeof startServer>>} */ let other;
  /** @type {import('playwright-core').Browser} */ let browser;

  before(async () => {
    site = await publishedCopy();
    // A listed file that cannot be served (a link out of the site, which the
    // server refuses) must cost only itself.
    symlinkSync('/etc/hostname', path.join(site, 'icons/hors-du-site.png'));
    server = await startServer({ root: site });
    other = await startServer({ root: site });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await other?.stop();
  });

  test('installs every file of the site one by one, the page first, skipping the one that fails', async () => {
    const { context, page } = await neutralPage(browser, server.origin);
    try {
      await registerWorker(page);
      // What is under .publication, read here: a file added there and
      // forgotten by the list would be missing from the cache.
      const files = urlPaths(filesUnder(PUBLICATION)).filter((p) => p !== '/index.html');
      const expected = ['/', '/index.html', ...files].map((p) => server.origin + p);
      assert.deepEqual(await cacheKeys(page), expected);
      assert.ok(files.includes('/app/hud.js') && files.includes('/app/donnees/persistance.js') && files.includes('/icons/icon-maskable-512.png'), files.join());
    } finally {
      await context.close();
    }
  });

  test('activation deletes every other cache', async () => {
    const { context, page } = await neutralPage(browser, server.origin);
    try {
      await page.evaluate(async () => {
        await (await caches.open('kavelo-shell-v6')).put('/ancien', new Response('ancien'));
        await caches.open('autre-chose');
      });
      await registerWorker(page);
      await eventually(async () => (await page.evaluate(() => caches.keys())).join() === CACHE, 'only the current cache left');
    } finally {
      await context.close();
    }
  });

  test('network first, keyed without the query: /?v=week refreshes the entry of /', async () => {
    const { context, page } = await neutralPage(browser, server.origin);
    const index = path.join(site, 'index.html');
    const original = readFileSync(index, 'utf8');
    try {
      await registerWorker(page);
      writeFileSync(index, original.replace('<title>', '<!-- plus récente --><title>'));
      const week = await fetchFromPage(page, '/?v=week');
      assert.match(week.text, /plus récente/, 'the network answers while it is there');
      await fetchFromPage(page, '/index.html?42');
      await eventually(async () => /plus récente/.test(await cachedText(page, `${server.origin}/`) || ''), 'the entry of / refreshed');
      await eventually(async () => /plus récente/.test(await cachedText(page, `${server.origin}/index.html`) || ''), 'the entry of /index.html refreshed');
      const keys = await cacheKeys(page);
      assert.deepEqual(keys.filter((k) => k.includes('?')), []);
      assert.equal(keys.filter((k) => k === `${server.origin}/`).length, 1);
    } finally {
      writeFileSync(index, original);
      await context.close();
    }
  });

  test('an error status is returned as it is and never stored', async () => {
    const { context, page } = await neutralPage(browser, server.origin);
    try {
      await registerWorker(page);
      assert.equal((await fetchFromPage(page, '/absent.js')).status, 404);
      await fetchFromPage(page, '/styles.css');  // a stored answer after it, to wait on
      await eventually(async () => (await cachedText(page, `${server.origin}/styles.css`)) !== null, 'styles stored');
      assert.equal(await cachedText(page, `${server.origin}/absent.js`), null);
    } finally {
      await context.close();
    }
  });

  test('writes, other origins and the reload stream pass by the cache', async () => {
    const { context, page } = await neutralPage(browser, server.origin);
    try {
      await registerWorker(page);
      const post = await fetchFromPage(page, '/index.html', { method: 'POST', body: 'x' });
      assert.notEqual(post.status, 200, 'the server, not the cached page, answered');
      await fetchFromPage(page, `${other.origin}/styles.css?ailleurs`, { mode: 'no-cors' });
      const keys = await cacheKeys(page);
      assert.deepEqual(keys.filter((k) => k.startsWith(other.origin) || k.includes('__reload')), []);
    } finally {
      await context.close();
    }
  });

  test('offline: the cached application opens at /?v=focus; a POST, another origin and the stream fail as the network does; the rest is a 503 "hors ligne"', async () => {
    // A server of its own, so that stopping it leaves the other tests theirs.
    const own = await startServer({ root: site });
    const { context, page } = await neutralPage(browser, own.origin);
    let running = true;
    try {
      await registerWorker(page);
      await eventually(async () => (await cacheKeys(page)).length >= filesUnder(PUBLICATION).length + 1, 'the site installed');
      await own.stop();
      running = false;

      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(`${own.origin}/?v=focus`);
      await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
      assert.deepEqual(await page.evaluate(() => ({
        section: document.querySelector('main > .view.on')?.id,
        address: location.pathname + location.search,
      })), { section: 'view-focus', address: '/?v=focus' });

      await page.goto(`${own.origin}/jamais-vue`);
      await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');

      assert.deepEqual(await fetchFromPage(page, '/absent.js'), { status: 503, text: 'hors ligne' });
      assert.deepEqual(await fetchFromPage(page, '/index.html', { method: 'POST', body: 'x' }), { error: 'TypeError' });
      assert.deepEqual(await fetchFromPage(page, '/__reload'), { error: 'TypeError' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      if (running) await own.stop();
    }
  });

  test('the manifest leaves chromium no installability error', async () => {
    // Installation is never offered in a private window, which every context
    // of a launched browser is: this one keeps a profile of its own.
    const profile = mkdtempSync(path.join(tmpdir(), 'kavelo-profile-'));
    folders.push(profile);
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS,
    });
    try {
      const page = context.pages()[0] || await context.newPage();
      await page.goto(`${server.origin}/`);
      await page.evaluate(() => navigator.serviceWorker.ready);
      const cdp = await context.newCDPSession(page);
      const manifest = await cdp.send('Page.getAppManifest');
      assert.deepEqual(manifest.errors, []);
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
    } finally {
      await context.close();
    }
  });
});

describe('version watch (production)', () => {
  /** @type {string} */ let site;
  /** @type {Awaited<ReturnType<typeof startServer>>} */ let server;
  /** @type {import('playwright-core').Browser} */ let browser;
  /** A host name that is not the machine's: the page takes the production branch. */
  let origin = '';

  before(async () => {
    site = await publishedCopy();
    server = await startServer({ root: site });
    browser = await launch(['--host-resolver-rules=MAP kavelo.test 127.0.0.1']);
    origin = `http://kavelo.test:${server.port}`;
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  const stamp = (build) => writeFileSync(path.join(site, 'version.json'),
    JSON.stringify({ build, publie_le: new Date().toISOString() }));

  /** Opens the page on a controlled clock, with the HUD marked open or not. */
  async function watched(hudEnabled) {
    stamp('20260101T000000');
    const opened = await openApp(browser, origin, { clock: new Date('2026-03-02T09:00:00') });
    const { page } = opened;
    await page.evaluate(async (enabled) => {
      const store = await import('/app/store.js');
      store.db.hud.enabled = enabled;
      store.changed();
    }, hudEnabled);
    // Once more from the start, seeing the watch take its reference stamp
    // before time moves.
    const firstRead = page.waitForEvent('requestfinished', { predicate: (r) => r.url() === `${origin}/version.json` });
    await page.reload();
    await firstRead;
    await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    await lectureTraitee(page);
    // A mark that only this document carries: gone after a reload; and whether this
    // document asked for one (the navigation API tells it as the reload is asked).
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.__pasRecharge = true;
      w.__rechargeDemandee = false;
      w.navigation.addEventListener('navigate', (/** @type {any} */ e) => { if (e.navigationType === 'reload') w.__rechargeDemandee = true; });
    });
    return opened;
  }

  /**
   * Returns once the page has acted on the version file it last read. The watch takes a
   * stamp when the file's body is parsed, a moment after the response that the test
   * sees (a clock moved meanwhile would start the watch's period in the middle of the
   * move); a read of the page's own, begun once that one is over, is handled after it,
   * since a page handles the responses it receives in order.
   * @param {import('playwright-core').Page} page
   */
  const lectureTraitee = (page) => page.evaluate(async () => { await (await fetch('/version.json', { cache: 'no-store' })).text(); });

  /**
   * Moves the clock one watch period on and tells whether the page reloaded. Where a
   * reload is expected it is awaited for up to a minute, which a busy machine meets
   * (the wait ends as soon as the page loads). Where none is, the answer is whether the
   * page asked for a reload once it has acted on the watch's read of the version file.
   * @param {import('playwright-core').Page} page @param {boolean} attendu whether a reload is expected
   */
  async function afterOnePeriod(page, attendu) {
    const lu = page.waitForEvent('requestfinished', { predicate: (r) => r.url() === `${origin}/version.json`, timeout: 60000 });
    const charge = page.waitForEvent('load', { timeout: 60000 }).then(() => true, () => false);
    await page.clock.runFor(120000);
    if (attendu) return charge;
    await lu;
    await lectureTraitee(page);
    return page.evaluate(() => /** @type {any} */ (window).__rechargeDemandee);
  }

  for (const hudEnabled of [true, false]) {
    test(`a new stamp reloads the page; the HUD reminder shows only when it was ${hudEnabled ? 'open' : 'closed'}`, async () => {
      const { context, page } = await watched(hudEnabled);
      try {
        stamp('20260102T000000');
        assert.equal(await afterOnePeriod(page, true), true);
        await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
        assert.equal(await page.evaluate(() => '__pasRecharge' in window), false);
        const shown = await page.evaluate(() => ({
          rappel: document.querySelector('#hud').classList.contains('rappel'),
          toast: document.querySelector('#toast')?.textContent || '',
        }));
        assert.equal(shown.rappel, hudEnabled);
        assert.equal(shown.toast.includes('Mise à jour appliquée'), hudEnabled);
      } finally {
        await context.close();
      }
    });
  }

  test('the same stamp, or no version file at all, leaves the page alone', async () => {
    const { context, page } = await watched(false);
    try {
      assert.equal(await afterOnePeriod(page, false), false);
      rmSync(path.join(site, 'version.json'));
      assert.equal(await afterOnePeriod(page, false), false);
      assert.equal(await page.evaluate(() => '__pasRecharge' in window), true);
    } finally {
      await context.close();
      stamp('20260101T000000');
    }
  });
});
