// The series as the views meet them, beside the store: the expansion, loaded once
// (ical.js, fetched when the record first holds a series or a repeating task, never
// for a record without), the blocks of some days with the occurrences drawn among
// them, and the changes of occurrences written as every change is: the pieces they
// touched told to the engine, what they took out put in the trash.

import { uid } from '../util.js';
import { creerExpanseur, lireIdOccurrence, numDe } from './recurrence.js';
import {
  occurrencesEntre, changerOccurrence, retirerOccurrence, creerSerie, tacheSuivante, idSuivante, compterSeriesTaches, joursDesSeries,
} from './series.js';
import { modifieEnPlace } from './persistance.js';
import { entreeDe, jeter } from './corbeille.js';

/** @typedef {import('./modele.js').Db} Db */
/** @typedef {import('./modele.js').Block} Block */
/** @typedef {import('./modele.js').Task} Task */
/** @typedef {import('./recurrence.js').Expanseur} Expanseur */
/** @typedef {import('./series.js').Portee} Portee */
/** @typedef {import('./series.js').Touches} Touches */

/** The parser's address, from this folder; a computed one keeps it out of the type check. */
export const ADRESSE_ICAL = '../vendor/ical.js';

/** @type {Expanseur | null} */
let ex = null;
/** @type {Promise<boolean> | null} */
let chargement = null;

/** Whether the record needs the expansion: a series, or a task that repeats. @param {Db} d */
export const aDesSeries = (d) => !!(d && ((d.series && d.series.length) || (d.tasks && d.tasks.some((t) => t && t.rrule))));

/**
 * Loads the parser the series need, once; resolves true once it is in (then calls
 * `pret`, for a redraw), false when it could not be loaded (tried again next time).
 * @param {() => void} [pret]
 * @returns {Promise<boolean>}
 */
export function preparerSeries(pret) {
  if (ex) return Promise.resolve(true);
  chargement ||= import(new URL(ADRESSE_ICAL, import.meta.url).href).then((m) => {
    ex = creerExpanseur(m.default);
    if (pret) pret();
    return true;
  }, () => {
    chargement = null;
    return false;
  });
  return chargement;
}

/** The expansion, or null before the parser is in. */
export const expanseur = () => ex;

/**
 * The blocks of the days from `de` to `a`: those stored, then the occurrences the
 * series put there (none until the parser is in). One pass over the stored blocks.
 * @param {Db} d @param {string} de @param {string} a @returns {Block[]}
 */
export function blocsEntre(d, de, a) {
  /** @type {Block[]} */
  const out = [];
  if (!ex || !d.series || !d.series.length) {
    for (const b of d.blocks) if (b.date >= de && b.date <= a) out.push(b);
    return out;
  }
  const stockes = new Set();
  for (const b of d.blocks) {
    if (b.serieId) stockes.add(b.id);
    if (b.date >= de && b.date <= a) out.push(b);
  }
  for (const b of occurrencesEntre(d, de, a, ex, stockes)) out.push(b);
  return out;
}

/**
 * A block by its id, a stored one or an occurrence drawn from a series; null when
 * there is no such block (an occurrence whose day the series no longer has).
 * @param {Db} d @param {string | undefined} id @returns {Block | null}
 */
export function blocParId(d, id) {
  if (!id) return null;
  const b = d.blocks.find((x) => x.id === id);
  if (b) return b;
  const o = lireIdOccurrence(id);
  if (!o || !ex) return null;
  return blocsEntre(d, o.jour, o.jour).find((x) => x.id === id) || null;
}

/**
 * Tells the engine what a change of occurrences touched, and puts what it took out in
 * the trash: a stored occurrence as a block, a whole series with its stored ones.
 * @param {Touches | null} t
 */
function ecrire(t) {
  if (!t) return t;
  for (const b of t.blocs) modifieEnPlace('blocks', b);
  for (const e of t.evenements) modifieEnPlace('events', e);
  for (const b of t.retires) {
    modifieEnPlace('blocks', b);
    jeter(entreeDe('bloc', b, Number.MAX_SAFE_INTEGER));
  }
  if (t.serieRetiree) {
    const { serie, rang, exceptions } = t.serieRetiree;
    for (const b of exceptions) modifieEnPlace('blocks', b);
    jeter(entreeDe('serie', serie, rang, { exceptions }));
  }
  return t;
}

/** @returns {Expanseur} @throws when the parser is not in yet */
function exigerExpanseur() {
  if (!ex) throw new Error('les blocs répétés ne sont pas encore prêts');
  return ex;
}

/**
 * An occurrence changes (see `changerOccurrence`); `regle` is the rule chosen in the
 * dialog, when it shows one.
 * @param {Db} d @param {Block} occ @param {Partial<Block>} nouveau @param {Portee} portee @param {string} [regle]
 */
export function changer(d, occ, nouveau, portee, regle) {
  return ecrire(changerOccurrence(d, occ, nouveau, portee, { ex: exigerExpanseur(), uid, ...(regle === undefined ? {} : { regle }) }));
}

/** An occurrence is deleted, alone, with the following ones, or the whole series. @param {Db} d @param {Block} occ @param {Portee} portee */
export const supprimer = (d, occ, portee) => ecrire(retirerOccurrence(d, occ, portee));

/**
 * A new series from a block (a stored one given a rule, or null for a new block): null
 * when the rule falls on no day.
 * @param {Db} d @param {Block | null} bloc @param {string} jour @param {Partial<Block>} champs @param {string} regle
 */
export const creer = (d, bloc, jour, champs, regle) => ecrire(creerSerie(d, bloc, jour, champs, regle, { ex: exigerExpanseur(), uid }));

/**
 * Done or not, for one occurrence alone: ticking a repeating block is about that day.
 * @param {Db} d @param {Block} b @param {boolean} fait
 */
export function marquerFait(d, b, fait) {
  if (!b.serieId) {
    b.done = fait;
    return;
  }
  const stocke = d.blocks.find((x) => x.id === b.id);
  if (stocke) {
    stocke.done = fait;
    return;
  }
  ecrire(changerOccurrence(d, b, { ...b, done: fait }, 'une', { ex: exigerExpanseur(), uid }));
}

/**
 * A repeating task done or killed: its next one, put after it in the list; nothing
 * while the parser is not in (the task keeps its rule until it is).
 * @param {Db} d @param {Task} t @param {string} aujourdhui @param {string} quand
 * @returns {Task | null}
 */
export function suiteDeTache(d, t, aujourdhui, quand) {
  if (!ex || !t.rrule) return null;
  const id = idSuivante(t);
  // Already there: brought by another device that closed it too.
  if (d.tasks.some((x) => x.id === id)) {
    delete t.rrule;
    delete t.rdebut;
    return null;
  }
  const suite = tacheSuivante(t, ex, aujourdhui, () => id, quand);
  if (suite) d.tasks.splice(d.tasks.indexOf(t) + 1, 0, suite);
  return suite;
}

/**
 * Adds the occurrences booked on tasks, up to a day, to the minutes of blocks by task.
 * @param {Db} d @param {string} jusqua @param {Map<string, number>} parTache
 */
export const minutesSeriesParTache = (d, jusqua, parTache) => (ex ? compterSeriesTaches(d, ex, jusqua, parTache) : parTache);

/**
 * The days each series falls on from `de` to `a`, for the report; none before the
 * parser is in.
 * @param {Db} d @param {string} de @param {string} a
 */
export const joursDesSeriesEntre = (d, de, a) => (ex && numDe(de) <= numDe(a) ? joursDesSeries(d, de, a, ex) : []);
