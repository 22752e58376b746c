// The video service in chromium: a video watched in the Tools frame becomes a done block
// of the day, with its title looked up (answered, failing, or never answering); the
// watch-history export is imported from real files chosen in a file input.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { perFile, openApp, storedRecord, screenshot } from './harness.js';

const bench = perFile();

const K = '2026-03-10';
const MIDI = new Date('2026-03-10T12:00:00+01:00');
const LIENS = [
  { id: 'radio', emoji: '🎧', label: 'Radio', url: 'https://www.youtube.com/watch?v=radio42', mode: 'app' },
  { id: 'miro', emoji: '🗺️', label: 'Miro', url: 'https://miro.com/app/board/tab=/', mode: 'app' },
];

/**
 * The application on the Tools view; the oEmbed endpoint answers as asked: a title,
 * a server error, or nothing at all.
 * @param {'titre' | 'erreur' | 'silence'} oembed
 */
async function outils(oembed) {
  const { page, context, errors } = await openApp(bench.browser, bench.server.origin, {
    record: { blocks: [], links: LIENS }, clock: MIDI, path: '/?v=links',
  });
  let demandes = 0;
  await context.route('https://www.youtube.com/oembed**', (r) => {
    demandes++;
    const cors = { 'access-control-allow-origin': '*' };
    if (oembed === 'titre') {
      return r.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: JSON.stringify({ title: 'Radio calme pour travailler', author_name: 'Studio Nuit' }) });
    }
    if (oembed === 'erreur') return r.fulfill({ status: 500, headers: cors, body: 'panne' });
    return undefined; // never answered
  });
  for (const motif of ['https://www.youtube.com/embed/**', 'https://miro.com/**']) {
    await context.route(motif, (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<body style="background:#222;color:#eee"><h1>lecture</h1></body>' }));
  }
  const fautes = () => errors.filter((e) => !/sessionStorage/.test(e));
  return { page, context, fautes, demandes: () => demandes };
}

/** @param {() => boolean} f */
async function jusqua(f) {
  for (let i = 0; i < 200 && !f(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(f());
}

/** Waits until the page's viewing has opened (its title lookup settled). @param {import('playwright-core').Page} page */
async function visionnageOuvert(page) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(async () => !!(await import('/app/youtube.js')).visionnageEnCours())) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('the viewing never opened');
}

/** The blocks written by the video service. @param {import('playwright-core').Page} page */
const blocsVideo = async (page) => (await storedRecord(page)).blocks.filter((/** @type {any} */ b) => b.source === 'youtube');

describe('watching in the frame', () => {
  test('three minutes of a video, then another tool: a done block with title and author', async () => {
    const { page, context, fautes, demandes } = await outils('titre');
    await page.click('#linkGrid a.lk[data-id="radio"]');
    await page.frameLocator('#linkIframe').locator('h1').waitFor();
    await jusqua(() => demandes() === 1);
    // The viewing opens once the title is known: let that settle before time runs.
    await visionnageOuvert(page);
    await page.clock.fastForward('03:00');
    await page.click('#frameBack');
    await page.click('#linkGrid a.lk[data-id="miro"]');
    await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('Ajouté'));
    assert.equal(await page.locator('#toast').textContent(), 'Ajouté à la timeline · Radio calme pour travailler');
    const [b] = await blocsVideo(page);
    assert.deepEqual({ ...b, id: '' }, {
      id: '', date: K, start: 720, end: 723, catId: 'perso', title: 'Radio calme pour travailler',
      note: 'Studio Nuit · youtube.com/watch?v=radio42', done: true, source: 'youtube',
    });

    // The same video again later: one lookup only (the title is kept for the page's life).
    await page.click('#frameBack');
    await page.click('#linkGrid a.lk[data-id="radio"]');
    await page.frameLocator('#linkIframe').locator('h1').waitFor();
    assert.equal(demandes(), 1);
    await page.click('.tabs [data-view="day"]');
    await page.locator('#grid .blk', { hasText: 'Radio calme pour travailler' }).waitFor();
    await screenshot(page, 'video-bloc-jour');
    assert.deepEqual(fautes(), []);
    await context.close();
  });

  test('a failed lookup: the block says "Vidéo YouTube"; the stop button ends the viewing', async () => {
    const { page, context, fautes, demandes } = await outils('erreur');
    await page.click('#linkGrid a.lk[data-id="radio"]');
    await jusqua(() => demandes() === 1);
    await visionnageOuvert(page);
    await page.clock.fastForward('02:00');
    await page.click('#frameStop');
    await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('Ajouté'));
    const [b] = await blocsVideo(page);
    assert.deepEqual([b.title, b.note, b.start, b.end], ['Vidéo YouTube', '', 720, 722]);
    assert.deepEqual(fautes(), []);
    await context.close();
  });

  test('a lookup that never answers gives up; closing the page still books what was watched', async () => {
    const { page, context, fautes, demandes } = await outils('silence');
    await page.click('#linkGrid a.lk[data-id="radio"]');
    await jusqua(() => demandes() === 1);
    await page.clock.fastForward('00:09');
    await visionnageOuvert(page);
    await page.clock.fastForward('04:00');
    // Reloading hides the page for good: its "pagehide" books the viewing.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    const [b] = await blocsVideo(page);
    assert.ok(b, 'a block was written');
    assert.deepEqual([b.title, b.start, b.end], ['Vidéo YouTube', 720, 724]);
    assert.deepEqual(fautes(), []);
    await context.close();
  });
});

describe('watch-history import', () => {
  /** @type {string} */
  let dossier;
  before(() => {
    dossier = mkdtempSync(path.join(tmpdir(), 'kavelo-takeout-'));
    const el = (/** @type {string} */ title, /** @type {string} */ time, plus = {}) => ({ header: 'YouTube', title, titleUrl: 'https://www.youtube.com/watch?v=a1', time, products: ['YouTube'], ...plus });
    const histoire = [
      el('Vous avez regardé Conférence sur les villes', '2026-03-09T08:30:00.000Z'),
      el('Watched Cours de cuisine', '2026-03-09T19:05:00.000Z', { titleUrl: 'javascript:alert(1)' }),
      el('Vous avez recherché vélo cargo', '2026-03-09T09:00:00.000Z'),
      el('Vous avez regardé Morceau', '2026-03-09T09:10:00.000Z', { header: 'YouTube Music' }),
      { header: 'YouTube', title: 'Vous avez regardé Sans date', titleUrl: 'https://www.youtube.com/watch?v=a2' },
      { header: 'YouTube', title: 'Vous avez regardé Sans adresse', time: '2026-03-09T10:00:00.000Z' },
      el('Vous avez regardé Date fausse', 'le 9 mars'),
    ];
    writeFileSync(path.join(dossier, 'watch-history.json'), JSON.stringify(histoire, null, 2));
    writeFileSync(path.join(dossier, 'watch-history.html'), '<html><body>Vous avez regardé…</body></html>');
    writeFileSync(path.join(dossier, 'pas-du-json.json'), '<html><body>oups</body></html>');
    writeFileSync(path.join(dossier, 'autre-forme.json'), JSON.stringify({ watchHistory: histoire }));
    const gros = [];
    for (let i = 0; i < 8000; i++) gros.push(el(`Vous avez regardé Épisode ${i}`, new Date(Date.UTC(2025, 0, 1) + i * 37 * 60000).toISOString()));
    writeFileSync(path.join(dossier, 'gros-historique.json'), JSON.stringify(gros));
  });
  after(() => rmSync(dossier, { recursive: true, force: true }));

  /**
   * The page as the settings dialog will use the import: a file input whose chosen file
   * goes to the module, and a line showing the outcome.
   * @param {import('playwright-core').Page} page
   */
  async function brancherImport(page) {
    await page.evaluate(() => {
      const champ = document.createElement('input');
      champ.type = 'file';
      champ.id = 'essaiImport';
      champ.accept = 'application/json,.json';
      const sortie = document.createElement('p');
      sortie.id = 'essaiSortie';
      sortie.style.cssText = 'position:fixed;left:20px;bottom:20px;z-index:9;padding:10px 14px;margin:0;background:#1c212a;color:#e6e9ef;border-radius:8px;max-width:760px';
      champ.addEventListener('change', async () => {
        const m = await import('/app/youtube.js');
        const r = await m.importerFichier(champ.files[0]);
        sortie.textContent = m.texteImport(r);
        sortie.dataset.n = String(Number(sortie.dataset.n || 0) + 1);
        champ.value = '';
      });
      document.body.append(champ, sortie);
    });
    let n = 0;
    /** @param {string} nom @returns {Promise<string>} */
    return async (nom) => {
      await page.setInputFiles('#essaiImport', path.join(dossier, nom));
      n++;
      await page.waitForFunction((k) => document.querySelector('#essaiSortie').dataset.n === String(k), n);
      return page.locator('#essaiSortie').textContent();
    };
  }

  test('files that are not the history, then the history twice, then a big one', async () => {
    const { page, context, errors } = await openApp(bench.browser, bench.server.origin, {
      record: { blocks: [{ id: 'matin', date: '2026-03-09', start: 540, end: 600, catId: 'travail', title: 'Veille', done: false }] },
    });
    const importer = await brancherImport(page);

    assert.equal(await importer('watch-history.html'), "C'est l'export HTML. Reprends le Takeout en choisissant le format JSON.");
    assert.equal(await importer('pas-du-json.json'), "Fichier illisible : ce n'est pas du JSON.");
    assert.equal(await importer('autre-forme.json'), 'Format inattendu. Prends bien watch-history.json, pas le .html.');
    assert.equal((await storedRecord(page)).events.length, 0, 'nothing booked from a wrong file');

    assert.equal(await importer('watch-history.json'),
      '3 vidéo(s) ajoutée(s) à la timeline · 2 ignorée(s) (recherches ou déjà présentes). 1 élément(s) illisible(s) laissé(s) de côté (sans date ou sans titre).');
    await screenshot(page, 'video-import');
    const events = (await storedRecord(page)).events;
    assert.deepEqual(events.map((/** @type {any} */ e) => [e.date, e.time, e.text, e.url, e.blockId ?? null]), [
      ['2026-03-09', 570, 'Conférence sur les villes', 'https://www.youtube.com/watch?v=a1', 'matin'],
      ['2026-03-09', 20 * 60 + 5, 'Cours de cuisine', '', null],
      ['2026-03-09', 11 * 60, 'Sans adresse', '', null],
    ]);

    assert.equal(await importer('watch-history.json'),
      '0 vidéo(s) ajoutée(s) à la timeline · 5 ignorée(s) (recherches ou déjà présentes). 1 élément(s) illisible(s) laissé(s) de côté (sans date ou sans titre).');
    assert.equal((await storedRecord(page)).events.length, 3, 'a second import books nothing twice');

    assert.equal(await importer('gros-historique.json'), '8000 vidéo(s) ajoutée(s) à la timeline · 0 ignorée(s) (recherches ou déjà présentes).');
    assert.equal((await storedRecord(page)).events.length, 8003);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
