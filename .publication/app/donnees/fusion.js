// Two versions of the record into one, with nothing lost: the pieces of two windows of
// one device, or of two devices of one account. Beside each piece lie its marks: for
// each item, the stamps of its changes (horodateur.js) and, once it is gone, a deletion
// mark, so that a device that was offline cannot bring it back. The marks never enter
// the piece's text, so the record and its exports stay as they are. Pure: texts and
// plain objects in, texts and plain objects out.
//
// An item changed on both sides merges by field group (groupes.js): each group keeps
// its later change, and a group is never made of two versions, since the fields of
// one group hold together (a block's day with its start and end, a task's status with
// its instants). A block retitled on one device and moved on the other keeps both. The
// maps of a day (tracker values, ticked routine steps) and the settings merge key by
// key; a day's journal changed on both sides merges as text (paragraphes.js). A
// deletion against an edit keeps the later of the two, whole.
//
// The merge is commutative, associative and idempotent, so that every device that has
// seen the same versions, in whatever order, writes the same text. That is why a
// deleted item's mark keeps what the item last held (`x`): a device that edited one
// group while another deleted the item, and a third that edited another group, must
// end with the same item whichever two meet first. It is also what lets an item moved
// to another piece on one device (a task ticked done goes to its month) and edited
// where it was on another come out with both changes (`dedoublonner`).

import { DECOUPE, OUVERTS, collDe, moisDe } from './pieces.js';
import { ORIGINE } from './horodateur.js';
import { GROUPES, PAR_CLE } from './modele.js';
import { fusionnerTextes, ligneProvenance } from './paragraphes.js';
import { memeEntree, regleDe, fusionItem, restamper, enterrer, tamponCote } from './groupes.js';

/** @typedef {import('./horodateur.js').Tampon} Tampon */
/** @typedef {import('./horodateur.js').Horodateur} Horodateur */

/** @typedef {import('./groupes.js').Entree} Entree */
/** @typedef {import('./groupes.js').Conflit} Conflit */
/** @typedef {import('./groupes.js').Options} Options */
/** @typedef {import('./groupes.js').Cote} Cote */
/** @typedef {import('./groupes.js').Contexte} Contexte */
/** @typedef {import('./groupes.js').Regle} Regle */
/** @typedef {Record<string, Entree>} Marques item key → its mark */
/** One side of a merge: a piece's text (null when there is none) and its marks. @typedef {{ t: string | null, m: Marques }} Version */
/** @typedef {Version & { illisibles: ('local' | 'distant')[], conflits: Conflit[] }} Fusion */
/** An item new to a piece as it was in the piece it comes from. @typedef {(k: string) => { v: any, r?: number, e?: Entree } | undefined} Precedent */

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
  for (const k of ka) if (!b[k] || !memeEntree(a[k], b[k])) return false;
  return true;
}

/**
 * The marks after a local write of one piece: every group of an item that changed is
 * stamped now, the others keep their stamps; every item gone gets a deletion mark that
 * keeps what it held. An item moved to another piece (a block to another day's month, a
 * task closed) is gone from one and added to the other: the two marks share the
 * stamp, and `precedent` gives the item as it was where it came from, so that only what
 * the move changed is stamped. `dedoublonner` settles a copy left on both sides.
 * @param {string} cle @param {string | null} avant the text before the write
 * @param {string | null} apres the text written @param {Marques} m the marks before
 * @param {Horodateur | (() => Tampon)} h the clock, asked only when something changed
 * @param {{ precedent?: Precedent }} [o]
 *   `precedent`: an item new to this piece as it was in the piece it comes from
 * @returns {Marques} new marks (the given ones are not changed)
 */
export function noter(cle, avant, apres, m, h, o = {}) {
  const a = decouper(cle, avant, m);
  const b = decouper(cle, apres, m);
  const out = { ...m };
  /** @type {Tampon | null} */
  let s = null;
  const maintenant = () => (s ||= typeof h === 'function' ? h() : h.maintenant());
  const genre = (b || a)?.genre || 'entier';
  const regle = regleDe(cle, genre, (b || a)?.jours || false, [a, b]);
  const liste = genre === 'liste';
  const places = b?.genre === 'liste' ? replacer([...b.items.keys()], (k) => (a?.genre === 'liste' ? a.items.get(k)?.r : undefined)) : new Map();
  for (const [k, x] of b?.items || []) {
    const y = a?.items.get(k);
    const place = places.get(k);
    const r = place ?? (liste ? y?.r ?? x.r : x.r);
    // A map emptied here before (its keys taken out) and set again: it was {}.
    const vide = !y && m[k]?.d && regle.sorte === 'carte' ? { v: {}, r: x.r, e: m[k] } : undefined;
    // Most items of a large piece are as they were: one text each tells, before the
    // groups are looked at one by one.
    if (y && !place && y.r === x.r && m[k] && !m[k].d && JSON.stringify(y.v) === JSON.stringify(x.v)) continue;
    const avantIci = y ? { v: y.v, r: y.r, e: m[k] } : vide || o.precedent?.(k);
    if (!avantIci) {
      out[k] = { s: maintenant(), ...(liste ? { r } : {}) };
      continue;
    }
    const e = restamper(regle, avantIci, { v: x.v, r }, liste, maintenant, !y);
    if (e) out[k] = e;
    // An item of a small collection never stamped keeps its place in the marks: its
    // index in the text shifts with every item put in before it.
    else if (liste && !out[k]) out[k] = { s: ORIGINE, r: y?.r ?? r };
  }
  for (const [k, y] of a?.items || []) if (!b?.items.has(k)) out[k] = enterrer(regle, y, m[k], maintenant(), liste);
  return out;
}

/**
 * The items of one write that leave a piece for another of their collection (a block
 * dated in another month, a task ticked done). `precedent`: what each was where it
 * left, so that only what the move changed of it is stamped. `marquer`: the mark it
 * leaves there is the one of its copy where it went (its stamps, its value), marked
 * deleted: a copy and a mark with the same stamp are an item that moved, which every
 * device merges as one (dedoublonner), wherever its copies were changed meanwhile.
 * @param {(cle: string) => Version} avant each piece as it was before the write
 * @param {Map<string, string | null>} sortie the texts written
 * @returns {{ precedent: (cle: string) => Precedent | undefined, marquer: (marques: Map<string, Marques>) => void }}
 */
export function deplaces(avant, sortie) {
  /** @type {Map<string, string[]>} */
  const parColl = new Map();
  for (const k of sortie.keys()) {
    const c = collection(k);
    if (!c || !DECOUPE[c].champ) continue;
    if (!parColl.has(c)) parColl.set(c, []);
    /** @type {string[]} */ (parColl.get(c)).push(k);
  }
  /** @type {Map<string, Map<string, { v: any, r?: number, e?: Entree }>>} collection → the items that left a piece */
  const partis = new Map();
  /** @type {{ depuis: string, vers: string, id: string, v: any }[]} */
  const trajets = [];
  for (const [c, cles] of parColl) {
    if (cles.length < 2) continue;
    /** @type {Map<string, { v: any, r?: number, e?: Entree }>} */
    const l = new Map();
    /** @type {Map<string, string>} */
    const depuis = new Map();
    /** @type {Map<string, { cle: string, v: any }>} */
    const arrives = new Map();
    for (const k of cles) {
      const base = avant(k);
      try {
        const a = decouper(k, base.t, base.m);
        const b = decouper(k, /** @type {string | null} */ (sortie.get(k)), base.m);
        for (const [id, x] of a?.items || []) if (!b?.items.has(id)) { l.set(id, { v: x.v, r: x.r, e: base.m[id] }); depuis.set(id, k); }
        for (const [id, x] of b?.items || []) if (!a?.items.has(id)) arrives.set(id, { cle: k, v: x.v });
      } catch { /* a text that cannot be read: its items are new wherever they are */ }
    }
    partis.set(c, l);
    for (const [id, k] of depuis) {
      const x = arrives.get(id);
      if (x) trajets.push({ depuis: k, vers: x.cle, id, v: x.v });
    }
  }
  return {
    precedent: (cle) => {
      const l = partis.get(collection(cle));
      return l && ((k) => l.get(k));
    },
    marquer: (marques) => {
      for (const t of trajets) {
        const ici = marques.get(t.depuis);
        const la = marques.get(t.vers)?.[t.id];
        if (!ici || !la || la.d) continue;
        marques.set(t.depuis, { ...ici, [t.id]: { ...la, d: 1, x: JSON.stringify(t.v) } });
      }
    },
  };
}

/* ---------- merging two versions of a piece ---------- */

/** @param {Decoupe | null} d @param {Marques} m @param {string} k @returns {Cote} */
function coteDe(d, m, k) {
  const x = d?.items.get(k);
  return x ? { v: x.v, r: x.r, e: m[k] } : { e: m[k] };
}

/**
 * Two versions of one piece into one. Commutative, associative and idempotent: every
 * device that has seen the same versions, in whatever order, writes the same text (a
 * day's journal merged as text is the one exception: a new change of the device that
 * merged it). A side whose text cannot be read is left out (named in `illisibles`):
 * the other side is kept whole, and the unreadable text stays where it was for the
 * caller to put aside.
 * @param {string} cle @param {Version} local @param {Version} distant @param {Options} [o] @returns {Fusion}
 */
export function fusionner(cle, local, distant, o = {}) {
  /** @type {Fusion['illisibles']} */
  const illisibles = [];
  /** @type {Conflit[]} */
  const conflits = [];
  // Most pieces of two devices are the same: their text is kept as both hold it.
  if (local.t === distant.t && memesMarques(local.m || {}, distant.m || {})) return { t: local.t, m: { ...(local.m || {}) }, illisibles, conflits };
  /** @param {Version} v @param {'local' | 'distant'} nom */
  const lire = (v, nom) => {
    try { return decouper(cle, v.t, v.m || {}); } catch { illisibles.push(nom); return undefined; }
  };
  const a = lire(local, 'local');
  const b = lire(distant, 'distant');
  if (a === undefined || b === undefined) {
    const v = a === undefined ? distant : local;
    return { t: a === undefined && b === undefined ? local.t : v.t, m: { ...(v.m || {}) }, illisibles, conflits };
  }
  const ma = local.m || {};
  const mb = distant.m || {};
  // Kinds that disagree (a field that changed shape between versions): the piece as one item.
  const genre = a && b && (a.genre !== b.genre || a.jours !== b.jours) ? 'entier' : (a || b)?.genre;
  const da = a && genre === 'entier' && a.genre !== 'entier' ? decouperEntier(local.t) : a;
  const dbb = b && genre === 'entier' && b.genre !== 'entier' ? decouperEntier(distant.t) : b;
  // Neither side has a text (an emptied month's marks only): its kind from its key.
  const coll = collection(cle);
  /** @type {Decoupe} */
  const out = { genre: genre || (coll ? 'mois' : 'entier'), jours: (a || b)?.jours ?? (coll ? !DECOUPE[coll].champ : false), items: new Map() };
  const regle = genre === 'entier' && a && b && (a.genre !== b.genre || a.jours !== b.jours)
    ? /** @type {Regle} */ ({ sorte: 'valeur' })
    : regleDe(cle, out.genre, out.jours, [da, dbb]);
  /** @type {Contexte} */
  const ctx = { o, conflits, cle, liste: out.genre === 'liste' };
  /** @type {Marques} */
  const m = {};
  const cles = new Set([...Object.keys(ma), ...Object.keys(mb), ...(da?.items.keys() || []), ...(dbb?.items.keys() || [])]);
  const perime = o.perime;
  for (const k of cles) {
    const ca = coteDe(da || null, ma, k);
    const cb = coteDe(dbb || null, mb, k);
    // A side back from beyond the horizon holds alone, unchanged since, an item the
    // other side deleted and no longer keeps a mark of: not brought back.
    if (perime) {
      const [seul, autre] = perime.cote === 'local' ? [ca, cb] : [cb, ca];
      if (seul.v !== undefined && autre.v === undefined && !autre.e && tamponCote(seul) <= perime.seuil) continue;
    }
    const r = fusionItem(regle, k, ca, cb, ctx);
    if (r.v !== undefined) {
      out.items.set(k, { v: r.v, r: r.r ?? 0 });
      if (out.genre === 'liste') m[k] = { ...(r.e || { s: ORIGINE }), r: r.r ?? 0 };
      else if (r.e) m[k] = r.e;
    } else if (r.e && !(o.horizon !== undefined && r.e.s < o.horizon)) m[k] = r.e;
  }
  // No text on either side and nothing alive: the piece stays absent (a field removed).
  if (!out.items.size && (local.t === null || distant.t === null) && out.genre !== 'mois') return { t: null, m, illisibles, conflits };
  return { t: recoudre(cle, out), m, illisibles, conflits };
}

/** @param {string | null} t @returns {Decoupe | null} */
const decouperEntier = (t) => (t === null ? null : { genre: 'entier', jours: false, items: new Map([['', { v: JSON.parse(t), r: 0 }]]) });

/**
 * The mark an item left where it moved from holds its copy as it went (its value, and
 * the stamps of its groups, the latest of them the mark's own): among the pieces of its
 * collection, that copy counts like the others. A deletion is stamped later than all its
 * device knew of the item, and stays a deletion.
 * @param {Cote} c @returns {Cote}
 */
function copieDe(c) {
  const e = c.e;
  if (c.v !== undefined || !e?.d || typeof e.x !== 'string') return c;
  let fin = e.b ?? e.s;
  for (const t of Object.values(e.g || {})) if (t > fin) fin = t;
  if (fin !== e.s) return c;
  let v;
  try { v = JSON.parse(e.x); } catch { return c; }
  const { d: _d, x: _x, ...vivant } = e;
  return { v, r: e.r ?? c.r, e: vivant };
}

/**
 * An item that lies in more than one piece of its collection: moved on one device (a
 * task ticked done goes to its month, a block to another day) and edited where it was on
 * another. All its copies and marks are merged as one item; it then lies in the piece
 * its merged value belongs to, and the other pieces keep a mark of it (its deletion
 * mark when the item is deleted), which every device then agrees on. Only the pieces
 * with a mark of the item are read.
 * @param {Map<string, Version>} versions every piece of the record, changed in place
 * @param {Set<string>} [seuls] only these items ("collection\nid"), the others left as they are
 * @returns {string[]} the pieces that changed
 */
export function dedoublonner(versions, seuls) {
  /** @type {Map<string, string[]>} "collection\nid" → the pieces marking it */
  const copies = new Map();
  for (const cle of [...versions.keys()].sort()) {
    const coll = collection(cle);
    if (!coll || !DECOUPE[coll].champ) continue;
    for (const k of Object.keys(/** @type {Version} */ (versions.get(cle)).m)) {
      const id = `${coll}\n${k}`;
      if (seuls && !seuls.has(id)) continue;
      const l = copies.get(id);
      if (l) l.push(cle);
      else copies.set(id, [cle]);
    }
  }
  /** @type {Map<string, { d: Decoupe, m: Marques }>} */
  const lues = new Map();
  /** @param {string} cle */
  const lue = (cle) => {
    let x = lues.get(cle);
    if (!x) {
      const v = versions.get(cle);
      const d = v ? decouper(cle, v.t, v.m) : null;
      x = { d: d || { genre: 'mois', jours: false, items: new Map() }, m: { ...(v?.m || {}) } };
      lues.set(cle, x);
    }
    return x;
  };
  /** @type {Set<string>} */
  const changees = new Set();
  for (const [id, l] of copies) {
    if (l.length < 2) continue;
    const coll = id.slice(0, id.indexOf('\n'));
    const k = id.slice(coll.length + 1);
    /** @type {Regle} */
    const regle = { sorte: 'fiche', groupes: GROUPES[coll] || {} };
    /** @type {Contexte} */
    const ctx = { o: {}, conflits: [], cle: '', liste: false };
    /** @type {Cote | null} */
    let R = null;
    for (const cle of l) {
      const { d, m } = lue(cle);
      const c = copieDe(coteDe(d, m, k));
      R = R ? fusionItem(regle, k, R, c, ctx) : c;
    }
    const r = /** @type {Cote} */ (R);
    const mois = r.v !== undefined ? moisDe(coll, r.v) : '';
    // A value without a date that says where it goes stays where a copy of it lies.
    const chez = r.v === undefined ? null : mois ? `${coll}:${mois}` : l.find((c) => lue(c).d.items.has(k)) || l[0];
    /** @type {Entree | undefined} */
    const ailleurs = r.v === undefined ? r.e : r.e && { ...r.e, d: 1, x: JSON.stringify(r.v) };
    for (const cle of new Set(chez ? [...l, chez] : l)) {
      const p = lue(cle);
      const avant = p.d.items.get(k);
      const ma = p.m[k];
      if (cle === chez) {
        p.d.items.set(k, { v: r.v, r: r.r ?? avant?.r ?? 0 });
        if (r.e) p.m[k] = r.e;
        else delete p.m[k];
      } else {
        p.d.items.delete(k);
        if (ailleurs) p.m[k] = ailleurs;
        else delete p.m[k];
      }
      const apres = p.d.items.get(k);
      if (texte(avant?.v) !== texte(apres?.v) || avant?.r !== apres?.r || !memeEntree(ma, p.m[k])) changees.add(cle);
    }
  }
  for (const cle of changees) {
    const p = /** @type {{ d: Decoupe, m: Marques }} */ (lues.get(cle));
    versions.set(cle, { t: recoudre(cle, p.d), m: p.m });
  }
  return [...changees];
}

/**
 * The marks without the deletion marks every device has seen: those older than the
 * earliest of the devices' last exchanges cannot meet an older copy any more.
 * @param {Marques} m @param {Tampon} horizon the earliest last exchange of the account's devices
 * @returns {Marques}
 */
export function oublierMarques(m, horizon) {
  // The marks as they are when none is that old: every write of a piece passes here.
  let vieille = false;
  for (const k in m) if (m[k].d && m[k].s < horizon) { vieille = true; break; }
  if (!vieille) return m;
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
 * Two values of one day of a map merged by key, down to the map's depth: the account's
 * value where both hold one.
 * @param {any} ici @param {any} compte @param {number} profondeur
 */
function unirJour(ici, compte, profondeur) {
  if (!estObjet(ici) || !estObjet(compte)) return compte;
  /** @type {Record<string, any>} */
  const out = { ...ici };
  for (const [k, v] of Object.entries(compte)) out[k] = profondeur > 1 && estObjet(v) && estObjet(ici[k]) ? { ...ici[k], ...v } : v;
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
 * differs keeps both texts, merged paragraph by paragraph: the account's first, then
 * this device's own paragraphs, introduced by `ligne` where both differ (each such day
 * is named in `conflits`). Settings and profile: the account's.
 * @param {Record<string, any>} ici this device's record @param {Record<string, any>} compte the account's
 * @param {{ ligne?: string, conflits?: Conflit[] }} [o]
 * @returns {Record<string, any>}
 */
export function fusionnerSansMarques(ici, compte, o = {}) {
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
      for (const [j, v] of Object.entries(b)) {
        if (!(j in a)) jours[j] = v;
        else if (k === 'journal' && typeof v === 'string' && typeof a[j] === 'string' && v !== a[j]) {
          const f = fusionnerTextes(null, v, a[j], o.ligne ?? ligneProvenance('', NaN));
          if (f.conflit) o.conflits?.push({ cle: `journal:${j.slice(0, 7)}`, k: j, jour: j, quoi: 'journal' });
          jours[j] = f.texte;
        } else jours[j] = unirJour(a[j], v, PAR_CLE[k] || 1);
      }
      out[k] = jours;
    } else out[k] = b;
  }
  return out;
}
