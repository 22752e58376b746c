import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import {
  memoireCoffre, utiliserCoffre, prendrePoint, listerPoints, recordDuPoint, purger, raisonDuJour, garde,
  ecarts, phrasesEcarts, espacePoints, textesDuPoint, piecesActuelles,
} from '../../.publication/app/donnees/historique.js';

/** A record with blocks and entries over three months, a journal and tracker values. */
function record() {
  const d = store.migrate(store.defaults());
  let n = 0;
  for (const mois of ['2026-01', '2026-02', '2026-03']) {
    for (let j = 1; j <= 20; j += 1) {
      const date = `${mois}-${String(j).padStart(2, '0')}`;
      d.blocks.push({ id: `b${n}`, date, start: 540, end: 600, catId: 'travail', title: `Bloc ${n}`, done: false });
      d.events.push({ id: `e${n}`, date, time: 545, kind: 'note', text: `Note ${n}` });
      d.journal[date] = `<p>Jour ${date}</p>`;
      d.tlog[date] = { eau: j };
      n += 1;
    }
  }
  return d;
}

// The day's automatic point is tested on its own (historique-jour): here a slow machine
// must not see it land among the points each test takes.
store.pointDuJourPlusTard(2 ** 30);

let coffre;
beforeEach(async () => {
  coffre = memoireCoffre();
  utiliserCoffre(coffre);
  store.load(store.memoryStorage());
  store.replaceAll(record());
  await store.enregistrer();
});

const textesDeCoffre = (tx) => tx.filter(([m]) => m === 'textes').map(([, k]) => k);

describe('restore points share what did not change', () => {
  test('a second day\'s point stores only the months that changed, and each point gives its record back', async () => {
    const avant = structuredClone(store.db);
    const p1 = await prendrePoint(coffre, await piecesActuelles(), 'mois', new Date(2026, 2, 20, 9));
    const premiers = textesDeCoffre(coffre.transactions.at(-1));
    assert.equal(premiers.length, new Set(Object.values(p1.pieces)).size, 'the first point stores every piece once');

    store.db.blocks.push({ id: 'neuf', date: '2026-03-21', start: 600, end: 660, catId: 'sport', title: 'Course', done: false });
    store.changed();
    await store.enregistrer();
    const p2 = await prendrePoint(coffre, await piecesActuelles(), 'jour', new Date(2026, 2, 21, 9));
    const seconds = textesDeCoffre(coffre.transactions.at(-1));
    assert.equal(seconds.length, 1, 'only the month that changed is stored again');
    assert.equal(seconds[0], p2.pieces['blocks:2026-03']);
    assert.notEqual(p1.pieces['blocks:2026-03'], p2.pieces['blocks:2026-03']);
    assert.equal(p1.pieces['blocks:2026-01'], p2.pieces['blocks:2026-01']);

    assert.deepEqual(await recordDuPoint(coffre, p1), avant);
    assert.deepEqual(await recordDuPoint(coffre, p2), store.db);
    assert.deepEqual((await listerPoints(coffre)).map((p) => p.id), [p2.id, p1.id], 'newest first');
  });

  test('the texts are stored compressed: the points take less than the record', async () => {
    await prendrePoint(coffre, await piecesActuelles(), 'mois', new Date(2026, 2, 20));
    const record = [...(await piecesActuelles()).values()].reduce((n, t) => n + (t ? t.length : 0), 0);
    const espace = await espacePoints(coffre);
    assert.ok(espace > 0 && espace < record, `${espace} < ${record}`);
  });
});

describe('which points are kept', () => {
  const point = (raison, jour) => ({ id: jour, quand: new Date(`${jour}T12:00:00`).toISOString(), jour, raison, pieces: {} });
  test('one a day, the month\'s first being the month\'s', () => {
    assert.equal(raisonDuJour([], '2026-03-05'), 'mois');
    assert.equal(raisonDuJour([point('mois', '2026-03-01')], '2026-03-05'), 'jour');
    assert.equal(raisonDuJour([point('mois', '2026-03-01'), point('jour', '2026-03-05')], '2026-03-05'), null);
    assert.equal(raisonDuJour([point('import', '2026-03-05')], '2026-03-05'), 'mois', 'a point before an import is not the day\'s');
    assert.equal(raisonDuJour([point('mois', '2026-02-01')], '2026-03-01'), 'mois');
  });

  const cas = [
    ['jour', '2026-03-01', new Date(2026, 2, 30), true],
    ['jour', '2026-03-01', new Date(2026, 2, 31, 13), false],
    ['import', '2026-03-01', new Date(2026, 3, 2), false],
    ['mois', '2024-04-01', new Date(2026, 2, 31), true],
    ['mois', '2024-03-01', new Date(2026, 2, 1), false],
  ];
  for (const [raison, jour, quand, garde_] of cas) {
    test(`${raison} of ${jour} at ${quand.toISOString().slice(0, 10)}: ${garde_ ? 'kept' : 'gone'}`, () => {
      assert.equal(garde(point(raison, jour), quand), garde_);
    });
  }

  test('a point past its time goes, with the texts no other point holds', async () => {
    const vieux = await prendrePoint(coffre, await piecesActuelles(), 'jour', new Date(2026, 0, 10));
    store.db.journal['2026-03-02'] = '<p>Réécrit</p>';
    store.changed();
    await store.enregistrer();
    const recent = await prendrePoint(coffre, await piecesActuelles(), 'jour', new Date(2026, 1, 15));
    assert.deepEqual((await listerPoints(coffre)).map((p) => p.id), [recent.id], 'the point of 36 days before is gone');
    assert.ok(!coffre.magasins.textes.has(vieux.pieces['journal:2026-03']), 'its own month is gone');
    assert.ok(coffre.magasins.textes.has(recent.pieces['journal:2026-01']), 'what the recent one shares stays');
    await purger(coffre, new Date(2026, 3, 1));
    assert.equal(coffre.magasins.textes.size, 0);
    await assert.rejects(textesDuPoint(coffre, recent), /incomplet/);
  });
});

describe('what restoring would change', () => {
  test('counted by kind, with the days most touched', async () => {
    const p = await prendrePoint(coffre, await piecesActuelles(), 'jour', new Date(2026, 2, 20));
    const d = store.db;
    d.blocks = d.blocks.filter((b) => b.id !== 'b0' && b.id !== 'b1');
    d.blocks.find((b) => b.id === 'b45').title = 'Renommé';
    d.events.push({ id: 'x', date: '2026-03-05', time: 600, kind: 'note', text: 'Nouvelle' });
    d.journal['2026-03-05'] = '<p>Autre</p>';
    delete d.journal['2026-02-03'];
    d.cats[0].name = 'Boulot';
    store.changed();
    await store.enregistrer();
    const e = ecarts(await piecesActuelles(), await textesDuPoint(coffre, p));
    assert.deepEqual(e.genres, {
      blocks: { ajoutes: 2, retires: 0, modifies: 1 },
      events: { ajoutes: 0, retires: 1, modifies: 0 },
      journal: { ajoutes: 1, retires: 0, modifies: 1 },
      cats: { ajoutes: 0, retires: 0, modifies: 1 },
    });
    assert.deepEqual(e.jours[0], ['2026-03-05', 2]);
    assert.deepEqual(phrasesEcarts(e), [
      'blocs : 2 ajoutés, 1 changé', 'notes : 1 retirée', 'jours de journal : 1 ajouté, 1 changé', 'catégories : 1 changée',
    ]);
    assert.deepEqual(ecarts(await piecesActuelles(), await piecesActuelles()), { genres: {}, jours: [] });
  });

  test('a point restored after an import of the wrong file gives the record back', async () => {
    const avant = structuredClone(store.db);
    const p = await store.pointDeRestauration('import');
    assert.equal(p.raison, 'import');
    store.replaceAll({ blocks: [], events: [], journal: { '2020-01-01': 'autre fichier' } });
    await store.enregistrer();
    assert.equal(store.db.blocks.length, 0);
    store.replaceAll(await recordDuPoint(coffre, p));
    await store.enregistrer();
    assert.deepEqual(store.db, avant);
    assert.deepEqual(await store.lireEnregistre(), avant);
  });
});
