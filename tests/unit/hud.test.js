process.env.TZ = 'Europe/Paris';

// The HUD's pure parts: clock text, chrono from the segments' instants (across midnight
// and across a sleep), target, engagement and its segments, notes, styles and sheet.

import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import * as hud from '../../.publication/app/hud.js';

/** @param {string} iso local or zoned instant */
const at = (iso) => mock.timers.setTime(new Date(iso).getTime());

beforeEach(() => {
  mock.timers.enable({ apis: ['Date'], now: new Date('2026-03-10T09:55:30+01:00').getTime() });
  store.load(store.memoryStorage());
  store.db.blocks = [
    { id: 'b1', date: '2026-03-10', start: 540, end: 600, catId: 'travail', title: 'Compta', done: false },
    { id: 'b2', date: '2026-03-10', start: 600, end: 660, catId: 'repas', title: '', done: false },
  ];
  store.db.tasks = [
    { id: 'ta', createdAt: '2026-03-01T08:00:00.000Z', title: 'A', projectId: 'quillane', status: 'todo', due: '', estimate: 1, note: '' },
    { id: 'tb', createdAt: '2026-03-01T08:00:00.000Z', title: 'B', projectId: '', status: 'todo', due: '', estimate: null, note: '' },
  ];
});
afterEach(() => mock.timers.reset());

describe('clock text', () => {
  for (const [s, out] of [[0, '00:00'], [59, '00:59'], [59.6, '01:00'], [3599, '59:59'], [3600, '1:00:00'], [36000, '10:00:00'], [-75, '01:15'], [-3600, '1:00:00']]) {
    test(`${s} s → ${out}`, () => assert.equal(hud.horloge(s), out));
  }
});

describe('chrono', () => {
  test('a block: time left, or time since it began', () => {
    const c = hud.cible();
    assert.equal(c.type, 'bloc');
    assert.deepEqual(hud.chrono(c), { texte: '04:30', depasse: false });
    store.db.hud.decompte = false;
    assert.deepEqual(hud.chrono(c), { texte: '55:30', depasse: false });
  });

  const task = (estimate, secondes) => ({
    id: 'x', createdAt: '', title: 'x', projectId: '', status: 'doing', due: '', note: '', estimate,
    segments: [[new Date(Date.now() - secondes * 1000).toISOString(), null]],
  });
  // estimate (h), decompte, worked seconds → text, overrun
  const cases = [
    [1, true, 600, '50:00', false],
    [1, true, 3675, '+01:15', true],
    [1, true, 7200, '+1:00:00', true],
    [1, true, 3600, '00:00', false],
    [0, true, 600, '10:00', false],
    [null, true, 4000, '1:06:40', false],
    [1, false, 3601, '1:00:01', true],
    [1, false, 3600, '1:00:00', false],
    [null, false, 59, '00:59', false],
  ];
  for (const [e, d, s, texte, depasse] of cases) {
    test(`task estimated ${e} h, countdown ${d}, ${s} s worked → ${texte}${depasse ? ' (overrun)' : ''}`, () => {
      store.db.hud.decompte = d;
      assert.deepEqual(hud.chrono({ type: 'tache', tache: task(e, s) }), { texte, depasse });
    });
  }

  test('a segment running across midnight counts from its instant', () => {
    at('2026-03-10T23:50:00+01:00');
    store.db.hud.decompte = false;
    hud.demarrer('tb');
    at('2026-03-11T00:10:00+01:00');
    assert.equal(hud.chrono(hud.cible()).texte, '20:00');
  });

  test('a block ending at midnight counts down to it', () => {
    at('2026-03-10T23:59:30+01:00');
    store.db.blocks.push({ id: 'nuit', date: '2026-03-10', start: 1380, end: 1440, catId: 'sommeil', title: '', done: false });
    assert.equal(hud.chrono(hud.cible()).texte, '00:30');
  });

  test('a machine that slept two hours shows the two hours at once', () => {
    store.db.hud.decompte = false;
    hud.demarrer('tb');
    at('2026-03-10T11:55:30+01:00');
    assert.equal(hud.chrono(hud.cible()).texte, '2:00:00');
  });

  test('pauses are not counted: the sum of segments, not the span', () => {
    store.db.hud.decompte = false;
    hud.demarrer('tb');
    at('2026-03-10T10:05:30+01:00');
    hud.basculerPause();
    at('2026-03-10T12:00:00+01:00');
    hud.basculerPause();
    at('2026-03-10T12:05:00+01:00');
    assert.equal(hud.chrono(hud.cible()).texte, '15:00');
  });
});

describe('target', () => {
  test('engaged task first, then the agenda, unless detached or not followed', () => {
    assert.equal(hud.cible().bloc.id, 'b1');
    store.db.hud.ignoreBloc = 'b1';
    assert.equal(hud.cible(), null);
    store.db.hud.ignoreBloc = null;
    store.db.hud.autoCreneau = false;
    assert.equal(hud.cible(), null);
    store.db.hud.taskId = 'tb';
    assert.equal(hud.cible().tache.id, 'tb');
    store.db.tasks = [];
    assert.equal(hud.cible(), null, 'a deleted task counts as none');
  });

  test('parent: first open goal of the project, else the project, else nothing', () => {
    const [a, b] = store.db.tasks;
    assert.equal(hud.objetParent(a), 'Quillane');
    assert.equal(hud.objetParent(b), '');
    store.db.goals = [
      { id: 'g0', createdAt: '', done: true, title: 'Fini', horizon: 'court', projectId: 'quillane', due: '', note: '', steps: [] },
      { id: 'g1', createdAt: '', done: false, title: 'Lancer la V2', horizon: 'court', projectId: 'quillane', due: '', note: '', steps: [] },
      { id: 'g2', createdAt: '', done: false, title: 'Sans projet', horizon: 'court', projectId: '', due: '', note: '', steps: [] },
    ];
    assert.equal(hud.objetParent(a), 'Lancer la V2');
    assert.equal(hud.objetParent(b), '', 'a goal without project is nobody\'s parent');
  });
});

describe('engagement', () => {
  const etat = () => store.db.tasks.map((t) => `${t.id}:${t.status}:${(t.segments || []).map((s) => (s[1] ? 'f' : 'o')).join('')}`).join(' ') + ` hud=${store.db.hud.taskId}`;
  test('the engagement table, step by step', () => {
    const steps = [
      ['engage A', () => hud.demarrer('ta'), 'ta:doing:o tb:todo: hud=ta'],
      ['engage A again while running', () => hud.demarrer('ta'), 'ta:doing:o tb:todo: hud=ta'],
      ['pause', () => hud.basculerPause(), 'ta:doing:f tb:todo: hud=ta'],
      ['resume', () => hud.basculerPause(), 'ta:doing:fo tb:todo: hud=ta'],
      ['engage B', () => hud.demarrer('tb'), 'ta:doing:ff tb:doing:o hud=tb'],
      ['abandon B', () => hud.abandonner(), 'ta:doing:ff tb:doing:f hud=null'],
      ['abandon with none', () => hud.abandonner(), 'ta:doing:ff tb:doing:f hud=null'],
      ['engage an unknown id', () => hud.demarrer('zz'), 'ta:doing:ff tb:doing:f hud=null'],
      ['engage A', () => hud.demarrer('ta'), 'ta:doing:ffo tb:doing:f hud=ta'],
      ['finish A', () => hud.terminer(), 'ta:done:fff tb:doing:f hud=null'],
      ['finish with none', () => hud.terminer(), 'ta:done:fff tb:doing:f hud=null'],
    ];
    for (const [nom, f, apres] of steps) {
      f();
      assert.equal(etat(), apres, nom);
    }
    assert.match(store.db.tasks[0].doneAt, /Z$/);
  });

  test('segments are real instants, and a task without a list gets one', () => {
    hud.demarrer('ta');
    at('2026-03-10T10:25:30+01:00');
    hud.terminer();
    assert.deepEqual(store.db.tasks[0].segments, [['2026-03-10T08:55:30.000Z', '2026-03-10T09:25:30.000Z']]);
    assert.equal(store.tempsReel(store.db.tasks[0]), 30);
  });
});

describe('notes', () => {
  test('a note is a "fait" entry on the block, and on the task when one is engaged', () => {
    assert.equal(hud.noter('   '), undefined);
    const e1 = hud.noter('  relu  ');
    assert.deepEqual({ ...e1, id: '' }, { id: '', date: '2026-03-10', time: 595, kind: 'fait', text: 'relu', blockId: 'b1' });
    hud.demarrer('ta');
    const e2 = hud.noter('appel');
    assert.equal(e2.blockId, 'b1');
    assert.equal(e2.taskId, 'ta');
    at('2026-03-10T12:00:00+01:00');
    const e3 = hud.noter('hors bloc');
    assert.equal(e3.blockId, undefined);
    assert.deepEqual(hud.notesDuContexte(hud.cible()).map((e) => e.text), ['appel', 'hors bloc']);
    assert.deepEqual(hud.notesDuContexte({ type: 'bloc', bloc: store.db.blocks[0] }).map((e) => e.text), ['relu', 'appel']);
    assert.deepEqual(hud.notesDuContexte(null), []);
  });

  test('entries of a task from any day come by minute of day', () => {
    store.db.events = [
      { id: '1', date: '2026-03-09', time: 900, kind: 'note', text: 'tard hier', taskId: 'ta' },
      { id: '2', date: '2026-03-10', time: 480, kind: 'fait', text: 'tôt', taskId: 'ta' },
      { id: '3', date: '2026-03-10', time: 480, kind: 'manque', text: 'tôt aussi', taskId: 'ta' },
      { id: '4', date: '2026-03-10', time: 300, kind: 'fait', text: 'autre', taskId: 'tb' },
    ];
    assert.deepEqual(hud.notesDuContexte({ type: 'tache', tache: store.db.tasks[0] }).map((e) => e.id), ['2', '3', '1']);
  });

  test('note counter', () => {
    assert.deepEqual([0, 1, 2, 3].map(hud.compteNotes), ['JOURNAL', '1 NOTE', '2 NOTES', '3 NOTES']);
  });
});

describe('appearance', () => {
  test('style cycle and unknown keys', () => {
    assert.deepEqual(Object.keys(hud.STYLES), ['tactique', 'sobre', 'terminal', 'papier']);
    assert.deepEqual(['tactique', 'sobre', 'terminal', 'papier', 'neon', undefined].map(hud.styleSuivant), ['sobre', 'terminal', 'papier', 'tactique', 'tactique', 'tactique']);
    assert.equal(hud.cleStyle('neon'), 'tactique');
  });

  test('opacity cycle', () => {
    const suite = [90];
    for (let i = 0; i < 5; i++) suite.push(hud.opaciteSuivante(suite.at(-1)));
    assert.deepEqual(suite, [90, 100, 60, 70, 80, 90]);
  });

  test('variables of a style', () => {
    const v = hud.varsStyle({ style: 'papier', opacity: 60 });
    assert.match(v, /--fond:248,247,243;/);
    assert.match(v, /--texte:#1c1917;/);
    assert.match(v, /--accent:#b45309;/);
    assert.match(v, /--op:0\.6$/);
    assert.match(hud.varsStyle({ style: 'sobre', opacity: 90 }), /--rail:0px;.*--casse:none;/);
    assert.match(hud.varsStyle({ style: 'terminal', opacity: 90 }), /--coupe:0px;.*--police:Cascadia Mono[^;]*monospace;--casse:uppercase/);
    assert.equal(hud.varsStyle({ style: /** @type {any} */ ('neon'), opacity: 90 }), hud.varsStyle({ style: 'tactique', opacity: 90 }));
  });

  test('nothing in the sheet moves, blinks or turns red', () => {
    assert.doesNotMatch(hud.CSS, /@keyframes|animation:(?!\s*none)|transition:(?!\s*none)|text-decoration:[^;]*blink/);
    assert.doesNotMatch(hud.CSS, /\bred\b|#f00\b|#ff0000|#ef4444|#dc2626/i);
    const depasse = hud.CSS.split('\n').find((l) => l.startsWith('.chrono.depasse'));
    assert.match(depasse, /color: var\(--second\)/);
    // The only red is the marker of a missed entry in the notes list, never a state of the HUD.
    assert.deepEqual(hud.CSS.match(/#ff6b6b/g), ['#ff6b6b']);
    assert.match(hud.CSS.split('\n').find((l) => l.includes('#ff6b6b')), /^\.note\[data-k="manque"\] i/);
  });

  test('in the page, every rule is confined to the container and the body is left alone', () => {
    const css = hud.cssDansLaPage('#hudLocal');
    const regles = css.split('\n');
    assert.ok(regles.length > 30);
    for (const r of regles) {
      const sel = r.slice(0, r.indexOf('{'));
      for (const s of sel.split(',')) assert.match(s.trim(), /^#hudLocal\b/, r);
    }
    assert.doesNotMatch(css, /body/);
  });
});
