// What travels between the devices of an account: each piece of the record cut into
// a few rows (its items spread by a hash of their key), so that an edit sends the row
// of the items it changed rather than the whole month: a full month of blocks at
// twenty years is 48 K characters, one of its rows 3 K. A row holds the items of its
// part with their marks, a version of the piece that knows nothing of the other
// items, which the merge leaves alone (an item absent without a mark was never seen).
// The rows' keys begin with a word no earlier version reads as a collection: a device
// of an older version takes none of them in, and never mistakes a row for a month.
// Pure.

import { decouper, recoudre, fusionner, memesMarques } from '../donnees/fusion.js';
import { collDe, OUVERTS } from '../donnees/pieces.js';

/** @typedef {import('../donnees/fusion.js').Version} Version */
/** @typedef {import('../donnees/fusion.js').Marques} Marques */
/** @typedef {import('../donnees/horodateur.js').Tampon} Tampon */

export const PREFIXE = 'eclat/';

/**
 * How many rows a piece of each collection travels in, from how large its months grow
 * in heavy use: about 3 K characters a row.
 */
const PARTS = /** @type {Record<string, number>} */ ({ blocks: 16, events: 16, tasks: 8, journal: 4 });
/** The open items kept apart, when they are one piece. */
const PARTS_OUVERTS = /** @type {Record<string, number>} */ ({ tasks: 256, decisions: 64 });

/** @param {string} cle a piece's key @returns {number} how many rows it travels in */
export function parts(cle) {
  const coll = collDe(cle);
  if (!coll) return 1;
  if (cle === `${coll}:${OUVERTS}`) return PARTS_OUVERTS[coll] || 1;
  if (cle.startsWith(`${coll}:${OUVERTS}`)) return 1;
  return PARTS[coll] || 1;
}

/** @param {string} cle @param {number} i @returns {string} the key of a piece's row */
export const cleRangee = (cle, i) => `${PREFIXE}${cle}/${i}`;

/**
 * The piece and the part a row's key names; null for a row of an earlier version,
 * which holds a whole piece under the piece's own key.
 * @param {string} rangee @returns {{ cle: string, i: number } | null}
 */
export function lireCleRangee(rangee) {
  if (!rangee.startsWith(PREFIXE)) return null;
  const j = rangee.lastIndexOf('/');
  const i = Number(rangee.slice(j + 1));
  const cle = rangee.slice(PREFIXE.length, j);
  if (!cle || !Number.isInteger(i) || i < 0 || i >= parts(cle)) return null;
  return { cle, i };
}

/** @param {string} k an item's key @param {number} n @returns {number} the part it travels in */
export function partDe(k, n) {
  if (n <= 1) return 0;
  // FNV-1a: the same part on every device, whatever the item holds.
  let h = 0x811c9dc5;
  for (let i = 0; i < k.length; i++) {
    h ^= k.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0) % n;
}

/**
 * A piece cut into its rows: each part's items with their marks; only the parts asked
 * for (all by default). A part without item nor mark is an empty row: what it held
 * went elsewhere or was forgotten.
 * @param {string} cle @param {Version} v @param {Set<number>} [seules]
 * @returns {Map<number, Version>}
 */
export function eclater(cle, v, seules) {
  const n = parts(cle);
  /** @type {Map<number, Version>} */
  const out = new Map();
  if (n === 1) {
    if (!seules || seules.has(0)) out.set(0, { t: v.t, m: { ...(v.m || {}) } });
    return out;
  }
  const d = decouper(cle, v.t, v.m || {});
  /** @type {Map<number, { items: Map<string, any>, m: Marques }>} */
  const par = new Map();
  const part = (/** @type {number} */ i) => {
    let p = par.get(i);
    if (!p) par.set(i, (p = { items: new Map(), m: {} }));
    return p;
  };
  for (const [k, x] of d?.items || []) {
    const i = partDe(k, n);
    if (!seules || seules.has(i)) part(i).items.set(k, x);
  }
  for (const [k, e] of Object.entries(v.m || {})) {
    const i = partDe(k, n);
    if (!seules || seules.has(i)) part(i).m[k] = e;
  }
  for (const i of seules || par.keys()) {
    const p = par.get(i) || { items: new Map(), m: {} };
    out.set(i, { t: d ? recoudre(cle, { genre: d.genre, jours: d.jours, items: p.items }) : null, m: p.m });
  }
  return out;
}

/**
 * The rows of one piece received together, as one version of it (knowing only their
 * items). A row that cannot be read is named and left out.
 * @param {string} cle @param {Version[]} rangees @returns {Version & { illisible: boolean }}
 */
export function reunir(cle, rangees) {
  return (rangees.length > 1 && unir(cle, rangees)) || reunirUneAUne(cle, rangees);
}

/**
 * The rows of one piece as they come, each holding the items of its own part: their
 * items and marks side by side, the text sewn once. Null when two rows know one item
 * (a row written by hand, or by a version that cut otherwise), or one cannot be read:
 * merged one by one then. A month's sixteen rows merged one by one read the growing
 * piece fifteen times; a device joining reads thousands of months.
 * @param {string} cle @param {Version[]} rangees @returns {(Version & { illisible: boolean }) | null}
 */
function unir(cle, rangees) {
  /** @type {import('../donnees/fusion.js').Decoupe | null} */
  let tout = null;
  /** @type {Marques} */
  const m = {};
  /** @type {Map<string, number>} each item's or mark's row */
  const ou = new Map();
  /** @param {string} k @param {number} i whether the key was met in another row */
  const ailleurs = (k, i) => {
    const j = ou.get(k);
    if (j === undefined) ou.set(k, i);
    return j !== undefined && j !== i;
  };
  for (const [i, r] of rangees.entries()) {
    let d;
    try {
      d = decouper(cle, r.t, r.m || {});
    } catch {
      return null;
    }
    for (const k of Object.keys(r.m || {})) {
      if (ailleurs(k, i)) return null;
      m[k] = /** @type {Marques} */ (r.m)[k];
    }
    if (!d) continue;
    if (!tout) tout = { genre: d.genre, jours: d.jours, items: new Map() };
    if (d.genre !== tout.genre || d.jours !== tout.jours || d.genre === 'entier') return null;
    for (const [k, x] of d.items) {
      if (ailleurs(k, i)) return null;
      tout.items.set(k, x);
    }
  }
  return { t: tout ? recoudre(cle, tout) : null, m, illisible: false };
}

/** @param {string} cle @param {Version[]} rangees @returns {Version & { illisible: boolean }} */
function reunirUneAUne(cle, rangees) {
  let illisible = false;
  /** @type {Version | null} */
  let v = null;
  for (const r of rangees) {
    if (!v) { v = { t: r.t, m: { ...(r.m || {}) } }; continue; }
    const f = fusionner(cle, v, r);
    if (f.illisibles.length) illisible = true;
    v = { t: f.t, m: f.m };
  }
  return { ...(v || { t: null, m: {} }), illisible };
}

/** @param {string | undefined} s @param {string} moi */
const deMoi = (s, moi) => typeof s === 'string' && s.endsWith(`:${moi}`);

/**
 * The parts of a piece this device changed since `depuis` (its stamp when the piece
 * last went out): those holding an item with a group this device stamped later. What
 * came from the other devices is theirs to send; a merge of their change with one of
 * this device is stamped by this device.
 * @param {string} cle @param {Marques} m @param {Tampon | undefined} depuis undefined: never sent
 * @param {string} moi this device's name in its stamps @returns {Set<number>}
 */
export function partsChangees(cle, m, depuis, moi) {
  const n = parts(cle);
  /** @type {Set<number>} */
  const out = new Set();
  for (const [k, e] of Object.entries(m)) {
    const i = partDe(k, n);
    if (out.has(i)) continue;
    const recents = [e.s, e.b, ...Object.values(e.g || {})].some((s) => deMoi(s, moi) && (depuis === undefined || /** @type {string} */ (s) > depuis));
    if (recents) out.add(i);
  }
  return out;
}

/** @param {Version} v whether a row holds nothing: no item, no mark */
export const videe = (v) => (v.t === null || v.t === '[]' || v.t === '[[],[]]') && !Object.keys(v.m || {}).length;

/**
 * Whether two versions of a row (or of a piece) hold the same: the same text and marks,
 * or nothing either. Cheaper than their sums when each is compared once.
 * @param {Version} a @param {Version} b
 */
export const memeRangee = (a, b) => (videe(a) && videe(b)) || ((a.t ?? null) === (b.t ?? null) && memesMarques(a.m || {}, b.m || {}));

/**
 * A row's sum, "" for a row that holds nothing (an empty list and no text alike: the
 * merge of an empty list with a piece never written leaves none).
 * @param {Version} v
 */
export const sommeRangee = (v) => (videe(v) ? '' : empreinte(v));

/**
 * A short sum of a row's text and marks, the same on every device for the same row
 * whatever order its marks' keys came in: what tells a part of a piece from the row
 * the account holds of it.
 * @param {Version} v @returns {string}
 */
export function empreinte(v) {
  const m = v.m || {};
  let h = 0x811c9dc5;
  let h2 = 0x01000193;
  /** @param {string} s */
  const mele = (s) => {
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      h = Math.imul(h ^ c, 0x01000193);
      h2 = Math.imul(h2 ^ c, 0x5bd1e995);
    }
  };
  mele(v.t ?? '\u0000');
  for (const k of Object.keys(m).sort()) {
    const e = m[k];
    mele(`\u0001${k}\u0002${e.s}\u0002${e.d || 0}\u0002${e.r ?? ''}\u0002${e.b ?? ''}\u0002${e.x ?? ''}`);
    for (const g of Object.keys(e.g || {}).sort()) mele(`\u0003${g}\u0002${/** @type {any} */ (e.g)[g]}`);
  }
  return (h >>> 0).toString(36) + (h2 >>> 0).toString(36);
}
