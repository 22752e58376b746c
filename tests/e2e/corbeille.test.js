// The trash in chromium: a category deleted from the settings dialog waits there across
// a reload, comes back with the blocks it had detached, and "Vider la corbeille" asks
// before it empties anything.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, recharger, attendreQue } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();

function record() {
  const bloc = (id, start, catId) => ({ id, date: '2026-12-15', start, end: start + 60, catId, title: `Bloc ${id}`, done: false });
  return {
    v: 2,
    cats: [{ id: 'travail', name: 'Travail', color: '#3b82f6' }, { id: 'sport', name: 'Sport', color: '#22c55e' }],
    blocks: [bloc('a', 480, 'sport'), bloc('b', 600, 'travail'), bloc('c', 720, 'sport')],
  };
}

async function reglages(page) {
  await page.click('#settings');
  await page.locator('dialog.reglages').waitFor();
}

test('a deleted category waits in the trash across a reload and comes back with its blocks', async () => {
  const { page, context, errors } = await openApp(bench.browser, bench.server.origin, { record: record(), clock: paris('2026-12-15T10:00') });
  const questions = [];
  const reponses = [];
  page.on('dialog', (d) => {
    questions.push(d.message());
    if (reponses.length ? reponses.shift() : true) d.accept(); else d.dismiss();
  });
  const avant = await storedRecord(page);
  await reglages(page);
  assert.equal(await page.locator('#sCorbeille').innerText(), 'La corbeille est vide.');
  await page.locator('#sCats .set-row').nth(1).locator('[data-a="suppr"]').click();
  assert.deepEqual((await storedRecord(page)).blocks.map((b) => b.catId), ['travail', 'travail', 'travail']);
  const ligne = page.locator('#sCorbeille [data-corb]');
  await ligne.waitFor();
  assert.match(await ligne.innerText(), /Catégorie\s+Sport\s+15 décembre 2026/);

  await recharger(page);
  await reglages(page);
  await ligne.waitFor();
  await ligne.locator('button', { hasText: 'Restaurer' }).click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Remis en place : Sport');
  assert.deepEqual(await storedRecord(page), avant, 'the category back at its place, its blocks in it again');
  assert.equal(await page.locator('#sCats .set-row').count(), 2);
  await page.locator('#sCorbeille .hint', { hasText: 'La corbeille est vide.' }).waitFor();

  // Putting it back is a gesture of its own: undone, the category is gone again and
  // waits in the trash once more; redone, it is back.
  await page.click('#sClose');
  await page.keyboard.press('Control+z');
  await attendreQue(page, async () => (await import('/app/store.js')).db.cats.length === 1);
  await reglages(page);
  await ligne.waitFor();
  await page.click('#sClose');
  await page.keyboard.press('Control+Shift+z');
  await attendreQue(page, async () => (await import('/app/store.js')).db.cats.length === 2);
  assert.deepEqual(await storedRecord(page), avant);
  await reglages(page);
  await page.locator('#sCorbeille .hint', { hasText: 'La corbeille est vide.' }).waitFor();

  // Emptying asks first; a "no" keeps everything.
  await page.locator('#sCats .set-row').nth(0).locator('[data-a="suppr"]').click();
  await ligne.waitFor();
  reponses.push(false);
  await page.click('#sVider');
  assert.equal(questions.at(-1), 'Vider la corbeille ? Ce qu’elle contient sera perdu pour de bon.');
  assert.equal(await ligne.count(), 1);
  await page.click('#sVider');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Corbeille vidée');
  await page.locator('#sCorbeille .hint', { hasText: 'La corbeille est vide.' }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
