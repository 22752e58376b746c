import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { parts, cleRangee, lireCleRangee, partDe, eclater, reunir, partsChangees, empreinte } from '../../.publication/app/compte/eclats.js';
import { horizonDes, revientDeLoin, OUBLI_MS, MARGE_MS } from '../../.publication/app/compte/horizon.js';
import { fusionner, noter } from '../../.publication/app/donnees/fusion.js';
import { horodateur, tampon } from '../../.publication/app/donnees/horodateur.js';
import { DECOUPE, collDe } from '../../.publication/app/donnees/pieces.js';

const bloc = (i) => ({ id: `b${i}`, date: `2026-03-${String(1 + (i % 28)).padStart(2, '0')}`, start: 540, end: 600, catId: 'travail', title: `Bloc ${i}`, done: false });
const mois = (l) => JSON.stringify([l.map((_, i) => i + 1), l]);

describe('a piece in rows', () => {
  test('the rows of a piece, and keys an earlier version takes for no collection of its own', () => {
    assert.deepEqual(['blocks:2026-03', 'events:2026-03', 'tasks:2026-03', 'journal:2026-03', 'tlog:2026-03', 'tasks:ouverts', 'champ:cats', 'racine'].map(parts), [16, 16, 8, 4, 1, 256, 1, 1]);
    for (const cle of ['blocks:2026-03', 'champ:settings', 'racine', 'tasks:ouverts']) {
      for (let i = 0; i < parts(cle); i += 7) {
        const r = cleRangee(cle, i);
        assert.deepEqual(lireCleRangee(r), { cle, i });
        // What an earlier version does with a key: the collection before the first
        // colon, a field after "champ:", the list of fields under "racine".
        assert.ok(!DECOUPE[collDe(r)] && !r.startsWith('champ:') && r !== 'racine', r);
      }
    }
    assert.equal(lireCleRangee('blocks:2026-03'), null, 'a row of an earlier version holds a whole piece');
    assert.equal(lireCleRangee('eclat/blocks:2026-03/16'), null, 'a part the piece does not have');
  });

  test('cut into its rows and put back together, a piece is as it was, marks and deletions with their items', () => {
    const h = horodateur('A', () => 1_700_000_000_000);
    const l = Array.from({ length: 300 }, (_, i) => bloc(i));
    const t0 = mois(l);
    const t1 = mois(l.filter((b) => b.id !== 'b7').map((b) => (b.id === 'b3' ? { ...b, title: 'changé' } : b)));
    const m = noter('blocks:2026-03', t0, t1, noter('blocks:2026-03', null, t0, {}, h), h);
    const rangees = eclater('blocks:2026-03', { t: t1, m });
    assert.equal(rangees.size, 16);
    for (const v of rangees.values()) assert.ok(v.t.length < t1.length / 8, 'each row a small part of the month');
    const r = reunir('blocks:2026-03', [...rangees.values()]);
    assert.equal(r.t, t1);
    assert.deepEqual(r.m, m);
    // Another device holding the month as it was takes in the rows one by one, and ends as
    // with the whole piece.
    let ailleurs = { t: t0, m: {} };
    for (const v of rangees.values()) ailleurs = fusionner('blocks:2026-03', ailleurs, v);
    const entier = fusionner('blocks:2026-03', { t: t0, m: {} }, { t: t1, m });
    assert.equal(ailleurs.t, entier.t);
    assert.deepEqual(ailleurs.m, entier.m);
  });

  test('rows that know the same item (written by hand, or cut otherwise) are merged one by one: the later change of it wins', () => {
    const cle = 'blocks:2026-03';
    const w = { t: 1_700_000_000_000 };
    const h = horodateur('A', () => w.t);
    const t0 = mois([bloc(1), bloc(2)]);
    const m0 = noter(cle, null, t0, {}, h);
    w.t += 1000;
    const t1 = mois([{ ...bloc(1), title: 'plus tard' }]);
    const un = { t: t1, m: { b1: noter(cle, t0, mois([{ ...bloc(1), title: 'plus tard' }, bloc(2)]), m0, h).b1 } };
    const deux = { t: t0, m: m0 };
    for (const l of [[un, deux], [deux, un]]) {
      const r = reunir(cle, l);
      assert.deepEqual(JSON.parse(/** @type {string} */ (r.t))[1].map((b) => b.title), ['plus tard', 'Bloc 2']);
    }
    // Rows apart, in any order: the same piece.
    const rangees = [...eclater(cle, { t: t0, m: m0 }).values()];
    assert.deepEqual(reunir(cle, rangees.reverse()), reunir(cle, rangees.reverse()));
  });

  test('only the rows of what this device changed since the piece last went out', () => {
    let s = 1_700_000_000_000;
    const a = horodateur('A', () => s);
    const b = horodateur('B', () => s);
    const l = Array.from({ length: 60 }, (_, i) => bloc(i));
    const t0 = mois(l);
    const m0 = noter('blocks:2026-03', null, t0, {}, b);
    s += 1000;
    const depuis = a.maintenant();
    s += 1000;
    const t1 = mois(l.map((x) => (x.id === 'b5' ? { ...x, note: 'vu' } : x)));
    const m1 = noter('blocks:2026-03', t0, t1, m0, a);
    assert.deepEqual([...partsChangees('blocks:2026-03', m1, depuis, 'A')], [partDe('b5', 16)]);
    assert.deepEqual([...partsChangees('blocks:2026-03', m1, depuis, 'B')], [], 'what another device stamped is its own to send');
    assert.deepEqual([...partsChangees('blocks:2026-03', m1, a.maintenant(), 'A')], [], 'nothing since');
  });

  test('a row’s sum: the same whatever order its marks came back in, another when anything changes', () => {
    const s = tampon(1_700_000_000_000, 0, 'A');
    const v = { t: mois([bloc(1)]), m: { b1: { s, b: tampon(1, 0, 'A'), g: { titre: s, quand: s } }, b2: { s, d: 1, x: '{}' } } };
    const melange = { t: v.t, m: { b2: { x: '{}', d: 1, s }, b1: { g: { quand: s, titre: s }, b: tampon(1, 0, 'A'), s } } };
    assert.equal(empreinte(v), empreinte(/** @type {any} */ (melange)));
    for (const autre of [{ ...v, t: mois([bloc(2)]) }, { ...v, m: { ...v.m, b2: { s, d: 1, x: '{"a":1}' } } }, { ...v, m: { b1: v.m.b1 } }]) assert.notEqual(empreinte(autre), empreinte(v));
  });
});

describe('the marks’ horizon', () => {
  const jour = 86_400_000;
  const maintenant = Date.parse('2026-06-01T12:00:00.000Z');
  const vu = (j) => ({ vu_le: new Date(maintenant - j * jour).toISOString() });
  test('a margin below the earliest last exchange of the devices seen lately; one silent too long no longer holds it back', () => {
    const cas = [
      [[vu(0), vu(3)], maintenant - 3 * jour - MARGE_MS],
      [[vu(0), vu(3), vu(59)], maintenant - 59 * jour - MARGE_MS],
      [[vu(0), vu(3), vu(61)], maintenant - 3 * jour - MARGE_MS],
      [[vu(61)], null],
      [[], null],
      [[{ vu_le: 'hier' }, vu(1)], maintenant - 1 * jour - MARGE_MS],
    ];
    for (const [appareils, attendu] of cas) {
      assert.equal(horizonDes(appareils, maintenant), attendu === null ? null : tampon(attendu, 0, ''), JSON.stringify(appareils));
    }
    // Every stamp made before the horizon is below it, every one made after above it.
    const h = /** @type {string} */ (horizonDes([vu(0)], maintenant));
    assert.ok(tampon(maintenant - MARGE_MS - 1, 9, 'zz') < h && h < tampon(maintenant - MARGE_MS, 0, '0'));
  });

  test('a device back after longer than the marks are surely kept merges with the whole account', () => {
    assert.equal(revientDeLoin(null, maintenant), false);
    assert.equal(revientDeLoin(maintenant - 40 * jour, maintenant), false);
    assert.equal(revientDeLoin(maintenant - (OUBLI_MS - MARGE_MS) - 1, maintenant), true);
  });
});
