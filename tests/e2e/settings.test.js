// The settings dialog in chromium, reached from the gear button and driven by keyboard,
// pointer, the file picker and the platform's question boxes: what each control
// stores, the files it downloads, and the imports it refuses without losing anything.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import ICAL from 'ical.js';
import { perFile, openApp, storedRecord, screenshot, attendreQue } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();
const DOSSIER = mkdtempSync(path.join(tmpdir(), 'kavelo-reglages-'));
const AUJOURDHUI = paris('2026-12-15T10:00');

/** A record with blocks in two categories, a project used by a block and a task, tracker values and a journal. */
function record() {
  const bloc = (id, start, catId, extra = {}) => ({ id, date: '2026-12-15', start, end: start + 60, catId, title: `Bloc ${id}`, done: false, ...extra });
  return {
    v: 2,
    settings: { dayStart: 0, dayEnd: 24, snap: 15, pxPerHour: 56, theme: 'dark', accentColor: '', pleines24h: true },
    cats: [
      { id: 'travail', name: 'Travail', color: '#3b82f6' },
      { id: 'sport', name: 'Sport', color: '#22c55e' },
      { id: 'perso', name: 'Perso', color: '#ec4899' },
    ],
    projects: [{ id: 'quillane', name: 'Quillane', color: '#6ea8fe' }, { id: 'perso', name: 'Perso', color: '#22c55e' }],
    blocks: [bloc('a', 480, 'sport', { projectId: 'quillane' }), bloc('b', 600, 'sport'), bloc('c', 720, 'sport'), bloc('d', 840, 'travail')],
    tasks: [{ id: 't1', createdAt: '2026-12-01T09:00:00.000Z', title: 'Devis', projectId: 'quillane', status: 'todo', due: '', estimate: 2, note: '' }],
    goals: [],
    trackers: [
      { id: 'eau', name: 'Eau', emoji: '💧', kind: 'count', unit: 'verres', target: 8, step: 1, color: '#2a78d6' },
      { id: 'mot', name: 'Mot du jour', emoji: '✏️', kind: 'texte', color: '#888888' },
    ],
    tlog: { '2026-12-14': { eau: 4, mot: 'calme' }, '2026-12-15': { eau: 2 } },
    events: [{ id: 'e1', date: '2026-12-15', time: 545, kind: 'fait', text: 'Écrit le devis' }],
    journal: { '2026-12-15': '<p>Une <b>bonne</b> <i>matinée</i>. Voir <a href="https://exemple.fr/devis">le site</a>.</p><ul><li>relu</li><li>envoyé</li></ul>' },
    decisions: [],
    profile: { username: 'Léa Martin', avatar: '', createdAt: null, presence: 'disponible', birthdate: '' },
    routines: [{ id: 'matin', name: 'Routine du matin', emoji: '🌅', steps: [{ id: 's1', label: 'Eau' }] }],
    routineLog: {},
    hud: {},
    links: [],
  };
}

/** @param {object} [o] */
async function ouvrir(o = {}) {
  const app = await openApp(bench.browser, bench.server.origin, { record: record(), clock: AUJOURDHUI, contextOptions: { acceptDownloads: true }, ...o });
  /** @type {string[]} */
  const questions = [];
  /** @type {boolean[]} */
  const reponses = [];
  app.page.on('dialog', (d) => {
    questions.push(d.message());
    const oui = reponses.length ? reponses.shift() : true;
    if (oui) d.accept(); else d.dismiss();
  });
  await app.page.click('#settings');
  await app.page.locator('dialog.reglages').waitFor();
  return { ...app, questions, reponses };
}

/** @param {import('playwright-core').Page} page */
const toastText = (page) => page.locator('#toast').innerText();

/** Clicks a button that downloads, and gives the file's name and text. @param {import('playwright-core').Page} page @param {string} sel */
async function telecharge(page, sel) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(sel)]);
  const file = path.join(DOSSIER, dl.suggestedFilename());
  await dl.saveAs(file);
  return { nom: dl.suggestedFilename(), texte: readFileSync(file, 'utf8') };
}

describe('hours, step and accent', () => {
  test('the range rules apply to what is typed, and the grid follows', async () => {
    const { page, context, errors } = await ouvrir();
    await page.fill('#sStart', '14');
    await page.press('#sStart', 'Tab');
    await attendreQue(page, async () => (await import('/app/store.js')).S().dayStart === 12);
    await page.fill('#sStart', '8');
    await page.fill('#sEnd', '10');
    await page.press('#sEnd', 'Tab');
    await page.selectOption('#sSnap', '30');
    let s = (await storedRecord(page)).settings;
    assert.deepEqual([s.dayStart, s.dayEnd, s.snap], [8, 12, 30]);
    assert.equal(await page.inputValue('#sEnd'), '10', 'the field keeps what was typed');
    await page.fill('#sEnd', '');
    await page.press('#sEnd', 'Tab');
    s = (await storedRecord(page)).settings;
    assert.equal(s.dayEnd, 24);
    await page.click('#sClose');
    assert.equal(await page.locator('dialog').count(), 0);
    // The grid starts its hours at 08:00 now.
    assert.match(await page.locator('#gutter .h').first().innerText(), /^0?8/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the accent is stored at each input and reset to the theme’s own', async () => {
    const { page, context } = await ouvrir();
    assert.equal(await page.inputValue('#sAccent'), '#facc15');
    await page.locator('#sAccent').evaluate((el) => {
      const i = /** @type {HTMLInputElement} */ (el);
      i.value = '#ff8800';
      i.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal((await storedRecord(page)).settings.accentColor, '#ff8800');
    await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim() === '#ff8800');
    await page.click('#sAccentReset');
    assert.equal((await storedRecord(page)).settings.accentColor, '');
    assert.equal(await page.inputValue('#sAccent'), '#facc15');
    await context.close();
  });
});

describe('lists', () => {
  test('categories: add with the palette, rename keeping the focus, remove with the question', async () => {
    const { page, context, questions } = await ouvrir();
    await page.click('button:has-text("+ Catégorie")');
    let r = await storedRecord(page);
    assert.equal(r.cats.length, 4);
    assert.deepEqual([r.cats[3].name, r.cats[3].color], ['Nouveau', '#ec4899']);
    const nom = page.locator('#sCats .set-row').nth(3).locator('input[type="text"]');
    await nom.fill('');
    await nom.type('Lecture');
    assert.equal(await nom.evaluate((el) => el === document.activeElement), true);
    assert.equal((await storedRecord(page)).cats[3].name, 'Lecture');

    await page.locator('#sCats .set-row[data-id="sport"] button[title="Supprimer"]').click();
    assert.equal(questions.at(-1), '3 élément(s) utilisent « Sport ». Continuer ? Ils seront détachés.');
    r = await storedRecord(page);
    assert.deepEqual(r.blocks.map((b) => b.catId), ['travail', 'travail', 'travail', 'travail']);
    assert.equal(await page.locator('#sCats .set-row').count(), 3);
    await context.close();
  });

  test('a refused question changes nothing; the last project stays', async () => {
    const { page, context, reponses } = await ouvrir();
    reponses.push(false);
    await page.locator('#sProjects .set-row[data-id="quillane"] button[title="Supprimer"]').click();
    assert.equal((await storedRecord(page)).projects.length, 2);
    await page.locator('#sProjects .set-row[data-id="quillane"] button[title="Supprimer"]').click();
    const r = await storedRecord(page);
    assert.equal(r.projects.length, 1);
    assert.equal(r.blocks[0].projectId, undefined);
    assert.equal(r.tasks[0].projectId, '');
    await page.locator('#sProjects .set-row button[title="Supprimer"]').click();
    assert.equal(await toastText(page), 'Il faut en garder au moins un');
    assert.equal((await storedRecord(page)).projects.length, 1);
    await context.close();
  });

  test('trackers: kinds named, removal takes the history, "⋯" hands over to the tracker dialog', async () => {
    const { page, context, questions } = await ouvrir();
    assert.equal(await page.locator('#sTrackers .set-row[data-id="mot"] .set-kind').innerText(), 'texte libre');
    await page.locator('#sTrackers .set-row[data-id="mot"] button[title="Supprimer"]').click();
    assert.equal(questions.at(-1), 'Supprimer « Mot du jour » ? Son historique part avec.');
    const r = await storedRecord(page);
    assert.deepEqual(r.trackers.map((t) => t.id), ['eau']);
    assert.deepEqual(r.tlog, { '2026-12-14': { eau: 4 }, '2026-12-15': { eau: 2 } });
    await page.locator('#sTrackers .set-row[data-id="eau"] button[title="Modifier"]').click();
    assert.equal(await page.locator('dialog.reglages').count(), 0);
    assert.equal(await page.locator('dialog #f_name').inputValue(), 'Eau');
    await context.close();
  });
});

/**
 * Adds to the board one small picture per colour, as the person's files would be.
 * @param {import('playwright-core').Page} page @param {string[]} couleurs
 */
const ajouterImages = (page, couleurs) => page.evaluate(async (couleurs) => {
  const board = await import('/app/board.js');
  for (const couleur of couleurs) {
    const c = document.createElement('canvas');
    c.width = 40;
    c.height = 30;
    const g = /** @type {CanvasRenderingContext2D} */ (c.getContext('2d'));
    g.fillStyle = couleur;
    g.fillRect(0, 0, 40, 30);
    const blob = /** @type {Blob} */ (await new Promise((r) => c.toBlob(r, 'image/png')));
    await board.ajouterImage(new File([blob], 'carre.png', { type: 'image/png' }));
  }
}, couleurs);

/** The board's pictures, each with its file read back as base64. @param {import('playwright-core').Page} page */
const imagesDuTableau = (page) => page.evaluate(async () => {
  const images = await (await import('/app/board.js')).listerImages();
  return Promise.all(images.map(async (p) => {
    const o = new Uint8Array(await p.blob.arrayBuffer());
    return { id: p.id, w: p.w, h: p.h, addedAt: p.addedAt, type: p.blob.type, octets: btoa(String.fromCharCode(...o)) };
  }));
});

describe('data as files', () => {
  test('an export imported into an empty profile gives back the record and the board’s pictures', async () => {
    const { page, context } = await ouvrir();
    await ajouterImages(page, ['#c00', '#0c0']);
    // Opened again: the dialog says what the export will hold.
    await page.click('#sClose');
    await page.click('#settings');
    await page.waitForFunction(() => document.getElementById('sImagesExport')?.textContent === 'L’export JSON contient aussi les 2 image(s) du tableau de vision, et l’import les remet.');
    const json = await telecharge(page, '#sExport');
    assert.equal(await toastText(page), 'Export téléchargé · avec 2 image(s) du tableau de vision');
    const fichier = path.join(DOSSIER, 'complet.json');
    writeFileSync(fichier, json.texte);
    const avant = { record: await storedRecord(page), images: await imagesDuTableau(page) };
    assert.equal(avant.images.length, 2);
    await context.close();

    const vide = await openApp(bench.browser, bench.server.origin, { clock: AUJOURDHUI });
    /** @type {string[]} */
    const questions = [];
    vide.page.on('dialog', (d) => { questions.push(d.message()); d.accept(); });
    await vide.page.click('#settings');
    await vide.page.setInputFiles('#sFile', fichier);
    await vide.page.waitForFunction(() => document.getElementById('toast').textContent === 'Import réussi · 2 image(s) du tableau de vision');
    assert.equal(questions[0], 'Importer 4 blocs ? Les données actuelles seront remplacées. Les 2 image(s) du tableau de vision qu’il contient s’ajouteront à celles d’ici.');
    assert.deepEqual(await storedRecord(vide.page), avant.record, 'the record, whole; the pictures are not in it');
    assert.deepEqual(await imagesDuTableau(vide.page), avant.images, 'the pictures, the same files');
    await vide.page.click('#sClose');
    await vide.page.click('.tabs [data-view="vision"]');
    await vide.page.waitForFunction(() => document.querySelectorAll('#visionGrille .vis-tuile img').length === 2);
    await screenshot(vide.page, 'import-tableau-vision');
    assert.deepEqual(vide.errors, []);
    await vide.context.close();
  });

  test('the export is the whole record; the open formats read back', async () => {
    const { page, context } = await ouvrir();
    assert.equal(await page.locator('#sDernierExport').innerText(), 'Aucun export depuis cet appareil.');
    assert.equal(await page.locator('#sInfo').innerText(), '4 blocs · 1 tâches · 0 objectifs · 2 jours de suivi · 1 notes');
    const json = await telecharge(page, '#sExport');
    assert.equal(json.nom, 'agenda-2026-12-15.json');
    assert.deepEqual(JSON.parse(json.texte), await storedRecord(page));
    assert.equal(await toastText(page), 'Export téléchargé');
    assert.match(await page.locator('#sDernierExport').innerText(), /^Dernier export : 15\/12\/2026/);

    const ics = await telecharge(page, '#sExportIcs');
    assert.equal(ics.nom, 'agenda-2026-12-15.ics');
    const ev = new ICAL.Component(ICAL.parse(ics.texte)).getAllSubcomponents('vevent').map((c) => new ICAL.Event(c));
    assert.deepEqual(ev.map((e) => [e.summary, e.startDate.toString(), e.startDate.toJSDate().toISOString()]), [
      ['Bloc a', '2026-12-15T08:00:00', '2026-12-15T07:00:00.000Z'], ['Bloc b', '2026-12-15T10:00:00', '2026-12-15T09:00:00.000Z'],
      ['Bloc c', '2026-12-15T12:00:00', '2026-12-15T11:00:00.000Z'], ['Bloc d', '2026-12-15T14:00:00', '2026-12-15T13:00:00.000Z'],
    ], 'the grid\'s hours in the page\'s zone, as instants');
    assert.match(ics.texte, /\r\nDTSTART;TZID=Europe\/Paris:20261215T080000\r\n/);
    const csv = await telecharge(page, '#sExportCsv');
    assert.equal(csv.texte, '\uFEFFdate;Eau (verres);Mot du jour\r\n2026-12-14;4;calme\r\n2026-12-15;2;\r\n');
    assert.match(await page.locator('#sExportCsv').getAttribute('title'), /« ; », virgule décimale/);
    const md = await telecharge(page, '#sExportMd');
    assert.ok(md.texte.includes('## Mardi 15 décembre 2026 (2026-12-15)\n\nUne **bonne** *matinée*. Voir [le site](https://exemple.fr/devis).\n\n* relu\n* envoyé\n\n- 09:05 · fait · Écrit le devis'), md.texte);
    assert.match(await page.locator('#sEspace').innerText(), /^Espace utilisé : .+ · le navigateur permet encore .+\.$/);
    await context.close();
  });

  test('each unsuitable import is refused with its reason, the record untouched and nothing downloaded', async () => {
    const gros = path.join(DOSSIER, 'enorme.json');
    writeFileSync(gros, '');
    truncateSync(gros, 201 * 1024 * 1024);
    const fichiers = [
      ['texte.json', 'bonjour', /^Fichier invalide : ce n’est pas du JSON\.$/],
      ['autre.json', '{"events": [], "tasks": []}', /^Fichier invalide : ce n’est pas un export de KAVELO/],
      ['futur.json', '{"v": 9, "blocks": []}', /^Fichier invalide : il vient d’une version plus récente/],
      ['coupe.json', JSON.stringify(record()).slice(0, 500), /^Fichier invalide : le fichier est tronqué/],
      ['enorme.json', null, /^Fichier invalide : 201 Mo, bien trop gros/],
    ];
    const { page, context, questions } = await ouvrir();
    const avant = await storedRecord(page);
    let telechargements = 0;
    page.on('download', () => telechargements++);
    for (const [nom, contenu, attendu] of fichiers) {
      const file = path.join(DOSSIER, /** @type {string} */ (nom));
      if (contenu !== null) writeFileSync(file, /** @type {string} */ (contenu));
      await page.setInputFiles('#sFile', file);
      await page.waitForFunction((re) => new RegExp(re).test(document.getElementById('toast').textContent), attendu.source);
      assert.equal(await page.inputValue('#sFile'), '', 'the picker is reset');
    }
    assert.deepEqual(questions, []);
    assert.equal(telechargements, 0);
    assert.deepEqual(await storedRecord(page), avant);
    await context.close();
  });

  test('an accepted import first downloads the current record, then replaces it and applies its theme', async () => {
    const { page, context, questions } = await ouvrir();
    const avant = await storedRecord(page);
    const neuf = { ...record(), blocks: [{ id: 'x', date: '2026-12-15', start: 60, end: 120, catId: 'travail', title: 'Importé', done: false }], settings: { ...record().settings, theme: 'light' } };
    const file = path.join(DOSSIER, 'import.json');
    writeFileSync(file, JSON.stringify(neuf));
    const [dl] = await Promise.all([page.waitForEvent('download'), page.setInputFiles('#sFile', file)]);
    const sauvegarde = path.join(DOSSIER, 'avant-import.json');
    await dl.saveAs(sauvegarde);
    assert.deepEqual(JSON.parse(readFileSync(sauvegarde, 'utf8')), avant, 'the safety export holds the record as it was');
    assert.equal(questions.at(-1), 'Importer 1 blocs ? Les données actuelles seront remplacées.');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Import réussi');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.deepEqual((await storedRecord(page)).blocks.map((b) => b.title), ['Importé']);
    assert.equal(await page.locator('#sInfo').innerText(), '1 blocs · 1 tâches · 0 objectifs · 2 jours de suivi · 1 notes');
    await context.close();
  });

  test('a declined import changes nothing', async () => {
    const { page, context, reponses } = await ouvrir();
    const avant = await storedRecord(page);
    reponses.push(false);
    const file = path.join(DOSSIER, 'decline.json');
    writeFileSync(file, JSON.stringify({ ...record(), blocks: [] }));
    await page.setInputFiles('#sFile', file);
    await page.waitForFunction(() => document.getElementById('sFile').value === '');
    assert.deepEqual(await storedRecord(page), avant);
    await context.close();
  });

  test('"Tout effacer" asks, downloads the record, then erases the history only', async () => {
    const { page, context, questions } = await ouvrir();
    const avant = await storedRecord(page);
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#sWipe')]);
    const f = path.join(DOSSIER, 'avant-effacement.json');
    await dl.saveAs(f);
    assert.deepEqual(JSON.parse(readFileSync(f, 'utf8')), avant);
    assert.match(questions[0], /^Effacer blocs, suivis, notes et journal \? Pense à exporter avant\./);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Historique effacé');
    const r = await storedRecord(page);
    assert.deepEqual([r.blocks, r.events, r.tlog, r.journal], [[], [], {}, {}]);
    assert.deepEqual([r.tasks.length, r.trackers.length, r.routines.length, r.cats.length], [1, 2, 1, 3]);
    await context.close();
  });

  test('the board’s pictures are named in the erasure question, and kept or erased as the person says', async () => {
    const { page, context, questions, reponses } = await ouvrir();
    await ajouterImages(page, ['#c00', '#0c0']);
    const images = () => page.evaluate(async () => (await (await import('/app/board.js')).listerImages()).length);
    assert.equal(await images(), 2);
    reponses.push(true, false);
    await Promise.all([page.waitForEvent('download'), page.click('#sWipe')]);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Historique effacé');
    assert.match(questions[0], /Les 2 image\(s\) du tableau de vision sont dans l'export fait avant d'effacer/);
    assert.equal(questions[1], 'Effacer aussi les 2 image(s) du tableau de vision ? « Annuler » les garde.');
    assert.equal(await images(), 2, 'declined: the pictures stay');
    reponses.push(true, true);
    await Promise.all([page.waitForEvent('download'), page.click('#sWipe')]);
    await attendreQue(page, async () => (await (await import('/app/board.js')).listerImages()).length === 0);
    assert.equal(questions.length, 4);
    await context.close();
  });

  test('the HTML history export is refused without being read', async () => {
    const { page, context } = await ouvrir();
    const file = path.join(DOSSIER, 'watch-history.HTML');
    writeFileSync(file, '<html>historique</html>');
    await page.setInputFiles('#sYtFile', file);
    await page.waitForFunction(() => document.getElementById('sYtInfo').textContent !== '');
    assert.equal(await page.locator('#sYtInfo').innerText(), "C'est l'export HTML. Reprends le Takeout en choisissant le format JSON.");
    assert.equal(await page.inputValue('#sYtFile'), '');
    await context.close();
  });
});

describe('backup and profile without an account', () => {
  test('the state says the data stay here; the buttons ask to sign in first', async () => {
    const { page, context } = await ouvrir();
    assert.match(await page.locator('#sSyncEtat').innerText(), /^Non connecté · tes données restent uniquement dans cet appareil\./);
    await page.click('#sEnvoyer');
    assert.equal(await toastText(page), "Connecte-toi d'abord");
    await page.click('#sRecuperer');
    assert.equal(await toastText(page), "Connecte-toi d'abord");
    assert.equal(await page.locator('#sNom').innerText(), 'Léa Martin');
    assert.equal(await page.locator('#sAvatar').innerText(), 'LÉ');
    await screenshot(page, 'reglages-sombre');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await context.close();
  });
});
