process.env.TZ = 'Europe/Paris';

// The Focus view's pure parts: due wording, goal order, task groups with the time
// really spent, the status cycle, the one-hour block and new projects.

import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { fmtDue, isLate, goalsOf, taskGroups, retardsOf, cycleStatut, placerBloc, creerProjet, tempsTexte } from '../../.publication/app/focus.js';

const at = (iso) => mock.timers.setTime(new Date(iso).getTime());
/** @returns {import('../../.publication/app/store.js').Task} */
const T = (id, o = {}) => ({ id, createdAt: '2026-03-01T08:00:00.000Z', title: id, projectId: '', status: 'todo', due: '', estimate: null, note: '', ...o });
/** @returns {import('../../.publication/app/store.js').Goal} */
const G = (id, o = {}) => ({ id, createdAt: '', done: false, title: id, horizon: 'court', projectId: '', due: '', note: '', steps: [], ...o });

beforeEach(() => {
  mock.timers.enable({ apis: ['Date'], now: new Date('2026-03-10T12:00:00+01:00').getTime() });
  store.load(store.memoryStorage());
});
afterEach(() => mock.timers.reset());

describe('due wording', () => {
  const cases = [
    ['', ''], ['2026-03-10', "aujourd'hui"], ['2026-03-11', 'demain'], ['2026-03-09', 'hier'],
    ['2026-03-07', 'en retard de 3 j'], ['2026-03-24', 'dans 14 j'], ['2026-03-25', '25 mars'],
    // Across the change to summer time (29 March), whole days still.
    ['2026-03-31', '31 mars'], ['2026-01-05', 'en retard de 64 j'],
  ];
  for (const [due, out] of cases) test(`${due || '(none)'} → ${out}`, () => assert.equal(fmtDue(due), out));

  test('a day on the other side of a daylight-saving change counts whole days', () => {
    at('2026-03-28T23:30:00+01:00');
    assert.equal(fmtDue('2026-03-30'), 'dans 2 j');
    at('2026-10-24T01:00:00+02:00');
    assert.equal(fmtDue('2026-10-26'), 'dans 2 j');
  });

  test('late means before today, not today', () => {
    assert.deepEqual(['', '2026-03-09', '2026-03-10', '2026-03-11'].map(isLate), [false, true, false, false]);
  });
});

describe('goals of a horizon', () => {
  test('not done first, then by due date, undated after dated, stored order between equals', () => {
    store.db.goals = [
      G('A', { done: true, due: '2025-01-01' }), G('B'), G('C', { due: '2025-06-01' }), G('D'), G('E', { horizon: 'long' }),
    ];
    assert.deepEqual(goalsOf('', 'court').map((g) => g.id), ['C', 'B', 'D', 'A']);
    assert.deepEqual(goalsOf('', 'long').map((g) => g.id), ['E']);
  });

  test('a filter hides goals of other projects and without project', () => {
    store.db.goals = [G('A', { projectId: 'quillane' }), G('B'), G('C', { projectId: 'perso' })];
    assert.deepEqual(goalsOf('quillane', 'court').map((g) => g.id), ['A']);
    assert.deepEqual(goalsOf('', 'court').map((g) => g.id), ['A', 'B', 'C']);
  });
});

describe('task groups', () => {
  const ids = (g) => Object.fromEntries(Object.entries(g).map(([k, l]) => [k, l.map((t) => t.id)]));

  test('overdue tasks wait in their own card; killed and old finished ones are gone', () => {
    store.db.tasks = [
      T('hier', { due: '2026-03-09' }),
      T('auj', { due: '2026-03-10' }),
      T('encours', { status: 'doing' }),
      T('encoursRetard', { status: 'doing', due: '2026-03-01' }),
      T('sansDate'),
      T('tot', { due: '2026-03-12' }),
      T('fini', { status: 'done' }),
      T('fini6j', { status: 'done', doneAt: '2026-03-04T12:00:00.000Z' }),
      T('fini8j', { status: 'done', doneAt: '2026-03-02T11:00:00.000Z' }),
      T('finiRetard', { status: 'done', due: '2026-03-01' }),
      T('tuee', { status: 'killed' }),
    ];
    assert.deepEqual(ids(taskGroups('')), {
      enCours: ['encours'],
      aFaire: ['auj', 'tot', 'sansDate'],
      terminees: ['fini', 'fini6j', 'finiRetard'],
    });
    assert.deepEqual(retardsOf('').map((t) => t.id), ['hier', 'encoursRetard']);
  });

  test('replanned, an overdue task comes back to "À faire"', () => {
    store.db.tasks = [T('x', { due: '2026-03-09' })];
    assert.deepEqual(ids(taskGroups('')).aFaire, []);
    store.db.tasks[0].due = '2026-03-12';
    assert.deepEqual(ids(taskGroups('')).aFaire, ['x']);
    assert.deepEqual(retardsOf(''), []);
  });

  test('filtered on a project', () => {
    store.db.tasks = [T('a', { projectId: 'quillane' }), T('b'), T('c', { projectId: 'quillane', due: '2026-03-01' })];
    assert.deepEqual(ids(taskGroups('quillane')).aFaire, ['a']);
    assert.deepEqual(retardsOf('quillane').map((t) => t.id), ['c']);
    assert.deepEqual(ids(taskGroups('perso')), { enCours: [], aFaire: [], terminees: [] });
  });

  test('time really spent: segments first, else the booked blocks', () => {
    const seg = T('s', { estimate: 1.5, segments: [['2026-03-10T08:00:00.000Z', '2026-03-10T08:40:00.000Z'], ['2026-03-10T09:00:00.000Z', '2026-03-10T09:25:00.000Z']] });
    const blocs = T('b', { estimate: null });
    store.db.tasks = [seg, blocs, T('e', { estimate: 0.5 }), T('rien')];
    store.db.blocks = [
      { id: 'x', date: '2026-03-09', start: 600, end: 690, catId: 'travail', title: '', done: false, taskId: 'b' },
      { id: 'y', date: '2026-03-10', start: 600, end: 630, catId: 'travail', title: '', done: false, taskId: 'b' },
      { id: 'z', date: '2026-03-10', start: 700, end: 760, catId: 'travail', title: '', done: false, taskId: 's' },
    ];
    assert.deepEqual(store.db.tasks.map(tempsTexte), ['1h05 passées / 1h30', '2h passées', 'estimé 30 min', '']);
  });
});

describe('gestures', () => {
  test('status cycle and its finish instant', () => {
    const t = T('x');
    store.db.tasks = [t];
    store.db.hud.taskId = 'x';
    const suite = [];
    for (let i = 0; i < 3; i++) {
      cycleStatut(t);
      suite.push(`${t.status}${t.doneAt ? '+' : ''}`);
    }
    t.status = /** @type {any} */ ('killed');
    cycleStatut(t);
    suite.push(t.status);
    assert.deepEqual(suite, ['doing', 'done+', 'todo', 'todo']);
    assert.equal(store.db.hud.taskId, 'x', 'the engagement is left alone');
  });

  const cases = [
    ['23:50', 15, 0, 24, [1380, 1440]],
    ['06:07', 15, 0, 24, [360, 420]],
    ['06:30', 15, 7, 24, [420, 480]],
    ['09:07', 15, 0, 24, [540, 600]],
    ['09:08', 15, 0, 24, [555, 615]],
    ['09:05', 10, 0, 24, [550, 610]],
    ['21:40', 30, 6, 22, [1260, 1320]],
  ];
  for (const [hm, snap, d0, d1, [start, end]] of cases) {
    test(`one-hour block at ${hm}, step ${snap}, range ${d0}–${d1} → ${start}–${end}`, () => {
      at(`2026-03-10T${hm}:00+01:00`);
      Object.assign(store.db.settings, { snap, dayStart: d0, dayEnd: d1 });
      const t = T('x', { projectId: 'quillane', title: 'Devis' });
      store.db.tasks = [t];
      const b = placerBloc(t);
      assert.deepEqual({ ...b, id: '' }, { id: '', date: '2026-03-10', start, end, catId: 'travail', title: 'Devis', taskId: 'x', projectId: 'quillane', done: false });
      assert.equal(store.db.blocks.length, 1);
      assert.equal(t.status, 'doing');
    });
  }

  test('new projects take the palette in turn; a blank name does nothing', () => {
    assert.equal(store.db.projects.length, 2);
    assert.equal(creerProjet('  Atelier  ').color, '#f59e0b');
    assert.equal(store.db.projects.at(-1).name, 'Atelier');
    for (const n of [null, '', '   ']) assert.equal(creerProjet(n), null);
    assert.equal(store.db.projects.length, 3);
    for (let i = 0; i < 4; i++) creerProjet(`p${i}`);
    assert.equal(creerProjet('huitième').color, '#6ea8fe', 'the eighth wraps around');
  });
});
