process.env.TZ = 'Europe/Paris';

// The decision journal in chromium: a decision recorded through its dialog, coming due
// when its review day arrives, and its review recorded through the review dialog.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot, attendreQue } from './harness.js';
import { defaults } from '../../.publication/app/store.js';

const bench = perFile();

/** Tuesday 4 March 2025, 10:00 in Paris. */
const MAINTENANT = new Date(2025, 2, 4, 10, 0);

function record() {
  const r = defaults();
  r.decisions = [{
    id: 'devis01', takenAt: '2024-12-04T09:00:00.000Z', decision: 'Passer la page produit en page devis',
    assumptions: 'Les visiteurs ne commandent pas sans voir une maquette.', falsification: 'Aucune demande de devis en un mois.',
    miroUrl: 'https://miro.com/app/board/uXjVK/', projectId: 'quillane', reviewDate: '2025-03-05', energie: 2, clarte: 4, pression: null,
  }];
  return r;
}

/** @param {import('playwright-core').Page} page */
const liste = (page) => page.evaluate(() => [...document.querySelectorAll('#decList > .card')].map((c) => ({
  titre: String(c.querySelector('h2')?.textContent).replace(/\s+/g, ' ').trim(),
  cartes: [...c.querySelectorAll('.dec')].map((d) => /** @type {HTMLElement} */ (d.querySelector('.dec-txt')).innerText),
})));

test('a decision comes due on its review day and its review sends it back to the register', async () => {
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin, {
    record: record(), clock: MAINTENANT, path: '/?v=decisions',
  });
  await page.locator('#decList .dec').first().waitFor();
  assert.deepEqual(await liste(page), [{ titre: 'Registre · 1 décision(s)', cartes: ['Passer la page produit en page devis'] }]);
  const carte = page.locator('.dec[data-id="devis01"]');
  assert.equal(await carte.locator('.dec-faits').innerText(), '4 décembre 2024 · Quillane · énergie 2/5 · clarté 4/5 · frame Miro ↗');
  assert.equal(await carte.locator('.dec-prevue').innerText(), 'relecture prévue le 5 mars 2025');
  assert.equal(await carte.getByRole('button', { name: 'Relire' }).count(), 0);
  const lien = carte.getByRole('link', { name: 'frame Miro ↗' });
  assert.equal(await lien.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await lien.getAttribute('target'), '_blank');

  // A new decision through the dialog: taken now, listed first.
  await page.getByRole('button', { name: '+ Décision' }).click();
  const dlg = page.locator('dialog[open]');
  await dlg.getByLabel('Ce que je tranche').fill('Garder le vendredi sans réunion');
  await dlg.getByLabel('Ce que je crois vrai en décidant').fill('Les réunions du vendredi ne décident rien.\nLe travail de fond manque.');
  await dlg.getByRole('group', { name: 'Pression' }).getByRole('button', { name: '4' }).click();
  await dlg.getByRole('button', { name: 'Enregistrer' }).click();
  await dlg.waitFor({ state: 'detached' });
  // The list is redrawn on the next turn after the save.
  await page.waitForFunction(() => document.querySelectorAll('#decList .dec').length === 2);
  assert.deepEqual((await liste(page))[0].cartes, ['Garder le vendredi sans réunion', 'Passer la page produit en page devis']);
  const neuve = page.locator('.dec').first();
  assert.equal(await neuve.locator('.dec-faits').innerText(), '4 mars 2025 · pression 4/5');
  assert.equal(await neuve.locator('.dec-prevue').innerText(), 'relecture prévue le 4 juin 2025');
  assert.match(await neuve.innerText(), /CE QUE JE CROYAIS VRAI\nLes réunions du vendredi ne décident rien\.\nLe travail de fond manque\./);

  // The next day it is due: listed first, counted once in the register.
  await page.clock.setSystemTime(new Date(2025, 2, 5, 10, 0));
  await page.keyboard.press('1');
  await page.keyboard.press('4');
  assert.deepEqual(await liste(page), [
    { titre: 'À relire maintenant · 1', cartes: ['Passer la page produit en page devis'] },
    { titre: 'Registre · 2 décision(s)', cartes: ['Garder le vendredi sans réunion'] },
  ]);
  const due = page.locator('.dec.arelire');
  assert.match(await due.locator('.dec-due').innerText(), /Prévu pour relecture depuis le 5 mars 2025\. On juge le raisonnement, pas le résultat\./);
  const bord = await due.evaluate((el) => getComputedStyle(el).borderTopColor);
  const alerte = await page.evaluate(() => { const s = document.createElement('i'); s.style.color = 'var(--warn)'; document.body.append(s); const c = getComputedStyle(s).color; s.remove(); return c; });
  assert.equal(bord, alerte, 'a due card takes the warning colour for its border');
  await screenshot(page, 'decisions-due');

  await due.getByRole('button', { name: 'Relire' }).click();
  const rel = page.locator('dialog[open]');
  assert.equal(await rel.getByLabel('Ce que tu croyais vrai').inputValue(), 'Les visiteurs ne commandent pas sans voir une maquette.');
  await rel.getByRole('group', { name: 'Les hypothèses tenaient-elles ?' }).getByRole('button', { name: 'Justes' }).click();
  await rel.getByLabel("Ce que j'en retiens").fill('Les maquettes ont déclenché les devis.');
  await rel.getByRole('button', { name: 'Clore la relecture' }).click();
  await rel.waitFor({ state: 'detached' });
  await page.locator('.dec.arelire').waitFor({ state: 'detached' });

  assert.deepEqual(await liste(page), [{ titre: 'Registre · 2 décision(s)', cartes: ['Garder le vendredi sans réunion', 'Passer la page produit en page devis'] }]);
  const relue = page.locator('.dec[data-id="devis01"] .verdict');
  assert.equal(await relue.innerText(), 'RELU LE 5 MARS 2025 · HYPOTHÈSES JUSTES\nLes maquettes ont déclenché les devis.');
  const [lbl, ok] = await relue.evaluate((el) => {
    const s = document.createElement('i'); s.style.color = 'var(--ok)'; document.body.append(s);
    const c = getComputedStyle(s).color; s.remove();
    return [getComputedStyle(/** @type {Element} */ (el.querySelector('.dec-lbl'))).color, c];
  });
  assert.equal(lbl, ok, 'a right verdict reads in the "ok" colour');
  const stored = (await storedRecord(page)).decisions.find((d) => d.id === 'devis01');
  assert.equal(stored.verdict, 'justes');
  assert.equal(stored.bilan, 'Les maquettes ont déclenché les devis.');
  assert.equal(stored.reviewedAt.slice(0, 10), '2025-03-05');
  await screenshot(page, 'decisions-reviewed');
  assert.deepEqual(errors, []);
  await context.close();
});

test('an empty journal explains what belongs in it', async () => {
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin, { record: defaults(), path: '/?v=decisions' });
  await page.locator('#decList .card').waitFor();
  const t = await page.locator('#decList').innerText();
  assert.match(t, /^Registre\n+Rien encore\. Une entrée par semaine suffit largement\.\nSi tu en as dix/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('years of decisions: the register follows as the person scrolls, and its last card opens', async () => {
  const r = defaults();
  r.decisions = Array.from({ length: 40 }, (_, i) => ({
    id: `d${String(i).padStart(2, '0')}`, takenAt: new Date(Date.UTC(2024, 0, 1 + i, 9)).toISOString(),
    decision: `Décision numéro ${i}`, assumptions: 'Une hypothèse.\nSur deux lignes.', falsification: '', miroUrl: '',
    projectId: null, reviewDate: '', energie: 3, clarte: null, pression: null,
  }));
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin, { record: r, clock: MAINTENANT, path: '/?v=decisions' });
  await page.locator('#decList .dec').first().waitFor();
  assert.equal(await page.locator('#decList .dec').count(), 20, 'the first twenty, newest first');
  assert.equal(await page.locator('.dec-suite').innerText(), 'Afficher la suite (20)');
  // Scrolling down draws the next ones before the person reaches them.
  await page.locator('#decList .dec').first().hover();
  for (let i = 0; i < 60 && (await page.locator('#decList .dec').count()) < 40; i++) await page.mouse.wheel(0, 600);
  await attendreQue(page, () => document.querySelectorAll('#decList .dec').length === 40);
  assert.equal(await page.locator('.dec-suite').count(), 0);
  // Newest first: the oldest is the last card of the register.
  const derniere = page.locator('.dec[data-id="d00"]');
  await derniere.locator('.dec-menu').click();
  const dlg = page.locator('dialog[open]');
  await dlg.waitFor();
  assert.match(await dlg.innerText(), /Modifier la décision/);
  assert.equal(await dlg.locator('textarea, input').first().inputValue(), 'Décision numéro 0');
  await dlg.press('Escape');
  assert.equal(await derniere.locator('.dec-txt').innerText(), 'Décision numéro 0');
  assert.ok(await derniere.isVisible());
  await screenshot(page, 'decisions-bas-du-registre');
  assert.deepEqual(errors, []);
  await context.close();
});
