process.env.TZ = 'Europe/Paris';

// The HUD in chromium: opened with a real click into its floating window (Document
// Picture-in-Picture), driven on Playwright's clock; its fallback in the page; the slot
// watch's notices, counted over two pages of one browser.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot, attendreQue } from './harness.js';
import { defaults } from '../../.publication/app/store.js';

const bench = perFile();

const JOUR = '2026-03-10';

/** A record of the default shape with a block 09:00–10:00 "Compta" and 10:00–11:00. */
function record(f = () => {}) {
  const r = defaults();
  r.settings.pleines24h = true;
  r.blocks = [
    { id: 'b1', date: JOUR, start: 540, end: 600, catId: 'travail', title: 'Compta', done: false },
    { id: 'b2', date: JOUR, start: 600, end: 660, catId: 'repas', title: '', done: false },
  ];
  r.tasks = [
    { id: 'ta', createdAt: '2026-03-01T08:00:00.000Z', title: 'Refondre la page produit', projectId: 'quillane', status: 'todo', due: '', estimate: 1, note: '' },
    { id: 'tb', createdAt: '2026-03-01T08:00:00.000Z', title: 'Écrire le brief', projectId: 'perso', status: 'todo', due: '', estimate: null, note: '' },
    { id: 'tc', createdAt: '2026-03-01T08:00:00.000Z', title: 'Ranger le bureau', projectId: '', status: 'done', due: '', estimate: null, note: '' },
  ];
  f(r);
  return r;
}

/**
 * The notices the page sends, kept in the page: the platform's Notifications API stands
 * in with permission granted, everything else is the real page.
 */
function noticesStandIn() {
  const log = [];
  class N {
    static permission = 'granted';
    static requestPermission() { return Promise.resolve('granted'); }
    /** @param {string} t @param {NotificationOptions & { renotify?: boolean }} o */
    constructor(t, o) { log.push({ t, body: o.body, tag: o.tag, silent: o.silent, renotify: o.renotify }); }
  }
  Object.defineProperty(window, 'Notification', { value: N, configurable: true, writable: true });
  Object.defineProperty(window, '__notices', { value: log });
}

/**
 * The application at a paused instant, with the notices recorded.
 * @param {{ at: string, record?: object, sansPip?: boolean, path?: string }} o
 */
async function open(o) {
  const r = await openApp(bench.browser, bench.server.origin, { record: o.record || record(), clock: new Date(o.at), paused: true, path: o.path });
  // The page looks the platform's objects up at each use: replacing them now is enough.
  await r.page.evaluate(noticesStandIn);
  if (o.sansPip) await r.page.evaluate(() => { delete /** @type {any} */ (window).documentPictureInPicture; });
  await r.page.clock.runFor(1000);
  return r;
}

/** Clicks the header button as a person does and returns the floating window's page. @param {Awaited<ReturnType<typeof open>>} r */
async function openFloating(r) {
  const pip = r.context.waitForEvent('page');
  await r.page.click('#hud');
  const w = await pip;
  await w.waitForSelector('.hud .barre');
  return w;
}

/** @param {import('playwright-core').Page} page */
const notices = (page) => page.evaluate(() => /** @type {any} */ (window).__notices.map((n) => `${n.t} | ${n.body}`));
/** @param {import('playwright-core').Page} p @param {string} sel */
const txt = (p, sel) => p.locator(sel).first().innerText();

/**
 * The picker's rows shown (not filtered out), as the person reads them. A row is drawn
 * only once a frame has found it on screen (content-visibility), and its rendered text
 * is empty until then: the rows are read once each shown one has its text.
 * @param {import('playwright-core').Page} w
 */
async function lignesAffichees(w) {
  await w.waitForFunction(() => [...document.querySelectorAll('.lignes [data-t]:not([hidden])')]
    .every((e) => /** @type {HTMLElement} */ (e).innerText !== ''));
  return w.locator('.lignes [data-t]:not([hidden])').allInnerTexts();
}

describe('floating window', () => {
  test('a block on the agenda: title, context, countdown; a note typed through many redraws keeps text, caret and focus', async () => {
    const r = await open({ at: `${JOUR}T09:55:30+01:00` });
    const w = await openFloating(r);
    assert.equal(await w.title(), 'KAVELO');
    assert.equal(await txt(w, '.titre'), 'Compta');
    assert.equal(await txt(w, '.t2'), 'TRAVAIL · 09:00–10:00', 'the context line in capitals in the default style');
    assert.equal(await txt(w, '.chrono'), '04:29');
    assert.equal(await w.locator('.pastille.creuse').count(), 0, 'full mark for a block');
    assert.equal(await txt(w, '.cpt'), 'JOURNAL');
    await r.page.clock.runFor(10);
    assert.equal(await r.page.locator('#hud.on').count(), 1, 'the header button shows the HUD open');

    await w.click('[data-a="note"]');
    const phrase = 'relu le grand livre';
    for (const ch of phrase) {
      await w.keyboard.type(ch);
      await r.page.clock.runFor(700);
    }
    assert.equal(await txt(w, '.chrono'), '04:16', 'the chrono kept moving while typing');
    const etat = await w.evaluate(() => {
      const f = /** @type {HTMLInputElement} */ (document.activeElement);
      return { a: f.dataset.a, v: f.value, caret: f.selectionStart };
    });
    assert.deepEqual(etat, { a: 'note', v: phrase, caret: phrase.length });
    await w.keyboard.press('Enter');
    await w.waitForFunction(() => document.querySelector('.cpt').textContent === '1 NOTE');
    const ev = (await storedRecord(r.page)).events.at(-1);
    assert.deepEqual({ kind: ev.kind, text: ev.text, blockId: ev.blockId, date: ev.date, time: ev.time }, { kind: 'fait', text: phrase, blockId: 'b1', date: JOUR, time: 595 });
    assert.equal(await w.locator('[data-a="note"]').inputValue(), '');

    // A draft survives closing and reopening.
    await w.keyboard.type('à finir');
    await w.click('[data-a="masquer"]');
    await r.page.clock.runFor(10);
    await r.page.waitForFunction(() => !document.querySelector('#hud.on'));
    assert.equal((await storedRecord(r.page)).hud.enabled, false);
    const w2 = await openFloating(r);
    assert.equal(await w2.locator('[data-a="note"]').inputValue(), 'à finir');
    await w2.locator('.hud').screenshot({ path: 'tests/e2e/artifacts/hud-bloc.png' });

    // At 10:00 the next block takes its place, titled by its category.
    await r.page.clock.runFor(5 * 60 * 1000);
    await w2.waitForFunction(() => document.querySelector('.titre').textContent === 'Repas');
    assert.equal(await txt(w2, '.t2'), 'REPAS · 10:00–11:00');
    const reste = await r.page.evaluate(() => { const d = new Date(); return 11 * 3600 - (d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds()); });
    assert.equal(await txt(w2, '.chrono'), `${String(Math.floor(reste / 60)).padStart(2, '0')}:${String(reste % 60).padStart(2, '0')}`);
    await r.context.close();
  });

  test('picker search, engage, overrun after a sleep, pause, resume, finish and abandon', async () => {
    const r = await open({ at: `${JOUR}T11:30:00+01:00` });
    const w = await openFloating(r);
    assert.equal(await txt(w, '.titre'), 'Pas de tâche définie');
    await w.click('.plus');
    const champ = w.locator('.champ');
    assert.equal(await w.evaluate(() => document.activeElement?.className), 'champ', 'the search field takes the focus');
    assert.deepEqual(await lignesAffichees(w), ['Refondre la page produitQuillane', 'Écrire le briefPerso']);
    await champ.pressSequentially('PERSO');
    await r.page.clock.runFor(2000);
    assert.deepEqual(await lignesAffichees(w), ['Écrire le briefPerso'], 'the project name is searched too, in any case');
    assert.equal(await champ.inputValue(), 'PERSO', 'the search text survives redraws');
    await champ.fill('refon');
    await w.locator('.lignes [data-t="ta"]').click();
    assert.equal(await txt(w, '.titre'), 'Refondre la page produit');
    assert.equal(await txt(w, '.t2'), 'QUILLANE · PRÉVU 1H');
    assert.equal(await txt(w, '.chrono'), '1:00:00');
    let rec = await storedRecord(r.page);
    let a = rec.tasks.find((t) => t.id === 'ta');
    assert.equal(a.status, 'doing');
    assert.equal(a.segments.length, 1);
    assert.equal(a.segments[0][1], null);
    assert.deepEqual(await notices(r.page), ['Tâche engagée | Refondre la page produit']);

    // The machine sleeps: no timer runs, then the clock jumps.
    await r.page.clock.fastForward((61 * 60 + 15) * 1000);
    await r.page.clock.runFor(1000);
    await w.waitForFunction(() => document.querySelector('.chrono').textContent === '+01:16');
    assert.equal(await w.locator('.chrono.depasse').count(), 1);
    const couleur = await w.evaluate(() => getComputedStyle(document.querySelector('.chrono')).color);
    assert.equal(couleur, 'rgb(125, 125, 120)', 'the overrun takes the secondary colour');
    await r.page.clock.runFor(3000);
    assert.deepEqual((await notices(r.page)).slice(1), ['Estimation dépassée | Refondre la page produit · prévu 1h'], 'once, not on every pass');

    // Pause: the chrono stands still.
    await w.click('.chrono');
    await w.getByText('Pause', { exact: true }).click();
    assert.equal(await w.locator('.pastille.creuse').count(), 1);
    const arret = await txt(w, '.chrono');
    await r.page.clock.runFor(5000);
    assert.equal(await txt(w, '.chrono'), arret);
    await w.click('.chrono');
    await w.getByText('Reprendre', { exact: true }).click();
    await r.page.clock.runFor(2000);
    rec = await storedRecord(r.page);
    assert.equal(rec.tasks.find((t) => t.id === 'ta').segments.length, 2);
    assert.equal((await notices(r.page)).length, 2, 'resuming notifies nothing');

    // Engage B from the picker: A is stopped and keeps its status; abandon B.
    await w.click('.titre');
    await w.locator('.lignes [data-t="tb"]').click();
    rec = await storedRecord(r.page);
    a = rec.tasks.find((t) => t.id === 'ta');
    assert.equal(a.status, 'doing');
    assert.ok(a.segments.every((s) => s[1]), 'A has no open segment');
    await w.click('.chrono');
    await w.getByText('Abandonner', { exact: true }).click();
    assert.equal(await txt(w, '.titre'), 'Pas de tâche définie');
    rec = await storedRecord(r.page);
    assert.equal(rec.tasks.find((t) => t.id === 'tb').status, 'doing', 'abandoning keeps the status');
    assert.equal(rec.hud.taskId, null);

    // Finish A: done, no other task in its place, nothing said.
    await w.click('.plus');
    await w.locator('.lignes [data-t="ta"]').click();
    await w.click('.chrono');
    await w.getByText('Terminer', { exact: true }).click();
    assert.equal(await txt(w, '.titre'), 'Pas de tâche définie');
    rec = await storedRecord(r.page);
    a = rec.tasks.find((t) => t.id === 'ta');
    assert.equal(a.status, 'done');
    assert.match(a.doneAt, /^\d{4}-\d\d-\d\dT.*Z$/);
    assert.equal(await w.locator('.hud').innerText().then((t) => /bravo|félicit/i.test(t)), false);
    await r.context.close();
  });

  test('a long picker: the first rows, the next ones at the end of the scroll, any row found by the search', async () => {
    const r = await open({ at: `${JOUR}T11:30:00+01:00`, record: record((x) => {
      for (let i = 0; i < 70; i++) x.tasks.push({ id: `n${i}`, createdAt: '2026-03-01T08:00:00.000Z', title: `Tâche ${i}`, projectId: '', status: 'todo', due: '', estimate: null, note: '' });
    }) });
    const w = await openFloating(r);
    await w.click('.plus');
    const lignes = () => w.locator('.lignes [data-t]').allTextContents();
    assert.equal((await lignes()).length, 30);
    assert.equal(await w.locator('.lignes [data-a="plusTaches"]').textContent(), 'Afficher la suite (42)');
    // The button itself (as a keyboard press gives it): a real click would first scroll it
    // into view, which already draws the next rows.
    await w.locator('.lignes [data-a="plusTaches"]').dispatchEvent('click');
    await w.waitForFunction(() => document.querySelectorAll('.lignes [data-t]').length === 60);
    // The last ones come at the end of the scroll.
    await w.locator('.panneau').evaluate((p) => { p.scrollTop = p.scrollHeight; });
    await w.waitForFunction(() => document.querySelectorAll('.lignes [data-t]').length === 72);
    const toutes = await lignes();
    assert.equal(toutes.length, 72, 'every open task reached, the done one left out');
    assert.deepEqual(toutes.slice(-2), ['Tâche 68', 'Tâche 69']);
    assert.equal(await w.locator('.lignes [data-a="plusTaches"]').count(), 0);
    await w.locator('.champ').fill('tâche 69');
    assert.deepEqual(await lignes(), ['Tâche 69'], 'the search looks beyond the rows drawn');
    await w.locator('.champ').fill('');
    assert.equal((await lignes()).length, 30, 'a new search starts again from the first rows');
    await w.locator('.lignes [data-t="n3"]').click();
    assert.equal(await txt(w, '.titre'), 'Tâche 3');
    await r.context.close();
  });

  test('menu: options, opacity and style cycles; folded and unfolded by the right click', async () => {
    const r = await open({ at: `${JOUR}T09:10:00+01:00` });
    const w = await openFloating(r);
    await w.click('.hud', { button: 'right' });
    const rows = await w.locator('.panneau .ligne').allTextContents();
    assert.deepEqual(rows.map((s) => s.replace('✓', ' ✓')), [
      'Replier', 'Changer de tâche', "Suivre l'agenda ✓", 'Décompte ✓', 'Notifications ✓', 'Son des notifications', 'Mode compact', 'Opacité · 90 %', 'Masquer le HUD',
    ]);
    await w.locator('.panneau .ligne', { hasText: 'Décompte' }).click();
    assert.equal(await txt(w, '.chrono'), '10:01', 'counting up from the block start');
    const opacites = [];
    for (let i = 0; i < 3; i++) {
      await w.locator('.panneau .ligne', { hasText: 'Opacité' }).click();
      opacites.push((await storedRecord(r.page)).hud.opacity);
    }
    assert.deepEqual(opacites, [100, 60, 70]);
    const fond = await w.evaluate(() => getComputedStyle(document.querySelector('.hud')).backgroundColor);
    assert.equal(fond, 'rgba(6, 6, 5, 0.7)');

    const styles = [];
    for (let i = 0; i < 4; i++) {
      await w.click('[data-a="style"]');
      styles.push((await storedRecord(r.page)).hud.style);
      if (i === 0) assert.equal(await r.page.locator('#toast').innerText(), 'HUD · Sobre');
      if (i === 2) await w.locator('.hud').screenshot({ path: 'tests/e2e/artifacts/hud-papier.png' });
    }
    assert.deepEqual(styles, ['sobre', 'terminal', 'papier', 'tactique']);

    await w.click('.pastille');
    assert.equal(await w.locator('.hud.replie').count(), 1);
    const taille = await w.locator('.hud').boundingBox();
    assert.deepEqual([taille.width, taille.height], [14, 14]);
    assert.equal(await w.evaluate(() => getComputedStyle(document.querySelector('.hud')).backgroundColor), 'rgb(255, 199, 0)', 'accent when there is a target');
    await w.click('.hud', { button: 'right' });
    assert.equal(await w.locator('.hud.replie').count(), 0);
    assert.equal(await w.locator('.panneau .ligne').first().innerText(), 'Replier', 'unfolded with the settings menu open');
    await r.context.close();
  });

  test('a detached block stays away until the next one; "Marquer fait" too; the window\'s own close', async () => {
    const long = 'Préparer la réunion trimestrielle du lundi';
    const r = await open({ at: `${JOUR}T09:40:00+01:00`, record: record((x) => { x.blocks[0].title = long; }) });
    const w = await openFloating(r);
    assert.equal(await txt(w, '.titre'), long.slice(0, 32));
    assert.equal(await w.locator('.titre').getAttribute('title'), long);
    await w.click('.chrono');
    assert.deepEqual(await w.locator('.panneau .ligne').allInnerTexts(), ['Marquer fait', 'Détacher ce créneau']);
    await w.getByText('Détacher ce créneau').click();
    assert.equal(await txt(w, '.titre'), 'Pas de tâche définie');
    assert.equal(await w.locator('.pastille.creuse').count(), 1);
    await r.page.clock.runFor(19 * 60 * 1000);
    assert.equal(await txt(w, '.titre'), 'Pas de tâche définie', 'still away at 09:59');
    await r.page.clock.runFor(60 * 1000);
    await w.waitForFunction(() => document.querySelector('.titre').textContent === 'Repas');
    await w.click('.chrono');
    await w.getByText('Marquer fait').click();
    assert.equal(await txt(w, '.titre'), 'Pas de tâche définie');
    const rec = await storedRecord(r.page);
    assert.deepEqual([rec.blocks.find((b) => b.id === 'b2').done, rec.hud.ignoreBloc], [true, 'b2']);
    await w.click('.pastille');
    assert.equal(await w.evaluate(() => getComputedStyle(document.querySelector('.hud')).backgroundColor), 'rgb(125, 125, 120)', 'folded without a target: the secondary colour');

    // The window's own close control ends the HUD but leaves it enabled.
    await w.close();
    await r.page.clock.runFor(10);
    await r.page.waitForFunction(() => !document.querySelector('#hud.on'));
    assert.equal(await r.page.evaluate(async () => (await import('/app/hud.js')).hudOuvert()), false);
    assert.equal((await storedRecord(r.page)).hud.enabled, true);
    await r.context.close();
  });
});

describe('fallback in the page', () => {
  test('without the facility: lower right corner, reason told', async () => {
    const r = await open({ at: `${JOUR}T09:55:30+01:00`, sansPip: true });
    await r.page.click('#hud');
    const hud = r.page.locator('#hudLocal .hud');
    await hud.waitFor();
    assert.equal(await r.page.locator('#toast').innerText(), "HUD affiché dans l'app · API Document Picture-in-Picture absente");
    const box = await r.page.locator('#hudLocal').boundingBox();
    const vp = r.page.viewportSize();
    assert.equal(Math.round(box.width), 340);
    assert.equal(Math.round(vp.width - box.x - box.width), 16);
    assert.equal(Math.round(vp.height - box.y - box.height), 16);
    // The HUD's sheet stays inside its container: the page's own buttons keep their look.
    assert.notEqual(await r.page.evaluate(() => getComputedStyle(document.querySelector('header button')).padding), '0px');
    // The notes panel closes by itself after 20 s when the note line is empty, not otherwise.
    await r.page.click('#hudLocal .cpt');
    assert.match(await r.page.locator('#hudLocal .panneau').innerText(), /^Rien de noté sur ce créneau\.\nCe qui te traverse/);
    await r.page.clock.runFor(19000);
    assert.equal(await r.page.locator('#hudLocal .panneau').count(), 1);
    await r.page.clock.runFor(1500);
    assert.equal(await r.page.locator('#hudLocal .panneau').count(), 0);

    await r.page.click('#hudLocal [data-a="note"]');
    for (const ch of '2n') {
      await r.page.keyboard.type(ch);
      await r.page.clock.runFor(1000);
    }
    assert.equal(await r.page.locator('#hudLocal [data-a="note"]').inputValue(), '2n');
    assert.equal(await r.page.locator('.tabs button.on').innerText(), 'Jour', 'typing reached no shortcut of the page');
    assert.equal(await r.page.locator('dialog[open]').count(), 0);
    await r.page.click('#hudLocal .cpt');
    await r.page.clock.runFor(25000);
    assert.equal(await r.page.locator('#hudLocal .panneau').count(), 1, 'with text in the field the panel stays');
    await r.page.click('#hudLocal [data-a="note"]');
    await r.page.keyboard.press('Escape');
    assert.equal(await r.page.locator('#hudLocal [data-a="note"]').inputValue(), '');
    assert.notEqual(await r.page.evaluate(() => document.activeElement?.getAttribute('data-a')), 'note', 'Escape leaves the field');
    await screenshot(r.page, 'hud-dans-la-page');
    await r.page.click('#hudLocal [data-a="masquer"]');
    assert.equal(await r.page.locator('#hudLocal, #hudLocalCSS').count(), 0);
    await r.context.close();
  });

  test('refused without a real click: the refusal is named', async () => {
    const r = await open({ at: `${JOUR}T09:55:30+01:00` });
    const avertis = [];
    r.page.on('console', (m) => { if (m.type() === 'warning') avertis.push(m.text()); });
    const raison = await r.page.evaluate(async () => {
      const m = await import('/app/hud.js');
      // The script runs with a gesture of its own: a popup uses it up first.
      window.open('about:blank', '_blank', 'popup')?.close();
      await m.ouvrirHUD();
      return m.raisonRepli();
    });
    assert.match(raison, /^NotAllowedError · /);
    assert.equal(await r.page.locator('#toast').innerText(), `HUD affiché dans l'app · ${raison}`);
    assert.equal(await r.page.locator('#hudLocal .hud').count(), 1);
    assert.ok(avertis.some((t) => t.startsWith('HUD flottant refusé :')), avertis.join('\n'));
    await r.context.close();
  });
});

describe('slot watch', () => {
  test('two pages of one browser: each transition notified once, the end before the beginning', async () => {
    const r = await open({ at: `${JOUR}T09:59:55+01:00`, record: record((x) => { x.hud.son = true; }) });
    const autre = await r.context.newPage();
    await autre.goto(bench.server.origin + '/');
    await autre.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, { timeout: 120000 });
    await autre.evaluate(noticesStandIn);
    await r.page.clock.runFor(1000);
    const meneurs = async () => [
      await r.page.evaluate(async () => (await import('/app/journee/veille.js')).veilleMeneuse()),
      await autre.evaluate(async () => (await import('/app/journee/veille.js')).veilleMeneuse()),
    ];
    assert.deepEqual((await meneurs()).sort(), [false, true], 'exactly one page speaks');
    await r.page.clock.runFor(10000);
    const tous = [...await notices(r.page), ...await notices(autre)];
    assert.deepEqual(tous, ['Créneau terminé | Compta · 09:00–10:00', 'Nouveau créneau | Repas · 10:00–11:00']);
    const brut = [...await r.page.evaluate(() => /** @type {any} */ (window).__notices), ...await autre.evaluate(() => /** @type {any} */ (window).__notices)];
    assert.deepEqual(brut.map((n) => [n.tag, n.silent, n.renotify]), [['kavelo-creneau', false, true], ['kavelo-creneau', false, true]]);

    // The speaking page goes away: the other one takes over, without repeating anything.
    const [premier] = await meneurs();
    const reste = premier ? autre : r.page;
    await (premier ? r.page : autre).close();
    await attendreQue(reste, async () => (await import('/app/journee/veille.js')).veilleMeneuse());
    const avant = (await notices(reste)).length;
    await reste.clock.runFor(60 * 60 * 1000);
    assert.deepEqual((await notices(reste)).slice(avant), ['Créneau terminé | Repas · 10:00–11:00']);
    await r.context.close();
  });
});
