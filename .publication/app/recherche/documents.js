// What the search reads of each item of the record: its kind, a title and the rest
// of its text (plain, the journal's markup taken out), when it happened, and the
// order it comes in among its kind (newest first). Pure: a document is rebuilt from
// its item whenever needed, never kept beside the record.

import { texteDeHtml } from './texte.js';
import { parseKey, longDate, hhmm } from '../util.js';

/** @typedef {'journal' | 'entree' | 'bloc' | 'tache' | 'objectif' | 'decision' | 'projet' | 'routine' | 'outil'} Genre */

/**
 * @typedef {object} Document
 * @property {Genre} genre
 * @property {string} id the item's identifier; the day, for a journal
 * @property {string} titre
 * @property {string} corps the rest of its text, a line per field
 * @property {string} annee the year it belongs to, or "" for the kinds without a date
 * @property {string} jour the day key it is shown on ("" without one)
 * @property {number | null} debut minute of the day, for an entry or a block
 * @property {number | null} fin end minute, for a block
 * @property {string} instant the moment it was recorded (tasks, goals, decisions), else ""
 */

/** The kinds, in the order their groups are shown, each with the collection it comes from. */
export const GENRES = /** @type {readonly { genre: Genre, coll: string, nom: string }[]} */ (Object.freeze([
  { genre: 'journal', coll: 'journal', nom: 'Journal' },
  { genre: 'entree', coll: 'events', nom: 'Faits, manqués et notes' },
  { genre: 'bloc', coll: 'blocks', nom: 'Blocs' },
  { genre: 'tache', coll: 'tasks', nom: 'Tâches' },
  { genre: 'objectif', coll: 'goals', nom: 'Objectifs' },
  { genre: 'decision', coll: 'decisions', nom: 'Décisions' },
  { genre: 'projet', coll: 'projects', nom: 'Projets' },
  { genre: 'routine', coll: 'routines', nom: 'Routines' },
  { genre: 'outil', coll: 'links', nom: 'Outils' },
].map((g) => Object.freeze(g))));

/** @type {Record<string, Genre>} */
export const GENRE_DE = Object.fromEntries(GENRES.map((g) => [g.coll, g.genre]));
/** @type {Record<Genre, string>} */
export const COLL_DE = /** @type {any} */ (Object.fromEntries(GENRES.map((g) => [g.genre, g.coll])));

/** The collections the search reads, whole (not cut by month). */
export const ENTIERES = new Set(['projects', 'routines', 'links']);

/** @param {unknown} v */
const txt = (v) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
/** @param {unknown[]} l */
const lignes = (l) => l.map(txt).filter(Boolean).join('\n');
/** @param {unknown} v */
const jourSur = (v) => (typeof v === 'string' && /^\d{4}-\d{2}-\d{2}/.test(v) ? v.slice(0, 10) : '');
/** @param {unknown} v */
const minute = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
/** @param {unknown} m a minute, or a place in a list, as four digits */
const quatre = (m) => String(typeof m === 'number' && m > 0 ? Math.min(9999, Math.round(m)) : 0).padStart(4, '0');

/**
 * @param {Genre} genre @param {string} id @param {string} titre @param {string} corps
 * @param {Partial<Document>} reste @returns {Document}
 */
function doc(genre, id, titre, corps, reste) {
  const jour = reste.jour || '';
  const instant = reste.instant || '';
  return {
    genre, id, titre, corps, jour, instant, debut: reste.debut ?? null, fin: reste.fin ?? null,
    annee: reste.annee ?? (instant || jour).slice(0, 4),
  };
}

/**
 * The document of one item of a collection; null for what holds no text to find (or
 * is not an item at all: a stored record may hold anything).
 * @param {string} coll @param {any} item an element; for the journal, [day, rich text]
 * @param {number} [rang] its place in its list, for the kinds without a date
 * @returns {Document | null}
 */
export function documentDe(coll, item, rang = 0) {
  if (coll === 'journal') {
    if (!Array.isArray(item)) return null;
    const [jour, html] = item;
    const corps = texteDeHtml(html);
    if (!corps || !jourSur(jour)) return null;
    return doc('journal', jour, '', corps, { jour });
  }
  if (!item || typeof item !== 'object' || Array.isArray(item)) return null;
  const id = txt(item.id);
  switch (coll) {
    case 'events': {
      const jour = jourSur(item.date);
      return doc('entree', id, txt(item.text), '', { jour, debut: minute(item.time) });
    }
    case 'blocks': {
      const jour = jourSur(item.date);
      return doc('bloc', id, txt(item.title), txt(item.note), { jour, debut: minute(item.start), fin: minute(item.end) });
    }
    case 'tasks':
      return doc('tache', id, txt(item.title), lignes([item.note, item.pourquoiGarde]), { instant: txt(item.createdAt) });
    case 'goals': {
      const etapes = Array.isArray(item.steps) ? item.steps.map((s) => s && s.t) : [];
      return doc('objectif', id, txt(item.title), lignes([item.note, ...etapes]), { instant: txt(item.createdAt) });
    }
    case 'decisions':
      return doc('decision', id, txt(item.decision), lignes([item.assumptions, item.falsification, item.bilan]), { instant: txt(item.takenAt) });
    case 'projects':
      return doc('projet', id, txt(item.name), '', { annee: '' });
    case 'routines': {
      const etapes = Array.isArray(item.steps) ? item.steps.map((s) => s && s.label) : [];
      return doc('routine', id, txt(item.name), lignes(etapes), { annee: '' });
    }
    case 'links':
      return doc('outil', id, txt(item.label), txt(item.url), { annee: '' });
    default:
      return null;
  }
}

/**
 * Where an item comes among its kind, compared as text, the newest last: its day and
 * minute, the moment it was recorded, or its place in its list for the kinds without
 * a date. Read from the item alone, without building its document.
 * @param {string} coll @param {any} item as `documentDe` takes it @param {number} rang
 */
export function ordreDe(coll, item, rang) {
  switch (coll) {
    case 'journal': return txt(item[0]);
    case 'events': return txt(item.date) + quatre(item.time);
    case 'blocks': return txt(item.date) + quatre(item.start);
    case 'tasks': case 'goals': return txt(item.createdAt);
    case 'decisions': return txt(item.takenAt);
    default: return quatre(rang);
  }
}

/** The text the index reads of a document. @param {Document} d */
export const texteIndexe = (d) => (d.corps ? `${d.titre}\n${d.corps}` : d.titre);

/**
 * When a found item happened, in French: "lundi 3 mars 2025", with the hour for an
 * entry ("· 14:05") or the hours of a block ("· 09:00–10:30"); "" for the kinds
 * without a date.
 * @param {Document} d
 */
export function dateFrancaise(d) {
  let jour = null;
  if (d.jour) jour = parseKey(d.jour);
  else if (d.instant) {
    const t = new Date(d.instant);
    if (!Number.isNaN(t.getTime())) jour = t;
  }
  if (!jour || Number.isNaN(jour.getTime())) return '';
  let s = longDate(jour);
  if (d.debut !== null && d.genre === 'bloc' && d.fin !== null) s += ` · ${hhmm(d.debut)}–${hhmm(d.fin)}`;
  else if (d.debut !== null) s += ` · ${hhmm(d.debut)}`;
  return s;
}
