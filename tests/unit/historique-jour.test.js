import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { memoireCoffre, utiliserCoffre, listerPoints } from '../../.publication/app/donnees/historique.js';

/**
 * Waits, without the mocked timers, until `f` answers true. Bounded by real time, not
 * by turns: hashing and compressing a point run on the thread pool, which a busy
 * machine can keep for many turns.
 */
async function jusqua(f) {
  const fin = performance.now() + 20000;
  while (performance.now() < fin) {
    if (await f()) return;
    await new Promise((r) => { setImmediate(r); });
  }
  assert.fail('never true');
}

test('the day\'s point comes at rest after a change, once a day, the month\'s first being the month\'s', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: new Date(2026, 2, 10, 9).getTime() });
  const c = memoireCoffre();
  utiliserCoffre(c);
  store.load(store.memoryStorage());
  await store.enregistrer();
  store.db.journal['2026-03-10'] = '<p>Matin</p>';
  store.changed();
  assert.equal(c.magasins.points.size, 0, 'nothing on the input path');
  t.mock.timers.tick(5000);
  await jusqua(async () => c.magasins.points.size === 1);
  store.db.journal['2026-03-10'] = '<p>Soir</p>';
  store.changed();
  t.mock.timers.tick(5000);
  for (let i = 0; i < 50; i += 1) await new Promise((r) => { setImmediate(r); });
  assert.deepEqual((await listerPoints(c)).map((p) => [p.jour, p.raison]), [['2026-03-10', 'mois']], 'one a day');

  t.mock.timers.tick(86400000);
  store.db.journal['2026-03-11'] = '<p>Lendemain</p>';
  store.changed();
  t.mock.timers.tick(5000);
  await jusqua(async () => c.magasins.points.size === 2);
  assert.deepEqual((await listerPoints(c)).map((p) => [p.jour, p.raison]), [['2026-03-11', 'jour'], ['2026-03-10', 'mois']]);
});
