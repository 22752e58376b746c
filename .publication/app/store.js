// The store: sole owner of the person's record. The whole state is one object,
// `db`, written whole as JSON under "agenda.v1" after every change. Modules read
// `db` through this module's live binding each time (never keep the root across
// `replaceAll`), change it in place, then call `changed()`.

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
 * @typedef {{ read(key: string): string | null, write(key: string, text: string): void }} KV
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

/** @param {Record<string, string>} [init] @returns {KV & { map: Map<string, string> }} */
export function memoryStorage(init = {}) {
  const map = new Map(Object.entries(init));
  return {
    map,
    read: (k) => (map.has(k) ? map.get(k) : null),
    write: (k, v) => { map.set(k, String(v)); },
  };
}

/** @param {Storage} s @returns {KV} */
export const webStorage = (s) => ({ read: (k) => s.getItem(k), write: (k, v) => s.setItem(k, v) });

/** @returns {KV} */
function pageStorage() {
  try {
    if (typeof localStorage !== 'undefined' && localStorage) return webStorage(localStorage);
  } catch { /* storage refused by the browser: the page runs on memory alone */ }
  return memoryStorage();
}

/** @type {KV} */
let kv = pageStorage();

/** @type {Db} */
export let db;

/**
 * A sentence for the person about what happened to the stored record at load, or
 * null. The shell shows it once, after the first render.
 * @type {string | null}
 */
export let avisChargement = null;

export const bus = new EventTarget();

/**
 * Reads, migrates and rewrites the record. Runs once at module evaluation; tests
 * call it again with a storage of their own.
 * @param {KV} [storage]
 */
export function load(storage = kv) {
  kv = storage;
  avisChargement = null;
  const text = kv.read(KEY);
  /** @type {any} */
  let raw = null;
  if (text !== null && text !== undefined) {
    try {
      const parsed = JSON.parse(text);
      if (isMap(parsed) && Array.isArray(parsed.blocks)) raw = migrate(parsed);
    } catch { raw = null; }
  }
  if (raw) {
    db = raw;
    save();
    return;
  }
  // The fresh record goes through the migration too: it sets the one-time flags, so a
  // range the person changes on the first day is not reset by the next start.
  db = migrate(defaults());
  if (text === null || text === undefined || text === '') {
    save();
    return;
  }
  // Stored text we cannot use is never destroyed: it goes aside under a key of its own.
  const cle = mettreDeCote(text);
  if (cle) {
    avisChargement = 'Les données enregistrées n’ont pas pu être lues : elles sont gardées de côté, KAVELO repart de zéro.';
    save();
  } else {
    // Not even a copy fits: leave the stored text where it is until the next change.
    avisChargement = 'Les données enregistrées n’ont pas pu être lues ; KAVELO repart de zéro sans les effacer.';
  }
}

/** @param {string} text @returns {string | null} the key it went under */
function mettreDeCote(text) {
  let cle = KEY_ILLISIBLE;
  for (let i = 2; kv.read(cle) !== null; i++) cle = `${KEY_ILLISIBLE}.${i}`;
  try {
    kv.write(cle, text);
    return cle;
  } catch {
    return null;
  }
}

export const MSG_NON_ENREGISTRE = 'Stockage plein : la dernière modification n’est pas enregistrée.';

/** Writes the whole record. A storage failure (quota) is told to the person and still thrown. */
export function save() {
  try {
    kv.write(KEY, JSON.stringify(db));
  } catch (e) {
    toast(MSG_NON_ENREGISTRE);
    throw e;
  }
}

export function changed() {
  save();
  bus.dispatchEvent(new Event('change'));
}

/** @param {any} raw an already parsed record (import, restore) */
export function replaceAll(raw) {
  db = migrate(raw);
  changed();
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
export const blocksOf = (key) => trie(db.blocks.filter((b) => b.date === key), 'start');

/** @param {DayKey} key @returns {EventEntry[]} */
export const eventsOf = (key) => trie(db.events.filter((e) => e.date === key), 'time');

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
  if (blockId) e.blockId = blockId;
  if (taskId) e.taskId = taskId;
  if (url) e.url = url;
  db.events.push(e);
  changed();
  return e;
}

/** @param {DayKey} key */
export const minutesOf = (key) => db.blocks.reduce((s, b) => (b.date === key ? s + b.end - b.start : s), 0);

/** @param {string} id @param {DayKey} [key] @returns {TrackerValue | null} */
export function tval(id, key = todayKey()) {
  const v = db.tlog[key]?.[id];
  return v === undefined ? null : v;
}

/** @param {string} id @param {DayKey} key @param {TrackerValue | null | undefined} value */
export function setT(id, key, value) {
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
 * Estimated against real time, per project, over done tasks that have both.
 * @returns {{ projectId: string | null, estime: number, reel: number, n: number, coef: number | null }[]}
 */
export function calibration() {
  /** @type {Map<string | null, { projectId: string | null, estime: number, reel: number, n: number, coef: number | null }>} */
  const groupes = new Map();
  for (const t of db.tasks) {
    if (t.status !== 'done' || !t.estimate) continue;
    const reel = tempsReel(t);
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
export const etapeFaite = (routineId, stepId, key = todayKey()) => db.routineLog[key]?.[routineId]?.[stepId] === true;

/** @param {string} routineId @param {string} stepId @param {DayKey} [key] */
export function basculerEtape(routineId, stepId, key = todayKey()) {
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

/** Offers the whole record as a file "agenda-AAAA-MM-JJ.json". */
export function exportJSON() {
  const blob = new Blob([JSON.stringify(db, null, 2)], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = `agenda-${todayKey()}.json`;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

load();
