import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import * as store from '../../.publication/app/store.js';
import { grapheDeLaPage } from './graphe.js';

const { premieresCles, moisVisibles } = store;

const PAGE = fs.readFileSync(new URL('../../.publication/index.html', import.meta.url), 'utf8');
/** The page's own first read, as it runs while the page is parsed. */
const SCRIPT = [...PAGE.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).find((s) => s.includes('__kaveloAnticipee'));

/**
 * Just enough of IndexedDB for one read-only transaction over a map of pieces; every
 * answer comes in a later turn, as the browser's do.
 * @param {Map<string, any>} pieces
 */
function fauxIndexedDB(pieces) {
  const plus_tard = (f) => setTimeout(f, 0);
  return {
    open() {
      const r = /** @type {any} */ ({});
      plus_tard(() => {
        r.result = {
          close() { r.ferme = true; },
          transaction() {
            let enCours = 0;
            const tx = /** @type {any} */ ({});
            const demande = (valeur) => {
              const q = /** @type {any} */ ({});
              enCours++;
              plus_tard(() => {
                q.onsuccess?.({ target: { result: valeur } });
                if (--enCours === 0) plus_tard(() => tx.oncomplete?.());
              });
              return q;
            };
            tx.objectStore = () => ({
              getAllKeys: () => demande([...pieces.keys()]),
              get: (k) => demande(pieces.get(k)),
            });
            return tx;
          },
        };
        r.onsuccess();
      });
      return r;
    },
  };
}

/** Runs the page's script over `pieces` and answers what it read. @param {Map<string, any>} pieces */
function lirePage(pieces) {
  const fenetre = /** @type {any} */ ({ indexedDB: fauxIndexedDB(pieces), performance: { mark() {} }, Promise, Map, Date, String });
  fenetre.window = fenetre;
  vm.runInNewContext(/** @type {string} */ (SCRIPT), fenetre);
  return fenetre.__kaveloAnticipee;
}

describe('the first read begun by the page', () => {
  const vis = [...moisVisibles()];
  const piece = (k) => [k, { t: `[${JSON.stringify(k)}]`, v: 1 }];
  const cas = [
    ['open items kept apart', ['racine', 'champ:settings', 'tasks:ouverts', 'tasks:2021-03', 'decisions:ouverts', 'decisions:2022-01', 'goals:2020-05', ...vis.map((m) => `blocks:${m}`), 'blocks:2019-01', 'journal:2019-01', `tlog:${vis[1]}`, 'routineLog:2018-07']],
    ['stored before they were', ['racine', 'champ:hud', 'tasks:2021-03', 'tasks:2024-11', 'decisions:2022-01', `events:${vis[0]}`, 'events:2010-10']],
    ['only the open tasks apart', ['racine', 'tasks:ouverts', 'tasks:2021-03', 'decisions:2022-01', 'decisions:2023-02']],
  ];
  for (const [nom, cles] of cas) {
    test(`reads what the store would read first: ${nom}`, async () => {
      const pieces = new Map(/** @type {string[]} */ (cles).map(piece));
      const lu = await lirePage(pieces);
      const attendu = premieresCles(/** @type {string[]} */ (cles), moisVisibles());
      assert.deepEqual([...lu.premieres], attendu);
      assert.deepEqual([...lu.cles], cles);
      assert.deepEqual([...lu.pieces.keys()].sort(), [...attendu].sort());
      for (const k of attendu) assert.deepEqual(lu.pieces.get(k), pieces.get(k));
    });
  }

  test('an empty base: no pieces, the store starts from the old key', async () => {
    const lu = await lirePage(new Map());
    assert.equal(lu.pieces, null);
    assert.deepEqual([...lu.cles], []);
  });
});

describe('the store takes the first read', () => {
  const AUJ = new Date();
  const jour = `${AUJ.getFullYear()}-${String(AUJ.getMonth() + 1).padStart(2, '0')}-05`;
  const bloc = (id, date) => ({ id, date, start: 60, end: 90, catId: 'travail', title: id, done: false });

  async function stocke() {
    const r = store.defaults();
    r.blocks.push(bloc('vieux', '2019-02-03'), bloc('jour', jour));
    const kv = store.memoryStorage();
    store.load(kv);
    store.replaceAll(r);
    await store.enregistrer();
    /** @type {string[][]} */
    const lectures = [];
    const p = kv.pieces;
    const lente = {
      ...kv,
      pieces: { ...p, cles: async () => [...p.map.keys()], lire: async (/** @type {string[]} */ c) => { lectures.push(c); return p.lire(c); }, ecrire: p.ecrire.bind(p) },
    };
    return { kv, lente, lectures, attendu: JSON.stringify(store.db) };
  }

  test('given, the store reads only the rest', async () => {
    const { kv, lente, lectures, attendu } = await stocke();
    const cles = [...kv.pieces.map.keys()];
    const premieres = premieresCles(cles, moisVisibles());
    /** @type {any} */ (lente.pieces).anticipee = () => Promise.resolve({ cles, premieres, pieces: kv.pieces.lire(premieres) });
    lectures.length = 0;
    await store.load(/** @type {any} */ (lente));
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['jour'], 'the months on screen first');
    await store.complet;
    assert.equal(JSON.stringify(store.db), attendu);
    assert.deepEqual(lectures, [cles.filter((k) => !premieres.includes(k))], 'then only the rest');
  });

  test('a first read that failed: the store reads for itself', async () => {
    const { lente, lectures, attendu } = await stocke();
    /** @type {any} */ (lente.pieces).anticipee = () => Promise.reject(new Error('refusé'));
    lectures.length = 0;
    await store.load(/** @type {any} */ (lente));
    await store.complet;
    assert.equal(JSON.stringify(store.db), attendu);
    assert.equal(lectures.length, 2, 'the first pieces, then the rest');
  });
});

test('the page asks for every module main.js imports at once, and for nothing else', () => {
  const graphe = grapheDeLaPage();
  const vus = new Set();
  const aVoir = ['main.js'];
  while (aVoir.length) {
    const f = /** @type {string} */ (aVoir.pop());
    if (vus.has(f)) continue;
    vus.add(f);
    aVoir.push(.../** @type {string[]} */ (graphe.get(f)));
  }
  const demandes = [...PAGE.matchAll(/<link rel="modulepreload" href="\/app\/([\w/-]+\.js)">/g)].map((m) => m[1]);
  assert.deepEqual([...demandes].sort(), [...vus].sort());
});
