// The exchanges with the account as a window runs them, over a backend answered by the
// test: what a window that does not exchange keeps for the one that does, what a
// restore from the account's snapshot takes in, and what an exchange leaves behind.

import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { memoire, enregistreur, reponse, BASE, CLE } from './reseau.js';

globalThis.localStorage = memoire();
globalThis.document = /** @type {any} */ (Object.assign(new EventTarget(), { visibilityState: 'visible', getElementById: () => null }));
// Another window of this device holds the exchanges' lock for its whole life.
/** @type {any[]} */
const demandesVerrou = [];
Object.defineProperty(globalThis, 'navigator', {
  configurable: true,
  value: { userAgent: 'test', locks: { request: (/** @type {string} */ nom) => { demandesVerrou.push(nom); return new Promise(() => {}); } } },
});

const { SUPABASE } = await import('../../.publication/app/config.js');
const supa = await import('../../.publication/app/supa.js');
const store = await import('../../.publication/app/store.js');
const echanges = await import('../../.publication/app/compte/echanges.js');
const { tampon } = await import('../../.publication/app/donnees/horodateur.js');

const MOIS = '2026-03';
const jour = `${MOIS}-02`;
const cle = `journal:${MOIS}`;

function connecter() {
  localStorage.setItem(supa.CLE_SESSION, JSON.stringify({ access_token: 'AT', refresh_token: 'RT', expire_le: Date.now() + 3600_000, user: { id: 'u-1' } }));
  supa.relireSession();
}

/** A signed-in device whose record holds one day of journal, stored. @param {string} texte */
async function charger(texte) {
  const kv = store.memoryStorage();
  store.load(kv);
  store.replaceAll({ ...store.defaults(), journal: { [jour]: texte } });
  await store.enregistrer();
  connecter();
  return kv;
}

/** @type {ReturnType<typeof enregistreur>} */
let net;
beforeEach(() => {
  localStorage.clear();
  supa.relireSession();
  SUPABASE.URL = BASE;
  SUPABASE.CLE_PUBLIQUE = CLE;
  net = enregistreur();
});
afterEach(() => net.retirer());

test('a window that does not exchange keeps the base of a day typed into there, for the one that does', async () => {
  const kv = await charger('<p>matin</p>');
  echanges.demarrerSynchro('navigateur');
  assert.deepEqual(demandesVerrou, ['kavelo.synchro'], 'the lock is held elsewhere: this window does not exchange');
  store.db.journal[jour] = '<p>matin</p><p>dans cette fenêtre</p>';
  store.save();
  await store.enregistrer();
  assert.deepEqual(kv.pieces.map.get(cle).j, { [jour]: '<p>matin</p>' });
  assert.equal(net.appels.length, 0);
});

/**
 * The account's rows as the backend keeps them: read from a cursor, deposited over the
 * row each was merged with. Every other request answers an empty list.
 * @param {{ cle: string, data: unknown }[]} depart
 */
function compte(depart) {
  /** @type {Map<string, { cle: string, data: unknown, curseur: number, appareil: string }>} */
  const lignes = new Map();
  let curseur = 0;
  for (const l of depart) lignes.set(l.cle, { ...l, curseur: ++curseur, appareil: 'autre' });
  net.repondre((a) => {
    const u = new URL(a.url);
    if (u.pathname === '/rest/v1/pieces') {
      const depuis = Number(u.searchParams.get('curseur')?.replace('gt.', '') ?? -1);
      const seule = u.searchParams.get('cle')?.replace('eq.', '');
      const l = [...lignes.values()].filter((x) => (seule ? x.cle === seule : x.curseur > depuis)).sort((x, y) => x.curseur - y.curseur);
      return reponse(200, JSON.stringify(l));
    }
    if (u.pathname === '/rest/v1/rpc/pieces_deposer') {
      const sortie = JSON.parse(a.body).lignes.map((/** @type {any} */ l) => {
        lignes.set(l.cle, { cle: l.cle, data: l.data, curseur: ++curseur, appareil: l.appareil });
        return { cle: l.cle, curseur };
      });
      return reponse(200, JSON.stringify(sortie));
    }
    return reponse(200, '[]');
  });
  return lignes;
}

describe('a device back from longer than the account keeps the marks of what was deleted', () => {
  test('a piece with a row it cannot read keeps what only this device holds of it', async () => {
    await charger('<p>seulement ici</p>');
    // Its last exchange weeks ago, every change here made before it ended.
    localStorage.setItem(echanges.KEY_SYNCHRO, JSON.stringify({
      format: 2, compte: 'u-1', curseur: 1, envoyes: {}, bases: { 'eclat/champ:settings/0': 1 }, depuis: {}, anciennes: [], horizon: null,
      elagues: {}, noms: {}, dernier: Date.now() - 400 * 86400_000, tampon: tampon(Date.now() + 3600_000, 0, ''),
    }));
    const lignes = compte([{ cle: `eclat/${cle}/0`, data: { t: 42 } }]);
    assert.equal(await echanges.synchroniser(), true);
    assert.equal(store.db.journal[jour], '<p>seulement ici</p>');
    assert.equal((await store.lireEnregistre()).journal[jour], '<p>seulement ici</p>');
    assert.ok([...lignes.values()].some((l) => l.appareil !== 'autre' && l.cle.startsWith(`eclat/${cle}/`)), 'and it goes out, over the unreadable row');
  });
});

describe('a restore from the account’s snapshot', () => {
  test('a row that cannot be read: nothing is returned to replace the record, and the person is told how many', async () => {
    connecter();
    compte([]);
    const bonne = { t: JSON.stringify([[0], { [jour]: '<p>gardé</p>' }]), m: {} };
    for (const [pieces, n] of [[{ [`eclat/${cle}/0`]: bonne, 'eclat/journal:2026-04/0': { t: 42 } }, 1], [{ 'eclat/journal:2026-04/0': 'x', 'eclat/journal:2026-05/0': [1] }, 2]]) {
      await assert.rejects(echanges.lireInstantane({ pieces }), { message: echanges.msgSauvegardeIllisible(/** @type {number} */ (n)) });
    }
    assert.equal(echanges.msgSauvegardeIllisible(2), 'La sauvegarde en base est illisible : 2 morceaux n’ont pas pu être lus, rien n’a été remplacé.');
  });
});
