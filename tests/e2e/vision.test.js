// The vision board in chromium, with real files made by ImageMagick: added through the
// picker (a picture, a large photo, a text file named .png, a text file), dropped on the
// grid, removed one by one, kept across a reload; and a database the browser refuses.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { perFile, openApp, screenshot } from './harness.js';

/** @type {Record<string, string>} */
const F = {};
let dir = '';

// Made before the server and the browser start: a large picture takes a while to write.
{
  dir = mkdtempSync(path.join(tmpdir(), 'kavelo-vision-'));
  F.png = path.join(dir, 'paysage.png');
  F.jpg = path.join(dir, 'grande-photo.jpg');
  F.petit = path.join(dir, 'petit.jpg');
  F.faux = path.join(dir, 'pas-une-image.png');
  F.txt = path.join(dir, 'notes.txt');
  execFileSync('convert', ['-size', '800x600', 'gradient:#3b82f6-#f59e0b', F.png]);
  // Noise does not compress: even reduced, it stays above the size aimed at.
  execFileSync('convert', ['-size', '4000x3000', 'xc:gray', '+noise', 'Random', '-quality', '90', F.jpg]);
  execFileSync('convert', ['-size', '300x200', 'xc:#22c55e', F.petit]);
  writeFileSync(F.faux, 'Ceci est un texte, pas une image.\n');
  writeFileSync(F.txt, 'liste de courses\n');
}
const bench = perFile();
after(() => rmSync(dir, { recursive: true, force: true }));

/** @param {import('playwright-core').Page} page */
async function ecouterToasts(page) {
  await page.evaluate(() => {
    /** @type {any} */ (window).__toasts = [];
    const t = /** @type {HTMLElement} */ (document.getElementById('toast'));
    // Every message shown, even two set within the same task: each one is a new text node.
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) /** @type {any} */ (window).__toasts.push(n.textContent);
    }).observe(t, { childList: true });
  });
}
/** @param {import('playwright-core').Page} page @returns {Promise<string[]>} */
const toasts = (page) => page.evaluate(() => /** @type {any} */ (window).__toasts);

/** What the page stored, newest first. @param {import('playwright-core').Page} page */
const stockees = (page) => page.evaluate(async () => {
  const b = await import('/app/board.js');
  return (await b.listerImages()).map((p) => ({ id: p.id, w: p.w, h: p.h, type: p.blob.type, size: p.blob.size }));
});

/** @param {import('playwright-core').Page} page */
const etat = (page) => page.evaluate(() => ({
  info: document.querySelector('#visionInfo')?.textContent,
  tuiles: [...document.querySelectorAll('#visionGrille .vis-tuile')].map((t) => t.getAttribute('data-id')),
}));

test('adding with the picker and by dropping, removing one by one, kept across a reload', async () => {
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin, { path: '/?v=vision' });
  await page.waitForFunction(() => document.querySelector('#visionInfo')?.textContent !== '');
  assert.deepEqual(await etat(page), { info: 'Rien encore. Ajoute tes premières images.', tuiles: [] });
  await ecouterToasts(page);

  const [choix] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: '+ Ajouter des photos' }).click()]);
  assert.ok(choix.isMultiple());
  await choix.setFiles([F.png, F.faux, F.jpg, F.txt]);
  await page.waitForFunction(() => document.querySelectorAll('#visionGrille .vis-tuile').length === 2, null, { timeout: 60000 });
  await page.waitForFunction(() => /** @type {any} */ (window).__toasts.includes('2 image(s) ajoutée(s)'));
  assert.deepEqual((await toasts(page)).filter((t) => t), [
    'Une image a été refusée · image illisible',
    "Une image a été refusée · ce fichier n'est pas une image",
    '2 image(s) ajoutée(s)',
  ]);
  let s = await stockees(page);
  assert.deepEqual(s.map(({ w, h, type }) => [w, h, type]), [[1600, 1200, 'image/webp'], [800, 600, 'image/webp']], 'newest first, reduced');
  assert.ok(s[0].size > 500000, `noise stays above the size aimed at (${s[0].size})`);
  assert.ok(s[0].size < statSync(F.jpg).size, 'still smaller than the photo given');
  assert.ok(s[1].size < 500000);
  const total = await page.evaluate(async () => (await import('/app/board.js')).tailleTotale());
  assert.equal(total, s[0].size + s[1].size);
  const mo = (total / 1048576).toFixed(1);
  // The tiles are drawn first, the counter once every picture is read.
  await page.waitForFunction(() => document.querySelector('#visionInfo')?.textContent?.startsWith('2 photos'));
  assert.deepEqual(await etat(page), { info: `2 photos · ${mo} Mo · sur cette machine`, tuiles: s.map((x) => x.id) });
  assert.equal(await page.locator('#visionFile').inputValue(), '', 'the picker is reset for the next choice');
  const img = page.locator('.vis-tuile img').first();
  assert.equal(await img.getAttribute('loading'), 'lazy');
  assert.equal(await img.getAttribute('alt'), '');
  await page.waitForFunction(() => [...document.querySelectorAll('.vis-tuile img')].every((i) => /** @type {HTMLImageElement} */ (i).naturalWidth > 0));

  // The same picture chosen again is added again.
  await page.locator('#visionFile').setInputFiles([F.png]);
  await page.waitForFunction(() => document.querySelectorAll('#visionGrille .vis-tuile').length === 3);

  // Dropped: a text file and two pictures; only the pictures are taken.
  const fichiers = [[F.txt, 'text/plain'], [F.petit, 'image/jpeg'], [F.png, 'image/png']].map(([p, type]) => ({ name: path.basename(p), type, b64: readFileSync(p).toString('base64') }));
  const survole = await page.evaluate((fs) => {
    const grille = /** @type {HTMLElement} */ (document.querySelector('#visionGrille'));
    const dt = new DataTransfer();
    for (const f of fs) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const r = grille.getBoundingClientRect();
    const ev = (/** @type {string} */ type) => {
      const e = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20 });
      grille.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const avant = [ev('dragenter'), ev('dragover')];
    const pendant = grille.classList.contains('survole');
    const lache = ev('drop');
    return { avant, pendant, lache, apres: grille.classList.contains('survole') };
  }, fichiers);
  assert.deepEqual(survole, { avant: [true, true], pendant: true, lache: true, apres: false }, 'the page never opens the file itself');
  await page.waitForFunction(() => document.querySelectorAll('#visionGrille .vis-tuile').length === 5);
  await page.waitForFunction(() => /** @type {any} */ (window).__toasts.filter((t) => t === '2 image(s) ajoutée(s)').length === 2);
  s = await stockees(page);
  assert.deepEqual(s.slice(0, 2).map(({ w, h }) => [w, h]), [[800, 600], [300, 200]], 'dropped in order, the last one first');
  await screenshot(page, 'vision-board');

  // Removal asks first; saying no keeps the picture.
  const premiere = s[0].id;
  const refusee = new Promise((r) => { page.once('dialog', (d) => { d.dismiss(); r(undefined); }); });
  await page.locator(`.vis-tuile[data-id="${premiere}"] .vis-suppr`).click();
  await refusee;
  assert.equal((await etat(page)).tuiles.length, 5);
  /** @type {string[]} */
  const questions = [];
  page.once('dialog', (d) => { questions.push(d.message()); d.accept(); });
  await page.locator(`.vis-tuile[data-id="${premiere}"]`).hover();
  await page.locator(`.vis-tuile[data-id="${premiere}"] .vis-suppr`).click();
  await page.waitForFunction(() => document.querySelectorAll('#visionGrille .vis-tuile').length === 4);
  assert.deepEqual(questions, ['Retirer cette image du tableau ?']);
  const restantes = (await etat(page)).tuiles;
  assert.ok(!restantes.includes(premiere));

  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('#visionGrille .vis-tuile').length === 4);
  await page.waitForFunction(() => document.querySelector('#visionInfo')?.textContent?.startsWith('4 photos'));
  assert.deepEqual((await etat(page)).tuiles, restantes, 'the board survives a reload');
  assert.match(String((await etat(page)).info), /^4 photos · \d+\.\d Mo · sur cette machine$/);
  // A redraw keeps the pictures it has already read; the URL of one removed is revoked:
  // nothing piles up.
  const urls = await page.evaluate(async () => {
    const v = await import('/app/vision.js');
    const b = await import('/app/board.js');
    const src = () => [...document.querySelectorAll('.vis-tuile img')].map((i) => /** @type {HTMLImageElement} */ (i).src);
    const avant = src();
    await v.renderVision();
    const memes = JSON.stringify(src()) === JSON.stringify(avant);
    await b.supprimerImage(/** @type {string} */ (document.querySelector('.vis-tuile')?.getAttribute('data-id')));
    await v.renderVision();
    const vivante = (/** @type {string} */ u) => fetch(u).then(() => 'vivante', () => 'révoquée');
    return { memes, retiree: await vivante(avant[0]), gardee: await vivante(avant[1]), tuiles: src().length };
  });
  assert.deepEqual(urls, { memes: true, retiree: 'révoquée', gardee: 'vivante', tuiles: 3 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a board of many pictures: the top of the grid shown at once, the others as they are scrolled to', async () => {
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin);
  const N = 150;
  await page.evaluate(async (n) => {
    const b = await import('/app/board.js');
    const db = await b.ouvrir();
    const c = document.createElement('canvas');
    c.width = 40;
    c.height = 30;
    const g = /** @type {CanvasRenderingContext2D} */ (c.getContext('2d'));
    /** @type {Blob[]} */
    const blobs = [];
    for (let i = 0; i < 5; i++) {
      g.fillStyle = `hsl(${i * 70},70%,50%)`;
      g.fillRect(0, 0, 40, 30);
      blobs.push(await new Promise((r) => c.toBlob((x) => r(/** @type {Blob} */ (x)), 'image/webp', 0.8)));
    }
    await new Promise((ok, ko) => {
      const tx = db.transaction('images', 'readwrite');
      const s = tx.objectStore('images');
      for (let i = 0; i < n; i++) s.add({ id: b.nouvelId(Date.now() - i * 1000), blob: blobs[i % 5], w: 40, h: 30, addedAt: new Date(Date.now() - i * 60000).toISOString() });
      tx.oncomplete = ok;
      tx.onerror = () => ko(tx.error);
    });
  }, N);
  await page.goto(`${bench.server.origin}/?v=vision`);
  await page.waitForFunction((n) => document.querySelector('#visionInfo')?.textContent?.startsWith(`${n} photos`), N);
  const montrees = () => page.evaluate(() => [...document.querySelectorAll('#visionGrille .vis-tuile')].map((t) => !!t.querySelector('img')?.getAttribute('src')));
  await page.waitForFunction(() => [...document.querySelectorAll('#visionGrille img[src]')].every((i) => /** @type {HTMLImageElement} */ (i).naturalWidth > 0));
  let avec = await montrees();
  assert.equal(avec.length, N);
  assert.ok(avec.slice(0, 24).every(Boolean), 'the top of the grid has its pictures');
  assert.equal(avec[N - 1], false, 'a tile far below the screen is not given its picture yet');
  // Scrolled to the bottom: the last tiles get theirs, and they draw.
  await page.locator('#visionGrille .vis-tuile').last().scrollIntoViewIfNeeded();
  await page.waitForFunction(() => {
    const img = /** @type {HTMLImageElement | null} */ (document.querySelector('#visionGrille .vis-tuile:last-child img'));
    return !!img && img.naturalWidth > 0;
  });
  avec = await montrees();
  assert.equal(avec[N - 1], true);
  await screenshot(page, 'vision-many');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a database the browser refuses: a French reason, the additions refused with their message', async () => {
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin);
  // A newer version of the board already stored on this machine.
  await page.evaluate(() => new Promise((ok, ko) => {
    const r = indexedDB.open('kavelo-board', 2);
    r.onsuccess = () => { r.result.close(); ok(null); };
    r.onerror = () => ko(r.error);
  }));
  await page.goto(`${bench.server.origin}/?v=vision`);
  await page.waitForFunction(() => document.querySelector('#visionInfo')?.textContent !== '');
  assert.deepEqual(await etat(page), {
    info: "Le tableau de vision n'a pas pu s'ouvrir · le tableau a été enregistré par une version plus récente de KAVELO",
    tuiles: [],
  });
  await ecouterToasts(page);
  await page.locator('#visionFile').setInputFiles([F.png]);
  await page.waitForFunction(() => /** @type {any} */ (window).__toasts.length > 0);
  assert.deepEqual((await toasts(page)).filter((t) => t), ['Une image a été refusée · le tableau a été enregistré par une version plus récente de KAVELO']);
  await screenshot(page, 'vision-refused');
  assert.deepEqual(errors, []);
  await context.close();
});
