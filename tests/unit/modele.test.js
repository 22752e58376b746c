import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { grapheDeLaPage } from './graphe.js';
import {
  defaults, changerStatut, debutBlocUneHeure, retirerSuivi, retirerRoutine, retirerTache, retirerElement, usages, effacerHistorique,
} from '../../.publication/app/donnees/modele.js';

const tache = (status, extra = {}) => ({ id: 't1', createdAt: '2026-01-01T08:00:00.000Z', title: 'T', projectId: '', status, due: '', estimate: null, note: '', ...extra });
const QUAND = '2026-06-03T10:00:00.000Z';
const AVANT = '2026-05-01T10:00:00.000Z';

describe('a task\'s status and its instants', () => {
  /** @type {[string, any, string, Record<string, unknown>][]} */
  const cas = [
    ['todo → done: done now', tache('todo'), 'done', { doneAt: QUAND }],
    ['doing → done: done now', tache('doing'), 'done', { doneAt: QUAND }],
    ['done → done: the first instant stays', tache('done', { doneAt: AVANT }), 'done', { doneAt: AVANT }],
    ['done without an instant → done: given one', tache('done'), 'done', { doneAt: QUAND }],
    ['done → todo: the instant goes', tache('done', { doneAt: AVANT }), 'todo', { doneAt: undefined }],
    ['done → killed: killed now, no longer done', tache('done', { doneAt: AVANT }), 'killed', { doneAt: undefined, killedAt: QUAND }],
    ['killed → todo: the killing is still on record', tache('killed', { killedAt: AVANT }), 'todo', { doneAt: undefined, killedAt: AVANT }],
  ];
  for (const [nom, t, statut, attendu] of cas) {
    test(nom, () => {
      changerStatut(t, /** @type {any} */ (statut), QUAND);
      assert.equal(t.status, statut);
      for (const [k, v] of Object.entries(attendu)) assert.equal(t[k], v, k);
      if (attendu.doneAt === undefined) assert.ok(!('doneAt' in t), 'absent, not empty');
    });
  }
});

describe('where a new one-hour block starts', () => {
  const s = { snap: 15, dayStart: 6, dayEnd: 22 };
  /** @type {[string, number, any, number][]} */
  const cas = [
    ['on the step', 9 * 60 + 30, s, 9 * 60 + 30],
    ['brought to the nearest step', 9 * 60 + 38, s, 9 * 60 + 45],
    ['before the range: its first hour', 3 * 60, s, 6 * 60],
    ['too late for a whole hour: the last hour of the range', 21 * 60 + 40, s, 21 * 60],
    ['no step set: a quarter of an hour', 10 * 60 + 7, { ...s, snap: 0 }, 10 * 60],
  ];
  for (const [nom, minute, reglages, attendu] of cas) test(nom, () => assert.equal(debutBlocUneHeure(minute, reglages), attendu));
});

describe('what each deletion detaches', () => {
  test('a tracker: its values leave every day, the days stay', () => {
    const d = defaults();
    d.tlog = { '2026-01-01': { eau: 2, cafe: 1 }, '2026-02-01': { eau: 3 }, '2026-03-01': { cafe: 2 } };
    assert.deepEqual(retirerSuivi(d, 'eau'), ['2026-01-01', '2026-02-01']);
    assert.deepEqual(d.tlog, { '2026-01-01': { cafe: 1 }, '2026-02-01': {}, '2026-03-01': { cafe: 2 } });
    assert.ok(!d.trackers.some((t) => t.id === 'eau'));
  });

  test('a routine: its ticks leave every day', () => {
    const d = defaults();
    d.routineLog = { '2026-01-01': { matin: { a: true }, soir: { b: true } } };
    assert.deepEqual(retirerRoutine(d, 'matin'), ['2026-01-01']);
    assert.deepEqual(d.routineLog, { '2026-01-01': { soir: { b: true } } });
    assert.deepEqual(d.routines, []);
  });

  test('a task: the blocks booked for it stay, detached', () => {
    const d = defaults();
    d.tasks.push(tache('todo'), { ...tache('todo'), id: 't2' });
    const b = (id, taskId) => ({ id, date: '2026-01-01', start: 60, end: 90, catId: 'travail', title: '', done: false, ...(taskId ? { taskId } : {}) });
    d.blocks.push(b('a', 't1'), b('b', 't2'), b('c'));
    assert.deepEqual(retirerTache(d, 't1').map((x) => x.id), ['a']);
    assert.deepEqual(d.tasks.map((t) => t.id), ['t2']);
    assert.deepEqual(d.blocks.map((x) => [x.id, x.taskId]), [['a', undefined], ['b', 't2'], ['c', undefined]]);
    assert.ok(!('taskId' in d.blocks[0]));
  });

  test('a category moves its blocks to another; a project detaches blocks and tasks; the last one stays', () => {
    const d = defaults();
    d.blocks.push({ id: 'a', date: '2026-01-01', start: 60, end: 90, catId: 'sport', title: '', done: false, projectId: 'perso' });
    d.tasks.push(tache('todo', { projectId: 'perso' }));
    assert.equal(usages(d, 'cats', 'sport'), 1);
    assert.equal(usages(d, 'projects', 'perso'), 2);
    assert.equal(retirerElement(d, 'cats', 'sport'), true);
    assert.equal(d.blocks[0].catId, 'travail');
    assert.equal(retirerElement(d, 'projects', 'perso'), true);
    assert.ok(!('projectId' in d.blocks[0]));
    assert.equal(d.tasks[0].projectId, '');
    assert.equal(retirerElement(d, 'projects', 'quillane'), false, 'never the last one');
    assert.deepEqual(d.projects.map((p) => p.id), ['quillane']);
  });

  test('erasing the history keeps everything else', () => {
    const d = defaults();
    d.blocks.push({ id: 'a', date: '2026-01-01', start: 60, end: 90, catId: 'sport', title: '', done: false });
    d.tasks.push(tache('todo'));
    d.tlog = { '2026-01-01': { eau: 1 } };
    d.journal = { '2026-01-01': '<p>x</p>' };
    effacerHistorique(d);
    assert.deepEqual([d.blocks, d.events, d.tlog, d.journal], [[], [], {}, {}]);
    assert.equal(d.tasks.length, 1);
  });
});

test('the record imports nothing above it', () => {
  const graphe = grapheDeLaPage();
  assert.deepEqual(graphe.get('donnees/modele.js'), ['util.js']);
  assert.deepEqual(graphe.get('util.js').filter((f) => f === 'store.js' || f.startsWith('donnees/')), []);
});
