process.env.TZ = 'Europe/Paris';

// The measure screen in chromium: opened from the cockpit, its periods, the pointing
// with the real mouse, the table, and how it closes.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, screenshot } from './harness.js';
import { defaults } from '../../.publication/app/store.js';
import { dkey, addDays } from '../../.publication/app/util.js';

const bench = perFile();

/** Wednesday 3 June 2026. */
const AUJOURDHUI = new Date(2026, 5, 3);

/** Weight readings by day offset from today; the oldest is 199 days back. */
const POIDS = { 0: 72, '-1': 72.4, '-3': 72.8, '-10': 73.5, '-11': 73.1, '-40': 74, '-41': 74.2, '-60': 75, '-80': 75.5, '-199': 78 };

/** @param {Record<string, Record<string, number>>} log tracker id → (offset → value) */
function record(log) {
  const r = defaults();
  for (const [id, vals] of Object.entries(log)) {
    for (const [j, v] of Object.entries(vals)) (r.tlog[dkey(addDays(AUJOURDHUI, Number(j)))] ||= {})[id] = v;
  }
  return r;
}

/** @param {object} rec */
const open = (rec) => openApp(bench.browser, bench.server.origin, { clock: new Date(2026, 5, 3, 10, 0), record: rec });

/** @param {import('playwright-core').Page} page */
const ecran = (page) => page.locator('dialog.mesure[open]').last();

/** What the open screen shows. @param {import('playwright-core').Locator} d */
const etat = (d) => d.evaluate((dlg) => ({
  periode: dlg.querySelector('.m-range .on')?.textContent,
  graphique: dlg.querySelector('svg')?.getAttribute('aria-label') ?? dlg.querySelector('.m-vide')?.textContent,
  points: dlg.querySelectorAll('svg .dot').length,
  tuiles: [...dlg.querySelectorAll('.m-fig')].map((f) => [...f.children].map((c) => c.textContent).join(' | ')),
  lignes: [...dlg.querySelectorAll('.m-tab tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent).join(' | ')),
}));

test('opened from the cockpit on three months; each period redraws, dots only on short ones', async () => {
  const { context, page, errors } = await open(record({ poids: POIDS }));
  await page.getByRole('button', { name: 'Poids', exact: true }).click();
  const d = ecran(page);
  assert.equal(await d.locator('.dlg-h').innerText(), '⚖️ Poids');
  assert.equal(await d.getAttribute('class'), 'lg mesure');
  assert.ok((await d.boundingBox()).width > 800, 'wider than the other large dialogs');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), '3 mois', 'the focus starts on the period shown');
  assert.deepEqual(await etat(d), {
    periode: '3 mois', graphique: 'Évolution, 90 jours', points: 0, lignes: [],
    tuiles: [
      'Dernier relevé | 72,0 kg | 3 juin', 'Depuis le début | -3,50 kg | sur 9 relevé(s)', 'Tendance 7 jours | -1,80 kg | par semaine',
      'Tendance 30 jours | -0,72 kg | par semaine', 'Moyenne | 73,6 kg | sur la période', 'Amplitude | 72,0 – 75,5 | kg',
    ],
  });
  const cas = [['30 j', 'Évolution, 30 jours', 5], ['6 mois', 'Évolution, 180 jours', 0], ['1 an', 'Évolution, 365 jours', 0], ['Tout', 'Évolution, 200 jours', 0], ['3 mois', 'Évolution, 90 jours', 0]];
  for (const [bouton, graphique, points] of cas) {
    await d.getByRole('button', { name: bouton, exact: true }).click();
    const e = await etat(d);
    assert.deepEqual([e.periode, e.graphique, e.points], [bouton, graphique, points], bouton);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), bouton, 'the pressed period keeps the focus');
  }
  await d.getByRole('button', { name: 'Tout', exact: true }).click();
  assert.equal((await etat(d)).tuiles[1], 'Depuis le début | -6,00 kg | sur 10 relevé(s)');
  assert.equal(await d.locator('svg text[y="271"]').count(), 5);
  assert.deepEqual(errors, []);
  await context.close();
});

test('pointing shows the nearest reading, the earlier day halfway between two, and nothing once the pointer leaves', async () => {
  const { context, page } = await open(record({ poids: POIDS }));
  await page.getByRole('button', { name: 'Poids', exact: true }).click();
  const d = ecran(page);
  await d.getByRole('button', { name: '30 j', exact: true }).click();
  const svg = d.locator('svg');
  const box = await svg.boundingBox();
  /** The page position of day i of the 30 shown, as the chart places it. */
  const auJour = (i) => ({ x: box.x + ((52 + (i / 29) * 650) / 720) * box.width, y: box.y + box.height / 2 });
  const tip = d.locator('.m-tip');
  const cas = [
    // day of the pointer, tooltip, index of the reading marked
    [29, 'mercredi 3 juin\n72,0 kg\nmoyenne 7 j · 72,40', 29],
    [28, 'mardi 2 juin\n72,4 kg\nmoyenne 7 j · 72,60', 28],
    [27, 'dimanche 31 mai\n72,8 kg\nmoyenne 7 j · 72,80', 26], // halfway between 31 May and 2 June
    [22, 'dimanche 24 mai\n73,5 kg\nmoyenne 7 j · 73,30', 19],
    [0, 'samedi 23 mai\n73,1 kg\nmoyenne 7 j · 73,10', 18], // no reading before: the first of the period
  ];
  for (const [i, texte, j] of cas) {
    const p = auJour(i);
    await page.mouse.move(p.x, p.y);
    assert.equal(await tip.innerText(), texte, `day ${i}`);
    const croix = Number(await svg.locator('.xh').getAttribute('x1'));
    assert.ok(Math.abs(croix - (52 + (j / 29) * 650)) < 0.06, `crosshair on day ${j}, not ${croix}`);
    assert.equal(await svg.locator('.pt').getAttribute('visibility'), 'visible');
    const t = await tip.boundingBox();
    const b = await d.locator('.m-chart').boundingBox();
    assert.ok(t.x >= b.x + 5.5 && t.x + t.width <= b.x + b.width - 5.5, `the tooltip stays inside the chart (day ${i})`);
  }
  await page.mouse.move(box.x + box.width / 2, box.y - 40);
  assert.equal(await tip.isVisible(), false);
  assert.equal(await svg.locator('.xh').getAttribute('visibility'), 'hidden');
  await context.close();
});

test('the table lists the readings newest first, on demand', async () => {
  const { context, page } = await open(record({ poids: POIDS }));
  await page.getByRole('button', { name: 'Poids', exact: true }).click();
  const d = ecran(page);
  const tableau = d.getByRole('button', { name: 'Tableau' });
  await tableau.click();
  assert.equal(await tableau.getAttribute('aria-pressed'), 'true');
  await d.getByRole('button', { name: '30 j', exact: true }).click();
  assert.deepEqual((await etat(d)).lignes, [
    'mer. 3 juin | 72,0 kg | 72,40', 'mar. 2 juin | 72,4 kg | 72,60', 'dim. 31 mai | 72,8 kg | 72,80',
    'dim. 24 mai | 73,5 kg | 73,30', 'sam. 23 mai | 73,1 kg | 73,10',
  ]);
  assert.equal(await d.locator('.m-releves h2').innerText(), 'Relevés');
  await tableau.click();
  assert.deepEqual((await etat(d)).lignes, []);
  await context.close();
});

test('two screens one over the other keep their own period; Fermer and Escape leave nothing behind', async () => {
  const { context, page } = await open(record({ poids: POIDS, humeur: { 0: 4, '-2': 3, '-5': 5 } }));
  await page.getByRole('button', { name: 'Poids', exact: true }).click();
  await page.evaluate(async () => (await import('/app/measure.js')).openMeasure('humeur'));
  assert.equal(await page.locator('dialog.mesure').count(), 2);
  const dessus = ecran(page);
  assert.equal(await dessus.locator('.dlg-h').innerText(), '🙂 Humeur');
  await dessus.getByRole('button', { name: '30 j', exact: true }).click();
  await dessus.getByRole('button', { name: 'Tableau' }).click();
  assert.deepEqual((await etat(dessus)).tuiles.slice(0, 2), ['Dernier relevé | 4,0 /5 | 3 juin', 'Depuis le début | -1,00 /5 | sur 3 relevé(s)']);
  await dessus.getByRole('button', { name: 'Fermer' }).click();
  assert.equal(await page.locator('dialog').count(), 1);
  const dessous = ecran(page);
  const e = await etat(dessous);
  assert.deepEqual([e.periode, e.lignes.length], ['3 mois', 0], 'the screen below kept its own state');
  await page.keyboard.press('Escape');
  await page.locator('dialog').waitFor({ state: 'detached' });
  assert.equal(await page.locator('dialog').count(), 0);
  await context.close();
});

test('a single reading gives a sentence instead of a chart', async () => {
  const { context, page, errors } = await open(record({ poids: { '-2': 71 } }));
  await page.getByRole('button', { name: 'Poids', exact: true }).click();
  const d = ecran(page);
  const e = await etat(d);
  assert.equal(e.graphique, 'Il faut au moins deux relevés pour tracer une courbe.');
  assert.deepEqual(e.tuiles.slice(0, 4), ['Dernier relevé | 71,0 kg | 1 juin', 'Depuis le début | 0,00 kg | sur 1 relevé(s)', 'Tendance 7 jours | — | par semaine', 'Tendance 30 jours | — | par semaine']);
  const b = await d.locator('.m-chart').boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  assert.equal(await d.locator('.m-tip').isVisible(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the screen in both themes: surface, curve in the tracker\'s colour of that theme, the pointed reading', async () => {
  const poids = {};
  for (let i = 0; i < 120; i++) if (i % 4 !== 1) poids[-i] = Math.round((72 + Math.sin(i / 9) * 1.5 + (i % 5) * 0.2) * 10) / 10;
  const { context, page, errors } = await open(record({ poids }));
  const vus = {};
  for (const theme of ['dark', 'light']) {
    if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== theme) await page.click('#theme');
    await page.getByRole('button', { name: 'Poids', exact: true }).click();
    const d = ecran(page);
    await d.getByRole('button', { name: '30 j', exact: true }).click();
    const box = await d.locator('svg').boundingBox();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
    await d.locator('.m-tip').waitFor({ state: 'visible' });
    await screenshot(page, `mesure-${theme}`);
    vus[theme] = await d.evaluate((dlg) => {
      const cs = (/** @type {Element} */ el) => getComputedStyle(el);
      const racine = cs(document.documentElement);
      return {
        fond: cs(dlg).backgroundColor,
        panneau: racine.getPropertyValue('--panel').trim(),
        courbe: cs(dlg.querySelector('svg .avg')).stroke,
        encre: cs(dlg.querySelector('.dlg-h')).color,
        bulle: dlg.querySelector('.m-tip').textContent,
      };
    });
    await d.getByRole('button', { name: 'Fermer' }).click();
  }
  // The record's weight tracker: #1baf7a on the light theme, its dark variant #199e70 on the dark one.
  assert.deepEqual({ fond: vus.dark.fond, panneau: vus.dark.panneau, courbe: vus.dark.courbe, encre: vus.dark.encre },
    { fond: 'rgb(22, 26, 33)', panneau: '#161a21', courbe: 'rgb(25, 158, 112)', encre: 'rgb(230, 233, 239)' });
  assert.deepEqual({ fond: vus.light.fond, panneau: vus.light.panneau, courbe: vus.light.courbe, encre: vus.light.encre },
    { fond: 'rgb(255, 255, 255)', panneau: '#ffffff', courbe: 'rgb(27, 175, 122)', encre: 'rgb(26, 29, 35)' });
  for (const theme of ['dark', 'light']) assert.match(vus[theme].bulle, /\d+ (mai|juin).*\d+,\d kg/, theme);
  assert.deepEqual(errors, []);
  await context.close();
});
