// The logic of the dialogs that needs no page: reading typed values, steps kept by
// their text, what a block's values become, and what each deletion takes with it.

import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { supprimerSuivi, supprimerRoutine, supprimerTache } from '../../.publication/app/store.js';
import { lireHeure } from '../../.publication/app/util.js';
import {
  lignes, lireCouleur, etapesRoutine,
  bornesBloc, valeursBloc, donneesBloc, appliquerBloc, copieLendemain, appliquerTache, etapesObjectif, dansTroisMois,
  valeursRepetition, regleDesValeurs,
} from '../../.publication/app/dialogs.js';
import { sansDoublons } from '../../.publication/app/kit/formulaire.js';

/** @param {object} [rec] */
const charger = (rec) => store.load(store.memoryStorage(rec ? { [store.KEY]: JSON.stringify(rec) } : {}));

describe('typed values', () => {
  test('times of day: the forms a person types, and what is not a time', () => {
    const cas = [
      ['09:30', 570], ['9:30', 570], ['9h30', 570], ['9h', 540], ['9', 540], ['0930', 570], ['930', 570], [' 7 h 05 ', 425],
      ['00:00', 0], ['24:00', 1440], ['24', 1440], ['23.45', 1425],
      ['24:01', null], ['25:00', null], ['9:60', null], ['midi', null], ['', null], ['9:5', null], ['-1', null], ['12345', null],
    ];
    for (const [t, m] of cas) assert.equal(lireHeure(/** @type {string} */ (t)), m, String(t));
  });

  test('lines, colours and suggestions', () => {
    assert.deepEqual(lignes('  a \n\n b\r\n   \nc'), ['a', 'b', 'c']);
    assert.deepEqual(lignes(''), []);
    const couleurs = [['#6EA8FE', '#6ea8fe'], ['abc', '#aabbcc'], ['#123456', '#123456'], ['', '#6ea8fe'], ['  ', '#6ea8fe'], ['bleu', null], ['#12345', null], ['#1234567', null]];
    for (const [t, c] of couleurs) assert.equal(lireCouleur(t, '#6ea8fe'), c, t);
    assert.deepEqual(sansDoublons(['b', 'a', '', 'b', null, 'c', 'a']), ['b', 'a', 'c']);
  });
});

describe('routine steps keep their identifiers by label', () => {
  const anciennes = [{ id: 's1', label: 'Dents' }, { id: 's2', label: 'Douche' }, { id: 's3', label: 'Prier' }];
  const cas = [
    ['reordered', 'Prier\nDents\nDouche', ['s3', 's1', 's2']],
    ['one renamed, one added', 'Dents\nDouche froide\nPrier\nLire', ['s1', null, 's3', null]],
    ['blank lines and spaces dropped', '\n  Dents  \n\nPrier\n', ['s1', 's3']],
    ['a repeated line does not share an id', 'Dents\nDents', ['s1', null]],
  ];
  for (const [nom, text, ids] of cas) {
    test(/** @type {string} */ (nom), () => {
      const r = etapesRoutine(/** @type {string} */ (text), anciennes);
      assert.equal(r.length, ids.length);
      r.forEach((s, i) => {
        if (ids[i]) assert.equal(s, anciennes.find((a) => a.id === ids[i]), `line ${i} reuses the step whole`);
        else assert.match(s.id, /^[0-9a-z]{8}$/);
      });
      assert.equal(new Set(r.map((s) => s.id)).size, r.length);
    });
  }
});

describe('deletions take exactly their own history', () => {
  beforeEach(() => charger({
    blocks: [],
    tlog: { '2026-06-01': { eau: 3, cafe: 2 }, '2026-06-02': { eau: 1 }, '2026-06-03': { cafe: 1 } },
    routines: [{ id: 'matin', name: 'Matin', emoji: '🌅', steps: [{ id: 'a', label: 'A' }] }, { id: 'soir', name: 'Soir', emoji: '🌙', steps: [{ id: 'b', label: 'B' }] }],
    routineLog: { '2026-06-01': { matin: { a: true }, soir: { b: true } }, '2026-06-02': { matin: { a: true } } },
    pleines24h: true,
  }));

  test('a tracker leaves every day of the log; days left empty stay', () => {
    supprimerSuivi('eau');
    assert.equal(store.tracker('eau'), null);
    assert.ok(store.tracker('cafe'));
    assert.deepEqual(store.db.tlog, { '2026-06-01': { cafe: 2 }, '2026-06-02': {}, '2026-06-03': { cafe: 1 } });
  });

  test('a routine leaves every day of the routine log; the others keep theirs', () => {
    supprimerRoutine('matin');
    assert.deepEqual(store.db.routines.map((r) => r.id), ['soir']);
    assert.deepEqual(store.db.routineLog, { '2026-06-01': { soir: { b: true } }, '2026-06-02': {} });
  });
});

describe('the block dialog', () => {
  test('times: 24:00 holds, an end at or before the start becomes start + one step, never past midnight', () => {
    const cas = [
      ['09:00', '10:30', 15, [540, 630]],
      ['22:00', '24:00', 15, [1320, 1440]],
      ['10:00', '10:00', 15, [600, 615]],
      ['10:00', '09:00', 30, [600, 630]],
      ['', '', 15, [0, 15]],
      ['23:50', '23:00', 15, [1425, 1440]],
      ['24:00', '24:00', 10, [1430, 1440]],
    ];
    for (const [a, b, snap, attendu] of cas) assert.deepEqual(bornesBloc(a, b, snap), attendu, `${a}–${b} step ${snap}`);
  });

  test('initial values and what a save writes', () => {
    const b = /** @type {any} */ ({ id: 'b1', date: '2026-06-03', start: 1380, end: 1440, catId: 'sport', title: 'Course', done: true, projectId: 'perso', action: { type: 'aucune' } });
    const v = valeursBloc(b);
    assert.deepEqual(v, { title: 'Course', catId: 'sport', date: '2026-06-03', start: '23:00', end: '24:00', projectId: 'perso', taskId: '', done: 'true', actionId: '__aucune', note: '', rappel: '' });
    assert.deepEqual(donneesBloc(v, 15, b.action), { title: 'Course', catId: 'sport', date: '2026-06-03', start: 1380, end: 1440, done: true, projectId: 'perso', action: { type: 'aucune' } },
      'saved without change, a block ending at 24:00 still ends there');
    const cas = [
      ['a link', { actionId: 'L1' }, undefined, { type: 'lien', id: 'L1' }],
      ['deduce', { actionId: '' }, undefined, undefined],
      ['an address kept while chosen', { actionId: '__url' }, { type: 'url', url: 'https://a.fr' }, { type: 'url', url: 'https://a.fr' }],
      ['an address without one before', { actionId: '__url' }, undefined, undefined],
    ];
    for (const [nom, x, avant, action] of cas) assert.deepEqual(donneesBloc({ ...v, ...x }, 15, /** @type {any} */ (avant)).action, action, /** @type {string} */ (nom));
    // The day field: another day moves the block; one left empty or unreadable keeps its own.
    for (const [jour, attendu] of [['2026-06-05', '2026-06-05'], ['', undefined], ['2026-02-31', undefined], ['5 juin', undefined]]) {
      assert.equal(donneesBloc({ ...v, date: jour }, 15).date, attendu, `day ${jour}`);
    }
    const d = donneesBloc({ ...v, date: '', title: '   ', note: '  à voir  ', projectId: '', done: 'false', actionId: '' }, 15);
    assert.deepEqual(d, { title: '', catId: 'sport', start: 1380, end: 1440, done: false, note: 'à voir' });
    appliquerBloc(b, d);
    assert.deepEqual(b, { id: 'b1', date: '2026-06-03', start: 1380, end: 1440, catId: 'sport', title: '', done: false, note: 'à voir' }, 'emptied fields are removed');
    // The reminder: the setting's (absent), none (0), or its own minutes.
    assert.deepEqual([['', undefined], ['0', 0], ['30', 30]].map(([r]) => donneesBloc({ ...v, rappel: r }, 15).rappel), [undefined, 0, 30]);
    assert.equal(valeursBloc({ ...b, rappel: 0 }).rappel, '0');
    appliquerBloc(b, donneesBloc({ ...v, rappel: '10' }, 15));
    appliquerBloc(b, donneesBloc({ ...v, rappel: '' }, 15));
    assert.equal('rappel' in b, false, 'back to the setting, the field goes');
  });

  test('"Répéter": the dialog\'s values and the rule they say, from the day they are about', () => {
    const v = (/** @type {object} */ x) => ({ ...valeursRepetition('', '2026-12-17', '2026-12-17'), ...x });
    assert.deepEqual(valeursRepetition('', '2026-12-17', '2026-12-17'), { repete: 'jamais', intervalle: 1, jours: ['TH'], mensuel: 'date', fin: 'jamais', jusquau: '', nombre: 10 });
    for (const [nom, x, attendu] of [
      ['never', {}, { regle: '' }],
      ['weekdays', { repete: 'ouvres', intervalle: 'x' }, { regle: 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR' }],
      ['every 2 weeks on Tuesday and Thursday, 6 times', { repete: 'semaine', intervalle: 2, jours: ['TU', 'TH'], fin: 'nombre', nombre: 6 }, { regle: 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=6' }],
      ['the 3rd Thursday until June', { repete: 'mois', mensuel: 'rang', fin: 'date', jusquau: '2027-06-30' }, { regle: 'FREQ=MONTHLY;BYDAY=3TH;UNTIL=20270630' }],
      ['an end before the start', { repete: 'jour', fin: 'date', jusquau: '2026-12-01' }, { raison: 'Répéter : le dernier jour vient avant le premier.' }],
      ['no end day chosen', { repete: 'jour', fin: 'date', jusquau: '' }, { raison: 'Répéter : choisis le dernier jour, ou « Jamais ».' }],
      ['0 times', { repete: 'jour', fin: 'nombre', nombre: 0 }, { raison: 'Répéter : de 1 à 999 fois, en nombre entier.' }],
      ['every 0 days', { repete: 'jour', intervalle: 0 }, { raison: 'Répéter : tous les 1 à 99, en nombre entier.' }],
    ]) assert.deepEqual(regleDesValeurs(v(x), '2026-12-17'), attendu, /** @type {string} */ (nom));
    const relu = valeursRepetition('FREQ=MONTHLY;BYDAY=-1FR;COUNT=4', '2026-12-25', '2027-01-29');
    assert.deepEqual(regleDesValeurs(relu, '2027-01-29'), { regle: 'FREQ=MONTHLY;BYDAY=-1FR;COUNT=4' }, 'read from an occurrence, the same rule');
    assert.equal(valeursRepetition('FREQ=HOURLY', '2026-12-25', '2026-12-25').repete, 'jamais', 'a rule the dialog cannot show');
  });

  test('an occurrence of a repeating block copied is a block of its own', () => {
    const c = copieLendemain(/** @type {any} */ ({ id: 's@2026-12-07', serieId: 's', occurrence: '2026-12-07', date: '2026-12-07', start: 60, end: 120, catId: 'x', title: 'T', done: true }));
    assert.deepEqual([c.date, 'serieId' in c, 'occurrence' in c], ['2026-12-08', false, false]);
  });

  test('the copy lands on the next day, not done, with every other field', () => {
    const cas = [['2026-01-31', '2026-02-01'], ['2025-12-31', '2026-01-01'], ['2026-03-28', '2026-03-29'], ['2024-02-28', '2024-02-29']];
    for (const [jour, lendemain] of cas) {
      const b = /** @type {any} */ ({ id: 'b1', date: jour, start: 60, end: 120, catId: 'x', title: 'T', done: true, taskId: 't', note: 'n', action: { type: 'lien', id: 'L' } });
      const c = copieLendemain(b);
      assert.equal(c.date, lendemain);
      assert.equal(c.done, false);
      assert.notEqual(c.id, b.id);
      assert.deepEqual({ ...c, id: 'b1', date: jour, done: true }, b);
      assert.notEqual(c.action, b.action, 'the copy shares nothing with the original');
    }
  });
});

describe('tasks and goals', () => {
  test('doneAt follows the status', () => {
    const t = /** @type {any} */ ({ id: '', title: '', projectId: '', status: 'todo', due: '', estimate: null, note: '' });
    const v = { title: ' Écrire ', projectId: 'p', status: 'done', due: '', estimate: 1.5, note: '' };
    appliquerTache(t, v, 'T1');
    assert.equal(t.doneAt, 'T1', 'a new task saved as done');
    assert.equal(t.title, 'Écrire');
    assert.equal(t.estimate, 1.5);
    t.id = 'x';
    appliquerTache(t, v, 'T2');
    assert.equal(t.doneAt, 'T1', 'a task that stays done keeps its first doneAt');
    appliquerTache(t, { ...v, status: 'todo', estimate: null }, 'T3');
    assert.ok(!('doneAt' in t), 'back to todo, it loses it');
    assert.equal(t.estimate, null);
    appliquerTache(t, v, 'T4');
    assert.equal(t.doneAt, 'T4');
  });

  test('deleting a task detaches its blocks and nothing else', () => {
    charger({ blocks: [{ id: 'a', taskId: 't1' }, { id: 'b', taskId: 't2' }, { id: 'c' }], tasks: [{ id: 't1' }, { id: 't2' }], events: [{ id: 'e', taskId: 't1' }] });
    supprimerTache('t1');
    assert.deepEqual(store.db.tasks.map((t) => t.id), ['t2']);
    assert.deepEqual(store.db.blocks, [{ id: 'a' }, { id: 'b', taskId: 't2' }, { id: 'c' }]);
    assert.equal(store.db.events[0].taskId, 't1');
  });

  test('goal steps keep their done state by text', () => {
    const avant = [{ t: 'Auditer', done: true }, { t: 'Écrire', done: false }, { t: 'Publier', done: true }];
    assert.deepEqual(etapesObjectif('Publier\nAuditer\nÉcrire', avant), [{ t: 'Publier', done: true }, { t: 'Auditer', done: true }, { t: 'Écrire', done: false }]);
    assert.deepEqual(etapesObjectif('Auditer la page\n\n  Publier ', avant), [{ t: 'Auditer la page', done: false }, { t: 'Publier', done: true }]);
    assert.deepEqual(etapesObjectif('', avant), []);
  });
});

test('a review date three months later, running over a missing day', () => {
  const cas = [
    [new Date(2025, 10, 30), '2026-03-02'],
    [new Date(2027, 10, 30), '2028-03-01'],
    [new Date(2026, 4, 10), '2026-08-10'],
    [new Date(2026, 10, 15), '2027-02-15'],
    [new Date(2026, 2, 31), '2026-07-01'],
  ];
  for (const [d, k] of cas) assert.equal(dansTroisMois(/** @type {Date} */ (d)), k, String(d));
});
