// Merging into the record what was stored elsewhere: the pieces another window of this
// device stored over ours, and those received from the account. Each is merged with
// this page's version (fusion.js: each item by its field groups, maps key by key, a
// day's journal as text from the text both last had) in the same turn as the write
// that stores the outcome, so that no edit slips in between; the marks of what this
// page changes are noted here too, and the journal's merge bases kept beside them.

import { DECOUPE, collDe } from './pieces.js';
import { lireIdOccurrence, blocDeSerie } from './recurrence.js';
import { noter, fusionner, dedoublonner, memesMarques, oublierMarques, decouper, deplaces } from './fusion.js';
import { P, KEY_HORODATEUR, poser, recomposer, texteActuel, pieceStockee, piecesMarquant } from './memoire.js';

/** @typedef {import('./pieces.js').Rangement} Rangement */
/** @typedef {import('./pieces.js').Bases} Bases */
/** @typedef {import('./memoire.js').Marques} Marques */
/** @typedef {import('./memoire.js').Version} Version */
/** @typedef {import('./memoire.js').PieceIntegree} PieceIntegree */
/** @typedef {import('./memoire.js').Conflit} Conflit */
/** @typedef {import('./memoire.js').Accueil} Accueil */
/** @typedef {import('./fusion.js').Options} Options */
/** @typedef {import('./fusion.js').Precedent} Precedent */

/**
 * The marks to store with a piece's new text: its items changed since the text they
 * are known for are stamped now (only the groups that changed), those gone marked
 * deleted; deletion marks older than the horizon go.
 * @param {string} cle @param {string | null} t @param {Precedent} [precedent] where an item new here was
 * @returns {Marques}
 */
export function marquesPour(cle, t, precedent) {
  const i = P.imposees.get(cle);
  const base = i || { t: P.textes.get(cle) ?? null, m: P.marques.get(cle) || {} };
  /** @type {Marques} */
  let m;
  if (base.t === t) m = base.m;
  else {
    try {
      m = noter(cle, base.t, t, base.m, P.horodateur, { precedent });
    } catch {
      // A stored text that cannot be read: what is written now is all there is.
      m = noter(cle, null, t, {}, P.horodateur);
    }
  }
  return P.horizon ? oublierMarques(m, P.horizon) : m;
}

/**
 * The items of one write that leave a piece for another of their collection (fusion.js,
 * deplaces), from this page's versions of the pieces. An occurrence of a series stored
 * apart for the first time was, before, the block its series drew on that day: only
 * what the person changed of it is stamped, so that an occurrence ticked done on one
 * device and moved on another comes out done and moved.
 * @param {Map<string, string | null>} sortie
 */
export function deplacements(sortie) {
  const d = deplaces((k) => P.imposees.get(k) || { t: P.textes.get(k) ?? null, m: P.marques.get(k) || {} }, sortie);
  /** @type {Precedent} */
  const tiree = (k) => {
    const o = lireIdOccurrence(k);
    const serie = o && /** @type {any} */ (P.db).series?.find((/** @type {any} */ x) => x && x.id === o.serieId);
    return serie ? { v: blocDeSerie(serie, o.jour) } : undefined;
  };
  return {
    /** @param {string} cle */
    precedent: (cle) => {
      const p = d.precedent(cle);
      if (collDe(cle) !== 'blocks') return p;
      return (/** @type {string} */ k) => p?.(k) ?? tiree(k);
    },
    marquer: d.marquer,
  };
}

/**
 * A month of the journal after a local write: each day changed here keeps, as the base
 * of a later merge, the text it had when this device and the account last agreed on it
 * (the text before this device's first change since); a day written back to that text
 * needs none.
 * @param {string} cle @param {string | null} avant @param {string | null} apres @param {Bases} bases
 * @returns {Bases}
 */
function basesApres(cle, avant, apres, bases) {
  if (!P.suiviBases || collDe(cle) !== 'journal') return bases;
  const a = decouper(cle, avant, {});
  const b = decouper(cle, apres, {});
  const out = { ...bases };
  for (const j of new Set([...(a?.items.keys() || []), ...(b?.items.keys() || [])])) {
    const x = a?.items.get(j)?.v ?? null;
    const y = b?.items.get(j)?.v ?? null;
    if (x === y) continue;
    if (!(j in out)) out[j] = x;
    else if (out[j] === y) delete out[j];
  }
  return out;
}

/**
 * The bases to store with a piece written now: kept, changed by a local change of a
 * day's journal, or as a merge left them.
 * @param {string} cle @param {string | null} t
 */
export function basesPour(cle, t) {
  const b = P.bases.get(cle) || {};
  if (P.imposees.has(cle)) return b;
  try {
    return basesApres(cle, P.textes.get(cle) ?? null, t, b);
  } catch {
    return b;
  }
}

/** @param {string} cle @param {boolean} illisible @returns {PieceIntegree} */
export const integree = (cle, illisible) => ({ ...pieceStockee(cle), illisible });

export function garderHorodateur() {
  try { P.stockage.write(KEY_HORODATEUR, P.horodateur.derniere()); } catch { /* kept in memory */ }
}

/** Received pieces whose merge was not stored go back to wait for the next write. */
export function rendreRecus() {
  for (const [k, rc] of P.recusEnVol) {
    const plusRecent = P.recus.get(k);
    if (plusRecent) plusRecent.attente.push(...rc.attente);
    else P.recus.set(k, rc);
    P.aRevoir.add(k);
  }
  P.recusEnVol.clear();
}

/** @param {string} cle @param {string | null} t @returns {Map<string, any>} a day map's values by day */
function jours(cle, t) {
  try {
    return new Map([...(decouper(cle, t, {})?.items || [])].map(([k, x]) => [k, x.v]));
  } catch {
    return new Map();
  }
}

/**
 * How a received piece merges with this page's: its journal days from the text both
 * last had (none for a device joining), and what the account's devices are called.
 * @param {string} k @param {Version} ici @param {Accueil} [o] @returns {Options}
 */
function optionsRecu(k, ici, o = {}) {
  /** @type {Options} */
  const out = {
    maintenant: () => P.horodateur.maintenant(), nommer: o.nommer, appareil: P.horodateur.appareil,
    recent: o.recent, perime: o.perime, horizon: P.horizon ?? undefined, nettoyer: P.crochets.nettoyer,
  };
  if (collDe(k) === 'journal') {
    const bases = P.bases.get(k) || {};
    /** @type {Map<string, any> | null} */
    let locaux = null;
    // A day this device did not change since the account and it last agreed: its text now.
    out.bases = (j) => {
      if (o.joindre) return null;
      if (j in bases) return bases[j];
      locaux ||= jours(k, ici.t);
      return locaux.get(j) ?? null;
    };
  }
  return out;
}

/**
 * After a received month of the journal is merged: a day now as the account has it
 * needs no base; a day this device still holds otherwise keeps the account's text as
 * the one both last had.
 * @param {string} k @param {{ t: string | null, m: Marques }} recu @param {string | null} fusion
 */
function basesRecues(k, recu, fusion) {
  if (!P.suiviBases || collDe(k) !== 'journal') return;
  const r = jours(k, recu.t);
  const f = jours(k, fusion);
  const b = { ...(P.bases.get(k) || {}) };
  for (const j of new Set([...r.keys(), ...Object.keys(recu.m || {})])) {
    const x = r.get(j) ?? null;
    if ((f.get(j) ?? null) === x) delete b[j];
    else b[j] = x;
  }
  P.bases.set(k, b);
  P.aReecrire.add(k);
}

/**
 * Merges into the write being prepared the pieces stored by another window and those
 * received from the account (fusion.js), around what this page changed: `sortie` holds
 * this page's pieces that differ from what is stored, and every merged piece is put in
 * `db` at once, in this same turn, so that no edit slips in between.
 * @param {Map<string, string | null>} sortie changed in place
 */
export function fusionnerApports(sortie) {
  if (!P.autres.size && !P.recus.size) return;
  /** @type {Set<string>} */
  const touchees = new Set();
  /** @type {import('./memoire.js').Ecarts} what the merged pieces change in `db` */
  const ecarts = new Map();
  /** @type {Conflit[]} */
  const conflits = [];
  /** @type {Set<string>} the merged pieces of collections by date */
  const fondues = new Set();
  let change = false;
  /** @param {string} k @returns {Version} this page's version of a piece, with its marks */
  const local = (k) => {
    const t = sortie.has(k) ? /** @type {string | null} */ (sortie.get(k)) : P.textes.get(k) ?? null;
    return { t, m: marquesPour(k, t) };
  };
  /** @param {string} k @param {Version} avant @param {Version} f the merge, to be stored */
  const poserFusion = (k, avant, f) => {
    if (f.t !== avant.t) {
      poser(k, f.t, touchees, ecarts);
      change = true;
    }
    if (DECOUPE[collDe(k)]?.champ) fondues.add(k);
    if (f.t === (P.textes.get(k) ?? null) && memesMarques(f.m, P.marques.get(k) || {})) {
      sortie.delete(k);
      P.imposees.delete(k);
    } else {
      sortie.set(k, f.t);
      P.imposees.set(k, { t: f.t, m: f.m });
    }
  };
  for (const [k, o] of P.autres) {
    P.autres.delete(k);
    if (o.v <= (P.versions.get(k) || 0) || texteActuel(k) === undefined) continue;
    const ici = local(k);
    const commun = P.textes.get(k) ?? null;
    // Their version is the stored one now; ours is merged into it.
    P.textes.set(k, o.t);
    P.versions.set(k, o.v);
    P.marques.set(k, o.m || {});
    P.bases.set(k, o.j || {});
    P.imposees.delete(k);
    P.bord.delete(k);
    /** @type {Options} */
    const opts = { maintenant: () => P.horodateur.maintenant(), appareil: P.horodateur.appareil };
    // Two windows of this device: what the stored text was before either wrote is theirs in common.
    if (collDe(k) === 'journal') {
      const avant = jours(k, commun);
      opts.bases = (j) => avant.get(j) ?? null;
    }
    const f = fusionner(k, ici, { t: o.t, m: o.m || {} }, opts);
    conflits.push(...f.conflits);
    poserFusion(k, ici, f);
  }
  for (const [k, rc] of P.recus) {
    P.recus.delete(k);
    // A collection this version does not know: left on the account, untouched.
    if (texteActuel(k) === undefined) {
      for (const f of rc.attente) f(integree(k, false));
      continue;
    }
    let plusTard = '';
    for (const e of Object.values(rc.m)) if (e && typeof e.s === 'string' && e.s > plusTard) plusTard = e.s;
    if (plusTard) P.horodateur.recevoir(plusTard);
    const ici = local(k);
    const f = fusionner(k, ici, { t: rc.t, m: rc.m }, optionsRecu(k, ici, rc.o));
    conflits.push(...f.conflits);
    poserFusion(k, ici, f);
    basesRecues(k, rc, f.t);
    const illisible = f.illisibles.includes('distant');
    if (sortie.has(k)) P.recusEnVol.set(k, { ...rc, illisible });
    else for (const g of rc.attente) g(integree(k, illisible));
  }
  reunirDeplaces(fondues, sortie, touchees, ecarts);
  recomposer(ecarts);
  if (conflits.length) P.crochets.conflits?.(conflits);
  if (change) P.crochets.changement();
}

/**
 * An item moved on one side (a task ticked done goes to its month) and edited where it
 * was on the other is now in two pieces: merged as one, it lies where its value says.
 * Only the items of the merged pieces are looked for elsewhere, through the index of
 * which pieces mark which item: a received month costs its own items, not the years.
 * @param {Set<string>} fondues @param {Map<string, string | null>} sortie @param {Set<string>} touchees
 * @param {import('./memoire.js').Ecarts} ecarts
 */
function reunirDeplaces(fondues, sortie, touchees, ecarts) {
  if (!fondues.size) return;
  /** @type {Map<string, Version>} */
  const versions = new Map();
  /** @param {string} k */
  const version = (k) => {
    if (versions.has(k)) return;
    const imp = P.imposees.get(k);
    versions.set(k, { t: sortie.has(k) ? /** @type {string | null} */ (sortie.get(k)) : P.textes.get(k) ?? null, m: imp ? imp.m : (P.marques.get(k) || {}) });
  };
  /** @type {Set<string>} */
  const seuls = new Set();
  // The merged pieces hold their marks in the merge, not yet in the index: an index of
  // their own, made once (a device joining merges thousands of pieces at a time).
  /** @type {Map<string, string[]>} collection and item → the merged pieces marking it */
  const fondusMarquant = new Map();
  for (const c of fondues) {
    const coll = collDe(c);
    for (const id of Object.keys(P.imposees.get(c)?.m || {})) {
      const l = fondusMarquant.get(`${coll}\n${id}`);
      if (l) l.push(c);
      else fondusMarquant.set(`${coll}\n${id}`, [c]);
    }
  }
  for (const k of fondues) {
    const coll = collDe(k);
    const m = P.imposees.get(k)?.m || P.marques.get(k) || {};
    for (const id of Object.keys(m)) {
      const ailleurs = [...piecesMarquant(coll, id)].filter((c) => c !== k && !P.nonLus.has(c));
      for (const c of fondusMarquant.get(`${coll}\n${id}`) || []) if (c !== k) ailleurs.push(c);
      if (!ailleurs.length) continue;
      seuls.add(`${coll}\n${id}`);
      version(k);
      for (const c of ailleurs) version(c);
    }
  }
  if (!seuls.size) return;
  for (const k of dedoublonner(versions, seuls)) {
    const v = /** @type {Version} */ (versions.get(k));
    poser(k, v.t, touchees, ecarts);
    sortie.set(k, v.t);
    P.imposees.set(k, v);
  }
}
