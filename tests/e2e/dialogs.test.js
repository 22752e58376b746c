// The form dialog builder and the object dialogs, driven in chromium by keyboard and
// pointer as a person would: values read back, keys, refusals, and what each dialog
// writes, detaches or removes in the stored record.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launch, openApp, storedRecord, screenshot } from './harness.js';

/** @type {Awaited<ReturnType<typeof startServer>>} */
let server;
/** @type {import('playwright-core').Browser} */
let browser;

before(async () => {
  server = await startServer();
  browser = await launch();
  // Other files of the page may be saved while these tests run: the development
  // server's reload stream must not reload a page under a test.
  const nouveau = browser.newContext.bind(browser);
  browser.newContext = async (o) => {
    const c = await nouveau(o);
    await c.route('**/__reload', (r) => r.abort());
    return c;
  };
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

/** @param {Parameters<typeof openApp>[2]} [o] */
const open = (o) => openApp(browser, server.origin, o);

/**
 * Opens a builder dialog in the page. Handlers log what they receive in window.__log;
 * `refuse` makes the save handler return false, `boom` makes it throw.
 * @param {import('playwright-core').Page} page @param {object} spec
 */
const builder = (page, spec) => page.evaluate(async (spec) => {
  const { formDialog, erreur } = await import('/app/dialogs.js');
  const w = /** @type {any} */ (window);
  w.__log = [];
  const copie = (/** @type {any} */ v) => JSON.parse(JSON.stringify(v));
  formDialog({
    ...spec,
    onSave: (v, dlg) => {
      w.__log.push(['save', copie(v)]);
      if (spec.boom) throw new Error('disque absent');
      if (spec.refuse) {
        erreur(dlg, 'Refusé pour la forme');
        return false;
      }
      return undefined;
    },
    onDelete: spec.avecSuppression ? (v) => { w.__log.push(['del', copie(v)]); return false; } : undefined,
    extra: (spec.extras || []).map((label) => ({ label, run: (v) => w.__log.push([label, copie(v)]) })),
  });
}, spec);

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
  test('every field type reads back as it should', async () => {
    const { context, page, errors } = await open();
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
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('untouched composites keep their initial value, even one matching no option', async () => {
    const { context, page } = await open();
    await builder(page, {
      title: 'Rien touché',
      values: { c: 'ailleurs', e: 3 },
      fields: [{ k: 'c', type: 'chips', options: [{ v: 'a', label: 'A' }] }, { k: 'e', type: 'scale5' }],
    });
    assert.equal(await page.locator('dialog .chip.on').count(), 0);
    await page.click('dialog [data-a="save"]');
    assert.deepEqual((await log(page))[0][1], { c: 'ailleurs', e: 3 });
    await context.close();
  });

  test('Enter inside a multi-line text adds a line; Escape closes and removes without a handler', async () => {
    const { context, page } = await open();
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
    await context.close();
  });

  test('a handler returning false keeps the dialog open with its line; a failure is told there too', async () => {
    const { context, page } = await open();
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
    await context.close();
  });

  test('an unreadable time refuses the save and names the field; arrows step the time', async () => {
    const { context, page } = await open();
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
    await context.close();
  });

  test('footer order, delete and extra buttons', async () => {
    const { context, page } = await open();
    await builder(page, { title: 'Pied', avecSuppression: true, deleteLabel: 'La tuer', extras: ['Dupliquer →'], saveLabel: 'Replanifier', values: { k: 1 }, fields: [{ k: 't' }] });
    const ordre = await page.locator('dialog .dlg-f > *').evaluateAll((xs) => xs.map((x) => x.getAttribute('data-a') || x.className));
    assert.deepEqual(ordre, ['del', 'x0', 'spacer', 'cancel', 'save']);
    assert.equal(await page.locator('dialog [data-a="save"]').textContent(), 'Replanifier');
    await page.locator('#f_t').fill('x');
    await page.click('dialog [data-a="del"]');
    assert.equal(await dialogs(page), 0, 'delete closes whatever its handler returned');
    assert.deepEqual(await log(page), [['del', { k: 1, t: 'x' }]]);
    await builder(page, { title: 'Pied', extras: ['Dupliquer →'], fields: [{ k: 't' }] });
    await page.locator('#f_t').fill('y');
    await page.getByRole('button', { name: 'Dupliquer →' }).click();
    assert.equal(await dialogs(page), 0);
    assert.deepEqual(await log(page), [['Dupliquer →', { t: 'y' }]]);
    await context.close();
  });

  test('the first field takes the focus 30 ms after opening; the shell keys stay quiet meanwhile', async () => {
    const { context, page } = await open({ clock: new Date(2026, 5, 3, 10, 0), paused: true });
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
    await context.close();
  });

  test('markup in values, labels and options stays text', async () => {
    const { context, page, errors } = await open();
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
    assert.deepEqual(errors, []);
    await context.close();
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
