// Video service: recognising a video in an address, the title lookup, the viewing
// booked as a done block, and the watch-history import.

process.env.TZ = 'Europe/Paris';

import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import {
  videoId, titreVideo, debutVisionnage, finVisionnage, visionnageEnCours, importerTakeout, importerFichier, texteImport,
  TITRE_INCONNU, DELAI_TITRE, MSG_PAS_JSON, MSG_FORMAT, MSG_HTML,
} from '../../.publication/app/youtube.js';

const vraiFetch = globalThis.fetch;
/** @type {string[]} */
let demandes = [];
/** @type {ReturnType<typeof store.memoryStorage>} */
let kv;

/**
 * Replaces fetch with an answer per video identifier: a record gives a JSON body, a
 * number a bare status, 'reseau' a network failure, 'texte' a body that is not JSON,
 * a function its own promise.
 * @param {Record<string, any>} reponses
 */
function oembed(reponses) {
  globalThis.fetch = /** @type {any} */ (async (/** @type {string} */ url) => {
    demandes.push(url);
    const id = new URL(new URL(url).searchParams.get('url')).searchParams.get('v');
    const r = reponses[id];
    if (typeof r === 'function') return r();
    if (r === 'reseau') throw new TypeError('Failed to fetch');
    if (r === 'texte') return new Response('<html>', { status: 200 });
    if (typeof r === 'number') return new Response('', { status: r });
    return new Response(JSON.stringify(r), { status: 200, headers: { 'content-type': 'application/json' } });
  });
}

beforeEach(() => {
  kv = store.memoryStorage();
  store.load(kv);
  demandes = [];
});
afterEach(() => {
  finVisionnage();
  globalThis.fetch = vraiFetch;
  mock.timers.reset();
});

test('videoId: one row per form of address', () => {
  const cas = [
    ['https://youtu.be/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://youtu.be/dQw4w9WgXcQ?t=30', 'dQw4w9WgXcQ'],
    ['https://www.youtu.be/abc', 'abc'],
    ['https://youtu.be/', null],
    ['https://youtu.be', null],
    ['https://www.youtube.com/watch?v=abc&list=PL1', 'abc'],
    ['https://m.youtube.com/watch?v=abc', 'abc'],
    ['https://music.youtube.com/watch?v=abc', 'abc'],
    ['https://www.youtube.com/watch?v=', null],
    ['https://www.youtube.com/embed/xyz', 'xyz'],
    ['https://www.youtube.com/embed/xyz/?start=3', 'xyz'],
    ['https://www.youtube.com/embed/', null],
    ['https://www.youtube.com/embed/videoseries?list=PL1', 'videoseries'],
    ['https://www.youtube.com/playlist?list=PL1', null],
    ['https://www.youtube.com/channel/UCabc', null],
    ['https://www.youtube.com/@chaine', null],
    ['https://vimeo.com/123?v=abc', null],
    ['https://youtube.com.example.net/watch?v=abc', null],
    ['youtube.com/watch?v=abc', null],
    ['', null],
  ];
  for (const [url, id] of cas) assert.equal(videoId(/** @type {string} */ (url)), id, String(url));
});

describe('title lookup', () => {
  test('one request to the oEmbed endpoint, then the cache', async () => {
    oembed({ t1: { title: 'Un titre', author_name: 'Une autrice' } });
    assert.deepEqual(await titreVideo('https://youtu.be/t1'), { titre: 'Un titre', auteur: 'Une autrice' });
    assert.deepEqual(await titreVideo('https://www.youtube.com/watch?v=t1'), { titre: 'Un titre', auteur: 'Une autrice' });
    assert.deepEqual(demandes, [`https://www.youtube.com/oembed?format=json&url=${encodeURIComponent('https://www.youtube.com/watch?v=t1')}`]);
  });

  test('failures give null, are cached and not retried', async () => {
    oembed({ t2: 404, t3: 'reseau', t4: 'texte', t5: { author_name: 'sans titre' } });
    for (const id of ['t2', 't3', 't4', 't5']) {
      assert.equal(await titreVideo(`https://youtu.be/${id}`), null, id);
      assert.equal(await titreVideo(`https://youtu.be/${id}`), null, id);
    }
    assert.equal(demandes.length, 4, 'one request per video, none repeated');
    assert.equal(await titreVideo('https://example.org/'), null);
    assert.equal(demandes.length, 4, 'no request for an address without a video');
  });

  test('a lookup that never answers gives up', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    // A request that only ends when it is abandoned.
    globalThis.fetch = /** @type {any} */ ((/** @type {string} */ url, /** @type {RequestInit} */ o) => new Promise((_, rejeter) => {
      demandes.push(url);
      o.signal.addEventListener('abort', () => rejeter(new DOMException('aborted', 'AbortError')));
    }));
    const p = titreVideo('https://youtu.be/t6');
    await Promise.resolve();
    mock.timers.tick(DELAI_TITRE);
    assert.equal(await p, null);
  });
});

describe('viewing booked as a done block', () => {
  /** Starts a viewing at a local instant and ends it `secondes` later. */
  async function regarder(/** @type {string} */ url, /** @type {Date} */ debut, /** @type {number} */ secondes) {
    mock.timers.reset();
    mock.timers.enable({ apis: ['Date', 'setTimeout'], now: debut });
    await debutVisionnage(url);
    mock.timers.tick(secondes * 1000);
    finVisionnage();
  }

  test('59 seconds write nothing; 61 seconds a block of one minute with every field', async () => {
    oembed({ v1: { title: 'Conférence sur les tableaux', author_name: 'Chaîne A' } });
    await regarder('https://www.youtube.com/watch?v=v1', new Date(2026, 2, 10, 14, 5, 30), 59);
    assert.equal(store.db.blocks.length, 0);
    await regarder('https://www.youtube.com/watch?v=v1', new Date(2026, 2, 10, 14, 5, 30), 61);
    assert.equal(store.db.blocks.length, 1);
    const b = store.db.blocks[0];
    assert.match(b.id, /^[0-9a-z]{8}$/);
    assert.deepEqual({ ...b, id: '' }, {
      id: '', date: '2026-03-10', start: 14 * 60 + 5, end: 14 * 60 + 6, catId: 'perso',
      title: 'Conférence sur les tableaux', note: 'Chaîne A · youtube.com/watch?v=v1', done: true, source: 'youtube',
    });
  });

  test('a failed lookup: fallback title, empty note; the duration is rounded', async () => {
    oembed({ v2: 500 });
    await regarder('https://youtu.be/v2', new Date(2026, 2, 10, 9, 0, 0), 25 * 60 + 40);
    const [b] = store.db.blocks;
    assert.equal(b.title, TITRE_INCONNU);
    assert.equal(b.note, '');
    assert.equal(b.end - b.start, 26);
  });

  test('cut at the end of the grid, on the day it started; nothing after the end', async () => {
    oembed({ v3: { title: 'Nuit' } });
    store.S().dayEnd = 22;
    await regarder('https://youtu.be/v3', new Date(2026, 2, 10, 23, 10), 20 * 60);
    assert.equal(store.db.blocks.length, 0, 'started after dayEnd');
    await regarder('https://youtu.be/v3', new Date(2026, 2, 10, 21, 30), 60 * 60);
    assert.deepEqual(store.db.blocks.map((b) => [b.date, b.start, b.end]), [['2026-03-10', 1290, 1320]]);
    store.db.blocks.length = 0;
    store.S().dayEnd = 24;
    await regarder('https://youtu.be/v3', new Date(2026, 2, 10, 23, 30), 70 * 60);
    assert.deepEqual(store.db.blocks.map((b) => [b.date, b.start, b.end]), [['2026-03-10', 1410, 1440]]);
  });

  test('without a category "perso", the last category', async () => {
    oembed({ v4: { title: 'x' } });
    store.db.cats = store.db.cats.filter((c) => c.id !== 'perso');
    await regarder('https://youtu.be/v4', new Date(2026, 2, 10, 10, 0), 120);
    assert.equal(store.db.blocks[0].catId, store.db.cats.at(-1).id);
  });

  test('the same video again does not restart it; another video ends the first', async () => {
    oembed({ v5: { title: 'Cinq' }, v6: { title: 'Six' } });
    mock.timers.enable({ apis: ['Date', 'setTimeout'], now: new Date(2026, 2, 10, 10, 0) });
    await debutVisionnage('https://www.youtube.com/watch?v=v5');
    mock.timers.tick(5 * 60000);
    await debutVisionnage('https://www.youtube.com/embed/v5');
    assert.equal(store.db.blocks.length, 0);
    assert.equal(visionnageEnCours().debut.getMinutes(), 0, 'the start did not move');
    mock.timers.tick(5 * 60000);
    await debutVisionnage('https://youtu.be/v6');
    assert.deepEqual(store.db.blocks.map((b) => [b.title, b.start, b.end]), [['Cinq', 600, 610]]);
    assert.equal(visionnageEnCours().titre, 'Six');
  });

  test('a lookup that comes back after a newer start or an end opens nothing stale', async () => {
    /** @type {Record<string, (v: any) => void>} */
    const repondre = {};
    const attendre = (/** @type {string} */ id) => () => new Promise((r) => { repondre[id] = r; });
    oembed({ lent: attendre('lent'), rapide: { title: 'Rapide' }, seul: attendre('seul') });
    const json = (/** @type {object} */ o) => new Response(JSON.stringify(o), { status: 200 });
    const premier = debutVisionnage('https://youtu.be/lent');
    await debutVisionnage('https://youtu.be/rapide');
    repondre.lent(json({ title: 'Lent' }));
    await premier;
    assert.equal(visionnageEnCours().titre, 'Rapide');

    finVisionnage();
    const troisieme = debutVisionnage('https://youtu.be/seul');
    finVisionnage();
    repondre.seul(json({ title: 'Seul' }));
    await troisieme;
    assert.equal(visionnageEnCours(), null);
  });

  test('an end with no viewing writes nothing', () => {
    finVisionnage();
    assert.equal(store.db.blocks.length, 0);
  });
});

describe('watch-history import', () => {
  /** @param {string} title @param {string} time @param {object} [plus] */
  const el = (title, time, plus = {}) => ({ header: 'YouTube', title, titleUrl: 'https://www.youtube.com/watch?v=x', time, ...plus });

  test('files that are not a history: a French message, nothing changed', () => {
    const avant = JSON.stringify(store.db);
    assert.deepEqual(importerTakeout('<html><body>historique</body></html>'), { erreur: MSG_PAS_JSON });
    assert.deepEqual(importerTakeout(''), { erreur: MSG_PAS_JSON });
    assert.deepEqual(importerTakeout('{"a": 1}'), { erreur: MSG_FORMAT });
    assert.deepEqual(importerTakeout('"texte"'), { erreur: MSG_FORMAT });
    assert.deepEqual(importerTakeout('null'), { erreur: MSG_FORMAT });
    assert.equal(JSON.stringify(store.db), avant);
  });

  test('titles, prefixes, searches, dates, other services, unreadable elements', () => {
    store.db.blocks.push({ id: 'blocA', date: '2026-03-10', start: 900, end: 960, catId: 'travail', title: 'Veille', done: false });
    const r = importerTakeout(JSON.stringify([
      el('Vous avez regardé Conférence A', '2026-03-10T14:05:30.000Z'),
      el('Watched  Talk B', '2026-03-10T20:00:00Z', { titleUrl: 'javascript:alert(1)' }),
      el('WATCHED Talk C', '2026-03-11T08:00:00Z', { titleUrl: undefined }),
      el('Vous avez recherché chaussures', '2026-03-10T10:00:00Z'),
      el('Searched for lofi', '2026-03-10T10:00:00Z'),
      el('Vous avez regardé Heure fausse', 'hier soir'),
      el('Vous avez regardé Heure nombre', 12),
      el('Vous avez regardé Date en mots', 'le 9 mars'),
      el('Vous avez regardé Date sans heure', '2026-03-10'),
      el('Vous avez regardé Morceau', '2026-03-10T10:00:00Z', { header: 'YouTube Music' }),
      { title: 'Sans en-tête', time: '2026-03-12T10:00:00Z' },
      { header: 'YouTube', title: 'Sans date' },
      { header: 'YouTube', time: '2026-03-12T10:00:00Z' },
      null, 42, 'chaîne', [],
    ]));
    assert.deepEqual(r, { ajoutes: 4, ignores: 6, sautes: 6 });
    const videos = store.db.events.filter((e) => e.kind === 'video').map((e) => ({ ...e, id: '' }));
    assert.deepEqual(videos, [
      { id: '', date: '2026-03-10', time: 15 * 60 + 5, kind: 'video', text: 'Conférence A', url: 'https://www.youtube.com/watch?v=x', blockId: 'blocA' },
      { id: '', date: '2026-03-10', time: 21 * 60, kind: 'video', text: 'Talk B', url: '' },
      { id: '', date: '2026-03-11', time: 9 * 60, kind: 'video', text: 'Talk C', url: '' },
      { id: '', date: '2026-03-12', time: 11 * 60, kind: 'video', text: 'Sans en-tête', url: '' },
    ]);
  });

  test('a second import of the same file adds nothing; an earlier entry is never duplicated', async () => {
    const fichier = JSON.stringify([
      el('Vous avez regardé Un', '2026-03-10T08:00:00Z'),
      el('Vous avez regardé Un', '2026-03-10T08:00:20Z'),
      el('Vous avez regardé Deux', '2026-03-10T09:00:00Z'),
    ]);
    assert.deepEqual(importerTakeout(fichier), { ajoutes: 2, ignores: 1, sautes: 0 });
    assert.deepEqual(importerTakeout(fichier), { ajoutes: 0, ignores: 3, sautes: 0 });
    assert.equal(store.db.events.length, 2);
    assert.equal((await store.lireEnregistre()).events.length, 2, 'written to storage');
  });

  test('tens of thousands of entries in one pass, linked to their blocks', () => {
    for (let d = 1; d <= 28; d++) {
      for (let h = 0; h < 24; h++) {
        store.db.blocks.push({ id: `b${d}_${h}`, date: `2026-02-${String(d).padStart(2, '0')}`, start: h * 60, end: h * 60 + 30, catId: 'perso', title: '', done: false });
      }
    }
    const liste = [];
    for (let i = 0; i < 30000; i++) {
      const t = new Date(2026, 1, 1 + (i % 28), Math.floor(i / 28) % 24, (i * 7) % 60);
      liste.push(el(`Watched vidéo ${i}`, t.toISOString()));
    }
    const r = importerTakeout(JSON.stringify(liste));
    assert.deepEqual(r, { ajoutes: 30000, ignores: 0, sautes: 0 });
    const e = store.db.events.find((x) => x.text === 'vidéo 29');
    const t = new Date(2026, 1, 2, 1, 23);
    assert.equal(e.date, '2026-02-02');
    assert.equal(e.time, t.getHours() * 60 + t.getMinutes());
    assert.equal(e.blockId, 'b2_1', 'minute 23 of the hour falls in that hour\'s half-hour block');
    const tard = store.db.events.find((x) => x.text === 'vidéo 5');
    assert.equal(tard.time % 60, 35);
    assert.equal(tard.blockId, undefined, 'minute 35 is outside every block');
  });

  test('the outcome as the person reads it', async () => {
    assert.equal(texteImport({ ajoutes: 3, ignores: 2, sautes: 0 }), '3 vidéo(s) ajoutée(s) à la timeline · 2 ignorée(s) (recherches ou déjà présentes).');
    assert.equal(texteImport({ ajoutes: 0, ignores: 0, sautes: 4 }),
      '0 vidéo(s) ajoutée(s) à la timeline · 0 ignorée(s) (recherches ou déjà présentes). 4 élément(s) illisible(s) laissé(s) de côté (sans date ou sans titre).');
    assert.equal(texteImport({ erreur: MSG_FORMAT }), MSG_FORMAT);
    assert.deepEqual(await importerFichier(new File(['[]'], 'watch-history.HTML')), { erreur: MSG_HTML });
    assert.deepEqual(await importerFichier(new File(['\uFEFF[]'], 'watch-history.json')), { ajoutes: 0, ignores: 0, sautes: 0 });
  });
});
