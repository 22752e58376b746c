// Undo and redo in chromium, as a person uses them: each gesture done with the pointer
// and the keyboard, undone with Ctrl+Z (or the toast's "Annuler"), redone with
// Ctrl+Shift+Z and Ctrl+Y, the record compared whole, as text, before and after.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { perFile, openApp, storedRecord, attendreQue } from './harness.js';
import { defaults } from '../../.publication/app/donnees/modele.js';

const bench = perFile();
const JOUR = '2026-03-10';
const CLOCK = new Date(`${JOUR}T09:07:00+01:00`);
const DOSSIER = mkdtempSync(path.join(tmpdir(), 'kavelo-annuler-'));

function record() {
  const r = defaults();
  r.settings.pleines24h = true;
  r.tasks.push(
    { id: 'ta', createdAt: '2026-03-01T08:00:00.000Z', title: 'Écrire le brief', projectId: 'perso', status: 'todo', due: '', estimate: 1, note: '' },
    { id: 'tb', createdAt: '2026-02-01T08:00:00.000Z', title: 'Relancer', projectId: 'perso', status: 'todo', due: '', estimate: null, note: '' },
  );
  r.blocks.push(
    { id: 'B1', date: JOUR, start: 600, end: 660, catId: 'travail', title: 'Rédaction', done: false, taskId: 'ta' },
    { id: 'B2', date: '2026-02-12', start: 600, end: 690, catId: 'travail', title: 'Ancien', done: false, taskId: 'ta' },
    { id: 'B3', date: JOUR, start: 780, end: 840, catId: 'perso', title: 'Après', done: false },
  );
  r.tlog[JOUR] = { eau: 2 };
  r.tlog['2026-02-12'] = { eau: 4 };
  return r;
}

/** @param {string} [vue] */
const open = (vue = 'day', o = {}) => openApp(bench.browser, bench.server.origin, {
  record: record(), clock: CLOCK, path: `/?v=${vue}`, contextOptions: { acceptDownloads: true }, ...o,
});

/**
 * The gesture just done is closed as a step; the redraw it asked for ran before (the
 * step closes once a frame has shown it). @param {import('playwright-core').Page} page
 */
const pose = (page) => attendreQue(page, async () => (await import('/app/donnees/memoire.js')).P.auBord());

/** @param {import('playwright-core').Page} page @returns {Promise<string>} */
const texte = async (page) => {
  await pose(page);
  return page.evaluate(async () => (await import('/app/store.js')).exportJSON());
};

/** @param {import('playwright-core').Page} page */
const accepter = (page) => page.on('dialog', (d) => d.accept());

/** @param {import('playwright-core').Page} page @param {string} id */
async function centre(page, id) {
  const box = await page.locator(`#grid .blk[data-id="${id}"]`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** The day view's visible start of a block, as drawn. @param {import('playwright-core').Page} page @param {string} id */
const dessine = (page, id) => page.locator(`#grid .blk[data-id="${id}"]`).evaluate((e) => e.getAttribute('style'));

/**
 * Each gesture: the view it is done in, and how a person does it. `undo` is how it is
 * undone (Ctrl+Z, unless the toast's button).
 * @type {[string, string, (page: import('playwright-core').Page) => Promise<void>, ('clavier' | 'toast')?][]}
 */
const GESTES = [
  ['the drag of a block', 'day', async (page) => {
    const c = await centre(page, 'B1');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y + 60, { steps: 8 });
    await page.mouse.up();
  }],
  ['a dialog\'s "Enregistrer"', 'day', async (page) => {
    const c = await centre(page, 'B1');
    await page.mouse.click(c.x, c.y);
    await page.locator('dialog #f_title').fill('Rédaction du brief');
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    await page.waitForFunction(() => !document.querySelector('dialog'));
  }],
  ['a task deleted with the blocks it detaches', 'day', async (page) => {
    accepter(page);
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      (await import('/app/dialogs.js')).openTask(store.db.tasks.find((t) => t.id === 'ta'));
    });
    await page.click('dialog [data-a="del"]');
    await page.waitForFunction(() => !document.querySelector('dialog'));
  }, 'toast'],
  ['a counter press', 'day', (page) => page.locator('#dTrackers .trk[data-id="eau"]').getByRole('button', { name: 'Eau : un de plus' }).click()],
  ['a status change', 'focus', (page) => page.locator('#tasks .fo-task[data-t="tb"] [data-a="statut"]').click()],
  ['a category added in the settings', 'day', async (page) => {
    await page.click('#settings');
    await page.click('dialog [data-a="ajout"][data-liste="cats"]');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
  }],
  ['an import', 'day', async (page) => {
    accepter(page);
    const neuf = { ...record(), blocks: [{ id: 'x', date: JOUR, start: 60, end: 120, catId: 'travail', title: 'Importé', done: false }] };
    const fichier = path.join(DOSSIER, 'import.json');
    writeFileSync(fichier, JSON.stringify(neuf));
    await page.click('#settings');
    await Promise.all([page.waitForEvent('download'), page.setInputFiles('#sFile', fichier)]);
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Import réussi'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
  }],
];

describe('undo and redo, gesture by gesture', () => {
  for (const [nom, vue, faire, undo = 'clavier'] of GESTES) {
    test(`${nom}: one step, undone and redone exactly`, async () => {
      const { context, page, errors } = await open(vue);
      const avant = await texte(page);
      await faire(page);
      const apres = await texte(page);
      assert.notEqual(apres, avant, 'the gesture changed the record');
      if (undo === 'toast') {
        await page.locator('#toast').getByRole('button', { name: 'Annuler' }).click();
      } else {
        await page.keyboard.press('Control+z');
      }
      assert.equal(await texte(page), avant);
      assert.deepEqual(await storedRecord(page), JSON.parse(avant));
      await page.keyboard.press('Control+Shift+Z');
      assert.equal(await texte(page), apres);
      await page.keyboard.press('Control+z');
      assert.equal(await texte(page), avant);
      await page.keyboard.press('Control+y');
      assert.equal(await texte(page), apres);
      assert.deepEqual(await storedRecord(page), JSON.parse(apres));
      // Nothing more to undo in this window than that one step.
      await page.keyboard.press('Control+z');
      await page.keyboard.press('Control+z');
      assert.equal(await texte(page), avant);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe('what undo leaves alone', () => {
  test('the drawing follows an undo, and a deletion offers "Annuler" in its toast', async () => {
    const { context, page } = await open();
    accepter(page);
    const style = await dessine(page, 'B1');
    const c = await centre(page, 'B1');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y + 90, { steps: 6 });
    await page.mouse.up();
    await pose(page);
    assert.notEqual(await dessine(page, 'B1'), style);
    await page.keyboard.press('Control+z');
    await attendreQue(page, ([s]) => document.querySelector('#grid .blk[data-id="B1"]')?.getAttribute('style') === s, [style]);
    // A block deleted from its dialog: the toast says so and offers to undo it.
    await page.mouse.click(c.x, c.y);
    await page.click('dialog [data-a="del"]');
    await page.waitForFunction(() => !document.querySelector('#grid .blk[data-id="B1"]'));
    const toast = page.locator('#toast');
    await toast.getByRole('button', { name: 'Annuler' }).waitFor();
    assert.match(await toast.innerText(), /^Bloc supprimé/);
    await toast.getByRole('button', { name: 'Annuler' }).click();
    await page.locator('#grid .blk[data-id="B1"]').waitFor();
    await context.close();
  });

  test('Ctrl+Z in a text field undoes the typing, not the record', async () => {
    const { context, page } = await open();
    await page.locator('#dTrackers .trk[data-id="eau"]').getByRole('button', { name: 'Eau : un de plus' }).click();
    const apres = await texte(page);
    await page.locator('#capText').click();
    await page.keyboard.type('acheter du pain');
    await page.keyboard.press('Control+z');
    assert.equal(await page.locator('#capText').inputValue(), '');
    assert.equal(await texte(page), apres, 'the counter press is still there');
    await context.close();
  });

  test('a step whose pieces another window changed since is refused, in French, and both changes are kept', async () => {
    const { context, page } = await open();
    const autre = await context.newPage();
    await autre.goto(`${bench.server.origin}/?v=day`);
    await autre.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    await page.locator('#dTrackers .trk[data-id="eau"]').getByRole('button', { name: 'Eau : un de plus' }).click();
    await storedRecord(page);
    // The other window sees the value, then sets another one on the same day.
    await attendreQue(autre, () => import('/app/store.js').then((s) => s.db.tlog['2026-03-10']?.eau === 3));
    await autre.locator('#dTrackers .trk[data-id="cafe"]').getByRole('button', { name: 'Café : un de plus' }).click();
    await storedRecord(autre);
    await attendreQue(page, () => import('/app/store.js').then((s) => s.db.tlog['2026-03-10']?.cafe === 1));
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Impossible d’annuler'));
    assert.equal(await page.locator('#toast').innerText(), 'Impossible d’annuler : ce que ce geste avait modifié a changé depuis, dans une autre fenêtre ou ici. Rien n’est perdu, rien n’est changé.');
    for (const p of [page, autre]) assert.deepEqual((await storedRecord(p)).tlog['2026-03-10'], { eau: 3, cafe: 1 });
    await context.close();
  });
});
