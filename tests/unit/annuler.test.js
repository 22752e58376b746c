import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import * as pas from '../../.publication/app/donnees/annuler.js';
import { adopter } from '../../.publication/app/donnees/persistance.js';
import { P } from '../../.publication/app/donnees/memoire.js';

const { memoryStorage, load, KEY, defaults, migrate, uid } = { ...store, uid: () => Math.random().toString(36).slice(2) };

/** A record of a few months: blocks over two months, tasks with blocks booked on them, values. */
function record() {
  const d = migrate(defaults());
  const jours = ['2026-10-03', '2026-10-04', '2026-11-02', '2026-11-03', '2026-11-20'];
  d.tasks.push({ id: 'ta', createdAt: '2026-10-01T08:00:00.000Z', title: 'Rédiger', projectId: 'perso', status: 'todo', due: '', estimate: 2, note: '' });
  d.tasks.push({ id: 'tb', createdAt: '2026-09-01T08:00:00.000Z', title: 'Clos', projectId: 'perso', status: 'done', due: '', estimate: 1, note: '' });
  jours.forEach((date, i) => {
    d.blocks.push({ id: `b${i}`, date, start: 540 + i * 15, end: 600 + i * 15, catId: 'travail', title: `Bloc ${i}`, done: false, ...(i % 2 ? { taskId: 'ta' } : {}) });
    d.events.push({ id: `e${i}`, date, time: 600, kind: 'note', text: `note ${i}` });
    d.tlog[date] = { eau: i + 1 };
  });
  d.journal['2026-11-02'] = '<p>Jour</p>';
  return d;
}

async function charge() {
  const kv = memoryStorage({ [KEY]: JSON.stringify(record()) });
  load(kv);
  await store.enregistrer();
  return kv;
}

/** The record as stored once every pending change is written. */
const stocke = async () => JSON.stringify(await store.lireEnregistre());

const gestes = [
  ['a block moved to another day', (db) => { const b = db.blocks.find((x) => x.id === 'b1'); b.date = '2026-11-21'; b.start = 60; store.changed(); }],
  ['a block added', (db) => { db.blocks.push({ id: 'nv', date: '2026-11-03', start: 30, end: 90, catId: 'perso', title: 'Neuf', done: false }); store.changed(); }],
  ['a task deleted with its cascade', () => { store.supprimerTache('ta'); store.changed(); }],
  ['a counter press', () => store.setT('eau', '2026-11-02', 9)],
  ['a value emptied', () => store.setT('eau', '2026-11-20', null)],
  ['a status change closing a task', (db) => { store.changerStatut(db.tasks.find((t) => t.id === 'ta'), 'done', new Date().toISOString()); store.changed(); }],
  ['a status change reopening a task', (db) => { db.tasks.find((t) => t.id === 'tb').status = 'todo'; store.changed(); }],
  ['a settings list edit', (db) => { db.cats.push({ id: 'neuve', name: 'Nouveau', color: '#123456' }); db.cats.reverse(); store.changed(); }],
  ['a category removed with what it detached', (db) => { store.retirerElement(db, 'cats', 'travail'); store.changed(); }],
  ['an import over the whole record', () => { store.replaceAll({ ...migrate(defaults()), blocks: [{ id: 'x', date: '2025-01-01', start: 0, end: 60, catId: 'perso', title: 'Autre', done: false }] }); }],
];

describe('undo and redo', () => {
  for (const [nom, faire] of gestes) {
    test(`${nom}: undone exactly, redone exactly, in memory and as stored`, async () => {
      await charge();
      const avant = store.exportJSON();
      faire(store.db);
      const e = pas.clore();
      assert.ok(e, 'one step');
      const apres = store.exportJSON();
      assert.notEqual(apres, avant);
      assert.equal(store.annuler(), 'fait');
      assert.equal(store.exportJSON(), avant);
      assert.equal(await stocke(), JSON.stringify(JSON.parse(avant)));
      assert.equal(store.refaire(), 'fait');
      assert.equal(store.exportJSON(), apres);
      assert.equal(await stocke(), JSON.stringify(JSON.parse(apres)));
      assert.equal(pas.A.faits.length, 1);
    });
  }

  test('the changes of one turn are one step; a gesture held open spans turns', async () => {
    await charge();
    const avant = store.exportJSON();
    store.setT('eau', '2026-11-02', 4);
    store.setT('cafe', '2026-11-02', 1);
    store.changed();
    await new Promise((r) => setTimeout(r, 5));
    assert.equal(pas.A.faits.length, 1);
    store.ouvrirGeste();
    store.setT('eau', '2026-11-03', 4);
    await new Promise((r) => setTimeout(r, 5));
    store.setT('eau', '2026-11-03', 5);
    store.fermerGeste();
    assert.equal(pas.A.faits.length, 2);
    store.annuler();
    store.annuler();
    assert.equal(store.exportJSON(), avant);
    assert.equal(store.annuler(), 'rien');
  });

  test('undo goes back through writes landed in between, and steps written before it', async () => {
    await charge();
    const t0 = store.exportJSON();
    store.setT('eau', '2026-11-02', 7);
    pas.clore();
    await store.enregistrer();
    const t1 = store.exportJSON();
    store.db.blocks.find((b) => b.id === 'b2').start = 0;
    store.changed();
    await store.enregistrer();
    pas.clore();
    store.annuler();
    assert.equal(store.exportJSON(), t1);
    store.annuler();
    assert.equal(store.exportJSON(), t0);
    assert.equal(await stocke(), JSON.stringify(JSON.parse(t0)));
  });

  test(`at most ${pas.MAX_ETAPES} steps; a new gesture after an undo drops the redo steps`, async () => {
    await charge();
    for (let i = 0; i < pas.MAX_ETAPES + 5; i++) {
      store.setT('eau', '2026-11-02', i);
      pas.clore();
    }
    assert.equal(pas.A.faits.length, pas.MAX_ETAPES);
    store.annuler();
    store.annuler();
    assert.equal(pas.A.defaits.length, 2);
    store.setT('cafe', '2026-11-02', 1);
    pas.clore();
    assert.equal(pas.A.defaits.length, 0);
    assert.equal(store.refaire(), 'rien');
  });

  test('a deletion and a cascade are told apart from other steps', async () => {
    await charge();
    const cas = [
      [() => store.setT('eau', '2026-11-02', 8), false],
      [() => { store.db.blocks = store.db.blocks.filter((b) => b.id !== 'b0'); store.changed(); }, true],
      [() => { store.db.blocks.find((b) => b.id === 'b1').date = '2026-12-01'; store.changed(); }, false],
      [() => { store.supprimerSuivi('eau'); store.changed(); }, true],
      [() => { store.supprimerTache('ta'); store.changed(); }, true],
      [() => { store.db.links.pop(); store.changed(); }, true],
    ];
    for (const [faire, suppression] of cas) {
      faire();
      assert.equal(pas.clore()?.suppression, suppression);
    }
  });

  test('text typed in the journal is no step, and is never undone by an older one', async () => {
    await charge();
    store.db.journal['2026-11-03'] = '<p>Avant</p>';
    store.changed();
    pas.clore();
    store.db.journal['2026-11-03'] = '<p>Tapé ensuite</p>';
    store.save();
    assert.equal(pas.clore(), null);
    assert.equal(store.annuler(), 'conflit');
    assert.equal(store.db.journal['2026-11-03'], '<p>Tapé ensuite</p>');
  });

  test('a step another window changed the pieces of since is refused, both changes kept', async () => {
    const kv = await charge();
    store.setT('eau', '2026-11-02', 11);
    pas.clore();
    await store.enregistrer();
    // The other window sets another value in the same month, and says so.
    const cle = 'tlog:2026-11';
    const lu = kv.pieces.lire([cle]).get(cle);
    const [rangs, jours] = JSON.parse(lu.t);
    jours['2026-11-03'] = { ...jours['2026-11-03'], cafe: 2 };
    const t = JSON.stringify([rangs, jours]);
    kv.pieces.ecrire(new Map([[cle, t]]), new Map([[cle, lu.v]]));
    adopter(new Map([[cle, { t, v: lu.v + 1 }]]));
    assert.equal(store.annuler(), 'conflit');
    assert.equal(store.db.tlog['2026-11-02'].eau, 11);
    assert.equal(store.db.tlog['2026-11-03'].cafe, 2);
    const s = JSON.parse(await stocke());
    assert.equal(s.tlog['2026-11-02'].eau, 11);
    assert.equal(s.tlog['2026-11-03'].cafe, 2);
    assert.equal(P.bord.size, 0);
  });
});
