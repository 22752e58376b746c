// Restore points in chromium, through the settings dialog with real clicks: a point is
// taken before an import, listed with what going back would change, and restoring it
// after the import of the wrong file gives the record back, itself undoable through
// the point of the present it takes first.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { perFile, openApp, storedRecord, attendreQue } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();
const DOSSIER = mkdtempSync(path.join(tmpdir(), 'kavelo-historique-'));

function record() {
  const bloc = (id, start) => ({ id, date: '2026-12-15', start, end: start + 60, catId: 'travail', title: `Bloc ${id}`, done: false });
  return {
    v: 2,
    cats: [{ id: 'travail', name: 'Travail', color: '#3b82f6' }, { id: 'sport', name: 'Sport', color: '#22c55e' }],
    blocks: [bloc('a', 480), bloc('b', 600), bloc('c', 720)],
    events: [{ id: 'e1', date: '2026-12-14', time: 545, kind: 'fait', text: 'Écrit le devis' }],
    journal: { '2026-12-15': '<p>Une <b>bonne</b> matinée</p>' },
    tlog: { '2026-12-14': { eau: 4 } },
  };
}

/**
 * What the dialog says going back to the point of that reason would change, once it
 * has computed it (the list may be drawn again meanwhile).
 * @param {import('playwright-core').Page} page @param {string} raison
 */
const ecartsDe = (page, raison) => page.waitForFunction((r) => {
  const ligne = [...document.querySelectorAll('#sPoints [data-point]')].find((x) => x.textContent.includes(r));
  const e = ligne && ligne.querySelector('[data-ecarts]');
  return e && e.textContent !== '…' ? e.textContent : false;
}, raison).then((h) => h.jsonValue());

test('a restore point taken before the import of the wrong file brings the record back', async () => {
  const { page, context, errors } = await openApp(bench.browser, bench.server.origin, { record: record(), clock: paris('2026-12-15T10:00'), contextOptions: { acceptDownloads: true } });
  const questions = [];
  page.on('dialog', (d) => { questions.push(d.message()); d.accept(); });
  const avant = await storedRecord(page);

  await page.click('#settings');
  await page.locator('dialog.reglages').waitFor();
  const faux = path.join(DOSSIER, 'mauvais.json');
  writeFileSync(faux, JSON.stringify({ blocks: [{ id: 'z', date: '2025-01-02', start: 60, end: 120, catId: 'travail', title: 'Ailleurs', done: false }], journal: {} }));
  await Promise.all([page.waitForEvent('download'), page.setInputFiles('#sFile', faux)]);
  // The toast may already be the one offering to undo the import: the record says it.
  await attendreQue(page, async () => (await import('/app/store.js')).db.blocks.map((b) => b.title).join() === 'Ailleurs');
  assert.deepEqual((await storedRecord(page)).blocks.map((b) => b.title), ['Ailleurs']);

  const ligne = page.locator('#sPoints [data-point]', { hasText: 'Avant un import' });
  await ligne.waitFor();
  const ecarts = await ecartsDe(page, 'Avant un import');
  assert.match(ecarts, /^blocs : 3 ajoutés, 1 retiré · notes : 1 ajoutée · jours de journal : 1 ajouté · jours de suivis : 1 ajouté/);
  assert.match(ecarts, /jours les plus touchés : mardi 15 décembre 2026 \(4\)/);
  assert.match(await page.locator('#sEspacePoints').innerText(), /^\d+ points? de restauration · \d+ ko\.$/);

  await Promise.all([page.waitForEvent('download'), ligne.locator('button', { hasText: 'Restaurer' }).click()]);
  await attendreQue(page, async () => (await import('/app/store.js')).db.blocks.length === 3);
  assert.match(questions.at(-1), /^Revenir au point du .* \? Les données actuelles seront remplacées\.\n\nblocs : 3 ajoutés/);
  assert.deepEqual(await storedRecord(page), avant, 'the record as it was before the import, order included');
  assert.equal(await page.locator('#sInfo').innerText().then((t) => t.startsWith('3 blocs')), true, 'the dialog shows it');

  // Going back was itself preceded by a point of the present: the import can come back.
  const retour = page.locator('#sPoints [data-point]', { hasText: 'Avant un retour en arrière' });
  await retour.waitFor();
  assert.match(await ecartsDe(page, 'Avant un retour en arrière'), /^blocs : 1 ajouté, 3 retirés/);
  assert.deepEqual(errors, []);
  await context.close();
});
