// Restore points: copies of the record taken at rest, kept in a database of their own
// (`kavelo-historique`), never in the record nor in its exports or backups. A point is
// the list of the record's pieces, each named by the digest of its text; a text is
// stored once, compressed, whatever the number of points holding it, so that a day's
// point costs only the months that changed since the last one. The same database
// keeps the trash (corbeille.js).

import { dkey } from '../util.js';
import { assembler, DECOUPE, collDe, ouvrirBase } from './pieces.js';
// The pieces a point is taken of, as the storage engine gives them.
export { piecesActuelles } from './persistance.js';

/** @typedef {import('./modele.js').Db} Db */

/**
 * @typedef {'jour' | 'mois' | 'import' | 'sauvegarde' | 'effacement' | 'fusion' | 'retour'} Raison
 * why a point was taken: a day of use, the month's first, or just before a replacement
 */

/**
 * @typedef {object} Point
 * @property {string} id
 * @property {string} quand ISO instant
 * @property {string} jour the local day it was taken
 * @property {Raison} raison
 * @property {Record<string, string>} pieces piece key → digest of its text
 */

/**
 * Where points, their texts and the trash live: three stores of values by key.
 * `ecrire` applies every change in one transaction (a null value removes the key).
 * @typedef {object} Coffre
 * @property {(magasin: Magasin) => Promise<[string, any][]>} tout
 * @property {(magasin: Magasin, cles: string[]) => Promise<Map<string, any>>} lire
 * @property {(magasin: Magasin) => Promise<string[]>} cles
 * @property {(changes: [Magasin, string, any][]) => Promise<void>} ecrire
 */
/** @typedef {'textes' | 'points' | 'corbeille'} Magasin */

const MAGASINS = /** @type {Magasin[]} */ (['textes', 'points', 'corbeille']);

/** The labels the settings dialog shows for each reason. */
export const RAISONS = /** @type {Record<Raison, string>} */ ({
  jour: 'Point du jour',
  mois: 'Point du mois',
  import: 'Avant un import',
  sauvegarde: 'Avant une restauration de la sauvegarde',
  effacement: 'Avant un effacement',
  fusion: 'Avant une synchronisation',
  retour: 'Avant un retour en arrière',
});

const JOUR_MS = 86400000;
/** Days a point of the day (or before a replacement) is kept; months a month's point is. */
export const GARDE_JOURS = 30;
export const GARDE_MOIS = 24;

/* ---------- storage ---------- */

/**
 * A coffre in memory, recording the keys each transaction wrote, for Node and tests.
 * @returns {Coffre & { magasins: Record<Magasin, Map<string, any>>, transactions: [Magasin, string][][] }}
 */
export function memoireCoffre() {
  const magasins = /** @type {Record<Magasin, Map<string, any>>} */ (Object.fromEntries(MAGASINS.map((m) => [m, new Map()])));
  /** @type {[Magasin, string][][]} */
  const transactions = [];
  return {
    magasins,
    transactions,
    tout: async (m) => [...magasins[m]],
    lire: async (m, cles) => new Map(cles.filter((k) => magasins[m].has(k)).map((k) => [k, magasins[m].get(k)])),
    cles: async (m) => [...magasins[m].keys()],
    async ecrire(changes) {
      for (const [m, k, v] of changes) {
        if (v === null) magasins[m].delete(k);
        else magasins[m].set(k, v);
      }
      transactions.push(changes.map(([m, k]) => [m, k]));
    },
  };
}

/** @param {string} [nom] @returns {Coffre} */
export function idbCoffre(nom = 'kavelo-historique') {
  /** @type {Promise<IDBDatabase> | undefined} */
  let ouverture;
  const base = () => (ouverture ||= ouvrirBase(nom, MAGASINS));
  /**
   * @template T
   * @param {Magasin[]} ms @param {IDBTransactionMode} mode
   * @param {(st: (m: Magasin) => IDBObjectStore) => () => T} faire
   * @returns {Promise<T>}
   */
  const tx = async (ms, mode, faire) => {
    const d = await base();
    return new Promise((ok, ko) => {
      const t = d.transaction(ms, mode);
      const fin = faire((m) => t.objectStore(m));
      t.oncomplete = () => ok(fin());
      t.onabort = () => ko(t.error || new Error('écriture annulée'));
    });
  };
  return {
    tout: (m) => tx([m], 'readonly', (st) => {
      const ks = st(m).getAllKeys();
      const vs = st(m).getAll();
      return () => ks.result.map((k, i) => /** @type {[string, any]} */ ([String(k), vs.result[i]]));
    }),
    lire: (m, cles) => tx([m], 'readonly', (st) => {
      const out = new Map();
      for (const k of cles) {
        const g = st(m).get(k);
        g.onsuccess = () => { if (g.result !== undefined) out.set(k, g.result); };
      }
      return () => out;
    }),
    cles: (m) => tx([m], 'readonly', (st) => {
      const r = st(m).getAllKeys();
      return () => r.result.map(String);
    }),
    ecrire: (changes) => tx([...new Set(changes.map((c) => c[0]))], 'readwrite', (st) => {
      for (const [m, k, v] of changes) {
        if (v === null) st(m).delete(k);
        else st(m).put(v, k);
      }
      return () => undefined;
    }),
  };
}

/** @type {Coffre | null} */
let coffreCourant = null;
/** The coffre of this page: IndexedDB where there is one, memory otherwise. */
export function coffre() {
  return (coffreCourant ||= typeof indexedDB === 'undefined' ? memoireCoffre() : idbCoffre());
}
/** @param {Coffre} c another coffre (tests) */
export function utiliserCoffre(c) {
  coffreCourant = c;
  digests.clear();
}

/* ---------- texts: digests and compression ---------- */

/** @param {string} texte @returns {Promise<string>} */
export async function digest(texte) {
  const h = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(texte)));
  let s = '';
  for (const o of h) s += o.toString(16).padStart(2, '0');
  return s;
}

/** @param {string} texte @returns {Promise<Uint8Array>} */
export async function compresser(texte) {
  const flux = new Blob([texte]).stream().pipeThrough(new CompressionStream('gzip'));
  return new Uint8Array(await new Response(flux).arrayBuffer());
}

/** @param {Uint8Array | string} v @returns {Promise<string>} */
export async function decompresser(v) {
  if (typeof v === 'string') return v;
  const flux = new Blob([/** @type {any} */ (v)]).stream().pipeThrough(new DecompressionStream('gzip'));
  return new Response(flux).text();
}

/** @param {Uint8Array | string} v stored bytes */
const octets = (v) => (typeof v === 'string' ? v.length : v.byteLength);

/**
 * Each piece's digest, kept with the very text it was computed from: a piece whose
 * text is the same string as last time costs a comparison, not a hash.
 * @type {Map<string, { t: string, d: string }>}
 */
const digests = new Map();

/** @param {Map<string, string | null>} textes @returns {Promise<Map<string, string>>} piece key → digest */
export async function digestsDe(textes) {
  /** @type {Map<string, string>} */
  const out = new Map();
  for (const [k, t] of textes) {
    if (t === null) continue;
    const c = digests.get(k);
    if (c && c.t === t) { out.set(k, c.d); continue; }
    const d = await digest(t);
    digests.set(k, { t, d });
    out.set(k, d);
  }
  return out;
}

/* ---------- points ---------- */

/** @param {string} quand @returns {string} */
const moisDeQuand = (quand) => quand.slice(0, 7);

/**
 * Whether a point is still kept at `maintenant`: a month's point for 24 months, every
 * other for 30 days.
 * @param {Point} p @param {Date} maintenant
 */
export function garde(p, maintenant) {
  const t = Date.parse(p.quand);
  if (p.raison === 'mois') {
    const [a, m] = p.jour.split('-').map(Number);
    return (maintenant.getFullYear() - a) * 12 + (maintenant.getMonth() + 1 - m) < GARDE_MOIS;
  }
  return maintenant.getTime() - t < GARDE_JOURS * JOUR_MS;
}

/**
 * The reason of today's automatic point, or null when today has one already: the
 * month's first point of use is the month's.
 * @param {Point[]} points @param {string} jour
 * @returns {Raison | null}
 */
export function raisonDuJour(points, jour) {
  const auto = points.filter((p) => p.raison === 'jour' || p.raison === 'mois');
  if (auto.some((p) => p.jour === jour)) return null;
  return auto.some((p) => p.raison === 'mois' && moisDeQuand(p.jour) === moisDeQuand(jour)) ? 'jour' : 'mois';
}

/**
 * Stores a point of these pieces: the texts not stored yet, compressed, and the point,
 * in one transaction; then forgets the points past their time and the texts no point
 * holds any more.
 * @param {Coffre} c @param {Map<string, string | null>} textes the record's pieces as stored
 * @param {Raison} raison @param {Date} [maintenant]
 * @returns {Promise<Point>}
 */
export async function prendrePoint(c, textes, raison, maintenant = new Date()) {
  const ds = await digestsDe(textes);
  const connus = new Set(await c.cles('textes'));
  /** @type {[Magasin, string, any][]} */
  const changes = [];
  const parDigest = new Map([...ds].map(([k, d]) => [d, k]));
  for (const [d, k] of parDigest) {
    if (connus.has(d)) continue;
    changes.push(['textes', d, await compresser(/** @type {string} */ (textes.get(k)))]);
  }
  /** @type {Point} */
  const p = {
    id: `${maintenant.toISOString()}-${Math.random().toString(36).slice(2, 8)}`,
    quand: maintenant.toISOString(),
    jour: dkey(maintenant),
    raison,
    pieces: Object.fromEntries(ds),
  };
  changes.push(['points', p.id, p]);
  await c.ecrire(changes);
  await purger(c, maintenant);
  return p;
}

/**
 * Forgets the points past their time, and the texts that no point holds any more.
 * @param {Coffre} c @param {Date} [maintenant]
 */
export async function purger(c, maintenant = new Date()) {
  const points = (await c.tout('points')).map((x) => /** @type {Point} */ (x[1]));
  const partis = points.filter((p) => !garde(p, maintenant));
  if (!partis.length) return;
  const tenus = new Set();
  for (const p of points) if (garde(p, maintenant)) for (const d of Object.values(p.pieces)) tenus.add(d);
  /** @type {[Magasin, string, any][]} */
  const changes = partis.map((p) => /** @type {[Magasin, string, any]} */ (['points', p.id, null]));
  for (const d of await c.cles('textes')) if (!tenus.has(d)) changes.push(['textes', d, null]);
  await c.ecrire(changes);
}

/** @param {Coffre} c @returns {Promise<Point[]>} newest first */
export async function listerPoints(c) {
  return (await c.tout('points')).map((x) => /** @type {Point} */ (x[1])).sort((a, b) => (a.quand < b.quand ? 1 : -1));
}

/**
 * The bytes the points take: each stored text once, and the points' lists.
 * @param {Coffre} c
 */
export async function espacePoints(c) {
  let n = 0;
  for (const [, v] of await c.tout('textes')) n += octets(v);
  for (const [, p] of await c.tout('points')) n += JSON.stringify(p).length;
  return n;
}

/**
 * The texts of a point's pieces. Those given in `deja` (digest → text) are taken as
 * they are, and so are the pieces of `present` whose text has the same digest: only
 * the months that differ are read and uncompressed.
 * @param {Coffre} c @param {Point} p @param {Map<string, string>} [deja]
 * @param {Map<string, string | null> | null} [present] the record's pieces now
 * @returns {Promise<Map<string, string>>} piece key → text
 */
export async function textesDuPoint(c, p, deja = new Map(), present = null) {
  if (present) {
    for (const [k, d] of await digestsDe(present)) if (p.pieces[k] === d) deja.set(d, /** @type {string} */ (present.get(k)));
  }
  const manquants = [...new Set(Object.values(p.pieces))].filter((d) => !deja.has(d));
  const lus = await c.lire('textes', manquants);
  /** @type {Map<string, string>} */
  const out = new Map();
  for (const [k, d] of Object.entries(p.pieces)) {
    const t = deja.get(d) ?? (lus.has(d) ? await decompresser(lus.get(d)) : undefined);
    if (t === undefined) throw new Error('Ce point de restauration est incomplet : une partie de ses données manque.');
    deja.set(d, t);
    out.set(k, t);
  }
  return out;
}

/**
 * The record a point holds.
 * @param {Coffre} c @param {Point} p @returns {Promise<any>}
 */
export async function recordDuPoint(c, p) {
  const textes = await textesDuPoint(c, p);
  const a = assembler(new Map([...textes].map(([k, t]) => [k, { t, v: 0 }])));
  if (!a || a.illisibles.length) throw new Error('Ce point de restauration ne peut pas être relu.');
  return a.rec;
}

/* ---------- what restoring would change ---------- */

/** The kinds counted, in the order shown, with their French names. */
/** The kinds whose name is feminine: "2 tâches ajoutées". */
const FEMININS = new Set(['tasks', 'events', 'decisions', 'cats', 'routines']);

export const GENRES = /** @type {Record<string, string>} */ ({
  blocks: 'blocs',
  tasks: 'tâches',
  events: 'notes',
  journal: 'jours de journal',
  tlog: 'jours de suivis',
  routineLog: 'jours de routines',
  goals: 'objectifs',
  decisions: 'décisions',
  cats: 'catégories',
  projects: 'projets',
  trackers: 'suivis',
  routines: 'routines',
  links: 'liens',
  reglages: 'réglages',
});

/** @typedef {{ ajoutes: number, retires: number, modifies: number }} Compte */
/** @typedef {{ genres: Record<string, Compte>, jours: [string, number][] }} Ecarts */

/** @param {any} it @returns {string} the day an item belongs to, or "" */
function jourDe(it) {
  if (!it || typeof it !== 'object') return '';
  const v = it.date || it.createdAt || it.takenAt || '';
  return typeof v === 'string' ? v.slice(0, 10) : '';
}

/**
 * The items of a piece: element id → [element, day] or day → [value, day]. Turned into
 * text only when both sides hold the item, to see whether it changed.
 * @param {string} cle @param {string | undefined} t
 * @returns {Map<string, [any, string]>}
 */
function itemsDePiece(cle, t) {
  /** @type {Map<string, [any, string]>} */
  const out = new Map();
  if (t === undefined) return out;
  let v;
  try { v = JSON.parse(t); } catch { return out; }
  const coll = collDe(cle);
  if (coll && DECOUPE[coll]) {
    const vals = Array.isArray(v) ? v[1] : null;
    if (Array.isArray(vals)) {
      vals.forEach((e, i) => out.set(e && e.id ? String(e.id) : `#${i}`, [e, jourDe(e)]));
    } else if (vals && typeof vals === 'object') {
      for (const [jour, x] of Object.entries(vals)) out.set(jour, [x, jour]);
    }
  } else if (Array.isArray(v)) {
    v.forEach((e, i) => out.set(e && e.id ? String(e.id) : `#${i}`, [e, '']));
  } else {
    out.set('', [t, '']);
  }
  return out;
}

/**
 * What putting `cible` in place of `present` would change, counted by kind (added,
 * removed, changed) with the days most touched. Both are piece key → text; only the
 * pieces whose text differs are read, so that a point close to now costs little.
 * @param {Map<string, string | null>} present @param {Map<string, string | null>} cible
 * @param {number} [nJours] how many of the days most touched to give
 * @returns {Ecarts}
 */
export function ecarts(present, cible, nJours = 5) {
  /** @type {Map<string, string[]>} kind → keys of the pieces that differ */
  const differentes = new Map();
  for (const k of new Set([...present.keys(), ...cible.keys()])) {
    if (k === 'racine') continue;
    if ((present.get(k) ?? null) === (cible.get(k) ?? null)) continue;
    const coll = collDe(k);
    const genre = coll || (k.startsWith('champ:') && k.slice(6) in GENRES ? k.slice(6) : 'reglages');
    const l = differentes.get(genre);
    if (l) l.push(k);
    else differentes.set(genre, [k]);
  }
  /** @type {Record<string, Compte>} */
  const genres = {};
  /** @type {Map<string, number>} */
  const jours = new Map();
  /** @param {string} j */
  const toucher = (j) => { if (j) jours.set(j, (jours.get(j) || 0) + 1); };
  for (const [genre, cles] of differentes) {
    /** @type {Map<string, [any, string]>} */
    const avant = new Map();
    /** @type {Map<string, [any, string]>} */
    const apres = new Map();
    for (const k of cles) {
      for (const [id, x] of itemsDePiece(k, present.get(k) ?? undefined)) avant.set(id, x);
      for (const [id, x] of itemsDePiece(k, cible.get(k) ?? undefined)) apres.set(id, x);
    }
    const c = { ajoutes: 0, retires: 0, modifies: 0 };
    for (const [id, x] of apres) {
      const y = avant.get(id);
      if (!y) { c.ajoutes += 1; toucher(x[1]); } else if (JSON.stringify(y[0]) !== JSON.stringify(x[0])) { c.modifies += 1; toucher(x[1]); }
    }
    for (const [id, y] of avant) if (!apres.has(id)) { c.retires += 1; toucher(y[1]); }
    if (c.ajoutes || c.retires || c.modifies) genres[genre] = c;
  }
  const tries = [...jours].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? 1 : -1)).slice(0, nJours);
  return { genres, jours: tries };
}

/**
 * The changes in French, one phrase per kind: "blocs : 3 ajoutés, 1 retiré".
 * @param {Ecarts} e @returns {string[]}
 */
export function phrasesEcarts(e) {
  const out = [];
  for (const [genre, nom] of Object.entries(GENRES)) {
    const c = e.genres[genre];
    if (!c) continue;
    const e2 = FEMININS.has(genre) ? 'e' : '';
    /** @param {number} n @param {string} mot */
    const accord = (n, mot) => `${n} ${mot}${e2}${n > 1 ? 's' : ''}`;
    const parts = [];
    if (c.ajoutes) parts.push(accord(c.ajoutes, 'ajouté'));
    if (c.retires) parts.push(accord(c.retires, 'retiré'));
    if (c.modifies) parts.push(accord(c.modifies, 'changé'));
    out.push(`${nom} : ${parts.join(', ')}`);
  }
  return out;
}
