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

const MOIS = '2026-03';
const jour = `${MOIS}-02`;
const cle = `journal:${MOIS}`;

function connecter() {
  localStorage.setItem(supa.CLE_SESSION, JSON.stringify({ access_token: 'AT', refresh_token: 'RT', expire_le: Date.now() + 3600_000, user: { id: 'u-1' } }));
  supa.relireSession();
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
  const kv = store.memoryStorage();
  store.load(kv);
  store.replaceAll({ ...store.defaults(), journal: { [jour]: '<p>matin</p>' } });
  await store.enregistrer();
  connecter();
  echanges.demarrerSynchro('navigateur');
  assert.deepEqual(demandesVerrou, ['kavelo.synchro'], 'the lock is held elsewhere: this window does not exchange');
  store.db.journal[jour] = '<p>matin</p><p>dans cette fenêtre</p>';
  store.save();
  await store.enregistrer();
  assert.deepEqual(kv.pieces.map.get(cle).j, { [jour]: '<p>matin</p>' });
  assert.equal(net.appels.length, 0);
});
