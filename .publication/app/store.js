// The store: sole owner of the person's record. The whole state is one object,
// `db`, kept in IndexedDB in pieces (see "persistence"). Modules read `db` through
// this module's live binding each time (never keep the root across `replaceAll`),
// change it in place, then call `changed()`.

import { uid, dkey, parseKey, todayKey, nowMin, toast } from './util.js';

/* ---------- record kinds ---------- */

/** @typedef {string} DayKey "AAAA-MM-JJ", local date */
/** @typedef {string} Timestamp ISO 8601 UTC with milliseconds, 24 characters ending in Z */

/**
 * @typedef {object} Settings
 * @property {number} dayStart first hour shown, 0..12
 * @property {number} dayEnd end of the shown range, dayStart+4..24
 * @property {number} snap grid step in minutes: 5, 10, 15 or 30
 * @property {number} pxPerHour day-grid zoom, 28..160
 * @property {'dark'|'light'} theme
 * @property {string} accentColor "#rrggbb", or "" for the theme's own
 * @property {boolean} [pleines24h] set once the switch to the full 24 hours has run
 */

/** @typedef {{ id: string, name: string, color: string }} Category */
/** @typedef {{ id: string, name: string, color: string }} Project */

/**
 * @typedef {{ type: 'lien', id: string } | { type: 'aucune' } | { type: 'url', url: string }} BlockAction
 */

/**
 * @typedef {object} Block
 * @property {string} id
 * @property {DayKey} date
 * @property {number} start minute of day, inclusive
 * @property {number} end minute of day, exclusive, > start
 * @property {string} catId
 * @property {string} title
 * @property {string} [note]
 * @property {boolean} done
 * @property {string} [projectId]
 * @property {string} [taskId]
 * @property {BlockAction} [action]
 * @property {string} [source] "youtube" for a video watched in the application
 */

/** @typedef {[Timestamp, Timestamp | null]} Segment */

/**
 * @typedef {object} Task
 * @property {string} id
 * @property {Timestamp} createdAt
 * @property {string} title
 * @property {string} projectId "" when none
 * @property {'todo'|'doing'|'done'|'killed'} status
 * @property {DayKey | ''} due
 * @property {number | null} estimate hours
 * @property {string} note
 * @property {Timestamp} [doneAt]
 * @property {number} [reports] times the overdue dialog rescheduled it
 * @property {string} [pourquoiGarde]
 * @property {Timestamp} [killedAt]
 * @property {Segment[]} [segments]
 * @property {{ at: string, text: string }[]} [notesDuring] legacy, turned into entries on load
 */

/**
 * @typedef {object} Goal
 * @property {string} id
 * @property {Timestamp} createdAt
 * @property {boolean} done
 * @property {string} title
 * @property {'quotidien'|'court'|'moyen'|'long'} horizon
 * @property {string} projectId
 * @property {DayKey | ''} due
 * @property {string} note
 * @property {{ t: string, done: boolean }[]} steps
 */

/**
 * @typedef {object} Tracker
 * @property {string} id
 * @property {string} name
 * @property {string} emoji
 * @property {'check'|'count'|'value'|'scale'|'texte'} kind
 * @property {string} [unit]
 * @property {number | null} [target] a reference figure, never shown as progress
 * @property {number} [step]
 * @property {string} color light-theme colour
 * @property {string} [colorDark]
 * @property {boolean} [archived]
 */

/** @typedef {number | string} TrackerValue */

/**
 * @typedef {object} EventEntry
 * @property {string} id
 * @property {DayKey} date
 * @property {number} time minute of day
 * @property {'fait'|'manque'|'note'|'video'} kind
 * @property {string} text
 * @property {string} [blockId]
 * @property {string} [taskId]
 * @property {string} [url]
 */

/**
 * @typedef {object} Decision
 * @property {string} id
 * @property {Timestamp} takenAt
 * @property {string} decision
 * @property {string} assumptions
 * @property {string} falsification
 * @property {string} miroUrl
 * @property {string} projectId
 * @property {DayKey} reviewDate
 * @property {number | null} energie
 * @property {number | null} clarte
 * @property {number | null} pression
 * @property {'justes'|'partiel'|'fausses'|null} [verdict]
 * @property {string} [bilan]
 * @property {Timestamp} [reviewedAt]
 */

/**
 * @typedef {object} Profile
 * @property {string} username
 * @property {string} avatar
 * @property {Timestamp | null} createdAt
 * @property {'disponible'|'concentre'|'absent'} presence
 * @property {DayKey | ''} birthdate
 */

/** @typedef {{ id: string, label: string }} RoutineStep */
/** @typedef {{ id: string, name: string, emoji: string, steps: RoutineStep[] }} Routine */

/**
 * @typedef {object} HudState
 * @property {string | null} taskId
 * @property {boolean} collapsed
 * @property {number} opacity
 * @property {boolean} compact
 * @property {boolean} enabled
 * @property {boolean} autoCreneau
 * @property {boolean} decompte
 * @property {boolean} notifier
 * @property {boolean} son
 * @property {string | null} ignoreBloc
 * @property {'tactique'|'sobre'|'terminal'|'papier'} style
 */

/**
 * @typedef {object} Link
 * @property {string} id
 * @property {string} emoji
 * @property {string} label
 * @property {string} url
 * @property {'app'|'fenetre'|'navigateur'} mode
 * @property {boolean} [embed] legacy
 */

/**
 * @typedef {object} Db
 * @property {number} v
 * @property {Settings} settings
 * @property {Category[]} cats
 * @property {Project[]} projects
 * @property {Block[]} blocks
 * @property {Task[]} tasks
 * @property {Goal[]} goals
 * @property {Tracker[]} trackers
 * @property {Record<DayKey, Record<string, TrackerValue>>} tlog
 * @property {EventEntry[]} events
 * @property {Record<DayKey, string>} journal
 * @property {Decision[]} decisions
 * @property {Profile} profile
 * @property {Routine[]} routines
 * @property {Record<DayKey, Record<string, Record<string, true>>>} routineLog
 * @property {HudState} hud
 * @property {Link[]} links
 */

/**
 * The key–value store the record lives in: two operations on text.
 * @typedef {{ read(key: string): string | null, write(key: string, text: string): void, remove?(key: string): void }} KV
 */

/* ---------- deployment addresses of the default tools ---------- */

export const ADRESSES = {
  miro: 'https://miro.com/app/board/uXjVKavelo0=/',
  sheetCaldrin: 'https://docs.google.com/spreadsheets/d/1KaveloCaldrinStock/edit',
  whatsapp: 'https://web.whatsapp.com/',
  quillane: 'https://quillane.fr/',
  youtube: 'https://www.youtube.com/',
  shopifyAdmin: 'https://admin.shopify.com/store/quillane',
};

export const KEY = 'agenda.v1';

/** Where unreadable stored text is put aside before the defaults take its place. */
export const KEY_ILLISIBLE = 'agenda.v1.illisible';

const STANDBY = Object.freeze({ id: '?', name: 'Sans catégorie', color: '#64748b' });

/* ---------- defaults ---------- */

const CATS = [
  ['travail', 'Travail', '#3b82f6'],
  ['repas', 'Repas', '#f59e0b'],
  ['sport', 'Sport', '#22c55e'],
  ['sommeil', 'Sommeil', '#8b5cf6'],
  ['perso', 'Perso', '#ec4899'],
  ['trajet', 'Trajet', '#64748b'],
  ['pause', 'Pause', '#eab308'],
];

/** @type {Tracker[]} */
const TRACKERS = [
  { id: 'eau', name: 'Eau', emoji: '💧', kind: 'count', unit: 'verres', target: 8, step: 1, color: '#2a78d6', colorDark: '#3987e5' },
  { id: 'cafe', name: 'Café', emoji: '☕', kind: 'count', unit: 'tasses', target: 3, step: 1, color: '#eb6834', colorDark: '#d95926' },
  { id: 'poids', name: 'Poids', emoji: '⚖️', kind: 'value', unit: 'kg', color: '#1baf7a', colorDark: '#199e70' },
  { id: 'energie', name: 'Énergie', emoji: '⚡', kind: 'scale', color: '#eda100', colorDark: '#c98500' },
  { id: 'humeur', name: 'Humeur', emoji: '🙂', kind: 'scale', color: '#e87ba4', colorDark: '#d55181' },
  { id: 'sport', name: 'Sport', emoji: '🏃', kind: 'check', color: '#008300', colorDark: '#008300' },
  { id: 'sommeil', name: 'Sommeil', emoji: '😴', kind: 'value', unit: 'h', target: 8, color: '#4a3aa7', colorDark: '#9085e9' },
  { id: 'lecture', name: 'Lecture', emoji: '📖', kind: 'check', color: '#e34948', colorDark: '#e66767' },
];

/** The colours the default trackers had before the current set; replaced when still in place. */
const ANCIENNES_COULEURS = /** @type {Record<string, string>} */ ({
  eau: '#38bdf8', cafe: '#a16207', humeur: '#f472b6', energie: '#facc15',
  sommeil: '#8b5cf6', poids: '#94a3b8', sport: '#22c55e', lecture: '#f97316',
});

/** @returns {[string, string, string, Link['mode']][]} emoji, label, address, mode */
const LIENS = () => [
  ['🗺️', 'Miro', ADRESSES.miro, 'app'],
  ['🎧', 'YouTube', '', 'app'],
  ['🎵', 'Spotify', '', 'app'],
  ['📈', 'Sheet Leads', '', 'app'],
  ['📦', 'Sheet Caldrin', ADRESSES.sheetCaldrin, 'app'],
  ['💬', 'WhatsApp', ADRESSES.whatsapp, 'fenetre'],
  ['🌐', 'Quillane', ADRESSES.quillane, 'fenetre'],
  ['▶️', 'YouTube connecté', ADRESSES.youtube, 'fenetre'],
  ['🛍️', 'Shopify admin', ADRESSES.shopifyAdmin, 'fenetre'],
];

const ROUTINE_MATIN = ['Se brosser les dents', 'Prendre une douche', "S'habiller", 'Prier'];

/** @returns {HudState} */
const hudDefaut = () => ({
  taskId: null, collapsed: false, opacity: 90, compact: false, enabled: true,
  autoCreneau: true, decompte: true, notifier: true, son: false, ignoreBloc: null, style: 'tactique',
});

/** @returns {Db} a fresh record; identifiers of routine steps and links are new on every call */
export function defaults() {
  return {
    v: 2,
    settings: { dayStart: 0, dayEnd: 24, snap: 15, pxPerHour: 56, theme: 'dark', accentColor: '' },
    cats: CATS.map(([id, name, color]) => ({ id, name, color })),
    projects: [
      { id: 'quillane', name: 'Quillane', color: '#6ea8fe' },
      { id: 'perso', name: 'Perso', color: '#22c55e' },
    ],
    blocks: [],
    tasks: [],
    goals: [],
    trackers: TRACKERS.map((t) => ({ ...t })),
    tlog: {},
    events: [],
    journal: {},
    decisions: [],
    profile: { username: '', avatar: '', createdAt: null, presence: 'disponible', birthdate: '' },
    routines: [{ id: 'matin', name: 'Routine du matin', emoji: '🌅', steps: ROUTINE_MATIN.map((label) => ({ id: uid(), label })) }],
    routineLog: {},
    hud: hudDefaut(),
    links: LIENS().map(([emoji, label, url, mode]) => ({ id: uid(), emoji, label, url, mode })),
  };
}

/* ---------- migration ---------- */

/** @param {unknown} x @returns {x is Record<string, any>} */
const isMap = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

/**
 * Brings a stored record to the current shape, in place. Keeps every field it does
 * not name. Running it twice changes nothing more. Throws on content too malformed
 * to walk (a tracker that is not an object, …): the caller decides what then.
 * @param {any} raw
 * @returns {Db}
 */
export function migrate(raw) {
  const d = defaults();
  raw.settings = { ...d.settings, ...(isMap(raw.settings) ? raw.settings : {}) };
  if (!Array.isArray(raw.cats) || raw.cats.length === 0) raw.cats = d.cats;
  for (const k of ['projects', 'tasks', 'goals', 'trackers', 'events', 'links', 'decisions']) {
    if (!Array.isArray(raw[k])) raw[k] = /** @type {any} */ (d)[k];
  }
  if (!isMap(raw.tlog)) raw.tlog = {};
  if (!isMap(raw.journal)) raw.journal = {};
  raw.profile = { ...d.profile, ...(isMap(raw.profile) ? raw.profile : {}) };
  if (!Array.isArray(raw.routines)) raw.routines = d.routines;
  if (!isMap(raw.routineLog)) raw.routineLog = {};
  raw.hud = { ...d.hud, ...(isMap(raw.hud) ? raw.hud : {}) };
  if (!Array.isArray(raw.blocks)) raw.blocks = [];

  for (const t of raw.trackers) {
    const ancienne = ANCIENNES_COULEURS[t.id];
    if (ancienne && typeof t.color === 'string' && t.color.toLowerCase() === ancienne) {
      const neuf = TRACKERS.find((x) => x.id === t.id);
      t.color = neuf.color;
      t.colorDark = neuf.colorDark;
    }
  }

  const links = raw.links;
  // Only the first Miro link is looked at, so a second pass never fills another one.
  const miro = links.find((l) => l.label === 'Miro');
  if (miro && !miro.url) {
    miro.url = ADRESSES.miro;
    miro.mode = 'app';
  }
  if (!links.some((l) => l.label === 'YouTube connecté')) {
    links.push({ id: uid(), emoji: '▶️', label: 'YouTube connecté', url: ADRESSES.youtube, mode: 'fenetre' });
  }
  for (const [emoji, label, url, mode] of LIENS()) {
    if (!links.some((l) => l.label === label)) links.push({ id: uid(), emoji, label, url, mode });
  }
  for (const l of links) {
    if (!l.mode) l.mode = l.embed ? 'app' : 'navigateur';
    delete l.embed;
  }

  for (const t of raw.tasks) {
    if (Array.isArray(t.notesDuring) && t.notesDuring.length) {
      for (const n of t.notesDuring) {
        const text = n && typeof n.text === 'string' ? n.text : '';
        if (!text.trim()) continue;
        let at = new Date(n.at);
        // A note whose instant cannot be read is kept, dated at its task's creation (or now).
        if (Number.isNaN(at.getTime())) at = new Date(t.createdAt);
        if (Number.isNaN(at.getTime())) at = new Date();
        raw.events.push({ id: uid(), date: dkey(at), time: at.getHours() * 60 + at.getMinutes(), kind: 'note', text, taskId: t.id });
      }
    }
    if ('notesDuring' in t) delete t.notesDuring;
  }

  if (raw.settings.pleines24h !== true) {
    raw.settings.dayStart = 0;
    raw.settings.dayEnd = 24;
    raw.settings.pleines24h = true;
  }
  raw.v = 2;
  return raw;
}

/* ---------- persistence ---------- */

// The record is stored in IndexedDB, in pieces: one per month for each collection that
// grows day after day, one per remaining field, and the list of fields in their order.
// A save writes only the pieces whose text changed, all in one transaction, at most a
// moment after the change and never on the input path. Every stored element carries a
// rank, so each collection comes back in the order it had in memory, and the JSON of
// the whole record is the same before and after a reload.

/** @typedef {{ t: string | null, v: number }} Piece a piece's text (null once removed) and version */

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
 * @property {(ecrits: Map<string, string | null>, attendues: Map<string, number>) => Resultat | Promise<Resultat>} ecrire
 *   one transaction: every piece is written at its expected version + 1, or none when
 *   another instance changed one of them since (those keys come back as conflicts)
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
const DECOUPE = /** @type {Record<string, { champ?: string, ouvert?: (e: any) => boolean }>} */ ({
  blocks: { champ: 'date' },
  events: { champ: 'date' },
  tasks: { champ: 'createdAt', ouvert: (t) => t.status !== 'done' && t.status !== 'killed' },
  goals: { champ: 'createdAt', ouvert: (g) => !g.done },
  decisions: { champ: 'takenAt', ouvert: (d) => !d.verdict },
  tlog: {},
  journal: {},
  routineLog: {},
});
const COLLECTIONS = Object.keys(DECOUPE);

/**
 * The collections whose open items (tasks not done, decisions not reviewed) are kept
 * apart, in the piece of this name: they are what start-up needs of years of them.
 */
const A_PART = new Set(['tasks', 'decisions']);
const OUVERTS = 'ouverts';

/** Where pending pieces are copied, synchronously, when the page goes away. */
export const KEY_REPRISE = 'agenda.v1.reprise';

/** Coalescing: a write comes this long after the last change, and never later than MAX after the first. */
const DELAI_MS = 60;
const MAX_MS = 1000;
/** Months read by a view within this time are the likely places of the next in-place edit. */
const EXPOSITION_MS = 10 * 60000;
/** The check of the other pieces starts after this much quiet, in slices of at most TRANCHE_MS. */
const REPOS_MS = 1500;
const TRANCHE_MS = 4;

/**
 * What was last stored of one collection: its items in order (elements, or day keys of
 * a map), each item's rank, the items of each month, and the months holding open items.
 * @typedef {{ items: any[], rang: Map<any, number>, mois: Map<string, any[]>, ouverts: Map<any, any[]>, regrouper: boolean }} Etat
 */

/** @returns {Etat} */
const etatVide = () => ({ items: [], rang: new Map(), mois: new Map(), ouverts: new Map(), regrouper: false });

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
    ecrire(ecrits, attendues) {
      if (this.refuser) throw this.refuser;
      const conflits = [...ecrits.keys()].filter((k) => (map.get(k)?.v || 0) !== (attendues.get(k) || 0));
      if (conflits.length) return { conflits };
      for (const [k, t] of ecrits) map.set(k, { t, v: (attendues.get(k) || 0) + 1 });
      this.transactions.push([...ecrits.keys()]);
      return { conflits: [] };
    },
  };
}

/** @param {string} [nom] @returns {PieceStore} */
export function idbPieces(nom = 'kavelo') {
  /** @type {Promise<IDBDatabase> | undefined} */
  let ouverture;
  const base = () => (ouverture ||= new Promise((ok, ko) => {
    const r = indexedDB.open(nom, 1);
    r.onupgradeneeded = () => r.result.createObjectStore('pieces');
    r.onsuccess = () => {
      const d = r.result;
      d.onversionchange = () => d.close();
      ok(d);
    };
    r.onerror = () => ko(r.error);
    r.onblocked = () => ko(new Error('base bloquée'));
  }));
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
    async ecrire(ecrits, attendues) {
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
              for (const [c, t] of ecrits) st.put({ t, v: (attendues.get(c) || 0) + 1 }, c);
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
function pageStorage() {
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

/* The live state of the persistence. */

/** @type {Stockage} */
let stockage = memoryStorage();
/** @type {Map<string, string | null>} each piece's text as last stored */
let textes = new Map();
/** @type {Map<string, number>} each piece's version as last stored or seen */
let versions = new Map();
/** @type {Map<string, Etat>} */
let etats = new Map();
/** @type {Map<string, number>} month → when a view last read a day of it */
let exposes = new Map();
/** @type {Set<string>} pieces to look at on the next write, whatever else changed */
let aRevoir = new Set();
/** @type {Canal | null} */
let canal = null;
let instance = uid();
let premier = 0;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let minuterie;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let minuterieRonde;
/** @type {[string, string][] | null} the pieces the current check has still to look at */
let ronde = null;
/** @type {Promise<void> | null} */
let enVol = null;
/** @type {Map<string, number> | null} the versions the write in flight was made over */
let attenduesEnVol = null;
let relancer = false;
/** The whole record was replaced: the next write looks at every piece. */
let toutRevoir = false;
/** The old whole-record key still waits to be removed once the pieces are read back equal. */
let demenagement = false;
let demenagementSignale = false;
/** The browser refused to open the store: the old key is the only place left. */
let sansBase = false;
let partant = false;
/**
 * Only the months the first render shows are in memory yet (see `load`): nothing is
 * computed from `db` for the store until the rest is in.
 */
let partiel = false;
/**
 * The pieces listed at start-up and not read yet. Never written: this page holds
 * only what it put in them itself, and a piece written from that would erase the rest
 * of its month.
 * @type {Set<string>}
 */
let nonLus = new Set();
/**
 * Pieces not read yet that this page put items in (a task closed into the month it
 * was created in, a block dated in an old month). Their items wait in memory, and go
 * into the copy made when the page goes away, until the months are read.
 * @type {Set<string>}
 */
let enAttente = new Set();
/** A write was asked for while partial: it runs once the record is whole. */
let ecritureDifferee = false;
/** The whole record was replaced while partial: the rest read is not merged into it. */
let remplaceEnPartiel = false;

/** @type {Db} */
export let db = migrate(defaults());

/**
 * A sentence for the person about what happened to the stored record at load, or
 * null. The shell shows it once, after the first render.
 * @type {string | null}
 */
export let avisChargement = null;

export const bus = new EventTarget();

/**
 * Resolves once the whole record is in memory; true unless part of it could not be
 * read. What needs every day (backup, export, search, reports over years) awaits it.
 * @type {Promise<boolean>}
 */
export let complet = Promise.resolve(true);

/** How many writes were asked for since the page started (`save`, `changed`). */
export let demandes = 0;

/** The message of the last refused write, until a write succeeds again; null when none. @type {string | null} */
export let dernierEchec = null;

export const MSG_NON_ENREGISTRE = 'Stockage plein : la dernière modification n’est pas enregistrée.';
export const MSG_REFUSE = 'Le stockage refuse d’enregistrer : la dernière modification sera réessayée au prochain changement.';
export const MSG_DEMENAGEMENT = 'Le passage des données vers le nouveau stockage a échoué : elles restent à leur ancienne place et KAVELO continue.';
export const MSG_RESTE_ILLISIBLE = 'Une partie de l’historique n’a pas pu être lue : les jours anciens manquent pour l’instant, rien n’est effacé. Recharge la page.';
export const MSG_ABIME = 'Des éléments enregistrés étaient abîmés : ils sont gardés de côté, le reste est chargé.';

/** @param {string} day a day key read by a view: its month is where edits are likely next */
function exposer(day) {
  if (typeof day === 'string') exposes.set(day.slice(0, 7), Date.now());
}

/**
 * The piece an item belongs in: the month of its date, or "ouverts" for the open items
 * kept apart.
 * @param {string} coll @param {any} item an element, or a day key of a map
 */
function moisDe(coll, item) {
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
function empreinte(m, it) {
  const out = [m];
  for (const k in it) {
    const v = it[k];
    out.push(k, v !== null && typeof v === 'object' ? JSON.stringify(v) : v);
  }
  return out;
}

/** @param {any[]} e @param {string} m @param {any} it */
function pareil(e, m, it) {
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
function ouvertsDe(coll, items) {
  const ouvert = /** @type {(e: any) => boolean} */ (DECOUPE[coll].ouvert);
  /** @type {Map<any, any[]>} */
  const ouverts = new Map();
  for (const it of items) if (it && ouvert(it)) ouverts.set(it, empreinte(moisDe(coll, it), it));
  return ouverts;
}

/** @param {string} coll @returns {any[]} the items of a collection now */
function itemsDe(coll) {
  const x = /** @type {any} */ (db)[coll];
  if (DECOUPE[coll].champ) return Array.isArray(x) ? x : [];
  return isMap(x) ? Object.keys(x) : [];
}

/** @param {string} coll @param {string} m @returns {string | null} the piece's text now, null when the month is empty */
function texteMois(coll, m) {
  const etat = /** @type {Etat} */ (etats.get(coll));
  const its = etat.mois.get(m);
  // Kept even empty: its presence tells start-up that the closed items are apart.
  if (m === OUVERTS && A_PART.has(coll) && !its?.length) return '[[],[]]';
  if (!its || !its.length) return null;
  const rangs = its.map((it) => etat.rang.get(it));
  if (DECOUPE[coll].champ) return JSON.stringify([rangs, its]);
  const src = /** @type {any} */ (db)[coll];
  /** @type {Record<string, any>} */
  const o = {};
  for (const k of its) o[k] = src[k];
  return JSON.stringify([rangs, o]);
}

/**
 * Ranks every item again, keeping the ranks still in order and giving each run of new
 * (or moved) items ranks between its neighbours, then groups the items by month.
 * @param {string} coll @param {Set<string>} marques receives the months whose members or ranks changed
 */
function regrouper(coll, marques) {
  const ancien = /** @type {Etat} */ (etats.get(coll));
  const items = itemsDe(coll);
  /** @type {Map<any, number>} */
  const rang = new Map();
  let dernier = 0;
  for (let i = 0; i < items.length; i++) {
    const r = ancien.rang.get(items[i]);
    if (r !== undefined && r > dernier) {
      rang.set(items[i], (dernier = r));
      continue;
    }
    let j = i + 1;
    while (j < items.length && !((ancien.rang.get(items[j]) ?? -1) > dernier)) j++;
    const borne = j < items.length ? /** @type {number} */ (ancien.rang.get(items[j])) : dernier + (j - i) + 1;
    const pas = (borne - dernier) / (j - i + 1);
    if (!(pas > 1e-9)) {
      // Ranks too close to split again: number the whole collection anew.
      ancien.rang = new Map();
      regrouper(coll, marques);
      return;
    }
    for (let k = i; k < j; k++) rang.set(items[k], (dernier += pas));
    i = j - 1;
  }
  /** @type {Map<string, any[]>} */
  const mois = new Map();
  for (const it of items) {
    const m = moisDe(coll, it);
    const l = mois.get(m);
    if (l) l.push(it);
    else mois.set(m, [it]);
  }
  for (const [m, l] of mois) {
    const a = ancien.mois.get(m);
    if (!a || a.length !== l.length || l.some((it, k) => it !== a[k] || rang.get(it) !== ancien.rang.get(it))) marques.add(m);
  }
  for (const m of ancien.mois.keys()) if (!mois.has(m)) marques.add(m);
  etats.set(coll, { items: items.slice(), rang, mois, ouverts: ancien.ouverts, regrouper: false });
}

/**
 * The months of one collection to look at: those whose members changed, and those a
 * change is likely in (read by a view lately, this month, months holding open items);
 * every month when `tout`.
 * @param {string} coll @param {boolean} tout @param {Set<string>} chauds
 */
function aRegarder(coll, tout, chauds) {
  let etat = /** @type {Etat} */ (etats.get(coll));
  const items = itemsDe(coll);
  const prev = etat.items;
  /** @type {Set<string>} */
  const marques = new Set();
  let general = etat.regrouper || items.length < prev.length;
  for (let i = 0; !general && i < prev.length; i++) if (items[i] !== prev[i]) general = true;

  const { champ, ouvert } = DECOUPE[coll];
  /** @type {Set<string>} */
  let regard = chauds;
  if (ouvert) {
    // Open items (tasks not done, goals not reached, decisions not reviewed) are the
    // old ones still edited: a month is looked at when one of its open items changed,
    // or closed.
    regard = new Set(chauds);
    const avant = etat.ouverts;
    /** @type {Map<any, any[]>} */
    const ouverts = new Map();
    for (const it of items) {
      if (!it || !ouvert(it)) continue;
      const m = moisDe(coll, it);
      const e = avant.get(it);
      if (e && pareil(e, m, it)) {
        ouverts.set(it, e);
        continue;
      }
      // Stored closed, open again: it leaves its month for the open ones.
      if (!e && m === OUVERTS && etat.rang.has(it)) general = true;
      if (e) regard.add(e[0]);
      regard.add(m);
      ouverts.set(it, empreinte(m, it));
    }
    // Closed or gone since: the months they were in are looked at.
    for (const [it, e] of avant) if (!ouverts.has(it)) regard.add(e[0]);
    etat.ouverts = ouverts;
  }
  // An element whose date changed in place has left its month: group everything again.
  if (!general && champ) {
    for (const m of tout ? etat.mois.keys() : regard) {
      if ((etat.mois.get(m) || []).some((it) => moisDe(coll, it) !== m)) { general = true; break; }
    }
  }
  if (general) {
    regrouper(coll, marques);
    etat = /** @type {Etat} */ (etats.get(coll));
  } else if (items.length > prev.length) {
    let dernier = prev.length ? /** @type {number} */ (etat.rang.get(prev[prev.length - 1])) : 0;
    for (let i = prev.length; i < items.length; i++) {
      const it = items[i];
      const m = moisDe(coll, it);
      etat.rang.set(it, ++dernier);
      const l = etat.mois.get(m);
      if (l) l.push(it);
      else etat.mois.set(m, [it]);
      etat.items.push(it);
      marques.add(m);
    }
  }
  for (const m of tout ? etat.mois.keys() : regard) if (etat.mois.has(m)) marques.add(m);
  return marques;
}

/** @param {string} cle @returns {string | null | undefined} the text a piece has now (undefined: not a piece of this record) */
function texteActuel(cle) {
  if (cle === 'racine') return JSON.stringify(Object.keys(db));
  if (cle.startsWith('champ:')) {
    const k = cle.slice(6);
    return k in db ? JSON.stringify(/** @type {any} */ (db)[k]) : null;
  }
  const i = cle.indexOf(':');
  const coll = cle.slice(0, i);
  return etats.has(coll) ? texteMois(coll, cle.slice(i + 1)) : undefined;
}

/**
 * The pieces whose text differs from what is stored. Cheap unless `tout`: the months
 * nobody touched are left to the check at rest.
 * @param {boolean} tout @param {Map<string, string | null>} [retenus] receives the pieces held back (see `retenir`)
 * @returns {Map<string, string | null>}
 */
function calculer(tout, retenus) {
  tout ||= toutRevoir;
  toutRevoir = false;
  /** @type {Map<string, string | null>} */
  const sortie = new Map();
  /** @param {string} cle @param {string | null | undefined} t */
  const voir = (cle, t) => {
    if (t !== undefined && (textes.get(cle) ?? null) !== t) sortie.set(cle, t);
  };
  const cles = Object.keys(db);
  voir('racine', JSON.stringify(cles));
  for (const k of cles) if (!(k in DECOUPE)) voir(`champ:${k}`, JSON.stringify(/** @type {any} */ (db)[k]));
  for (const [cle, t] of textes) if (t !== null && cle.startsWith('champ:') && !(cle.slice(6) in db)) sortie.set(cle, null);
  const maintenant = Date.now();
  const chauds = new Set([todayKey().slice(0, 7)]);
  for (const [m, quand] of exposes) {
    if (maintenant - quand < EXPOSITION_MS) chauds.add(m);
    else exposes.delete(m);
  }
  for (const coll of COLLECTIONS) {
    for (const m of aRegarder(coll, tout, chauds)) voir(`${coll}:${m}`, texteMois(coll, m));
  }
  for (const coll of A_PART) {
    const cle = `${coll}:${OUVERTS}`;
    if (!textes.has(cle) && !sortie.has(cle)) voir(cle, texteMois(coll, OUVERTS));
  }
  for (const cle of aRevoir) if (!sortie.has(cle)) voir(cle, texteActuel(cle));
  aRevoir.clear();
  for (const [k, t] of retenir(sortie)) retenus?.set(k, t);
  return sortie;
}

/** @param {string} cle @returns {string} the collection a piece belongs to, or "" */
const collDe = (cle) => (cle.includes(':') && !cle.startsWith('champ:') ? cle.slice(0, cle.indexOf(':')) : '');

/**
 * Takes out of a write the pieces not read yet, and every other piece of their
 * collections: the open tasks written without the task just closed into an unread
 * month would lose it if the page then died. They wait, in memory and in the copy a
 * page going away makes, until the months are read.
 * @param {Map<string, string | null>} sortie @returns {Map<string, string | null>} what was taken out
 */
function retenir(sortie) {
  /** @type {Map<string, string | null>} */
  const retenus = new Map();
  for (const k of sortie.keys()) if (nonLus.has(k)) enAttente.add(k);
  if (!enAttente.size) return retenus;
  for (const [k, t] of sortie) {
    if (!retenue(k)) continue;
    sortie.delete(k);
    retenus.set(k, t);
    if (!nonLus.has(k)) aRevoir.add(k);
  }
  return retenus;
}

/** @param {string} cle whether a write leaves that piece out (see `retenir`) */
function retenue(cle) {
  if (nonLus.has(cle)) return true;
  if (!enAttente.size) return false;
  const coll = collDe(cle);
  return !!coll && [...enAttente].some((k) => collDe(k) === coll);
}

/**
 * The items this page put in a piece not read yet, with their ranks: what the copy of
 * a page going away holds for it, merged into the month by the next start.
 * @param {string} cle @returns {any[]} [rank, element] or, for the collections by day, [rank, day, value]
 */
function ajoutsDe(cle) {
  const coll = collDe(cle);
  const etat = etats.get(coll);
  if (!etat) return [];
  const its = etat.mois.get(cle.slice(coll.length + 1)) || [];
  if (DECOUPE[coll].champ) return its.map((it) => [etat.rang.get(it), it]);
  const src = /** @type {any} */ (db)[coll] || {};
  return its.filter((j) => j in src).map((j) => [etat.rang.get(j), j, src[j]]);
}

/** @param {any} e */
const quotaDepasse = (e) => e && (e.name === 'QuotaExceededError' || /quota/i.test(String(e.message || e)));

/**
 * Stores one set of pieces in one transaction. Refused pieces are looked at again on
 * the next write; pieces another instance changed meanwhile are taken from it.
 * @param {Map<string, string | null>} sortie
 */
function committer(sortie) {
  const attendues = new Map([...sortie.keys()].map((k) => [k, versions.get(k) || 0]));
  attenduesEnVol = attendues;
  const fait = Promise.resolve()
    .then(() => stockage.pieces.ecrire(sortie, attendues))
    .then(async (r) => {
      if (r.conflits.length) {
        for (const k of sortie.keys()) aRevoir.add(k);
        // Before the rest of the record is read, a piece not read yet is only known by
        // what this page put in it: it is merged with the rest, never taken alone (that
        // would drop what the page moved into it).
        const pris = partiel ? r.conflits.filter((k) => versions.has(k)) : r.conflits;
        if (pris.length) adopter(await stockage.pieces.lire(pris));
        planifier(0);
        return;
      }
      for (const [k, t] of sortie) {
        textes.set(k, t);
        versions.set(k, /** @type {number} */ (attendues.get(k)) + 1);
      }
      dernierEchec = null;
      oublierReprise();
      canal?.postMessage({ de: instance, pieces: [...sortie].map(([k, t]) => [k, t, versions.get(k)]) });
      if (demenagement) await verifierDemenagement();
    }, (e) => {
      for (const k of sortie.keys()) aRevoir.add(k);
      // Until the record has moved in, the old key keeps it whole, as it always did:
      // the next start tries the move again from there.
      if (demenagement || sansBase) {
        try {
          stockage.write(KEY, JSON.stringify(db));
          if (!demenagementSignale) toast(MSG_DEMENAGEMENT);
          demenagementSignale = true;
          dernierEchec = MSG_DEMENAGEMENT;
          return;
        } catch { /* not even there: told below */ }
      }
      dernierEchec = quotaDepasse(e) ? MSG_NON_ENREGISTRE : MSG_REFUSE;
      toast(dernierEchec);
    })
    .finally(() => {
      if (enVol === fait) {
        enVol = null;
        attenduesEnVol = null;
      }
      if (relancer) {
        relancer = false;
        ecrire();
      }
    });
  enVol = fait;
  return fait;
}

/**
 * The coalesced write, done now: the pieces likely changed, then a check of the others
 * at rest. Resolves once stored.
 */
export function ecrire() {
  clearTimeout(minuterie);
  premier = 0;
  if (partiel) {
    ecritureDifferee = true;
    return complet.then(() => {});
  }
  if (enVol) {
    relancer = true;
    return enVol;
  }
  const sortie = calculer(false);
  planifierRonde();
  return sortie.size ? committer(sortie) : Promise.resolve();
}

/** @param {number} delai */
function planifier(delai) {
  clearTimeout(minuterie);
  minuterie = setTimeout(ecrire, delai);
  /** @type {any} */ (minuterie)?.unref?.();
}

/** Every piece of the record, checked a few at a time while the page is at rest. */
function planifierRonde() {
  clearTimeout(minuterieRonde);
  minuterieRonde = setTimeout(pasDeRonde, REPOS_MS);
  /** @type {any} */ (minuterieRonde)?.unref?.();
}

function pasDeRonde() {
  if (partiel) return;
  if (!ronde) {
    ronde = [];
    for (const coll of COLLECTIONS) for (const m of /** @type {Etat} */ (etats.get(coll)).mois.keys()) ronde.push([coll, m]);
  }
  const fin = performance.now() + TRANCHE_MS;
  let trouve = false;
  // At least one piece per slice, so a frozen clock still moves the check on.
  do {
    const suivant = ronde.pop();
    if (!suivant) break;
    const [coll, m] = suivant;
    const etat = /** @type {Etat} */ (etats.get(coll));
    const its = etat.mois.get(m);
    const cle = `${coll}:${m}`;
    if (retenue(cle)) continue;
    if (its && DECOUPE[coll].champ && its.some((it) => moisDe(coll, it) !== m)) {
      etat.regrouper = true;
      trouve = true;
    } else if ((textes.get(cle) ?? null) !== texteMois(coll, m)) {
      aRevoir.add(cle);
      trouve = true;
    }
  } while (ronde.length && performance.now() < fin);
  if (trouve) planifier(0);
  if (ronde.length) {
    minuterieRonde = setTimeout(pasDeRonde, 30);
    /** @type {any} */ (minuterieRonde)?.unref?.();
  } else {
    ronde = null;
  }
}

/**
 * Takes pieces written by another instance into `db`, where they are newer than ours.
 * @param {Map<string, Piece>} pieces
 * @returns {boolean} whether anything changed
 */
function adopter(pieces) {
  /** @type {Set<string>} */
  const touchees = new Set();
  let change = false;
  for (const [cle, p] of pieces) {
    if (!p || p.v <= (versions.get(cle) || 0)) continue;
    versions.set(cle, p.v);
    textes.set(cle, p.t);
    nonLus.delete(cle);
    enAttente.delete(cle);
    change = true;
    if (cle === 'racine') continue;
    if (cle.startsWith('champ:')) {
      const k = cle.slice(6);
      if (p.t === null) delete /** @type {any} */ (db)[k];
      else /** @type {any} */ (db)[k] = JSON.parse(p.t);
      continue;
    }
    const i = cle.indexOf(':');
    const coll = cle.slice(0, i);
    const etat = etats.get(coll);
    if (!etat) continue;
    const m = cle.slice(i + 1);
    const src = /** @type {any} */ (db)[coll];
    if (!DECOUPE[coll].champ && isMap(src)) for (const k of etat.mois.get(m) || []) delete src[k];
    if (p.t === null) {
      etat.mois.delete(m);
    } else {
      const [rangs, vals] = JSON.parse(p.t);
      const its = DECOUPE[coll].champ ? vals : Object.keys(vals);
      its.forEach((/** @type {any} */ it, /** @type {number} */ k) => etat.rang.set(it, rangs[k]));
      if (!DECOUPE[coll].champ && isMap(src)) Object.assign(src, vals);
      etat.mois.set(m, its);
    }
    touchees.add(coll);
  }
  for (const coll of touchees) reconstruire(coll);
  return change;
}

/** Puts a collection back in rank order from its months, after pieces came from elsewhere. @param {string} coll */
function reconstruire(coll) {
  const etat = /** @type {Etat} */ (etats.get(coll));
  /** @type {any[]} */
  const tous = [];
  for (const l of etat.mois.values()) for (const it of l) tous.push(it);
  tous.sort((a, b) => /** @type {number} */ (etat.rang.get(a)) - /** @type {number} */ (etat.rang.get(b)));
  const rang = new Map(tous.map((it) => [it, etat.rang.get(it)]));
  if (DECOUPE[coll].champ) {
    const a = /** @type {any} */ (db)[coll];
    if (Array.isArray(a)) {
      a.length = 0;
      for (const it of tous) a.push(it);
    } else /** @type {any} */ (db)[coll] = tous;
  } else {
    const src = /** @type {any} */ (db)[coll] || {};
    /** @type {Record<string, any>} */
    const o = {};
    for (const k of tous) o[k] = src[k];
    /** @type {any} */ (db)[coll] = o;
  }
  etats.set(coll, { items: tous, rang, mois: etat.mois, ouverts: etat.ouverts, regrouper: false });
}

/**
 * The record from its pieces, with the state of what is stored. Pieces that cannot be
 * read are answered apart; null when there is no record at all.
 * @param {Map<string, Piece>} pieces
 * @returns {{ rec: any, etats: Map<string, Etat>, illisibles: string[] } | null}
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
  /** @type {Map<string, Etat>} */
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
  return { rec: ordonne, etats: out, illisibles };
}

/**
 * The pages whose copies this start read: forgotten, with this page's own, once its
 * first write has landed (it holds what they gave back). Left in place, they would
 * send every later start down the slow path that reads the whole record first.
 * @type {string[]}
 */
let reprisesLues = [];

/**
 * Pieces the page copied aside when it went away, and that never reached the store;
 * and the items it had put in months it never read, to merge into them.
 * @param {Map<string, Piece>} pieces
 * @returns {{ reprises: string[], ajouts: [string, any[]][] }}
 */
function appliquerReprise(pieces) {
  reprisesLues = [];
  /** @type {string[]} */
  const reprises = [];
  /** @type {[string, any[]][]} */
  const ajouts = [];
  const texte = stockage.read(KEY_REPRISE);
  if (!texte) return { reprises, ajouts };
  try {
    const parInstance = JSON.parse(texte);
    reprisesLues = Object.keys(parInstance);
    for (const copie of Object.values(parInstance)) {
      for (const [cle, e] of Object.entries(/** @type {Record<string, any>} */ (copie))) {
        if (!Array.isArray(e)) {
          if (Array.isArray(e?.ajouts)) ajouts.push([cle, e.ajouts]);
          continue;
        }
        const [t, v, apres = v] = /** @type {[string | null, number, number?]} */ (e);
        // Only where nothing newer landed since: the version is still the one it was
        // written over (or the one this page's own last write left).
        const stockee = pieces.get(cle)?.v || 0;
        if (stockee !== v && stockee !== apres) continue;
        pieces.set(cle, { t, v: stockee });
        reprises.push(cle);
      }
    }
  } catch { /* an unreadable journal has nothing to give back */ }
  return { reprises, ajouts };
}

/**
 * Puts into the record read whole the items a page had put in months it never read:
 * an element replaces the one of the same identifier wherever it was (an open task now
 * closed), or goes in at its rank; a day's values go over the stored day's. The
 * months they touch are written again on the first save.
 * @param {Record<string, any>} rec @param {[string, any[]][]} ajouts
 */
function fusionnerAjouts(rec, ajouts) {
  for (const [cle, liste] of ajouts) {
    const coll = collDe(cle);
    const etat = etats.get(coll);
    if (!etat || !DECOUPE[coll]) continue;
    if (DECOUPE[coll].champ) {
      if (!Array.isArray(rec[coll])) rec[coll] = [];
      const l = rec[coll];
      for (const [r, el] of liste) {
        if (!isMap(el) || typeof r !== 'number') continue;
        const i = l.findIndex((x) => isMap(x) && x.id === el.id);
        if (i >= 0) {
          etat.rang.set(el, /** @type {number} */ (etat.rang.get(l[i])));
          l[i] = el;
        } else {
          const j = l.findIndex((x) => /** @type {number} */ (etat.rang.get(x)) > r);
          etat.rang.set(el, r);
          l.splice(j < 0 ? l.length : j, 0, el);
        }
      }
      etat.regrouper = true;
    } else {
      const src = isMap(rec[coll]) ? rec[coll] : {};
      for (const [r, jour, v] of liste) {
        if (typeof jour !== 'string' || typeof r !== 'number') continue;
        if (!(jour in src)) etat.rang.set(jour, r);
        src[jour] = isMap(src[jour]) && isMap(v) ? { ...src[jour], ...v } : v;
        aRevoir.add(`${coll}:${moisDe(coll, jour)}`);
      }
      const jours = Object.keys(src).sort((a, b) => /** @type {number} */ (etat.rang.get(a)) - /** @type {number} */ (etat.rang.get(b)));
      rec[coll] = Object.fromEntries(jours.map((j) => [j, src[j]]));
      etat.regrouper = true;
    }
  }
}

function oublierReprise() {
  try {
    const texte = stockage.read(KEY_REPRISE);
    if (!texte) return;
    const parInstance = JSON.parse(texte);
    const oublies = [instance, ...reprisesLues].filter((id) => id in parInstance);
    reprisesLues = [];
    if (!oublies.length) return;
    for (const id of oublies) {
      // What is still held back is still only in memory and in this copy.
      const garde = id === instance ? Object.entries(parInstance[id]).filter(([k]) => retenue(k)) : [];
      if (garde.length) parInstance[id] = Object.fromEntries(garde);
      else delete parInstance[id];
    }
    if (Object.keys(parInstance).length) stockage.write(KEY_REPRISE, JSON.stringify(parInstance));
    else stockage.remove?.(KEY_REPRISE);
  } catch { /* kept until a later start applies or drops it */ }
}

/**
 * The page is going away: everything pending is computed now, copied synchronously
 * into local storage (an IndexedDB transaction begun now may never finish), and
 * handed to the store. The next start applies what did not land.
 */
function ecrireAvantDepart(tout = true) {
  clearTimeout(minuterie);
  /** @type {Map<string, string | null>} */
  const retenus = new Map();
  const sortie = calculer(tout, retenus);
  if (!sortie.size && !retenus.size) return;
  try {
    const texte = stockage.read(KEY_REPRISE);
    const parInstance = texte ? JSON.parse(texte) : {};
    /** @type {Record<string, [string | null, number, number] | { ajouts: any[] }>} */
    const copie = parInstance[instance] || {};
    // Good over the version stored now, or over the one the write in flight may leave.
    for (const [k, t] of [...sortie, ...retenus]) {
      if (nonLus.has(k)) continue;
      const v = versions.get(k) || 0;
      copie[k] = [t, v, attenduesEnVol?.has(k) ? /** @type {number} */ (attenduesEnVol.get(k)) + 1 : v];
    }
    // A month not read yet: the items themselves, merged into it by the next start.
    for (const k of enAttente) copie[k] = { ajouts: ajoutsDe(k) };
    parInstance[instance] = copie;
    stockage.write(KEY_REPRISE, JSON.stringify(parInstance));
  } catch { /* no room for the copy: the transaction below is the only chance */ }
  if (!sortie.size) return;
  if (enVol) {
    for (const k of sortie.keys()) aRevoir.add(k);
    relancer = true;
  } else {
    committer(sortie);
  }
}

/** The old whole-record key goes only once every piece reads back as written. */
async function verifierDemenagement() {
  try {
    const lu = await stockage.pieces.toutLire();
    for (const [k, t] of textes) if ((lu.get(k)?.t ?? null) !== t) throw new Error(`pièce ${k} différente`);
    const a = assembler(lu);
    if (!a || a.illisibles.length) throw new Error('relecture impossible');
    stockage.remove?.(KEY);
    demenagement = false;
  } catch {
    if (!demenagementSignale) toast(MSG_DEMENAGEMENT);
    demenagementSignale = true;
  }
}

let ecoute = false;
function ecouterDepart() {
  if (ecoute || typeof window === 'undefined' || typeof document === 'undefined') return;
  ecoute = true;
  // Capture, so it runs before other handlers; a `save()` they make afterwards is
  // written at once: the page is known to be leaving, or `save` sees it hidden.
  window.addEventListener('pagehide', () => { partant = true; ecrireAvantDepart(); }, true);
  // Back from the back-forward cache: an ordinary page again.
  window.addEventListener('pageshow', () => { partant = false; }, true);
  // Hidden is asked of the document at each save, never remembered: a window shown
  // again does not always say so, and a page that believed itself still hidden would
  // copy every change synchronously on the input path for the rest of its life.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') ecrireAvantDepart();
  }, true);
}

/** @param {Canal | null} c */
function brancherCanal(c) {
  canal?.close?.();
  canal = c;
  if (!canal) return;
  canal.onmessage = (e) => {
    const m = e.data;
    if (!m || m.de === instance || !Array.isArray(m.pieces)) return;
    /** @type {Map<string, Piece>} */
    const pieces = new Map(m.pieces.map((/** @type {[string, string | null, number]} */ [k, t, v]) => [k, { t, v }]));
    if (adopter(pieces)) bus.dispatchEvent(new Event('change'));
  };
}

/**
 * Reads the record, mends and migrates it, and arranges for it to be written back.
 * The page awaits it before its first render; with a storage that answers at once
 * (the memory one), `db` is loaded when it returns.
 * @param {Stockage} [storage]
 * @returns {Promise<void>}
 */
export function load(storage = pageStorage()) {
  clearTimeout(minuterie);
  clearTimeout(minuterieRonde);
  // Forgotten, not only cleared: an identifier kept from before would clear whatever
  // timer later receives the same number.
  minuterie = undefined;
  minuterieRonde = undefined;
  stockage = storage;
  textes = new Map();
  versions = new Map();
  etats = new Map(COLLECTIONS.map((c) => [c, etatVide()]));
  exposes = new Map();
  aRevoir = new Set();
  ronde = null;
  enVol = null;
  attenduesEnVol = null;
  relancer = false;
  toutRevoir = false;
  demenagement = false;
  demenagementSignale = false;
  dernierEchec = null;
  instance = uid();
  avisChargement = null;
  partiel = false;
  nonLus = new Set();
  enAttente = new Set();
  ecritureDifferee = false;
  remplaceEnPartiel = false;
  complet = Promise.resolve(true);
  const gen = ++chargements;
  const anticipee = storage.pieces.anticipee?.() || null;
  // A copy left by a page that went away may touch any month: then everything at once.
  if (storage.pieces.cles && !storage.read(KEY_REPRISE)) return chargerEnDeuxTemps(storage, gen, anticipee);
  return toutCharger(storage);
}

/** Counts the loads, so that the rest of an earlier one is never merged into a later. */
let chargements = 0;

/** @param {Stockage} storage */
function toutCharger(storage) {
  let lu;
  try {
    lu = storage.pieces.toutLire();
  } catch (e) {
    lu = Promise.reject(e);
  }
  if (lu instanceof Promise) return lu.then((p) => demarrerAvec(p), () => demarrerAvec(null));
  demarrerAvec(lu);
  return Promise.resolve();
}

/** The collections by day: their months away from today wait for the first render. */
const PAR_JOUR = new Set(['blocks', 'events', 'tlog', 'journal', 'routineLog']);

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
function prendreAnticipee() {
  const g = /** @type {any} */ (globalThis);
  const a = g.__kaveloAnticipee || null;
  g.__kaveloAnticipee = null;
  return a;
}

/**
 * Years of days make reading every piece the longest part of start-up. The small
 * pieces and the months on screen are read first and the page renders; the rest is
 * read right after and merged in (`complet`). Until then nothing is written from the
 * partial `db` but a page going away, which writes only the pieces it holds.
 * @param {Stockage} storage @param {number} gen
 * @param {Promise<Anticipee> | null} anticipee the first read, begun as the page opened
 */
async function chargerEnDeuxTemps(storage, gen, anticipee) {
  /** @type {string[]} */
  let reste;
  /** @type {Map<string, Piece>} */
  let premiers;
  try {
    const a = anticipee && (await anticipee.catch(() => null));
    const cles = a ? a.cles : await /** @type {() => Promise<string[]>} */ (storage.pieces.cles)();
    if (!cles.includes('racine')) return toutCharger(storage);
    const tot = a ? a.premieres : premieresCles(cles, moisVisibles());
    const lus = new Set(tot);
    reste = cles.filter((k) => !lus.has(k));
    premiers = a?.pieces || (await storage.pieces.lire(tot));
  } catch {
    return toutCharger(storage);
  }
  if (gen !== chargements) return;
  if (reste.length) {
    partiel = true;
    nonLus = new Set(reste);
    complet = lireReste(storage, reste, gen);
  }
  demarrerAvec(premiers);
}

/** @param {Stockage} storage @param {string[]} reste @param {number} gen @returns {Promise<boolean>} */
async function lireReste(storage, reste, gen) {
  // Begun once the first render is done: the browser serves local and session storage
  // on the same line as IndexedDB, and the render's first synchronous read of either
  // would wait behind years of pieces.
  await new Promise((ok) => ensuite(() => ok(undefined)));
  /** @type {Map<string, Piece> | null} */
  let lu = null;
  for (let essai = 0; essai < 3 && !lu; essai++) {
    try {
      lu = await storage.pieces.lire(reste);
    } catch { lu = null; }
  }
  if (gen !== chargements) return false;
  partiel = false;
  if (!lu) {
    // What is in memory is still written piece by piece, which never touches the
    // months not read; the backup and the export refuse a record known to be partial.
    toast(MSG_RESTE_ILLISIBLE);
    if (ecritureDifferee) planifier(0);
    return false;
  }
  completer(lu);
  globalThis.performance?.mark?.('kavelo:complet');
  return true;
}

/**
 * Runs `f` in a task of its own, after the current one (the first render). Not a timer:
 * a clock held still, as tests hold it, would hold it too.
 * @param {() => void} f
 */
function ensuite(f) {
  if (typeof MessageChannel === 'undefined') return void setTimeout(f, 0);
  const c = new MessageChannel();
  c.port1.onmessage = () => {
    c.port1.close();
    f();
  };
  c.port2.postMessage(null);
}

/**
 * Merges the months read after the first render into `db`, around what the person
 * changed meanwhile, and into the state of what is stored.
 * @param {Map<string, Piece>} lu
 */
function completer(lu) {
  // A piece another instance sent meanwhile is already in memory, and newer.
  for (const k of [...lu.keys()]) if (versions.has(k)) lu.delete(k);
  for (const [k, p] of lu) {
    textes.set(k, p.t);
    versions.set(k, p.v);
  }
  lu.set('racine', { t: textes.get('racine') ?? '[]', v: 0 });
  const a = assembler(lu);
  if (a) {
    let abime = false;
    for (const k of a.illisibles) {
      mettreDeCote(/** @type {string} */ (lu.get(k)?.t));
      abime = true;
    }
    const ecartes = remplaceEnPartiel ? {} : reparer(a.rec);
    if (Object.keys(ecartes).length && mettreDeCote(JSON.stringify(ecartes)) !== undefined) abime = true;
    if (abime) toast(MSG_ABIME);
    for (const coll of COLLECTIONS) {
      const re = /** @type {Etat} */ (a.etats.get(coll));
      if (!re.items.length) continue;
      const pe = /** @type {Etat} */ (etats.get(coll));
      // A record replaced meanwhile keeps its own content: the months read now are
      // only known as stored, so that its write removes what it no longer has.
      if (!remplaceEnPartiel) fusionnerDansDb(coll, pe, re, a.rec[coll]);
      const rang = new Map(pe.rang);
      for (const [k, r] of re.rang) rang.set(k, r);
      // A month read now holds what is stored; if the page already put items in it
      // meanwhile (new, moved, closed), the next write groups everything again and
      // writes the month whole.
      const mois = new Map(pe.mois);
      let regrouper = pe.regrouper || re.regrouper;
      for (const [m, l] of re.mois) {
        if (mois.has(m)) regrouper = true;
        mois.set(m, l);
      }
      etats.set(coll, { items: fusionner(pe.items, pe.rang, re.items, re.rang), rang, mois, ouverts: new Map([...pe.ouverts, ...re.ouverts]), regrouper });
    }
  }
  remplaceEnPartiel = false;
  ecritureDifferee = false;
  nonLus.clear();
  enAttente.clear();
  planifier(0);
  redessiner();
}

/**
 * Two lists into one in stored order: `b` is in rank order; the elements of `a` keep
 * their order, each one with a rank placed after the elements of `b` ranked before it,
 * and those without (new) just before the next one that has, or at the very end.
 * @param {any[]} a @param {Map<any, number>} rangA @param {any[]} b @param {Map<any, number>} rangB
 */
function fusionner(a, rangA, b, rangB) {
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

/** @param {string} coll @param {Etat} pe @param {Etat} re @param {any} lus the collection as read, mended */
function fusionnerDansDb(coll, pe, re, lus) {
  const src = /** @type {any} */ (db)[coll];
  if (DECOUPE[coll].champ) {
    const tous = fusionner(Array.isArray(src) ? src : [], pe.rang, lus, re.rang);
    if (Array.isArray(src)) {
      src.length = 0;
      for (const x of tous) src.push(x);
    } else /** @type {any} */ (db)[coll] = tous;
    return;
  }
  const mem = isMap(src) ? src : {};
  /** @type {Record<string, any>} */
  const o = {};
  for (const k of fusionner(Object.keys(mem), pe.rang, Object.keys(lus), re.rang)) {
    if (!(k in mem)) o[k] = lus[k];
    // A day of a month not read yet, changed meanwhile: what was typed wins, what it
    // did not touch stays.
    else if (k in lus && isMap(lus[k]) && isMap(mem[k])) o[k] = { ...lus[k], ...mem[k] };
    else o[k] = mem[k];
  }
  /** @type {any} */ (db)[coll] = o;
}

/** @param {Map<string, Piece> | null} pieces null when the store could not be opened */
function demarrerAvec(pieces) {
  /** @type {string[]} */
  const avis = [];
  const refusee = !pieces;
  sansBase = refusee;
  pieces ||= new Map();
  for (const [k, p] of pieces) {
    textes.set(k, p.t);
    versions.set(k, p.v);
  }
  const { reprises, ajouts } = appliquerReprise(pieces);
  const a = assembler(pieces);
  /** @type {any} */
  let raw = null;
  if (a) {
    for (const k of a.illisibles) {
      mettreDeCote(/** @type {string} */ (pieces.get(k)?.t));
      avis.push(MSG_ABIME);
    }
    etats = a.etats;
    raw = a.rec;
    fusionnerAjouts(raw, ajouts);
    // What the journal gave back is written on the first save.
    for (const k of reprises) {
      textes.set(k, null);
      aRevoir.add(k);
    }
    if (!Array.isArray(raw.blocks)) raw.blocks = [];
  } else {
    const text = stockage.read(KEY);
    if (text !== null && text !== undefined) {
      try {
        const parsed = JSON.parse(text);
        if (isMap(parsed) && Array.isArray(parsed.blocks)) raw = parsed;
      } catch { raw = null; }
      if (raw) {
        demenagement = true;
      } else if (text !== '') {
        // Stored text we cannot use is never destroyed: it goes aside under a key of its own.
        if (mettreDeCote(text)) {
          avis.push('Les données enregistrées n’ont pas pu être lues : elles sont gardées de côté, KAVELO repart de zéro.');
          demenagement = true;
        } else {
          avis.push('Les données enregistrées n’ont pas pu être lues ; KAVELO repart de zéro sans les effacer.');
        }
      }
    }
  }
  if (raw) {
    const ecartes = reparer(raw);
    if (Object.keys(ecartes).length && mettreDeCote(JSON.stringify(ecartes)) !== undefined) avis.push(MSG_ABIME);
    try {
      raw = migrate(raw);
    } catch {
      if (!a) {
        mettreDeCote(/** @type {string} */ (stockage.read(KEY)));
        avis.push('Les données enregistrées n’ont pas pu être lues : elles sont gardées de côté, KAVELO repart de zéro.');
      }
      raw = null;
    }
  }
  // The fresh record goes through the migration too: it sets the one-time flags, so a
  // range the person changes on the first day is not reset by the next start.
  db = raw || migrate(defaults());
  if (refusee) avis.push('Le stockage du navigateur est refusé : KAVELO garde les données à leur ancienne place, tant qu’elle suffit.');
  avisChargement = [...new Set(avis)].join(' ') || null;
  brancherCanal(stockage.canal ? stockage.canal() : null);
  ecouterDepart();
  try {
    /** @type {any} */ (globalThis.navigator)?.storage?.persist?.().catch(() => {});
  } catch { /* the browser keeps its own counsel */ }
  // Written back right after the first render: the migrated shape is stored from the
  // start, and start-up never waits for (nor depends on) that write.
  planifier(0);
}

/** @param {string} text @returns {string | null} the key it went under */
function mettreDeCote(text) {
  let cle = KEY_ILLISIBLE;
  for (let i = 2; stockage.read(cle) !== null; i++) cle = `${KEY_ILLISIBLE}.${i}`;
  try {
    stockage.write(cle, text);
    return cle;
  } catch {
    return null;
  }
}

/**
 * Asks for the pending changes to be written. Cheap: the write is coalesced and done
 * later, off the input path; at once when the page is going away.
 */
export function save() {
  demandes += 1;
  const maintenant = Date.now();
  if (!premier) premier = maintenant;
  // A page going away, or hidden (where timers may never run again): written now,
  // the pieces likely changed only; the full check ran when the page was hidden.
  if (partant || (typeof document !== 'undefined' && document.visibilityState === 'hidden')) {
    ecrireAvantDepart(false);
    return;
  }
  planifier(Math.max(0, Math.min(DELAI_MS, premier + MAX_MS - maintenant)));
}

export function changed() {
  save();
  bus.dispatchEvent(new Event('change'));
}

/** A redraw without a write: a drag in progress, a view that opened something. */
export function redessiner() {
  // Marked, so that what listens for writes (the background backup) can tell them
  // apart: a sign-in on a fresh machine is a redraw, and must not send that
  // machine's empty record over the account's backup.
  bus.dispatchEvent(Object.assign(new Event('change'), { redessin: true }));
}

/**
 * Writes every pending change now, every piece checked, and resolves once stored (or
 * refused: the refusal is told, and retried on the next change).
 */
export async function enregistrer() {
  await complet;
  clearTimeout(minuterie);
  while (enVol) await enVol;
  const sortie = calculer(true);
  if (sortie.size) await committer(sortie);
}

/**
 * The record as stored, read back from the storage; by default once the pending
 * changes are written, as they are as it stands with `attendre` false.
 * @returns {Promise<any>}
 */
export async function lireEnregistre(attendre = true) {
  if (attendre) await enregistrer();
  const a = assembler(await stockage.pieces.toutLire());
  return a ? a.rec : null;
}

/**
 * The space the origin uses and may use, in bytes, for the settings dialog; null
 * where the browser does not say.
 * @returns {Promise<{ utilise: number, disponible: number } | null>}
 */
export async function espaceStockage() {
  try {
    const e = await navigator.storage.estimate();
    return { utilise: e.usage || 0, disponible: e.quota || 0 };
  } catch {
    return null;
  }
}

/** @param {any} raw an already parsed record (import, restore) */
export function replaceAll(raw) {
  const ecartes = reparer(raw);
  if (Object.keys(ecartes).length && mettreDeCote(JSON.stringify(ecartes))) toast(MSG_ABIME);
  db = migrate(raw);
  if (partiel) remplaceEnPartiel = true;
  // Everything may differ: the next write looks at every piece, in one transaction.
  toutRevoir = true;
  changed();
}

/* ---------- damaged records ---------- */

/** Numeric fields of the listed kinds, read as numbers when stored as text. */
const NOMBRES = /** @type {Record<string, { requis: string[], libres: string[] }>} */ ({
  blocks: { requis: ['start', 'end'], libres: [] },
  events: { requis: ['time'], libres: [] },
  tasks: { requis: [], libres: ['estimate', 'reports'] },
  trackers: { requis: [], libres: ['target', 'step'] },
  decisions: { requis: [], libres: ['energie', 'clarte', 'pression'] },
});

/** @param {unknown} v @returns {number | undefined} the number a text or number stands for */
function nombre(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (typeof v !== 'string' || !v.trim()) return undefined;
  const n = Number(v.trim().replace(',', '.'));
  return Number.isFinite(n) ? n : undefined;
}

/**
 * Mends a stored record in place before the migration: entries of the lists that are
 * not objects, and those whose times cannot be read as numbers, are taken out; numbers
 * stored as text become numbers. Returns what was taken out, by collection, so that it
 * can be kept aside; an empty object when the record was sound.
 * @param {any} raw
 * @returns {Record<string, any[]>}
 */
export function reparer(raw) {
  /** @type {Record<string, any[]>} */
  const ecartes = {};
  /** @param {string} k @param {any} e */
  const ecarter = (k, e) => { (ecartes[k] ||= []).push(e); };
  if (!isMap(raw)) return ecartes;
  for (const k of ['blocks', 'events', 'cats', 'projects', 'goals', 'tasks', 'links', 'trackers', 'decisions', 'routines']) {
    const l = raw[k];
    if (!Array.isArray(l)) continue;
    const { requis = [], libres = [] } = NOMBRES[k] || {};
    let sain = true;
    const gardes = l.filter((e) => {
      if (!isMap(e)) return ecarter(k, e), (sain = false);
      for (const f of requis) {
        if (!(f in e) || (typeof e[f] === 'number' && Number.isFinite(e[f]))) continue;
        const n = nombre(e[f]);
        if (n === undefined) return ecarter(k, e), (sain = false);
        e[f] = n;
      }
      for (const f of libres) {
        if (!(f in e) || e[f] === null || typeof e[f] === 'number') continue;
        const n = nombre(e[f]);
        if (n === undefined) {
          ecarter(`${k}.${f}`, { id: e.id, valeur: e[f] });
          e[f] = null;
        } else {
          e[f] = n;
        }
      }
      return true;
    });
    if (!sain) raw[k] = gardes;
  }
  /** @type {[string, (v: any) => boolean][]} */
  const cartes = [['tlog', isMap], ['routineLog', isMap], ['journal', (v) => typeof v === 'string']];
  for (const [k, bon] of cartes) {
    const m = raw[k];
    if (!isMap(m)) continue;
    for (const [jour, v] of Object.entries(m)) {
      if (bon(v)) continue;
      ecarter(k, { [jour]: v });
      delete m[jour];
    }
  }
  for (const [k, champs] of /** @type {[string, string[]][]} */ ([['settings', ['dayStart', 'dayEnd', 'snap', 'pxPerHour']], ['hud', ['opacity']]])) {
    const o = raw[k];
    if (!isMap(o)) continue;
    for (const f of champs) {
      if (!(f in o) || typeof o[f] === 'number') continue;
      const n = nombre(o[f]);
      if (n === undefined) {
        ecarter(`${k}.${f}`, o[f]);
        delete o[f];
      } else {
        o[f] = n;
      }
    }
  }
  return ecartes;
}

/* ---------- cascades ---------- */

/** @param {Record<string, any>} parJour @param {string} id */
function retirerDesJours(parJour, id) {
  for (const [jour, v] of Object.entries(parJour)) {
    if (v && typeof v === 'object' && id in v) {
      delete v[id];
      aRevoir.add(`${parJour === db.tlog ? 'tlog' : 'routineLog'}:${jour.slice(0, 7)}`);
    }
  }
}

/**
 * Removes a tracker and its value from every day of the log. Days left empty stay.
 * @param {string} id
 */
export function supprimerSuivi(id) {
  db.trackers = db.trackers.filter((t) => t.id !== id);
  retirerDesJours(db.tlog, id);
}

/**
 * Removes a routine and its entry from every day of the routine log. Days left empty stay.
 * @param {string} id
 */
export function supprimerRoutine(id) {
  db.routines = db.routines.filter((r) => r.id !== id);
  retirerDesJours(db.routineLog, id);
}

/**
 * Removes a task and detaches the blocks that counted for it.
 * @param {string} id
 */
export function supprimerTache(id) {
  db.tasks = db.tasks.filter((t) => t.id !== id);
  for (const b of db.blocks) {
    if (b.taskId === id) {
      delete b.taskId;
      aRevoir.add(`blocks:${moisDe('blocks', b)}`);
    }
  }
}

/* ---------- categories, projects and erasure ---------- */

/**
 * How many records use a category or a project.
 * @param {Db} d @param {'cats' | 'projects'} liste @param {string} id
 */
export function usages(d, liste, id) {
  if (liste === 'cats') return d.blocks.reduce((n, b) => n + (b.catId === id ? 1 : 0), 0);
  return d.blocks.reduce((n, b) => n + (b.projectId === id ? 1 : 0), 0)
    + d.tasks.reduce((n, t) => n + (t.projectId === id ? 1 : 0), 0);
}

/**
 * Removes a category or a project and detaches what used it: a category's blocks go
 * to the first other category, a project's blocks lose it and its tasks get "".
 * Goals and decisions keep their project identifier.
 * @param {Db} d @param {'cats' | 'projects'} liste @param {string} id
 * @returns {boolean} false when it is the last one (nothing changed)
 */
export function retirerElement(d, liste, id) {
  if (d[liste].length < 2) return false;
  if (liste === 'cats') {
    const autre = d.cats.find((c) => c.id !== id);
    for (const b of d.blocks) if (b.catId === id) b.catId = autre.id;
    d.cats = d.cats.filter((c) => c.id !== id);
  } else {
    for (const b of d.blocks) if (b.projectId === id) delete b.projectId;
    for (const t of d.tasks) if (t.projectId === id) t.projectId = '';
    d.projects = d.projects.filter((p) => p.id !== id);
  }
  return true;
}

/** Erasure keeps everything but the history: blocks, entries, tracker values, journal. @param {Db} d */
export function effacerHistorique(d) {
  // Before the old months are read, they must not come back into the erased record.
  if (d === db && partiel) remplaceEnPartiel = true;
  d.blocks = [];
  d.events = [];
  d.tlog = {};
  d.journal = {};
}

/* ---------- readers ---------- */

export const S = () => db.settings;

/** @param {string} id @returns {Category} */
export const cat = (id) => db.cats.find((c) => c.id === id) || STANDBY;

/** @param {string} id @returns {Project | null} */
export const project = (id) => (id && db.projects.find((p) => p.id === id)) || null;

/** @param {string} id @returns {Tracker | null} */
export const tracker = (id) => db.trackers.find((t) => t.id === id) || null;

/** @param {Tracker} t */
export function tcolor(t) {
  const c = db.settings.theme === 'dark' ? t.colorDark || t.color : t.color;
  return c || '#2a78d6';
}

/**
 * @template {Block | EventEntry} T
 * @param {T[]} list @param {'start'|'time'} k @returns {T[]}
 */
const trie = (list, k) => list.sort((a, b) => /** @type {any} */ (a)[k] - /** @type {any} */ (b)[k]); // Array#sort is stable

/** @param {DayKey} key @returns {Block[]} */
export const blocksOf = (key) => (exposer(key), trie)(db.blocks.filter((b) => b.date === key), 'start');

/** @param {DayKey} key @returns {EventEntry[]} */
export const eventsOf = (key) => (exposer(key), trie)(db.events.filter((e) => e.date === key), 'time');

/** @param {string} blockId @returns {EventEntry[]} */
export const eventsOfBlock = (blockId) => trie(db.events.filter((e) => e.blockId === blockId), 'time');

/**
 * The entries of several blocks at once, each list as `eventsOfBlock` gives it, in one
 * pass over the log rather than one per block: years of entries make each pass count.
 * @param {Iterable<string>} blockIds @returns {Map<string, EventEntry[]>}
 */
export function eventsOfBlocks(blockIds) {
  const ids = new Set(blockIds);
  /** @type {Map<string, EventEntry[]>} */
  const m = new Map();
  if (!ids.size) return m;
  for (const e of db.events) {
    if (!e.blockId || !ids.has(e.blockId)) continue;
    const l = m.get(e.blockId);
    if (l) l.push(e);
    else m.set(e.blockId, [e]);
  }
  for (const l of m.values()) trie(l, 'time');
  return m;
}

/** @param {DayKey} key @param {number} minute @returns {Block | null} */
export const blocAt = (key, minute) => blocksOf(key).find((b) => b.start <= minute && minute < b.end) || null;

/**
 * @param {{ date: DayKey, time: number, kind?: EventEntry['kind'], text: string, blockId?: string, taskId?: string, url?: string }} n
 * @returns {EventEntry}
 */
export function ajouterNote({ date, time, kind = 'note', text, blockId, taskId, url }) {
  /** @type {EventEntry} */
  const e = { id: uid(), date, time, kind, text };
  exposer(date);
  if (blockId) e.blockId = blockId;
  if (taskId) e.taskId = taskId;
  if (url) e.url = url;
  db.events.push(e);
  changed();
  return e;
}

/** @param {DayKey} key */
export const minutesOf = (key) => (exposer(key), db.blocks).reduce((s, b) => (b.date === key ? s + b.end - b.start : s), 0);

/** @param {string} id @param {DayKey} [key] @returns {TrackerValue | null} */
export function tval(id, key = todayKey()) {
  exposer(key);
  const v = db.tlog[key]?.[id];
  return v === undefined ? null : v;
}

/** @param {string} id @param {DayKey} key @param {TrackerValue | null | undefined} value */
export function setT(id, key, value) {
  exposer(key);
  const vide = value === null || value === undefined || value === '' || (typeof value === 'number' && Number.isNaN(value));
  if (vide) {
    const jour = db.tlog[key];
    if (jour) {
      delete jour[id];
      if (Object.keys(jour).length === 0) delete db.tlog[key];
    }
  } else {
    (db.tlog[key] ||= {})[id] = value;
  }
  changed();
}

/** @param {string} taskId minutes of every block booked for that task */
export const taskMinutes = (taskId) => db.blocks.reduce((s, b) => (b.taskId === taskId ? s + b.end - b.start : s), 0);

/** @returns {Task[]} */
export function enRetard() {
  const k = todayKey();
  return db.tasks.filter((t) => t.status !== 'done' && t.status !== 'killed' && t.due && t.due < k);
}

/** @param {Task} t minutes really worked, a running segment counted up to now */
export function segmentsMinutes(t) {
  if (!t.segments || !t.segments.length) return 0;
  const now = Date.now();
  let ms = 0;
  for (const [a, b] of t.segments) {
    const fin = b ? Date.parse(b) : now;
    const d = fin - Date.parse(a);
    if (d > 0) ms += d;
  }
  return ms / 60000;
}

/** @param {Task} t the segments' time when there is any, else the booked blocks' */
export function tempsReel(t) {
  return segmentsMinutes(t) || taskMinutes(t.id);
}

/**
 * Minutes of blocks booked on each task, from one pass over the blocks.
 * @param {Block} b @param {Map<string, number>} parTache added to
 */
export function compterBlocTache(b, parTache) {
  if (b.taskId) parTache.set(b.taskId, (parTache.get(b.taskId) || 0) + (b.end - b.start));
}

/**
 * Estimated against real time, per project, over done tasks that have both.
 * @param {Map<string, number>} [parTache] minutes booked by task, when a pass over the
 * blocks already counted them (`compterBlocTache`)
 * @returns {{ projectId: string | null, estime: number, reel: number, n: number, coef: number | null }[]}
 */
export function calibration(parTache) {
  // The blocks are summed by task once: asking each task for its blocks scans them
  // all again, seconds on a record a few years old.
  if (!parTache) {
    parTache = new Map();
    for (const b of db.blocks) compterBlocTache(b, parTache);
  }
  /** @type {Map<string | null, { projectId: string | null, estime: number, reel: number, n: number, coef: number | null }>} */
  const groupes = new Map();
  for (const t of db.tasks) {
    if (t.status !== 'done' || !t.estimate) continue;
    const reel = segmentsMinutes(t) || parTache.get(t.id) || 0;
    if (!reel) continue;
    const p = t.projectId || null;
    let g = groupes.get(p);
    if (!g) groupes.set(p, (g = { projectId: p, estime: 0, reel: 0, n: 0, coef: null }));
    g.estime += t.estimate * 60;
    g.reel += reel;
    g.n += 1;
  }
  const rows = [...groupes.values()];
  for (const g of rows) g.coef = g.estime ? g.reel / g.estime : null;
  return rows.sort((a, b) => b.n - a.n);
}

/** @returns {Task | null} */
export const tacheActive = () => (db.hud.taskId && db.tasks.find((t) => t.id === db.hud.taskId)) || null;

/** @param {Task | null} t */
export const enMarche = (t) => !!t && !!t.segments && t.segments.some((s) => !s[1]);

/** @param {number} [minute] */
export function creneauCourant(minute) {
  return blocAt(todayKey(), minute ?? nowMin());
}

/** @param {string} routineId @param {string} stepId @param {DayKey} [key] */
export const etapeFaite = (routineId, stepId, key = todayKey()) => (exposer(key), db.routineLog)[key]?.[routineId]?.[stepId] === true;

/** @param {string} routineId @param {string} stepId @param {DayKey} [key] */
export function basculerEtape(routineId, stepId, key = todayKey()) {
  exposer(key);
  const r = ((db.routineLog[key] ||= {})[routineId] ||= {});
  if (r[stepId] === true) delete r[stepId];
  else r[stepId] = true;
  changed();
}

/**
 * Whole years; the age changes on the birthday itself.
 * @param {string} [birth] day key
 * @returns {number | null}
 */
export function age(birth = db.profile.birthdate) {
  if (!birth || !/^\d{4}-\d{2}-\d{2}$/.test(birth)) return null;
  const b = parseKey(birth);
  if (Number.isNaN(b.getTime()) || dkey(b) !== birth) return null;
  const n = new Date();
  let a = n.getFullYear() - b.getFullYear();
  if (n.getMonth() < b.getMonth() || (n.getMonth() === b.getMonth() && n.getDate() < b.getDate())) a -= 1;
  return a >= 0 ? a : null;
}

/** @param {Date} from @param {Date} to @returns {DayKey[]} both ends included */
export function dayKeys(from, to) {
  const out = [];
  const last = dkey(to);
  if (dkey(from) > last) return out;
  for (let d = new Date(from.getFullYear(), from.getMonth(), from.getDate()); ; d.setDate(d.getDate() + 1)) {
    const k = dkey(d);
    out.push(k);
    if (k >= last) break;
  }
  return out;
}

/** The whole record as the text of the file "agenda-AAAA-MM-JJ.json" (indented by two spaces). */
export function exportJSON() {
  return JSON.stringify(db, null, 2);
}

/** The name the export is offered under. */
export const nomExport = () => `agenda-${todayKey()}.json`;
