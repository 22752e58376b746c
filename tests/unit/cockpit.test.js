import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import {
  valeurApres, nombreSaisi, resumeJour, sousTitre, repere, horizonCourt,
} from '../../.publication/app/cockpit.js';

beforeEach(() => store.load(store.memoryStorage()));

describe('tracker controls', () => {
  const cases = [
    // geste, stored value, input, stored after (null: the day's value is removed)
    ['check', null, undefined, 1],
    ['check', 1, undefined, null],
    ['check', 0, undefined, 1],
    ['plus', null, undefined, 1],
    ['plus', 2, undefined, 3],
    ['plus', '4', undefined, 5],
    ['plus', 'beaucoup', undefined, 1],
    ['moins', 3, undefined, 2],
    ['moins', 1, undefined, null],
    ['moins', null, undefined, null],
    ['moins', 0, undefined, null],
    ['moins', -3, undefined, null],
    ['note', null, '4', 4],
    ['note', 4, '4', null],
    ['note', 4, '2', 2],
    ['note', '3', '3', null],
    ['texte', null, '  lu Giono  ', 'lu Giono'],
    ['texte', 'lu Giono', '   ', null],
    ['texte', 'lu Giono', '', null],
    ['valeur', null, '72.5', 72.5],
    ['valeur', null, '72,5', 72.5],
    ['valeur', 72.5, ' 1 234,5 ', 1234.5],
    ['valeur', 70, '0', 0],
    ['valeur', 70, '-1,5', -1.5],
    ['valeur', 72.5, '', null],
    ['valeur', 72.5, '  ', null],
    ['valeur', 72.5, 'soixante', 72.5],
    ['valeur', 72.5, '72,5,1', 72.5],
    ['valeur', null, '1e3', null],
  ];
  for (const [geste, v, saisie, out] of cases) {
    test(`${geste} on ${JSON.stringify(v)}${saisie === undefined ? '' : ` with ${JSON.stringify(saisie)}`} → ${JSON.stringify(out)}`, () => {
      assert.equal(valeurApres(geste, v, saisie), out);
    });
  }

  test('three quick "+" from 2 give 5 when each reads the store again', () => {
    store.setT('eau', '2026-06-03', 2);
    for (let i = 0; i < 3; i++) store.setT('eau', '2026-06-03', valeurApres('plus', store.tval('eau', '2026-06-03')));
    assert.equal(store.tval('eau', '2026-06-03'), 5);
    store.setT('eau', '2026-06-03', 1);
    store.setT('eau', '2026-06-03', valeurApres('moins', store.tval('eau', '2026-06-03')));
    assert.equal(store.tval('eau', '2026-06-03'), null);
    assert.equal(store.db.tlog['2026-06-03'], undefined, 'the emptied day is removed');
  });

  test('numbers as typed', () => {
    for (const [t, out] of [['72,5', 72.5], ['.5', 0.5], ['5.', 5], ['+3', 3], ['', null], [null, null], ['7 2', 72], ['x', undefined], ['1,2,3', undefined], ['Infinity', undefined], ['0x10', undefined]]) {
      assert.equal(nombreSaisi(t), out, JSON.stringify(t));
    }
  });
});

describe('the day in figures', () => {
  const b = (start, end, catId, done = false) => ({ id: `${start}`, date: '2026-06-03', start, end, catId, title: '', done });

  test('categories by time, largest first, ties in the order met, unknown ones together', () => {
    const r = resumeJour([b(480, 540, 'repas', true), b(540, 600, 'sport'), b(600, 720, 'travail', true), b(720, 780, 'disparue'), b(780, 800, 'autre'), b(800, 830, 'repas')]);
    assert.deepEqual(r.cats.map((c) => [c.c.name, c.min]), [['Travail', 120], ['Repas', 90], ['Sans catégorie', 80], ['Sport', 60]]);
    assert.deepEqual([r.n, r.total, r.faits], [6, 350, 2]);
  });

  test('the line under the total', () => {
    for (const [n, faits, out] of [[0, 0, 'aucun bloc'], [1, 0, '1 bloc · 0 fait'], [1, 1, '1 bloc · 1 fait'], [3, 1, '3 blocs · 1 fait'], [3, 2, '3 blocs · 2 faits']]) {
      assert.equal(sousTitre({ n, faits }), out);
    }
  });

  test('a target is a plain reference figure', () => {
    for (const [t, out] of [
      [{ target: 8, unit: 'verres' }, 'repère 8 verres'],
      [{ target: 7.5, unit: 'h' }, 'repère 7,5 h'],
      [{ target: 3 }, 'repère 3'],
      [{ target: 0, unit: 'cl' }, 'repère 0 cl'],
      [{ target: null, unit: 'kg' }, ''],
      [{ unit: 'kg' }, ''],
      [{ target: '8' }, ''],
    ]) assert.equal(repere(/** @type {any} */ (t)), out);
  });

  test('short horizon words, with unknown values passed through', () => {
    assert.deepEqual(['quotidien', 'court', 'moyen', 'long', 'annuel', 'toString'].map(horizonCourt), ['jour', 'court', 'moyen', 'long', 'annuel', 'toString']);
  });
});
