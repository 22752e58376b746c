// The video service, in the only ways it leaves open: recognising a video in an
// address, looking up its title through oEmbed (open to cross-origin requests, no key),
// turning a viewing inside the Tools frame into a done block of the day, and importing
// the watch history that Google Takeout exports (the service's own interface has not
// given the history since 2016).

import * as store from './store.js';
import { uid, dkey, toast } from './util.js';
import { lireAdresse, hoteNu, sousHote, adresseWeb } from './kit/adresses.js';

/** The service's host names, by role. Compared after removing a leading "www." label. */
export const HOTES_VIDEO = Object.freeze({
  principal: 'youtube.com',
  canonique: 'www.youtube.com',
  court: 'youtu.be',
  musique: 'music.youtube.com',
});

/** The title given to a viewing whose title could not be looked up. */
export const TITRE_INCONNU = 'Vidéo YouTube';

/** A lookup that hangs would keep the viewing from ever opening: give up after this. */
export const DELAI_TITRE = 8000;

/**
 * The identifier of the video an address shows, or null.
 * @param {string} url
 * @returns {string | null}
 */
export function videoId(url) {
  const u = lireAdresse(url);
  if (!u) return null;
  const h = hoteNu(u);
  if (h === HOTES_VIDEO.court) return u.pathname.slice(1) || null;
  if (!sousHote(h, HOTES_VIDEO.principal)) return null;
  if (u.pathname.startsWith('/embed/')) return u.pathname.split('/')[2] || null;
  return u.searchParams.get('v') || null;
}

/** The address of a video's watch page. @param {string} id */
const pageVideo = (id) => `https://${HOTES_VIDEO.canonique}/watch?v=${id}`;

/* ---------- titles ---------- */

/** @typedef {{ titre: string, auteur: string }} InfosVideo */

/** @type {Map<string, InfosVideo | null>} a failed lookup is kept too: no retry before the next load */
const cacheTitres = new Map();

/**
 * One oEmbed request, without credentials; anything but a JSON body with a title gives null.
 * @param {string} id @returns {Promise<InfosVideo | null>}
 */
async function demanderTitre(id) {
  const adresse = `https://${HOTES_VIDEO.canonique}/oembed?format=json&url=${encodeURIComponent(pageVideo(id))}`;
  const arret = typeof AbortController === 'function' ? new AbortController() : null;
  const minuterie = setTimeout(() => arret?.abort(), DELAI_TITRE);
  try {
    const r = await fetch(adresse, { credentials: 'omit', signal: arret?.signal });
    if (!r.ok) return null;
    const j = await r.json();
    if (!j || typeof j.title !== 'string' || !j.title.trim()) return null;
    return { titre: j.title.trim(), auteur: typeof j.author_name === 'string' ? j.author_name.trim() : '' };
  } catch {
    return null;
  } finally {
    clearTimeout(minuterie);
  }
}

/**
 * The title and author of the video of `url`, or null.
 * @param {string} url @returns {Promise<InfosVideo | null>}
 */
export async function titreVideo(url) {
  const id = videoId(url);
  if (!id) return null;
  if (cacheTitres.has(id)) return cacheTitres.get(id);
  const infos = await demanderTitre(id);
  cacheTitres.set(id, infos);
  return infos;
}

/* ---------- the viewing in the frame ---------- */

/** @typedef {{ id: string, debut: Date, titre: string, auteur: string }} Visionnage */

/** @type {Visionnage | null} */
let sessionEnCours = null;

/**
 * Bumped by every start and every end: a start whose title lookup comes back after a
 * newer start or an end opens nothing.
 */
let generation = 0;

/** The identifier whose start is waiting for its title, so that a repeat does not restart it. */
/** @type {string | null} */
let enAttente = null;

/** The running viewing, for the tests and the views; never stored. */
export const visionnageEnCours = () => (sessionEnCours ? { ...sessionEnCours } : null);

/**
 * Starts the viewing of the video of `url`; the same video already running or starting
 * is left alone.
 * @param {string} url @returns {Promise<void>}
 */
export async function debutVisionnage(url) {
  const id = videoId(url);
  if (!id) return;
  if (sessionEnCours?.id === id || enAttente === id) return;
  finVisionnage();
  const mien = ++generation;
  enAttente = id;
  const infos = await titreVideo(url);
  if (mien !== generation) return;
  enAttente = null;
  sessionEnCours = { id, debut: new Date(), titre: infos?.titre || TITRE_INCONNU, auteur: infos?.auteur || '' };
}

/** The category of a watched video: "perso" when it exists, else the last one. */
function categorieVideo() {
  const cats = store.db.cats;
  return (cats.find((c) => c.id === 'perso') || cats[cats.length - 1])?.id || 'perso';
}

/**
 * The block a viewing leaves on the timeline, or null when it lasted under a minute or
 * began at or after the end of the grid's day.
 * @param {Visionnage} v @param {Date} fin @param {number} dayEnd hours
 * @returns {import('./store.js').Block | null}
 */
export function blocDuVisionnage(v, fin, dayEnd) {
  const minutes = (fin.getTime() - v.debut.getTime()) / 60000;
  if (!(minutes >= 1)) return null;
  const start = v.debut.getHours() * 60 + v.debut.getMinutes();
  const end = Math.min(dayEnd * 60, start + Math.round(minutes));
  if (end <= start) return null;
  return {
    id: uid(),
    date: dkey(v.debut),
    start,
    end,
    catId: categorieVideo(),
    title: v.titre,
    note: v.auteur ? `${v.auteur} · ${HOTES_VIDEO.principal}/watch?v=${v.id}` : '',
    done: true,
    source: 'youtube',
  };
}

/** Ends the running viewing, if any, and books what was watched. Never throws. */
export function finVisionnage() {
  generation++;
  enAttente = null;
  const v = sessionEnCours;
  if (!v) return;
  sessionEnCours = null;
  const b = blocDuVisionnage(v, new Date(), store.S().dayEnd);
  if (!b) return;
  store.db.blocks.push(b);
  try {
    store.changed();
  } catch {
    return; // the store has told the person that the record is full
  }
  toast(`Ajouté à la timeline · ${[...v.titre].slice(0, 40).join('')}`);
}

/* ---------- the watch-history import ---------- */

export const MSG_PAS_JSON = 'Fichier illisible : ce n\'est pas du JSON.';
export const MSG_FORMAT = 'Format inattendu. Prends bien watch-history.json, pas le .html.';
export const MSG_HTML = 'C\'est l\'export HTML. Reprends le Takeout en choisissant le format JSON.';
export const MSG_LECTURE = 'Fichier illisible : il n\'a pas pu être lu.';

const PREFIXE = /^(?:vous avez regardé|watched|vous avez recherché|searched for)\s*/iu;
const RECHERCHE = /^(?:vous avez recherché|searched for)/iu;

/**
 * @typedef {{ erreur: string }
 *   | { ajoutes: number, ignores: number, sautes: number }} ResultatImport
 * `sautes` counts the elements that could not be read at all (no date, no title, not an
 * entry), told to the person beside the other two counts.
 */

/**
 * An instant of the export, written in ISO 8601 ("2024-03-09T08:30:00.123Z"). Browsers
 * read many other texts as dates, some wrongly ("le 9 mars" as a September day): only
 * that form is taken.
 * @param {unknown} t @returns {Date}
 */
function lireInstant(t) {
  if (typeof t !== 'string' || !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?$/.test(t.trim())) return new Date(NaN);
  return new Date(t.trim());
}

/**
 * The block covering a minute of a day, as `blocAt` finds it, from an index built once:
 * a history holds tens of thousands of entries, and a search of every block for each
 * would take seconds.
 * @returns {(date: string, minute: number) => import('./store.js').Block | null}
 */
function indexBlocs() {
  /** @type {Map<string, import('./store.js').Block[]>} */
  const parJour = new Map();
  for (const b of store.db.blocks) {
    const l = parJour.get(b.date);
    if (l) l.push(b);
    else parJour.set(b.date, [b]);
  }
  for (const l of parJour.values()) l.sort((a, b) => a.start - b.start);
  return (date, minute) => parJour.get(date)?.find((b) => b.start <= minute && minute < b.end) || null;
}

/**
 * Imports the text of a watch-history.json as "video" journal entries. An entry already
 * booked (same day, minute and title) is never added twice.
 * @param {string} text
 * @returns {ResultatImport}
 */
export function importerTakeout(text) {
  let liste;
  try {
    liste = JSON.parse(String(text ?? '').replace(/^\uFEFF/, ''));
  } catch {
    return { erreur: MSG_PAS_JSON };
  }
  if (!Array.isArray(liste)) return { erreur: MSG_FORMAT };

  const connues = new Set();
  for (const e of store.db.events) if (e.kind === 'video') connues.add(`${e.date}|${e.time}|${e.text}`);
  const blocA = indexBlocs();
  const avant = store.db.events.length;
  let ajoutes = 0;
  let ignores = 0;
  let sautes = 0;

  for (const el of liste) {
    if (!el || typeof el !== 'object' || Array.isArray(el)) {
      sautes++;
      continue;
    }
    // The music site's entries are another service's history, not unreadable ones.
    if ('header' in el && el.header !== 'YouTube') continue;
    if (!el.time || typeof el.title !== 'string' || !el.title.trim()) {
      sautes++;
      continue;
    }
    const brut = el.title.normalize('NFC').trim();
    if (RECHERCHE.test(brut)) {
      ignores++;
      continue;
    }
    const titre = brut.replace(PREFIXE, '').trim();
    const quand = lireInstant(el.time);
    if (!titre || Number.isNaN(quand.getTime())) {
      ignores++;
      continue;
    }
    const date = dkey(quand);
    const time = quand.getHours() * 60 + quand.getMinutes();
    const cle = `${date}|${time}|${titre}`;
    if (connues.has(cle)) {
      ignores++;
      continue;
    }
    connues.add(cle);
    /** @type {import('./store.js').EventEntry} */
    const e = { id: uid(), date, time, kind: 'video', text: titre, url: adresseWeb(el.titleUrl) };
    const b = blocA(date, time);
    if (b) e.blockId = b.id;
    store.db.events.push(e);
    ajoutes++;
  }

  try {
    store.changed();
  } catch {
    // Not written: take the entries back so that memory and storage tell the same story.
    store.db.events.length = avant;
    return { erreur: store.MSG_NON_ENREGISTRE };
  }
  return { ajoutes, ignores, sautes };
}

/**
 * The sentence that tells the outcome of an import.
 * @param {ResultatImport} r
 */
export function texteImport(r) {
  if ('erreur' in r) return r.erreur;
  let t = `${r.ajoutes} vidéo(s) ajoutée(s) à la timeline · ${r.ignores} ignorée(s) (recherches ou déjà présentes).`;
  if (r.sautes) t += ` ${r.sautes} élément(s) illisible(s) laissé(s) de côté (sans date ou sans titre).`;
  return t;
}

/**
 * Imports a chosen file: the HTML form of the export is refused by its name before
 * anything is read.
 * @param {Blob & { name?: string }} fichier
 * @returns {Promise<ResultatImport>}
 */
export async function importerFichier(fichier) {
  if (/\.html?$/i.test(String(fichier?.name ?? ''))) return { erreur: MSG_HTML };
  let text;
  try {
    text = await fichier.text();
  } catch {
    return { erreur: MSG_LECTURE };
  }
  return importerTakeout(text);
}
