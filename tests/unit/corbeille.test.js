import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { memoireCoffre, utiliserCoffre } from '../../.publication/app/donnees/historique.js';
import { listerCorbeille, purgerCorbeille, vider, entreeDe, remettre, enAttente } from '../../.publication/app/donnees/corbeille.js';

/** A record where every kind of object is used by others. */
function record() {
  const d = store.migrate(store.defaults());
  d.tasks.push({ id: 't1', createdAt: '2026-03-01T08:00:00.000Z', title: 'Écrire', projectId: 'perso', status: 'todo', due: '', estimate: null, note: '' });
  d.blocks.push(
    { id: 'b1', date: '2026-03-02', start: 540, end: 600, catId: 'sport', title: 'Course', done: false, projectId: 'perso', taskId: 't1' },
    { id: 'b2', date: '2026-03-03', start: 600, end: 660, catId: 'travail', title: 'Dossier', done: false },
  );
  d.events.push({ id: 'e1', date: '2026-03-02', time: 545, kind: 'note', text: 'Bien couru' });
  d.goals.push({ id: 'g1', createdAt: '2026-03-01T08:00:00.000Z', done: false, title: 'Courir 10 km', horizon: 'court', projectId: '', due: '', note: '', steps: [] });
  d.decisions.push({ id: 'd1', takenAt: '2026-03-01T08:00:00.000Z', decision: 'Changer de banque', assumptions: '', falsification: '', miroUrl: '', projectId: '', reviewDate: '', energie: null, clarte: null, pression: null });
  d.tlog['2026-03-02'] = { eau: 3, cafe: 1 };
  d.tlog['2026-03-03'] = { eau: 5 };
  const r = d.routines[0];
  d.routineLog['2026-03-02'] = { [r.id]: { [r.steps[0].id]: true } };
  // A repeating block, used by a category, a project and a task, with one day stored apart.
  d.series.push({ id: 's1', debut: '2026-03-03', rrule: 'FREQ=WEEKLY;BYDAY=TU', start: 420, end: 480, catId: 'sport', title: 'Course du mardi', projectId: 'perso', taskId: 't1', exdates: ['2026-03-17'] });
  d.blocks.push({ id: 's1@2026-03-10', serieId: 's1', occurrence: '2026-03-10', date: '2026-03-10', start: 420, end: 480, catId: 'sport', title: 'Course du mardi', done: true, projectId: 'perso', taskId: 't1' });
  return d;
}

// The occurrences of repeating blocks are drawn by the parser.
await store.preparerSeries();

beforeEach(async () => {
  utiliserCoffre(memoireCoffre());
  store.load(store.memoryStorage());
  store.replaceAll(record());
  await store.enregistrer();
});

const premier = (l) => l[0].id;
const cas = [
  ['bloc', 'Course', () => store.supprimerObjet('bloc', 'b1')],
  ['serie', 'Course du mardi', () => store.supprimerOccurrence(/** @type {any} */ (store.blocParId('s1@2026-03-03')), 'toutes')],
  ['entree', 'Bien couru', () => store.supprimerObjet('entree', 'e1')],
  ['objectif', 'Courir 10 km', () => store.supprimerObjet('objectif', 'g1')],
  ['decision', 'Changer de banque', () => store.supprimerObjet('decision', 'd1')],
  ['lien', 'Spotify', () => store.supprimerObjet('lien', store.db.links[2].id)],
  ['tache', 'Écrire', () => store.supprimerTache('t1')],
  ['suivi', 'Eau', () => store.supprimerSuivi('eau')],
  ['routine', null, () => store.supprimerRoutine(premier(store.db.routines))],
  ['categorie', 'Sport', () => store.supprimerElement('cats', 'sport')],
  ['projet', 'Perso', () => store.supprimerElement('projects', 'perso')],
];

describe('every deleted object goes to the trash and comes back with what it detached', () => {
  for (const [genre, titre, supprimer] of cas) {
    test(genre, async () => {
      const avant = structuredClone(store.db);
      supprimer();
      store.changed();
      assert.notDeepEqual(store.db, avant, 'the deletion took something');
      const [e, ...reste] = await listerCorbeille();
      assert.equal(reste.length, 0);
      assert.equal(e.genre, genre);
      if (titre) assert.equal(e.titre, titre);
      assert.ok(Date.now() - Date.parse(e.quand) < 60000);
      assert.equal(store.restaurerCorbeille(e), false);
      assert.deepEqual(store.db, avant, 'the record is back, order included');
      await store.enregistrer();
      assert.deepEqual(await store.lireEnregistre(), avant, 'and stored so');
      assert.deepEqual(enAttente(await listerCorbeille(), store.db), [], 'restored, it is no longer shown');
      supprimer();
      store.changed();
      assert.deepEqual(enAttente(await listerCorbeille(), store.db).map((x) => x.genre), [genre], 'deleted again, it is shown once');
    });
  }

  test('what was moved since stays where the person put it', () => {
    const d = record();
    const e = entreeDe('categorie', d.cats.find((c) => c.id === 'sport'), 2, { blocs: ['b1'], vers: 'travail' });
    d.cats = d.cats.filter((c) => c.id !== 'sport');
    d.blocks[0].catId = 'repas';
    remettre(d, e);
    assert.equal(d.blocks[0].catId, 'repas');
    assert.equal(d.cats[2].id, 'sport');
    const again = remettre(d, e);
    assert.equal(again.deja, true, 'restoring twice adds no second copy');
    assert.equal(d.cats.filter((c) => c.id === 'sport').length, 1);
  });
});

describe('the trash lives beside the record', () => {
  test('across a reload, and out of the export', async () => {
    store.supprimerObjet('bloc', 'b2');
    store.changed();
    await store.enregistrer();
    await listerCorbeille();
    store.load(store.memoryStorage());
    store.replaceAll(record());
    assert.deepEqual((await listerCorbeille()).map((e) => e.titre), ['Dossier']);
    assert.ok(!store.exportJSON().includes('corbeille'));
  });

  test('kept 30 days, then gone; newest first; emptied', async (t) => {
    const debut = new Date(2026, 2, 1, 12).getTime();
    t.mock.timers.enable({ apis: ['Date'], now: debut });
    store.supprimerObjet('bloc', 'b1');
    t.mock.timers.tick(10 * 86400000);
    store.supprimerObjet('bloc', 'b2');
    assert.deepEqual((await listerCorbeille()).map((e) => e.titre), ['Dossier', 'Course']);
    assert.deepEqual((await listerCorbeille(new Date(debut + 30 * 86400000 - 1000))).map((e) => e.titre), ['Dossier', 'Course']);
    assert.deepEqual((await listerCorbeille(new Date(debut + 30 * 86400000 + 1000))).map((e) => e.titre), ['Dossier']);
    await purgerCorbeille(new Date(debut + 41 * 86400000));
    t.mock.timers.reset();
    assert.deepEqual(await listerCorbeille(new Date(debut)), [], 'purged entries are gone for good');
    store.supprimerObjet('objectif', 'g1');
    await vider();
    assert.deepEqual(await listerCorbeille(), []);
  });
});
