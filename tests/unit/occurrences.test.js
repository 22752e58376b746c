// The series as the views meet them: nothing drawn before the parser is in, the
// occurrences among the stored blocks of some days, a block found by id whether stored
// or drawn, a tick that stores one occurrence alone, and what a change takes out going
// to the trash.
process.env.TZ = 'Europe/Paris';

import { test, describe, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as occ from '../../.publication/app/donnees/occurrences.js';
import { idSuivante } from '../../.publication/app/donnees/series.js';
import { defaults } from '../../.publication/app/donnees/modele.js';
import { memoireCoffre, utiliserCoffre } from '../../.publication/app/donnees/historique.js';
import { listerCorbeille } from '../../.publication/app/donnees/corbeille.js';

function record() {
  const d = defaults();
  d.series = [{ id: 'lect', debut: '2026-12-07', rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 495, end: 585, catId: 'perso', title: 'Lecture' }];
  d.blocks = [{ id: 'b1', date: '2026-12-10', start: 600, end: 660, catId: 'travail', title: 'Appel', done: false }];
  return d;
}
const titres = (/** @type {any[]} */ l) => l.map((b) => `${b.date} ${b.title}`).sort();

test('before the parser is in: the stored blocks only, nothing to ask', () => {
  const d = record();
  assert.equal(occ.expanseur(), null);
  assert.equal(occ.aDesSeries(d), true);
  assert.equal(occ.aDesSeries(defaults()), false, 'a record without series never needs it');
  assert.deepEqual(titres(occ.blocsEntre(d, '2026-12-07', '2026-12-13')), ['2026-12-10 Appel']);
  assert.deepEqual(occ.joursDesSeriesEntre(d, '2026-12-07', '2026-12-13'), []);
});

describe('once the parser is in', () => {
  before(async () => {
    let dit = 0;
    assert.equal(await occ.preparerSeries(() => { dit++; }), true);
    assert.equal(await occ.preparerSeries(), true, 'loaded once');
    assert.equal(dit, 1, 'the redraw is asked once');
  });
  beforeEach(() => utiliserCoffre(memoireCoffre()));

  test('the days\' blocks, the occurrences among them; a block by id, stored or drawn', () => {
    const d = record();
    assert.deepEqual(titres(occ.blocsEntre(d, '2026-12-07', '2026-12-13')), ['2026-12-07 Lecture', '2026-12-10 Appel', '2026-12-10 Lecture']);
    assert.equal(occ.blocParId(d, 'b1')?.title, 'Appel');
    assert.equal(occ.blocParId(d, 'lect@2026-12-10')?.start, 495);
    assert.equal(occ.blocParId(d, 'lect@2026-12-11'), null, 'not a day of the rule');
    assert.equal(occ.blocParId(d, 'ailleurs@2026-12-10'), null);
  });

  test('ticked, an occurrence is stored done alone; the next days stay to do', () => {
    const d = record();
    occ.marquerFait(d, /** @type {any} */ (occ.blocParId(d, 'lect@2026-12-07')), true);
    assert.deepEqual(d.blocks.map((b) => [b.id, b.done]), [['b1', false], ['lect@2026-12-07', true]]);
    occ.marquerFait(d, /** @type {any} */ (occ.blocParId(d, 'lect@2026-12-07')), false);
    assert.equal(d.blocks[1].done, false, 'unticked in place');
    assert.equal(occ.blocParId(d, 'lect@2026-12-14')?.done, false);
  });

  test('what a deletion takes out waits in the trash: a stored occurrence as a block, a series with its stored ones', async () => {
    const d = record();
    occ.marquerFait(d, /** @type {any} */ (occ.blocParId(d, 'lect@2026-12-10')), true);
    occ.supprimer(d, /** @type {any} */ (occ.blocParId(d, 'lect@2026-12-10')), 'une');
    occ.marquerFait(d, /** @type {any} */ (occ.blocParId(d, 'lect@2026-12-14')), true);
    occ.supprimer(d, /** @type {any} */ (occ.blocParId(d, 'lect@2026-12-07')), 'toutes');
    assert.deepEqual([d.series.length, d.blocks.map((b) => b.id)], [0, ['b1']]);
    const entrees = await listerCorbeille();
    const serie = entrees.find((e) => e.genre === 'serie');
    const bloc = entrees.find((e) => e.genre === 'bloc');
    assert.deepEqual([serie.genre, serie.titre, serie.detache.exceptions.map((b) => b.id)], ['serie', 'Lecture', ['lect@2026-12-14']]);
    assert.deepEqual([bloc.genre, bloc.objet.id], ['bloc', 'lect@2026-12-10']);
  });

  test('a repeating task done: the next one after it, with the rule', () => {
    const d = record();
    const t = /** @type {any} */ ({ id: 't1', createdAt: '', title: 'Compta', projectId: '', status: 'done', due: '2026-12-07', estimate: null, note: '', rrule: 'FREQ=WEEKLY;BYDAY=MO' });
    d.tasks = [t, /** @type {any} */ ({ id: 't9', title: 'Autre' })];
    const suite = occ.suiteDeTache(d, t, '2026-12-08', '2026-12-08T10:00:00.000Z');
    assert.deepEqual(d.tasks.map((x) => x.id), ['t1', suite.id, 't9']);
    assert.deepEqual([suite.due, suite.rrule, suite.rdebut], ['2026-12-14', 'FREQ=WEEKLY;BYDAY=MO', '2026-12-07']);
    assert.equal(occ.suiteDeTache(d, t, '2026-12-08', ''), null, 'the done one no longer repeats');
  });

  test('a repeating task done on two devices apart, on different days: the same next one on both, merged as one', () => {
    const tache = () => /** @type {any} */ ({ id: 't1', createdAt: '', title: 'Compta', projectId: '', status: 'done', due: '2026-12-07', estimate: null, note: '', rrule: 'FREQ=WEEKLY;BYDAY=MO' });
    const [a, b] = [record(), record()];
    a.tasks = [tache()];
    b.tasks = [tache()];
    const sa = occ.suiteDeTache(a, a.tasks[0], '2026-12-08', '2026-12-08T10:00:00.000Z');
    const sb = occ.suiteDeTache(b, b.tasks[0], '2026-12-16', '2026-12-16T09:00:00.000Z');
    assert.equal(sa.id, sb.id);
    assert.deepEqual([sa.due, sb.due], ['2026-12-14', '2026-12-21']);
    // Another task, or the same closed at another due date: another id.
    assert.notEqual(idSuivante({ ...tache(), id: 't2' }), sa.id);
    assert.notEqual(idSuivante({ ...tache(), due: '2026-12-14' }), sa.id);
    // The next one already here (it came from the other device): none more.
    const c = record();
    c.tasks = [tache(), { ...sa }];
    assert.equal(occ.suiteDeTache(c, c.tasks[0], '2026-12-08', ''), null);
    assert.deepEqual([c.tasks.length, c.tasks[0].rrule], [2, undefined]);
  });

  test('the minutes of occurrences booked on a task count up to a day, never the days to come', () => {
    const d = record();
    d.series[0].taskId = 't1';
    const m = occ.minutesSeriesParTache(d, '2026-12-14', new Map([['t1', 30]]));
    assert.equal(m.get('t1'), 30 + 3 * 90, '7, 10 and 14 December');
  });
});
