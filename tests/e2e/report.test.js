process.env.TZ = 'Europe/Paris';

// The report in chromium: the periods switched with the mouse, the day period following
// the header's arrows, a tracker row opening its measure screen, the copy granted and
// refused, and nothing scored on any period.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, screenshot } from './harness.js';
import { defaults } from '../../.publication/app/store.js';

const bench = perFile();

/** Wednesday 5 March 2025, 10:00 in Paris. */
const MAINTENANT = new Date(2025, 2, 5, 10, 0);

function record() {
  const r = defaults();
  const bloc = (id, date, start, end, catId, title, extra = {}) => ({ id, date, start, end, catId, title, done: false, ...extra });
  r.blocks = [
    bloc('b1', '2025-03-03', 540, 660, 'travail', 'Devis', { projectId: 'quillane', done: true }),
    bloc('b2', '2025-03-04', 1080, 1260, 'sport', 'Course'),
    bloc('b3', '2025-03-05', 480, 510, 'travail', '<i>Courrier</i>'),
    bloc('b4', '2025-02-10', 600, 720, 'perso', 'Lecture'),
    bloc('b5', '2024-12-20', 600, 660, 'repas', 'Déjeuner'),
  ];
  r.events = [
    { id: 'e1', date: '2025-03-04', time: 600, kind: 'manque', text: 'séance de yoga' },
    { id: 'e2', date: '2025-03-05', time: 540, kind: 'fait', text: 'facture envoyée' },
  ];
  r.tlog = { '2025-03-03': { poids: 72.4, sport: 1 }, '2025-03-05': { poids: 72.0, eau: 6 }, '2025-02-10': { eau: 9 } };
  r.tasks = [{ id: 't1', title: 'Maquette', status: 'done', doneAt: '2025-03-04T15:00:00.000Z', projectId: 'quillane', due: '', estimate: 1, note: '', createdAt: '2025-03-01T08:00:00.000Z', segments: [['2025-03-04T13:00:00.000Z', '2025-03-04T14:30:00.000Z']] }];
  return r;
}

/** @param {object} [o] */
const open = (o = {}) => openApp(bench.browser, bench.server.origin, { clock: MAINTENANT, record: record(), path: '/?v=report', ...o });

/** @param {import('playwright-core').Page} page */
const vue = (page) => page.evaluate(() => ({
  on: [...document.querySelectorAll('#range .on')].map((b) => b.textContent),
  recit: /** @type {HTMLElement} */ (document.querySelector('#narrative')).innerText,
  kpis: [...document.querySelectorAll('#kpis .kpi')].map((k) => /** @type {HTMLElement} */ (k).innerText.replace(/\n+/g, ' | ')),
  tout: /** @type {HTMLElement} */ (document.querySelector('#view-report')).innerText,
  progress: document.querySelectorAll('#view-report progress, #view-report [role="progressbar"], #view-report meter').length,
}));

/** The only percentages allowed are shares of the period's time. @param {string} t */
function sansNote(t) {
  assert.doesNotMatch(t, /taux|série|streak|d'affilée|consécuti|bravo|félicit|score|réussi|complét|objectif atteint/i);
  for (const x of t.match(/[^\n]{0,16}\d+ ?%[^\n]{0,22}/g) || []) assert.match(x, /· \d+%$|\(\d+ % du temps tracké\)/, x);
}

test('the five periods, switched with the mouse; the day follows the arrows; nothing is scored', async () => {
  const { context, page, errors } = await open();
  await page.waitForFunction(() => document.querySelector('#narrative')?.textContent !== '');
  let v = await vue(page);
  assert.deepEqual(v.on, ['Cette semaine']);
  assert.equal(v.recit.split('\n')[0], 'Sur la semaine du 3 mars, tu as tracké 5h30 réparties sur 3 jour(s) actifs, soit 1h50 par jour actif (47 min ramenées à la période entière).');
  assert.deepEqual(v.kpis, ['TEMPS TRACKÉ | 5h30 | 3 blocs', 'PAR JOUR ACTIF | 1h50 | 3 jour(s) avec du temps posé',
    'BLOCS CLÔTURÉS | 1 | 2 encore ouverts', 'TÂCHES TERMINÉES | 1 | sur 7 jours', 'MANQUÉS NOTÉS | 1 | sans jugement']);
  assert.match(v.tout, /Sport\n3h · 55%/);
  assert.match(v.tout, /<i>Courrier<\/i>/, 'a title is shown as typed, not as markup');
  assert.match(v.tout, /Quillane\n1h30 pour 1h estimées\n×1,50/);
  sansNote(v.tout);
  await screenshot(page, 'report-week');

  for (const [bouton, premiere] of [
    ['Ce jour', 'Sur le mercredi 5 mars, tu as tracké 30 min.'],
    ['30 jours', 'Sur les 30 derniers jours, tu as tracké 7h30'],
    ['90 jours', 'Sur les 90 derniers jours, tu as tracké 8h30'],
    ['Tout', 'Sur depuis le début, tu as tracké 8h30'],
    ['Cette semaine', 'Sur la semaine du 3 mars, tu as tracké 5h30'],
  ]) {
    await page.locator('#range').getByRole('button', { name: bouton, exact: true }).click();
    v = await vue(page);
    assert.deepEqual(v.on, [bouton]);
    assert.ok(v.recit.startsWith(premiere), `${bouton}: ${v.recit}`);
    assert.equal(v.progress, 0, bouton);
    sansNote(v.tout);
  }
  await page.locator('#range').getByRole('button', { name: 'Tout', exact: true }).click();
  assert.equal(await page.locator('#trkStats .rp-check').first().locator('i').count(), 76, 'one cell a day from 20 December');
  await screenshot(page, 'report-all');
  await page.locator('#trkStats').scrollIntoViewIfNeeded();
  const cases = page.locator('#trkStats .rp-check').first().locator('i');
  await cases.nth(0).hover();
  await cases.nth(75).hover();
  assert.deepEqual([await cases.nth(0).getAttribute('title'), (await cases.nth(75).getAttribute('title'))?.slice(0, 10)],
    ['2024-12-20', '2025-03-05'], 'each cell tells its day under the pointer');
  await screenshot(page, 'report-all-trackers');
  await page.locator('#evList').scrollIntoViewIfNeeded();
  await screenshot(page, 'report-all-heat');

  await page.locator('#range').getByRole('button', { name: 'Ce jour', exact: true }).click();
  await page.locator('#prev').click();
  v = await vue(page);
  assert.equal(v.recit.split('\n')[0], 'Sur le mardi 4 mars, tu as tracké 3h.');
  assert.match(v.recit, /Tu as noté 1 manqué\(s\) : séance de yoga\./);
  await page.locator('#prev').click();
  await page.locator('#prev').click();
  v = await vue(page);
  assert.equal(v.recit, "Rien d'enregistré pour le dimanche 2 mars. Pose quelques blocs, la synthèse arrivera toute seule.");
  assert.deepEqual(v.kpis.map((k) => k.split(' | ')[1]), ['—', '—', '0', '0', '0']);
  sansNote(v.tout);

  // The period survives a visit to another view, not a reload.
  await page.keyboard.press('1');
  assert.equal(await page.locator('#view-day.on').count(), 1);
  await page.keyboard.press('5');
  assert.deepEqual((await vue(page)).on, ['Ce jour']);
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#narrative')?.textContent !== '');
  assert.deepEqual((await vue(page)).on, ['Cette semaine']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a curve row opens the measure screen of its tracker', async () => {
  const { context, page, errors } = await open();
  await page.locator('#trkStats [data-id="poids"] .rp-ouvrir').click();
  const d = page.locator('dialog.mesure[open]');
  await d.waitFor();
  assert.equal(await d.locator('.dlg-h').innerText(), '⚖️ Poids');
  assert.match(await page.locator('#trkStats [data-id="poids"]').innerText(), /2 relevé\(s\)[\s\S]*72,2 kg/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('copying the report: granted gives the plain text, refused says so', async () => {
  const { context, page, errors } = await open({ contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } });
  await page.locator('#range').getByRole('button', { name: 'Ce jour', exact: true }).click();
  await page.locator('#prev').click();
  await page.getByRole('button', { name: 'Copier', exact: true }).click();
  await page.locator('#toast.on', { hasText: 'Compte rendu copié' }).waitFor();
  const copie = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copie, [
    'Sur le mardi 4 mars, tu as tracké 3h.',
    'La catégorie dominante est Sport avec 3h (100 % du temps tracké).',
    '0 bloc(s) marqués faits, 1 encore ouverts.',
    '1 tâche(s) terminée(s) : Maquette.',
    'Tu as noté 1 manqué(s) : séance de yoga.',
  ].join('\n'));
  assert.equal(copie, await page.locator('#narrative').innerText(), 'the copy is the report as displayed');
  await context.close();

  const refus = await open();
  await refus.context.grantPermissions([]);
  // Chromium asks nothing in a headless run: the refusal is what the platform answers.
  await refus.page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await refus.page.getByRole('button', { name: 'Copier', exact: true }).click();
  await refus.page.locator('#toast.on', { hasText: 'Copie refusée' }).waitFor();
  assert.deepEqual([...errors, ...refus.errors], []);
  await refus.context.close();
});

/** Monday 28 December 2026, 10:00 in Paris: last week is the 21st to the 27th. */
const LUNDI_28 = new Date(2026, 11, 28, 10, 0);

function recordDecembre() {
  const r = defaults();
  const bloc = (id, date, start, end, catId, title) => ({ id, date, start, end, catId, title, done: false });
  r.blocks = [
    bloc('d1', '2026-12-22', 540, 660, 'travail', 'Bilan'),
    bloc('d2', '2026-12-28', 600, 630, 'perso', 'Lecture'),
    bloc('n1', '2026-11-30', 540, 600, 'sport', 'Course'),
    bloc('o1', '2026-10-31', 600, 720, 'repas', 'Brunch'),
  ];
  return r;
}

test('the periods people think in: last week, this month, last month, their dates in words, ‹ › by the period shown', async () => {
  const { context, page, errors } = await open({ clock: LUNDI_28, record: recordDecembre() });
  const dates = () => page.locator('#rpDates').innerText();
  const recit = async () => (await page.locator('#narrative').innerText()).split('\n')[0];
  const choisir = (/** @type {string} */ nom) => page.locator('#range').getByRole('button', { name: nom, exact: true }).click();
  assert.deepEqual(await page.locator('#range button').allInnerTexts(),
    ['Ce jour', 'Cette semaine', 'La semaine dernière', 'Ce mois-ci', 'Le mois dernier', '30 jours', '90 jours', 'Tout']);
  assert.equal(await dates(), 'du lundi 28 décembre 2026 au dimanche 3 janvier 2027');

  await choisir('La semaine dernière');
  assert.equal(await dates(), 'du lundi 21 au dimanche 27 décembre');
  assert.equal(await recit(), 'Sur la semaine du 21 déc., tu as tracké 2h réparties sur 1 jour(s) actifs, soit 2h par jour actif (17 min ramenées à la période entière).');
  await screenshot(page, 'report-semaine-derniere');
  await page.locator('#prev').click();
  assert.equal(await dates(), 'du lundi 14 au dimanche 20 décembre', 'back by a week');
  await page.locator('#next').click();
  assert.equal(await dates(), 'du lundi 21 au dimanche 27 décembre');

  await choisir('Ce mois-ci');
  assert.equal(await dates(), 'du mardi 1er au jeudi 31 décembre');
  assert.match(await recit(), /^Sur le mois de décembre, tu as tracké 2h30/);
  await page.locator('#prev').click();
  assert.equal(await dates(), 'du dimanche 1er au lundi 30 novembre', 'back by a month');
  assert.match(await recit(), /^Sur le mois de novembre, tu as tracké 1h réparties sur 1 jour\(s\) actifs/);
  await choisir('Le mois dernier');
  assert.equal(await dates(), 'du jeudi 1er au samedi 31 octobre', 'the month before the one shown');
  await page.locator('#next').click();
  await page.locator('#next').click();
  assert.equal(await dates(), 'du mardi 1er au jeudi 31 décembre');
  await page.locator('#today').click();
  assert.equal(await dates(), 'du dimanche 1er au lundi 30 novembre', 'back to today: last month is November');

  await choisir('30 jours');
  assert.equal(await dates(), 'du dimanche 29 novembre au lundi 28 décembre');
  await page.locator('#prev').click();
  assert.equal(await dates(), 'du vendredi 30 octobre au samedi 28 novembre', 'back by 30 days');
  assert.match(await recit(), /^Sur les 30 jours jusqu’au 28 novembre, tu as tracké 2h réparties/);
  await page.locator('#next').click();
  await page.locator('#next').click();
  assert.equal(await dates(), 'du dimanche 29 novembre au lundi 28 décembre', 'never past today');
  sansNote(await page.locator('#view-report').innerText());
  assert.deepEqual(errors, []);
  await context.close();
});

test('the periods on a phone: the buttons wrap, each one reachable by touch', async () => {
  const { context, page, errors } = await open({
    clock: LUNDI_28, record: recordDecembre(),
    viewport: { width: 390, height: 844 }, contextOptions: { hasTouch: true, isMobile: true },
  });
  await page.locator('#range').getByRole('button', { name: 'Le mois dernier', exact: true }).tap();
  assert.equal(await page.locator('#rpDates').innerText(), 'du dimanche 1er au lundi 30 novembre');
  const boites = await page.locator('#range button').evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect()).map((r) => [r.left, r.right]));
  assert.ok(boites.every(([g, d]) => g >= 0 && d <= 390), `every button inside the screen: ${JSON.stringify(boites)}`);
  await screenshot(page, 'report-periodes-telephone');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a repeating block counts on each of its days, the days taken out not, the one stored apart once', async () => {
  const r = defaults();
  r.series = [{ id: 'lect', debut: '2026-11-02', rrule: 'FREQ=WEEKLY;BYDAY=MO', start: 540, end: 600, catId: 'perso', title: 'Lecture', exdates: ['2026-12-14'] }];
  r.blocks = [{ id: 'lect@2026-12-21', serieId: 'lect', occurrence: '2026-12-21', date: '2026-12-21', start: 600, end: 660, catId: 'perso', title: 'Lecture', done: true }];
  const { context, page, errors } = await open({ clock: LUNDI_28, record: r });
  const choisir = (/** @type {string} */ nom) => page.locator('#range').getByRole('button', { name: nom, exact: true }).click();
  await choisir('Le mois dernier');
  await page.waitForFunction(() => /novembre/.test(document.querySelector('#narrative')?.textContent || ''));
  assert.match(await page.locator('#narrative').innerText(), /^Sur le mois de novembre, tu as tracké 5h réparties sur 5 jour\(s\) actifs/);
  await choisir('Ce mois-ci');
  const v = await vue(page);
  assert.deepEqual(v.kpis.slice(0, 3), ['TEMPS TRACKÉ | 3h | 3 blocs', 'PAR JOUR ACTIF | 1h | 3 jour(s) avec du temps posé', 'BLOCS CLÔTURÉS | 1 | 2 encore ouverts']);
  assert.match(v.tout, /Lecture\n3 h ×3/, 'one activity, three times');
  sansNote(v.tout);
  await screenshot(page, 'report-series');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a block changed in the day view shows in the report at once, whether its write has landed or not, and undone from the report', async () => {
  const { context, page, errors } = await open();
  const choisir = (/** @type {string} */ nom) => page.locator('#range').getByRole('button', { name: nom, exact: true }).click();
  // Read from the markup as drawn: the view's text is there as soon as it is shown.
  const activites = () => page.locator('#byActivity').evaluate((e) => [...e.querySelectorAll('.rp-row')]
    .map((r) => `${r.querySelector('.rp-nom')?.textContent} | ${r.querySelector('.rp-val')?.textContent}`).join('\n'));
  await choisir('Tout');
  // February lies whole inside "Tout": what the report shows of it comes from its month's tally.
  assert.match(await activites(), /^Lecture \| 2 h ×1$/m);

  /** Renames the block of 10 February in its dialog, the day view shown on that day. @param {string} titre */
  const renommer = async (titre) => {
    await page.keyboard.press('1');
    await page.waitForSelector('#view-day.on');
    while (await page.locator('#grid .blk[data-id="b4"]').count() === 0) await page.locator('#prev').click();
    await page.locator('#grid .blk[data-id="b4"] .t').click();
    await page.locator('dialog #f_title').fill(titre);
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    await page.waitForFunction(() => !document.querySelector('dialog'));
  };

  // Back to the report before the write lands.
  const auRapport = async () => {
    await page.keyboard.press('5');
    await page.waitForSelector('#view-report.on');
  };
  await renommer('Lecture du soir');
  await auRapport();
  assert.match(await activites(), /^Lecture du soir \| 2 h ×1$/m);
  assert.doesNotMatch(await activites(), /^Lecture \|/m);

  // And once it has landed, the month told changed by the store.
  await renommer('Lecture au calme');
  await page.evaluate(async () => (await import('/app/store.js')).enregistrer());
  await auRapport();
  assert.match(await activites(), /^Lecture au calme \| 2 h ×1$/m);
  assert.match(await page.locator('#narrative').textContent() || '', /^Sur depuis le début, tu as tracké 8h30/);

  // Undone from the report itself: the report follows at once.
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => /Lecture du soir/.test(document.querySelector('#byActivity')?.textContent || ''));
  await page.evaluate(async () => (await import('/app/store.js')).enregistrer());
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => [...document.querySelectorAll('#byActivity .rp-nom')].some((n) => n.textContent === 'Lecture'));
  assert.doesNotMatch(await activites(), /Lecture (du soir|au calme)/);
  await screenshot(page, 'report-apres-annulation');
  assert.deepEqual(errors, []);
  await context.close();
});
