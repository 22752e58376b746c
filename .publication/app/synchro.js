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

import { toast } from './util.js';
import * as store from './store.js';
import * as supa from './supa.js';
import { P, integrer } from './persistance.js';
import { memesMarques } from './fusion.js';

/** @typedef {import('./fusion.js').Marques} Marques */
/**
 * What this device knows of the account's pieces: the highest cursor taken in; for each
 * piece, the local version last sent or taken in (`envoyes`) and the cursor of the row
 * it was merged over (`bases`).
 * @typedef {{ compte: string, curseur: number, envoyes: Record<string, number>, bases: Record<string, number>, dernier: number | null }} Etat
 */
/** A row of the table, as read. @typedef {{ cle: string, data: unknown, curseur: number, appareil?: string }} Ligne */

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

/** @param {string} compte @returns {Etat} */
const neuf = (compte) => ({ compte, curseur: 0, envoyes: {}, bases: {}, dernier: null });

/** @param {string} compte @returns {Etat} */
export function lireEtat(compte) {
  try {
    const e = JSON.parse(localStorage.getItem(KEY_SYNCHRO) || 'null');
    if (e && e.compte === compte && Number.isFinite(e.curseur) && e.envoyes && e.bases) return e;
  } catch { /* an unreadable state: a new start, merged with the account, loses nothing */ }
  return neuf(compte);
}

/** @param {Etat} e */
function ecrireEtat(e) {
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
 * @param {Etat} e @returns {string[]}
 */
export function aEnvoyer(e) {
  const out = [];
  for (const [k, v] of P.versions) if (e.envoyes[k] !== v && !P.nonLus.has(k) && P.textes.has(k)) out.push(k);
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
/** This device's kind, as the account's list of devices shows it. */
let genre = 'navigateur';

export const derniereSynchro = () => (supa.monId() ? lireEtat(/** @type {string} */ (supa.monId())).dernier : null);

/**
 * Takes in what the account holds since the cursor, page by page.
 * @param {Etat} e @param {boolean} tout also this device's own rows (a first exchange)
 * @returns {Promise<void>}
 */
async function recevoir(e, tout) {
  for (;;) {
    const filtre = tout ? '' : `&appareil=neq.${encodeURIComponent(APPAREIL_ID())}`;
    const lignes = /** @type {Ligne[]} */ (await supa.lire('pieces', `select=cle,data,curseur&curseur=gt.${e.curseur}${filtre}&order=curseur.asc&limit=${LOT_LECTURE}`));
    if (!Array.isArray(lignes)) throw new Error('réponse inattendue du serveur');
    if (!lignes.length) return;
    /** @type {Map<string, { t: string | null, m: Marques }>} */
    const pieces = new Map();
    /** @type {Map<string, number>} */
    const curseurs = new Map();
    let illisible = false;
    for (const l of lignes) {
      if (!l || typeof l.cle !== 'string' || !Number.isFinite(l.curseur)) continue;
      const p = pieceDe(l.data);
      if (!p) { illisible = true; continue; }
      // A row of a piece this device wrote itself, and has as it is.
      if (e.bases[l.cle] === l.curseur) continue;
      pieces.set(l.cle, p);
      curseurs.set(l.cle, l.curseur);
    }
    if (illisible) toast(MSG_ILLISIBLE);
    // Much at once (a device back after a while, a whole month emptied elsewhere): a
    // restore point keeps what this device held before.
    if (!tout && (pieces.size >= GROS_ARRIVAGE || [...pieces.values()].some((p) => p.t === null))) await store.pointDeRestauration('fusion');
    integration = true;
    let issues;
    try {
      issues = await integrer(pieces);
    } finally {
      integration = false;
    }
    for (const [k, i] of issues) {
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
    e.curseur = Math.max(e.curseur, ...lignes.map((l) => Number(l?.curseur) || 0));
    ecrireEtat(e);
    if (lignes.length < LOT_LECTURE) return;
  }
}

/**
 * Sends the changed pieces, over the rows they were merged with; refused as a whole
 * when another device wrote one of them first.
 * @param {Etat} e @returns {Promise<'ok' | 'conflit'>}
 */
async function envoyer(e) {
  const cles = aEnvoyer(e);
  let i = 0;
  while (i < cles.length) {
    /** @type {{ cle: string, data: { t: string | null, m: Marques }, appareil: string, base: number }[]} */
    const lot = [];
    /** @type {Map<string, number>} */
    const versions = new Map();
    let taille = 0;
    // Text, marks and version read together, in one turn: a write landing meanwhile
    // changes all three at once.
    for (; i < cles.length && (taille < LOT_ENVOI || !lot.length); i++) {
      const k = cles[i];
      const t = P.textes.get(k) ?? null;
      lot.push({ cle: k, data: { t, m: P.marques.get(k) || {} }, appareil: APPAREIL_ID(), base: e.bases[k] || 0 });
      versions.set(k, P.versions.get(k) || 0);
      taille += (t?.length || 0) + 64;
    }
    let r;
    try {
      r = await supa.rpc('pieces_deposer', { lignes: lot });
    } catch (err) {
      if (/** @type {any} */ (err)?.details?.code === '40001' || /** @type {any} */ (err)?.statut === 409) return 'conflit';
      throw err;
    }
    for (const l of Array.isArray(r) ? r : []) {
      if (!l || !versions.has(l.cle)) continue;
      e.bases[l.cle] = Number(l.curseur);
      e.envoyes[l.cle] = /** @type {number} */ (versions.get(l.cle));
    }
    compteurs.envoyees += lot.length;
    ecrireEtat(e);
  }
  return 'ok';
}

/** This device's name in the account's rows. */
const APPAREIL_ID = () => P.horloge.appareil;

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
  const e = lireEtat(compte);
  const joindre = e.curseur === 0 && !Object.keys(e.bases).length;
  if (joindre) {
    // A device joining an account: its record and the account's are merged, never one
    // over the other; a restore point keeps what this device held before.
    await store.pointDeRestauration('fusion');
  }
  await recevoir(e, joindre);
  for (let essai = 0; ; essai++) {
    await store.enregistrer();
    const avant = compteurs.envoyees;
    if ((await envoyer(e)) === 'ok') {
      // What other devices sent while this one was sending.
      if (compteurs.envoyees > avant) await recevoir(e, false);
      break;
    }
    compteurs.conflits += 1;
    if (essai >= ESSAIS_CONFLIT) throw new Error('trop d’écritures concurrentes');
    await recevoir(e, false);
  }
  e.dernier = Date.now();
  ecrireEtat(e);
  try {
    await supa.ecrire('appareils', { appareil: APPAREIL_ID(), genre, nom: nomAppareil(globalThis.navigator?.userAgent || '') }, { surConflit: 'user_id,appareil', minimal: true });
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
    appareil: x.appareil, genre: String(x.genre || ''), nom: String(x.nom || ''), vu_le: String(x.vu_le || ''), moi: x.appareil === APPAREIL_ID(),
  })).sort((a, b) => Number(b.moi) - Number(a.moi));
}

/** Forgets the exchanges of this device (signed out): the next account is joined anew. */
export function oublier() {
  try { localStorage.removeItem(KEY_SYNCHRO); } catch { /* nothing kept */ }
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
