// The logic of the dialogs that needs no page: reading typed values, steps kept by
// their text, what a block's values become, and what each deletion takes with it.

import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import {
  lireHeure, lignes, lireCouleur, sansDoublons, etapesRoutine, supprimerSuivi, supprimerRoutine,
} from '../../.publication/app/dialogs.js';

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
