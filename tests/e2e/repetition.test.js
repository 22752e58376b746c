// Blocks that repeat, in chromium, as a person meets them: a weekly series made in the
// block dialog, then one occurrence moved alone on the grid, the following ones edited
// in the dialog, all of them, each answered in the French question and each one step
// of undo; a deletion that the trash gives back whole; a reminder sent once on the
// page's clock, across two windows; a repeating task whose next one appears when it is
// done; and the same dialogs on a phone, by touch.
process.env.TZ = 'Europe/Paris';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot, attendreQue } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();

/** Monday 7 December 2026. */
const LUNDI = '2026-12-07';

/** @param {object} [x] record fields @param {object} [o] options of openApp */
function ouvrir(x = {}, o = {}) {
  const { settings, ...reste } = /** @type {any} */ (x);
  return openApp(bench.browser, bench.server.origin, {
    clock: paris(`${LUNDI}T07:00`),
    record: { blocks: [], series: [], settings: { pleines24h: true, pxPerHour: 56, ...(settings || {}) }, ...reste },
    ...o,
  });
}

/** The series as stored, and the occurrences stored apart. @param {import('playwright-core').Page} page */
const stockees = async (page) => {
  const r = await storedRecord(page);
  return { series: r.series, exceptions: r.blocks.filter((b) => b.serieId) };
};

/** What the week view draws, as "day start title" (in the page). */
const lireSemaine = () => [...document.querySelectorAll('#wkCols .wk-col')].flatMap((c) => [...c.querySelectorAll('.blk')]
  .map((b) => `${/** @type {HTMLElement} */ (c).dataset.date} ${/** @type {HTMLElement} */ (b).querySelector('.m')?.textContent?.slice(0, 5) ?? ''} ${b.querySelector('.t')?.textContent}`));

/**
 * The blocks drawn on the week are those expected, once the render that follows the
 * last change has come (and as they are after a while, for the assertion to tell).
 * @param {import('playwright-core').Page} page @param {string[]} attendu @param {string} [msg]
 */
async function voirSemaine(page, attendu, msg) {
  await page.waitForFunction(({ f, a }) => JSON.stringify(new Function(`return (${f})()`)()) === JSON.stringify(a), { f: lireSemaine.toString(), a: attendu }, { timeout: 20000 }).catch(() => {});
  assert.deepEqual(await page.evaluate(lireSemaine), attendu, msg);
}

/** Answers the question about an occurrence. @param {import('playwright-core').Page} page @param {string} reponse */
async function repondre(page, reponse) {
  const q = page.locator('dialog.question[open]');
  await q.waitFor();
  await q.getByRole('button', { name: reponse, exact: true }).click();
  await q.waitFor({ state: 'detached' });
}

/** Client coordinates of a minute in a week column. @param {import('playwright-core').Page} page @param {number} minute @param {string} jour */
const point = (page, minute, jour) => page.evaluate(async ({ minute, jour }) => {
  const tl = await import('/app/timeline.js');
  const col = /** @type {HTMLElement} */ (document.querySelector(`.wk-col[data-date="${jour}"]`));
  const r = col.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + (minute * tl.gridPxWeek()) / 60 };
}, { minute, jour });

/** Opens an occurrence's dialog with a click on its title. @param {import('playwright-core').Page} page @param {string} id */
async function ouvrirOccurrence(page, id) {
  await page.locator(`.blk[data-id="${id}"] .t`).first().click();
  const dlg = page.locator('dialog.fdlg[open]');
  await dlg.waitFor();
  return dlg;
}

describe('a weekly series', () => {
  test('made in the dialog; one moved alone, the following ones edited, all changed; each one step of undo', async () => {
    const { page, context, errors } = await ouvrir();
    await page.click('#add');
    const dlg = page.locator('dialog.fdlg[open]');
    await dlg.waitFor();
    await dlg.locator('#f_title').fill('Lecture');
    await dlg.locator('#f_start').fill('08:15');
    await dlg.locator('#f_end').fill('09:45');
    assert.equal(await dlg.locator('.f[data-k="jours"]').isHidden(), true, 'no weekdays while it does not repeat');
    await dlg.locator('#f_repete').selectOption('semaine');
    const jours = dlg.locator('.f[data-k="jours"]');
    assert.deepEqual(await jours.locator('button[aria-pressed="true"]').allInnerTexts(), ['lun'], 'the block\'s own weekday');
    await jours.getByRole('button', { name: 'jeu' }).click();
    await screenshot(page, 'repetition-dialogue');
    await dlg.getByRole('button', { name: 'Enregistrer' }).click();
    await dlg.waitFor({ state: 'detached' });
    let s = await stockees(page);
    assert.deepEqual(s.series.map((x) => [x.debut, x.rrule, x.start, x.end, x.title]), [[LUNDI, 'FREQ=WEEKLY;BYDAY=MO,TH', 495, 585, 'Lecture']]);
    assert.deepEqual((await storedRecord(page)).blocks, [], 'stored once, never as copies');

    await page.keyboard.press('2');
    await page.waitForSelector('#wkCols .blk');
    await voirSemaine(page, ['2026-12-07 08:15 Lecture', '2026-12-10 08:15 Lecture']);
    await screenshot(page, 'repetition-semaine');

    // Thursday moved an hour later, alone.
    const serie = s.series[0].id;
    const jeudi = `${serie}@2026-12-10`;
    await page.locator(`.blk[data-id="${jeudi}"]`).scrollIntoViewIfNeeded();
    const a = await point(page, 520, '2026-12-10');
    const b = await point(page, 580, '2026-12-10');
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 6 });
    await page.mouse.up();
    const q = page.locator('dialog.question[open]');
    await q.waitFor();
    assert.match(await q.innerText(), /Toutes les semaines le lundi et le jeudi/);
    assert.deepEqual(await q.getByRole('button').allInnerTexts(), ['Celui-ci seulement', 'Celui-ci et les suivants', 'Toute la série', 'Annuler']);
    await screenshot(page, 'repetition-question');
    await repondre(page, 'Celui-ci seulement');
    s = await stockees(page);
    assert.deepEqual(s.exceptions.map((x) => [x.id, x.start, x.end]), [[jeudi, 555, 645]]);
    await voirSemaine(page, ['2026-12-07 08:15 Lecture', '2026-12-10 09:15 Lecture']);
    await page.click('#next');
    await voirSemaine(page, ['2026-12-14 08:15 Lecture', '2026-12-17 08:15 Lecture'], 'the next Thursday keeps its hour');

    // From Monday 14 on, in the evening: the following ones.
    let d = await ouvrirOccurrence(page, `${serie}@2026-12-14`);
    assert.equal(await d.locator('#f_repete').inputValue(), 'semaine');
    await d.locator('#f_start').fill('19:00');
    await d.locator('#f_end').fill('20:30');
    await d.getByRole('button', { name: 'Enregistrer' }).click();
    await repondre(page, 'Celui-ci et les suivants');
    await d.waitFor({ state: 'detached' });
    s = await stockees(page);
    assert.deepEqual(s.series.map((x) => [x.debut, x.rrule, x.start]), [[LUNDI, 'FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=20261213', 495], ['2026-12-14', 'FREQ=WEEKLY;BYDAY=MO,TH', 1140]]);
    await voirSemaine(page, ['2026-12-14 19:00 Lecture', '2026-12-17 19:00 Lecture']);
    await page.click('#prev');
    await voirSemaine(page, ['2026-12-07 08:15 Lecture', '2026-12-10 09:15 Lecture'], 'the week before as it was');

    // All of the evening series renamed, from one of its Thursdays.
    await page.click('#next');
    await page.click('#next');
    const soir = s.series[1].id;
    d = await ouvrirOccurrence(page, `${soir}@2026-12-24`);
    await d.locator('#f_title').fill('Lecture du soir');
    await d.getByRole('button', { name: 'Enregistrer' }).click();
    await repondre(page, 'Toute la série');
    await voirSemaine(page, ['2026-12-21 19:00 Lecture du soir', '2026-12-24 19:00 Lecture du soir']);
    assert.deepEqual((await stockees(page)).series.map((x) => x.title), ['Lecture', 'Lecture du soir']);

    // Each answer was one step: undone one by one, back to the single series.
    await page.locator('body').focus();
    await page.keyboard.press('Control+z');
    await attendreQue(page, async () => (await import('/app/store.js')).db.series.every((x) => x.title === 'Lecture'));
    await page.keyboard.press('Control+z');
    await attendreQue(page, async () => (await import('/app/store.js')).db.series.length === 1);
    await page.keyboard.press('Control+z');
    await attendreQue(page, async () => !(await import('/app/store.js')).db.blocks.length);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a question answered « Annuler » changes nothing; done is this day\'s alone, without a question', async () => {
    const serie = { id: 'lect', debut: LUNDI, rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 495, end: 585, catId: 'perso', title: 'Lecture' };
    const { page, context, errors } = await ouvrir({ series: [serie] });
    await page.locator('.blk[data-id="lect@2026-12-07"]').waitFor();
    await page.locator('.blk[data-id="lect@2026-12-07"] .t').click({ modifiers: ['Alt'] });
    await attendreQue(page, async () => (await import('/app/store.js')).db.blocks.some((b) => b.id === 'lect@2026-12-07' && b.done));
    assert.equal(await page.locator('dialog.question').count(), 0, 'no question for a tick');
    assert.equal(await page.locator('.blk[data-id="lect@2026-12-07"]').getAttribute('data-state'), 'done');

    const d = await ouvrirOccurrence(page, 'lect@2026-12-07');
    await d.locator('#f_title').fill('Roman');
    await d.getByRole('button', { name: 'Enregistrer' }).click();
    await repondre(page, 'Annuler');
    assert.equal(await d.isVisible(), true, 'the dialog stays, as typed');
    assert.equal(await d.locator('#f_title').inputValue(), 'Roman');
    await d.getByRole('button', { name: 'Annuler' }).click();
    const r = await storedRecord(page);
    assert.deepEqual([r.series[0].title, r.blocks.map((b) => b.title)], ['Lecture', ['Lecture']]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('deleted whole, it waits in the trash with the occurrences stored apart, and comes back', async () => {
    const serie = { id: 'lect', debut: LUNDI, rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 495, end: 585, catId: 'perso', title: 'Lecture', exdates: ['2026-12-10'] };
    const fait = { id: 'lect@2026-12-07', serieId: 'lect', occurrence: LUNDI, date: LUNDI, start: 495, end: 585, catId: 'perso', title: 'Lecture', done: true };
    const { page, context, errors } = await ouvrir({ series: [serie], blocks: [fait] });
    const d = await ouvrirOccurrence(page, 'lect@2026-12-07');
    await d.getByRole('button', { name: 'Supprimer' }).click();
    const q = page.locator('dialog.question[open]');
    await q.waitFor();
    assert.deepEqual(await q.getByRole('button').allInnerTexts(), ['Celui-ci seulement', 'Toute la série', 'Annuler'], 'from the first, the following ones are all');
    await repondre(page, 'Toute la série');
    await attendreQue(page, async () => !(await import('/app/store.js')).db.series.length);
    assert.equal(await page.locator('#grid .blk').count(), 0);
    await page.click('#settings');
    const ligne = page.locator('[data-corb]', { hasText: 'Lecture' });
    await ligne.waitFor();
    assert.match(await ligne.innerText(), /Bloc répété/);
    await ligne.getByRole('button', { name: 'Restaurer' }).click();
    await attendreQue(page, async () => (await import('/app/store.js')).db.series.length === 1);
    const r = await storedRecord(page);
    assert.deepEqual([r.series[0].exdates, r.blocks.map((b) => [b.id, b.done])], [['2026-12-10'], [['lect@2026-12-07', true]]]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

/**
 * The notices the page sends, recorded in the page; the platform's Notifications API
 * stands in, permission granted.
 */
function noticesStandIn() {
  const log = [];
  class N {
    static permission = 'granted';
    static requestPermission() { return Promise.resolve('granted'); }
    /** @param {string} t @param {NotificationOptions} o */
    constructor(t, o) { log.push(`${t}|${o.body}`); }
  }
  Object.defineProperty(window, 'Notification', { value: N, configurable: true, writable: true });
  Object.defineProperty(window, '__notices', { value: log });
}

describe('the parser', () => {
  test('fetched only for a record holding repeating blocks, whose first render already shows them', async () => {
    const sans = await ouvrir({ blocks: [{ id: 'b1', date: LUNDI, start: 600, end: 660, catId: 'travail', title: 'Appel', done: false }] });
    const demandes = /** @type {string[]} */ ([]);
    sans.page.on('request', (r) => demandes.push(new URL(r.url()).pathname));
    await sans.page.reload();
    await sans.page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    await sans.page.evaluate(async () => { await (await import('/app/store.js')).complet; });
    assert.ok(demandes.includes('/app/main.js') && !demandes.includes('/app/vendor/ical.js'), demandes.filter((d) => d.includes('vendor')).join());
    await sans.context.close();

    const serie = { id: 'lect', debut: LUNDI, rrule: 'FREQ=DAILY', start: 495, end: 585, catId: 'perso', title: 'Lecture' };
    const { page, context, errors } = await ouvrir({ series: [serie] });
    assert.equal(await page.locator('.blk[data-id="lect@2026-12-07"]').count(), 1, 'drawn by the first render');
    const vues = /** @type {string[]} */ ([]);
    page.on('request', (r) => vues.push(new URL(r.url()).pathname));
    // Reloaded, the record is read from its pieces, and the parser fetched beside the modules.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    assert.equal(await page.locator('.blk[data-id="lect@2026-12-07"]').count(), 1);
    assert.ok(vues.indexOf('/app/vendor/ical.js') >= 0, 'fetched');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('without a pointer', () => {
  test('the keys move an occurrence after the question, Alt+Enter ticks it alone, Delete asks which ones', async () => {
    const serie = { id: 'lect', debut: LUNDI, rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 495, end: 585, catId: 'perso', title: 'Lecture' };
    const { page, context, errors } = await ouvrir({ series: [serie] });
    const bloc = page.locator('.blk[data-id="lect@2026-12-07"]');
    await bloc.waitFor();
    await bloc.focus();
    await page.keyboard.press('Alt+ArrowDown');
    await repondre(page, 'Toute la série');
    await attendreQue(page, async () => (await import('/app/store.js')).db.series[0].start === 510);
    await page.locator('.blk[data-id="lect@2026-12-07"]').focus();
    await page.keyboard.press('Alt+Enter');
    await attendreQue(page, async () => (await import('/app/store.js')).db.blocks.some((b) => b.id === 'lect@2026-12-07' && b.done));
    assert.equal(await page.locator('dialog.question').count(), 0, 'ticking asks nothing');
    await page.locator('.blk[data-id="lect@2026-12-07"]').focus();
    await page.keyboard.press('Delete');
    await repondre(page, 'Celui-ci seulement');
    await attendreQue(page, async () => (await import('/app/store.js')).db.series[0].exdates?.includes('2026-12-07'));
    const r = await storedRecord(page);
    assert.deepEqual([r.series[0].start, r.series[0].exdates, r.blocks], [510, ['2026-12-07'], []], 'the day taken out, its stored tick in the trash');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the HUD\'s « Marquer fait » on the current occurrence stores that day alone', async () => {
    const serie = { id: 'lect', debut: LUNDI, rrule: 'FREQ=DAILY', start: 420, end: 480, catId: 'perso', title: 'Lecture' };
    const { page, context, errors } = await ouvrir({ series: [serie] }, { clock: paris(`${LUNDI}T07:10`) });
    const pip = context.waitForEvent('page');
    await page.click('#hud');
    const w = await pip;
    await w.waitForFunction(() => document.querySelector('.titre')?.textContent === 'Lecture');
    await w.click('[data-a="menu-chrono"]');
    await w.getByText('Marquer fait').click();
    await attendreQue(page, async () => (await import('/app/store.js')).db.blocks.some((b) => b.id === 'lect@2026-12-07' && b.done));
    const r = await storedRecord(page);
    assert.deepEqual(r.blocks.map((b) => [b.id, b.done]), [['lect@2026-12-07', true]]);
    assert.equal(r.series[0].exdates, undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('reminders', () => {
  test('the setting chosen in the settings dialog; once per occurrence on the page\'s clock, across two windows', async () => {
    const serie = { id: 'lect', debut: LUNDI, rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 495, end: 585, catId: 'perso', title: 'Lecture' };
    const { page, context, errors } = await ouvrir({ series: [serie] }, { clock: paris(`${LUNDI}T07:50`), paused: true });
    await page.evaluate(noticesStandIn);
    await page.click('#settings');
    const choix = page.locator('#sRappel');
    assert.equal(await choix.inputValue(), '0', 'none by default');
    await choix.selectOption('10');
    await page.keyboard.press('Escape');
    await attendreQue(page, async () => (await import('/app/store.js')).db.settings.rappel === 10);
    // A second window of the same page, as a second tab or the desktop program's.
    const autre = await context.newPage();
    await autre.goto(page.url());
    await autre.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    await autre.evaluate(noticesStandIn);
    const tous = async () => [...await page.evaluate(() => /** @type {any} */ (window).__notices), ...await autre.evaluate(() => /** @type {any} */ (window).__notices)];
    await page.clock.runFor(14 * 60 * 1000);
    assert.deepEqual(await tous(), [], 'not before ten minutes ahead');
    await page.clock.runFor(60 * 1000);
    assert.deepEqual(await tous(), ['Dans 10 min : Lecture, 08:15–09:45|'], 'once, from one window');
    await page.clock.runFor(5 * 60 * 1000);
    assert.deepEqual((await tous()).filter((n) => n.startsWith('Dans')), ['Dans 10 min : Lecture, 08:15–09:45|'], 'and never again');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a block\'s own choice in its dialog', async () => {
    const { page, context } = await ouvrir({ blocks: [{ id: 'b1', date: LUNDI, start: 600, end: 660, catId: 'travail', title: 'Appel', done: false }] });
    await page.locator('.blk[data-id="b1"] .t').click();
    const d = page.locator('dialog.fdlg[open]');
    await d.waitFor();
    assert.equal(await d.locator('#f_rappel option:checked').innerText(), 'Comme le réglage (aucun)');
    await d.locator('#f_rappel').selectOption('30');
    await d.getByRole('button', { name: 'Enregistrer' }).click();
    await attendreQue(page, async () => (await import('/app/store.js')).db.blocks[0].rappel === 30);
    await context.close();
  });
});

describe('a repeating task', () => {
  test('done, its next one appears with its date; late, it stays where it is', async () => {
    const taches = [
      { id: 't1', createdAt: '2026-11-30T08:00:00.000Z', title: 'Compta', projectId: '', status: 'todo', due: LUNDI, estimate: null, note: '' },
      { id: 't2', createdAt: '2026-11-30T08:00:00.000Z', title: 'Arroser', projectId: '', status: 'todo', due: '2026-12-03', estimate: null, note: '', rrule: 'FREQ=WEEKLY;BYDAY=TH', rdebut: '2026-12-03' },
    ];
    const { page, context, errors } = await ouvrir({ tasks: taches }, { path: '/?v=focus' });
    await page.locator('#tasks .fo-task[data-t="t1"]').hover();
    await page.locator('#tasks .fo-task[data-t="t1"] [data-a="modifier"]').click();
    const d = page.locator('dialog.fdlg[open]');
    await d.waitFor();
    await d.locator('#f_repete').selectOption('semaine');
    await d.getByRole('button', { name: 'Enregistrer' }).click();
    await d.waitFor({ state: 'detached' });
    let r = await storedRecord(page);
    assert.deepEqual([r.tasks[0].rrule, r.tasks[0].rdebut], ['FREQ=WEEKLY;BYDAY=MO', LUNDI]);
    // Read as text: a row below the fold is not laid out (content-visibility) and has no rendered text.
    await page.waitForFunction(() => /Toutes les semaines le lundi/.test(document.querySelector('#tasks .fo-task[data-t="t1"] .fo-meta')?.textContent || ''));

    // Done: the next one, due next Monday.
    await page.locator('#tasks .fo-task[data-t="t1"] [data-a="statut"]').click();
    await page.locator('#tasks .fo-task[data-t="t1"] [data-a="statut"]').click();
    await attendreQue(page, async () => (await import('/app/store.js')).db.tasks.length === 3);
    r = await storedRecord(page);
    const suite = r.tasks.find((t) => t.id !== 't1' && t.id !== 't2');
    assert.deepEqual([suite.title, suite.due, suite.status, suite.rrule], ['Compta', '2026-12-14', 'todo', 'FREQ=WEEKLY;BYDAY=MO']);
    assert.equal(r.tasks.find((t) => t.id === 't1').rrule, undefined);
    // The late one waits under "Échéance passée", with its date.
    assert.match(await page.locator('#retards').textContent(), /Arroser[\s\S]*en retard de 4 j/);
    assert.equal(r.tasks.find((t) => t.id === 't2').due, '2026-12-03', 'it never moved by itself');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('on a phone', () => {
  test('made by touch in the dialog, an occurrence tapped, the question answered by touch', async () => {
    const { page, context, errors } = await ouvrir({}, { viewport: { width: 390, height: 844 }, contextOptions: { hasTouch: true, isMobile: true } });
    await page.locator('#add').tap();
    const dlg = page.locator('dialog.fdlg[open]');
    await dlg.waitFor();
    await dlg.locator('#f_title').fill('Sport');
    await dlg.locator('#f_repete').selectOption('ouvres');
    await screenshot(page, 'repetition-dialogue-telephone');
    await dlg.getByRole('button', { name: 'Enregistrer' }).tap();
    await dlg.waitFor({ state: 'detached' });
    const id = (await storedRecord(page)).series[0].id;
    const occ = page.locator(`.blk[data-id="${id}@${LUNDI}"]`);
    await occ.scrollIntoViewIfNeeded();
    await occ.tap();
    const d = page.locator('dialog.fdlg[open]');
    await d.waitFor();
    await d.locator('#f_title').fill('Sport du matin');
    await d.getByRole('button', { name: 'Enregistrer' }).tap();
    const q = page.locator('dialog.question[open]');
    await q.waitFor();
    await screenshot(page, 'repetition-question-telephone');
    const boites = await q.getByRole('button').evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect()).map((x) => [x.left, x.right, x.height]));
    assert.ok(boites.every(([g, dr, h]) => g >= 0 && dr <= 390 && h >= 36), `every answer inside the screen and big enough to touch: ${JSON.stringify(boites)}`);
    await q.getByRole('button', { name: 'Celui-ci seulement' }).tap();
    await attendreQue(page, async () => (await import('/app/store.js')).db.blocks.some((b) => b.title === 'Sport du matin'));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
