// How the record lies in storage: the pieces it is cut into (a month per piece for the
// collections that grow day after day, open tasks and decisions apart), how they are
// put back together, and the places that hold them (IndexedDB in the page, maps in
// Node). Nothing here keeps state between calls.

import { dkey } from '../util.js';

/** @typedef {import('./modele.js').Db} Db */

/**
 * The key–value store the record lives in: two operations on text.
 * @typedef {{ read(key: string): string | null, write(key: string, text: string): void, remove?(key: string): void }} KV
 */
export const KEY = 'agenda.v1';

/** Where unreadable stored text is put aside before the defaults take its place. */
export const KEY_ILLISIBLE = 'agenda.v1.illisible';
/* ---------- persistence ---------- */

// The record is stored in IndexedDB, in pieces: one per month for each collection that
// grows day after day, one per remaining field, and the list of fields in their order.
// A save writes only the pieces whose text changed, all in one transaction, at most a
// moment after the change and never on the input path. Every stored element carries a
// rank, so each collection comes back in the order it had in memory, and the JSON of
// the whole record is the same before and after a reload.

/**
 * A piece's text (null once removed), version, and the marks of its items (fusion.js);
 * for a month of the journal, `j`: the text each day last had on this device and the
 * account alike where it differs now (null: the day had none), the base of the merge
 * when both change it.
 * @typedef {{ t: string | null, v: number, m?: import('./fusion.js').Marques, j?: Bases }} Piece
 */
/** @typedef {Record<string, string | null>} Bases day → its text as last shared */

/**
 * Where the pieces live: IndexedDB in the page, a map in Node. Answers are promises,
 * or plain values when the storage can answer at once (the memory one does, so a
 * caller that does not await still finds `db` loaded).
 * @typedef {object} PieceStore
 * @property {() => Map<string, Piece> | Promise<Map<string, Piece>>} toutLire
 * @property {(cles: string[]) => Map<string, Piece> | Promise<Map<string, Piece>>} lire
 * @property {() => Promise<string[]>} [cles] every key, without the texts: where given,
 *   start-up reads the months the first render shows first and the rest right after
 * @property {() => Promise<Anticipee> | null} [anticipee] the first read,
 *   begun as the page opened, if any (given once)
 * @property {(ecrits: Map<string, string | null>, attendues: Map<string, number>, marques?: Map<string, import('./fusion.js').Marques>, bases?: Map<string, Bases>) => Resultat | Promise<Resultat>} ecrire
 *   one transaction: every piece is written at its expected version + 1, with its
 *   marks (and its journal's bases), or none when another instance changed one of them
 *   since (those keys come back as conflicts)
 */
/** @typedef {{ conflits: string[] }} Resultat */
/** @typedef {{ postMessage(m: any): void, onmessage: ((e: { data: any }) => void) | null, close?(): void }} Canal */
/**
 * What `load` is given: the key–value store that held the whole record before (and
 * keeps the copies put aside and the recovery journal), the pieces, and the channel
 * to the other instances of the page.
 * @typedef {KV & { pieces: PieceStore, canal?: (() => Canal) | null }} Stockage
 */

/** The collections stored a month per piece, and the field that dates each element. */
export const DECOUPE = /** @type {Record<string, { champ?: string, ouvert?: (e: any) => boolean }>} */ ({
  blocks: { champ: 'date' },
  events: { champ: 'date' },
  tasks: { champ: 'createdAt', ouvert: (t) => t.status !== 'done' && t.status !== 'killed' },
  goals: { champ: 'createdAt', ouvert: (g) => !g.done },
  decisions: { champ: 'takenAt', ouvert: (d) => !d.verdict },
  tlog: {},
  journal: {},
  routineLog: {},
});
export const COLLECTIONS = Object.keys(DECOUPE);

/**
 * The collections whose open items (tasks not done, decisions not reviewed) are kept
 * apart, in the piece of this name: they are what start-up needs of years of them.
 */
export const A_PART = new Set(['tasks', 'decisions']);
export const OUVERTS = 'ouverts';

/** Where pending pieces are copied, synchronously, when the page goes away. */
export const KEY_REPRISE = 'agenda.v1.reprise';
/**
 * What was last stored of one collection: its items in order (elements, or day keys of
 * a map), each item's rank, the items of each month, and the months holding open items.
 * @typedef {{ items: any[], rang: Map<any, number>, mois: Map<string, any[]>, ouverts: Map<any, any[]>, regrouper: boolean }} Rangement
 */

/** @returns {Rangement} */
export const rangementVide = () => ({ items: [], rang: new Map(), mois: new Map(), ouverts: new Map(), regrouper: false });

/**
 * A piece as stored; marks and bases only where there are some, so that a record never
 * synchronised stores what it always did.
 * @param {string | null} t @param {number} v @param {import('./fusion.js').Marques} [m] @param {Bases} [j] @returns {Piece}
 */
function piece(t, v, m, j) {
  /** @type {Piece} */
  const p = { t, v };
  if (m && Object.keys(m).length) p.m = m;
  if (j && Object.keys(j).length) p.j = j;
  return p;
}

/** @param {Record<string, string>} [init] @returns {PieceStore & { map: Map<string, Piece>, transactions: string[][], refuser: Error | null }} */
export function memoryPieces(init = {}) {
  const map = new Map(Object.entries(init).map(([k, t]) => [k, { t, v: 1 }]));
  return {
    map,
    /** the keys written by each committed transaction, in order */
    transactions: [],
    /** set to make every write fail with that error */
    refuser: null,
    toutLire() { return new Map(map); },
    lire(cles) { return new Map(cles.filter((k) => map.has(k)).map((k) => [k, map.get(k)])); },
    ecrire(ecrits, attendues, marques, bases) {
      if (this.refuser) throw this.refuser;
      const conflits = [...ecrits.keys()].filter((k) => (map.get(k)?.v || 0) !== (attendues.get(k) || 0));
      if (conflits.length) return { conflits };
      for (const [k, t] of ecrits) map.set(k, piece(t, (attendues.get(k) || 0) + 1, marques?.get(k), bases?.get(k)));
      this.transactions.push([...ecrits.keys()]);
      return { conflits: [] };
    },
  };
}

/**
 * Opens an IndexedDB database at version 1, its stores made on its first opening; a
 * newer version asked by another page closes this connection.
 * @param {string} nom @param {string[]} magasins @returns {Promise<IDBDatabase>}
 */
export function ouvrirBase(nom, magasins) {
  return new Promise((ok, ko) => {
    const r = indexedDB.open(nom, 1);
    r.onupgradeneeded = () => { for (const m of magasins) r.result.createObjectStore(m); };
    r.onsuccess = () => {
      const d = r.result;
      d.onversionchange = () => d.close();
      ok(d);
    };
    r.onerror = () => ko(r.error);
    r.onblocked = () => ko(new Error('base bloquée'));
  });
}

/** @param {string} [nom] @returns {PieceStore} */
export function idbPieces(nom = 'kavelo') {
  /** @type {Promise<IDBDatabase> | undefined} */
  let ouverture;
  const base = () => (ouverture ||= ouvrirBase(nom, ['pieces']));
  /** @param {IDBDatabase} d @param {string[] | null} cles */
  const lire = (d, cles) => new Promise((ok, ko) => {
    const tx = d.transaction('pieces', 'readonly');
    const st = tx.objectStore('pieces');
    /** @type {Map<string, Piece>} */
    const out = new Map();
    if (cles) {
      for (const k of cles) {
        const g = st.get(k);
        g.onsuccess = () => { if (g.result) out.set(k, g.result); };
      }
    } else {
      const ks = st.getAllKeys();
      const vs = st.getAll();
      vs.onsuccess = () => ks.result.forEach((k, i) => out.set(String(k), vs.result[i]));
    }
    tx.oncomplete = () => ok(out);
    tx.onabort = () => ko(tx.error);
  });
  return {
    async cles() {
      const d = await base();
      return new Promise((ok, ko) => {
        const r = d.transaction('pieces', 'readonly').objectStore('pieces').getAllKeys();
        r.onsuccess = () => ok(r.result.map(String));
        r.onerror = () => ko(r.error);
      });
    },
    toutLire: async () => lire(await base(), null),
    lire: async (cles) => lire(await base(), cles),
    async ecrire(ecrits, attendues, marques, bases) {
      const d = await base();
      return new Promise((ok, ko) => {
        const tx = d.transaction('pieces', 'readwrite', { durability: 'strict' });
        const st = tx.objectStore('pieces');
        /** @type {string[]} */
        const conflits = [];
        /** @type {unknown} */
        let erreur = null;
        let restant = ecrits.size;
        // Read every version first, then write all or nothing: another instance's newer
        // piece is never overwritten by older content.
        for (const k of ecrits.keys()) {
          const g = st.get(k);
          g.onsuccess = () => {
            if ((g.result?.v || 0) !== (attendues.get(k) || 0)) conflits.push(k);
            if (--restant) return;
            if (conflits.length) return tx.abort();
            try {
              for (const [c, t] of ecrits) st.put(piece(t, (attendues.get(c) || 0) + 1, marques?.get(c), bases?.get(c)), c);
            } catch (e) {
              erreur = e;
              tx.abort();
            }
          };
        }
        tx.oncomplete = () => ok({ conflits: [] });
        tx.onabort = () => (conflits.length ? ok({ conflits }) : ko(erreur || tx.error || new Error('écriture annulée')));
      });
    },
  };
}

/** @param {Record<string, string>} [init] what local storage holds @returns {Stockage & { map: Map<string, string>, pieces: ReturnType<typeof memoryPieces> }} */
export function memoryStorage(init = {}) {
  const map = new Map(Object.entries(init));
  return {
    map,
    read: (k) => (map.has(k) ? map.get(k) : null),
    write: (k, v) => { map.set(k, String(v)); },
    remove: (k) => { map.delete(k); },
    pieces: memoryPieces(),
    canal: null,
  };
}

/** @param {Storage} s @returns {KV} */
export const webStorage = (s) => ({ read: (k) => s.getItem(k), write: (k, v) => s.setItem(k, v), remove: (k) => s.removeItem(k) });

/** @returns {Stockage} */
export function pageStorage() {
  /** @type {KV} */
  let ancien = memoryStorage();
  try {
    if (typeof localStorage !== 'undefined' && localStorage) ancien = webStorage(localStorage);
  } catch { /* storage refused by the browser: the old key cannot be read */ }
  return {
    ...ancien,
    pieces: typeof indexedDB === 'undefined' ? memoryPieces() : { ...idbPieces(), anticipee: prendreAnticipee },
    canal: typeof BroadcastChannel === 'undefined' ? null : () => new BroadcastChannel('kavelo.store'),
  };
}
/**
 * The piece an item belongs in: the month of its date, or "ouverts" for the open items
 * kept apart.
 * @param {string} coll @param {any} item an element, or a day key of a map
 */
export function moisDe(coll, item) {
  const { champ, ouvert } = DECOUPE[coll];
  if (!champ) return String(item).slice(0, 7);
  if (ouvert && item && A_PART.has(coll) && ouvert(item)) return OUVERTS;
  const v = item && item[champ];
  return typeof v === 'string' ? v.slice(0, 7) : '';
}

/**
 * What an open item was like: its month, then each field's name and value (the text
 * of the nested ones). Compared field by field, most of them the very same string, so
 * that years of open tasks cost no text building on each write.
 * @param {string} m @param {any} it @returns {any[]}
 */
export function empreinte(m, it) {
  const out = [m];
  for (const k in it) {
    const v = it[k];
    out.push(k, v !== null && typeof v === 'object' ? JSON.stringify(v) : v);
  }
  return out;
}

/** @param {any[]} e @param {string} m @param {any} it */
export function pareil(e, m, it) {
  if (e[0] !== m) return false;
  let i = 1;
  for (const k in it) {
    const v = it[k];
    if (e[i] !== k || e[i + 1] !== (v !== null && typeof v === 'object' ? JSON.stringify(v) : v)) return false;
    i += 2;
  }
  return i === e.length;
}

/**
 * Each open item's likeness, to see which months the open items changed in.
 * @param {string} coll @param {any[]} items @returns {Map<any, any[]>}
 */
export function ouvertsDe(coll, items) {
  const ouvert = /** @type {(e: any) => boolean} */ (DECOUPE[coll].ouvert);
  /** @type {Map<any, any[]>} */
  const ouverts = new Map();
  for (const it of items) if (it && ouvert(it)) ouverts.set(it, empreinte(moisDe(coll, it), it));
  return ouverts;
}

/** @param {string} cle @returns {string} the collection a piece belongs to, or "" */
export const collDe = (cle) => (cle.includes(':') && !cle.startsWith('champ:') ? cle.slice(0, cle.indexOf(':')) : '');

/**
 * The record from its pieces, with the state of what is stored. Pieces that cannot be
 * read are answered apart; null when there is no record at all.
 * @param {Map<string, Piece>} pieces
 * @returns {{ rec: any, rangements: Map<string, Rangement>, illisibles: string[] } | null}
 */
export function assembler(pieces) {
  const racine = pieces.get('racine');
  if (!racine || racine.t === null) return null;
  /** @type {string[]} */
  let cles;
  try {
    cles = JSON.parse(racine.t);
    if (!Array.isArray(cles)) return null;
  } catch { return null; }
  /** @type {string[]} */
  const illisibles = [];
  /** @type {Map<string, [number, any, any][]>} */
  const parColl = new Map(COLLECTIONS.map((c) => [c, []]));
  /** @type {Map<string, Map<string, any[]>>} */
  const parMois = new Map(COLLECTIONS.map((c) => [c, new Map()]));
  /** @type {Record<string, any>} */
  const rec = {};
  /** @type {Set<string>} */
  const desordre = new Set();
  for (const [cle, p] of pieces) {
    if (p.t === null || cle === 'racine' || cle.startsWith('champ:')) continue;
    const i = cle.indexOf(':');
    const coll = cle.slice(0, i);
    if (!DECOUPE[coll]) continue;
    try {
      const [rangs, vals] = JSON.parse(p.t);
      const liste = /** @type {[number, any, any][]} */ (parColl.get(coll));
      const its = DECOUPE[coll].champ ? vals : Object.keys(vals);
      its.forEach((/** @type {any} */ it, /** @type {number} */ k) => liste.push([Number(rangs[k]), it, DECOUPE[coll].champ ? undefined : vals[it]]));
      const m = cle.slice(i + 1);
      /** @type {Map<string, any[]>} */ (parMois.get(coll)).set(m, its);
      // Stored before the open items were kept apart (or by a page that did not): the
      // first write groups them again.
      if (A_PART.has(coll) && its.some((/** @type {any} */ it) => moisDe(coll, it) !== m)) desordre.add(coll);
    } catch {
      illisibles.push(cle);
    }
  }
  /** @type {Map<string, Rangement>} */
  const out = new Map();
  for (const coll of COLLECTIONS) {
    const liste = /** @type {[number, any, any][]} */ (parColl.get(coll)).sort((a, b) => a[0] - b[0]);
    const items = liste.map((x) => x[1]);
    if (DECOUPE[coll].champ) rec[coll] = items;
    else rec[coll] = Object.fromEntries(liste.map((x) => [x[1], x[2]]));
    // The open items as stored: the first write then looks only where they changed.
    const ouverts = DECOUPE[coll].ouvert ? ouvertsDe(coll, items) : new Map();
    out.set(coll, { items: items.slice(), rang: new Map(liste.map((x) => [x[1], x[0]])), mois: /** @type {Map<string, any[]>} */ (parMois.get(coll)), ouverts, regrouper: desordre.has(coll) });
  }
  /** @type {Record<string, any>} */
  const ordonne = {};
  for (const k of cles) {
    if (k in DECOUPE) { ordonne[k] = rec[k]; continue; }
    const p = pieces.get(`champ:${k}`);
    if (!p || p.t === null) continue;
    try { ordonne[k] = JSON.parse(p.t); } catch { illisibles.push(`champ:${k}`); }
  }
  return { rec: ordonne, rangements: out, illisibles };
}
/** The collections by day: their months away from today wait for the first render. */
export const PAR_JOUR = new Set(['blocks', 'events', 'tlog', 'journal', 'routineLog']);

/** @returns {Set<string>} this month and its neighbours, what the day and week views show */
export function moisVisibles() {
  const d = new Date();
  return new Set([-1, 0, 1].map((k) => dkey(new Date(d.getFullYear(), d.getMonth() + k, 1)).slice(0, 7)));
}

/**
 * The keys read before the first render: every piece but the months of the collections
 * by day away from the visible ones, and the closed items kept apart from the open.
 * index.html begins the same read while the page is parsed: the two must agree.
 * @param {string[]} cles @param {Set<string>} vis
 */
export function premieresCles(cles, vis) {
  // Stored before open items were kept apart: that collection is read whole.
  const separees = new Set([...A_PART].filter((c) => cles.includes(`${c}:${OUVERTS}`)));
  return cles.filter((k) => {
    const i = k.indexOf(':');
    if (i < 0) return true;
    const coll = k.slice(0, i);
    const m = k.slice(i + 1);
    if (separees.has(coll)) return m === OUVERTS;
    return !PAR_JOUR.has(coll) || vis.has(m);
  });
}

/** @typedef {{ cles: string[], premieres: string[], pieces: Map<string, Piece> | null }} Anticipee */

/**
 * The first read the page began while it was parsed (index.html), given once: a later
 * load reads what is stored by then.
 * @returns {Promise<Anticipee> | null}
 */
export function prendreAnticipee() {
  const g = /** @type {any} */ (globalThis);
  const a = g.__kaveloAnticipee || null;
  g.__kaveloAnticipee = null;
  return a;
}

/**
 * Two lists into one in stored order: `b` is in rank order; the elements of `a` keep
 * their order, each one with a rank placed after the elements of `b` ranked before it,
 * and those without (new) just before the next one that has, or at the very end.
 * @param {any[]} a @param {Map<any, number>} rangA @param {any[]} b @param {Map<any, number>} rangB
 */
export function interclasser(a, rangA, b, rangB) {
  const out = [];
  /** @type {any[]} */
  let neufs = [];
  let j = 0;
  for (const x of a) {
    const r = rangA.get(x);
    if (r === undefined) {
      neufs.push(x);
      continue;
    }
    while (j < b.length && /** @type {number} */ (rangB.get(b[j])) < r) out.push(b[j++]);
    for (const n of neufs) out.push(n);
    neufs = [];
    out.push(x);
  }
  while (j < b.length) out.push(b[j++]);
  for (const n of neufs) out.push(n);
  return out;
}

