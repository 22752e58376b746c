// Two versions of the record into one, item by item, with nothing lost: the pieces of
// two windows of one device, or of two devices of one account. Beside each piece lie
// its marks: for each item, the stamp of its last change (horodateur.js) and, once it is
// gone, a deletion mark, so that a device that was offline cannot bring it back. The
// marks never enter the piece's text, so the record and its exports stay as they are.
// Pure: texts and plain objects in, texts and plain objects out.
//
// The later version of an item wins whole, never field by field. The fields of one
// item hold together: a block's start and end, a task's status and its doneAt or
// killedAt, a decision's verdict and its review date. Mixing the title of one device
// with the times of the other could make an item neither device ever had (a block
// ending before it starts); the later whole item is one the person saw and chose. Two
// devices editing different fields of the same item while apart is what this gives
// up: the earlier of the two edits is lost, and only that.

import { DECOUPE, OUVERTS, collDe } from './pieces.js';
import { ORIGINE } from './horodateur.js';

/** @typedef {import('./horodateur.js').Tampon} Tampon */
/** @typedef {import('./horodateur.js').Horodateur} Horodateur */

/**
 * One item's mark: the stamp of its last change; `d` once it was deleted; `r` its
 * place, for the pieces whose text holds no ranks (the small collections).
 * @typedef {{ s: Tampon, d?: 1, r?: number }} Entree
 */
/** @typedef {Record<string, Entree>} Marques item key → its mark */
/** One side of a merge: a piece's text (null when there is none) and its marks. @typedef {{ t: string | null, m: Marques }} Version */
/** @typedef {Version & { illisibles: ('local' | 'distant')[] }} Fusion */

/**
 * How a piece's text is cut into items:
 * - `mois`: a month (or the open items) of a collection, `[ranks, items]` with items by
 *   id, or `[ranks, { day: value }]` with items by day;
 * - `liste`: a small collection (categories, projects, links…) or the list of fields:
 *   its elements by id (or by their own text), their places in the marks;
 * - `entier`: any other field (settings, profile…), one item under the key "".
 * @typedef {'mois' | 'liste' | 'entier'} Genre
 */
/** @typedef {{ v: any, r: number }} Item */
/** @typedef {{ genre: Genre, jours: boolean, items: Map<string, Item> }} Decoupe */

/** @param {string} cle @returns {string} the collection of a month piece, or "" */
const collection = (cle) => {
  const c = collDe(cle);
  return c && DECOUPE[c] ? c : '';
};

/** @param {any[]} l whether the elements are identified by their `id` */
const parId = (l) => l.length > 0 && l.every((x) => x !== null && typeof x === 'object' && typeof x.id === 'string');
/** @param {any[]} l whether the elements stand for themselves (the list of fields) */
const scalaires = (l) => l.every((x) => typeof x === 'string' || typeof x === 'number');

/**
 * The items of a piece's text; null for no text. Throws on text that cannot be read.
 * @param {string} cle @param {string | null} t @param {Marques} m @returns {Decoupe | null}
 */
export function decouper(cle, t, m) {
  if (t === null) return null;
  const coll = collection(cle);
  const val = JSON.parse(t);
  /** @type {Map<string, Item>} */
  const items = new Map();
  if (coll) {
    if (!Array.isArray(val) || val.length !== 2 || !Array.isArray(val[0])) throw new Error('mois illisible');
    const [rangs, vals] = val;
    const jours = !DECOUPE[coll].champ;
    const cles = jours ? Object.keys(vals) : vals.map((/** @type {any} */ x) => (x && typeof x.id === 'string' ? x.id : JSON.stringify(x)));
    cles.forEach((/** @type {string} */ k, /** @type {number} */ i) => items.set(k, { v: jours ? vals[k] : vals[i], r: Number(rangs[i]) }));
    return { genre: 'mois', jours, items };
  }
  if (Array.isArray(val) && (parId(val) || scalaires(val))) {
    val.forEach((x, i) => {
      const k = typeof x === 'object' ? x.id : JSON.stringify(x);
      items.set(k, { v: x, r: m[k]?.r ?? i });
    });
    return { genre: 'liste', jours: false, items };
  }
  items.set('', { v: val, r: 0 });
  return { genre: 'entier', jours: false, items };
}

/**
 * A piece's text from its items, in rank order (the key breaks ties, so every device
 * writes the same text for the same items).
 * @param {string} cle @param {Decoupe} d @returns {string | null}
 */
export function recoudre(cle, d) {
  const tries = [...d.items].sort((a, b) => a[1].r - b[1].r || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  if (d.genre === 'entier') return tries.length ? JSON.stringify(tries[0][1].v) : null;
  if (d.genre === 'liste') return JSON.stringify(tries.map(([, x]) => x.v));
  if (!tries.length) return cle.endsWith(`:${OUVERTS}`) ? '[[],[]]' : null;
  const rangs = tries.map(([, x]) => x.r);
  if (!d.jours) return JSON.stringify([rangs, tries.map(([, x]) => x.v)]);
  return JSON.stringify([rangs, Object.fromEntries(tries.map(([k, x]) => [k, x.v]))]);
}

/**
 * New places for a list whose order may have changed: the longest run of items still
 * in their old order keeps its places, and only the others (moved or new) get places
 * between their neighbours. Moving one category restamps that one, not all the
 * categories after it.
 * @param {string[]} cles the items in their new order @param {(k: string) => number | undefined} ancien
 * @returns {Map<string, number>} the items whose place changed, with their new place
 */
export function replacer(cles, ancien) {
  const rangs = cles.map(ancien);
  // Longest strictly increasing run of the old places (patience sorting).
  /** @type {number[]} */
  const fins = [];
  const avant = new Array(cles.length).fill(-1);
  for (let i = 0; i < cles.length; i++) {
    const r = rangs[i];
    if (r === undefined) continue;
    let lo = 0;
    let hi = fins.length;
    while (lo < hi) {
      const mi = (lo + hi) >> 1;
      if (/** @type {number} */ (rangs[fins[mi]]) < r) lo = mi + 1;
      else hi = mi;
    }
    if (lo > 0) avant[i] = fins[lo - 1];
    fins[lo] = i;
  }
  const garde = new Set();
  for (let i = fins.length ? fins[fins.length - 1] : -1; i >= 0; i = avant[i]) garde.add(i);
  /** @type {Map<string, number>} */
  const out = new Map();
  let i = 0;
  while (i < cles.length) {
    if (garde.has(i)) { i++; continue; }
    let j = i;
    while (j < cles.length && !garde.has(j)) j++;
    const bas = i > 0 ? /** @type {number} */ (rangs[i - 1] ?? out.get(cles[i - 1])) : undefined;
    const haut = j < cles.length ? /** @type {number} */ (rangs[j]) : undefined;
    const n = j - i + 1;
    for (let k = i; k < j; k++) {
      const pas = k - i + 1;
      const r = bas === undefined && haut === undefined ? k
        : bas === undefined ? /** @type {number} */ (haut) - n + pas
          : haut === undefined ? bas + pas
            : bas + ((haut - bas) * pas) / n;
      out.set(cles[k], r);
    }
    i = j;
  }
  return out;
}

/** @param {unknown} v */
const texte = (v) => JSON.stringify(v);

/**
 * Whether two sets of marks say the same, whatever the order of their keys: marks that
 * went through the backend come back with their keys reordered (jsonb keeps its own).
 * @param {Marques} a @param {Marques} b
 */
export function memesMarques(a, b) {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    const x = a[k];
    const y = b[k];
    if (!y || x.s !== y.s || (x.d || 0) !== (y.d || 0) || x.r !== y.r) return false;
  }
  return true;
}

/**
 * The marks after a local write of one piece: every item added or changed is stamped
 * now, every item gone gets a deletion mark. An item moved to another piece (a block
 * to another day's month, a task closed) is gone from one and added to the other: the
 * two marks share the stamp, and `dedoublonner` settles a copy left on both sides.
 * @param {string} cle @param {string | null} avant the text before the write
 * @param {string | null} apres the text written @param {Marques} m the marks before
 * @param {Horodateur | (() => Tampon)} h the clock, asked only when something changed
 * @returns {Marques} new marks (the given ones are not changed)
 */
export function noter(cle, avant, apres, m, h) {
  const a = decouper(cle, avant, m);
  const b = decouper(cle, apres, m);
  const out = { ...m };
  /** @type {Tampon | null} */
  let s = null;
  const maintenant = () => (s ||= typeof h === 'function' ? h() : h.maintenant());
  const places = b?.genre === 'liste' ? replacer([...b.items.keys()], (k) => (a?.genre === 'liste' ? a.items.get(k)?.r : undefined)) : new Map();
  for (const [k, x] of b?.items || []) {
    const y = a?.items.get(k);
    const place = places.get(k);
    if (y && place === undefined && texte(y.v) === texte(x.v)) {
      // An item of a small collection never stamped keeps its place in the marks: its
      // index in the text shifts with every item put in before it.
      if (b.genre === 'liste' && !out[k]) out[k] = { s: ORIGINE, r: y.r };
      continue;
    }
    out[k] = { s: maintenant() };
    if (b.genre === 'liste') out[k].r = place ?? y?.r ?? x.r;
  }
  for (const k of a?.items.keys() || []) if (!b?.items.has(k)) out[k] = { s: maintenant(), d: 1 };
  return out;
}

/**
 * Which of two states of one item wins: any state over an absence without a mark; the
 * later stamp; at the same stamp (items never stamped, from before synchronisation) a
 * deletion, then the greater text, so that every device picks the same one.
 * @param {{ e: Entree | undefined, x: Item | undefined }} a @param {{ e: Entree | undefined, x: Item | undefined }} b
 */
function gagnant(a, b) {
  // An item absent without a mark was never seen there: it deletes nothing.
  if (!a.x && !a.e) return b;
  if (!b.x && !b.e) return a;
  const sa = a.e?.s ?? ORIGINE;
  const sb = b.e?.s ?? ORIGINE;
  if (sa !== sb) return sa > sb ? a : b;
  const da = !a.x;
  const db = !b.x;
  if (da !== db) return da ? a : b;
  if (da) return a;
  const ta = texte(a.x?.v) + (a.x?.r ?? '');
  const tb = texte(b.x?.v) + (b.x?.r ?? '');
  return ta >= tb ? a : b;
}

/**
 * Two versions of one piece into one. Commutative, associative and idempotent: every
 * device that has seen the same versions, in whatever order, writes the same text.
 * A side whose text cannot be read is left out (named in `illisibles`): the other side
 * is kept whole, and the unreadable text stays where it was for the caller to put aside.
 * @param {string} cle @param {Version} local @param {Version} distant @returns {Fusion}
 */
export function fusionner(cle, local, distant) {
  /** @type {Fusion['illisibles']} */
  const illisibles = [];
  // Most pieces of two devices are the same: their text is kept as both hold it.
  if (local.t === distant.t && memesMarques(local.m || {}, distant.m || {})) return { t: local.t, m: { ...(local.m || {}) }, illisibles };
  /** @param {Version} v @param {'local' | 'distant'} nom */
  const lire = (v, nom) => {
    try { return decouper(cle, v.t, v.m || {}); } catch { illisibles.push(nom); return undefined; }
  };
  const a = lire(local, 'local');
  const b = lire(distant, 'distant');
  if (a === undefined || b === undefined) {
    const v = a === undefined ? distant : local;
    return { t: a === undefined && b === undefined ? local.t : v.t, m: { ...(v.m || {}) }, illisibles };
  }
  const ma = local.m || {};
  const mb = distant.m || {};
  // Kinds that disagree (a field that changed shape between versions): the piece as one item.
  const genre = a && b && (a.genre !== b.genre || a.jours !== b.jours) ? 'entier' : (a || b)?.genre;
  const da = a && genre === 'entier' && a.genre !== 'entier' ? decouperEntier(local.t) : a;
  const dbb = b && genre === 'entier' && b.genre !== 'entier' ? decouperEntier(distant.t) : b;
  /** @type {Decoupe} */
  const out = { genre: genre || 'entier', jours: (a || b)?.jours || false, items: new Map() };
  /** @type {Marques} */
  const m = {};
  const cles = new Set([...Object.keys(ma), ...Object.keys(mb), ...(da?.items.keys() || []), ...(dbb?.items.keys() || [])]);
  for (const k of cles) {
    const g = gagnant({ e: ma[k], x: da?.items.get(k) }, { e: mb[k], x: dbb?.items.get(k) });
    if (g.x) {
      out.items.set(k, g.x);
      if (out.genre === 'liste') m[k] = { s: g.e?.s ?? ORIGINE, r: g.x.r };
      else if (g.e) m[k] = { s: g.e.s };
    } else if (g.e) m[k] = { s: g.e.s, d: 1 };
  }
  // No text on either side and nothing alive: the piece stays absent (a field removed).
  if (!out.items.size && (local.t === null || distant.t === null) && out.genre !== 'mois') return { t: null, m, illisibles };
  return { t: recoudre(cle, out), m, illisibles };
}

/** @param {string | null} t @returns {Decoupe | null} */
const decouperEntier = (t) => (t === null ? null : { genre: 'entier', jours: false, items: new Map([['', { v: JSON.parse(t), r: 0 }]]) });

/**
 * An item moved from one piece to another on one device and edited where it was on
 * another ends up in both: the copy with the later stamp stays, the other becomes a
 * deletion mark at that stamp, which every device then agrees on. Both copies carry a
 * live mark (the move stamped one, the edit the other), so the marks alone find them
 * and only the pieces that lose a copy are read.
 * @param {Map<string, Version>} versions every piece of the record, changed in place
 * @returns {string[]} the pieces that changed
 */
export function dedoublonner(versions) {
  /** @type {Map<string, { cle: string, s: Tampon }>} */
  const vus = new Map();
  /** @type {Map<string, Set<string>>} piece → items to take out */
  const retirer = new Map();
  /** @param {string} cle @param {string} k */
  const ote = (cle, k) => {
    if (!retirer.has(cle)) retirer.set(cle, new Set());
    /** @type {Set<string>} */ (retirer.get(cle)).add(k);
  };
  for (const cle of [...versions.keys()].sort()) {
    const coll = collection(cle);
    if (!coll || !DECOUPE[coll].champ) continue;
    for (const [k, e] of Object.entries(/** @type {Version} */ (versions.get(cle)).m)) {
      if (e.d) continue;
      const id = `${coll}\n${k}`;
      const deja = vus.get(id);
      if (!deja) { vus.set(id, { cle, s: e.s }); continue; }
      if (e.s > deja.s) { ote(deja.cle, k); vus.set(id, { cle, s: e.s }); } else ote(cle, k);
    }
  }
  const changees = [];
  for (const [cle, ks] of retirer) {
    const v = /** @type {Version} */ (versions.get(cle));
    const d = decouper(cle, v.t, v.m);
    if (!d) continue;
    const coll = collection(cle);
    const m = { ...v.m };
    for (const k of ks) {
      d.items.delete(k);
      m[k] = { s: /** @type {{ s: Tampon }} */ (vus.get(`${coll}\n${k}`)).s, d: 1 };
    }
    versions.set(cle, { t: recoudre(cle, d), m });
    changees.push(cle);
  }
  return changees;
}

/**
 * The marks without the deletion marks every device has seen: those older than the
 * earliest of the devices' last exchanges cannot meet an older copy any more.
 * @param {Marques} m @param {Tampon} horizon the earliest last exchange of the account's devices
 * @returns {Marques}
 */
export function oublierMarques(m, horizon) {
  /** @type {Marques} */
  const out = {};
  for (const [k, e] of Object.entries(m)) if (!(e.d && e.s < horizon)) out[k] = e;
  return out;
}

/* ---------- a device joining an account ---------- */

/** The instants that say an item was changed, latest first found. */
const INSTANTS = ['updatedAt', 'reviewedAt', 'doneAt', 'killedAt'];

/** @param {any} x the latest instant an item carries, or "" */
function instant(x) {
  let t = '';
  if (x && typeof x === 'object') for (const k of INSTANTS) if (typeof x[k] === 'string' && x[k] > t) t = x[k];
  return t;
}

/** @param {unknown} x */
const estObjet = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

/**
 * Two lists of items by id into one: the account's in its order, then this device's
 * own. An id on both: the one with the later change instant, else the account's.
 * @param {any[]} ici @param {any[]} compte
 */
function unirListes(ici, compte) {
  const locaux = new Map(ici.map((x) => [x.id, x]));
  const out = compte.map((x) => {
    const l = locaux.get(x.id);
    return l && instant(l) > instant(x) ? l : x;
  });
  const pris = new Set(compte.map((x) => x.id));
  for (const x of ici) if (!pris.has(x.id)) out.push(x);
  return out;
}

/**
 * A device joining an account that already holds a record: the union of both, never
 * one over the other (a restore point is taken before, by the caller). Items are
 * matched by id, days by their date. Neither record has stamps yet, so an item on
 * both keeps the version with the later `updatedAt`, `reviewedAt`, `doneAt` or
 * `killedAt`, and the account's where neither says more: the account's is the one
 * the other devices already show. A day on both keeps the trackers and routine steps
 * of both (the account's value where both hold one); a day's journal on both that
 * differs keeps the account's text. Settings and profile: the account's.
 * @param {Record<string, any>} ici this device's record @param {Record<string, any>} compte the account's
 * @returns {Record<string, any>}
 */
export function fusionnerSansMarques(ici, compte) {
  /** @type {Record<string, any>} */
  const out = {};
  for (const k of [...Object.keys(compte), ...Object.keys(ici).filter((k) => !(k in compte))]) {
    const a = ici[k];
    const b = compte[k];
    if (!(k in compte)) out[k] = a;
    else if (!(k in ici)) out[k] = b;
    else if (Array.isArray(a) && Array.isArray(b) && (parId(a) || !a.length) && (parId(b) || !b.length)) out[k] = unirListes(a, b);
    else if (estObjet(a) && estObjet(b) && k in DECOUPE) {
      const jours = { ...a };
      for (const [j, v] of Object.entries(b)) jours[j] = estObjet(v) && estObjet(a[j]) ? { ...a[j], ...v } : v;
      out[k] = jours;
    } else out[k] = b;
  }
  return out;
}
