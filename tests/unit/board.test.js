import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { dimensions, encoder, nouvelId, raison, QUALITES, POIDS_VISE } from '../../.publication/app/board.js';
import { compteur, ajoutees } from '../../.publication/app/vision.js';

describe('reduction', () => {
  test('the longest side at most 1600, never enlarged', () => {
    for (const [w, h, out] of [
      [4000, 3000, [1600, 1200]], [3000, 4000, [1200, 1600]], [800, 600, [800, 600]], [1600, 1600, [1600, 1600]],
      [1601, 3, [1600, 3]], [10000, 333, [1600, 53]], [1, 1, [1, 1]],
    ]) assert.deepEqual(dimensions(w, h), out, `${w}×${h}`);
  });

  test('the first quality small enough is kept, else the smallest quality, skipping steps that give nothing', async () => {
    const blob = (size) => ({ size });
    for (const [tailles, attendu, essais] of [
      [[400000, 300000, 200000], 400000, [0.85]],
      [[700000, 450000, 200000], 450000, [0.85, 0.7]],
      [[900000, 800000, 700000], 700000, [0.85, 0.7, 0.55]],
      [[null, 900000, null], 900000, [0.85, 0.7, 0.55]],
      [[null, null, null], undefined, [0.85, 0.7, 0.55]],
      [[POIDS_VISE, 1, 1], POIDS_VISE, [0.85]],
    ]) {
      const demandes = [];
      const r = await encoder(async (q) => {
        demandes.push(q);
        const t = tailles[QUALITES.indexOf(q)];
        return t === null ? null : blob(t);
      });
      assert.equal(r?.size, attendu, JSON.stringify(tailles));
      assert.deepEqual(demandes, essais);
    }
  });
});

describe('records and messages', () => {
  test('ids: the time in base 36 then six random characters, distinct and ordered by time', () => {
    const a = nouvelId(1700000000000);
    assert.match(a, /^[0-9a-z]{14}$/);
    assert.ok(a.startsWith((1700000000000).toString(36)));
    assert.notEqual(nouvelId(1700000000000), nouvelId(1700000000000));
    assert.ok(nouvelId(1700000001000).slice(0, 8) > a.slice(0, 8));
  });

  test('what the browser refuses is told in French', () => {
    for (const [e, re] of [
      [{ name: 'QuotaExceededError', message: 'Quota exceeded' }, /^plus de place/],
      [{ name: 'VersionError', message: 'The requested version (1) is less than the existing version (2).' }, /version plus récente/],
      [{ name: 'SecurityError', message: 'access denied' }, /refuse le stockage/],
      [{ name: 'UnknownError', message: 'Internal error.' }, /^le stockage des images a échoué \(Internal error\.\)$/],
      [null, /^le stockage des images a échoué$/],
    ]) assert.match(raison(e), re);
  });

  test('the counter: singular, plural, megabytes with one decimal and a point', () => {
    assert.equal(compteur(0, 0), 'Rien encore. Ajoute tes premières images.');
    assert.equal(compteur(1, 350000), '1 photo · 0.3 Mo · sur cette machine');
    assert.equal(compteur(2, 1572864), '2 photos · 1.5 Mo · sur cette machine');
    assert.equal(ajoutees(2), '2 image(s) ajoutée(s)');
  });
});
