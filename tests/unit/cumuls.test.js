process.env.TZ = 'Europe/Paris';

// The report read a month at a time gives what it gives item by item, on a generated
// record stirred so that stored order is not the months' order, with repeating blocks
// (days taken out, occurrences stored apart); and it follows a write, an undo and a
// piece taken in from another window, reading again only the month that changed.

import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { dkey, addDays, parseKey } from '../../.publication/app/util.js';
import {
  bounds, collect, donneesDe, calibrageDe, figures, narrative, texteRapport, bars, activites, suivisHTML, heatHTML,
  entreesHTML, calibrationHTML, MODES,
} from '../../.publication/app/report.js';
import { compteurs, moisEntre } from '../../.publication/app/donnees/cumuls.js';
import { generate } from '../../bench/generate.js';

const FIN = new Date(2026, 11, 20);

/** @param {number} seed a small generator of its own, so the record is the same at each run */
function hasard(seed) {
  return () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
}

/**
 * Two years of use, then: a few hundred blocks, entries and tasks moved elsewhere in
 * their lists; a category named like a title; blocks of a category and a project that
 * no longer exist; tasks done just after midnight; equal lengths in one day; and four
 * series, with days taken out and occurrences stored apart, one of them moved.
 */
function record() {
  const db = generate(2, { end: FIN });
  const r = hasard(11);
  for (const coll of ['blocks', 'events', 'tasks']) {
    const l = db[coll];
    for (let k = 0; k < 400; k++) {
      const [x] = l.splice(Math.floor(r() * l.length), 1);
      l.splice(Math.floor(r() * l.length), 0, x);
    }
  }
  db.cats[1].name = 'Lecture';
  const jour = dkey(addDays(FIN, -40));
  db.blocks.unshift(
    { id: 'perdu001', date: jour, start: 300, end: 360, catId: 'disparue', title: '', done: false, projectId: 'plusla' },
    { id: 'egal0001', date: jour, start: 1380, end: 1440, catId: db.cats[2].id, title: 'Égalité', done: true },
  );
  db.blocks.push({ id: 'egal0002', date: jour, start: 1320, end: 1380, catId: db.cats[3].id, title: 'Égalité bis', done: false });
  db.tasks.push({ id: 'minuit01', createdAt: '2026-10-31T08:00:00.000Z', title: 'Après minuit', projectId: '', status: 'done', due: '', estimate: 2, note: '', doneAt: '2026-10-31T23:30:00.000Z' });
  const debut = dkey(addDays(FIN, -700));
  db.series = [
    { id: 'serieA01', debut, rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 480, end: 570, catId: db.cats[0].id, title: 'Lecture', exdates: [dkey(addDays(FIN, -300)), dkey(addDays(FIN, -31))] },
    { id: 'serieB01', debut, rrule: 'FREQ=DAILY;INTERVAL=3', start: 1410, end: 1470, catId: db.cats[1].id, title: '', projectId: db.projects[0].id, taskId: db.tasks[5].id },
    { id: 'serieC01', debut: dkey(addDays(FIN, -200)), rrule: 'FREQ=MONTHLY;BYDAY=-1FR', start: 600, end: 660, catId: 'disparue', title: 'Bilan', exdates: [] },
    { id: 'serieD01', debut: dkey(addDays(FIN, -90)), rrule: 'FREQ=DAILY;COUNT=20', start: 700, end: 745, catId: db.cats[2].id, title: 'Égalité', exdates: [] },
  ];
  // Occurrences stored apart: one moved to the next day and done, one kept on its day.
  const lundi = dkey(addDays(FIN, -80 - ((addDays(FIN, -80).getDay() + 6) % 7)));
  db.blocks.push({ id: `serieA01@${lundi}`, serieId: 'serieA01', occurrence: lundi, date: dkey(addDays(parseKey(lundi), 1)), start: 500, end: 560, catId: db.cats[0].id, title: 'Lecture', done: true });
  return db;
}

/** Everything the view writes for a period, as text. */
function rendu(db, p, d) {
  return [
    texteRapport(narrative(db, p, d)),
    JSON.stringify(figures(d)),
    bars(d.byCat, d.minutes), bars(d.byProject, d.minutes), activites(d.byActivity),
    suivisHTML(db, d.keys, (t) => t.color, d.valeurs), heatHTML(d.heat, '#2a78d6'), entreesHTML(d.dernieres),
  ];
}

/** The two readings of a period, side by side. @param {{ first: Date, last: Date, label: string }} p */
function lesDeux(p) {
  const db = store.db;
  const series = store.joursDesSeries(dkey(p.first), dkey(p.last));
  return { mois: rendu(db, p, donneesDe(db, p)), items: rendu(db, p, collect(db, p, series)) };
}

/** @param {string} quoi @param {{ first: Date, last: Date, label: string }} p */
function pareil(quoi, p) {
  const { mois, items } = lesDeux(p);
  assert.deepEqual(mois, items, `${quoi}: ${dkey(p.first)} → ${dkey(p.last)}`);
  return items;
}

/** @param {string} de @param {string} a */
const periode = (de, a) => ({ first: parseKey(de), last: parseKey(a), label: `du ${de} au ${a}` });

describe('the report read a month at a time', () => {
  before(async () => {
    store.load(store.memoryStorage({ [store.KEY]: JSON.stringify(record()) }));
    assert.ok(await store.preparerSeries(), 'the expansion is in');
    await store.enregistrer();
  });

  test('the months a period covers, whole or cut at its edges', () => {
    assert.deepEqual(moisEntre('2024-12-30', '2025-03-01'), [
      { m: '2024-12', de: 30, a: 31, entier: false }, { m: '2025-01', de: 1, a: 31, entier: true },
      { m: '2025-02', de: 1, a: 28, entier: true }, { m: '2025-03', de: 1, a: 1, entier: false },
    ]);
    assert.deepEqual(moisEntre('2024-02-01', '2024-02-29'), [{ m: '2024-02', de: 1, a: 29, entier: true }]);
    assert.deepEqual(moisEntre('2025-03-02', '2025-03-01'), []);
  });

  test('every period kind and random periods read the same as item by item, byte for byte', () => {
    const r = hasard(5);
    const debut = addDays(FIN, -760);
    const tires = [];
    for (let k = 0; k < 120; k++) {
      const a = addDays(debut, Math.floor(r() * 800));
      const longueur = [0, 0, 1, 6, 13, 30, 45, 90, 200, 400][Math.floor(r() * 10)];
      tires.push({ first: a, last: addDays(a, longueur), label: 'la période' });
    }
    for (const m of MODES) for (const cur of [FIN, addDays(FIN, -40), addDays(FIN, -400)]) tires.push(bounds(m, cur, FIN, store.db));
    let avecTemps = 0;
    for (const p of tires) if (/tu as tracké/.test(pareil('période', p)[0])) avecTemps += 1;
    assert.ok(avecTemps > tires.length / 2, 'most periods hold time');
    // The record holds what the comparison is about: series counted, equal lengths, a category named like a title.
    const jour = dkey(addDays(FIN, -40));
    const d = donneesDe(store.db, periode(jour, jour));
    assert.ok(d.byActivity.some((x) => x.name === 'Égalité') && d.byActivity.some((x) => x.name === 'Égalité bis'));
    const tout = donneesDe(store.db, bounds('all', FIN, FIN, store.db));
    assert.ok(tout.nBlocs > store.db.blocks.length, 'the occurrences are counted');
    assert.deepEqual(calibrageDe(store.db, tout), store.calibration());
  });

  test('a write, an undo, a piece from another window: the month is read again, the others kept', async () => {
    const tout = bounds('all', FIN, FIN, store.db);
    const mois = periode('2026-06-01', '2026-07-31');
    pareil('avant', tout);
    const avant = lesDeux(mois).items;

    // A block of June lengthened and written, as its dialog does: June alone is tallied again.
    store.finGeste();
    const b = store.db.blocks.find((x) => x.date === '2026-06-10' && !x.serieId);
    store.moisConsulte(b.date);
    b.end += 120;
    store.changed();
    store.finGeste();
    await store.enregistrer();
    const n = compteurs.mois;
    const apres = pareil('après une écriture', mois);
    assert.ok(compteurs.mois - n <= 1, `${compteurs.mois - n} months tallied again`);
    assert.notDeepEqual(apres, avant);
    pareil('après une écriture', tout);
    assert.deepEqual(calibrageDe(store.db, donneesDe(store.db, tout)), store.calibration());

    // Drawn before the write lands: every month is read again, the change shown at once.
    b.end += 60;
    store.changed();
    const tot = pareil('avant que l’écriture ne soit faite', mois);
    assert.notEqual(tot[1], apres[1], 'the figures moved by the hour');
    store.finGeste();
    await store.enregistrer();

    // A tracker's value of June changed, another taken out.
    const avantReleve = pareil('juin', periode('2026-06-01', '2026-06-30'));
    store.finGeste();
    store.setT('poids', '2026-06-15', 99.5);
    store.setT('eau', '2026-06-15', null);
    store.finGeste();
    await store.enregistrer();
    assert.match(pareil('après un relevé', mois)[0], /Poids : 7\d,\d kg en moyenne/);
    assert.notDeepEqual(pareil('après un relevé', periode('2026-06-01', '2026-06-30')), avantReleve);
    assert.equal(store.annuler(), 'fait');
    await store.enregistrer();
    assert.deepEqual(pareil('le relevé annulé', periode('2026-06-01', '2026-06-30')), avantReleve);

    // Undone: June as it was.
    for (let k = 0; k < 2; k++) {
      assert.equal(store.annuler(), 'fait');
      await store.enregistrer();
    }
    assert.deepEqual(pareil('après l’annulation', mois), avant);

    // July as another window wrote it: one block instead of the month's.
    const { adopter, versionsStockees } = await import('../../.publication/app/donnees/persistance.js');
    const cle = 'blocks:2026-07';
    const v = versionsStockees().get(cle) || 0;
    adopter(new Map([[cle, { t: JSON.stringify([[1], [{ id: 'venu0001', date: '2026-07-14', start: 600, end: 900, catId: store.db.cats[0].id, title: 'Venu d’ailleurs', done: false }]]), v: v + 1 }]]));
    assert.match(pareil('après un apport', periode('2026-07-01', '2026-07-31'))[4], /Venu d’ailleurs/);
    pareil('après un apport', mois);
    pareil('après un apport', tout);

    // A task done today: the figures of the day, and the calibration.
    const t = store.db.tasks.find((x) => x.status === 'todo' && x.estimate && x.segments);
    store.changerStatut(t, 'done', '2026-06-12T16:00:00.000Z');
    store.changed();
    await store.enregistrer();
    assert.match(pareil('une tâche faite', periode('2026-06-12', '2026-06-12'))[0], new RegExp(`tâche\\(s\\) terminée\\(s\\) : [^\\n]*${t.title}`));
    assert.deepEqual(calibrageDe(store.db, donneesDe(store.db, tout)), store.calibration());
  });
});
