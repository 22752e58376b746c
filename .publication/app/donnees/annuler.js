// Undo and redo of this window's gestures. A step is the text of every piece a
// gesture changed, before and after (persistance.js cuts the record into pieces and
// finds them): undoing gives those texts back whole, so the record comes back exactly,
// order included, and nothing is copied while the person acts.
//
// One gesture, one step: the changes the store is told of (`noter`) within one turn
// of the event loop are grouped, and the step is closed on the next turn, or as soon
// as the person does something else (`clore`, from the shell's listeners). Code whose
// gesture spans several turns holds it open with `ouvrirGeste` / `fermerGeste`.

import { P } from './memoire.js';
import {
  aRegarder, moisChauds, poser, poserBord, save, texteActuel, texteAuBord, recomposer,
} from './persistance.js';
import { DECOUPE, COLLECTIONS, A_PART, OUVERTS } from './pieces.js';

/**
 * @typedef {{ avant: Map<string, string | null>, apres: Map<string, string | null>, suppression: boolean }} Etape
 * @typedef {'fait' | 'rien' | 'conflit'} Issue
 */

export const MAX_ETAPES = 200;
export const MSG_CONFLIT = 'Impossible d’annuler : ce que ce geste avait modifié a changé depuis, dans une autre fenêtre ou ici. Rien n’est perdu, rien n’est changé.';
export const MSG_CONFLIT_REFAIRE = 'Impossible de rétablir : ce que ce geste modifiait a changé depuis, dans une autre fenêtre ou ici. Rien n’est perdu, rien n’est changé.';

/** Nothing waits to be closed; changes written without a notice (typing); a gesture. */
const RIEN = 0, SILENCE = 1, GESTE = 2;

export const A = {
  /** @type {Etape[]} the steps that can be undone, the last on top */
  faits: [],
  /** @type {Etape[]} the steps undone, which a redo gives back until a new gesture */
  defaits: [],
  /** what the changes since the last step's end are */
  attente: RIEN,
  /** gestures held open (`ouvrirGeste`) */
  ouverts: 0,
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  minuterie: undefined,
  /** @type {(e: Etape) => void} told of every step closed (the shell offers its toast) */
  surEtape: () => {},
};

P.auBord = () => A.attente === RIEN && !A.ouverts;

/** Forgets every step (a record loaded anew). */
export function oublier() {
  clearTimeout(A.minuterie);
  A.faits = [];
  A.defaits = [];
  A.attente = RIEN;
  A.ouverts = 0;
}

/**
 * The record changed. A gesture (`geste`) becomes a step; changes written without a
 * notice (the journal typed in, whose own field undoes them) are taken as they are,
 * so that no later step gives back a text from before them.
 * @param {boolean} geste
 */
export function noter(geste) {
  const avant = A.attente;
  A.attente = Math.max(A.attente, geste ? GESTE : SILENCE);
  if (A.minuterie !== undefined && A.attente === avant) return;
  clearTimeout(A.minuterie);
  // Closing costs what a write costs: it comes once the gesture's redraw is on screen
  // (the next event closes it first when it comes sooner), and typing is taken in a
  // moment later, once for several keys.
  const apresImage = A.attente === GESTE && typeof requestAnimationFrame === 'function';
  A.minuterie = setTimeout(apresImage ? () => requestAnimationFrame(() => setTimeout(clore, 0)) : clore, A.attente === GESTE ? 0 : DELAI_SILENCE_MS);
  /** @type {any} */ (A.minuterie)?.unref?.();
}

const DELAI_SILENCE_MS = 400;

/**
 * The person does something (a trusted event, heard before the page's own handlers):
 * what waits is closed first, so that it never mixes with what comes. A key typed in a
 * field after text typed in it needs no close: both are typing.
 * @param {string} type @param {boolean} dansUnChamp
 */
export function avantEvenement(type, dansUnChamp) {
  if (A.attente === RIEN) return;
  if (A.attente === SILENCE && dansUnChamp && (type === 'keydown' || type === 'input')) return;
  clore();
}

/** A gesture spanning several turns begins: nothing closes it until `fermerGeste`. */
export function ouvrirGeste() {
  A.ouverts += 1;
}

/** The gesture `ouvrirGeste` began is over: it becomes one step. */
export function fermerGeste() {
  A.ouverts = Math.max(0, A.ouverts - 1);
  clore();
}

/**
 * Ends what waits: one step, unless nothing changed or only text typed in a field.
 * @returns {Etape | null}
 */
export function clore() {
  clearTimeout(A.minuterie);
  A.minuterie = undefined;
  if (A.ouverts || A.attente === RIEN) return null;
  const geste = A.attente === GESTE;
  A.attente = RIEN;
  const fin = cloreEtape();
  if (!fin || !geste) return null;
  /** @type {Etape} */
  const e = { ...fin, suppression: retireDesElements(fin.avant, fin.apres) };
  A.faits.push(e);
  if (A.faits.length > MAX_ETAPES) A.faits.splice(0, A.faits.length - MAX_ETAPES);
  A.defaits = [];
  A.surEtape(e);
  return e;
}

/** Undoes the last step. @returns {Issue} */
export function annuler() {
  return deplacer(A.faits, A.defaits, 'avant', 'apres');
}

/** Does again the last step undone. @returns {Issue} */
export function refaire() {
  return deplacer(A.defaits, A.faits, 'apres', 'avant');
}

/**
 * @param {Etape[]} de @param {Etape[]} vers
 * @param {'avant' | 'apres'} cible the texts given back @param {'avant' | 'apres'} attendu the texts the pieces must have now
 * @returns {Issue}
 */
function deplacer(de, vers, cible, attendu) {
  clore();
  const e = de.pop();
  if (!e) return 'rien';
  // A piece changed since (by another window, or typed in here) is not overwritten:
  // the step is dropped, and what is there now stays.
  if (!conflits(e, attendu).length) {
    remettreTextes(e[cible]);
    vers.push(e);
    return 'fait';
  }
  return 'conflit';
}

/**
 * The pieces of a step whose text is no longer the one the step expects.
 * @param {Etape} e @param {'avant' | 'apres'} attendu @returns {string[]}
 */
export function conflits(e, attendu) {
  return [...e[attendu]].filter(([cle, t]) => texteAuBord(cle) !== t).map(([cle]) => cle);
}

/**
 * Ends a gesture: the pieces whose text changed since the previous end, each with its
 * text before and after. Costs what a write costs (the months likely touched), never
 * a pass over the whole record unless it was replaced. Null while only part of the
 * record is in memory: a month not read yet has no text to come back to.
 * @returns {{ avant: Map<string, string | null>, apres: Map<string, string | null> } | null}
 */
function cloreEtape() {
  if (P.partiel) return null;
  P.clotures += 1;
  const cles = new Set(P.aComparer);
  P.aComparer.clear();
  cles.add('racine');
  for (const k of Object.keys(P.db)) if (!(k in DECOUPE)) cles.add(`champ:${k}`);
  for (const cle of [...P.textes.keys(), ...P.bord.keys()]) if (cle.startsWith('champ:')) cles.add(cle);
  const chauds = moisChauds();
  for (const coll of COLLECTIONS) {
    for (const m of aRegarder(coll, P.toutRevoir, chauds)) {
      // The marks are the write's too: it looks at these pieces whatever it finds moved.
      P.aRevoir.add(`${coll}:${m}`);
      cles.add(`${coll}:${m}`);
    }
  }
  for (const coll of A_PART) cles.add(`${coll}:${OUVERTS}`);
  for (const cle of P.aRevoir) cles.add(cle);
  /** @type {Map<string, string | null>} */
  const avant = new Map();
  /** @type {Map<string, string | null>} */
  const apres = new Map();
  for (const cle of cles) {
    const t = cle.startsWith('champ:') && !(cle.slice(6) in P.db) ? null : texteActuel(cle);
    if (t === undefined) continue;
    const b = texteAuBord(cle);
    if (b === t) continue;
    avant.set(cle, b);
    apres.set(cle, t);
    poserBord(cle, t);
  }
  return apres.size ? { avant, apres } : null;
}

/**
 * Gives pieces back the texts an undo or a redo asks for, written like any change;
 * they become the texts at the last gesture's end.
 * @param {Map<string, string | null>} textes
 */
function remettreTextes(textes) {
  P.clotures += 1;
  poserTextes(textes);
  for (const [cle, t] of textes) {
    poserBord(cle, t);
    P.aRevoir.add(cle);
  }
  const racine = textes.get('racine');
  if (racine) {
    // The fields in their order of then: the record's text comes back the same.
    const d = /** @type {any} */ (P.db);
    for (const k of JSON.parse(racine)) {
      if (!(k in d)) continue;
      const v = d[k];
      delete d[k];
      d[k] = v;
    }
  }
  save();
}

/**
 * Puts pieces' texts into `db`, each collection touched put back in rank order once.
 * @param {Iterable<[string, string | null]>} textes
 */
function poserTextes(textes) {
  /** @type {import('./memoire.js').Ecarts} */
  const ecarts = new Map();
  for (const [cle, t] of textes) poser(cle, t, new Set(), ecarts);
  recomposer(ecarts);
}

/**
 * Whether a step took elements out of a list of the record (a deletion and what its
 * cascade took with it): the person is then offered to undo it at once. Counted from
 * the ranks at the head of each month's text, never from the elements themselves.
 * @param {Map<string, string | null>} avant @param {Map<string, string | null>} apres
 */
export function retireDesElements(avant, apres) {
  /** @type {Map<string, number>} */
  const ecart = new Map();
  for (const [cle, a] of avant) {
    const b = /** @type {string | null} */ (apres.get(cle));
    if (cle.startsWith('champ:')) {
      const x = lire(a), y = lire(b);
      if (Array.isArray(x) && Array.isArray(y) && y.length < x.length) return true;
      continue;
    }
    const coll = cle.slice(0, cle.indexOf(':'));
    if (!DECOUPE[coll]?.champ) continue;
    ecart.set(coll, (ecart.get(coll) || 0) + compte(b) - compte(a));
  }
  return [...ecart.values()].some((d) => d < 0);
}

/** @param {string | null} t @returns {unknown} */
function lire(t) {
  try {
    return t === null ? null : JSON.parse(t);
  } catch {
    return null;
  }
}

/** @param {string | null} t a month's text, `[[ranks…], [elements…]]` @returns {number} */
function compte(t) {
  if (!t || !t.startsWith('[[')) return 0;
  const fin = t.indexOf(']');
  return fin <= 2 ? 0 : t.slice(2, fin).split(',').length;
}
