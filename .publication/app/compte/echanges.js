// Synchronisation between the devices of an account. Each piece of the record (a month
// of a collection, the open items, a small collection) travels in a few rows of the
// backend's `pieces` table (eclats.js): each device sends the rows of what it changed,
// with the stamps of their items' changes, and takes in the rows the other devices sent
// since its last exchange, merged with its own (fusion.js, through the store's next
// write): by field group, key by key, a day's journal as text. Nothing is ever replaced
// whole, and nothing asks the person to choose.
//
// One window of a device exchanges for all of them (the others take its writes from
// local storage); its state (the account's cursor, over which row each went out, and
// since when this device's changes of each piece are its own to send) is kept in local
// storage, so that a device offline for weeks picks up exactly where it stopped, and
// one offline for longer than the account keeps the marks of what was deleted merges
// with the whole account (horizon.js).

import { toast } from '../util.js';
import * as store from '../store.js';
import * as supa from '../supa.js';
import {
  integrer, versionsStockees, pieceStockee, appareil, dernierTampon, poserHorizon, suivreBases, basesPartagees, elaguerMarques,
} from '../donnees/persistance.js';
import { decouper } from '../donnees/fusion.js';
import { assembler } from '../donnees/pieces.js';
import { tampon, ORIGINE } from '../donnees/horodateur.js';
import * as chiffre from './chiffre.js';
import { parts, cleRangee, lireCleRangee, partDe, eclater, reunir, partsChangees, memeRangee, videe, PREFIXE } from './eclats.js';
import { horizonDes, revientDeLoin } from './horizon.js';

/** @typedef {import('../donnees/fusion.js').Marques} Marques */
/** @typedef {import('../donnees/fusion.js').Version} Version */
/** @typedef {import('../donnees/horodateur.js').Tampon} Tampon */
/**
 * What this device knows of the account's rows. `curseur`: the highest cursor taken in;
 * `bases`: for each row, the cursor it was last merged over or written at; `envoyes`:
 * for each piece, its local version once all of it that was this device's went out;
 * `depuis`: for each piece, a stamp every change of it this device made since it last
 * went out is later than (none: never went out, each row is compared with the
 * account's); `anciennes`: the rows of an earlier version (a whole piece under the
 * piece's key) still to empty; `horizon`: the day it was read and the stamp below which
 * deletion marks go; `elagues`: the rows that lost marks here and go out again;
 * `noms`: what the devices are called; `vu`: when this device last told the account's
 * list of devices it exchanged; `dernier`, `tampon`: when
 * the last exchange ended, by the wall clock and by this device's stamps; `format`: 2
 * since pieces travel in rows.
 * @typedef {{
 *   format: number, compte: string, curseur: number, envoyes: Record<string, number>, bases: Record<string, number>,
 *   depuis: Record<string, Tampon>, anciennes: string[], horizon: { jour: string, h: Tampon | null, elague?: boolean } | null,
 *   elagues: Record<string, number[]>, noms: Record<string, string>, dernier: number | null, tampon: Tampon | null, retour?: boolean,
 *   vu?: number,
 * }} Registre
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
/** Pieces received at once, or deletions of what this device holds, from which a restore point is taken first. */
const GROS_ARRIVAGE = 10;
/** Rows read per request. */
const LOT_LECTURE = 1000;
/** Bytes of rows per deposit. */
const LOT_ENVOI = 1 << 20;
/** Deposits refused because another device wrote first, before giving up until later. */
const ESSAIS_CONFLIT = 5;
/** The longest wait between two attempts after failures. */
const ATTENTE_MAX_MS = 10 * 60000;
/** Failures in a row before the person is told. */
const ECHECS_AVANT_AVIS = 3;
const FORMAT = 2;
/** How often an exchange tells the account's list of devices that this one exchanged. */
const SIGNALEMENT_MS = 3600000;

export const MSG_ECHEC = 'La synchronisation n’aboutit pas pour l’instant : tes modifications restent sur cet appareil et partiront dès que possible.';
export const MSG_REPRISE = 'Synchronisation rétablie.';
export const MSG_ILLISIBLE = 'Une pièce reçue du compte est illisible : elle est laissée de côté, rien n’est effacé ici.';
export const MSG_REFUSEE = 'Une pièce reçue du compte est illisible ou a été modifiée hors de tes appareils : elle est refusée, rien n’est changé ici.';
export const MSG_PHRASE = 'Ce compte est chiffré : saisis ta phrase secrète dans ton compte pour synchroniser cet appareil. Rien n’est envoyé d’ici là.';
export const MSG_PHRASE_FAUSSE = 'Phrase secrète incorrecte : rien n’a été modifié, ni ici ni sur le compte.';
export const MSG_PHRASE_COURTE = 'Une phrase secrète compte au moins 8 caractères.';
export const MSG_PHRASE_CHANGEE = 'La phrase secrète vient de changer depuis un autre appareil : saisis la nouvelle.';
export const MSG_NON_PARTI = 'les modifications de cet appareil ne sont pas parties vers le compte : rien n’a été sauvegardé, réessaie dans un moment';
/** The shortest phrase accepted. */
export const PHRASE_MIN = 8;

/** @param {string} compte @returns {Registre} */
const neuf = (compte) => ({
  format: FORMAT, compte, curseur: 0, envoyes: {}, bases: {}, depuis: {}, anciennes: [], horizon: null, elagues: {}, noms: {}, dernier: null, tampon: null,
});

/**
 * This device's state for the account. One written by an earlier version (whole pieces
 * under their own keys) is taken up: the rows it knew of are emptied once their pieces
 * went out in rows, and, since it read past the rows it could not take in, the first
 * exchange reads the whole account again and merges as a device back from far.
 * @param {string} compte @returns {Registre}
 */
export function lireRegistre(compte) {
  try {
    const e = JSON.parse(localStorage.getItem(KEY_SYNCHRO) || 'null');
    if (e && e.compte === compte && Number.isFinite(e.curseur) && e.envoyes && e.bases) {
      if (e.format === FORMAT) return e;
      return {
        ...neuf(compte), bases: e.bases, dernier: e.dernier ?? null, retour: e.curseur > 0,
        anciennes: Object.keys(e.bases).filter((k) => !k.startsWith(PREFIXE)),
      };
    }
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
/** The rows taken in by the exchange under way, each as the account holds it. @type {Map<string, Version>} */
let recues = new Map();

export const derniereSynchro = () => (supa.monId() ? lireRegistre(/** @type {string} */ (supa.monId())).dernier : null);

/**
 * How the rows of this exchange are taken in: `tout`, every row, this device's own too
 * (a device joining, or one back from far); `joindre`: a device joining an account,
 * whose journal has no text in common with it yet; `perime`: this device was away
 * longer than the account keeps the marks of what was deleted.
 * @typedef {{ tout: boolean, joindre?: boolean, perime?: { cote: 'local' | 'distant', seuil: Tampon } }} Reception
 */

/**
 * Takes in what the account holds since the cursor, page by page: each piece's rows
 * put back together, then merged with this device's. For a device back from far, the
 * whole account first, its own rows too, then merged at once: what it holds alone is
 * judged against every row of its piece, and a piece the account has no row of holds
 * nothing of what it has.
 * @param {Registre} e @param {Reception} r @param {Mode} mode
 * @param {string} [seule] only this row, whoever wrote it and whatever its cursor (a
 *   deposit refused over it), the cursor left where it is
 * @returns {Promise<void>}
 */
async function recevoir(e, r, mode, seule) {
  /** @type {Ligne[]} */
  const tout = [];
  for (;;) {
    const filtre = r.tout ? '' : `&appareil=neq.${encodeURIComponent(appareil())}`;
    const requete = seule === undefined
      ? `select=cle,data,curseur,appareil&curseur=gt.${e.curseur}${filtre}&order=curseur.asc&limit=${LOT_LECTURE}`
      : `select=cle,data,curseur,appareil&cle=eq.${encodeURIComponent(seule)}`;
    const lignes = /** @type {Ligne[]} */ (await supa.lire('pieces', requete));
    if (!Array.isArray(lignes)) throw new Error('réponse inattendue du serveur');
    if (!lignes.length) break;
    // A device not met yet: its name, for the line that introduces its version of a text.
    const inconnus = lignes.filter((l) => typeof l?.appareil === 'string' && l.appareil !== appareil() && !(l.appareil in e.noms));
    if (inconnus.length) {
      await lireAppareils(e);
      // One read per exchange: a device not listed yet is not asked for again at each batch.
      for (const l of inconnus) if (!(l.appareil in e.noms)) e.noms[l.appareil] = '';
    }
    // A row this device wrote itself, and has as it is, is not read again.
    const utiles = lignes.filter((l) => l && typeof l.cle === 'string' && Number.isFinite(l.curseur) && (r.perime || e.bases[l.cle] !== l.curseur));
    if (r.perime) {
      tout.push(...utiles);
      e.curseur = Math.max(e.curseur, ...lignes.map((l) => Number(l?.curseur) || 0));
    } else {
      await prendreLignes(e, r, mode, utiles, seule === undefined);
      if (seule === undefined) e.curseur = Math.max(e.curseur, ...lignes.map((l) => Number(l?.curseur) || 0));
      ecrireRegistre(e);
    }
    if (seule !== undefined || lignes.length < LOT_LECTURE) break;
  }
  if (r.perime) {
    await prendreLignes(e, r, mode, tout, false, true);
    ecrireRegistre(e);
  }
}

/**
 * Rows read from the account, taken in: decrypted, each piece's rows put back together,
 * merged with this device's.
 * @param {Registre} e @param {Reception} r @param {Mode} mode @param {Ligne[]} utiles
 * @param {boolean} suivre whether a large arrival takes a restore point first
 * @param {boolean} [entier] every row of the account: a piece without any holds nothing
 */
async function prendreLignes(e, r, mode, utiles, suivre, entier = false) {
  const lues = await Promise.all(utiles.map((l) => lireLigne(l, mode)));
  /** @type {Map<string, Version[]>} the rows of each piece */
  const parPiece = new Map();
  /** @type {Map<string, Version>} whole pieces, as an earlier version writes them */
  const anciennes = new Map();
  let illisible = false;
  let refusee = false;
  /** @type {Set<string>} pieces of which a row was left aside: what this device holds of them is not judged against the rest */
  const sautees = new Set();
  utiles.forEach((l, i) => {
    const p = lues[i];
    if (p === 'illisible' || p === 'refusee') {
      if (p === 'illisible') illisible = true;
      else refusee = true;
      sautees.add(lireCleRangee(l.cle)?.cle ?? l.cle);
      // Not taken in; this device's own version of the piece, when it next changes,
      // goes out over that row and puts it right.
      e.bases[l.cle] = l.curseur;
      return;
    }
    const rangee = lireCleRangee(l.cle);
    if (rangee) {
      recues.set(l.cle, p);
      if (!parPiece.has(rangee.cle)) parPiece.set(rangee.cle, []);
      /** @type {Version[]} */ (parPiece.get(rangee.cle)).push(p);
    } else if (!l.cle.startsWith(PREFIXE)) anciennes.set(l.cle, p);
  });
  if (illisible) toast(MSG_ILLISIBLE);
  if (refusee) toast(MSG_REFUSEE);
  /** @type {Map<string, Version>} */
  const pieces = new Map();
  for (const [k, l] of parPiece) {
    const v = reunir(k, l);
    if (v.illisible) toast(MSG_ILLISIBLE);
    pieces.set(k, { t: v.t, m: v.m });
  }
  if (entier) for (const k of versionsStockees().keys()) if (!pieces.has(k) && !anciennes.has(k) && !sautees.has(k)) pieces.set(k, { t: null, m: {} });
  // Much at once (a device back after a while, many things deleted elsewhere): a
  // restore point keeps what this device held before.
  if (suivre && !r.tout && (pieces.size >= GROS_ARRIVAGE || suppressions(pieces, e.tampon) >= GROS_ARRIVAGE)) await store.pointDeRestauration('fusion');
  const avant = versionsStockees();
  const stamp = dernierTampon();
  // A piece with a row left aside is merged as any other: what this device alone holds
  // of it may be in that row, and is not taken as deleted.
  /** @param {Map<string, Version>} m @param {boolean} avecSautees */
  const parmi = (m, avecSautees) => new Map([...m].filter(([k]) => sautees.has(k) === avecSautees));
  const o = r.joindre ? { joindre: true } : {};
  await prendre(e, parmi(pieces, false), o, r.perime);
  await prendre(e, parmi(pieces, true), o, undefined);
  // Whole pieces of an earlier version, written by a device that has not taken this
  // one yet: what it changed comes in, what it still holds of what was deleted since
  // the marks went does not.
  if (anciennes.size) {
    const h = e.horizon?.h;
    await prendre(e, parmi(anciennes, false), {}, h ? { cote: 'distant', seuil: h } : r.perime);
    await prendre(e, parmi(anciennes, true), {}, h ? { cote: 'distant', seuil: h } : undefined);
  }
  // Taken in: each row is merged over its cursor from now on.
  for (const l of utiles) e.bases[l.cle] = l.curseur;
  for (const [k, p] of pieces) {
    // Taken in with nothing of this device's own waiting: from now on, only what it
    // changes later is its own to send. A piece new here that the merge made differ
    // from the account's (an item moved into it, with what this device changed of it
    // where it was) sends what differs first.
    if (e.depuis[k] !== undefined) continue;
    if (avant.has(k) ? e.envoyes[k] === avant.get(k) : memeRangee(pieceStockee(k), p)) e.depuis[k] = stamp;
  }
  compteurs.recues += pieces.size + anciennes.size;
}

/**
 * How many items the received pieces delete that were changed since this device last
 * exchanged: a sign of much deleted elsewhere.
 * @param {Map<string, Version>} pieces @param {Tampon | null} depuis
 */
function suppressions(pieces, depuis) {
  let n = 0;
  for (const p of pieces.values()) for (const x of Object.values(p.m)) if (x?.d && (!depuis || x.s > depuis)) n++;
  return n;
}

/**
 * Merges received pieces into this device's record, each told how.
 * @param {Registre} e @param {Map<string, Version>} pieces @param {{ joindre?: boolean }} o
 * @param {Reception['perime']} perime
 */
async function prendre(e, pieces, o, perime) {
  if (!pieces.size) return;
  integration = true;
  let integrees;
  try {
    // The later of two versions may be this device's own: the account's list does not
    // name it until its first exchange has ended.
    const nommer = (/** @type {string} */ id) => (id === appareil() ? monNom() : e.noms[id] || '');
    integrees = await integrer(pieces, { ...o, perime, nommer });
  } finally {
    integration = false;
  }
  // Not stored (the store refused): the cursor stays, the rows come again.
  for (const i of integrees.values()) if (!i) throw new Error('stockage local indisponible');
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
 * The rows of a piece to send now: those holding what this device changed since the
 * piece last went out, or, for a piece that never went out, every row that differs
 * from what the account holds of it.
 * @param {Registre} e @param {string} k @param {Version} v @returns {Map<number, Version>}
 */
function rangeesDe(e, k, v) {
  const depuis = e.depuis[k];
  if (depuis !== undefined) {
    const changees = partsChangees(k, v.m, depuis, appareil());
    for (const i of e.elagues[k] || []) changees.add(i);
    return changees.size ? eclater(k, v, changees) : new Map();
  }
  const out = new Map();
  for (const [i, r] of eclater(k, v)) {
    const cle = cleRangee(k, i);
    const recue = recues.get(cle);
    if (recue ? !memeRangee(recue, r) : !(videe(r) && !e.bases[cle])) out.set(i, r);
  }
  return out;
}

/**
 * Sends the rows of what this device changed, each over the row it was merged with;
 * refused as a whole when another device wrote one of them first. Encrypted when the
 * account is. The rows of an earlier version go out emptied, once, with the pieces.
 * @param {Registre} e @param {Mode} mode
 * @returns {Promise<'ok' | { conflit: string | null }>} on a refusal, the row that moved on, when the backend names it
 */
async function envoyer(e, mode) {
  const aSortir = aEnvoyer(e);
  /** @type {{ cle: string, data: Version | import('./chiffre.js').Enveloppe, appareil: string, base: number }[]} */
  let lot = [];
  /** @type {{ k: string, v: number, jours: Record<string, string | null> }[]} */
  let suivi = [];
  let taille = 0;
  const stamp = dernierTampon();
  const deposer = async () => {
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
    const ecrites = new Set(lot.map((l) => l.cle));
    for (const l of Array.isArray(r) ? r : []) if (l && ecrites.has(l.cle)) e.bases[l.cle] = Number(l.curseur);
    e.anciennes = e.anciennes.filter((k) => !ecrites.has(k));
    for (const s of suivi) {
      e.envoyes[s.k] = s.v;
      e.depuis[s.k] = stamp;
      delete e.elagues[s.k];
      if (Object.keys(s.jours).length) basesPartagees(s.k, s.jours);
    }
    compteurs.envoyees += lot.length;
    ecrireRegistre(e);
    lot = [];
    suivi = [];
    taille = 0;
    return 'ok';
  };
  for (const k of aSortir) {
    // Text, marks and version read together, in one turn: a write landing meanwhile
    // changes all three at once.
    const { t, m, v } = pieceStockee(k);
    const rangees = rangeesDe(e, k, { t, m });
    /** @type {Record<string, string | null>} each day sent, with its text */
    const jours = {};
    for (const [i, r] of rangees) {
      lot.push({ cle: cleRangee(k, i), data: r, appareil: appareil(), base: e.bases[cleRangee(k, i)] || 0 });
      taille += (r.t?.length || 0) + 64;
      if (k.startsWith('journal:')) for (const [j, x] of decouper(k, r.t, {})?.items || []) jours[j] = x.v ?? null;
    }
    suivi.push({ k, v, jours });
    if (taille >= LOT_ENVOI) {
      const res = await deposer();
      if (res !== 'ok') return res;
    }
  }
  // The rows of an earlier version: emptied, so that no device ever takes their old
  // content again (and, once a phrase is set, nothing of it stays in the clear).
  for (const k of e.anciennes.slice(0, 200)) {
    if (lot.some((l) => l.cle === k) || !e.bases[k]) continue;
    lot.push({ cle: k, data: { t: null, m: {} }, appareil: appareil(), base: e.bases[k] });
  }
  if (lot.length || suivi.length) {
    if (!lot.length) {
      // Nothing of this device's own in them: they are as the account holds them.
      for (const s of suivi) {
        e.envoyes[s.k] = s.v;
        if (e.depuis[s.k] === undefined) e.depuis[s.k] = stamp;
        delete e.elagues[s.k];
      }
      ecrireRegistre(e);
      return 'ok';
    }
    const res = await deposer();
    if (res !== 'ok') return res;
  }
  return 'ok';
}

/** @param {string} ua */
function nomAppareil(ua) {
  const nav = /Firefox\//.test(ua) ? 'Firefox' : /Edg\//.test(ua) ? 'Edge' : /Chrom(e|ium)\//.test(ua) ? 'Chromium' : /Safari\//.test(ua) ? 'Safari' : 'navigateur';
  const os = /Windows/.test(ua) ? 'Windows' : /Android/.test(ua) ? 'Android' : /iPhone|iPad/.test(ua) ? 'iOS' : /Mac OS/.test(ua) ? 'macOS' : /Linux/.test(ua) ? 'Linux' : '';
  return os ? `${nav} sur ${os}` : nav;
}

/** What the account's list of devices calls this one. */
const monNom = () => nomAppareil(globalThis.navigator?.userAgent || '');

/**
 * Once a day: the account's devices as each last exchanged, which give the stamp below
 * which the marks of what was deleted may go, and their names; then the marks older
 * than that go from this device's pieces, and the rows that held them go out again.
 * @param {Registre} e
 */
async function lireHorizon(e) {
  const jour = new Date().toISOString().slice(0, 10);
  if (e.horizon?.jour === jour) return;
  const l = await lireAppareils(e);
  if (!l) return;
  e.horizon = { jour, h: horizonDes(l, Date.now()) };
  ecrireRegistre(e);
}

/**
 * The account's devices as each last exchanged, their names kept.
 * @param {Registre} e @returns {Promise<{ appareil: string, nom?: string, vu_le?: string }[] | null>}
 */
async function lireAppareils(e) {
  let l;
  try {
    l = await supa.lire('appareils', 'select=appareil,nom,vu_le');
  } catch {
    return null;
  }
  if (!Array.isArray(l)) return null;
  for (const x of l) if (x && typeof x.appareil === 'string') e.noms[x.appareil] = String(x.nom || '');
  return l;
}

/**
 * Once a day, the marks older than the horizon go from this device's pieces, and the
 * rows that held them go out again at the next exchange: the account keeps them no
 * longer than this device does.
 * @param {Registre} e
 */
async function elaguer(e) {
  const h = e.horizon?.h;
  if (!h || !e.horizon || e.horizon.elague) return;
  const parties = await elaguerMarques(h);
  for (const [k, items] of parties) {
    const n = parts(k);
    e.elagues[k] = [...new Set([...(e.elagues[k] || []), ...items.map((x) => partDe(x, n))])];
  }
  e.horizon.elague = true;
  ecrireRegistre(e);
}

/** One exchange: receive, merge, send, receive what came meanwhile. @returns {Promise<boolean>} */
async function unEchange() {
  try {
    return await echangeDe();
  } finally {
    // A full read holds every row of the account: none of it is kept past the exchange.
    recues = new Map();
  }
}

/** @returns {Promise<boolean>} */
async function echangeDe() {
  const compte = supa.monId();
  if (!compte || !supa.enLigne() || !supa.connecte()) return false;
  if (!(await store.complet)) return false;
  suivreBases(true);
  await store.enregistrer();
  const e = lireRegistre(compte);
  const mode = await preparerCles(compte);
  if (mode === 'phrase') {
    if (!phraseDemandee) toast(MSG_PHRASE);
    phraseDemandee = true;
    return false;
  }
  phraseDemandee = false;
  recues = new Map();
  await lireHorizon(e);
  e.elagues ||= {};
  poserHorizon(e.horizon?.h || null);
  const premierEchange = e.curseur === 0 && !Object.keys(e.bases).length;
  /** @type {Reception} */
  let r = { tout: false };
  if (premierEchange) {
    // A device joining an account: its record and the account's are merged, never one
    // over the other; a restore point keeps what this device held before.
    await store.pointDeRestauration('fusion');
    r = { tout: true, joindre: true };
  } else if (e.retour || revientDeLoin(e.dernier, Date.now())) {
    // Back from longer than the account keeps the marks of what was deleted (or from an
    // earlier version, which could not take in every row): the whole account again,
    // and what this device alone holds, unchanged since it last exchanged, was deleted.
    await store.pointDeRestauration('fusion');
    e.curseur = 0;
    e.depuis = {};
    r = { tout: true, perime: { cote: 'local', seuil: e.tampon || tampon(e.dernier || 0, 0, '') } };
  }
  await recevoir(e, r, mode);
  delete e.retour;
  // Once a day, the marks older than the horizon go, here and from the rows sent now.
  await elaguer(e);
  for (let essai = 0; ; essai++) {
    await store.enregistrer();
    const avant = compteurs.envoyees;
    const res = await envoyer(e, mode);
    if (res === 'ok') {
      // What other devices sent while this one was sending.
      if (compteurs.envoyees > avant) await recevoir(e, { tout: false }, mode);
      break;
    }
    compteurs.conflits += 1;
    if (essai >= ESSAIS_CONFLIT) throw new Error('trop d’écritures concurrentes');
    await recevoir(e, { tout: false }, mode);
    // The row named by the refusal, read whoever wrote it: one this device wrote in a
    // page that died before noting it would otherwise stop every later deposit.
    if (res.conflit) await recevoir(e, { tout: true }, mode, res.conflit);
  }
  // A change of phrase made here is complete once every piece went out again.
  if (cles.ancien && !aEnvoyer(e).length) cles.ancien = null;
  e.dernier = Date.now();
  e.tampon = dernierTampon();
  ecrireRegistre(e);
  // The account's list of devices dates this exchange (the horizon is read from it, a
  // week's margin below): once an hour is enough, and an edit's exchange sends a
  // request less.
  const maintenant = Date.now();
  if (!e.vu || maintenant - e.vu >= SIGNALEMENT_MS || maintenant < e.vu) {
    try {
      await supa.ecrire('appareils', { appareil: appareil(), genre, nom: monNom() }, { surConflit: 'user_id,appareil', minimal: true });
      e.vu = maintenant;
      ecrireRegistre(e);
    } catch { /* the list of devices is only shown; told again at the next exchange */ }
  }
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
      // Nothing of the page's life hangs on it (in Node, the process may end).
      /** @type {any} */ (relance)?.unref?.();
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
  suivreBases(false);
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
  // Every piece goes out again, encrypted with the new key, and the rows of an
  // earlier version are emptied: nothing stays in the clear or under the former key.
  // An exchange begun while the phrase was being set keeps its own copy of the state
  // and writes it back when it ends: the state is reset after it, never under it.
  await apresEchange();
  const e = lireRegistre(compte);
  e.envoyes = {};
  e.depuis = {};
  e.anciennes = Object.keys(e.bases).filter((k) => !k.startsWith(PREFIXE));
  recues = new Map();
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

/** @param {number} n rows of the snapshot that could not be read */
export const msgSauvegardeIllisible = (n) => `La sauvegarde en base est illisible : ${n} ${n > 1 ? 'morceaux n’ont pas pu être lus' : 'morceau n’a pas pu être lu'}, rien n’a été remplacé.`;

/**
 * A snapshot row's data as a record. A snapshot the backend composed holds the rows of
 * the account as they were: each decrypted when the account is encrypted, the rows of
 * each piece put back together (those of an earlier version only where no row of the
 * same piece says more), the pieces assembled into the record. An older snapshot holds
 * the record itself, or its envelope.
 * @param {unknown} data @returns {Promise<unknown>}
 */
export async function lireInstantane(data) {
  const d = /** @type {any} */ (data);
  if (d && typeof d === 'object' && d.pieces && typeof d.pieces === 'object' && !Array.isArray(d.pieces)) {
    // As the exchanges read the account's rows: a row in the clear in an encrypted
    // account was written around its devices.
    const { mode } = await etatPhrase();
    if (mode === 'phrase' && Object.values(d.pieces).some((x) => chiffre.estChiffre(x))) throw new Error('la sauvegarde est chiffrée : saisis d’abord ta phrase secrète');
    let sautes = 0;
    /** @type {Map<string, Version[]>} */
    const rangees = new Map();
    /** @type {Map<string, Version>} */
    const anciennes = new Map();
    await Promise.all(Object.entries(d.pieces).map(async ([cle, x]) => {
      const p = await lireLigne({ cle, data: x, curseur: 0 }, mode);
      if (p === 'illisible' || p === 'refusee') {
        sautes += 1;
        return;
      }
      const r = lireCleRangee(cle);
      if (r) {
        if (!rangees.has(r.cle)) rangees.set(r.cle, []);
        /** @type {Version[]} */ (rangees.get(r.cle)).push(p);
      } else if (!cle.startsWith(PREFIXE)) anciennes.set(cle, p);
    }));
    // The caller replaces the record with what is returned: never a part of it.
    if (sautes) throw new Error(msgSauvegardeIllisible(sautes));
    /** @type {Map<string, { t: string | null, v: number }>} */
    const pieces = new Map();
    for (const [k, p] of anciennes) if (!rangees.has(k)) pieces.set(k, { t: p.t, v: 0 });
    for (const [k, l] of rangees) pieces.set(k, { t: reunir(k, l).t, v: 0 });
    const a = assembler(pieces);
    if (!a) throw new Error('la sauvegarde en base est illisible');
    return a.rec;
  }
  if (!chiffre.estChiffre(data)) return data;
  await etatPhrase();
  const t = cles.trousseau;
  if (!t) throw new Error('la sauvegarde est chiffrée : saisis d’abord ta phrase secrète');
  return JSON.parse(await chiffre.dechiffrerInstantane(t, data));
}

/**
 * Asks the backend for the day's snapshot, made from the pieces it holds: nothing of
 * the record travels for it. What this device changed goes out first: by an exchange
 * now (`echanger`), or the one under way; a page going away has no time for either.
 * A snapshot composed without this device's changes would stand as the day's backup
 * while missing them: asked for by the person, the failure is told; in the background,
 * no snapshot is asked for, and the next attempt tries again.
 * @param {string} qui the kind of device that asks, as the snapshot names it
 * @param {{ keepalive?: boolean, echanger?: boolean }} [o]
 * @returns {Promise<boolean>} whether the snapshot was asked for
 */
export async function composerInstantane(qui, o = {}) {
  if (o.echanger) {
    if (!(await synchroniser())) {
      // The session may have ended meanwhile (a renewal refused during the exchange).
      if (!supa.connecte()) throw new Error(supa.SESSION_FINIE);
      if ((await etatPhrase()).mode === 'phrase') throw new Error('ce compte est chiffré : saisis d’abord ta phrase secrète');
      throw new Error(MSG_NON_PARTI);
    }
  } else if (!o.keepalive) {
    await apresEchange();
    // A change made while pieces were coming in schedules no exchange of its own, and
    // one made a moment ago may not be written yet.
    await store.enregistrer();
    const compte = supa.monId();
    if (compte && aEnvoyer(lireRegistre(compte)).length && !(await synchroniser()) && supa.connecte()) return false;
  }
  // The session may have ended meanwhile (a renewal refused during the exchange).
  if (!supa.connecte()) throw new Error(supa.SESSION_FINIE);
  await supa.rpc('instantane_composer', { appareil: qui }, { keepalive: o.keepalive });
  return true;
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
  // Every window keeps the merge bases of the days edited in it, not only the one that
  // exchanges: the latter takes those days from local storage with the bases stored
  // beside them, and a day without one would take the other device's text over this one.
  suivreBases(supa.connecte());
  supa.bus.addEventListener('auth', () => suivreBases(supa.connecte()));
  // One window per device exchanges: the lock passes to another when it closes.
  const locks = /** @type {any} */ (navigator).locks;
  if (locks?.request) {
    // Held for the page's life: the promise never settles.
    locks.request('kavelo.synchro', () => new Promise(() => { lancer(); })).catch(() => lancer());
  } else lancer();
}
