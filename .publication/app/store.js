// The store: sole owner of the person's record. The whole state is one object,
// `db`, kept in IndexedDB in pieces (persistance.js). Modules read `db` through this
// module's live binding each time (never keep the root across `replaceAll`), change
// it in place, then call `changed()`. The record's kinds and rules are in modele.js,
// re-exported here with everything the views use.

import { parseKey, dkey, todayKey, nowMin, toast, toastAction, uid } from './util.js';
import {
  STANDBY, migrate, reparer, retirerSuivi, retirerRoutine, retirerTache, retirerElement, effacerHistorique as effacer,
  changerStatut as statutDe,
} from './donnees/modele.js';
import {
  brancher, moisConsulte, modifieEnPlace, historiqueEfface, remplacer, save as sauver, mettreDeCote, MSG_ABIME,
} from './donnees/persistance.js';
export { piecesPresentes, contenuDe, moisConsulte } from './donnees/persistance.js';
import { load as charger } from './donnees/chargement.js';
import { avisConflits } from './donnees/groupes.js';
import * as pas from './donnees/annuler.js';
import { entreeDe, jeter, remettre, GENRES as GENRES_CORBEILLE } from './donnees/corbeille.js';
import { coffre, prendrePoint, listerPoints, raisonDuJour, piecesActuelles } from './donnees/historique.js';
import * as rep from './donnees/occurrences.js';

export {
  ADRESSES, defaults, migrate, reparer, usages, retirerElement, debutBlocUneHeure, STANDBY,
} from './donnees/modele.js';
export {
  regleDe, choixDe, choixParDefaut, optionsMensuelles, decrireRegle, lireIdOccurrence, idOccurrence, JOURS_RFC, COMPTE_MAX, INTERVALLE_MAX,
} from './donnees/recurrence.js';
export { aDesSeries } from './donnees/occurrences.js';
export { creerCumuls, tallyVide, tallier, chauffer, joindre, presente } from './donnees/cumuls.js';
/** @typedef {import('./donnees/cumuls.js').Tally} Tally */
/** @typedef {import('./donnees/cumuls.js').Entrees} Entrees */
export {
  KEY, KEY_ILLISIBLE, KEY_REPRISE, memoryPieces, idbPieces, memoryStorage, webStorage, assembler, premieresCles, moisVisibles,
} from './donnees/pieces.js';
export {
  ecrire, enregistrer, lireEnregistre, espaceStockage, tailleEnregistree,
  MSG_NON_ENREGISTRE, MSG_REFUSE, MSG_DEMENAGEMENT, MSG_RESTE_ILLISIBLE, MSG_ABIME,
} from './donnees/persistance.js';
export { MSG_CONFLIT, MSG_CONFLIT_REFAIRE, ouvrirGeste, fermerGeste, avantEvenement } from './donnees/annuler.js';
export { fusionnerTextes, ligneProvenance } from './donnees/paragraphes.js';

/**
 * Loads the record (chargement.js); the steps of a record loaded before are forgotten.
 * @param {Parameters<typeof charger>} a
 */
export function load(...a) {
  pas.oublier();
  const fait = charger(...a);
  annoncerPieces(null);
  return fait;
}

/** @typedef {import('./donnees/modele.js').DayKey} DayKey */
/** @typedef {import('./donnees/modele.js').Timestamp} Timestamp */
/** @typedef {import('./donnees/modele.js').Settings} Settings */
/** @typedef {import('./donnees/modele.js').Category} Category */
/** @typedef {import('./donnees/modele.js').Project} Project */
/** @typedef {import('./donnees/modele.js').BlockAction} BlockAction */
/** @typedef {import('./donnees/modele.js').Block} Block */
/** @typedef {import('./donnees/modele.js').Serie} Serie */
/** @typedef {import('./donnees/recurrence.js').Choix} Choix */
/** @typedef {import('./donnees/series.js').Portee} Portee */
/** @typedef {import('./donnees/modele.js').Segment} Segment */
/** @typedef {import('./donnees/modele.js').Task} Task */
/** @typedef {import('./donnees/modele.js').Goal} Goal */
/** @typedef {import('./donnees/modele.js').Tracker} Tracker */
/** @typedef {import('./donnees/modele.js').TrackerValue} TrackerValue */
/** @typedef {import('./donnees/modele.js').EventEntry} EventEntry */
/** @typedef {import('./donnees/modele.js').Decision} Decision */
/** @typedef {import('./donnees/modele.js').Profile} Profile */
/** @typedef {import('./donnees/modele.js').RoutineStep} RoutineStep */
/** @typedef {import('./donnees/modele.js').Routine} Routine */
/** @typedef {import('./donnees/modele.js').HudState} HudState */
/** @typedef {import('./donnees/modele.js').Link} Link */
/** @typedef {import('./donnees/modele.js').Db} Db */
/** @typedef {import('./donnees/pieces.js').KV} KV */
/** @typedef {import('./donnees/pieces.js').Stockage} Stockage */
/** @typedef {import('./donnees/pieces.js').PieceStore} PieceStore */

/** @type {Db} */
export let db = /** @type {Db} */ (/** @type {unknown} */ (null));

/**
 * A sentence for the person about what happened to the stored record at load, or
 * null. The shell shows it once, after the first render.
 * @type {string | null}
 */
export let avisChargement = null;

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

/**
 * The change bus: "change" when the record changed (`changed`, `replaceAll`, a write
 * of another window taken in), "redessin" when only a redraw is due. What draws
 * listens to both; what follows writes, to "change" alone. "pieces" says which pieces
 * of the record changed in memory (`detail`: their keys, or null for all of them, a
 * record loaded anew), a moment after "change": what mirrors the record (the search)
 * reads those pieces again, never the whole record.
 */
export const bus = new EventTarget();

/** @param {string[] | null} cles */
const annoncerPieces = (cles) => bus.dispatchEvent(new CustomEvent('pieces', { detail: cles }));

// A series or a repeating task that came in (an import, another window, another
// device): the parser follows, and the views are redrawn once it is in.
bus.addEventListener('change', () => {
  if (!rep.expanseur() && rep.aDesSeries(db)) preparerSeries();
});

/** @type {((html: string) => string) | null} */
let nettoyage = null;
/**
 * What a day's journal merged from two devices goes through before it is kept: the
 * page's sanitiser, as for every text typed in (handed in by the shell: the store has
 * no DOM of its own).
 * @param {(html: string) => string} f
 */
export function nettoyerJournaux(f) {
  nettoyage = f;
}

brancher({
  publier(p) {
    db = p.db;
    avisChargement = p.avisChargement;
    complet = p.complet;
    demandes = p.demandes;
    dernierEchec = p.dernierEchec;
  },
  changement: () => bus.dispatchEvent(new Event('change')),
  redessin: () => redessiner(),
  pieces: annoncerPieces,
  conflits: (c) => avertirConflits(c),
  nettoyer: (html) => (nettoyage ? nettoyage(html) : html),
});

/**
 * The notice of what merges kept from both sides, once, with a way to the day; the bus
 * says it too ("conflits", the list in `detail`).
 * @param {import('./donnees/groupes.js').Conflit[]} c
 */
function avertirConflits(c) {
  const a = avisConflits(c);
  if (!a) return;
  bus.dispatchEvent(new CustomEvent('conflits', { detail: c }));
  if (!a.jour || typeof window === 'undefined') {
    toast(a.texte);
    return;
  }
  toastAction(a.texte, 'Voir le jour', () => window.dispatchEvent(new CustomEvent('kavelo:jour', { detail: { date: a.jour } })), 15000);
}

/** The record changed by a gesture of the person's: written, redrawn, and undoable. */
export function changed() {
  sauver();
  pas.noter(true);
  bus.dispatchEvent(new Event('change'));
  pointDuJourPlusTard();
}

/**
 * Written without the change notice (text typed in the journal, whose editor undoes
 * it): no step of its own, and no later step gives back what was there before it.
 */
export function save() {
  sauver();
  pas.noter(false);
}

/** @typedef {import('./donnees/annuler.js').Issue} Issue */

/**
 * Undoes (Ctrl+Z) the last step of this window. A step whose pieces changed since, in
 * another window or typed in here, is not applied: the person is told.
 * @returns {Issue}
 */
export const annuler = () => dire(pas.annuler(), pas.MSG_CONFLIT);

/** Whether a step of this window waits to be undone. */
export const peutAnnuler = () => pas.A.faits.length > 0;

/** Redoes (Ctrl+Shift+Z, Ctrl+Y) the last step undone, on the same terms. @returns {Issue} */
export const refaire = () => dire(pas.refaire(), pas.MSG_CONFLIT_REFAIRE);

/** @param {Issue} issue @param {string} conflit what a refused step tells @returns {Issue} */
function dire(issue, conflit) {
  if (issue === 'fait') bus.dispatchEvent(new Event('change'));
  else if (issue === 'conflit') toast(conflit);
  return issue;
}

/** Ends the gesture in progress now: what the person does next is a step of its own. */
export const finGeste = () => void pas.clore();

/** @param {(suppression: boolean) => void} f told of every step, whether it took elements out */
export function surEtape(f) {
  pas.A.surEtape = (e) => f(e.suppression);
}

/** A redraw without a write: a drag in progress, a view that opened something. */
export function redessiner() {
  // An event of its own, which what listens for writes (the background backup) never
  // hears: a sign-in on a fresh machine is a redraw, and must not send that machine's
  // empty record over the account's backup.
  bus.dispatchEvent(new Event('redessin'));
}

/** @param {any} raw an already parsed record (import, restore) */
export function replaceAll(raw) {
  const ecartes = reparer(raw);
  if (Object.keys(ecartes).length && mettreDeCote(JSON.stringify(ecartes))) toast(MSG_ABIME);
  remplacer(migrate(raw));
  changed();
}

/* ---------- cascades, and the trash they fill ---------- */

/** @typedef {import('./donnees/corbeille.js').Genre} GenreCorbeille */
/** @typedef {import('./donnees/corbeille.js').Entree} EntreeCorbeille */
/** @typedef {import('./donnees/historique.js').Raison} Raison */

/** @param {any[]} l @param {string} id */
const rangDe = (l, id) => l.findIndex((x) => x && x.id === id);

/**
 * @param {Record<string, any>} parJour @param {string} id
 * @returns {Record<string, any>} each day's value of that id
 */
function valeursDe(parJour, id) {
  /** @type {Record<string, any>} */
  const out = {};
  for (const [jour, v] of Object.entries(parJour)) if (v && typeof v === 'object' && id in v) out[jour] = v[id];
  return out;
}

/**
 * Removes a tracker and its value from every day of the log, into the trash. Days left empty stay.
 * @param {string} id
 */
export function supprimerSuivi(id) {
  const i = rangDe(db.trackers, id);
  if (i >= 0) jeter(entreeDe('suivi', db.trackers[i], i, { valeurs: valeursDe(db.tlog, id) }));
  for (const jour of retirerSuivi(db, id)) modifieEnPlace('tlog', jour);
}

/**
 * Removes a routine and its entry from every day of the routine log, into the trash.
 * Days left empty stay.
 * @param {string} id
 */
export function supprimerRoutine(id) {
  const i = rangDe(db.routines, id);
  if (i >= 0) jeter(entreeDe('routine', db.routines[i], i, { coches: valeursDe(db.routineLog, id) }));
  for (const jour of retirerRoutine(db, id)) modifieEnPlace('routineLog', jour);
}

/**
 * Removes a task into the trash and detaches the blocks that counted for it.
 * @param {string} id
 */
export function supprimerTache(id) {
  const i = rangDe(db.tasks, id);
  const t = db.tasks[i];
  const series = db.series.filter((s) => s.taskId === id).map((s) => s.id);
  const blocs = retirerTache(db, id);
  if (t) jeter(entreeDe('tache', t, i, { blocs: blocs.map((b) => b.id), series }));
  for (const b of blocs) modifieEnPlace('blocks', b);
}

/**
 * Removes a category or a project into the trash, detaching what used it
 * (`retirerElement`); false when it is the last one.
 * @param {'cats' | 'projects'} liste @param {string} id
 */
export function supprimerElement(liste, id) {
  const i = rangDe(db[liste], id);
  const el = db[liste][i];
  if (!el || db[liste].length < 2) return false;
  /** @type {import('./donnees/corbeille.js').Detache} */
  const detache = liste === 'cats'
    ? { blocs: db.blocks.filter((b) => b.catId === id).map((b) => b.id), series: db.series.filter((b) => b.catId === id).map((b) => b.id), vers: db.cats.find((c) => c.id !== id)?.id }
    : {
      blocs: db.blocks.filter((b) => b.projectId === id).map((b) => b.id), series: db.series.filter((b) => b.projectId === id).map((b) => b.id),
      taches: db.tasks.filter((t) => t.projectId === id).map((t) => t.id),
    };
  retirerElement(db, liste, id);
  jeter(entreeDe(liste === 'cats' ? 'categorie' : 'projet', el, i, detache));
  return true;
}

/**
 * Removes a block, a goal, a decision, an entry or a link into the trash; nothing
 * else holds on to them.
 * @param {'bloc' | 'objectif' | 'decision' | 'entree' | 'lien'} genre @param {string} id
 */
export function supprimerObjet(genre, id) {
  const { liste } = GENRES_CORBEILLE[genre];
  const l = /** @type {any[]} */ (db[liste]);
  const i = rangDe(l, id);
  if (i < 0) return false;
  const [o] = l.splice(i, 1);
  jeter(entreeDe(genre, o, i));
  return true;
}

/**
 * Puts an object of the trash back with what it had detached, as a change of its own
 * (undoable). Its entry stays stored: it is no longer shown while the object is back.
 * @param {EntreeCorbeille} e
 */
export function restaurerCorbeille(e) {
  const { deja, touches } = remettre(db, e);
  for (const [coll, item] of touches) modifieEnPlace(coll, item);
  changed();
  return deja;
}

/* ---------- restore points ---------- */

/**
 * Takes a restore point of the record as stored, once the pending changes are written:
 * before an import, a restore, an erasure or a merge, awaited by them.
 * @param {Raison} raison
 */
export async function pointDeRestauration(raison) {
  const textes = await piecesActuelles();
  if (!textes) return null;
  try {
    return await prendrePoint(coffre(), textes, raison);
  } catch {
    return null;
  }
}

let pointDuJourVu = '';
/** @type {ReturnType<typeof setTimeout> | undefined} */
let minuteriePoint;
/** Today's automatic point, at rest, a while after a change: never on the input path. */
export function pointDuJourPlusTard(delai = 5000) {
  if (pointDuJourVu === todayKey() || minuteriePoint !== undefined) return;
  minuteriePoint = setTimeout(() => {
    const jour = todayKey();
    const aRepos = /** @type {any} */ (globalThis).requestIdleCallback || ((/** @type {() => void} */ f) => f());
    aRepos(async () => {
      try {
        const raison = raisonDuJour(await listerPoints(coffre()), jour);
        if (raison) await pointDeRestauration(raison);
        pointDuJourVu = jour;
      } catch { /* tried again after the next change */ }
      minuteriePoint = undefined;
    });
  }, delai);
  /** @type {any} */ (minuteriePoint).unref?.();
}

/** Erasure keeps everything but the history: blocks, entries, tracker values, journal. @param {Db} d */
export function effacerHistorique(d) {
  if (d === db) historiqueEfface();
  effacer(d);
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

/** @param {DayKey} key @returns {Block[]} the day's blocks, the occurrences of repeating ones among them */
export const blocksOf = (key) => (moisConsulte(key), trie)(rep.blocsEntre(db, key, key), 'start');

/**
 * The blocks of the days from `de` to `a`, stored and drawn from their series, in no
 * particular order: one pass over the stored blocks however many days.
 * @param {DayKey} de @param {DayKey} a @returns {Block[]}
 */
export function blocsEntre(de, a) {
  moisConsulte(de);
  moisConsulte(a);
  return rep.blocsEntre(db, de, a);
}

/**
 * A block by its id, a stored one or an occurrence of a repeating one; null when none.
 * @param {string | undefined} id @returns {Block | null}
 */
export const blocParId = (id) => rep.blocParId(db, id);

/** The series an occurrence belongs to, or null. @param {Block | null | undefined} b @returns {Serie | null} */
export const serieDe = (b) => (b && b.serieId && db.series.find((s) => s.id === b.serieId)) || null;

/**
 * Loads what repeating blocks and tasks need (the parser), once; the views are redrawn
 * when it is in. Resolves false when it could not be loaded.
 */
export const preparerSeries = () => rep.preparerSeries(() => redessiner());

/** The expansion is in: the occurrences are drawn. */
export const seriesPretes = () => rep.expanseur() !== null;

/**
 * The days each series falls on from `de` to `a`, for what counts them over years.
 * @param {DayKey} de @param {DayKey} a
 */
export const joursDesSeries = (de, a) => rep.joursDesSeriesEntre(db, de, a);

/**
 * An occurrence changes, by a gesture or in its dialog: alone, with the following ones,
 * or all of them (`regle`: the rule chosen in the dialog, "" for no longer repeating).
 * One step of undo, like every change.
 * @param {Block} occ the occurrence as it was shown @param {Partial<Block>} nouveau @param {Portee} portee @param {string} [regle]
 */
export function changerOccurrence(occ, nouveau, portee, regle) {
  rep.changer(db, occ, nouveau, portee, regle);
  changed();
}

/** An occurrence deleted: alone, with the following ones, or the whole series, into the trash. @param {Block} occ @param {Portee} portee */
export function supprimerOccurrence(occ, portee) {
  rep.supprimer(db, occ, portee);
  changed();
}

/**
 * A block that starts repeating (a stored one given a rule, or null for a new one):
 * false when the rule falls on no day, nothing changed.
 * @param {Block | null} bloc @param {DayKey} jour @param {Partial<Block>} champs @param {string} regle
 */
export function nouvelleSerie(bloc, jour, champs, regle) {
  if (!rep.creer(db, bloc, jour, champs, regle)) return false;
  changed();
  return true;
}

/**
 * Done or not, written: an occurrence of a repeating block is stored alone, ticking
 * being about that day only.
 * @param {Block} b @param {boolean} fait
 */
export function marquerFait(b, fait) {
  rep.marquerFait(db, b, fait);
  changed();
}

/** @param {DayKey} key @returns {EventEntry[]} */
export const eventsOf = (key) => (moisConsulte(key), trie)(db.events.filter((e) => e.date === key), 'time');

/** @param {string} blockId @returns {EventEntry[]} */
export const eventsOfBlock = (blockId) => trie(db.events.filter((e) => e.blockId === blockId), 'time');

/**
 * The entries of several blocks at once, each list as `eventsOfBlock` gives it, in one
 * pass over the log rather than one per block: years of entries make each pass count.
 * @param {Iterable<string>} blockIds @returns {Map<string, EventEntry[]>}
 */
export function eventsOfBlocks(blockIds) {
  const index = entreesParBloc();
  /** @type {Map<string, EventEntry[]>} */
  const m = new Map();
  for (const id of blockIds) {
    const l = index.get(id);
    if (l) m.set(id, l);
  }
  return m;
}

/** @type {{ events: EventEntry[], n: number, parBloc: Map<string, EventEntry[]> } | null} */
let parBloc = null;
// Entries change by the person's gestures, undo, merges, imports and other windows, each
// told as a "change" or "pieces"; a record loaded anew is another list.
bus.addEventListener('change', () => { parBloc = null; });
bus.addEventListener('pieces', () => { parBloc = null; });

/** The log's entries by block, each list in time order, worked out once per state of the log. */
function entreesParBloc() {
  if (parBloc && parBloc.events === db.events && parBloc.n === db.events.length) return parBloc.parBloc;
  /** @type {Map<string, EventEntry[]>} */
  const m = new Map();
  for (const e of db.events) {
    if (!e.blockId) continue;
    const l = m.get(e.blockId);
    if (l) l.push(e);
    else m.set(e.blockId, [e]);
  }
  for (const l of m.values()) trie(l, 'time');
  parBloc = { events: db.events, n: db.events.length, parBloc: m };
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
  moisConsulte(date);
  if (blockId) e.blockId = blockId;
  if (taskId) e.taskId = taskId;
  if (url) e.url = url;
  db.events.push(e);
  changed();
  return e;
}

/** @param {DayKey} key */
export const minutesOf = (key) => blocksOf(key).reduce((s, b) => s + b.end - b.start, 0);

/** @param {string} id @param {DayKey} [key] @returns {TrackerValue | null} */
export function tval(id, key = todayKey()) {
  moisConsulte(key);
  const v = db.tlog[key]?.[id];
  return v === undefined ? null : v;
}

/** @param {string} id @param {DayKey} key @param {TrackerValue | null | undefined} value */
export function setT(id, key, value) {
  moisConsulte(key);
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

/** @param {string} taskId minutes of every block booked for that task, a repeating one's up to today */
export const taskMinutes = (taskId) => db.blocks.reduce((s, b) => (b.taskId === taskId ? s + b.end - b.start : s), 0)
  + (rep.minutesSeriesParTache(db, todayKey(), new Map()).get(taskId) || 0);

/**
 * Adds to the minutes of blocks by task those of the repeating blocks booked on tasks,
 * up to today (the days to come are not worked yet).
 * @param {Map<string, number>} parTache @returns {Map<string, number>}
 */
export const minutesSeriesParTache = (parTache) => rep.minutesSeriesParTache(db, todayKey(), parTache);

/**
 * Sets a task's status with its instants (`doneAt`, `killedAt`); a repeating task done
 * or killed brings its next one, due on the rule's next day.
 * @param {Task} t @param {Task['status']} statut @param {Timestamp} [quand]
 */
export function changerStatut(t, statut, quand = new Date().toISOString()) {
  statutDe(t, statut, quand);
  if (t.rrule && (statut === 'done' || statut === 'killed')) {
    if (rep.expanseur()) rep.suiteDeTache(db, t, todayKey(), quand);
    // The parser not in yet (a task that came from elsewhere): its next one once it is.
    else preparerSeries().then((ok) => { if (ok && t.rrule && rep.suiteDeTache(db, t, todayKey(), quand)) changed(); });
  }
  return t;
}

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
 * @param {(t: Task) => number} [travail] a task's worked minutes (`segmentsMinutes`), kept by whoever asks often
 * @returns {{ projectId: string | null, estime: number, reel: number, n: number, coef: number | null }[]}
 */
export function calibration(parTache, travail = segmentsMinutes) {
  // The blocks are summed by task once: asking each task for its blocks scans them
  // all again, seconds on a record a few years old.
  if (!parTache) {
    parTache = new Map();
    for (const b of db.blocks) compterBlocTache(b, parTache);
  }
  parTache = minutesSeriesParTache(new Map(parTache));
  /** @type {Map<string | null, { projectId: string | null, estime: number, reel: number, n: number, coef: number | null }>} */
  const groupes = new Map();
  for (const t of db.tasks) {
    if (t.status !== 'done' || !t.estimate) continue;
    const reel = travail(t) || parTache.get(t.id) || 0;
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
export const etapeFaite = (routineId, stepId, key = todayKey()) => (moisConsulte(key), db.routineLog)[key]?.[routineId]?.[stepId] === true;

/** @param {string} routineId @param {string} stepId @param {DayKey} [key] */
export function basculerEtape(routineId, stepId, key = todayKey()) {
  moisConsulte(key);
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
