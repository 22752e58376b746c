// What other devices bring in, through the store as the page runs it: a received month
// merged by field group with what this page changed, a day's journal merged from the
// text both last had, kept beside the stamps and never in the record; an item moved
// to another piece keeping the stamps of what the move did not change; the rows of one
// piece received apart; the marks older than the horizon dropped; pieces stored by the
// previous version read as they are.

import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import {
  integrer, pieceStockee, suivreBases, basesPartagees, poserHorizon, elaguerMarques,
} from '../../.publication/app/donnees/persistance.js';
import { horodateur, tampon } from '../../.publication/app/donnees/horodateur.js';
import { noter } from '../../.publication/app/donnees/fusion.js';
import { blocDeSerie } from '../../.publication/app/donnees/recurrence.js';

const MOIS = '2026-03';
const bloc = (id, title, extra = {}) => ({ id, date: `${MOIS}-02`, start: 540, end: 600, catId: 'travail', title, done: false, ...extra });
const tache = (id, extra = {}) => ({ id, createdAt: `${MOIS}-01T08:00:00.000Z`, title: id, projectId: '', status: 'todo', due: '', estimate: null, note: '', ...extra });

/** A record in memory storage, stored, with its pieces stamped as a device's first write does. */
async function charger(rec) {
  const kv = store.memoryStorage();
  store.load(kv);
  store.replaceAll({ ...store.defaults(), ...rec });
  await store.enregistrer();
  return kv;
}

/** Another device's version of one piece: this page's as stored, changed by `f`, stamped by it. */
function ailleurs(cle, f, h = horodateur('B', () => Date.now() + 60_000)) {
  const { t, m } = pieceStockee(cle);
  const [rangs, items] = JSON.parse(/** @type {string} */ (t));
  const apres = JSON.stringify(f([rangs, items]));
  return { t: apres, m: noter(cle, t, apres, m, h) };
}

beforeEach(() => { suivreBases(false); poserHorizon(null); });

describe('a received piece merged into what this page changed', () => {
  test('a block retitled here, its note edited there: both, in the record and as stored', async () => {
    const kv = await charger({ blocks: [bloc('a', 'titre'), bloc('b', 'autre')] });
    const la = ailleurs(`blocks:${MOIS}`, ([r, l]) => [r, l.map((b) => (b.id === 'a' ? { ...b, note: 'note de B' } : b))]);
    store.db.blocks.find((b) => b.id === 'a').title = 'titre d’ici';
    store.changed();
    await integrer(new Map([[`blocks:${MOIS}`, la]]));
    for (const rec of [store.db, store.assembler(kv.pieces.toutLire()).rec]) {
      const a = rec.blocks.find((b) => b.id === 'a');
      assert.deepEqual([a.title, a.note], ['titre d’ici', 'note de B']);
    }
  });

  test('a month received with an item of the rank one of this page’s holds, and one of another month: every item, in rank order, the other months left in place', async () => {
    const autre = { ...bloc('vieux', 'ancien'), date: '2025-01-10' };
    await charger({ blocks: [autre, bloc('a', 'A'), bloc('b', 'B')] });
    const cle = `blocks:${MOIS}`;
    // Added on the other device at the same moment as `a` here: the same rank.
    const la = ailleurs(cle, ([r, l]) => [[r[0], r[0], r[1]], [l[0], bloc('x', 'X'), l[1]]]);
    await integrer(new Map([[cle, la]]));
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['vieux', 'a', 'x', 'b']);
    assert.equal(store.db.blocks[0], autre, 'the other month’s block not rebuilt');
  });

  test('the rows of one piece received apart, before the write, are all taken in', async () => {
    await charger({ blocks: [bloc('a', 'A'), bloc('b', 'B')] });
    const cle = `blocks:${MOIS}`;
    const h = horodateur('B', () => Date.now() + 60_000);
    const un = ailleurs(cle, ([r, l]) => [[r[0]], [{ ...l[0], title: 'A ailleurs' }]], h);
    const deux = ailleurs(cle, ([r, l]) => [[r[1]], [{ ...l[1], title: 'B ailleurs' }]], h);
    // Each row knows only its own items: no mark of the other one.
    delete un.m.b;
    delete deux.m.a;
    await Promise.all([integrer(new Map([[cle, un]])), integrer(new Map([[cle, deux]]))]);
    assert.deepEqual(store.db.blocks.map((b) => b.title).sort(), ['A ailleurs', 'B ailleurs']);
  });

  test('a task ticked done here while its note was edited there: done, with the note, told of nothing', async () => {
    await charger({ tasks: [tache('t')] });
    const la = ailleurs('tasks:ouverts', ([r, l]) => [r, [{ ...l[0], note: 'vu ailleurs' }]]);
    const dits = [];
    store.bus.addEventListener('conflits', (e) => dits.push(e.detail), { once: true });
    store.changerStatut(store.db.tasks[0], 'done');
    store.changed();
    await store.enregistrer();
    // The task left the open items for its month: only what the move changed is stamped.
    const m = pieceStockee(`tasks:${MOIS}`).m.t;
    assert.ok(m.b || m.g, 'the groups the move did not change keep their stamps');
    await integrer(new Map([['tasks:ouverts', la]]));
    assert.deepEqual(store.db.tasks.map((t) => [t.status, t.note]), [['done', 'vu ailleurs']]);
    assert.deepEqual(JSON.parse(/** @type {string} */ (pieceStockee('tasks:ouverts').t)), [[], []]);
    assert.deepEqual(dits, []);
  });
});

describe('an occurrence of a series stored apart on two devices', () => {
  const serie = { id: 'lect', debut: `${MOIS}-02`, rrule: 'FREQ=WEEKLY', start: 540, end: 600, catId: 'perso', title: 'Lecture' };
  const id = `lect@${MOIS}-09`;
  // Each device changed one thing of the block the series drew: only that is its change.
  for (const [nom, decalage] of [['moved there later', 60_000], ['moved there earlier', -60_000]]) {
    test(`ticked done here, ${nom}: done and moved, on both`, async () => {
      await charger({ series: [serie], blocks: [] });
      const tire = blocDeSerie(/** @type {any} */ (serie), `${MOIS}-09`);
      const cle = `blocks:${MOIS}`;
      const h = horodateur('B', () => Date.now() + decalage);
      const deplace = JSON.stringify([[1], [{ ...tire, start: 600, end: 690 }]]);
      const la = { t: deplace, m: noter(cle, null, deplace, {}, h, { precedent: (k) => (k === id ? { v: tire } : undefined) }) };
      store.db.blocks.push({ ...tire, done: true });
      store.changed();
      await store.enregistrer();
      await integrer(new Map([[cle, la]]));
      const b = store.db.blocks.find((x) => x.id === id);
      assert.deepEqual([b?.done, b?.start, b?.end], [true, 600, 690]);
    });
  }
});

describe('the journal, merged from the text both last had', () => {
  const cle = `journal:${MOIS}`;
  const jour = `${MOIS}-02`;
  test('a paragraph added here and one there: both, the base kept beside the stamps until the day is shared again', async () => {
    const kv = await charger({ journal: { [jour]: '<p>matin</p>' } });
    suivreBases(true);
    const la = ailleurs(cle, ([r, o]) => [r, { ...o, [jour]: '<p>matin</p><p>de B</p>' }]);
    const dits = [];
    store.bus.addEventListener('conflits', (e) => dits.push(...e.detail));
    store.db.journal[jour] = '<p>matin</p><p>d’ici</p>';
    store.save();
    await store.enregistrer();
    assert.deepEqual(kv.pieces.map.get(cle).j, { [jour]: '<p>matin</p>' }, 'the text both had, beside the marks');
    assert.equal(JSON.parse(store.exportJSON()).journal[jour], '<p>matin</p><p>d’ici</p>', 'the export holds the day as it is, nothing of the base');
    await integrer(new Map([[cle, la]]));
    const texte = store.db.journal[jour];
    assert.match(texte, /^<p>matin<\/p><p>d’ici<\/p><p><i>Version de l’autre appareil.*<\/i><\/p><p>de B<\/p>$/);
    assert.deepEqual(dits.map((c) => [c.jour, c.quoi]), [[jour, 'journal']]);
    // The account holds B's text; this device's merge is its own to send.
    assert.deepEqual(kv.pieces.map.get(cle).j, { [jour]: '<p>matin</p><p>de B</p>' });
    basesPartagees(cle, { [jour]: texte });
    await store.enregistrer();
    assert.equal(kv.pieces.map.get(cle).j, undefined, 'once its row went out, the day needs no base');
  });

  test('a day typed into while its row was on its way keeps the text sent as its base, and merges with the next version from there', async () => {
    const kv = await charger({ journal: { [jour]: '<p>matin</p>' } });
    suivreBases(true);
    store.db.journal[jour] = '<p>matin</p><p>envoyé</p>';
    store.save();
    await store.enregistrer();
    const envoye = store.db.journal[jour];
    // The row leaves with that text; before the account answers, the day changes again.
    store.db.journal[jour] = `${envoye}<p>pendant l’envoi</p>`;
    store.save();
    await store.enregistrer();
    basesPartagees(cle, { [jour]: envoye });
    await store.enregistrer();
    assert.deepEqual(kv.pieces.map.get(cle).j, { [jour]: envoye }, 'the account holds the text sent');
    // Another device adds to the text the account holds: both additions stay.
    const la = ailleurs(cle, ([r, o]) => [r, { ...o, [jour]: `${envoye}<p>de B</p>` }]);
    await integrer(new Map([[cle, la]]));
    assert.match(store.db.journal[jour], /<p>pendant l’envoi<\/p>/);
    assert.match(store.db.journal[jour], /<p>de B<\/p>/);
  });

  test('a device not signed in keeps no base', async () => {
    const kv = await charger({ journal: { [jour]: '<p>matin</p>' } });
    store.db.journal[jour] = '<p>matin</p><p>hors compte</p>';
    store.save();
    await store.enregistrer();
    assert.equal(kv.pieces.map.get(cle).j, undefined);
  });
});

test('deletion marks older than the horizon go from every piece, and the pieces are written without them', async () => {
  const kv = await charger({ blocks: [bloc('a', 'A'), bloc('b', 'B')] });
  store.db.blocks = store.db.blocks.filter((b) => b.id !== 'a');
  store.changed();
  await store.enregistrer();
  assert.equal(kv.pieces.map.get(`blocks:${MOIS}`).m.a.d, 1);
  const parties = await elaguerMarques(tampon(Date.now() + 1000, 0, ''));
  assert.deepEqual([...parties], [[`blocks:${MOIS}`, ['a']]]);
  assert.equal(kv.pieces.map.get(`blocks:${MOIS}`).m.a, undefined);
  // And a piece written later drops them too.
  poserHorizon(tampon(Date.now() + 1000, 0, ''));
  store.db.blocks = [];
  store.changed();
  await store.enregistrer();
  assert.equal(kv.pieces.map.get(`blocks:${MOIS}`).m?.b, undefined);
});

test('pieces stored by the previous version, stamps whole and deletions without what they held, merge as before and better', async () => {
  // As the previous version stored them: every item stamped whole, a deletion mark alone.
  const ancien = tampon(Date.parse('2026-03-02T10:00:00Z'), 0, 'vieux');
  const kv = store.memoryStorage();
  const rec = { ...store.defaults(), blocks: [bloc('a', 'titre'), bloc('b', 'B')] };
  store.load(kv);
  store.replaceAll(rec);
  await store.enregistrer();
  const p = kv.pieces.map.get(`blocks:${MOIS}`);
  kv.pieces.map.set(`blocks:${MOIS}`, { t: p.t, v: p.v, m: { a: { s: ancien }, b: { s: ancien }, z: { s: ancien, d: 1 } } });
  store.load(kv);
  await store.complet;
  const la = ailleurs(`blocks:${MOIS}`, ([r, l]) => [r, [...l.map((b) => (b.id === 'a' ? { ...b, start: 600, end: 660 } : b)), bloc('z', 'revenu', { date: `${MOIS}-03` })]]);
  delete la.m.z; // an old copy of the deleted item, never stamped again
  store.db.blocks.find((b) => b.id === 'a').title = 'titre d’ici';
  store.changed();
  await integrer(new Map([[`blocks:${MOIS}`, la]]));
  const a = store.db.blocks.find((b) => b.id === 'a');
  assert.deepEqual([a.title, a.start, a.end], ['titre d’ici', 600, 660]);
  assert.equal(store.db.blocks.find((b) => b.id === 'z'), undefined, 'what was deleted stays deleted');
});
