// One item as two versions hold it, into one: by field group for records (modele.js
// names the groups), key by key for maps, as text for a day's journal
// (paragraphes.js), whole for anything else; and the marks a local write leaves on one
// item. Every choice depends on the two versions alone, never on which comes first,
// so that the merge of pieces built on it (fusion.js) is commutative, associative and
// idempotent. Pure.

import { DECOUPE, collDe } from './pieces.js';
import { ORIGINE, lireTampon } from './horodateur.js';
import { GROUPES, PAR_CLE, isMap } from './modele.js';
import { fusionnerTextes, ligneProvenance } from './paragraphes.js';
import { parseKey, jourEtMois } from '../util.js';

/** @typedef {import('./horodateur.js').Tampon} Tampon */
/** @typedef {import('./fusion.js').Genre} Genre */
/** @typedef {import('./fusion.js').Item} Item */
/** @typedef {import('./fusion.js').Decoupe} Decoupe */

/**
 * One item's mark. `s`: the stamp of its last change (of its deletion once `d`); the
 * stamp of each of its groups is `g[group]`, else `b`, else `s`; `r` its place, for the
 * pieces whose text holds no ranks (the small collections). A deleted item's mark
 * keeps the JSON text of what it last held in `x`. In the maps merged by key, a key
 * named in `g` but absent from the value was taken out at that stamp.
 * @typedef {{ s: Tampon, d?: 1, r?: number, b?: Tampon, g?: Record<string, Tampon>, x?: string }} Entree
 */
/**
 * Something changed on both sides that the person should hear of: a day's journal kept
 * in both versions, or a group changed on both devices within a minute.
 * @typedef {{ cle: string, k: string, jour: string, quoi: 'journal' | 'groupe' }} Conflit
 */
/**
 * What a merge may be told. `bases`: a journal day's text as it last was on both sides
 * (null: none; undefined: not known, and the later text wins); `maintenant` stamps a
 * text merged from both; `nommer` names a device for the line that introduces the
 * other's version. `appareil` and `recent` find what this device changed since its
 * last exchange (changed within a minute on the other side too: told). `horizon`:
 * deletion marks older than it are dropped. `perime`: one side was away longer than the
 * horizon, so an item it alone holds, unchanged since `seuil`, was deleted meanwhile on
 * the other side whose marks are gone. `nettoyer`: what a journal text merged from both
 * goes through before it is kept, as every text typed in (the page's sanitiser).
 * @typedef {{
 *   bases?: (k: string) => string | null | undefined, maintenant?: () => Tampon, nommer?: (appareil: string) => string,
 *   appareil?: string, recent?: Tampon, horizon?: Tampon, perime?: { cote: 'local' | 'distant', seuil: Tampon },
 *   nettoyer?: (html: string) => string,
 * }} Options
 */

/** @param {string} cle @returns {string} the collection of a month piece, or "" */
const collection = (cle) => {
  const c = collDe(cle);
  return c && DECOUPE[c] ? c : '';
};

/** @param {unknown} v */
const texte = (v) => JSON.stringify(v);

/**
 * A value's JSON text with the keys of its objects in order: two values that differ only
 * in the order of their keys (one went through the backend, which keeps its own order)
 * read the same.
 * @param {unknown} v @returns {string}
 */
function canon(v) {
  if (v === null || typeof v !== 'object') return JSON.stringify(v) ?? 'null';
  if (Array.isArray(v)) return `[${v.map(canon).join(',')}]`;
  const o = /** @type {Record<string, unknown>} */ (v);
  return `{${Object.keys(o).sort().map((k) => `${JSON.stringify(k)}:${canon(o[k])}`).join(',')}}`;
}

/** @param {Record<string, Tampon> | undefined} a @param {Record<string, Tampon> | undefined} b */
function memesGroupes(a, b) {
  const ka = a ? Object.keys(a) : [];
  if (ka.length !== (b ? Object.keys(b).length : 0)) return false;
  for (const k of ka) if (/** @type {Record<string, Tampon>} */ (a)[k] !== b?.[k]) return false;
  return true;
}

/** @param {Entree | undefined} x @param {Entree | undefined} y whether two marks say the same */
export function memeEntree(x, y) {
  if (x === y) return true;
  if (!x || !y) return false;
  return x.s === y.s && (x.d || 0) === (y.d || 0) && x.r === y.r && x.b === y.b && x.x === y.x && memesGroupes(x.g, y.g);
}

/* ---------- how items merge ---------- */

/**
 * How the items of one piece merge: records by field group, maps key by key, the days
 * of a journal as text, anything else whole.
 * @typedef {{ sorte: 'fiche', groupes: Readonly<Record<string, readonly string[]>> } | { sorte: 'carte', profondeur: number } | { sorte: 'texte' } | { sorte: 'valeur' }} Regle
 */

/**
 * @param {string} cle @param {Genre} genre @param {boolean} jours
 * @param {(Decoupe | null | undefined)[]} decoupes the sides, to tell a list of records from a list of names
 * @returns {Regle}
 */
export function regleDe(cle, genre, jours, decoupes = []) {
  const coll = collection(cle);
  if (genre === 'mois') {
    if (!jours) return { sorte: 'fiche', groupes: GROUPES[coll] || {} };
    if (PAR_CLE[coll]) return { sorte: 'carte', profondeur: PAR_CLE[coll] };
    return coll === 'journal' ? { sorte: 'texte' } : { sorte: 'valeur' };
  }
  const champ = cle.startsWith('champ:') ? cle.slice(6) : '';
  if (genre === 'liste') {
    const fiches = decoupes.some((d) => d && [...d.items.values()].some((x) => isMap(x.v)));
    return fiches ? { sorte: 'fiche', groupes: GROUPES[champ] || {} } : { sorte: 'valeur' };
  }
  return champ ? { sorte: 'carte', profondeur: PAR_CLE[champ] || 1 } : { sorte: 'valeur' };
}

/**
 * One side of one item: its value and rank when it is there, its mark.
 * @typedef {{ v?: any, r?: number, e?: Entree }} Cote
 */
/**
 * What a merge of items carries along: its options, what it found to tell, the piece,
 * whether the piece is a small collection (its items' places are in the marks).
 * @typedef {{ o: Options, conflits: Conflit[], cle: string, liste: boolean }} Contexte
 */

/** @param {Entree | undefined} e @param {string} n @returns {Tampon} a group's stamp */
function tamponGroupe(e, n) {
  if (!e) return ORIGINE;
  if (e.g && Object.hasOwn(e.g, n)) return e.g[n];
  return e.b ?? e.s;
}

/** @param {Cote} c @returns {{ val: any, r: number | undefined } | null} what a side holds: its value, or what its deletion kept */
function donneeDe(c) {
  if (c.v !== undefined) return { val: c.v, r: c.r };
  if (typeof c.e?.x !== 'string') return null;
  try { return { val: JSON.parse(c.e.x), r: c.e.r }; } catch { return null; }
}

/** @param {Regle} regle @param {string} n @returns {readonly string[]} */
const champsGroupe = (regle, n) => (n.startsWith('+') ? [n.slice(1)] : /** @type {any} */ (regle).groupes[n]);

/**
 * The groups an item has: those of its kind, then one for each other field any side
 * holds; its place in the small collections; and, for a record of a collection kept by
 * month, the piece it lies in (`@`, stamped when it moves to another: what the move
 * changed of it may be nothing else).
 * @param {Regle} regle @param {({ val: any } | null)[]} donnees @param {boolean} liste
 */
function nomsGroupes(regle, donnees, liste) {
  const place = liste ? ['#'] : [];
  if (regle.sorte !== 'fiche') return ['v', ...place];
  if (!liste) place.push('@');
  const connus = new Set(Object.values(regle.groupes).flat());
  /** @type {Set<string>} */
  const autres = new Set();
  for (const d of donnees) if (d && isMap(d.val)) for (const f of Object.keys(d.val)) if (f !== 'id' && !connus.has(f)) autres.add(`+${f}`);
  return [...Object.keys(regle.groupes), ...[...autres].sort(), ...place];
}

/** @param {Regle} regle @param {string} n @param {{ val: any, r: number | undefined }} d @returns {string} what one group holds */
function projection(regle, n, d) {
  if (n === '#') return String(d.r);
  if (n === '@') return '';
  if (regle.sorte !== 'fiche' || !isMap(d.val)) return canon(d.val);
  return canon(champsGroupe(regle, n).map((f) => (Object.hasOwn(d.val, f) ? [d.val[f]] : 0)));
}

/**
 * The stamps of an item's groups written compactly and always the same way: the most
 * common stamp as `b` (left out when it is the item's own), the others in `g`.
 * @param {Map<string, Tampon>} tampons @param {Tampon} s the item's stamp
 * @param {Set<string>} [toujours] groups written in `g` whatever their stamp (keys taken out)
 * @returns {{ b?: Tampon, g?: Record<string, Tampon> }}
 */
function groupesCodes(tampons, s, toujours) {
  /** @type {Map<Tampon, number>} */
  const compte = new Map();
  for (const [n, t] of tampons) if (!toujours?.has(n)) compte.set(t, (compte.get(t) || 0) + 1);
  let b = s;
  let nb = -1;
  for (const [t, n] of compte) if (n > nb || (n === nb && t > b)) { b = t; nb = n; }
  /** @type {{ b?: Tampon, g?: Record<string, Tampon> }} */
  const out = {};
  if (b !== s) out.b = b;
  /** @type {Record<string, Tampon>} */
  const g = {};
  let n = 0;
  for (const k of [...tampons.keys()].sort()) {
    const t = /** @type {Tampon} */ (tampons.get(k));
    if (t !== b || toujours?.has(k)) { g[k] = t; n++; }
  }
  if (n) out.g = g;
  return out;
}

/** @param {Map<string, Tampon>} tampons @returns {Tampon} */
const plusTard = (tampons) => { let s = ORIGINE; for (const t of tampons.values()) if (t > s) s = t; return s; };

/** @param {Cote} c */
export const tamponCote = (c) => c.e?.s ?? ORIGINE;

/** @param {Cote} a @param {Cote} b the side whose item is the later, the same whichever comes first */
function principal(a, b) {
  const sa = tamponCote(a);
  const sb = tamponCote(b);
  if (sa !== sb) return sa > sb ? a : b;
  return texte(a.v ?? a.e?.x ?? null) + (a.r ?? '') >= texte(b.v ?? b.e?.x ?? null) + (b.r ?? '') ? a : b;
}

/** @param {Cote} a @param {Cote} b */
const pareilCote = (a, b) => a.r === b.r && memeEntree(a.e, b.e) && texte(a.v) === texte(b.v);

/**
 * Two sides of one item into one.
 * @param {Regle} regle @param {string} k @param {Cote} a the local side @param {Cote} b @param {Contexte} ctx
 * @returns {Cote}
 */
export function fusionItem(regle, k, a, b, ctx) {
  // An item absent without a mark was never seen there: it deletes nothing.
  if (a.v === undefined && !a.e) return b;
  if (b.v === undefined && !b.e) return a;
  if (pareilCote(a, b)) return a;
  if (regle.sorte === 'carte') {
    const objets = [a, b].every((c) => c.v === undefined || isMap(c.v));
    return objets ? fusionCarte(regle.profondeur, k, a, b, ctx) : fusionGroupes({ sorte: 'valeur' }, k, a, b, ctx);
  }
  if (regle.sorte === 'texte' && ctx.o.bases && typeof a.v === 'string' && typeof b.v === 'string') {
    const j = fusionJournal(k, a, b, ctx);
    if (j) return j;
  }
  return fusionGroupes(regle, k, a, b, ctx);
}

/**
 * An item by its groups: each group from the side that changed it later; alive unless
 * deleted after its latest change. A deletion's stamp is always later than all its
 * device knew of the item: the same stamp on a copy and on a deletion mark is an item
 * that moved to another piece, marked where it left, and lives.
 * @param {Regle} regle @param {string} k @param {Cote} a @param {Cote} b @param {Contexte} ctx @returns {Cote}
 */
function fusionGroupes(regle, k, a, b, ctx) {
  const cotes = [a, b];
  const donnees = cotes.map(donneeDe);
  const noms = nomsGroupes(regle, donnees, ctx.liste);
  const vivants = cotes.filter((c) => c.v !== undefined);
  let L = ORIGINE;
  for (const c of vivants) if (tamponCote(c) > L) L = tamponCote(c);
  /** @type {Tampon | undefined} */
  let D;
  for (const c of cotes) if (c.v === undefined && c.e && (D === undefined || c.e.s > D)) D = c.e.s;
  const vit = vivants.length > 0 && (D === undefined || L >= D);
  const porteurs = [0, 1].filter((i) => donnees[i]);
  /** @type {Map<string, number>} */
  const gagnants = new Map();
  /** @type {Map<string, Tampon>} */
  const tampons = new Map();
  /** @type {Map<string, string>[]} */
  const projections = [new Map(), new Map()];
  for (const n of noms) {
    let best = -1;
    let bs = ORIGINE;
    let bp = '';
    for (const i of porteurs) {
      const s = tamponGroupe(cotes[i].e, n);
      const p = projection(regle, n, /** @type {any} */ (donnees[i]));
      projections[i].set(n, p);
      const mieux = best < 0 || s > bs || (s === bs && (p > bp || (p === bp && texte(donnees[i]?.val) > texte(donnees[best]?.val))));
      if (mieux) { best = i; bs = s; bp = p; }
    }
    gagnants.set(n, best);
    tampons.set(n, bs);
  }
  if (vit && ctx.o.recent !== undefined && a.v !== undefined && b.v !== undefined) signalerProches(noms, [a, b], projections, k, ctx);
  const prem = principal(a, b);
  const ip = donnees[prem === a ? 0 : 1] ? (prem === a ? 0 : 1) : (prem === a ? 1 : 0);
  const valeur = porteurs.length ? composer(regle, noms, gagnants, donnees, porteurs, ip) : undefined;
  const rang = ctx.liste && gagnants.get('#') !== undefined && gagnants.get('#') >= 0
    ? donnees[/** @type {number} */ (gagnants.get('#'))]?.r
    : (donneeDe(prem) || donneeDe(prem === a ? b : a))?.r;
  if (vit) {
    const s = plusTard(tampons);
    if (s === ORIGINE && !ctx.liste) return { v: valeur, r: rang };
    return { v: valeur, r: rang, e: { s, ...groupesCodes(tampons, s), ...(ctx.liste ? { r: rang } : {}) } };
  }
  const mort = /** @type {Tampon} */ (D);
  if (valeur === undefined) return { e: { s: mort, d: 1 } };
  return { e: { s: mort, d: 1, x: JSON.stringify(valeur), ...groupesCodes(tampons, mort), ...(ctx.liste && rang !== undefined ? { r: rang } : {}) } };
}

/**
 * Keys in the order of the later version, the others each put before the first key
 * that comes after it in the kind's own order: whichever versions meet first, the
 * same keys come out in the same order.
 * @param {string[]} premiers the later version's keys @param {string[]} cles every key kept
 * @param {(a: string, b: string) => number} avant the kind's own order
 */
function ordonner(premiers, cles, avant) {
  const gardees = new Set(cles);
  const suite = premiers.filter((k) => gardees.delete(k));
  for (const k of [...gardees].sort(avant)) {
    const i = suite.findIndex((x) => avant(x, k) > 0);
    if (i < 0) suite.push(k);
    else suite.splice(i, 0, k);
  }
  return suite;
}

/** @param {string} a @param {string} b */
const parNom = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/** @param {Regle} regle @returns {(a: string, b: string) => number} the order of a kind's fields */
function ordreChamps(regle) {
  const rang = new Map([['id', -1]]);
  if (regle.sorte === 'fiche') Object.values(regle.groupes).flat().forEach((f, i) => { if (!rang.has(f)) rang.set(f, i); });
  return (a, b) => {
    const ra = rang.get(a) ?? Infinity;
    const rb = rang.get(b) ?? Infinity;
    return ra !== rb ? (ra < rb ? -1 : 1) : parNom(a, b);
  };
}

/**
 * The item's value from each group's winner, its fields in the later version's order.
 * @param {Regle} regle @param {string[]} noms @param {Map<string, number>} gagnants
 * @param {({ val: any, r: number | undefined } | null)[]} donnees @param {number[]} porteurs @param {number} prem the later side
 */
function composer(regle, noms, gagnants, donnees, porteurs, prem) {
  if (regle.sorte !== 'fiche') return /** @type {any} */ (donnees[/** @type {number} */ (gagnants.get('v'))]).val;
  /** @type {Record<string, any>} */
  const champs = {};
  const id = porteurs.map((i) => donnees[i]?.val?.id).find((x) => x !== undefined);
  if (id !== undefined) champs.id = id;
  for (const n of noms) {
    if (n === '#' || n === '@') continue;
    const src = donnees[/** @type {number} */ (gagnants.get(n))]?.val;
    if (!isMap(src)) continue;
    for (const f of champsGroupe(regle, n)) if (Object.hasOwn(src, f)) champs[f] = src[f];
  }
  const premiers = isMap(donnees[prem]?.val) ? Object.keys(donnees[prem]?.val) : [];
  /** @type {Record<string, any>} */
  const v = {};
  for (const f of ordonner(premiers, Object.keys(champs), ordreChamps(regle))) v[f] = champs[f];
  return v;
}

/**
 * A group this device changed since its last exchange, changed on another device
 * within a minute of it: the later stays, and the person is told.
 * @param {string[]} noms @param {Cote[]} cotes
 * @param {Map<string, string>[]} projections @param {string} k @param {Contexte} ctx
 */
function signalerProches(noms, cotes, projections, k, ctx) {
  for (const n of noms) {
    if (n === '#' || n === '@' || projections[0].get(n) === projections[1].get(n)) continue;
    const [ta, tb] = cotes.map((c) => lireTampon(tamponGroupe(c.e, n)));
    if (!ta || !tb || ta.appareil !== ctx.o.appareil || tb.appareil === ctx.o.appareil) continue;
    if (tamponGroupe(cotes[0].e, n) <= /** @type {Tampon} */ (ctx.o.recent)) continue;
    if (Math.abs(ta.ms - tb.ms) >= 60000) continue;
    ctx.conflits.push({ cle: ctx.cle, k, jour: jourDe(ctx.cle, k, cotes[1].v ?? cotes[0].v), quoi: 'groupe' });
    return;
  }
}

/**
 * The day an item belongs to, for the link of a notice.
 * @param {string} cle @param {string} k @param {any} v
 */
export function jourDe(cle, k, v) {
  if (/^\d{4}-\d{2}-\d{2}$/.test(k)) return k;
  for (const f of ['date', 'debut', 'due', 'reviewDate', 'createdAt', 'takenAt']) if (isMap(v) && typeof v[f] === 'string' && /^\d{4}-\d{2}-\d{2}/.test(v[f])) return v[f].slice(0, 10);
  return cle.startsWith('journal:') || cle.startsWith('tlog:') || cle.startsWith('routineLog:') ? k : '';
}

/**
 * A day's journal changed on both sides since the text both last had: merged as text,
 * a new change of this device. Null when the later text simply wins (no base known).
 * @param {string} k @param {Cote} a @param {Cote} b @param {Contexte} ctx @returns {Cote | null}
 */
function fusionJournal(k, a, b, ctx) {
  const base = /** @type {NonNullable<Options['bases']>} */ (ctx.o.bases)(k);
  if (base === undefined) return null;
  if (a.v === base) return b;
  if (b.v === base) return a;
  if (!ctx.o.maintenant) return null;
  const [p, q] = principal(a, b) === b ? [a, b] : [b, a];
  const t = lireTampon(q.e?.s);
  const ligne = ligneProvenance(t ? ctx.o.nommer?.(t.appareil) || '' : '', t ? t.ms : NaN);
  const f = fusionnerTextes(base, p.v, q.v, ligne);
  if (f.conflit) ctx.conflits.push({ cle: ctx.cle, k, jour: k, quoi: 'journal' });
  return { v: ctx.o.nettoyer ? ctx.o.nettoyer(f.texte) : f.texte, r: q.r ?? p.r, e: { s: ctx.o.maintenant() } };
}

/* ---------- maps merged key by key ---------- */

const SEP = '\t';

/**
 * A map's keys down to its depth, each with its value; an empty inner map is a key of its own.
 * @param {Record<string, any>} v @param {number} profondeur @returns {Map<string, any>}
 */
function aplatir(v, profondeur) {
  /** @type {Map<string, any>} */
  const out = new Map();
  for (const [k, x] of Object.entries(v)) {
    if (profondeur > 1 && isMap(x) && Object.keys(x).length) for (const [k2, y] of Object.entries(x)) out.set(`${k}${SEP}${k2}`, y);
    else out.set(k, x);
  }
  return out;
}

/** @param {[string, any][]} feuilles in order @returns {Record<string, any>} */
function deplier(feuilles) {
  /** @type {Record<string, any>} */
  const out = {};
  for (const [p, x] of feuilles) {
    const i = p.indexOf(SEP);
    if (i < 0) {
      if (isMap(x) && !Object.keys(x).length && isMap(out[p])) continue;
      out[p] = x;
    } else {
      const k = p.slice(0, i);
      if (!isMap(out[k])) out[k] = {};
      out[k][p.slice(i + 1)] = x;
    }
  }
  return out;
}

/**
 * A map by its keys: each key from the side that set or took it out later (at the same
 * stamp, taken out). A key is taken out only where a side says so: a key a side never
 * had is none of its business.
 * @param {number} profondeur @param {string} k @param {Cote} a @param {Cote} b @param {Contexte} ctx @returns {Cote}
 */
function fusionCarte(profondeur, k, a, b, ctx) {
  /** @typedef {{ s: Tampon, p: string | null, x: any, i: number }} Registre */
  /** @type {Map<string, Registre>} */
  const regs = new Map();
  /** @type {Map<string, any>[]} */
  const feuilles = [a, b].map((c) => (c.v !== undefined ? aplatir(c.v, profondeur) : new Map()));
  /** @param {string} p @param {Registre} r */
  const proposer = (p, r) => {
    const c = regs.get(p);
    if (!c || r.s > c.s || (r.s === c.s && (c.p !== null && (r.p === null || r.p > c.p || (r.p === c.p && texte(r.x) > texte(c.x)))))) regs.set(p, r);
  };
  /** @type {Tampon | null} */
  let plancher = null;
  [a, b].forEach((c, i) => {
    for (const [p, x] of feuilles[i]) proposer(p, { s: tamponGroupe(c.e, p), p: canon(x), x, i });
    if (c.e?.g) for (const [p, s] of Object.entries(c.e.g)) if (!feuilles[i].has(p)) proposer(p, { s, p: null, x: undefined, i });
    // A day deleted whole by a version that did not say which keys it held.
    if (c.v === undefined && c.e?.d && !c.e.g && (plancher === null || c.e.s > plancher)) plancher = c.e.s;
  });
  if (plancher !== null) for (const [p, r] of regs) if (r.p !== null && r.s < /** @type {Tampon} */ (plancher)) regs.set(p, { s: /** @type {Tampon} */ (plancher), p: null, x: undefined, i: -1 });
  /** @type {[string, Registre][]} */
  const presents = [...regs].filter(([, r]) => r.p !== null);
  if (ctx.o.recent !== undefined && a.v !== undefined && b.v !== undefined) signalerCles(feuilles, [a, b], k, ctx);
  /** @type {Map<string, Tampon>} */
  const tampons = new Map();
  /** @type {Set<string>} */
  const otees = new Set();
  for (const [p, r] of regs) {
    if (r.p === null && ctx.o.horizon !== undefined && r.s < ctx.o.horizon) continue;
    tampons.set(p, r.s);
    if (r.p === null) otees.add(p);
  }
  const s = plusTard(tampons);
  const prem = principal(a, b);
  const rang = prem.v !== undefined ? prem.r : (prem === a ? b : a).r;
  if (!presents.length) {
    // A map kept empty (a day's routines all taken out): nothing to merge key by key,
    // the later of the two.
    if (!regs.size && [a, b].some((c) => isMap(c.v))) return principal(a, b);
    if (!tampons.size) return s === ORIGINE ? {} : { e: { s, d: 1 } };
    return { e: { s, d: 1, ...groupesCodes(tampons, s, otees) } };
  }
  // The keys in the later version's order, the others in place by name.
  const ip = prem.v !== undefined ? (prem === a ? 0 : 1) : (prem === a ? 1 : 0);
  const ordre = ordonner([...feuilles[ip].keys()], presents.map(([p]) => p), parNom);
  const parCle = new Map(presents);
  const valeur = deplier(ordre.map((p) => [p, /** @type {any} */ (parCle.get(p)).x]));
  if (s === ORIGINE) return { v: valeur, r: rang };
  return { v: valeur, r: rang, e: { s, ...groupesCodes(tampons, s, otees) } };
}

/**
 * A key this device set since its last exchange, set otherwise on another device
 * within a minute: told, like a group.
 * @param {Map<string, any>[]} feuilles @param {Cote[]} cotes @param {string} k @param {Contexte} ctx
 */
function signalerCles(feuilles, cotes, k, ctx) {
  for (const [p, x] of feuilles[0]) {
    if (!feuilles[1].has(p) || canon(feuilles[1].get(p)) === canon(x)) continue;
    const sa = tamponGroupe(cotes[0].e, p);
    const [ta, tb] = [sa, tamponGroupe(cotes[1].e, p)].map(lireTampon);
    if (!ta || !tb || ta.appareil !== ctx.o.appareil || tb.appareil === ctx.o.appareil || sa <= /** @type {Tampon} */ (ctx.o.recent)) continue;
    if (Math.abs(ta.ms - tb.ms) >= 60000) continue;
    ctx.conflits.push({ cle: ctx.cle, k, jour: jourDe(ctx.cle, k, cotes[0].v), quoi: 'groupe' });
    return;
  }
}

/* ---------- local writes ---------- */

/**
 * An item's mark after a local write changed it, or null when nothing of it changed:
 * the groups (or keys) that changed get the new stamp, the others keep theirs.
 * @param {Regle} regle @param {{ v: any, r?: number, e?: Entree }} avant @param {{ v: any, r?: number }} apres
 * @param {boolean} liste @param {() => Tampon} maintenant @param {boolean} deplace it comes from another piece
 * @returns {Entree | null}
 */
export function restamper(regle, avant, apres, liste, maintenant, deplace) {
  const e = avant.e?.d ? undefined : avant.e;
  if (regle.sorte === 'carte' && isMap(avant.v) && isMap(apres.v)) {
    const fa = aplatir(avant.v, regle.profondeur);
    const fb = aplatir(apres.v, regle.profondeur);
    /** @type {Map<string, Tampon>} */
    const tampons = new Map();
    /** @type {Set<string>} */
    const otees = new Set();
    let change = false;
    for (const [p, x] of fb) {
      if (fa.has(p) && canon(fa.get(p)) === canon(x)) tampons.set(p, tamponGroupe(e, p));
      else { tampons.set(p, maintenant()); change = true; }
    }
    for (const p of fa.keys()) if (!fb.has(p)) { tampons.set(p, maintenant()); otees.add(p); change = true; }
    // Keys taken out before stay taken out (a day emptied, then set again).
    for (const [p, s] of Object.entries(avant.e?.g || {})) if (!fa.has(p) && !fb.has(p)) { tampons.set(p, s); otees.add(p); }
    if (!change) return null;
    const s = plusTard(tampons);
    return { s, ...groupesCodes(tampons, s, otees) };
  }
  const da = { val: avant.v, r: avant.r };
  const db = { val: apres.v, r: apres.r };
  const noms = nomsGroupes(regle, [da, db], liste);
  /** @type {Map<string, Tampon>} */
  const tampons = new Map();
  let change = false;
  for (const n of noms) {
    if (n === '@' ? !deplace : projection(regle, n, da) === projection(regle, n, db)) tampons.set(n, tamponGroupe(e, n));
    else { tampons.set(n, maintenant()); change = true; }
  }
  if (!change) return null;
  const s = plusTard(tampons);
  return { s, ...groupesCodes(tampons, s), ...(liste ? { r: apres.r } : {}) };
}

/**
 * The mark of an item a local write took out: when, and what it held with the stamps of
 * its groups (a map's keys, each taken out).
 * @param {Regle} regle @param {Item} y @param {Entree | undefined} e @param {Tampon} s @param {boolean} liste @returns {Entree}
 */
export function enterrer(regle, y, e, s, liste) {
  if (e?.d) return { ...e, s: s > e.s ? s : e.s };
  if (regle.sorte === 'carte' && isMap(y.v)) {
    /** @type {Map<string, Tampon>} */
    const tampons = new Map();
    for (const p of aplatir(y.v, regle.profondeur).keys()) tampons.set(p, s);
    for (const [p, t] of Object.entries(e?.g || {})) if (!tampons.has(p)) tampons.set(p, t);
    return { s, d: 1, ...groupesCodes(tampons, s, new Set(tampons.keys())) };
  }
  const noms = nomsGroupes(regle, [{ val: y.v }], liste);
  /** @type {Map<string, Tampon>} */
  const tampons = new Map(noms.map((n) => [n, tamponGroupe(e, n)]));
  return { s, d: 1, x: JSON.stringify(y.v), ...groupesCodes(tampons, s), ...(liste ? { r: y.r } : {}) };
}

/**
 * What the person is told of what merges kept from both sides, once, linked to the
 * first day concerned: a day's journal kept in both versions, or something changed on
 * both devices within a minute (the later change stays).
 * @param {Conflit[]} conflits @returns {{ texte: string, jour: string } | null}
 */
export function avisConflits(conflits) {
  if (!conflits.length) return null;
  const journaux = conflits.filter((c) => c.quoi === 'journal');
  const premier = journaux[0] || conflits[0];
  const date = /^\d{4}-\d{2}-\d{2}$/.test(premier.jour) ? parseKey(premier.jour) : null;
  const quand = date ? ` du ${jourEtMois(date)}` : '';
  const autres = new Set(conflits.map((c) => `${c.quoi}\n${c.cle}\n${c.k}`)).size - 1;
  const suite = autres > 0 ? ` (et ${autres} autre${autres > 1 ? 's' : ''})` : '';
  const texte = premier.quoi === 'journal'
    ? `Journal${quand} écrit sur deux appareils à la fois : les deux versions sont gardées, l’une après l’autre${suite}.`
    : `Modifié sur deux appareils à moins d’une minute d’écart${quand ? ` (${quand.slice(4)})` : ''} : la modification la plus récente est gardée${suite}.`;
  return { texte, jour: premier.jour };
}
