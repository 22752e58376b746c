// Reading the record's pieces from IndexedDB, and which of them the first render needs:
// the small pieces, the months on screen, the open tasks and decisions. The page begins
// that first read while it is parsed (index.html does it, before any module has
// arrived), and the store takes the answer when it starts.

/** @typedef {import('./store.js').Piece} Piece */
/** @typedef {{ cles: string[], premieres: string[], pieces: Map<string, Piece> | null }} Anticipee */

/** The collections by day: their months away from today wait for the first render. */
export const PAR_JOUR = new Set(['blocks', 'events', 'tlog', 'journal', 'routineLog']);

/**
 * The collections whose open items (tasks not done, decisions not reviewed) are kept
 * apart, in the piece of this name: they are what start-up needs of years of them.
 */
export const A_PART = new Set(['tasks', 'decisions']);
export const OUVERTS = 'ouverts';

/** @param {Date} [d] @returns {Set<string>} this month and its neighbours, what the day and week views show */
export function moisVisibles(d = new Date()) {
  return new Set([-1, 0, 1].map((k) => {
    const m = new Date(d.getFullYear(), d.getMonth() + k, 1);
    return `${m.getFullYear()}-${String(m.getMonth() + 1).padStart(2, '0')}`;
  }));
}

/**
 * The keys read before the first render: every piece but the months of the collections
 * by day away from the visible ones, and the closed items kept apart from the open.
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

/** @type {Map<string, Promise<IDBDatabase>>} one connection per base, shared by the first read and the store */
const bases = new Map();

/** @param {string} nom @returns {Promise<IDBDatabase>} */
export function ouvrirBase(nom) {
  let p = bases.get(nom);
  if (p) return p;
  p = new Promise((ok, ko) => {
    const r = indexedDB.open(nom, 1);
    r.onupgradeneeded = () => r.result.createObjectStore('pieces');
    r.onsuccess = () => {
      const d = r.result;
      d.onversionchange = () => {
        d.close();
        bases.delete(nom);
      };
      ok(d);
    };
    r.onerror = () => ko(r.error);
    r.onblocked = () => ko(new Error('base bloquée'));
  });
  // A refused opening is tried again by the next caller.
  p.catch(() => bases.delete(nom));
  bases.set(nom, p);
  return p;
}

/** @param {IDBDatabase} d @returns {Promise<string[]>} */
export function lireCles(d) {
  return new Promise((ok, ko) => {
    const r = d.transaction('pieces', 'readonly').objectStore('pieces').getAllKeys();
    r.onsuccess = () => ok(r.result.map(String));
    r.onerror = () => ko(r.error);
  });
}

/** @param {IDBDatabase} d @param {string[] | null} cles null: every piece @returns {Promise<Map<string, Piece>>} */
export function lirePieces(d, cles) {
  return new Promise((ok, ko) => {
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
}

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
