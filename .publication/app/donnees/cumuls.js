// The report's tallies, a month at a time: what the blocks, the entries and the done
// tasks of one month add up to, kept until a piece of that month changes, so that a
// period of years reads a few hundred months and only its edge months item by item.
//
// What changed is told by the store's "pieces" event (a write, an undo, a merge, an
// import, another window). Between a change and that event the months are not known:
// the next reading then goes over every item again, as without tallies, and keeps the
// months that came out the same. Nothing here touches the storage engine; no DOM.
//
// Each month keeps its items in stored order with their place in the whole collection
// at the last reading: the report's rows keep the order in which their keys were first
// met, over the whole record, and an entry list keeps stored order among equals.

import { moisDe } from './pieces.js';
import { dkey } from '../util.js';

/** @typedef {import('./modele.js').Db} Db */
/** @typedef {import('./modele.js').Block} Block */
/** @typedef {import('./modele.js').EventEntry} EventEntry */
/** @typedef {import('./modele.js').Task} Task */

/**
 * One key's share of a tally: minutes, blocks, the place (in the whole collection) of
 * the first block carrying it, and that block's category id.
 * @typedef {{ min: number, n: number, rang: number, cat: any }} Part
 */

/**
 * What the blocks of some days add up to.
 * @typedef {object} Tally
 * @property {number} minutes @property {number} n blocks with time @property {number} done
 * @property {number} jours the days holding a block with time, bit (day − 1)
 * @property {number[]} heat 7 × 24 minutes in 5-minute steps, Monday first, row by row
 * @property {Map<any, Part>} cats by category id (as text) @property {Map<any, Part>} projets by project id
 * @property {Map<any, Part>} titres blocks with a title, by title
 * @property {Map<any, Part>} sansTitre blocks without one, by category id: their activity is the category's name
 * @property {Map<string, number>} [parMois] over several months, the days held (`jours`) of each
 */

/**
 * What the entries of some days add up to: their number, the missed ones (their
 * number, the first five with their place) and the newest forty, newest first.
 * @typedef {{ n: number, manques: number, premiersManques: { rang: number, text: any }[], dernieres: EventEntry[] }} Entrees
 */

/** What a month's blocks give the calibration: minutes by task, and the occurrences stored apart. @typedef {{ taches: Map<string, number>, series: string }} Reserve */

/** A done task, the local day it was done on and its UTC day as written. @typedef {{ t: Task, rang: number, jour: string, jourUTC: string }} Faite */

/**
 * One month of a collection: its items in stored order, their places in the whole
 * collection, and what they add up to once asked (null until then, or once changed).
 * @template C
 * @typedef {{ items: any[], rangs: number[], cumul: C | null }} Mois
 */

/**
 * @template C
 * @typedef {{ source: any[] | null, mois: Map<string, Mois<C>>, sales: Set<string>, douteux: boolean }} Etat
 */

/** What was worked out, for the tests: months tallied (whole ones or edges). */
export const compteurs = { mois: 0 };

const MOIS_VALIDE = /^\d{4}-(0[1-9]|1[0-2])$/;
const JOUR = /^\d{4}-\d{2}-\d{2}$/;

/** @param {string} m "AAAA-MM" @returns {{ n: number, wd1: number }} its number of days, the weekday of its first (Monday 0) */
function calendrier(m) {
  const y = Number(m.slice(0, 4));
  const mo = Number(m.slice(5, 7));
  return { n: new Date(y, mo, 0).getDate(), wd1: (new Date(y, mo - 1, 1).getDay() + 6) % 7 };
}

/** The day of the month a key names within month `m`, or 0 when it names none. @param {any} k @param {number} n days of the month */
function jourDe(k, n) {
  if (typeof k !== 'string' || !JOUR.test(k)) return 0;
  const j = Number(k.slice(8, 10));
  return j >= 1 && j <= n ? j : 0;
}

/** Whether a tracker's value is there: an empty text or a number not a number is none. @param {unknown} v */
export const presente = (v) => v !== undefined && v !== null && v !== '' && !(typeof v === 'number' && Number.isNaN(v));

/** @returns {Tally} */
export const tallyVide = () => ({
  minutes: 0, n: 0, done: 0, jours: 0, heat: new Array(168).fill(0),
  cats: new Map(), projets: new Map(), titres: new Map(), sansTitre: new Map(),
});

/** @param {Map<any, Part>} m @param {any} key @param {number} min @param {number} n @param {number} rang @param {any} cat */
function ajouter(m, key, min, n, rang, cat) {
  const p = m.get(key);
  if (p) {
    p.min += min * n;
    p.n += n;
  } else {
    m.set(key, { min: min * n, n, rang, cat });
  }
}

/**
 * One block with time on weekday `wd` (Monday 0), into a tally; the heat map counts it
 * in 5-minute steps from its start, a last partial step counting whole.
 * @param {Tally} c @param {{ catId: any, projectId?: any, title: any, start: number, end: number }} b
 * @param {number} min @param {number} n blocks of that length @param {number} rang
 */
export function tallier(c, b, min, n, rang) {
  c.minutes += min * n;
  c.n += n;
  ajouter(c.cats, String(b.catId), min, n, rang, b.catId);
  if (b.projectId) ajouter(c.projets, b.projectId, min, n, rang, b.catId);
  if (b.title) ajouter(c.titres, b.title, min, n, rang, b.catId);
  else ajouter(c.sansTitre, b.catId, min, n, rang, b.catId);
}

/** @param {number[]} heat @param {number} wd @param {{ start: number, end: number }} b @param {number} n */
export function chauffer(heat, wd, b, n) {
  const o = wd * 24;
  for (let m = b.start; m < b.end; m += 5) {
    const h = Math.floor(m / 60) % 24;
    if (h >= 0) heat[o + h] += 5 * n;
  }
}

/**
 * The blocks of month `m` from day `de` to day `a`, into a tally (a new one when none
 * is given); the minutes booked on each task over the whole month into `taches`.
 * @param {Mois<Tally>} mo @param {string} m @param {number} de @param {number} a
 * @param {Tally} [c] @param {Map<string, number>} [taches]
 */
function tallierMois(mo, m, de, a, c = tallyVide(), taches) {
  compteurs.mois += 1;
  const cal = MOIS_VALIDE.test(m) ? calendrier(m) : { n: 0, wd1: 0 };
  const { items, rangs } = mo;
  for (let j = 0; j < items.length; j++) {
    const b = items[j];
    if (taches && b.taskId) taches.set(b.taskId, (taches.get(b.taskId) || 0) + (b.end - b.start));
    const jour = jourDe(b.date, cal.n);
    if (!jour || jour < de || jour > a) continue;
    const min = b.end - b.start;
    if (!(min > 0)) continue;
    if (b.done) c.done += 1;
    c.jours |= 1 << (jour - 1);
    tallier(c, b, min, 1, rangs[j]);
    chauffer(c.heat, (cal.wd1 + jour - 1) % 7, b, 1);
  }
  return c;
}

/** The newest first, then by minute of day, equal ones in stored order. @param {{ e: any, i: number }} x @param {{ e: any, i: number }} y */
const plusRecente = (x, y) => (x.e.date < y.e.date ? 1 : x.e.date > y.e.date ? -1 : (y.e.time - x.e.time) || (x.i - y.i));

/** @param {Mois<Entrees>} mo @param {string} m @param {number} de @param {number} a @returns {Entrees} */
function entreesMois(mo, m, de, a) {
  const n = MOIS_VALIDE.test(m) ? calendrier(m).n : 0;
  const { items, rangs } = mo;
  /** @type {Entrees} */
  const out = { n: 0, manques: 0, premiersManques: [], dernieres: [] };
  /** @type {{ e: any, i: number }[]} */
  const du = [];
  for (let j = 0; j < items.length; j++) {
    const e = items[j];
    const jour = jourDe(e.date, n);
    if (!jour || jour < de || jour > a) continue;
    out.n += 1;
    du.push({ e, i: j });
    if (e.kind !== 'manque') continue;
    out.manques += 1;
    if (out.premiersManques.length < 5) out.premiersManques.push({ rang: rangs[j], text: e.text });
  }
  out.dernieres = du.sort(plusRecente).slice(0, 40).map((x) => x.e);
  return out;
}

/** @param {any[]} a @param {any[]} b whether two lists hold the same items in the same order */
function memes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** @template C @returns {Etat<C>} */
const etatVide = () => ({ source: null, mois: new Map(), sales: new Set(), douteux: true });

/**
 * The months of a collection as they stand: read again when a piece of it changed, a
 * change was not told yet, or the collection is another list. A month whose piece did
 * not change and whose items are the same ones in the same order keeps its tally,
 * unless a change not told yet could have changed an item in place.
 * @template C
 * @param {Etat<C>} e @param {any[]} liste @param {'blocks' | 'events'} coll @param {string} champ the field that dates an item
 * @returns {boolean} whether it was read again
 */
function relire(e, liste, coll, champ) {
  if (e.source === liste && !e.douteux && !e.sales.size) return false;
  const garder = !e.douteux;
  /** @type {Map<string, Mois<C>>} */
  const tous = new Map();
  // Items of one month mostly follow each other: their month is known without a look-up.
  let dernierMois = '';
  /** @type {Mois<C> | null} */
  let courant = null;
  for (let i = 0; i < liste.length; i++) {
    const it = liste[i];
    const d = it && it[champ];
    let mo = courant;
    if (!(mo && typeof d === 'string' && d.startsWith(dernierMois))) {
      const m = moisDe(coll, it);
      mo = tous.get(m) || null;
      if (!mo) tous.set(m, (mo = { items: [], rangs: [], cumul: null }));
      dernierMois = m.length === 7 ? m : '\u0000';
      courant = mo;
    }
    mo.items.push(it);
    mo.rangs.push(i);
  }
  for (const [m, mo] of tous) {
    const avant = e.mois.get(m);
    if (garder && avant && avant.cumul && !e.sales.has(m) && memes(avant.items, mo.items)) mo.cumul = avant.cumul;
  }
  e.mois = tous;
  e.source = liste;
  e.sales.clear();
  e.douteux = false;
  return true;
}

/**
 * The months a period covers: the whole ones, and the days read of the months at its
 * edges.
 * @param {string} premier @param {string} dernier day keys
 * @returns {{ m: string, de: number, a: number, entier: boolean }[]}
 */
export function moisEntre(premier, dernier) {
  const out = [];
  if (!(premier <= dernier)) return out;
  let y = Number(premier.slice(0, 4));
  let mo = Number(premier.slice(5, 7));
  const fin = dernier.slice(0, 7);
  for (;;) {
    const m = `${String(y).padStart(4, '0')}-${String(mo).padStart(2, '0')}`;
    const n = calendrier(m).n;
    const de = m === premier.slice(0, 7) ? Number(premier.slice(8, 10)) : 1;
    const a = m === fin ? Number(dernier.slice(8, 10)) : n;
    out.push({ m, de, a, entier: de === 1 && a === n });
    if (m >= fin) break;
    if (++mo > 12) { mo = 1; y += 1; }
  }
  return out;
}

/**
 * The tallies of one record, kept across renders. `oublier` is given what the
 * "pieces" event says, `douter` every change.
 */
export function creerCumuls() {
  /** @type {Etat<Tally>} */
  const blocs = etatVide();
  /** @type {Etat<Entrees>} */
  const entrees = etatVide();
  /** @type {Etat<Faite[]>} */
  const taches = etatVide();
  /** @type {Map<string, number>} minutes booked on each task by the blocks of every month */
  let parTache = new Map();
  /** @type {Map<string, Reserve>} the same, month by month, with the occurrences stored apart */
  const parTacheMois = new Map();
  /** @type {WeakMap<Task, { doneAt: string, jour: string }>} */
  const joursFaits = new WeakMap();
  /** @type {WeakMap<Task, number>} the minutes of each task's segments, while no task changes */
  let travaux = new WeakMap();
  /** @type {{ cle: string, valeur: any } | null} */
  let calibrage = null;
  /** some done task still has a running segment: its real time moves with the clock */
  let segmentEnCours = false;
  /** @type {Map<string, Map<string, (number | string | null)[]>>} each tracker's values, day by day, month by month */
  let suivis = new Map();
  /** a change not told yet: the trackers' values may have changed anywhere */
  let suivisDouteux = true;
  /** @type {any} the tracker log they were read from */
  let journal = null;

  /** @param {Task} t the local day a done task was done on, or '' */
  function jourFait(t) {
    const deja = joursFaits.get(t);
    if (deja && deja.doneAt === t.doneAt) return deja.jour;
    const d = new Date(/** @type {string} */ (t.doneAt));
    const jour = Number.isNaN(d.getTime()) ? '' : dkey(d);
    joursFaits.set(t, { doneAt: /** @type {string} */ (t.doneAt), jour });
    return jour;
  }

  /** @param {Db} db */
  function voirBlocs(db) {
    if (!relire(blocs, db.blocks, 'blocks', 'date')) return;
    if (![...blocs.mois.values()].some((mo) => mo.cumul)) {
      parTache = new Map();
      parTacheMois.clear();
      calibrage = null;
    }
    // The booked minutes follow the months read again: each one's share taken out of
    // the whole record's and its new one added. The calibration, which reads them and
    // the occurrences stored apart, is worked out again only when they moved.
    /** @param {Map<string, number>} t @param {number} signe */
    const porter = (t, signe) => {
      for (const [id, min] of t) parTache.set(id, (parTache.get(id) || 0) + signe * min);
    };
    /** @type {Map<string, Reserve>} */
    const avant = new Map();
    for (const [m, r] of parTacheMois) {
      if (blocs.mois.get(m)?.cumul) continue;
      porter(r.taches, -1);
      parTacheMois.delete(m);
      avant.set(m, r);
    }
    for (const [m, mo] of blocs.mois) {
      if (mo.cumul) continue;
      /** @type {Reserve} */
      const r = { taches: new Map(), series: '' };
      mo.cumul = tallierMois(mo, m, 1, 31, tallyVide(), r.taches);
      r.series = mo.items.filter((b) => b && b.serieId).map((b) => `${b.serieId}@${b.occurrence}`).join('\n');
      parTacheMois.set(m, r);
      porter(r.taches, 1);
      const a = avant.get(m);
      avant.delete(m);
      if (!a || a.series !== r.series || a.taches.size !== r.taches.size || [...r.taches].some(([id, min]) => a.taches.get(id) !== min)) calibrage = null;
    }
    for (const r of avant.values()) if (r.taches.size || r.series) calibrage = null;
  }

  /** @param {Db} db */
  function voirTaches(db) {
    if (taches.source === db.tasks && !taches.douteux && !taches.sales.size) return;
    calibrage = null;
    travaux = new WeakMap();
    /** @type {Map<string, Mois<Faite[]>>} */
    const tous = new Map();
    segmentEnCours = false;
    const liste = db.tasks;
    for (let i = 0; i < liste.length; i++) {
      const t = liste[i];
      if (!t || t.status !== 'done' || typeof t.doneAt !== 'string') continue;
      if (t.segments && t.segments.some((s) => s && !s[1])) segmentEnCours = true;
      const jour = jourFait(t);
      if (!jour) continue;
      const m = jour.slice(0, 7);
      let mo = tous.get(m);
      if (!mo) tous.set(m, (mo = { items: [], rangs: [], cumul: [] }));
      /** @type {Faite[]} */ (mo.cumul).push({ t, rang: i, jour, jourUTC: t.doneAt.slice(0, 10) });
    }
    taches.mois = tous;
    taches.source = liste;
    taches.sales.clear();
    taches.douteux = false;
  }

  return {
    /**
     * What the "pieces" event told: the keys of the pieces that changed in memory, or
     * null for all of them (a record loaded anew). A change is then known.
     * @param {string[] | null} cles
     */
    oublier(cles) {
      if (cles === null) {
        for (const e of [blocs, entrees, taches]) e.douteux = true;
        calibrage = null;
        suivis = new Map();
        return;
      }
      for (const k of cles) {
        const i = k.indexOf(':');
        const coll = k.slice(0, i);
        const m = k.slice(i + 1);
        if (coll === 'blocks') blocs.sales.add(m);
        else if (coll === 'events') entrees.sales.add(m);
        else if (coll === 'tasks') taches.sales.add(m);
        else if (coll === 'tlog') suivis.delete(m);
        if (coll === 'tasks' || k === 'champ:series' || k === 'racine') calibrage = null;
      }
      blocs.douteux = entrees.douteux = taches.douteux = suivisDouteux = false;
    },

    /** The record changed and the pieces it touched are not told yet. */
    douter() {
      // The calibration follows the blocks and tasks, which are all read again.
      blocs.douteux = entrees.douteux = taches.douteux = suivisDouteux = true;
    },

    /**
     * Each tracker's values on the days from `premier` to `dernier`, day by day, null
     * where there is none.
     * @param {Db} db @param {string[]} ids @param {string} premier @param {string} dernier
     * @returns {Map<string, (number | string | null)[]>}
     */
    valeurs(db, ids, premier, dernier) {
      if (journal !== db.tlog || suivisDouteux) {
        journal = db.tlog;
        suivis = new Map();
        suivisDouteux = false;
      }
      /** @type {Map<string, (number | string | null)[]>} */
      const out = new Map(ids.map((id) => [id, []]));
      for (const { m, de, a } of moisEntre(premier, dernier)) {
        let mo = suivis.get(m);
        if (!mo) suivis.set(m, (mo = new Map()));
        for (const id of ids) {
          let vals = mo.get(id);
          if (!vals) {
            const n = calendrier(m).n;
            vals = new Array(n);
            for (let j = 1; j <= n; j++) {
              const v = db.tlog[`${m}-${String(j).padStart(2, '0')}`]?.[id];
              vals[j - 1] = presente(v) ? /** @type {number | string} */ (v) : null;
            }
            mo.set(id, vals);
          }
          const dest = /** @type {(number | string | null)[]} */ (out.get(id));
          for (let j = de - 1; j < a; j++) dest.push(vals[j]);
        }
      }
      return out;
    },

    /**
     * What the blocks of the days from `premier` to `dernier` add up to: whole months
     * as kept, the edges read item by item.
     * @param {Db} db @param {string} premier @param {string} dernier day keys
     * @returns {Tally}
     */
    blocs(db, premier, dernier) {
      voirBlocs(db);
      const c = tallyVide();
      /** @type {Map<string, number>} */
      const jours = new Map();
      for (const { m, de, a, entier } of moisEntre(premier, dernier)) {
        const mo = blocs.mois.get(m);
        if (!mo) continue;
        const t = entier ? /** @type {Tally} */ (mo.cumul) : tallierMois(mo, m, de, a);
        fondre(c, t);
        if (t.jours) jours.set(m, t.jours);
      }
      c.parMois = jours;
      return c;
    },

    /** Minutes booked on each task by blocks, over the whole record. @param {Db} db */
    parTache(db) {
      voirBlocs(db);
      return parTache;
    },

    /**
     * The entries of the days from `premier` to `dernier`.
     * @param {Db} db @param {string} premier @param {string} dernier
     * @returns {Entrees}
     */
    entrees(db, premier, dernier) {
      relire(entrees, db.events, 'events', 'date');
      /** @type {Entrees} */
      const out = { n: 0, manques: 0, premiersManques: [], dernieres: [] };
      const mois = moisEntre(premier, dernier);
      // Newest months first: the forty newest entries are in the last months.
      for (let k = mois.length - 1; k >= 0; k--) {
        const { m, de, a, entier } = mois[k];
        const mo = entrees.mois.get(m);
        if (!mo) continue;
        if (entier && !mo.cumul) mo.cumul = entreesMois(mo, m, de, a);
        const e = entier ? /** @type {Entrees} */ (mo.cumul) : entreesMois(mo, m, de, a);
        out.n += e.n;
        out.manques += e.manques;
        for (const x of e.premiersManques) out.premiersManques.push(x);
        if (out.dernieres.length < 40) for (const x of e.dernieres) out.dernieres.push(x);
      }
      out.premiersManques = out.premiersManques.sort((x, y) => x.rang - y.rang).slice(0, 5);
      return out;
    },

    /**
     * The tasks done on the days from `premier` to `dernier`, in stored order; `avant`
     * and `apres` bound the UTC day their timestamp is written with.
     * @param {Db} db @param {string} premier @param {string} dernier @param {string} avant @param {string} apres
     * @returns {Task[]}
     */
    faites(db, premier, dernier, avant, apres) {
      voirTaches(db);
      /** @type {Faite[]} */
      const prises = [];
      for (const { m } of moisEntre(premier, dernier)) {
        const mo = taches.mois.get(m);
        if (!mo) continue;
        for (const f of /** @type {Faite[]} */ (mo.cumul)) {
          if (f.jour >= premier && f.jour <= dernier && f.jourUTC >= avant && f.jourUTC <= apres) prises.push(f);
        }
      }
      let range = true;
      for (let i = 1; i < prises.length && range; i++) range = prises[i - 1].rang < prises[i].rang;
      if (!range) prises.sort((x, y) => x.rang - y.rang);
      return prises.map((f) => f.t);
    },

    /**
     * Estimated against real time, as `calcul` gives it, kept while the blocks, the
     * tasks and the series stay as they are on the same day; a done task with a
     * running segment has it worked out again each time. Tasks are read as they stand
     * first, so that `travail` knows whether they changed.
     * @param {Db} db @param {string} cle what else it depends on (the day, the expansion in or not)
     * @param {() => any} calcul
     */
    calibrage(db, cle, calcul) {
      voirBlocs(db);
      voirTaches(db);
      if (calibrage && calibrage.cle === cle && !segmentEnCours) return calibrage.valeur;
      calibrage = { cle, valeur: calcul() };
      return calibrage.valeur;
    },

    /**
     * A task's worked minutes as `calcul` gives them, kept until a task changes; a
     * running segment's are worked out each time.
     * @param {Task} t @param {(t: Task) => number} calcul
     */
    travail(t, calcul) {
      const deja = travaux.get(t);
      if (deja !== undefined) return deja;
      const v = calcul(t);
      if (!(t.segments || []).some((s) => s && !s[1])) travaux.set(t, v);
      return v;
    },
  };
}

/** @param {Tally} c @param {Tally} t added into c (keys keep the smallest place) */
function fondre(c, t) {
  c.minutes += t.minutes;
  c.n += t.n;
  c.done += t.done;
  for (let i = 0; i < 168; i++) c.heat[i] += t.heat[i];
  for (const k of /** @type {const} */ (['cats', 'projets', 'titres', 'sansTitre'])) {
    for (const [key, p] of t[k]) joindre(c[k], key, p);
  }
}

/**
 * One key's share added into a tally's map: the key keeps the place, and the
 * category, of whichever block was met first.
 * @param {Map<any, Part>} m @param {any} key @param {Part} p
 */
export function joindre(m, key, p) {
  const q = m.get(key);
  if (!q) {
    m.set(key, { ...p });
    return;
  }
  q.min += p.min;
  q.n += p.n;
  if (p.rang < q.rang) {
    q.rang = p.rang;
    q.cat = p.cat;
  }
}
