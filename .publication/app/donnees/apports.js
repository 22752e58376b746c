// Merging into the record what was stored elsewhere: the pieces another window of this
// device stored over ours, and those received from the account. Each is merged item by
// item with this page's version (fusion.js) in the same turn as the write that stores
// the outcome, so that no edit slips in between; the marks of what this page changes
// are noted here too.

import { DECOUPE } from './pieces.js';
import { noter, fusionner, dedoublonner, memesMarques } from './fusion.js';
import { P, KEY_HORODATEUR, poser, reconstruire, texteActuel, pieceStockee } from './memoire.js';

/** @typedef {import('./pieces.js').Rangement} Rangement */
/** @typedef {import('./memoire.js').Marques} Marques */
/** @typedef {import('./memoire.js').Version} Version */
/** @typedef {import('./memoire.js').PieceIntegree} PieceIntegree */

/**
 * The marks to store with a piece's new text: its items changed since the text they
 * are known for are stamped now, those gone marked deleted.
 * @param {string} cle @param {string | null} t @returns {Marques}
 */
export function marquesPour(cle, t) {
  const i = P.imposees.get(cle);
  const base = i || { t: P.textes.get(cle) ?? null, m: P.marques.get(cle) || {} };
  if (base.t === t) return base.m;
  try {
    return noter(cle, base.t, t, base.m, P.horodateur);
  } catch {
    // A stored text that cannot be read: what is written now is all there is.
    return noter(cle, null, t, {}, P.horodateur);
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

/**
 * Merges into the write being prepared the pieces stored by another window and those
 * received from the account, item by item (fusion.js), around what this page changed:
 * `sortie` holds this page's pieces that differ from what is stored, and every merged
 * piece is put in `db` at once, in this same turn, so that no edit slips in between.
 * @param {Map<string, string | null>} sortie changed in place
 */
export function fusionnerApports(sortie) {
  if (!P.autres.size && !P.recus.size) return;
  /** @type {Set<string>} */
  const touchees = new Set();
  let change = false;
  /** @param {string} k @returns {Version} this page's version of a piece, with its marks */
  const local = (k) => {
    const t = sortie.has(k) ? /** @type {string | null} */ (sortie.get(k)) : P.textes.get(k) ?? null;
    return { t, m: marquesPour(k, t) };
  };
  /** @param {string} k @param {Version} avant @param {Version} f the merge, to be stored */
  const poserFusion = (k, avant, f) => {
    if (f.t !== avant.t) {
      poser(k, f.t, touchees);
      change = true;
    }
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
    // Their version is the stored one now; ours is merged into it.
    P.textes.set(k, o.t);
    P.versions.set(k, o.v);
    P.marques.set(k, o.m || {});
    P.imposees.delete(k);
    P.bord.delete(k);
    const f = fusionner(k, ici, { t: o.t, m: o.m || {} });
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
    const f = fusionner(k, ici, { t: rc.t, m: rc.m });
    poserFusion(k, ici, f);
    const illisible = f.illisibles.includes('distant');
    if (sortie.has(k)) P.recusEnVol.set(k, { ...rc, illisible });
    else for (const g of rc.attente) g(integree(k, illisible));
  }
  // An item moved on one side (a task closed into its month) and edited where it was
  // on the other is now in two pieces: the later copy stays.
  const colls = new Set([...touchees].filter((c) => DECOUPE[c]?.champ));
  if (colls.size) {
    /** @type {Map<string, Version>} */
    const versions = new Map();
    for (const coll of colls) {
      for (const m of /** @type {Rangement} */ (P.rangements.get(coll)).mois.keys()) {
        const k = `${coll}:${m}`;
        const imp = P.imposees.get(k);
        versions.set(k, { t: sortie.has(k) ? /** @type {string | null} */ (sortie.get(k)) : P.textes.get(k) ?? null, m: imp ? imp.m : (P.marques.get(k) || {}) });
      }
    }
    for (const k of dedoublonner(versions)) {
      const v = /** @type {Version} */ (versions.get(k));
      poser(k, v.t, touchees);
      sortie.set(k, v.t);
      P.imposees.set(k, v);
    }
  }
  for (const coll of touchees) reconstruire(coll);
  if (change) P.crochets.changement();
}
