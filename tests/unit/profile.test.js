import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { initiales, carreCentre, encoderAvatar, POIDS_MAX } from '../../.publication/app/profile.js';

test('initials', () => {
  const cas = [['sorvel', 'SO'], ['x', 'X'], ['', '?'], ['   ', '?'], [null, '?'], ['  élise ', 'ÉL']];
  for (const [nom, attendu] of cas) assert.equal(initiales(nom), attendu, String(nom));
});

test('the largest centred square', () => {
  assert.deepEqual(carreCentre(4000, 3000), { x: 500, y: 0, cote: 3000 });
  assert.deepEqual(carreCentre(3000, 4000), { x: 0, y: 500, cote: 3000 });
  assert.deepEqual(carreCentre(256, 256), { x: 0, y: 0, cote: 256 });
});

describe('encoding steps', () => {
  /** An encoder answering a WebP text of the given lengths per quality; records what it was asked. */
  function encodeur(longueurs, { png = false } = {}) {
    const demandes = [];
    const f = (type, q) => {
      demandes.push([type, q]);
      if (type === 'image/jpeg') return 'data:image/jpeg;base64,JJ';
      if (png) return 'data:image/png;base64,PP';
      return 'data:image/webp;base64,' + 'W'.repeat(longueurs[q] - 23);
    };
    return { f, demandes };
  }

  test('stops at the first quality that fits', () => {
    const { f, demandes } = encodeur({ 0.85: POIDS_MAX + 1, 0.7: POIDS_MAX, 0.55: 10, 0.4: 10 });
    const url = encoderAvatar(f);
    assert.equal(url.length, POIDS_MAX);
    assert.deepEqual(demandes, [['image/webp', 0.85], ['image/webp', 0.7]]);
  });

  test('none fits: the last step is kept anyway', () => {
    const { f, demandes } = encodeur({ 0.85: 400000, 0.7: 300000, 0.55: 250000, 0.4: 200000 });
    assert.equal(encoderAvatar(f).length, 200000);
    assert.deepEqual(demandes.map((d) => d[1]), [0.85, 0.7, 0.55, 0.4]);
  });

  test('a platform that answers PNG gets JPEG at 0.8', () => {
    const { f, demandes } = encodeur({}, { png: true });
    assert.equal(encoderAvatar(f), 'data:image/jpeg;base64,JJ');
    assert.deepEqual(demandes.at(-1), ['image/jpeg', 0.8]);
  });
});
