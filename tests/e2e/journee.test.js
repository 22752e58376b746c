// The day bar and the day summary in chromium: what the bar shows of the day, where
// its clicks bring the grid, and the summary dialog with its copy to the clipboard.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, screenshot, axeViolations } from './harness.js';

const bench = perFile();

const K = '2026-06-03';
const DIX_HEURES = new Date('2026-06-03T10:00:00+02:00');
const CATS = [
  { id: 'travail', name: 'Travail', color: '#3b82f6' },
  { id: 'repas', name: 'Repas', color: '#f59e0b' },
  { id: 'sport', name: 'Sport', color: '#22c55e' },
  { id: 'bizarre', name: '<img src=x onerror=__piege()>Cat', color: '#8b5cf6' },
];

/** A full day: four blocks, five entries, a task done just after midnight, a journal with markup to drop. */
const JOUR = {
  cats: CATS,
  blocks: [
    { id: 'b1', date: K, start: 540, end: 600, catId: 'travail', title: 'Code', done: true },
    { id: 'b2', date: K, start: 720, end: 780, catId: 'repas', title: '', done: false },
    { id: 'b3', date: K, start: 840, end: 900, catId: 'sport', title: 'Course <script>', done: false },
    { id: 'b4', date: K, start: 1000, end: 1030, catId: 'bizarre', title: '', done: false },
    { id: 'h1', date: '2026-06-02', start: 480, end: 840, catId: 'travail', title: 'Hier', done: false },
  ],
  events: [
    { id: 'e1', date: K, time: 570, kind: 'fait', text: 'module fini', blockId: 'b1' },
    { id: 'e2', date: K, time: 555, kind: 'note', text: 'idée' },
    { id: 'e3', date: K, time: 660, kind: 'manque', text: 'sauté la séance' },
    { id: 'e4', date: K, time: 1200, kind: 'video', text: 'Conférence', url: 'https://www.youtube.com/watch?v=x' },
    { id: 'e5', date: K, time: 1210, kind: 'video', text: 'Piège', url: 'javascript:__piege()' },
  ],
  tasks: [{
    id: 't1', createdAt: '2026-06-01T08:00:00.000Z', title: '<b>Rapport</b> & co', projectId: '', status: 'done',
    due: '', estimate: 1, note: '', doneAt: new Date('2026-06-03T00:30:00+02:00').toISOString(),
  }],
  journal: { [K]: '<p><b>Bonne</b> journée</p><ul><li>un</li><li>deux</li></ul><img src="http://kavelo.test/j.png" onerror="__piege()">' },
  settings: { pleines24h: true, pxPerHour: 80 },
};

const COPIE = [
  'KAVELO · mercredi 3 juin',
  '',
  'Temps posé : 3h30',
  '',
  '09:00  Code ✓   (09:00–10:00 · 1h)',
  '      09:15  · idée',
  '      09:30  · module fini',
  '      11:00  · sauté la séance',
  '',
  '12:00  Repas   (12:00–13:00 · 1h)',
  '',
  '14:00  Course <script>   (14:00–15:00 · 1h)',
  '',
  '16:40  <img src=x onerror=__piege()>Cat   (16:40–17:10 · 30 min)',
  '      20:00  · Conférence',
  '      20:10  · Piège',
  '',
  "Ce qui s'est mis en travers :",
  '  – sauté la séance',
  '',
  'Bonne journée',
  'un',
  'deux',
].join('\n');

/**
 * The application on a record, with a trap for anything that would run and a list of
 * the outside requests the page attempts.
 * @param {Parameters<typeof openApp>[2]} o
 */
async function ouvrir(o) {
  const app = await openApp(bench.browser, bench.server.origin, o);
  const requetes = /** @type {string[]} */ ([]);
  app.page.on('request', (r) => { if (!r.url().startsWith(bench.server.origin)) requetes.push(r.url()); });
  await app.page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__coups = 0;
    w.__piege = () => { w.__coups++; };
  });
  return { ...app, requetes };
}

/** @param {import('playwright-core').Page} page */
const barre = (page) => page.evaluate(() => {
  const piste = /** @type {HTMLElement} */ (document.querySelector('#dbTrack'));
  const r = piste.getBoundingClientRect();
  /** Position of an element's centre (or of its right edge) along the track, 0..1. @param {Element | null} el @param {boolean} [droite] */
  const part = (el, droite = false) => {
    if (!el) return null;
    const e = el.getBoundingClientRect();
    return Math.round(((droite ? e.right : e.left + e.width / 2) - r.left - piste.clientLeft) / piste.clientWidth * 10000) / 10000;
  };
  return {
    titre: document.querySelector('#dayBar .t').textContent,
    meta: document.querySelector('#dayBar .m').textContent,
    gras: [...document.querySelectorAll('#dayBar .m b')].map((b) => b.textContent),
    boutons: [...document.querySelectorAll('#dayBar .db-head button')].map((b) => `${b.id} ${b.textContent}`),
    maintenant: part(document.querySelector('.db-now')),
    ecoule: part(document.querySelector('.db-elapsed'), true),
    segments: [...document.querySelectorAll('.db-seg')].map((s) => `${s.getAttribute('title')}${s.classList.contains('todo') ? ' (à faire)' : ''}`),
    etiquettes: [...document.querySelectorAll('.db-scale span')].map((s) => s.textContent),
  };
});

/** @param {import('playwright-core').Page} page */
const defilement = (page) => page.$eval('#gridwrap', (w) => ({ haut: w.scrollTop, hauteur: w.clientHeight, max: w.scrollHeight - w.clientHeight }));

describe('the day bar', () => {
  test('today: the summary line, the present marked, time passed shaded, blocks finished or to do', async () => {
    const { context, page, errors } = await ouvrir({ record: JOUR, clock: DIX_HEURES });
    const b = await barre(page);
    assert.equal(b.titre, "Aujourd'hui");
    assert.equal(b.meta, 'Il est 10:00 · 10h écoulées, 14h devant toi · 3h30 de posé');
    assert.deepEqual(b.gras, ['10:00', '10h', '14h', '3h30']);
    assert.deepEqual(b.boutons, ['dbResume Résumé', 'dbJump Aller à maintenant']);
    assert.ok(Math.abs(b.maintenant - 600 / 1440) < 0.002, `marker at ${b.maintenant}`);
    assert.ok(Math.abs(b.ecoule - 600 / 1440) < 0.002, `shade up to ${b.ecoule}`);
    assert.deepEqual(b.segments, [
      'Code · 09:00–10:00', 'Repas · 12:00–13:00 (à faire)', 'Course <script> · 14:00–15:00 (à faire)', '<img src=x onerror=__piege()>Cat · 16:40–17:10 (à faire)',
    ]);
    assert.deepEqual(b.etiquettes, ['00h', '02h', '04h', '06h', '08h', '10h', '12h', '14h', '16h', '18h', '20h', '22h', '24h']);
    const hauteurPiste = await page.$eval('#dbTrack', (p) => p.getBoundingClientRect().height);
    assert.equal(hauteurPiste, 26);

    // Every minute the shell redraws the day: the marker follows, and a button reached
    // from the keyboard keeps the focus.
    await page.focus('#dbJump');
    await page.clock.runFor(60000);
    const apres = await barre(page);
    assert.match(apres.meta, /^Il est 10:01 · 10h01 écoulées, 13h59 devant toi/);
    assert.ok(Math.abs(apres.maintenant - 601 / 1440) < 0.002);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'dbJump');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a look at it, in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      const { context, page } = await ouvrir({ record: { ...JOUR, settings: { ...JOUR.settings, theme } }, clock: DIX_HEURES });
      await page.click('#dbJump');
      await screenshot(page, `barre-du-jour-${theme}`);
      const coul = await page.$eval('.db-now', (n) => getComputedStyle(n).backgroundColor);
      const danger = await page.evaluate(() => {
        const p = document.createElement('i');
        p.style.color = 'var(--danger)';
        document.body.append(p);
        return getComputedStyle(p).color;
      });
      assert.equal(coul, danger, `${theme}: the marker is drawn in the danger colour`);
      assert.deepEqual(await axeViolations(page), [], theme);
      await page.click('#dbResume');
      assert.deepEqual(await axeViolations(page), [], `${theme}, summary`);
      await context.close();
    }
  });

  test('a click on the track brings the time clicked a third of the way down the grid', async () => {
    const { context, page } = await ouvrir({ record: JOUR, clock: DIX_HEURES });
    const piste = await page.$eval('#dbTrack', (p) => {
      const r = p.getBoundingClientRect();
      return { x: r.left + p.clientLeft, y: r.top + r.height / 2, l: p.clientWidth };
    });
    // The last click asks for more than the grid can scroll: it stops at its bottom.
    for (const [part, minute] of [[0.5, 720], [0.65, 936], [0.25, 360], [0.01, 14.4], [0.99, 1425.6]]) {
      await page.mouse.click(piste.x + part * piste.l, piste.y);
      const { haut, hauteur, max } = await defilement(page);
      const attendu = Math.min(max, Math.max(0, (minute * 80) / 60 - hauteur / 3));
      assert.ok(Math.abs(haut - attendu) <= 1.5, `${minute}: scrolled to ${haut}, expected ${attendu}`);
    }
    // Clicks on the head, outside its buttons, move nothing.
    const avant = (await defilement(page)).haut;
    await page.click('#dayBar .m');
    assert.equal((await defilement(page)).haut, avant);
    await context.close();
  });

  test('"Aller à maintenant" centres the present; another day starts at the top and has no marker', async () => {
    const { context, page } = await ouvrir({ record: JOUR, clock: DIX_HEURES });
    assert.equal((await defilement(page)).haut, 0, 'the grid opens at the top of the day');
    await page.click('#dbJump');
    const { haut, hauteur } = await defilement(page);
    assert.ok(Math.abs(haut - (800 - hauteur / 3)) <= 1, `scrolled to ${haut}`);

    await page.keyboard.press('ArrowRight');
    let b = await barre(page);
    assert.equal((await defilement(page)).haut, 0, 'a new day brings the grid back to its start');
    assert.deepEqual([b.titre, b.meta, b.boutons, b.maintenant, b.ecoule], ['jeudi 4 juin', 'journée vide', ['dbResume Résumé'], null, null]);

    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    b = await barre(page);
    assert.deepEqual([b.titre, b.meta, b.gras, b.segments], ['mardi 2 juin', '6h sur 24h · 25 % de la journée', ['6h', '25 %'], ['Hier · 08:00–14:00']]);
    await context.close();
  });

  test('today before the hours shown: where the day begins, and no marker', async () => {
    const { context, page } = await ouvrir({
      record: { blocks: [], settings: { pleines24h: true, dayStart: 6 } },
      clock: new Date('2026-06-03T02:00:00+02:00'),
    });
    const b = await barre(page);
    assert.deepEqual([b.meta, b.boutons, b.maintenant, b.ecoule], ['Il est 02:00 · la journée affichée commence à 06:00 · rien de posé', ['dbResume Résumé'], null, null]);
    assert.deepEqual(b.etiquettes, ['06h', '08h', '10h', '12h', '14h', '16h', '18h', '20h', '22h', '24h']);
    await context.close();
  });
});

/** @param {import('playwright-core').Page} page */
const dialogue = (page) => page.evaluate(() => {
  const d = document.querySelector('#rsDialog');
  if (!d) return null;
  const texte = (/** @type {string} */ s) => [...d.querySelectorAll(s)].map((e) => e.textContent.trim());
  return {
    modal: d.matches(':modal'),
    titre: d.querySelector('.dlg-h').textContent,
    chiffres: [...d.querySelectorAll('.rs-kpi')].map((k) => [...k.children].map((c) => c.textContent).join(' | ')),
    fil: [...d.querySelectorAll('#rsFil > *')].map((e) => `${e.classList.contains('dedans') ? '  ' : ''}${e.textContent}`),
    travers: texte('#rsTravers > *'),
    autres: texte('#rsAutres > *'),
    journal: d.querySelector('#rsJournal').innerHTML,
    liens: [...d.querySelectorAll('a')].map((a) => `${a.textContent} ${a.getAttribute('href')} ${a.target} ${a.rel}`),
    etrangers: d.querySelectorAll('img, script, svg, iframe, [onerror]').length,
  };
});

describe('the day summary', () => {
  test('opened from the bar for the day shown: figures, thread, what got in the way, the rest, the journal', async () => {
    const { context, page, errors, requetes } = await ouvrir({ record: JOUR, clock: DIX_HEURES });
    await page.click('#dbResume');
    const d = await dialogue(page);
    assert.equal(d.modal, true);
    assert.equal(d.titre, 'Résumé · mercredi 3 juin');
    assert.deepEqual(d.chiffres, [
      'Temps posé | 3h30 | 4 bloc(s)', 'Notes prises | 5 | 1 faits · 1 manqués', 'Tâches terminées | 1 | <b>Rapport</b> & co',
      'Décisions | 0 | —', 'Dominante | Travail | 1h',
    ]);
    assert.deepEqual(d.fil, [
      '09:00Code ✓09:00–10:00 · 1h', '09:15idée', '  09:30module fini', '11:00sauté la séance', '12:00Repas12:00–13:00 · 1h',
      '14:00Course <script>14:00–15:00 · 1h', '16:40<img src=x onerror=__piege()>Cat16:40–17:10 · 30 min', '20:00Conférence', '20:10Piège',
    ]);
    assert.deepEqual(d.travers, ['11:00sauté la séance']);
    assert.deepEqual(d.autres, ['Vidéos regardées', '20:00Conférence', '20:10Piège', 'Notes libres', '09:15idée']);
    assert.equal(d.journal, '<div class="report"><div class="ed-rendu"><p><b>Bonne</b> journée</p><ul><li>un</li><li>deux</li></ul></div></div>');
    // Only the safe address became a link, twice (thread and rest), opening apart.
    assert.deepEqual(d.liens, Array(2).fill('Conférence https://www.youtube.com/watch?v=x _blank noopener noreferrer'));
    assert.equal(d.etrangers, 0);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__coups), 0);
    assert.deepEqual(requetes, []);
    assert.deepEqual(errors, []);
    await page.evaluate(() => document.querySelector('#rsDialog .dlg-b').scrollTo(0, 0));
    await screenshot(page, 'resume');
    await context.close();
  });

  test('another day shown, an empty day: each section says so; Fermer and Escape remove the dialog', async () => {
    const { context, page } = await ouvrir({ record: JOUR, clock: DIX_HEURES });
    await page.keyboard.press('ArrowRight');
    await page.click('#dbResume');
    const d = await dialogue(page);
    assert.equal(d.titre, 'Résumé · jeudi 4 juin');
    assert.deepEqual(d.chiffres, ['Temps posé | — | 0 bloc(s)', 'Notes prises | 0 | 0 faits · 0 manqués', 'Tâches terminées | 0 | —', 'Décisions | 0 | —', 'Dominante | — | ']);
    assert.deepEqual(d.fil, ['Rien de posé ni de noté ce jour-là.']);
    assert.deepEqual(d.travers, ["Rien noté comme manqué. Ça ne veut pas dire que rien n'a coincé : c'est le bouton « Manqué » de la capture rapide qui remplit cet encart."]);
    assert.deepEqual(d.autres, ["Rien d'autre."]);
    assert.equal(d.journal, '<div class="empty">Pas de journal ce jour-là.</div>');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await page.click('#dbResume');
    await page.click('#rsFermer');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    // With the dialog gone, the keys are the shell's again.
    await page.keyboard.press('ArrowLeft');
    assert.equal((await barre(page)).titre, "Aujourd'hui");
    await context.close();
  });

  test('"Copier en texte" puts the plain-text summary on the clipboard', async () => {
    const { context, page } = await ouvrir({ record: JOUR, clock: DIX_HEURES, contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await page.click('#dbResume');
    await page.click('#rsCopier');
    await page.waitForFunction(() => document.querySelector('.rs-etat').textContent !== '');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), COPIE);
    assert.equal(await page.textContent('.rs-etat'), 'Résumé copié');
    assert.equal(await page.textContent('#toast'), 'Résumé copié');
    await context.close();
  });

  test('a refused copy says so, and the dialog stays open', async () => {
    const { context, page } = await ouvrir({ record: JOUR, clock: DIX_HEURES });
    await page.evaluate(() => {
      Object.defineProperty(navigator.clipboard, 'writeText', { value: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) });
    });
    await page.click('#dbResume');
    await page.click('#rsCopier');
    await page.waitForFunction(() => document.querySelector('.rs-etat').textContent !== '');
    assert.equal(await page.textContent('.rs-etat'), 'Copie refusée');
    assert.equal(await page.textContent('#toast'), 'Copie refusée');
    assert.equal((await dialogue(page))?.modal, true);
    await context.close();
  });
});
