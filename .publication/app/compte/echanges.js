// Synchronisation between the devices of an account. Each device sends the pieces of the
// record it changed (a month of a collection, the open items, a small collection), with
// the stamps of their items' changes, to the backend's `pieces` table, and takes in the
// pieces the other devices sent since its last exchange, merged item by item with its
// own (fusion.js, through the store's next write). Nothing is ever replaced whole, and
// nothing asks the person to choose.
//
// One window of a device exchanges for all of them (the others take its writes from
// local storage); its state (the account's cursor, which version of each piece went
// out, over which row) is kept in local storage, so that a device offline for weeks
// picks up exactly where it stopped.

import { toast } from '../util.js';
import * as store from '../store.js';
import * as supa from '../supa.js';
import { integrer, versionsStockees, pieceStockee, appareil } from '../donnees/persistance.js';
import { memesMarques } from '../donnees/fusion.js';
import * as chiffre from './chiffre.js';

/** @typedef {import('../donnees/fusion.js').Marques} Marques */
/**
 * What this device knows of the account's pieces: the highest cursor taken in; for each
 * piece, the local version last sent or taken in (`envoyes`) and the cursor of the row
 * it was merged over (`bases`).
 * @typedef {{ compte: string, curseur: number, envoyes: Record<string, number>, bases: Record<string, number>, dernier: number | null }} Registre
 */
/** A row of the table, as read. @typedef {{ cle: string, data: unknown, curseur: number, appareil?: string }} Ligne */
/** @typedef {import('./chiffre.js').Trousseau} Trousseau */
/** @typedef {import('./chiffre.js').LignePhrase} LignePhrase */
/**
 * Whether what leaves this device is encrypted: `clair` (the account has no phrase),
 * `chiffre` (it has one, and this device holds its key), `phrase` (it has one, and this
 * device must be given it before anything is exchanged).
 * @typedef {'clair' | 'chiffre' | 'phrase'} Mode
 */

export const KEY_SYNCHRO = 'kavelo.synchro';
/** Every minute while the page is visible. */
export const PERIODE_MS = 60000;
/** After a change, the exchange waits this long for the next ones. */
export const APRES_CHANGEMENT_MS = 400;
/** Pieces received at once from which a restore point is taken first. */
const GROS_ARRIVAGE = 10;
/** Rows read per request. */
const LOT_LECTURE = 200;
/** Bytes of pieces per deposit. */
const LOT_ENVOI = 1 << 20;
/** Deposits refused because another device wrote first, before giving up until later. */
const ESSAIS_CONFLIT = 5;
/** The longest wait between two attempts after failures. */
const ATTENTE_MAX_MS = 10 * 60000;
/** Failures in a row before the person is told. */
const ECHECS_AVANT_AVIS = 3;

export const MSG_ECHEC = 'La synchronisation n’aboutit pas pour l’instant : tes modifications restent sur cet appareil et partiront dès que possible.';
export const MSG_REPRISE = 'Synchronisation rétablie.';
export const MSG_ILLISIBLE = 'Une pièce reçue du compte est illisible : elle est laissée de côté, rien n’est effacé ici.';
export const MSG_REFUSEE = 'Une pièce reçue du compte est illisible ou a été modifiée hors de tes appareils : elle est refusée, rien n’est changé ici.';
export const MSG_PHRASE = 'Ce compte est chiffré : saisis ta phrase secrète dans ton compte pour synchroniser cet appareil. Rien n’est envoyé d’ici là.';
export const MSG_PHRASE_FAUSSE = 'Phrase secrète incorrecte : rien n’a été modifié, ni ici ni sur le compte.';
export const MSG_PHRASE_COURTE = 'Une phrase secrète compte au moins 8 caractères.';
export const MSG_PHRASE_CHANGEE = 'La phrase secrète vient de changer depuis un autre appareil : saisis la nouvelle.';
/** The shortest phrase accepted. */
export const PHRASE_MIN = 8;

/** @param {string} compte @returns {Registre} */
const neuf = (compte) => ({ compte, curseur: 0, envoyes: {}, bases: {}, dernier: null });

/** @param {string} compte @returns {Registre} */
export function lireRegistre(compte) {
  try {
    const e = JSON.parse(localStorage.getItem(KEY_SYNCHRO) || 'null');
    if (e && e.compte === compte && Number.isFinite(e.curseur) && e.envoyes && e.bases) return e;
  } catch { /* an unreadable state: a new start, merged with the account, loses nothing */ }
  return neuf(compte);
}

/** @param {Registre} e */
function ecrireRegistre(e) {
  try { localStorage.setItem(KEY_SYNCHRO, JSON.stringify(e)); } catch { /* kept in memory until the next exchange */ }
}

/**
 * A row's piece, or null when it is none (a hosted table edited by hand, a newer format).
 * @param {unknown} data @returns {{ t: string | null, m: Marques } | null}
 */
export function pieceDe(data) {
  if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
  const d = /** @type {any} */ (data);
  if (!(d.t === null || typeof d.t === 'string')) return null;
  if (d.m !== undefined && (typeof d.m !== 'object' || d.m === null || Array.isArray(d.m))) return null;
  if (typeof d.t === 'string') {
    try { JSON.parse(d.t); } catch { return null; }
  }
  return { t: d.t, m: d.m || {} };
}

/**
 * The pieces this device changed since they last went out or came in.
 * @param {Registre} e @returns {string[]}
 */
export function aEnvoyer(e) {
  const out = [];
  for (const [k, v] of versionsStockees()) if (e.envoyes[k] !== v) out.push(k);
  return out;
}


/** Figures of the last exchanges, for the bench and the tests. */
export const compteurs = { echanges: 0, recues: 0, envoyees: 0, conflits: 0 };

/** @type {Promise<boolean> | null} */
let enCours = null;
let encore = false;
let echecs = 0;
let avise = false;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let relance;
let integration = false;
let premier = true;
/**
 * The keys of the signed-in account on this device: the one of the phrase in place,
 * and the one before it while this device re-encrypts the account after a change.
 * `lu`: the account's phrase row was read in this page.
 * @type {{ compte: string, trousseau: Trousseau | null, ancien: Trousseau | null, ligne: LignePhrase | null, lu: boolean }}
 */
let cles = { compte: '', trousseau: null, ancien: null, ligne: null, lu: false };
let phraseDemandee = false;
/** This device's kind, as the account's list of devices shows it. */
let genre = 'navigateur';

export const derniereSynchro = () => (supa.monId() ? lireRegistre(/** @type {string} */ (supa.monId())).dernier : null);

/**
 * Takes in what the account holds since the cursor, page by page.
 * @param {Registre} e @param {boolean} tout also this device's own rows (a first exchange)
 * @param {Mode} mode
 * @param {string} [seule] only the row of this piece, whoever wrote it and whatever its
 *   cursor (a deposit refused over it), the cursor left where it is
 * @returns {Promise<void>}
 */
async function recevoir(e, tout, mode, seule) {
  for (;;) {
    const filtre = tout ? '' : `&appareil=neq.${encodeURIComponent(appareil())}`;
    const requete = seule === undefined
      ? `select=cle,data,curseur&curseur=gt.${e.curseur}${filtre}&order=curseur.asc&limit=${LOT_LECTURE}`
      : `select=cle,data,curseur&cle=eq.${encodeURIComponent(seule)}`;
    const lignes = /** @type {Ligne[]} */ (await supa.lire('pieces', requete));
    if (!Array.isArray(lignes)) throw new Error('réponse inattendue du serveur');
    if (!lignes.length) return;
    /** @type {Map<string, { t: string | null, m: Marques }>} */
    const pieces = new Map();
    /** @type {Map<string, number>} */
    const curseurs = new Map();
    let illisible = false;
    let refusee = false;
    // A row of a piece this device wrote itself, and has as it is, is not read again.
    const utiles = lignes.filter((l) => l && typeof l.cle === 'string' && Number.isFinite(l.curseur) && e.bases[l.cle] !== l.curseur);
    const lues = await Promise.all(utiles.map((l) => lireLigne(l, mode)));
    utiles.forEach((l, i) => {
      const p = lues[i];
      if (p === 'illisible' || p === 'refusee') {
        if (p === 'illisible') illisible = true;
        else refusee = true;
        // Not taken in; this device's own version of the piece, when it next changes,
        // goes out over that row and puts it right.
        e.bases[l.cle] = l.curseur;
      } else {
        pieces.set(l.cle, p);
        curseurs.set(l.cle, l.curseur);
      }
    });
    if (illisible) toast(MSG_ILLISIBLE);
    if (refusee) toast(MSG_REFUSEE);
    // Much at once (a device back after a while, a whole month emptied elsewhere): a
    // restore point keeps what this device held before.
    if (!tout && seule === undefined && (pieces.size >= GROS_ARRIVAGE || [...pieces.values()].some((p) => p.t === null))) await store.pointDeRestauration('fusion');
    integration = true;
    let integrees;
    try {
      integrees = await integrer(pieces);
    } finally {
      integration = false;
    }
    for (const [k, i] of integrees) {
      // Not stored (the store refused): the cursor stays, the rows come again.
      if (!i) throw new Error('stockage local indisponible');
      const p = /** @type {{ t: string | null, m: Marques }} */ (pieces.get(k));
      e.bases[k] = /** @type {number} */ (curseurs.get(k));
      if (i.illisible) toast(MSG_ILLISIBLE);
      // The same as the account's: nothing to send back. Else what this device adds
      // goes out over the row just read.
      if (i.v && i.t === p.t && memesMarques(i.m, p.m)) e.envoyes[k] = i.v;
    }
    compteurs.recues += pieces.size;
    if (seule === undefined) e.curseur = Math.max(e.curseur, ...lignes.map((l) => Number(l?.curseur) || 0));
    ecrireRegistre(e);
    if (seule !== undefined || lignes.length < LOT_LECTURE) return;
  }
}

/**
 * A row's piece as this device may take it in: decrypted when the account is
 * encrypted (and refused when it is not an envelope then: only a device of the
 * account holds the key, so anything else was written around them), as it is when not.
 * A row of a phrase this device does not hold stops the exchange before the cursor
 * moves past it.
 * @param {Ligne} l @param {Mode} mode
 * @returns {Promise<{ t: string | null, m: Marques } | 'illisible' | 'refusee'>}
 */
async function lireLigne(l, mode) {
  if (!chiffre.estChiffre(l.data)) {
    if (mode === 'chiffre') return 'refusee';
    return pieceDe(l.data) || 'illisible';
  }
  const g = /** @type {any} */ (l.data).g;
  const t = [cles.trousseau, cles.ancien].find((x) => x && x.generation === g);
  if (!t) throw new Error(MSG_PHRASE_CHANGEE);
  try {
    return pieceDe(await loin('dechiffrer', t, l.cle, l.data)) || 'refusee';
  } catch {
    return 'refusee';
  }
}

/**
 * Sends the changed pieces, over the rows they were merged with; refused as a whole
 * when another device wrote one of them first. Encrypted when the account is.
 * @param {Registre} e @param {Mode} mode
 * @returns {Promise<'ok' | { conflit: string | null }>} on a refusal, the piece whose row moved on, when the backend names it
 */
async function envoyer(e, mode) {
  const aSortir = aEnvoyer(e);
  let i = 0;
  while (i < aSortir.length) {
    /** @type {{ cle: string, data: { t: string | null, m: Marques } | import('./chiffre.js').Enveloppe, appareil: string, base: number }[]} */
    const lot = [];
    /** @type {Map<string, number>} */
    const versions = new Map();
    let taille = 0;
    // Text, marks and version read together, in one turn: a write landing meanwhile
    // changes all three at once.
    for (; i < aSortir.length && (taille < LOT_ENVOI || !lot.length); i++) {
      const k = aSortir[i];
      const { t, m, v } = pieceStockee(k);
      lot.push({ cle: k, data: { t, m }, appareil: appareil(), base: e.bases[k] || 0 });
      versions.set(k, v);
      taille += (t?.length || 0) + 64;
    }
    if (mode === 'chiffre') {
      const t = /** @type {Trousseau} */ (cles.trousseau);
      await Promise.all(lot.map(async (l) => { l.data = await loin('chiffrer', t, l.cle, l.data); }));
    }
    let r;
    try {
      r = await supa.rpc('pieces_deposer', { lignes: lot });
    } catch (err) {
      const d = /** @type {any} */ (err)?.details;
      // A deadlock (40P01) is a conflict like the others: whoever lost reads, merges and sends again.
      if (d?.code === '40P01') return { conflit: null };
      if (d?.code === '40001' || /** @type {any} */ (err)?.statut === 409) return { conflit: typeof d?.details === 'string' ? d.details : null };
      throw err;
    }
    for (const l of Array.isArray(r) ? r : []) {
      if (!l || !versions.has(l.cle)) continue;
      e.bases[l.cle] = Number(l.curseur);
      e.envoyes[l.cle] = /** @type {number} */ (versions.get(l.cle));
    }
    compteurs.envoyees += lot.length;
    ecrireRegistre(e);
  }
  return 'ok';
}

/** @param {string} ua */
function nomAppareil(ua) {
  const nav = /Firefox\//.test(ua) ? 'Firefox' : /Edg\//.test(ua) ? 'Edge' : /Chrom(e|ium)\//.test(ua) ? 'Chromium' : /Safari\//.test(ua) ? 'Safari' : 'navigateur';
  const os = /Windows/.test(ua) ? 'Windows' : /Android/.test(ua) ? 'Android' : /iPhone|iPad/.test(ua) ? 'iOS' : /Mac OS/.test(ua) ? 'macOS' : /Linux/.test(ua) ? 'Linux' : '';
  return os ? `${nav} sur ${os}` : nav;
}

/** One exchange: receive, merge, send, receive what came meanwhile. @returns {Promise<boolean>} */
async function unEchange() {
  const compte = supa.monId();
  if (!compte || !supa.enLigne() || !supa.connecte()) return false;
  if (!(await store.complet)) return false;
  await store.enregistrer();
  const e = lireRegistre(compte);
  const mode = await preparerCles(compte);
  if (mode === 'phrase') {
    if (!phraseDemandee) toast(MSG_PHRASE);
    phraseDemandee = true;
    return false;
  }
  phraseDemandee = false;
  const premierEchange = e.curseur === 0 && !Object.keys(e.bases).length;
  if (premierEchange) {
    // A device joining an account: its record and the account's are merged, never one
    // over the other; a restore point keeps what this device held before.
    await store.pointDeRestauration('fusion');
  }
  await recevoir(e, premierEchange, mode);
  for (let essai = 0; ; essai++) {
    await store.enregistrer();
    const avant = compteurs.envoyees;
    const r = await envoyer(e, mode);
    if (r === 'ok') {
      // What other devices sent while this one was sending.
      if (compteurs.envoyees > avant) await recevoir(e, false, mode);
      break;
    }
    compteurs.conflits += 1;
    if (essai >= ESSAIS_CONFLIT) throw new Error('trop d’écritures concurrentes');
    await recevoir(e, false, mode);
    // The row named by the refusal, read whoever wrote it: one this device wrote in a
    // page that died before noting it would otherwise stop every later deposit.
    if (r.conflit) await recevoir(e, true, mode, r.conflit);
  }
  // A change of phrase made here is complete once every piece went out again.
  if (cles.ancien && !aEnvoyer(e).length) cles.ancien = null;
  e.dernier = Date.now();
  ecrireRegistre(e);
  try {
    await supa.ecrire('appareils', { appareil: appareil(), genre, nom: nomAppareil(globalThis.navigator?.userAgent || '') }, { surConflit: 'user_id,appareil', minimal: true });
  } catch { /* the list of devices is only shown */ }
  compteurs.echanges += 1;
  return true;
}

/**
 * Exchanges now (or right after the one running). Failures are retried with a
 * growing wait, and told once when they last.
 * @returns {Promise<boolean>} whether an exchange completed
 */
export function synchroniser() {
  if (enCours) {
    encore = true;
    return enCours;
  }
  clearTimeout(relance);
  enCours = (async () => {
    let ok = false;
    try {
      do {
        encore = false;
        ok = await unEchange();
      } while (encore);
      if (ok) {
        if (avise) toast(MSG_REPRISE);
        echecs = 0;
        avise = false;
      }
    } catch (err) {
      echecs += 1;
      if (echecs >= ECHECS_AVANT_AVIS && !avise) {
        avise = true;
        toast(MSG_ECHEC);
      }
      const attente = Math.min(ATTENTE_MAX_MS, 5000 * 2 ** (echecs - 1));
      relance = setTimeout(() => { synchroniser(); }, attente);
      console.warn('synchronisation', err);
    } finally {
      enCours = null;
    }
    return ok;
  })();
  return enCours;
}

/** @returns {{ echecs: number, avise: boolean }} */
export const etatEchecs = () => ({ echecs, avise });

/**
 * The devices of the account, as each last exchanged.
 * @returns {Promise<{ appareil: string, genre: string, nom: string, vu_le: string, moi: boolean }[]>}
 */
export async function appareils() {
  const l = await supa.lire('appareils', 'select=appareil,genre,nom,vu_le&order=vu_le.desc');
  if (!Array.isArray(l)) return [];
  // This device first, then the others, the latest seen first.
  return l.filter((x) => x && typeof x.appareil === 'string').map((x) => ({
    appareil: x.appareil, genre: String(x.genre || ''), nom: String(x.nom || ''), vu_le: String(x.vu_le || ''), moi: x.appareil === appareil(),
  })).sort((a, b) => Number(b.moi) - Number(a.moi));
}

/** Forgets the exchanges of this device (signed out): the next account is joined anew. */
export function oublier() {
  try { localStorage.removeItem(KEY_SYNCHRO); } catch { /* nothing kept */ }
}

/* ---------- encryption off the page's thread ---------- */

/** @type {Worker | null | undefined} undefined until first asked for, null where none can run */
let travail;
let numero = 0;
/** @type {Map<number, { ok: (r: any) => void, ko: (e: Error) => void }>} */
const attentes = new Map();

/** The worker that encrypts, started at the first need; null where the platform has none. */
function travailleur() {
  if (travail !== undefined) return travail;
  try {
    travail = new Worker(new URL('./chiffre-travail.js', import.meta.url), { type: 'module' });
    travail.onmessage = (e) => {
      const a = attentes.get(e.data?.id);
      if (!a) return;
      attentes.delete(e.data.id);
      if (e.data.ok) a.ok(e.data.r);
      else a.ko(new Error(String(e.data.message)));
    };
    travail.onerror = () => {
      // A worker that cannot load: everything it holds is done here instead.
      travail?.terminate();
      travail = null;
      for (const a of attentes.values()) a.ko(new Error('travail'));
      attentes.clear();
    };
  } catch {
    travail = null;
  }
  return travail;
}

/**
 * Runs one encryption in the worker, or here when there is none (or it failed to load).
 * @param {'chiffrer' | 'dechiffrer'} op @param {Trousseau} trousseau @param {string} cle @param {any} quoi
 * @returns {Promise<any>}
 */
export function loin(op, trousseau, cle, quoi) {
  const ici = () => (op === 'chiffrer' ? chiffre.chiffrerPiece(trousseau, cle, quoi) : chiffre.dechiffrerPiece(trousseau, cle, quoi));
  const w = travailleur();
  if (!w) return ici();
  const id = ++numero;
  return new Promise((ok, ko) => {
    attentes.set(id, { ok, ko: (e) => (e.message === 'travail' ? ici().then(ok, ko) : ko(e)) });
    w.postMessage(op === 'chiffrer' ? { id, op, trousseau, cle, version: quoi } : { id, op, trousseau, cle, data: quoi });
  });
}

/* ---------- the secret phrase ---------- */

/** The account's phrase row, or null when it has none. @returns {Promise<LignePhrase | null>} */
async function lirePhrase() {
  const l = await supa.lire('phrases', 'select=sel,iterations,generation,temoin');
  if (!Array.isArray(l)) throw new Error('réponse inattendue du serveur');
  return l.length ? l[0] : null;
}

/**
 * Reads the account's phrase row and this device's key for it.
 * @param {string} compte @returns {Promise<Mode>}
 */
async function preparerCles(compte) {
  if (cles.compte !== compte) cles = { compte, trousseau: await chiffre.cleGardee(compte), ancien: null, ligne: null, lu: false };
  cles.ligne = await lirePhrase();
  cles.lu = true;
  return modeActuel();
}

/** @returns {Mode} */
function modeActuel() {
  if (!cles.ligne) return 'clair';
  return cles.trousseau?.generation === cles.ligne.generation ? 'chiffre' : 'phrase';
}

/**
 * Where the account stands: no phrase, a phrase this device holds, or one it needs.
 * @returns {Promise<{ mode: Mode, generation: number }>}
 */
export async function etatPhrase() {
  const compte = supa.monId();
  if (!compte) return { mode: 'clair', generation: 0 };
  const mode = await preparerCles(compte);
  return { mode, generation: cles.ligne?.generation || 0 };
}

/** @param {string} phrase */
function verifierLongueur(phrase) {
  if ([...String(phrase || '').normalize('NFC')].length < PHRASE_MIN) throw new Error(MSG_PHRASE_COURTE);
}

/** Waits for the exchange under way, if any. */
async function apresEchange() {
  while (enCours) await enCours;
}

/**
 * Sets the account's phrase, or changes it: from then on everything this device sends
 * is encrypted with it, and every piece the account holds is sent again, encrypted.
 * The row goes first: from that moment the backend refuses anything else, so no
 * device writes in the clear, nor with the former phrase.
 * @param {string} phrase @returns {Promise<boolean>} whether everything went out again already
 */
export async function poserPhrase(phrase) {
  verifierLongueur(phrase);
  const compte = supa.monId();
  if (!compte) throw new Error('Connecte-toi d’abord.');
  await apresEchange();
  // Everything the account holds is here first, so that all of it is sent again.
  if (!(await synchroniser()) && (await etatPhrase()).mode === 'phrase') throw new Error(MSG_PHRASE);
  const avant = await lirePhrase();
  if (avant && cles.trousseau?.generation !== avant.generation) throw new Error(MSG_PHRASE_CHANGEE);
  const { ligne, trousseau } = await chiffre.preparerPhrase(phrase, (avant?.generation || 0) + 1);
  try {
    if (!avant) await supa.ecrire('phrases', ligne, { minimal: true });
    else {
      const r = await supa.modifier('phrases', `generation=eq.${avant.generation}`, ligne);
      if (!Array.isArray(r) || !r.length) throw new Error(MSG_PHRASE_CHANGEE);
    }
  } catch (err) {
    const code = /** @type {any} */ (err)?.details?.code;
    if (code === '23505' || code === '40001') throw new Error(MSG_PHRASE_CHANGEE);
    throw err;
  }
  await chiffre.garderCle(compte, ligne.generation, trousseau.cle);
  cles = { compte, trousseau, ancien: cles.trousseau, ligne, lu: true };
  // Every piece goes out again, encrypted with the new key. An exchange begun while the
  // phrase was being set keeps its own copy of the state and writes it back when it
  // ends: the state is reset after it, never under it.
  await apresEchange();
  const e = lireRegistre(compte);
  e.envoyes = {};
  ecrireRegistre(e);
  // When it does not all go now, the rest goes at the next exchanges: nothing of it
  // leaves in the clear or with the former phrase meanwhile.
  return synchroniser();
}

/**
 * The phrase typed on a device of an encrypted account: checked against the account's
 * row before anything is kept or sent.
 * @param {string} phrase @returns {Promise<void>} fails with MSG_PHRASE_FAUSSE
 */
export async function saisirPhrase(phrase) {
  const compte = supa.monId();
  if (!compte) throw new Error('Connecte-toi d’abord.');
  const ligne = await lirePhrase();
  if (!ligne) throw new Error('Ce compte n’a pas de phrase secrète.');
  const t = await chiffre.ouvrirPhrase(String(phrase || ''), ligne);
  if (!t) throw new Error(MSG_PHRASE_FAUSSE);
  await chiffre.garderCle(compte, t.generation, t.cle);
  cles = { compte, trousseau: t, ancien: null, ligne, lu: true };
  phraseDemandee = false;
  await apresEchange();
  await synchroniser();
}

/**
 * The snapshot row's data for the record's text: the text itself, or its envelope when
 * the account is encrypted; refused when this device lacks the phrase.
 * @param {string} texte @returns {Promise<string>}
 */
export async function donneesInstantane(texte) {
  // As the last exchange found it, without a request (a page going away has no time
  // for one); read now when no exchange ran yet. A phrase set since on another device
  // makes the backend refuse a snapshot in the clear.
  const compte = supa.monId();
  const connu = compte && cles.compte === compte && cles.lu;
  const mode = connu ? modeActuel() : (await etatPhrase()).mode;
  if (mode === 'clair') return texte;
  if (mode === 'phrase') throw new Error('ce compte est chiffré : saisis d’abord ta phrase secrète');
  return JSON.stringify(await chiffre.chiffrerInstantane(/** @type {Trousseau} */ (cles.trousseau), texte));
}

/**
 * A snapshot row's data as a record: decrypted when it is an envelope.
 * @param {unknown} data @returns {Promise<unknown>}
 */
export async function lireInstantane(data) {
  if (!chiffre.estChiffre(data)) return data;
  await etatPhrase();
  const t = cles.trousseau;
  if (!t) throw new Error('la sauvegarde est chiffrée : saisis d’abord ta phrase secrète');
  return JSON.parse(await chiffre.dechiffrerInstantane(t, data));
}

let installe = false;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let apresChangement;

/**
 * Starts the exchanges of this window, once it is the one of its device that exchanges.
 * @param {string} g this device's kind
 */
export function demarrerSynchro(g) {
  if (installe || typeof document === 'undefined' || typeof navigator === 'undefined') return;
  installe = true;
  genre = g;
  const lancer = () => {
    const visible = () => document.visibilityState === 'visible';
    store.bus.addEventListener('change', () => {
      if (integration || !supa.connecte()) return;
      clearTimeout(apresChangement);
      apresChangement = setTimeout(() => { synchroniser(); }, APRES_CHANGEMENT_MS);
    });
    document.addEventListener('visibilitychange', () => { if (visible()) synchroniser(); });
    addEventListener('online', () => { echecs = 0; synchroniser(); });
    // Signed in (a first exchange joins the account), or a session renewed.
    let connecte = supa.connecte();
    supa.bus.addEventListener('auth', () => {
      const c = supa.connecte();
      if (c && !connecte) synchroniser();
      connecte = c;
    });
    setInterval(() => { if (visible()) synchroniser(); }, PERIODE_MS);
    if (premier) {
      premier = false;
      synchroniser();
    }
  };
  // One window per device exchanges: the lock passes to another when it closes.
  const locks = /** @type {any} */ (navigator).locks;
  if (locks?.request) {
    // Held for the page's life: the promise never settles.
    locks.request('kavelo.synchro', () => new Promise(() => { lancer(); })).catch(() => lancer());
  } else lancer();
}
