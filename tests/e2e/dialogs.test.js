// The form dialog builder and the object dialogs, driven in chromium by keyboard and
// pointer as a person would: values read back, keys, refusals, and what each dialog
// writes, detaches or removes in the stored record.

import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot } from './harness.js';
import { paris, horlogeFigee } from './banc.js';

const bench = perFile();

/** @param {Parameters<typeof openApp>[2]} [o] */
const open = (o) => openApp(bench.browser, bench.server.origin, o);

/**
 * Opens a builder dialog in the page. Handlers log what they receive in window.__log;
 * `refuse` makes the save handler return false, `boom` makes it throw.
 * @param {import('playwright-core').Page} page @param {object} desc
 */
const builder = (page, desc) => page.evaluate(async (desc) => {
  const { formDialog, erreur } = await import('/app/kit/formulaire.js');
  const w = /** @type {any} */ (window);
  w.__log = [];
  const copie = (/** @type {any} */ v) => JSON.parse(JSON.stringify(v));
  formDialog({
    ...desc,
    onSave: (v, dlg) => {
      w.__log.push(['save', copie(v)]);
      if (desc.boom) throw new Error('disque absent');
      if (desc.refuse) {
        erreur(dlg, 'Refusé pour la forme');
        return false;
      }
      return undefined;
    },
    onDelete: desc.avecSuppression ? (v) => { w.__log.push(['del', copie(v)]); return false; } : undefined,
    extra: (desc.extras || []).map((label) => ({ label, run: (v) => w.__log.push([label, copie(v)]) })),
  });
}, desc);

/** @param {import('playwright-core').Page} page */
const log = (page) => page.evaluate(() => /** @type {any} */ (window).__log);
/** @param {import('playwright-core').Page} page */
const dialogs = (page) => page.evaluate(() => document.querySelectorAll('dialog').length);

const TOUS = {
  title: 'Tous les champs',
  values: { t: 'bonjour', n: 2, s: 'z', c: 2, g: true, e: 4, passe: { x: 1 }, h: 570, fin: '24:00', d: '2026-06-03', note: '\nligne' },
  fields: [
    { k: 't', label: 'Texte', list: ['a', 'b', 'a'] },
    { row: [{ k: 'h', label: 'Début', type: 'time', step: 300 }, { k: 'fin', label: 'Fin', type: 'time', step: 300 }] },
    { k: 'u', label: 'Adresse', type: 'url' },
    { k: 'd', label: 'Date', type: 'date' },
    { k: 'n', label: 'Nombre', type: 'number', step: 0.5, min: 0 },
    { k: 'vide', label: 'Vide', type: 'number' },
    { k: 's', label: 'Liste', type: 'select', options: [{ v: 'a', label: 'A' }, { v: 'b', label: 'B' }] },
    { k: 'c', label: 'Puces', type: 'chips', options: [{ v: 1, label: 'Un', color: '#ff0000' }, { v: 2, label: 'Deux' }] },
    { k: 'g', label: 'Segments', type: 'seg', options: [{ v: false, label: 'Non' }, { v: true, label: 'Oui' }] },
    { k: 'e', label: 'Échelle', type: 'scale5' },
    { k: 'note', label: 'Note', type: 'textarea' },
    { k: 'mel', label: 'Courriel', type: 'email' },
  ],
};

describe('form dialog builder', () => {
  // The builder's dialogs leave nothing behind them: one page serves every case.
  /** @type {Awaited<ReturnType<typeof open>>} */
  let app;
  before(async () => { app = await open(); });
  after(async () => {
    assert.deepEqual(app.errors, []);
    await app.context.close();
  });
  beforeEach(() => app.page.evaluate(() => {
    for (const d of document.querySelectorAll('dialog')) d.remove();
  }));
  test('every field type reads back as it should', async () => {
    const { page } = app;
    await builder(page, TOUS);
    const d = page.locator('dialog');
    assert.equal(await d.locator('#f_h').inputValue(), '09:30', 'a number of minutes shows as HH:MM');
    assert.equal(await d.locator('#f_fin').inputValue(), '24:00', 'a time field holds the end of the day');
    assert.equal(await d.locator('#f_note').inputValue(), '\nligne', 'a leading line break survives');
    assert.equal(await d.locator('#f_s').inputValue(), 'a', 'a select whose value matches nothing shows its first option');
    assert.deepEqual(await d.locator('#dl_t option').evaluateAll((os) => os.map((x) => x.getAttribute('value'))), ['a', 'b']);
    assert.equal(await d.locator('.chip.on').textContent(), 'Deux', 'the option matching the value as text is selected');
    assert.equal(await d.locator('.chip.on').getAttribute('aria-pressed'), 'true');
    assert.equal(await d.locator('#f_mel').getAttribute('type'), 'email');
    await d.locator('.chip', { hasText: 'Un' }).click();
    await d.locator('.seg button', { hasText: 'Non' }).click();
    await d.locator('.scale5 button', { hasText: '4' }).click();
    await d.locator('#f_n').fill('1.5');
    await d.locator('#f_h').fill('7h05');
    await d.locator('#f_u').fill('https://exemple.fr/');
    await d.locator('#f_s').selectOption('b');
    await d.locator('#f_t').click();
    await page.keyboard.press('Enter');
    assert.equal(await dialogs(page), 0, 'Enter in a single-line field saves and closes');
    const [[quoi, v]] = await log(page);
    assert.equal(quoi, 'save');
    assert.deepEqual(v, {
      t: 'bonjour', n: 1.5, vide: null, s: 'b', c: '1', g: 'false', e: null, passe: { x: 1 }, h: '07:05', fin: '24:00',
      d: '2026-06-03', note: '\nligne', u: 'https://exemple.fr/', mel: '',
    });
  });

  test('untouched composites keep their initial value, even one matching no option', async () => {
    const { page } = app;
    await builder(page, {
      title: 'Rien touché',
      values: { c: 'ailleurs', e: 3 },
      fields: [{ k: 'c', type: 'chips', options: [{ v: 'a', label: 'A' }] }, { k: 'e', type: 'scale5' }],
    });
    assert.equal(await page.locator('dialog .chip.on').count(), 0);
    await page.click('dialog [data-a="save"]');
    assert.deepEqual((await log(page))[0][1], { c: 'ailleurs', e: 3 });
  });

  test('Enter inside a multi-line text adds a line; Escape closes and removes without a handler', async () => {
    const { page } = app;
    await builder(page, { title: 'Note', fields: [{ k: 'note', type: 'textarea' }] });
    await page.locator('#f_note').click();
    await page.keyboard.type('un');
    await page.keyboard.press('Enter');
    await page.keyboard.type('deux');
    assert.equal(await page.locator('#f_note').inputValue(), 'un\ndeux');
    assert.equal(await dialogs(page), 1);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    assert.deepEqual(await log(page), []);
  });

  test('a handler returning false keeps the dialog open with its line; a failure is told there too', async () => {
    const { page } = app;
    await builder(page, { title: 'Refus', refuse: true, fields: [{ k: 't' }] });
    await page.locator('#f_t').fill('gardé');
    await page.keyboard.press('Enter');
    assert.equal(await dialogs(page), 1);
    assert.equal(await page.locator('dialog .dlg-err').textContent(), 'Refusé pour la forme');
    assert.ok(await page.locator('dialog .dlg-err').isVisible());
    assert.equal(await page.locator('#f_t').inputValue(), 'gardé', 'the values stay as typed');
    await page.click('dialog [data-a="cancel"]');
    await builder(page, { title: 'Panne', boom: true, fields: [{ k: 't' }] });
    await page.click('dialog [data-a="save"]');
    assert.equal(await dialogs(page), 1);
    assert.equal(await page.locator('dialog .dlg-err').textContent(), 'Pas enregistré : disque absent');
  });

  test('an unreadable time refuses the save and names the field; arrows step the time', async () => {
    const { page } = app;
    await builder(page, { title: 'Heure', values: { h: '23:55' }, fields: [{ k: 'h', label: 'Début', type: 'time', step: 300 }] });
    const h = page.locator('#f_h');
    await h.focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await h.inputValue(), '24:00');
    await page.keyboard.press('ArrowUp');
    assert.equal(await h.inputValue(), '24:00', 'never past the end of the day');
    await h.fill('09:07');
    await page.keyboard.press('ArrowDown');
    assert.equal(await h.inputValue(), '09:05', 'the arrows land on the step');
    for (const bad of ['25:00', '24:30', '9:75', 'midi']) {
      await h.fill(bad);
      await page.keyboard.press('Enter');
      assert.equal(await dialogs(page), 1, bad);
      assert.match(await page.locator('dialog .dlg-err').textContent(), /« Début » : heure illisible/);
    }
    assert.deepEqual(await log(page), []);
    await h.fill('');
    await page.keyboard.press('Enter');
    assert.deepEqual(await log(page), [['save', { h: '' }]], 'an empty time reads as empty');
  });

  test('footer order, delete and extra buttons', async () => {
    const { page } = app;
    await builder(page, { title: 'Pied', avecSuppression: true, deleteLabel: 'La tuer', extras: ['Dupliquer →'], saveLabel: 'Replanifier', values: { k: 1, h: '10:00' }, fields: [{ k: 't' }, { k: 'h', type: 'time' }] });
    const ordre = await page.locator('dialog .dlg-f > *').evaluateAll((xs) => xs.map((x) => x.getAttribute('data-a') || x.className));
    assert.deepEqual(ordre, ['del', 'x0', 'spacer', 'cancel', 'save']);
    assert.equal(await page.locator('dialog [data-a="save"]').textContent(), 'Replanifier');
    await page.locator('#f_t').fill('x');
    await page.locator('#f_h').fill('midi');
    await page.click('dialog [data-a="del"]');
    assert.equal(await dialogs(page), 0, 'delete closes whatever its handler returned, and whatever is typed');
    assert.deepEqual(await log(page), [['del', { k: 1, h: '10:00', t: 'x' }]]);
    await builder(page, { title: 'Pied', extras: ['Dupliquer →'], fields: [{ k: 't' }] });
    await page.locator('#f_t').fill('y');
    await page.getByRole('button', { name: 'Dupliquer →' }).click();
    assert.equal(await dialogs(page), 0);
    assert.deepEqual(await log(page), [['Dupliquer →', { t: 'y' }]]);
  });

  test('the first field takes the focus 30 ms after opening; the shell keys stay quiet meanwhile', async () => {
    const { context, page } = await horlogeFigee(open, paris('2026-06-03T10:00'));
    await builder(page, { title: 'Focus', fields: [{ k: 'g', type: 'seg', options: [{ v: 'a', label: 'A' }] }, { k: 'ro', type: 'textarea', readonly: true }, { k: 't' }] });
    const actif = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    assert.notEqual(await actif(), 'f_t');
    await page.clock.runFor(29);
    assert.notEqual(await actif(), 'f_t');
    await page.clock.runFor(1);
    assert.equal(await actif(), 'f_t', 'the first input that can be typed in, after 30 ms');
    await page.keyboard.press('n');
    assert.equal(await page.locator('#f_t').inputValue(), 'n');
    assert.equal(await dialogs(page), 1, 'N typed in a dialog opens nothing else');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await builder(page, { title: 'Déjà ailleurs', fields: [{ k: 't' }, { k: 'note', type: 'textarea' }] });
    await page.click('#f_note');
    await page.clock.runFor(30);
    assert.equal(await actif(), 'f_note', 'a field chosen before the 30 ms keeps the focus');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    // Text selected to be typed over before the 30 ms (as a quick person, or a slow machine, does it).
    await builder(page, { title: 'Par-dessus', values: { t: 'ancien' }, fields: [{ k: 't' }] });
    await page.evaluate(() => {
      const el = /** @type {HTMLInputElement} */ (document.querySelector('#f_t'));
      if (document.activeElement !== el) el.focus();
      el.select();
    });
    await page.clock.runFor(30);
    await page.keyboard.insertText('neuf');
    assert.equal(await page.locator('#f_t').inputValue(), 'neuf', 'typed over, not added after');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await builder(page, { title: 'Flèches', values: { h: '09:00' }, fields: [{ k: 'h', type: 'time', step: 300 }] });
    await page.keyboard.press('ArrowUp');
    await page.evaluate(() => /** @type {HTMLInputElement} */ (document.querySelector('#f_h')).setSelectionRange(0, 0));
    await page.clock.runFor(30);
    assert.equal(await page.evaluate(() => /** @type {HTMLInputElement} */ (document.querySelector('#f_h')).selectionEnd), 0, 'a key pressed already: the caret is left where it is');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    // A body tall enough to scroll, and words typed at once, before the 30 ms.
    await builder(page, { title: 'Long', fields: Array.from({ length: 16 }, (_, i) => ({ k: `c${i}`, label: `Champ ${i}` })) });
    assert.ok(await page.evaluate(() => { const b = /** @type {HTMLElement} */ (document.querySelector('dialog .dlg-b')); return b.scrollHeight > b.clientHeight; }), 'the body scrolls');
    await page.keyboard.type('Écrit tout de suite');
    assert.equal(await page.locator('#f_c0').inputValue(), 'Écrit tout de suite', 'nothing typed is lost');
    await context.close();
  });

  test('markup in values, labels and options stays text', async () => {
    const { page } = app;
    const piege = '<img src=x onerror="window.__pwned=1">"\'&';
    await builder(page, {
      title: piege,
      values: { t: piege, s: piege },
      fields: [{ k: 't', label: piege, placeholder: piege, list: [piege] }, { k: 's', type: 'select', options: [{ v: piege, label: piege }] }, { k: 'c', type: 'chips', options: [{ v: piege, label: piege, color: 'red;background:url(x)' }] }],
    });
    assert.equal(await page.locator('dialog .dlg-h').textContent(), piege);
    assert.equal(await page.locator('#f_t').inputValue(), piege);
    assert.equal(await page.locator('dialog label').textContent(), piege);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__pwned), undefined);
    assert.equal(await page.locator('dialog img').count(), 0);
    await page.click('dialog [data-a="save"]');
    assert.equal((await log(page))[0][1].s, piege);
  });
});

/**
 * Calls an open-function of the dialogs module on a record looked up in the page.
 * @param {import('playwright-core').Page} page @param {string} fn @param {string | null} list @param {string | null} id
 */
const ouvrir = (page, fn, list, id, presets) => page.evaluate(async ({ fn, list, id, presets }) => {
  const store = await import('/app/store.js');
  const dialogs = /** @type {any} */ (await import('/app/dialogs.js'));
  const rec = list && id ? /** @type {any} */ (store.db)[list].find((x) => x.id === id) : null;
  dialogs[fn](rec, presets);
}, { fn, list, id, presets });

/** Answers the next confirmation box. @param {import('playwright-core').Page} page @param {boolean} oui */
function repondre(page, oui) {
  /** @type {string[]} */
  const questions = [];
  page.once('dialog', (d) => {
    questions.push(d.message());
    oui ? d.accept() : d.dismiss();
  });
  return questions;
}

const save = (page) => page.click('dialog [data-a="save"]');
const del = (page) => page.click('dialog [data-a="del"]');
const ferme = (page) => page.waitForFunction(() => !document.querySelector('dialog'));

describe('trackers', () => {
  test('a new tracker needs a name, takes the defaults, and refuses a colour it cannot read', async () => {
    const { context, page, errors } = await open({ record: { blocks: [], trackers: [], settings: { pleines24h: true } } });
    await ouvrir(page, 'openTracker', null, null);
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Nouveau suivi');
    assert.equal(await page.locator('#f_emoji').inputValue(), '⭐');
    await save(page);
    assert.equal(await dialogs(page), 1, 'no name, no tracker');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'f_name');
    await page.keyboard.type('  Méditation ');
    await page.locator('#f_emoji').fill('');
    await page.locator('#f_color').fill('bleu');
    await save(page);
    assert.equal(await page.locator('dialog .dlg-err').textContent(), 'Couleur : écris-la en hexadécimal, comme #6ea8fe.');
    await page.locator('#f_color').fill('');
    await page.locator('dialog .seg button', { hasText: 'Compteur' }).click();
    await save(page);
    await ferme(page);
    const [t] = (await storedRecord(page)).trackers;
    assert.match(t.id, /^[0-9a-z]{8}$/);
    assert.deepEqual({ ...t, id: 'x' }, { id: 'x', emoji: '⭐', name: 'Méditation', kind: 'count', unit: '', target: null, step: 1, color: '#6ea8fe' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('editing keeps the id and history; deleting asks, and takes the history only when confirmed', async () => {
    const tlog = { '2026-06-01': { eau: 3, cafe: 1 }, '2026-06-02': { eau: 5 } };
    const { context, page } = await open({ record: { blocks: [], tlog, settings: { pleines24h: true } } });
    await ouvrir(page, 'openTracker', 'trackers', 'eau');
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Modifier le suivi');
    assert.equal(await page.locator('#f_target').inputValue(), '8');
    await page.locator('#f_target').fill('');
    await page.locator('#f_color').fill('#ABC');
    await page.locator('#f_name').press('Enter');
    await ferme(page);
    let rec = await storedRecord(page);
    const eau = rec.trackers.find((t) => t.id === 'eau');
    assert.equal(eau.target, null);
    assert.equal(eau.color, '#aabbcc');
    assert.equal(eau.colorDark, '#3987e5', 'the dark-theme colour is left as it was');
    assert.deepEqual(rec.tlog, tlog);

    await ouvrir(page, 'openTracker', 'trackers', 'eau');
    const q = repondre(page, false);
    await del(page);
    await ferme(page);
    assert.deepEqual(q, ['Supprimer « Eau » ? Son historique part avec.']);
    rec = await storedRecord(page);
    assert.ok(rec.trackers.some((t) => t.id === 'eau'));
    assert.deepEqual(rec.tlog, tlog);

    await ouvrir(page, 'openTracker', 'trackers', 'eau');
    repondre(page, true);
    await del(page);
    await ferme(page);
    rec = await storedRecord(page);
    assert.ok(!rec.trackers.some((t) => t.id === 'eau'));
    assert.deepEqual(rec.tlog, { '2026-06-01': { cafe: 1 }, '2026-06-02': {} });
    await context.close();
  });
});

describe('routines', () => {
  test('steps are required first, then the name; reordered steps keep their ids and ticks', async () => {
    const routines = [{ id: 'matin', name: 'Matin', emoji: '🌅', steps: [{ id: 'a1', label: 'Dents' }, { id: 'b2', label: 'Douche' }] }];
    const routineLog = { '2026-06-01': { matin: { a1: true, b2: true } } };
    const { context, page } = await open({ record: { blocks: [], routines, routineLog, settings: { pleines24h: true } } });
    await ouvrir(page, 'openRoutine', null, null);
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Nouvelle routine');
    await page.locator('#f_name').fill('Soir');
    await save(page);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'f_stepsText', 'an empty step list refuses first');
    await page.locator('#f_name').fill('');
    await page.locator('#f_stepsText').fill('Lire\n\n  Dormir ');
    await save(page);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'f_name');
    await page.locator('#f_name').fill('Soir');
    await page.locator('#f_emoji').fill('');
    await save(page);
    await ferme(page);
    let rec = await storedRecord(page);
    const soir = rec.routines[1];
    assert.equal(soir.name, 'Soir');
    assert.equal(soir.emoji, '🔁');
    assert.deepEqual(soir.steps.map((s) => s.label), ['Lire', 'Dormir']);

    await ouvrir(page, 'openRoutine', 'routines', 'matin');
    assert.equal(await page.locator('#f_stepsText').inputValue(), 'Dents\nDouche');
    await page.locator('#f_stepsText').fill('Douche\nDents\nPrier');
    await save(page);
    await ferme(page);
    rec = await storedRecord(page);
    assert.deepEqual(rec.routines[0].steps.slice(0, 2), [{ id: 'b2', label: 'Douche' }, { id: 'a1', label: 'Dents' }]);
    assert.equal(rec.routines[0].steps[2].label, 'Prier');
    assert.deepEqual(rec.routineLog, routineLog);

    await ouvrir(page, 'openRoutine', 'routines', 'matin');
    await page.locator('#f_stepsText').fill('  \n ');
    await save(page);
    assert.equal(await dialogs(page), 1, 'an emptied step list refuses the save');
    const q = repondre(page, true);
    await del(page);
    await ferme(page);
    assert.deepEqual(q, ['Supprimer « Matin » ? Son historique de cases cochées part avec.']);
    rec = await storedRecord(page);
    assert.deepEqual(rec.routines.map((r) => r.name), ['Soir']);
    assert.deepEqual(rec.routineLog, { '2026-06-01': {} });
    await context.close();
  });
});

/** Waits for the focus in the dialog's first field. @param {import('playwright-core').Page} page */
const pret = (page) => page.waitForFunction(() => document.activeElement?.closest('dialog .dlg-b') && document.activeElement.matches('input, textarea'));
/** @param {import('playwright-core').Page} page */
const toastTexte = (page) => page.locator('#toast').textContent();

describe('the block dialog', () => {
  const tasks = [
    { id: 't1', createdAt: '2026-01-01T00:00:00.000Z', title: 'Ouverte', projectId: '', status: 'todo', due: '', estimate: null, note: '' },
    { id: 't2', createdAt: '2026-01-01T00:00:00.000Z', title: 'Finie', projectId: '', status: 'done', due: '', estimate: null, note: '' },
    { id: 't3', createdAt: '2026-01-01T00:00:00.000Z', title: 'Autre finie', projectId: '', status: 'done', due: '', estimate: null, note: '' },
  ];
  const soir = { id: 'S', date: '2026-01-31', start: 1380, end: 1440, catId: 'sport', title: 'Nage', done: true, taskId: 't2', projectId: 'perso', note: 'bassin', action: { type: 'url', url: 'https://piscine.fr/' } };

  test('saved unchanged, a block keeps 24:00, its done task, its address action and everything else', async () => {
    const { context, page, errors } = await open({ clock: paris('2026-01-31T12:00'), record: { blocks: [soir], tasks, settings: { pleines24h: true } } });
    await ouvrir(page, 'openBlock', 'blocks', 'S');
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Modifier le bloc');
    assert.equal(await page.locator('#f_end').inputValue(), '24:00');
    assert.deepEqual(await page.locator('#f_taskId option').allTextContents(), ['— aucune —', 'Ouverte', 'Finie'], 'open tasks, and the block\'s own even done');
    assert.equal(await page.locator('#f_actionId').inputValue(), '__url');
    assert.ok((await page.locator('#f_actionId option').allTextContents()).includes('Ouvrir Miro'));
    assert.ok(!(await page.locator('#f_actionId option').allTextContents()).includes('Ouvrir Spotify'), 'a tool without address is not offered');
    assert.equal(await page.locator('dialog .f[data-k="done"] .seg button.on').textContent(), 'Fait');
    await save(page);
    assert.deepEqual((await storedRecord(page)).blocks, [soir]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an end before the start, an empty title, and an explicit refusal', async () => {
    const { context, page } = await open({ clock: paris('2026-01-31T12:00'), record: { blocks: [{ ...soir, start: 600, end: 660 }], tasks, settings: { pleines24h: true, snap: 30 } } });
    await ouvrir(page, 'openBlock', 'blocks', 'S');
    await page.locator('#f_title').fill('   ');
    await page.locator('#f_end').fill('9h');
    await page.locator('#f_note').fill('');
    await page.locator('#f_actionId').selectOption('__aucune');
    await page.locator('#f_taskId').selectOption('');
    await page.locator('dialog .chip', { hasText: 'Repas' }).click();
    await page.locator('dialog .seg button', { hasText: 'Prévu' }).click();
    await save(page);
    const [b] = (await storedRecord(page)).blocks;
    assert.deepEqual(b, { id: 'S', date: '2026-01-31', start: 600, end: 630, catId: 'repas', title: '', done: false, projectId: 'perso', action: { type: 'aucune' } });
    // The untitled block shows its category's name once the grid has redrawn.
    await page.waitForFunction(() => document.querySelector('#grid .blk[data-id="S"] .t')?.textContent === 'Repas');
    await context.close();
  });

  test('"Dupliquer →" copies the stored block to the next day; "Supprimer" removes it and keeps its notes', async () => {
    const events = [{ id: 'e1', date: '2026-01-31', time: 1390, kind: 'fait', text: 'nagé', blockId: 'S' }];
    const { context, page } = await open({ clock: paris('2026-01-31T12:00'), record: { blocks: [soir], tasks, events, settings: { pleines24h: true } } });
    await ouvrir(page, 'openBlock', 'blocks', 'S');
    await page.locator('#f_title').fill('Changé mais pas enregistré');
    await page.getByRole('button', { name: 'Dupliquer →' }).click();
    await ferme(page);
    assert.equal(await toastTexte(page), 'Copié sur le lendemain');
    let rec = await storedRecord(page);
    assert.equal(rec.blocks.length, 2);
    const copie = rec.blocks[1];
    assert.notEqual(copie.id, 'S');
    assert.deepEqual({ ...copie, id: 'S' }, { ...soir, date: '2026-02-01', done: false });
    assert.equal(rec.blocks[0].title, 'Nage', 'what was typed before duplicating is dropped');
    assert.equal(rec.events.length, 1, 'notes are not copied');

    await ouvrir(page, 'openBlock', 'blocks', 'S');
    await del(page);
    await ferme(page);
    assert.equal(await toastTexte(page), 'Bloc supprimé');
    rec = await storedRecord(page);
    assert.deepEqual(rec.blocks.map((b) => b.id), [copie.id]);
    assert.equal(rec.events[0].blockId, 'S');
    await context.close();
  });

  test('a new block on a past day starts done; on today or later, planned', async () => {
    const { context, page } = await open({ clock: paris('2026-06-03T12:00'), record: { blocks: [], settings: { pleines24h: true } } });
    for (const [jour, etat] of [['2026-06-02', 'Fait'], ['2026-06-03', 'Prévu'], ['2026-06-04', 'Prévu']]) {
      await page.evaluate(async (jour) => (await import('/app/dialogs.js')).openBlock(null, jour, 600, 660), jour);
      assert.equal(await page.locator('dialog .f[data-k="done"] .seg button.on').textContent(), etat, jour);
      assert.equal(await page.locator('dialog .f[data-k="catId"] .chip.on').textContent(), 'Travail', 'the first category');
      await pret(page);
      await page.keyboard.type(jour);
      await page.keyboard.press('Enter');
      await ferme(page);
    }
    const rec = await storedRecord(page);
    assert.deepEqual(rec.blocks.map((b) => [b.date, b.title, b.done, b.start, b.end]), [
      ['2026-06-02', '2026-06-02', true, 600, 660], ['2026-06-03', '2026-06-03', false, 600, 660], ['2026-06-04', '2026-06-04', false, 600, 660]]);
    await context.close();
  });
});

describe('tasks', () => {
  test('required title, doneAt by status, estimates, and a deletion that detaches the blocks', async () => {
    const blocks = [{ id: 'b1', date: '2026-06-01', start: 540, end: 600, catId: 'travail', title: 'x', done: true }];
    const { context, page } = await open({ clock: paris('2026-06-03T12:00'), record: { blocks, settings: { pleines24h: true } } });
    await ouvrir(page, 'openTask', null, null, { projectId: 'perso' });
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Nouvelle tâche');
    assert.equal(await page.locator('dialog .f[data-k="projectId"] .chip.on').textContent(), 'Perso', 'the preset project');
    await save(page);
    assert.equal(await dialogs(page), 1, 'no title, no task');
    await page.locator('#f_title').fill(' Écrire le devis ');
    await page.locator('#f_estimate').fill('-1');
    await save(page);
    assert.equal(await page.locator('dialog .dlg-err').textContent(), 'Une estimation ne peut pas être négative.');
    await page.locator('#f_estimate').fill('1.5');
    await page.locator('dialog .seg button', { hasText: 'Terminée' }).click();
    await save(page);
    await ferme(page);
    let [t] = (await storedRecord(page)).tasks;
    assert.equal(t.title, 'Écrire le devis');
    assert.equal(t.estimate, 1.5);
    assert.equal(t.projectId, 'perso');
    assert.equal(t.due, '');
    assert.match(t.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const premier = t.doneAt;
    assert.ok(premier);

    await page.evaluate(async (id) => {
      const store = await import('/app/store.js');
      store.db.blocks[0].taskId = id;
      store.changed();
    }, t.id);
    await page.clock.runFor(5000);
    await ouvrir(page, 'openTask', 'tasks', t.id);
    await page.locator('#f_estimate').fill('');
    await save(page);
    await ferme(page);
    [t] = (await storedRecord(page)).tasks;
    assert.equal(t.doneAt, premier, 'saved again as done, it keeps its first doneAt');
    assert.equal(t.estimate, null);
    await ouvrir(page, 'openTask', 'tasks', t.id);
    await page.locator('dialog .seg button', { hasText: 'À faire' }).click();
    await save(page);
    await ferme(page);
    [t] = (await storedRecord(page)).tasks;
    assert.ok(!('doneAt' in t));

    await ouvrir(page, 'openTask', 'tasks', t.id);
    await del(page);
    await ferme(page);
    assert.equal(await toastTexte(page), 'Tâche supprimée');
    const rec = await storedRecord(page);
    assert.deepEqual(rec.tasks, []);
    assert.deepEqual(rec.blocks, blocks, 'the block stays, without its task');
    await context.close();
  });

  test('an overdue task is rescheduled or killed; from the third time it needs a reason', async () => {
    const t = { id: 't1', createdAt: '2026-01-01T00:00:00.000Z', title: 'Relancer Jorvan', projectId: '', status: 'todo', due: '2026-05-01', estimate: null, note: '' };
    const { context, page } = await open({ clock: paris('2026-06-03T12:00'), record: { blocks: [], tasks: [t], settings: { pleines24h: true } } });
    for (const [n, date] of [[1, '2026-06-10'], [2, '2026-06-12']]) {
      await ouvrir(page, 'openRetard', 'tasks', 't1');
      assert.equal(await page.locator('dialog .dlg-h').textContent(), 'En retard · Relancer Jorvan');
      assert.equal(await page.locator('#f_pourquoi').count(), 0, 'no reason asked the first two times');
      await page.getByRole('button', { name: 'Replanifier' }).click();
      assert.equal(await toastTexte(page), 'Une tâche sans moment n\'est pas une tâche');
      assert.equal(await page.locator('dialog .dlg-err').textContent(), 'Une tâche sans moment n\'est pas une tâche');
      await page.locator('#f_due').fill(date);
      await page.getByRole('button', { name: 'Replanifier' }).click();
      await ferme(page);
      const [r] = (await storedRecord(page)).tasks;
      assert.deepEqual([r.due, r.reports, r.status], [date, n, 'todo']);
    }
    await ouvrir(page, 'openRetard', 'tasks', 't1');
    assert.equal(await page.locator('label[for="f_pourquoi"]').textContent(), 'Reportée 2 fois déjà · pourquoi tu la gardes ?');
    await page.locator('#f_due').fill('2026-06-20');
    await page.locator('#f_pourquoi').fill('   ');
    await page.getByRole('button', { name: 'Replanifier' }).click();
    assert.equal(await toastTexte(page), 'Dis pourquoi tu la gardes, ou tue-la');
    assert.equal(await dialogs(page), 1);
    await page.locator('#f_pourquoi').fill(' Le client attend. ');
    await page.getByRole('button', { name: 'Replanifier' }).click();
    await ferme(page);
    let [r] = (await storedRecord(page)).tasks;
    assert.deepEqual([r.due, r.reports, r.pourquoiGarde], ['2026-06-20', 3, 'Le client attend.']);

    await ouvrir(page, 'openRetard', 'tasks', 't1');
    assert.equal(await page.locator('#f_pourquoi').inputValue(), 'Le client attend.');
    await page.getByRole('button', { name: 'La tuer' }).click();
    await ferme(page);
    assert.equal(await toastTexte(page), 'Tâche tuée');
    [r] = (await storedRecord(page)).tasks;
    assert.equal(r.status, 'killed');
    assert.match(r.killedAt, /Z$/);
    assert.equal(r.due, '2026-06-20', 'killing keeps the task and its date');
    await context.close();
  });
});

describe('goals', () => {
  test('presets, steps kept by text, and deletion', async () => {
    const g = { id: 'g1', createdAt: '2026-01-01T00:00:00.000Z', done: false, title: 'Page devis', horizon: 'moyen', projectId: 'quillane', due: '', note: '', steps: [{ t: 'Auditer', done: true }, { t: 'Écrire', done: false }, { t: 'Publier', done: true }] };
    const { context, page } = await open({ record: { blocks: [], goals: [g], settings: { pleines24h: true } } });
    await ouvrir(page, 'openGoal', null, null, { horizon: 'quotidien', projectId: 'perso' });
    assert.equal(await page.locator('dialog .seg button.on').textContent(), "Aujourd'hui");
    assert.equal(await page.locator('#f_projectId').inputValue(), 'perso');
    await save(page);
    assert.equal(await dialogs(page), 1, 'no title, no goal');
    await page.locator('#f_title').fill('Boire de l\'eau');
    await save(page);
    await ferme(page);
    const neuf = (await storedRecord(page)).goals[1];
    assert.deepEqual({ ...neuf, id: 'x', createdAt: 'x' }, { id: 'x', createdAt: 'x', done: false, title: 'Boire de l\'eau', horizon: 'quotidien', projectId: 'perso', due: '', note: '', steps: [] });

    await ouvrir(page, 'openGoal', 'goals', 'g1');
    assert.equal(await page.locator('#f_stepsText').inputValue(), 'Auditer\nÉcrire\nPublier');
    await page.locator('#f_stepsText').fill('Publier\n\nAuditer la page\nÉcrire');
    await save(page);
    await ferme(page);
    assert.deepEqual((await storedRecord(page)).goals[0].steps, [{ t: 'Publier', done: true }, { t: 'Auditer la page', done: false }, { t: 'Écrire', done: false }]);
    await ouvrir(page, 'openGoal', 'goals', 'g1');
    await del(page);
    await ferme(page);
    assert.equal(await toastTexte(page), 'Objectif supprimé');
    assert.deepEqual((await storedRecord(page)).goals.map((x) => x.id), [neuf.id]);
    await context.close();
  });
});

describe('decisions and their review', () => {
  test('a decision made on 30 November is reviewed on 2 March; the review judges without rewriting', async () => {
    const { context, page } = await open({ clock: paris('2025-11-30T12:00'), record: { blocks: [], settings: { pleines24h: true } } });
    await ouvrir(page, 'openDecision', null, null);
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Nouvelle décision');
    assert.ok(await page.locator('dialog.lg').count(), 'a wide dialog');
    assert.equal(await page.locator('#f_reviewDate').inputValue(), '2026-03-02');
    await save(page);
    assert.equal(await dialogs(page), 1, 'nothing decided, nothing recorded');
    await page.locator('#f_decision').fill(' Passer en page devis ');
    await page.locator('#f_reviewDate').fill('');
    await page.locator('dialog .f[data-k="clarte"] button', { hasText: '4' }).click();
    await page.locator('dialog .f[data-k="pression"] button', { hasText: '2' }).click();
    await page.locator('dialog .f[data-k="pression"] button', { hasText: '2' }).click();
    await save(page);
    await ferme(page);
    const [d] = (await storedRecord(page)).decisions;
    assert.deepEqual({ ...d, id: 'x', takenAt: 'x' }, {
      id: 'x', takenAt: 'x', decision: 'Passer en page devis', assumptions: '', falsification: '', miroUrl: '', projectId: '',
      reviewDate: '2026-03-02', energie: null, clarte: 4, pression: null,
    });

    await ouvrir(page, 'openReview', 'decisions', d.id);
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Relecture · Passer en page devis');
    assert.equal(await page.locator('#f___rappel').inputValue(), '(rien de noté)');
    assert.equal(await page.locator('#f___rappel').getAttribute('readonly'), '');
    await page.locator('dialog .seg button', { hasText: 'En partie' }).click();
    await page.locator('#f_bilan').fill(' Le panier moyen était surestimé. ');
    await page.getByRole('button', { name: 'Clore la relecture' }).click();
    await ferme(page);
    assert.equal(await toastTexte(page), 'Relecture enregistrée');
    const [r] = (await storedRecord(page)).decisions;
    assert.equal(r.verdict, 'partiel');
    assert.equal(r.bilan, 'Le panier moyen était surestimé.');
    assert.match(r.reviewedAt, /Z$/);
    assert.equal(r.assumptions, '', 'the reminder is never written back');

    await ouvrir(page, 'openDecision', 'decisions', d.id);
    await del(page);
    await ferme(page);
    assert.equal(await toastTexte(page), 'Décision supprimée');
    assert.deepEqual((await storedRecord(page)).decisions, []);
    await context.close();
  });
});
