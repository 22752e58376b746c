import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import {
  ITERATIONS, TEMOIN, ILLISIBLE, ErreurDechiffrement, nouveauSel, deriver, chiffrer, dechiffrer, temoin, verifierPhrase,
  preparerPhrase, ouvrirPhrase, aadPiece, estChiffre, chiffrerPiece, dechiffrerPiece, chiffrerInstantane, dechiffrerInstantane,
  garderCle, cleGardee, oublierCle,
} from '../../.publication/app/compte/chiffre.js';

// Deriving at the real count costs a third of a second a key: the tests derive at a
// low one through the parameter, and the real count is checked once, below.
const PEU = 1000;
const PHRASE = 'le héron pêche à l’aube sous la pluie';

/** @type {{ sel: string, a: import('../../.publication/app/compte/chiffre.js').Trousseau, b: import('../../.publication/app/compte/chiffre.js').Trousseau }} */
const k = /** @type {any} */ ({});
before(async () => {
  k.sel = nouveauSel();
  k.a = { generation: 2, cle: await deriver(PHRASE, k.sel, PEU) };
  k.b = { generation: 2, cle: await deriver('une autre phrase', k.sel, PEU) };
});

const piece = {
  t: JSON.stringify([[['b1', 0]], { b1: { id: 'b1', date: '2026-03-02', title: 'Écrire « le rapport » ✍️' } }]),
  m: { b1: { s: '0001a2b3c4d5e:0000:portable' }, b0: { s: '0001a2b3c4d5f:0001:bureau', d: 1 } },
};

/** @param {Promise<unknown>} p @param {'illisible' | 'generation'} raison */
async function refuse(p, raison = 'illisible') {
  await assert.rejects(p, (e) => {
    assert.ok(e instanceof ErreurDechiffrement, String(e));
    assert.equal(e.raison, raison);
    if (raison === 'illisible') assert.equal(e.message, ILLISIBLE);
    return true;
  });
}

describe('round trip', () => {
  test('a piece, an empty piece, a snapshot and a bare message come back as they were', async () => {
    const e = await chiffrerPiece(k.a, 'blocks:2026-03', piece);
    assert.equal(e.g, 2);
    // Words long enough that random base64 does not hold them by chance.
    assert.ok(!e.c.includes('rapport') && !e.c.includes('portable') && !e.c.includes('bureau'), 'neither the text nor the marks in the clear');
    assert.deepEqual(await dechiffrerPiece(k.a, 'blocks:2026-03', e), piece);

    const vide = { t: null, m: { x: { s: '0001:0000:a', d: 1 } } };
    assert.deepEqual(await dechiffrerPiece(k.a, 'notes', await chiffrerPiece(k.a, 'notes', vide)), vide);

    const releve = JSON.stringify({ v: 2, journal: { '2026-03-02': 'Matinée calme. 🌧️' }, n: 'x'.repeat(200_000) });
    assert.equal(await dechiffrerInstantane(k.a, await chiffrerInstantane(k.a, releve)), releve);

    assert.equal(await dechiffrer(k.a.cle, await chiffrer(k.a.cle, '', 'aad'), 'aad'), '');
  });

  test('the same phrase typed composed or decomposed gives the same key', async () => {
    const decomposee = PHRASE.normalize('NFD');
    assert.notEqual(decomposee, PHRASE);
    const cle = await deriver(decomposee, k.sel, PEU);
    assert.equal(await dechiffrer(cle, await chiffrer(k.a.cle, 'x', 'a'), 'a'), 'x');
  });

  test('a fresh nonce each time: the same text twice gives two envelopes', async () => {
    const [x, y] = await Promise.all([chiffrerPiece(k.a, 'notes', piece), chiffrerPiece(k.a, 'notes', piece)]);
    assert.notEqual(x.c, y.c);
    const nonce = (/** @type {string} */ c) => Buffer.from(c.slice(3), 'base64').subarray(0, 12).toString('hex');
    assert.notEqual(nonce(x.c), nonce(y.c));
  });
});

describe('the phrase', () => {
  test('the verifier tells the right phrase from a wrong one, another generation or a damaged verifier, without throwing', async () => {
    const v = await temoin(k.a.cle, 2);
    assert.equal(await verifierPhrase(k.a.cle, v, 2), true);
    assert.equal(await verifierPhrase(k.b.cle, v, 2), false, 'wrong phrase');
    assert.equal(await verifierPhrase(await deriver(PHRASE, nouveauSel(), PEU), v, 2), false, 'right phrase, other salt');
    assert.equal(await verifierPhrase(k.a.cle, v, 1), false, 'verifier of another generation');
    for (const abime of ['', 'k1.', 'k1.@@@', v.slice(0, -4), 'k2.' + v.slice(3)]) {
      assert.equal(await verifierPhrase(k.a.cle, abime, 2), false, abime);
    }
    assert.equal(await dechiffrer(k.a.cle, v, 'kavelo:temoin:2'), TEMOIN);
  });

  test('a new phrase gives a row another device opens with the phrase, and only with it', async () => {
    const { ligne, trousseau } = await preparerPhrase(PHRASE, 3, PEU);
    assert.deepEqual(Object.keys(ligne).sort(), ['generation', 'iterations', 'sel', 'temoin']);
    assert.equal(ligne.generation, 3);
    assert.equal(Buffer.from(ligne.sel, 'base64').length, 16);
    const ailleurs = await ouvrirPhrase(PHRASE, JSON.parse(JSON.stringify(ligne)));
    assert.equal(ailleurs?.generation, 3);
    assert.deepEqual(await dechiffrerPiece(ailleurs, 'notes', await chiffrerPiece(trousseau, 'notes', piece)), piece);
    assert.equal(await ouvrirPhrase('le héron pêche à l’aube sous la pluie.', ligne), null);
  });

  test('a row the backend answers damaged is told in French, not taken for a wrong phrase', async () => {
    const { ligne } = await preparerPhrase(PHRASE, 1, PEU);
    for (const abimee of [null, 'x', {}, { ...ligne, sel: 42 }, { ...ligne, iterations: '1000' }, { ...ligne, generation: 0 },
      { ...ligne, temoin: null }]) {
      await assert.rejects(ouvrirPhrase(PHRASE, abimee), /réglage de la phrase secrète .* illisible/, JSON.stringify(abimee));
    }
    await assert.rejects(ouvrirPhrase(PHRASE, { ...ligne, sel: 'pas du base64 !' }), /sel de la phrase secrète est illisible/);
    await assert.rejects(ouvrirPhrase(PHRASE, { ...ligne, sel: btoa('court') }), /sel de la phrase secrète est illisible/);
    await assert.rejects(deriver('   ', k.sel, PEU), /phrase secrète est vide/);
  });

  test('the derived key cannot be read out, only used', async () => {
    assert.equal(k.a.cle.extractable, false);
    assert.deepEqual([...k.a.cle.usages].sort(), ['decrypt', 'encrypt']);
    assert.deepEqual({ ...k.a.cle.algorithm }, { name: 'AES-GCM', length: 256 });
    await assert.rejects(crypto.subtle.exportKey('raw', k.a.cle));
    await assert.rejects(crypto.subtle.exportKey('jwk', k.a.cle));
  });

  test('the count is at least 600 000 by default, and the default is what derives', async () => {
    assert.ok(Number.isInteger(ITERATIONS) && ITERATIONS >= 600_000, String(ITERATIONS));
    const { ligne, trousseau } = await preparerPhrase(PHRASE, 1);
    assert.equal(ligne.iterations, ITERATIONS);
    const parDefaut = await deriver(PHRASE, ligne.sel);
    const e = await chiffrer(parDefaut, 'x', 'a');
    assert.equal(await dechiffrer(trousseau.cle, e, 'a'), 'x');
    await refuse(dechiffrer(await deriver(PHRASE, ligne.sel, PEU), e, 'a'));
  });
});

describe('refusals', () => {
  test('a piece moved, relabelled, altered or malformed is refused in French', async () => {
    const mars = await chiffrerPiece(k.a, 'blocks:2026-03', piece);
    const avril = await chiffrerPiece(k.a, 'blocks:2026-04', { t: '[]', m: {} });
    const lie = await chiffrerPiece(k.a, 'blocks:2026-03', piece, 'v7');
    const gen1 = await chiffrerPiece({ generation: 1, cle: k.a.cle }, 'blocks:2026-03', piece);
    const octets = Buffer.from(mars.c.slice(3), 'base64');
    /** @param {number} i */
    const retourne = (i) => { const o = Buffer.from(octets); o[i] ^= 1; return { c: 'k1.' + o.toString('base64'), g: 2 }; };
    /** @type {[string, () => Promise<unknown>][]} */
    const cas = [
      ['the ciphertext of another row (c swapped)', () => dechiffrerPiece(k.a, 'blocks:2026-03', { ...mars, c: avril.c })],
      ['under another key', () => dechiffrerPiece(k.a, 'blocks:2026-05', mars)],
      ['the same text cut another way between key and extra', () => dechiffrerPiece(k.a, 'blocks', mars, '2026-03:')],
      ['bound to another content version', () => dechiffrerPiece(k.a, 'blocks:2026-03', lie, 'v8')],
      ['bound to a content version, read without', () => dechiffrerPiece(k.a, 'blocks:2026-03', lie)],
      ['relabelled as of this generation', () => dechiffrerPiece(k.a, 'blocks:2026-03', { ...gen1, g: 2 })],
      ['another phrase', () => dechiffrerPiece(k.b, 'blocks:2026-03', mars)],
      ['a byte of the nonce flipped', () => dechiffrerPiece(k.a, 'blocks:2026-03', retourne(0))],
      ['a byte of the ciphertext flipped', () => dechiffrerPiece(k.a, 'blocks:2026-03', retourne(20))],
      ['a byte of the tag flipped', () => dechiffrerPiece(k.a, 'blocks:2026-03', retourne(octets.length - 1))],
      ['cut short', () => dechiffrerPiece(k.a, 'blocks:2026-03', { c: 'k1.' + octets.subarray(0, 27).toString('base64'), g: 2 })],
      ['not base64', () => dechiffrerPiece(k.a, 'blocks:2026-03', { c: 'k1.#####', g: 2 })],
      ['an unknown format', () => dechiffrerPiece(k.a, 'blocks:2026-03', { ...mars, c: 'k9.' + mars.c.slice(3) })],
      ['a piece in the clear', () => dechiffrerPiece(k.a, 'blocks:2026-03', piece)],
      ['nothing', () => dechiffrerPiece(k.a, 'blocks:2026-03', null)],
      ['a piece read as the snapshot', () => dechiffrerInstantane(k.a, mars)],
      ['the snapshot read as a piece', () => chiffrerInstantane(k.a, JSON.stringify(piece)).then((e) => dechiffrerPiece(k.a, '', e))],
    ];
    for (const [quoi, f] of cas) await refuse(f().then(() => assert.fail(quoi)), 'illisible');
    assert.deepEqual(await dechiffrerPiece(k.a, 'blocks:2026-03', lie, 'v7'), piece, 'the bound one reads with its version');
  });

  test('a piece of another generation says which, so the page can tell a newer phrase from an older one', async () => {
    const gen1 = await chiffrerPiece({ generation: 1, cle: k.a.cle }, 'notes', piece);
    const gen3 = await chiffrerPiece({ generation: 3, cle: k.a.cle }, 'notes', piece);
    for (const [e, g, phrase] of /** @type {const} */ ([[gen1, 1, /ancienne phrase/], [gen3, 3, /plus récente/]])) {
      await assert.rejects(dechiffrerPiece(k.a, 'notes', e), (err) => {
        assert.ok(err instanceof ErreurDechiffrement);
        assert.equal(err.raison, 'generation');
        assert.equal(err.generation, g);
        assert.match(err.message, phrase);
        return true;
      });
    }
    await refuse(dechiffrerInstantane(k.a, await chiffrerInstantane({ generation: 1, cle: k.a.cle }, 'x')), 'generation');
  });
});

test('an envelope is told from data in the clear', async () => {
  const e = await chiffrerPiece(k.a, 'notes', piece);
  /** @type {[unknown, boolean][]} */
  const cas = [
    [e, true], [await chiffrerInstantane(k.a, '{}'), true], [JSON.parse(JSON.stringify(e)), true],
    [piece, false], [{ t: null, m: {} }, false], [{ v: 2, blocks: [] }, false], [null, false], ['k1.abc', false],
    [{ c: 'k1.abc' }, false], [{ c: 'k1.abc', g: '2' }, false], [{ c: 'texte', g: 2 }, false],
  ];
  for (const [data, attendu] of cas) assert.equal(estChiffre(data), attendu, JSON.stringify(data));
  assert.notEqual(aadPiece('a:b', 1), aadPiece('a', 1, 'b:'));
  assert.notEqual(aadPiece('k', 1), aadPiece('k', 2));
});

test('the key kept on this device: kept, replaced, forgotten, per account, still not extractable', async () => {
  assert.equal(await cleGardee('compte-1'), null);
  await garderCle('compte-1', 1, k.b.cle);
  await garderCle('compte-1', 2, k.a.cle);
  await garderCle('compte-2', 5, k.b.cle);
  const gardee = await cleGardee('compte-1');
  assert.equal(gardee?.generation, 2);
  assert.equal(gardee.cle.extractable, false);
  assert.deepEqual(await dechiffrerPiece(gardee, 'notes', await chiffrerPiece(k.a, 'notes', piece)), piece);
  await oublierCle('compte-1');
  assert.equal(await cleGardee('compte-1'), null);
  assert.equal((await cleGardee('compte-2'))?.generation, 5, 'the other account keeps its key');

  // What the storage gives back that is not a key is no key: the phrase is asked again.
  await garderCle('compte-3', 1, /** @type {any} */ ('une phrase en clair'));
  assert.equal(await cleGardee('compte-3'), null);
});
