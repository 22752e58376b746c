// The record itself: its kinds, its defaults, the migration of older shapes, the
// mending of damaged ones, and the rules several views share (a task's status and
// its instants, where a new one-hour block goes, what each deletion detaches). Pure:
// plain data in, plain data out, nothing of storage or of the page.

import { uid, dkey } from '../util.js';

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
 * @property {number} [rappel] minutes before a block its reminder comes (5, 10, 15 or 30);
 *   absent or 0: no reminder unless a block asks for one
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
 * @property {number} [rappel] minutes before it starts that its reminder comes; 0 for none;
 *   absent: as the setting says
 * @property {string} [serieId] the series this block is an occurrence of: stored, it is the
 *   occurrence changed alone (moved, stretched, edited or done), and its id is
 *   `idOccurrence(serieId, occurrence)`
 * @property {DayKey} [occurrence] the day the series put it on (its RECURRENCE-ID)
 */

/**
 * A block that repeats, stored once: its rule in RFC 5545 terms, the days taken out of
 * it (EXDATE), and the block it puts on each day. An occurrence changed alone is a
 * block of `blocks` carrying the series' id and its day (RECURRENCE-ID); the others
 * are drawn from the rule on the days shown, never stored.
 * @typedef {object} Serie
 * @property {string} id
 * @property {DayKey} debut the first occurrence (DTSTART)
 * @property {string} rrule the rule, an RRULE value without "RRULE:" ("FREQ=WEEKLY;BYDAY=MO,TH"),
 *   its UNTIL a date
 * @property {DayKey[]} [exdates] occurrences taken out, in order
 * @property {number} start
 * @property {number} end
 * @property {string} catId
 * @property {string} title
 * @property {string} [note]
 * @property {string} [projectId]
 * @property {string} [taskId]
 * @property {BlockAction} [action]
 * @property {number} [rappel]
 * @property {string} [source]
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
 * @property {string} [rrule] the rule it repeats by (as a series'); done or killed, the next
 *   one takes it, with the next due date
 * @property {DayKey} [rdebut] the first due date of the rule (its DTSTART)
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
 * @property {Serie[]} series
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

/* ---------- field groups ---------- */

/**
 * The fields of each kind that hold together, by name: when two devices changed the same
 * item, each group keeps its later change, and a group is never made of two versions
 * (a block's day with its start and end, a series' rule with its first day and the days
 * taken out of it, a task's status with its instants, its due date and its rule, which
 * the next one takes once it is done, a decision's verdict with its review, an
 * occurrence's series with its day). Every free-text field is a group of its
 * own, and so is any field not named here (one a later version adds). Listed in the
 * kind's field order: an item put together from two versions has its fields in it.
 * @type {Readonly<Record<string, Readonly<Record<string, readonly string[]>>>>}
 */
export const GROUPES = Object.freeze({
  blocks: {
    quand: ['date', 'start', 'end'], categorie: ['catId'], titre: ['title'], note: ['note'], fait: ['done'],
    rattachement: ['projectId', 'taskId'], action: ['action'], source: ['source'], rappel: ['rappel'], serie: ['serieId', 'occurrence'],
  },
  series: {
    regle: ['debut', 'rrule', 'exdates'], heures: ['start', 'end'], categorie: ['catId'], titre: ['title'], note: ['note'],
    rattachement: ['projectId', 'taskId'], action: ['action'], rappel: ['rappel'], source: ['source'],
  },
  tasks: {
    creation: ['createdAt'], titre: ['title'], projet: ['projectId'],
    etat: ['status', 'due', 'doneAt', 'killedAt', 'reports', 'pourquoiGarde', 'rrule', 'rdebut'],
    estimation: ['estimate'], note: ['note'], segments: ['segments'],
  },
  goals: {
    creation: ['createdAt'], fait: ['done'], titre: ['title'], horizon: ['horizon'], projet: ['projectId'], echeance: ['due'],
    note: ['note'], etapes: ['steps'],
  },
  events: { quand: ['date', 'time'], genre: ['kind'], texte: ['text'], rattachement: ['blockId', 'taskId'], adresse: ['url'] },
  decisions: {
    prise: ['takenAt'], decision: ['decision'], hypotheses: ['assumptions'], refutation: ['falsification'], miro: ['miroUrl'],
    projet: ['projectId'], revue: ['reviewDate', 'verdict', 'bilan', 'reviewedAt'], ressenti: ['energie', 'clarte', 'pression'],
  },
  trackers: { nom: ['name'], emoji: ['emoji'], mesure: ['kind', 'unit', 'target', 'step'], couleur: ['color', 'colorDark'], archive: ['archived'] },
  cats: { nom: ['name'], couleur: ['color'] },
  projects: { nom: ['name'], couleur: ['color'] },
  routines: { nom: ['name'], emoji: ['emoji'], etapes: ['steps'] },
  links: { emoji: ['emoji'], libelle: ['label'], ouverture: ['url', 'mode', 'embed'] },
});

/**
 * The maps merged key by key, and how deep their keys go: a day of `tlog` by tracker,
 * a day of `routineLog` by routine and step, the settings, the HUD's state and the
 * profile by field. Two devices setting different keys both keep theirs.
 */
export const PAR_CLE = Object.freeze(/** @type {Record<string, number>} */ ({ tlog: 1, routineLog: 2, settings: 1, hud: 1, profile: 1 }));

/* ---------- deployment addresses of the default tools ---------- */

export const ADRESSES = {
  miro: 'https://miro.com/app/board/uXjVKavelo0=/',
  sheetCaldrin: 'https://docs.google.com/spreadsheets/d/1KaveloCaldrinStock/edit',
  whatsapp: 'https://web.whatsapp.com/',
  quillane: 'https://quillane.fr/',
  youtube: 'https://www.youtube.com/',
  shopifyAdmin: 'https://admin.shopify.com/store/quillane',
};

/** Where a block whose category no longer exists is shown. */
export const STANDBY = Object.freeze({ id: '?', name: 'Sans catégorie', color: '#64748b' });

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
    series: [],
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
export const isMap = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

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
  if (!Array.isArray(raw.series)) raw.series = [];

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

/* ---------- damaged records ---------- */

/** Numeric fields of the listed kinds, read as numbers when stored as text. */
const NOMBRES = /** @type {Record<string, { requis: string[], libres: string[] }>} */ ({
  blocks: { requis: ['start', 'end'], libres: [] },
  series: { requis: ['start', 'end'], libres: [] },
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
  for (const k of ['blocks', 'series', 'events', 'cats', 'projects', 'goals', 'tasks', 'links', 'trackers', 'decisions', 'routines']) {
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

/* ---------- rules shared by the views ---------- */

/**
 * Sets a task's status with the instants that go with it: `doneAt` when it becomes
 * done (kept while it stays done), removed when it is anything else; `killedAt` when
 * it is killed.
 * @param {Task} t @param {Task['status']} statut @param {Timestamp} [quand]
 */
export function changerStatut(t, statut, quand = new Date().toISOString()) {
  const etaitFaite = t.status === 'done';
  t.status = statut;
  if (statut !== 'done') delete t.doneAt;
  else if (!etaitFaite || !t.doneAt) t.doneAt = quand;
  if (statut === 'killed') t.killedAt = quand;
  return t;
}

/**
 * Where a new one-hour block starts when it is put at a minute: that minute brought
 * to the grid step, the hour kept inside the day's shown range.
 * @param {number} minute @param {Pick<Settings, 'snap' | 'dayStart' | 'dayEnd'>} s
 */
export function debutBlocUneHeure(minute, s) {
  const pas = s.snap > 0 ? s.snap : 15;
  const debut = Math.floor(minute / pas + 0.5) * pas;
  return Math.min(Math.max(debut, s.dayStart * 60), s.dayEnd * 60 - 60);
}

/** @param {Record<string, any>} parJour @param {string} id @returns {string[]} the days that held it */
function retirerDesJours(parJour, id) {
  /** @type {string[]} */
  const jours = [];
  for (const [jour, v] of Object.entries(parJour)) {
    if (v && typeof v === 'object' && id in v) {
      delete v[id];
      jours.push(jour);
    }
  }
  return jours;
}

/**
 * Removes a tracker and its value from every day of the log. Days left empty stay.
 * @param {Db} d @param {string} id @returns {string[]} the days that lost a value
 */
export function retirerSuivi(d, id) {
  d.trackers = d.trackers.filter((t) => t.id !== id);
  return retirerDesJours(d.tlog, id);
}

/**
 * Removes a routine and its entry from every day of the routine log. Days left empty stay.
 * @param {Db} d @param {string} id @returns {string[]} the days that lost an entry
 */
export function retirerRoutine(d, id) {
  d.routines = d.routines.filter((r) => r.id !== id);
  return retirerDesJours(d.routineLog, id);
}

/**
 * Removes a task and detaches the blocks that counted for it.
 * @param {Db} d @param {string} id @returns {Block[]} the blocks detached
 */
export function retirerTache(d, id) {
  d.tasks = d.tasks.filter((t) => t.id !== id);
  const detaches = d.blocks.filter((b) => b.taskId === id);
  for (const b of detaches) delete b.taskId;
  for (const s of d.series || []) if (s.taskId === id) delete s.taskId;
  return detaches;
}

/* ---------- categories, projects and erasure ---------- */

/**
 * How many records use a category or a project.
 * @param {Db} d @param {'cats' | 'projects'} liste @param {string} id
 */
export function usages(d, liste, id) {
  const champ = liste === 'cats' ? 'catId' : 'projectId';
  let n = 0;
  for (const l of [d.blocks, d.series || [], liste === 'cats' ? [] : d.tasks]) for (const x of l) if (/** @type {any} */ (x)[champ] === id) n++;
  return n;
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
    for (const b of d.series || []) if (b.catId === id) b.catId = autre.id;
    d.cats = d.cats.filter((c) => c.id !== id);
  } else {
    for (const b of d.blocks) if (b.projectId === id) delete b.projectId;
    for (const b of d.series || []) if (b.projectId === id) delete b.projectId;
    for (const t of d.tasks) if (t.projectId === id) t.projectId = '';
    d.projects = d.projects.filter((p) => p.id !== id);
  }
  return true;
}

/** Erasure keeps everything but the history: blocks (repeating ones too), entries, tracker values, journal. @param {Db} d */
export function effacerHistorique(d) {
  d.blocks = [];
  d.series = [];
  d.events = [];
  d.tlog = {};
  d.journal = {};
}
