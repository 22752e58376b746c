// The record's series: what "this one", "this one and the following" and "all" do
// when an occurrence is moved, stretched, edited, ticked or deleted; a block given a
// rule; a repeating task's next one; and the days of every series counted over long
// periods. The rules and their expansion are recurrence.js's. Pure: plain data in,
// plain data out, the expansion handed in.

import {
  numDe, cleDe, avecFin, compteDe, idOccurrence, lireIdOccurrence, blocDeSerie, CHAMPS_SERIE,
} from './recurrence.js';

/** @typedef {import('./modele.js').Block} Block */
/** @typedef {import('./modele.js').Serie} Serie */
/** @typedef {import('./modele.js').Task} Task */
/** @typedef {import('./modele.js').EventEntry} EventEntry */
/** @typedef {import('./modele.js').Db} Db */
/** @typedef {import('./modele.js').DayKey} DayKey */
/** @typedef {import('./recurrence.js').Expanseur} Expanseur */

/** The fields a person edits, those "all" and "the following" carry over. */
const EDITES = /** @type {const} */ (['start', 'end', 'catId', 'title', 'note', 'projectId', 'taskId', 'action', 'rappel']);
/** Those a block may lack. */
const FACULTATIFS = /** @type {const} */ (['note', 'projectId', 'taskId', 'action', 'rappel', 'source']);

/** @param {unknown} a @param {unknown} b */
const pareil = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Writes fields onto a block or a series: those given take their value, optional ones
 * missing are removed (as the block dialog's save does).
 * @param {any} cible @param {Partial<Block>} champs @param {readonly string[]} cles
 */
function poserChamps(cible, champs, cles) {
  for (const k of cles) {
    if (champs[k] !== undefined) cible[k] = structuredClone(champs[k]);
    else if (FACULTATIFS.includes(/** @type {any} */ (k))) delete cible[k];
  }
}

/**
 * What the record's change touched, for the store to write and the trash to keep.
 * @typedef {object} Touches
 * @property {Block[]} blocs blocks changed in place or added
 * @property {Block[]} retires blocks taken out of the record
 * @property {EventEntry[]} evenements entries moved onto another block id
 * @property {Serie | null} serie the series made or changed
 * @property {{ serie: Serie, rang: number, exceptions: Block[] } | null} serieRetiree a series taken out, with its occurrences that were stored
 */

/** @returns {Touches} */
const touches = () => ({ blocs: [], retires: [], evenements: [], serie: null, serieRetiree: null });

/** @typedef {'une' | 'suivantes' | 'toutes'} Portee this occurrence alone, it and those after, the whole series */

/**
 * @typedef {object} Outils
 * @property {Expanseur} ex
 * @property {() => string} uid
 * @property {string} [regle] the rule chosen in the dialog, when it is shown there ("" for never)
 */

/** @param {Db} d @param {string} serieId the stored occurrences of a series */
const exceptionsDe = (d, serieId) => d.blocks.filter((b) => b && b.serieId === serieId);

/**
 * The occurrence as a stored block: the one already there, or its copy put in the record.
 * @param {Db} d @param {Block} occ @param {Touches} t
 */
function stocker(d, occ, t) {
  let b = d.blocks.find((x) => x.id === occ.id);
  if (!b) {
    b = structuredClone(occ);
    d.blocks.push(b);
  }
  if (!t.blocs.includes(b)) t.blocs.push(b);
  return b;
}

/** Moves the entries noted on one block id to another. @param {Db} d @param {string} de @param {string} vers @param {Touches} t */
function reporterNotes(d, de, vers, t) {
  if (de === vers) return;
  for (const e of d.events) {
    if (e.blockId !== de) continue;
    e.blockId = vers;
    t.evenements.push(e);
  }
}

/**
 * The first occurrence, on or after a day, of a rule; null when there is none.
 * @param {Expanseur} ex @param {string} rrule @param {DayKey} depuis
 */
export function premiereOccurrence(ex, rrule, depuis) {
  const n = ex.suivante({ debut: depuis, rrule }, numDe(depuis) - 1);
  return n === null ? null : cleDe(n);
}

/** @param {DayKey} k */
const veille = (k) => cleDe(numDe(k) - 1);

/**
 * Ends a series on the day before one of its occurrences: what it had after that day
 * (days taken out) goes with it.
 * @param {Serie} s @param {DayKey} jour
 */
function couperAvant(s, jour) {
  s.rrule = avecFin(s.rrule, { jusquau: veille(jour) });
  if (s.exdates) s.exdates = s.exdates.filter((k) => k < jour);
}

/**
 * The fields a change sets apart from the occurrence as it was shown.
 * @param {Block} occ @param {Partial<Block>} nouveau
 */
const differences = (occ, nouveau) => EDITES.filter((k) => !pareil(/** @type {any} */ (occ)[k], /** @type {any} */ (nouveau)[k]));

/**
 * Carries a change of the series onto one of its stored occurrences, for the fields it
 * had from the series (an occurrence given its own title keeps it).
 * @param {Block} b @param {Serie} avant the series before the change @param {Serie} apres
 * @param {string[]} champs
 */
function heriter(b, avant, apres, champs) {
  for (const k of champs) {
    if (!pareil(/** @type {any} */ (b)[k], /** @type {any} */ (avant)[k])) continue;
    poserChamps(b, /** @type {any} */ (apres), [k]);
  }
}

/**
 * An occurrence changes: its times by a gesture, its fields by the dialog, its rule by
 * the dialog's "Répéter". Alone, it becomes a stored block of its own; "the following"
 * cut the series before it and start a new one there; "all" change the series, and the
 * stored occurrences where they had the series' value. Done or not is always this
 * occurrence's own. A rule set to never leaves this occurrence as a single block.
 * @param {Db} d @param {Block} occ the occurrence as shown @param {Partial<Block>} nouveau its fields after the change
 * @param {Portee} portee @param {Outils} o
 * @returns {Touches}
 */
export function changerOccurrence(d, occ, nouveau, portee, o) {
  const t = touches();
  const s = d.series.find((x) => x.id === occ.serieId);
  if (!s || portee === 'une') {
    poserChamps(stocker(d, occ, t), nouveau, [...EDITES, 'done']);
    return t;
  }
  const regle = o.regle === undefined ? s.rrule : o.regle;
  const jour = /** @type {DayKey} */ (occ.occurrence || occ.date);
  if (portee === 'suivantes' && jour <= s.debut) portee = 'toutes';
  const champs = differences(occ, nouveau);
  const avant = structuredClone(s);

  if (!regle) {
    // No longer repeats: this occurrence stays as a block of its own day.
    const seul = stocker(d, occ, t);
    poserChamps(seul, nouveau, [...EDITES, 'done']);
    delete seul.serieId;
    delete seul.occurrence;
    if (portee === 'toutes') {
      const rang = d.series.indexOf(s);
      d.series.splice(rang, 1);
      const exceptions = exceptionsDe(d, s.id);
      const parties = new Set(exceptions);
      d.blocks = d.blocks.filter((b) => !parties.has(b));
      t.serieRetiree = { serie: s, rang, exceptions };
    } else {
      couperAvant(s, jour);
      t.retires = exceptionsDe(d, s.id).filter((b) => /** @type {string} */ (b.occurrence) > jour);
      const retires = new Set(t.retires);
      d.blocks = d.blocks.filter((b) => !retires.has(b));
      t.serie = s;
    }
    return t;
  }

  /** @type {Serie} */
  let cible = s;
  if (portee === 'toutes') {
    poserChamps(s, nouveau, champs);
    if (regle !== s.rrule) {
      s.rrule = regle;
      s.debut = premiereOccurrence(o.ex, regle, s.debut) || s.debut;
    }
    for (const b of exceptionsDe(d, s.id)) {
      heriter(b, avant, s, champs);
      if (!t.blocs.includes(b)) t.blocs.push(b);
    }
  } else {
    const compte = compteDe(s.rrule);
    let reste = regle;
    // Unchanged, a rule ending by count goes on for the times it had left.
    if (regle === s.rrule && compte) reste = avecFin(regle, { nombre: Math.max(1, compte - o.ex.dates(s, numDe(s.debut), numDe(jour) - 1).length) });
    const debut = premiereOccurrence(o.ex, reste, jour);
    couperAvant(s, jour);
    if (!debut) {
      t.serie = s;
      poserChamps(stocker(d, occ, t), nouveau, [...EDITES, 'done']);
      return t;
    }
    cible = { ...structuredClone(avant), id: o.uid(), debut, rrule: reste };
    poserChamps(cible, nouveau, champs);
    const ex = (avant.exdates || []).filter((k) => k >= jour);
    if (ex.length) cible.exdates = ex;
    else delete cible.exdates;
    d.series.splice(d.series.indexOf(s) + 1, 0, cible);
    for (const b of exceptionsDe(d, s.id)) {
      if (/** @type {string} */ (b.occurrence) < jour) continue;
      const ancien = b.id;
      b.serieId = cible.id;
      b.id = idOccurrence(cible.id, /** @type {string} */ (b.occurrence));
      reporterNotes(d, ancien, b.id, t);
      heriter(b, avant, cible, champs);
      t.blocs.push(b);
    }
    // The entries noted on occurrences never stored follow them too.
    for (const e of d.events) {
      const x = lireIdOccurrence(e.blockId);
      if (!x || x.serieId !== s.id || x.jour < jour) continue;
      e.blockId = idOccurrence(cible.id, x.jour);
      t.evenements.push(e);
    }
  }
  t.serie = cible;
  // The occurrence itself shows what was chosen for it; stored once it is done.
  const ici = { ...occ, id: idOccurrence(cible.id, jour), serieId: cible.id };
  const deja = d.blocks.find((x) => x.id === ici.id);
  if (deja || nouveau.done) poserChamps(stocker(d, deja || ici, t), nouveau, [...EDITES, 'done']);
  return t;
}

/**
 * An occurrence is deleted: alone (its day taken out of the rule), with the following
 * ones (the series ends the day before), or the whole series with its stored
 * occurrences.
 * @param {Db} d @param {Block} occ @param {Portee} portee
 * @returns {Touches}
 */
export function retirerOccurrence(d, occ, portee) {
  const t = touches();
  const s = d.series.find((x) => x.id === occ.serieId);
  const jour = /** @type {DayKey} */ (occ.occurrence || occ.date);
  const stockee = d.blocks.find((x) => x.id === occ.id);
  if (!s) {
    if (stockee) t.retires.push(stockee);
  } else if (portee === 'toutes' || (portee === 'suivantes' && jour <= s.debut)) {
    const rang = d.series.indexOf(s);
    d.series.splice(rang, 1);
    t.serieRetiree = { serie: s, rang, exceptions: exceptionsDe(d, s.id) };
  } else if (portee === 'suivantes') {
    couperAvant(s, jour);
    t.retires = exceptionsDe(d, s.id).filter((b) => /** @type {string} */ (b.occurrence) >= jour);
    t.serie = s;
  } else {
    s.exdates = [...new Set([...(s.exdates || []), jour])].sort();
    if (stockee) t.retires.push(stockee);
    t.serie = s;
  }
  const partis = new Set([...t.retires, ...(t.serieRetiree?.exceptions || [])]);
  if (partis.size) d.blocks = d.blocks.filter((b) => !partis.has(b));
  return t;
}

/**
 * A block becomes the first occurrence of a new series (a new block saved with a
 * rule, or a single one given one): the series starts at its first day on or after the
 * block's. The block gives way to the occurrence of its day, its notes following;
 * a block whose day the rule leaves out stays as it is. Null when the rule gives no day.
 * @param {Db} d @param {Block | null} bloc the stored block, or null for a new one
 * @param {DayKey} jour @param {Partial<Block>} champs @param {string} regle @param {Outils} o
 * @returns {Touches | null}
 */
export function creerSerie(d, bloc, jour, champs, regle, o) {
  const debut = premiereOccurrence(o.ex, regle, jour);
  if (!debut) return null;
  const t = touches();
  /** @type {any} */
  const s = { id: o.uid(), debut, rrule: regle };
  poserChamps(s, champs, CHAMPS_SERIE.filter((k) => k !== 'source'));
  if (bloc?.source) s.source = bloc.source;
  d.series.push(s);
  t.serie = s;
  const premiere = blocDeSerie(s, debut);
  if (bloc && debut === bloc.date) {
    d.blocks = d.blocks.filter((b) => b !== bloc);
    t.retires.push(bloc);
    reporterNotes(d, bloc.id, premiere.id, t);
  } else if (bloc) {
    poserChamps(bloc, champs, [...EDITES, 'done']);
    t.blocs.push(bloc);
  }
  if (champs.done && debut === jour) poserChamps(stocker(d, premiere, t), { done: true }, ['done']);
  return t;
}

/**
 * The occurrences of every series on the days from `de` to `a`, as blocks, leaving
 * out the days taken out of each rule and the occurrences stored in the record (those
 * are among its blocks). One pass over the blocks finds them.
 * @param {Db} d @param {DayKey} de @param {DayKey} a @param {Expanseur} ex
 * @param {Set<string>} [stockes] the ids of the stored occurrences, when a pass already found them
 */
export function occurrencesEntre(d, de, a, ex, stockes) {
  if (!d.series || !d.series.length) return [];
  if (!stockes) {
    stockes = new Set();
    for (const b of d.blocks) if (b.serieId) stockes.add(b.id);
  }
  return ex.occurrences(d.series, stockes, de, a);
}

/* ---------- tasks that repeat ---------- */

/**
 * The id of the task that follows a repeating one: the same on every device that
 * closes that task at its due date, so that two devices closing it while apart bring
 * one next task, merged as one item, not two.
 * @param {Task} t @returns {string}
 */
export function idSuivante(t) {
  const s = `${t.id}\u0000${t.due || t.rdebut || ''}`;
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (let i = 0; i < s.length; i++) {
    a = Math.imul(a ^ s.charCodeAt(i), 0x01000193);
    b = Math.imul(b ^ s.charCodeAt(i), 0x5bd1e995);
  }
  return `${(a >>> 0).toString(36)}${(b >>> 0).toString(36)}`;
}

/**
 * A repeating task done or killed: the next one, due on the rule's first day after
 * the task's due date and not before today (a task done late does not come back
 * already late). The rule moves onto the new task, so that the done one, reopened and
 * done again, brings no second one. Null when the rule has no day left, or when the
 * task does not repeat or is still open.
 * @param {Task} t @param {Expanseur} ex @param {DayKey} aujourdhui
 * @param {() => string} uid @param {string} quand ISO instant
 * @returns {Task | null}
 */
export function tacheSuivante(t, ex, aujourdhui, uid, quand) {
  if (!t.rrule || (t.status !== 'done' && t.status !== 'killed')) return null;
  const debut = t.rdebut || t.due;
  if (!debut) return null;
  const rrule = t.rrule;
  delete t.rrule;
  delete t.rdebut;
  const apres = Math.max(numDe(t.due || debut), numDe(aujourdhui) - 1);
  const n = ex.suivante({ debut, rrule }, apres);
  if (n === null) return null;
  return {
    id: uid(), createdAt: quand, title: t.title, projectId: t.projectId, status: 'todo', due: cleDe(n),
    estimate: t.estimate, note: t.note, rrule, rdebut: debut,
  };
}

/* ---------- occurrences counted over long periods ---------- */

/**
 * The days each series falls on from `de` to `a` (day numbers), leaving out the days
 * taken out of its rule and the occurrences stored apart (the record's blocks count
 * those): what a report over years adds up without making a block of each.
 * @param {Db} d @param {DayKey} de @param {DayKey} a @param {Expanseur} ex
 * @returns {{ serie: Serie, jours: number[] }[]}
 */
export function joursDesSeries(d, de, a, ex) {
  if (!d.series || !d.series.length) return [];
  /** @type {Map<string, Set<number>>} */
  const stockes = new Map();
  for (const b of d.blocks) {
    if (!b.serieId || typeof b.occurrence !== 'string') continue;
    let m = stockes.get(b.serieId);
    if (!m) stockes.set(b.serieId, (m = new Set()));
    m.add(numDe(b.occurrence));
  }
  const n1 = numDe(de);
  const n2 = numDe(a);
  const out = [];
  for (const s of d.series) {
    if (!s || typeof s.id !== 'string') continue;
    let jours = ex.dates(s, n1, n2);
    const sans = new Set([...(stockes.get(s.id) || []), ...(s.exdates || []).map(numDe)]);
    if (sans.size) jours = jours.filter((n) => !sans.has(n));
    if (jours.length) out.push({ serie: s, jours });
  }
  return out;
}

/**
 * Adds the minutes of the occurrences booked on tasks up to a day (a series without
 * end counts only the days that have come), to the minutes of blocks by task.
 * @param {Db} d @param {Expanseur} ex @param {DayKey} jusqua @param {Map<string, number>} parTache
 */
export function compterSeriesTaches(d, ex, jusqua, parTache) {
  const avecTache = { ...d, series: (d.series || []).filter((s) => s && s.taskId) };
  if (!avecTache.series.length) return parTache;
  const debut = avecTache.series.reduce((m, s) => (s.debut < m ? s.debut : m), jusqua);
  for (const { serie, jours } of joursDesSeries(avecTache, debut, jusqua, ex)) {
    const t = /** @type {string} */ (serie.taskId);
    parTache.set(t, (parTache.get(t) || 0) + jours.length * Math.max(0, serie.end - serie.start));
  }
  return parTache;
}
