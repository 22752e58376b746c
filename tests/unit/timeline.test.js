// The hour grid's arithmetic: lanes, snapping, bounds, geometry, states, the steps of
// a gesture and the proposal of a drag on empty grid.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  lanes, snapMin, clampMin, yToMin, minAt, layout, etatBloc, pasGeste, proposition, addNowLine, TINY_PX,
  debutGeste, pasDuGeste, finGeste,
} from '../../.publication/app/timeline.js';

/** @param {string} id @param {string} a "HH:MM" @param {string} b */
const bloc = (id, a, b, x = {}) => /** @type {any} */ ({ id, date: '2026-06-03', start: min(a), end: min(b), catId: 'travail', title: id, done: false, ...x });
/** @param {string} t */
const min = (t) => Number(t.slice(0, 2)) * 60 + Number(t.slice(3));
/** @param {any[]} blocks */
const plan = (blocks) => lanes(blocks).map((p) => `${p.b.id}:${p.lane}/${p.total}`);

const JOUR = { dayStart: 0, dayEnd: 24, snap: 15 };

describe('lanes', () => {
  const cas = [
    ['the worked example: one cluster, C takes A\'s lane back',
      [bloc('A', '09:00', '10:00'), bloc('B', '09:30', '10:30'), bloc('C', '10:00', '11:00')], ['A:0/2', 'B:1/2', 'C:0/2']],
    ['blocks that only touch are clusters of their own',
      [bloc('A', '09:00', '10:00'), bloc('B', '10:00', '11:00')], ['A:0/1', 'B:0/1']],
    ['a long block is half wide though alone in its lane',
      [bloc('L', '09:00', '12:00'), bloc('A', '09:00', '10:00'), bloc('B', '10:00', '11:00')], ['L:0/2', 'A:1/2', 'B:1/2']],
    ['three at once, then a fresh cluster',
      [bloc('A', '08:00', '09:00'), bloc('B', '08:00', '09:00'), bloc('C', '08:30', '09:30'), bloc('D', '09:30', '10:00')], ['A:0/3', 'B:1/3', 'C:2/3', 'D:0/1']],
    ['a cluster held open by its largest end, not its last',
      [bloc('A', '08:00', '12:00'), bloc('B', '08:15', '08:30'), bloc('C', '11:00', '11:30')], ['A:0/2', 'B:1/2', 'C:1/2']],
    ['the lowest free lane is taken', [bloc('A', '08:00', '10:00'), bloc('B', '08:00', '09:00'), bloc('C', '08:00', '11:00'), bloc('D', '09:00', '09:30')],
      ['A:0/3', 'B:1/3', 'C:2/3', 'D:1/3']],
    ['no block', [], []],
  ];
  for (const [nom, blocks, attendu] of cas) test(/** @type {string} */ (nom), () => assert.deepEqual(plan(/** @type {any[]} */ (blocks)), attendu));

  test('the layout leaves the records alone', () => {
    const bs = [bloc('A', '09:00', '10:00'), bloc('B', '09:30', '10:30')];
    const avant = JSON.stringify(bs);
    lanes(bs);
    assert.equal(JSON.stringify(bs), avant);
  });
});

describe('minutes under the pointer', () => {
  test('snap: the nearest step, a half rounds up', () => {
    const cas = [[0, 15, 0], [7, 15, 0], [7.5, 15, 15], [8, 15, 15], [22.4, 15, 15], [22.5, 15, 30], [1439, 15, 1440], [848, 15, 855], [848, 30, 840], [2.5, 5, 5], [14, 10, 10], [15, 10, 20]];
    for (const [m, s, r] of cas) assert.equal(snapMin(m, s), r, `${m} step ${s}`);
  });

  test('clamp to the hours shown', () => {
    const s = { dayStart: 7, dayEnd: 20, snap: 15 };
    const cas = [[300, 420], [420, 420], [600, 600], [1200, 1200], [1300, 1200], [-5, 420]];
    for (const [m, r] of cas) assert.equal(clampMin(m, s), r, String(m));
  });

  test('yToMin is neither snapped nor bounded; minAt is both', () => {
    const s = { dayStart: 6, dayEnd: 22, snap: 15 };
    const cas = [
      // y, px per hour, yToMin, minAt
      [0, 56, 360, 360],
      [28, 56, 390, 390],
      [10, 56, 360 + 10 / (56 / 60), 375],
      [-40, 56, 360 - 40 / (56 / 60), 360],
      [56 * 17, 56, 22 * 60 + 60, 1320],
      [34.72 * 3.5, 34.72, 570, 570],
    ];
    for (const [y, px, m, at] of cas) {
      assert.ok(Math.abs(yToMin(y, px, s) - m) < 1e-9, `yToMin ${y}`);
      assert.equal(minAt(y, px, s), at, `minAt ${y}`);
    }
  });
});

describe('geometry', () => {
  const cas = [
    ['an hour at the default scale', bloc('A', '09:00', '10:00'), 0, 1, 56, false, { top: 504, height: 54, left: 0, width: 1, tiny: false }],
    ['five minutes are never thinner than 11 pixels', bloc('A', '09:00', '09:05'), 0, 1, 56, false, { top: 504, height: 11, left: 0, width: 1, tiny: false }],
    ['second of two lanes', bloc('A', '09:30', '10:30'), 1, 2, 56, false, { top: 532, height: 54, left: 0.5, width: 0.5, tiny: false }],
    ['44 minutes in the week are tiny', bloc('A', '09:00', '09:44'), 0, 1, 34.72, true, { tiny: true }],
    ['45 minutes in the week are not', bloc('A', '09:00', '09:45'), 0, 1, 34.72, true, { tiny: false }],
    ['the day view is never tiny', bloc('A', '09:00', '09:05'), 0, 1, 28, false, { tiny: false }],
  ];
  for (const [nom, b, lane, total, px, semaine, attendu] of cas) {
    test(/** @type {string} */ (nom), () => {
      const g = layout(b, /** @type {number} */ (lane), /** @type {number} */ (total), /** @type {number} */ (px), JOUR, /** @type {boolean} */ (semaine));
      for (const [k, v] of Object.entries(attendu)) assert.ok(Math.abs(g[k] - v) < 1e-9 || g[k] === v, `${k}: ${g[k]} ≠ ${v}`);
    });
  }

  test('the tiny threshold sits between 44 and 45 minutes at 34.72 pixels per hour', () => {
    assert.ok((44 * 34.72) / 60 < TINY_PX && (45 * 34.72) / 60 >= TINY_PX);
  });

  test('a block outside the hours shown is placed by the same formulas', () => {
    const g = layout(bloc('A', '05:00', '06:00'), 0, 1, 60, { dayStart: 7, dayEnd: 20, snap: 15 }, false);
    assert.deepEqual([g.top, g.height], [-120, 58]);
  });

  test('the now line lies only inside the hours shown, on the bottom edge at the very end', () => {
    const s = { dayStart: 7, dayEnd: 20, snap: 15 };
    const cas = [[419, null], [420, 0], [600, 180], [1200, 780], [1201, null]];
    for (const [now, top] of cas) {
      const h = addNowLine(60, s, now);
      assert.equal(h ? Number(/top:([\d.]+)px/.exec(h)[1]) : null, top, String(now));
    }
  });
});

test('states', () => {
  const cas = [
    [{ done: true, date: '2026-06-01' }, 'done'],
    [{ done: true, date: '2026-06-05' }, 'done'],
    [{ date: '2026-06-02' }, 'todo-past'],
    [{ start: 540, end: 600 }, 'todo-past', 'ending exactly now'],
    [{ start: 540, end: 601 }, 'todo'],
    [{ date: '2026-06-04', start: 0, end: 15 }, 'todo'],
  ];
  for (const [x, e, nom] of cas) assert.equal(etatBloc({ ...bloc('A', '09:00', '10:00'), ...x }, '2026-06-03', 600), e, nom || JSON.stringify(x));
});

describe('steps of a gesture', () => {
  const s = { dayStart: 0, dayEnd: 24, snap: 15 };
  const cas = [
    ['move down', 'move', [540, 660], 30, [570, 690]],
    ['move up past the top stops at the start of the day', 'move', [60, 180], -600, [0, 120]],
    ['move down past the end keeps the length', 'move', [1200, 1320], 600, [1320, 1440]],
    ['top edge up', 'top', [540, 600], -60, [480, 600]],
    ['top edge never leaves less than a step', 'top', [540, 600], 120, [585, 600]],
    ['top edge never crosses the start of the day', 'top', [30, 90], -120, [0, 90]],
    ['bottom edge down', 'bot', [540, 600], 45, [540, 645]],
    ['bottom edge never leaves less than a step', 'bot', [540, 600], -120, [540, 555]],
    ['bottom edge never passes the end of the day', 'bot', [1380, 1420], 600, [1380, 1440]],
  ];
  for (const [nom, mode, [a, b], d, [x, y]] of cas) {
    test(/** @type {string} */ (nom), () => assert.deepEqual(pasGeste(/** @type {any} */ (mode), { start: a, end: b }, /** @type {number} */ (d), s), { start: x, end: y }));
  }
  test('in a shorter range, the edges are the range\'s', () => {
    const r = { dayStart: 8, dayEnd: 20, snap: 30 };
    assert.deepEqual(pasGeste('move', { start: 540, end: 660 }, -240, r), { start: 480, end: 600 });
    assert.deepEqual(pasGeste('move', { start: 1080, end: 1140 }, 240, r), { start: 1140, end: 1200 });
    assert.deepEqual(pasGeste('bot', { start: 1080, end: 1140 }, 240, r), { start: 1080, end: 1200 });
  });
});

test('the proposal of a drag on empty grid', () => {
  const cas = [
    ['downward', 540, 630, JOUR, [540, 630]],
    ['upward', 660, 540, JOUR, [540, 660]],
    ['a click: 30 minutes', 540, 540, JOUR, [540, 570]],
    ['shorter than a step behaves like a click', 540, 540, { ...JOUR, snap: 30 }, [540, 570]],
    ['a click near the end is cut there', 1425, 1425, JOUR, [1425, 1440]],
    ['a click on the very end proposes the half hour before', 1440, 1440, JOUR, [1410, 1440]],
    ['the same in a shorter range', 1200, 1200, { dayStart: 8, dayEnd: 20, snap: 15 }, [1170, 1200]],
  ];
  for (const [nom, o, m, s, r] of cas) assert.deepEqual(proposition(/** @type {number} */ (o), /** @type {number} */ (m), /** @type {any} */ (s)), r, /** @type {string} */ (nom));
});

describe('a gesture from press to release, without a page', () => {
  // 60 pixels per hour: one pixel is one minute, from 08:00 when the day starts at 8.
  const PX = 60;
  const S = { dayStart: 8, dayEnd: 20, snap: 15 };
  const y = (/** @type {string} */ t) => min(t) - 8 * 60;
  /**
   * Runs a gesture through its pure steps: pressed at the first height, moved through
   * the others, released at the last (or cancelled).
   * @param {Parameters<typeof debutGeste>[0]} mode @param {string[]} hauteurs
   * @param {{ bloc?: { start: number, end: number }, annule?: boolean }} [o]
   */
  const geste = (mode, hauteurs, { bloc, annule = false } = {}) => {
    let t = debutGeste(mode, '2026-06-03', y(hauteurs[0]), PX, S, bloc);
    const vues = [];
    for (const h of hauteurs.slice(1)) {
      t = pasDuGeste(t, y(h), PX, S);
      vues.push(`${hhmmDe(t.vue.start)}-${hhmmDe(t.vue.end)}`);
    }
    return { vues, issue: finGeste(t, y(hauteurs[hauteurs.length - 1]), PX, S, annule) };
  };
  const hhmmDe = (/** @type {number} */ m) => `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
  const B = { start: min('10:00'), end: min('11:00') };

  const cas = [
    ['a drag downward on empty grid proposes the span, snapped', 'new', ['09:02', '09:40', '10:31'], {},
      ['09:00-09:45', '09:00-10:30'], { action: 'creer', date: '2026-06-03', start: min('09:00'), end: min('10:30') }],
    ['a drag upward proposes the same span the other way', 'new', ['10:31', '09:40', '09:02'], {},
      ['09:45-10:30', '09:00-10:30'], { action: 'creer', date: '2026-06-03', start: min('09:00'), end: min('10:30') }],
    ['a click on empty grid proposes half an hour', 'new', ['14:05'], {}, [], { action: 'creer', date: '2026-06-03', start: min('14:00'), end: min('14:30') }],
    ['a click on the very end of the day proposes the half hour before it', 'new', ['21:00'], {}, [], { action: 'creer', date: '2026-06-03', start: min('19:30'), end: min('20:00') }],
    ['a drag beyond the hours shown stops at their edge', 'new', ['18:00', '23:00'], {}, ['18:00-20:00'], { action: 'creer', date: '2026-06-03', start: min('18:00'), end: min('20:00') }],
    ['a cancelled creation asks for nothing', 'new', ['09:00', '11:00'], { annule: true }, ['09:00-11:00'], { action: 'rien' }],
    ['a block moved by whole steps keeps its length', 'move', ['10:20', '10:50', '11:36'], { bloc: B },
      ['10:30-11:30', '11:15-12:15'], { action: 'enregistrer', start: min('11:15'), end: min('12:15') }],
    ['a block moved past the end of the day stops against it', 'move', ['10:20', '19:59'], { bloc: B },
      ['19:00-20:00'], { action: 'enregistrer', start: min('19:00'), end: min('20:00') }],
    ['a block pressed and released without a move opens', 'move', ['10:20'], { bloc: B }, [], { action: 'ouvrir' }],
    ['a move back to where it was is still a move', 'move', ['10:20', '11:00', '10:20'], { bloc: B },
      ['10:45-11:45', '10:00-11:00'], { action: 'enregistrer', start: min('10:00'), end: min('11:00') }],
    ['the top edge stops one step above the end', 'top', ['10:00', '09:10', '12:00'], { bloc: B },
      ['09:15-11:00', '10:45-11:00'], { action: 'enregistrer', start: min('10:45'), end: min('11:00') }],
    ['the bottom edge stops one step below the start', 'bot', ['11:00', '12:20', '08:00'], { bloc: B },
      ['10:00-12:15', '10:00-10:15'], { action: 'enregistrer', start: min('10:00'), end: min('10:15') }],
    ['a cancelled move puts the block back', 'move', ['10:20', '13:00'], { bloc: B, annule: true }, ['12:45-13:45'], { action: 'remettre', start: min('10:00'), end: min('11:00') }],
    ['a cancelled press that never moved asks for nothing', 'bot', ['11:00'], { bloc: B, annule: true }, [], { action: 'rien' }],
  ];
  for (const [nom, mode, hauteurs, o, vues, issue] of cas) {
    test(/** @type {string} */ (nom), () => {
      const r = geste(/** @type {any} */ (mode), /** @type {string[]} */ (hauteurs), /** @type {any} */ (o));
      assert.deepEqual(r.vues, vues);
      assert.deepEqual(r.issue, issue);
    });
  }

  test('the steps leave the block pressed and the previous state alone', () => {
    const b = { start: 600, end: 660 };
    const t0 = debutGeste('move', '2026-06-03', 130, PX, S, b);
    const t1 = pasDuGeste(t0, 200, PX, S);
    assert.deepEqual(b, { start: 600, end: 660 });
    assert.deepEqual([t0.moved, t0.vue], [false, { start: 600, end: 660 }]);
    assert.deepEqual([t1.moved, t1.vue], [true, { start: 660, end: 720 }]);
  });
});
