// End-to-end encryption of what the page sends to the backend, once the person set a
// secret phrase: the pieces of the record and the snapshot leave this device as
// ciphertext only. Everything is WebCrypto's: AES-GCM with a 256-bit key derived from
// the phrase by PBKDF2-SHA-256, a fresh random nonce per message. No primitive is
// written here; this module only decides what is bound to what.
//
// The backend keeps, per account, the salt, the iteration count, the key's generation
// (one more at every change of phrase) and a verifier: a fixed text encrypted with the
// key. A device that is given a phrase checks it against the verifier before it uses
// the key, so a wrong phrase writes nothing. Devices keep the derived key, never the
// phrase, as a non-extractable CryptoKey.
//
// What a ciphertext is bound to (its additional data) is what makes it refuse to be
// moved: a piece's ciphertext names its key and the generation, so a backend cannot
// serve one month for another, nor an old phrase's piece as the current one.
// Runs unchanged in the page and in Node (no DOM).

import { ouvrirBase } from '../donnees/pieces.js';
import { versBase64, depuisBase64 } from '../util.js';

/** @typedef {import('../donnees/fusion.js').Version} Version a piece's text and its marks */

/**
 * The key of an account on this device, with the generation of the phrase it came from.
 * @typedef {{ generation: number, cle: CryptoKey }} Trousseau
 */
/**
 * An encrypted row's data: the envelope and the generation of the key that made it.
 * @typedef {{ c: string, g: number }} Enveloppe
 */
/**
 * What the backend keeps of a phrase (table `phrases`): enough for another device to
 * derive the same key from the same phrase and to check it, nothing to find the phrase
 * by but a guess at 600 000 hashes a try.
 * @typedef {{ sel: string, iterations: number, generation: number, temoin: string }} LignePhrase
 */

/** OWASP's floor for PBKDF2-SHA-256 (2023); a lower count only ever comes from a test. */
export const ITERATIONS = 600_000;

/** The text the verifier holds; its content matters less than being the same everywhere. */
export const TEMOIN = 'KAVELO : cette phrase secrète est bien celle du compte.';

/**
 * Put before every envelope: a later format (another cipher, another layout) gets
 * another prefix, and a device reading one it does not know says so instead of
 * misreading it.
 */
const FORMAT = 'k1.';
const NONCE = 12;
const ETIQUETTE = 16;

export const ILLISIBLE = 'pièce illisible ou modifiée : elle ne vient pas de ta phrase secrète ou a été altérée.';

/**
 * Why a decryption was refused: `illisible` (tag failed, envelope malformed, not an
 * envelope at all) or `generation` (made with another phrase than this device's:
 * `generation` says which one, so the page can tell a newer phrase, to be asked for,
 * from an older one still being re-encrypted).
 */
export class ErreurDechiffrement extends Error {
  /** @param {'illisible' | 'generation'} raison @param {string} message @param {number} [generation] */
  constructor(raison, message, generation) {
    super(message);
    this.name = 'ErreurDechiffrement';
    this.raison = raison;
    this.generation = generation;
  }
}

/** @returns {SubtleCrypto} */
function subtil() {
  const s = globalThis.crypto?.subtle;
  // Browsers give WebCrypto to secure contexts only: a page served over plain HTTP
  // from another machine has none, and must not fall back to sending in the clear.
  if (!s) throw new Error('Le chiffrement est impossible ici : ce navigateur n’offre WebCrypto qu’aux pages servies en HTTPS.');
  return s;
}

const utf8 = new TextEncoder();
const texteDe = new TextDecoder('utf-8', { fatal: true });

/* ---------- the key ---------- */

/** A new salt for an account: 16 random bytes, as base64. */
export function nouveauSel() {
  return versBase64(globalThis.crypto.getRandomValues(new Uint8Array(16)));
}

/**
 * The key of a phrase. The phrase is normalised first: the same words typed on a
 * keyboard that composes "é" and on one that sends "e" and an accent must give the
 * same key.
 * @param {string} phrase @param {string} selB64 @param {number} [iterations]
 * @returns {Promise<CryptoKey>} AES-GCM 256, not extractable, to encrypt and decrypt
 */
export async function deriver(phrase, selB64, iterations = ITERATIONS) {
  const s = subtil();
  if (typeof phrase !== 'string' || !phrase.trim()) throw new Error('La phrase secrète est vide.');
  const sel = typeof selB64 === 'string' ? depuisBase64(selB64) : null;
  if (!sel || sel.length < 16) throw new Error('Le sel de la phrase secrète est illisible : le réglage gardé par le serveur est abîmé.');
  if (!Number.isSafeInteger(iterations) || iterations < 1) throw new Error('Le nombre d’itérations de la phrase secrète est illisible.');
  const base = await s.importKey('raw', utf8.encode(phrase.normalize('NFC')), 'PBKDF2', false, ['deriveKey']);
  return s.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: sel, iterations }, base,
    { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

/* ---------- messages ---------- */

/**
 * @param {CryptoKey} cle @param {string} texte @param {string} aad what the message is bound to
 * @returns {Promise<string>} the envelope: the format's prefix, then base64 of nonce and ciphertext
 */
export async function chiffrer(cle, texte, aad) {
  const nonce = globalThis.crypto.getRandomValues(new Uint8Array(NONCE));
  const chiffre = new Uint8Array(await subtil().encrypt({ name: 'AES-GCM', iv: nonce, additionalData: utf8.encode(aad) }, cle, utf8.encode(texte)));
  const tout = new Uint8Array(NONCE + chiffre.length);
  tout.set(nonce);
  tout.set(chiffre, NONCE);
  return FORMAT + versBase64(tout);
}

/**
 * @param {CryptoKey} cle @param {string} enveloppe @param {string} aad
 * @returns {Promise<string>} the text, or an ErreurDechiffrement in French when the
 * envelope was made by another key, for other additional data, altered or malformed
 */
export async function dechiffrer(cle, enveloppe, aad) {
  const s = subtil();
  const tout = typeof enveloppe === 'string' && enveloppe.startsWith(FORMAT) ? depuisBase64(enveloppe.slice(FORMAT.length)) : null;
  if (!tout || tout.length < NONCE + ETIQUETTE) throw new ErreurDechiffrement('illisible', ILLISIBLE);
  let clair;
  try {
    clair = await s.decrypt({ name: 'AES-GCM', iv: tout.subarray(0, NONCE), additionalData: utf8.encode(aad) }, cle, tout.subarray(NONCE));
  } catch {
    throw new ErreurDechiffrement('illisible', ILLISIBLE);
  }
  try {
    return texteDe.decode(clair);
  } catch {
    throw new ErreurDechiffrement('illisible', ILLISIBLE);
  }
}

/* ---------- the verifier ---------- */

/** @param {number} generation */
const aadTemoin = (generation) => `kavelo:temoin:${generation}`;

/** The verifier of a key: TEMOIN encrypted, bound to the generation. @param {CryptoKey} cle @param {number} generation */
export function temoin(cle, generation) {
  return chiffrer(cle, TEMOIN, aadTemoin(generation));
}

/**
 * Whether a key is the one of the verifier: false for a wrong phrase, another
 * generation or a damaged verifier; never throws for those.
 * @param {CryptoKey} cle @param {string} verificateur @param {number} generation
 */
export async function verifierPhrase(cle, verificateur, generation) {
  try {
    return (await dechiffrer(cle, verificateur, aadTemoin(generation))) === TEMOIN;
  } catch (e) {
    if (e instanceof ErreurDechiffrement) return false;
    throw e;
  }
}

/**
 * A new phrase for an account: the row for the backend and the key for this device.
 * @param {string} phrase @param {number} generation 1 for the first, one more at each change
 * @param {number} [iterations]
 * @returns {Promise<{ ligne: LignePhrase, trousseau: Trousseau }>}
 */
export async function preparerPhrase(phrase, generation, iterations = ITERATIONS) {
  const sel = nouveauSel();
  const cle = await deriver(phrase, sel, iterations);
  return { ligne: { sel, iterations, generation, temoin: await temoin(cle, generation) }, trousseau: { generation, cle } };
}

/**
 * The key of a phrase typed on this device, checked against the backend's row.
 * @param {string} phrase @param {unknown} ligne the row as the backend answered it
 * @returns {Promise<Trousseau | null>} null when the phrase is not the account's; a
 * French error when the row itself cannot be read
 */
export async function ouvrirPhrase(phrase, ligne) {
  const l = /** @type {Partial<LignePhrase>} */ (ligne && typeof ligne === 'object' ? ligne : {});
  if (typeof l.sel !== 'string' || typeof l.temoin !== 'string' || !Number.isSafeInteger(l.iterations)
      || !Number.isSafeInteger(l.generation) || l.generation < 1) {
    throw new Error('Le réglage de la phrase secrète gardé par le serveur est illisible : rien n’a été changé.');
  }
  const cle = await deriver(phrase, l.sel, l.iterations);
  return (await verifierPhrase(cle, l.temoin, l.generation)) ? { generation: l.generation, cle } : null;
}

/* ---------- rows ---------- */

/**
 * The additional data of a piece: its key, the generation, and what else the caller
 * binds (the row's content version where it has one). The key's length comes first so
 * that no key and extra can be cut another way into the same text.
 * @param {string} cle @param {number} generation @param {string} [extra]
 */
export function aadPiece(cle, generation, extra = '') {
  return `kavelo:piece:${generation}:${cle.length}:${cle}:${extra}`;
}

/** @param {number} generation */
const aadInstantane = (generation) => `kavelo:instantane:${generation}`;

/** Whether a row's data is an envelope rather than data in the clear. @param {unknown} data */
export function estChiffre(data) {
  const d = /** @type {any} */ (data);
  return !!d && typeof d === 'object' && typeof d.c === 'string' && d.c.startsWith(FORMAT) && Number.isSafeInteger(d.g);
}

/**
 * The envelope's generation checked against the key's before anything else, so that
 * the page learns that the phrase changed rather than that the piece is damaged.
 * @param {Trousseau} trousseau @param {unknown} data @returns {Enveloppe}
 */
function enveloppeDe(trousseau, data) {
  if (!estChiffre(data)) throw new ErreurDechiffrement('illisible', ILLISIBLE);
  const e = /** @type {Enveloppe} */ (data);
  if (e.g > trousseau.generation) {
    throw new ErreurDechiffrement('generation', 'pièce chiffrée avec une phrase secrète plus récente que celle de cet appareil : saisis la nouvelle phrase secrète.', e.g);
  }
  if (e.g !== trousseau.generation) {
    throw new ErreurDechiffrement('generation', 'pièce chiffrée avec une ancienne phrase secrète : elle n’a pas encore été chiffrée de nouveau.', e.g);
  }
  return e;
}

/**
 * A piece for the backend: its text and its marks together, since the marks (item ids
 * and change times) tell as much about the person's days as the text.
 * @param {Trousseau} trousseau @param {string} clePiece the row's `cle`
 * @param {Version} version @param {string} [extra] more to bind, as in aadPiece
 * @returns {Promise<Enveloppe>}
 */
export async function chiffrerPiece({ generation, cle }, clePiece, { t, m }, extra = '') {
  return { c: await chiffrer(cle, JSON.stringify({ t, m }), aadPiece(clePiece, generation, extra)), g: generation };
}

/**
 * A piece as it was before chiffrerPiece, refused (ErreurDechiffrement) when it was
 * made for another row, another generation or other extra data, or altered.
 * @param {Trousseau} trousseau @param {string} clePiece @param {unknown} data the row's `data`
 * @param {string} [extra] @returns {Promise<Version>}
 */
export async function dechiffrerPiece(trousseau, clePiece, data, extra = '') {
  const e = enveloppeDe(trousseau, data);
  const v = lireJson(await dechiffrer(trousseau.cle, e.c, aadPiece(clePiece, e.g, extra)));
  // Authenticated, so only a faulty device of this account could have written another
  // shape; it is still not handed on as a piece.
  if (!v || typeof v !== 'object' || !(v.t === null || typeof v.t === 'string') || !v.m || typeof v.m !== 'object') {
    throw new ErreurDechiffrement('illisible', ILLISIBLE);
  }
  return { t: v.t, m: v.m };
}

/** @param {string} texte @returns {any} */
function lireJson(texte) {
  try {
    return JSON.parse(texte);
  } catch {
    throw new ErreurDechiffrement('illisible', ILLISIBLE);
  }
}

/**
 * The snapshot for the backend: the whole record's text.
 * @param {Trousseau} trousseau @param {string} texte @returns {Promise<Enveloppe>}
 */
export async function chiffrerInstantane({ generation, cle }, texte) {
  return { c: await chiffrer(cle, texte, aadInstantane(generation)), g: generation };
}

/** @param {Trousseau} trousseau @param {unknown} data the snapshot row's `data` @returns {Promise<string>} */
export async function dechiffrerInstantane(trousseau, data) {
  const e = enveloppeDe(trousseau, data);
  return dechiffrer(trousseau.cle, e.c, aadInstantane(e.g));
}

/* ---------- the key kept on this device ---------- */

/**
 * Where the key is kept: the CryptoKey itself in IndexedDB, which stores it by
 * structured clone and keeps it non-extractable, so neither this page nor a script
 * injected later can read its bytes, only use it. Node has no IndexedDB: a map.
 * @typedef {{ lire(id: string): Promise<unknown>, ecrire(id: string, v: Trousseau | null): Promise<void> }} Coffre
 */

/** @returns {Coffre} */
function idbCoffre() {
  /** @type {Promise<IDBDatabase> | undefined} */
  let ouverture;
  /** @param {IDBTransactionMode} mode @param {(st: IDBObjectStore) => IDBRequest} faire */
  const tx = async (mode, faire) => {
    const d = await (ouverture ||= ouvrirBase('kavelo-cles', ['cles']));
    return new Promise((ok, ko) => {
      const t = d.transaction('cles', mode);
      const r = faire(t.objectStore('cles'));
      t.oncomplete = () => ok(r.result);
      t.onabort = () => ko(t.error || new Error('écriture annulée'));
    });
  };
  return {
    lire: (id) => tx('readonly', (st) => st.get(id)),
    ecrire: async (id, v) => { await tx('readwrite', (st) => (v ? st.put(v, id) : st.delete(id))); },
  };
}

/** @returns {Coffre} */
function memoireCoffre() {
  /** @type {Map<string, Trousseau>} */
  const map = new Map();
  return {
    lire: async (id) => map.get(id),
    ecrire: async (id, v) => { if (v) map.set(id, v); else map.delete(id); },
  };
}

/** @type {Coffre | null} */
let coffre = null;
const leCoffre = () => (coffre ||= typeof indexedDB === 'undefined' ? memoireCoffre() : idbCoffre());

/**
 * Keeps an account's key on this device, in place of the one it had.
 * @param {string} userId @param {number} generation @param {CryptoKey} cle
 */
export async function garderCle(userId, generation, cle) {
  try {
    await leCoffre().ecrire(userId, { generation, cle });
  } catch {
    // A browser that cannot store keys (some private modes) still works: the key then
    // lives as long as the page, and the phrase is asked at each start.
    throw new Error('Cet appareil ne peut pas garder la clé de ta phrase secrète : elle te sera demandée à chaque ouverture.');
  }
}

/**
 * The key this device keeps for an account, or null: none kept, or what is stored is
 * not a key (then the phrase is simply asked again).
 * @param {string} userId @returns {Promise<Trousseau | null>}
 */
export async function cleGardee(userId) {
  const v = /** @type {any} */ (await leCoffre().lire(userId));
  return v && v.cle instanceof CryptoKey && Number.isSafeInteger(v.generation) && v.generation >= 1 ? { generation: v.generation, cle: v.cle } : null;
}

/** Forgets the key of an account on this device (sign-out, phrase removed). @param {string} userId */
export async function oublierCle(userId) {
  await leCoffre().ecrire(userId, null);
}
