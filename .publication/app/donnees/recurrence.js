// Blocks and tasks that repeat. A series is stored once: its rule in RFC 5545 terms
// (an RRULE value, its UNTIL a date), the days taken out of it (EXDATE), and the block
// it puts on each day; an occurrence the person changed alone is a stored block that
// carries the series' id and the day it belongs to (its RECURRENCE-ID). The other
// occurrences are never stored: they are drawn from the rule for the days on screen.
//
// The rule's arithmetic (which day is the 3rd Tuesday, what a 31st does in a short
// month, where COUNT stops) is ical.js's, the parser already carried for calendars:
// it is handed in (`creerExpanseur`), so that Node runs the same file the page loads on
// demand. What is ours: the rules the block dialog offers and their French words, and
// the cache that lets the grid ask for one week of a twenty-year series without
// walking the twenty years. What changing an occurrence does is series.js's. Pure:
// plain data in, plain data out.

import { pad, MOIS, quantieme } from '../util.js';

/** @typedef {import('./modele.js').Block} Block */
/** @typedef {import('./modele.js').Serie} Serie */
/** @typedef {import('./modele.js').DayKey} DayKey */

/* ---------- days as numbers ---------- */

// A day is counted from 1 January 1970 in calendar days: no clock and no zone, so a
// change of time (a 23-hour or a 25-hour day) never shifts one by an hour.
const JOUR_MS = 86400000;

/** @param {string} k "AAAA-MM-JJ" @returns {number} */
export const numDe = (k) => Math.round(Date.UTC(Number(k.slice(0, 4)), Number(k.slice(5, 7)) - 1, Number(k.slice(8, 10))) / JOUR_MS);

/** @param {number} n @returns {DayKey} */
export function cleDe(n) {
  const d = new Date(n * JOUR_MS);
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

/** @param {number} n @returns {number} 0 for Monday … 6 for Sunday */
export const jourSemaine = (n) => (((n + 3) % 7) + 7) % 7;

/** @param {number} n @returns {number} the month as year × 12 + month (0-based) */
const moisNum = (n) => {
  const d = new Date(n * JOUR_MS);
  return d.getUTCFullYear() * 12 + d.getUTCMonth();
};
/** @param {number} m @returns {number} */
const premierDuMois = (m) => Math.round(Date.UTC(Math.floor(m / 12), m % 12, 1) / JOUR_MS);
/** @param {number} m @returns {number} */
const dernierDuMois = (m) => premierDuMois(m + 1) - 1;

/** @param {DayKey} k @returns {{ y: number, m: number, j: number }} month 1..12 */
const partiesDe = (k) => ({ y: Number(k.slice(0, 4)), m: Number(k.slice(5, 7)), j: Number(k.slice(8, 10)) });

/* ---------- the rules the dialog offers ---------- */

export const JOURS_RFC = /** @type {const} */ (['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU']);
const JOURS = ['lundi', 'mardi', 'mercredi', 'jeudi', 'vendredi', 'samedi', 'dimanche'];
const OUVRES = 'MO,TU,WE,TH,FR';

/** How many times a series ending by count may run: more is a series without end. */
export const COMPTE_MAX = 999;
/** The largest "every N" the dialog takes. */
export const INTERVALLE_MAX = 99;

/**
 * What the block and task dialogs offer: never; every day; every weekday; every week
 * on chosen days; every month on its date or on its weekday ("le 3e mardi", "le
 * dernier vendredi"); every year; each every N of its unit; ending never, on a date or
 * after a number of times.
 * @typedef {object} Choix
 * @property {'jamais'|'jour'|'ouvres'|'semaine'|'mois'|'an'} frequence
 * @property {number} intervalle 1 for every one
 * @property {string[]} jours for every week: RFC day codes, Monday first
 * @property {'date'|'rang'|'dernier'} mensuel for every month: its date, its weekday by rank, its last weekday
 * @property {'jamais'|'date'|'nombre'} fin
 * @property {DayKey | ''} jusquau the last day it may fall on
 * @property {number} nombre how many times
 */

/** @param {DayKey} debut @returns {Choix} */
export function choixParDefaut(debut) {
  return { frequence: 'jamais', intervalle: 1, jours: [JOURS_RFC[jourSemaine(numDe(debut))]], mensuel: 'date', fin: 'jamais', jusquau: '', nombre: 10 };
}

/** @param {DayKey} debut its weekday's rank in the month (1..5), and whether it is the last one */
function rangDansMois(debut) {
  const { j } = partiesDe(debut);
  const n = numDe(debut);
  return { rang: Math.ceil(j / 7), dernier: moisNum(n + 7) !== moisNum(n), code: JOURS_RFC[jourSemaine(n)], nom: JOURS[jourSemaine(n)] };
}

/** @param {number} k "1er", "2e"… */
const ordinal = (k) => (k === 1 ? '1er' : `${k}e`);

/**
 * The choices of a month's rule for a first day: its date, and its weekday by rank
 * (the 5th is only ever the last) and as the last one of the month when it is.
 * @param {DayKey} debut @returns {{ v: Choix['mensuel'], label: string }[]}
 */
export function optionsMensuelles(debut) {
  const { j } = partiesDe(debut);
  const r = rangDansMois(debut);
  /** @type {{ v: Choix['mensuel'], label: string }[]} */
  const out = [{ v: 'date', label: `le ${ordinal(j)}` }];
  if (r.rang <= 4) out.push({ v: 'rang', label: `le ${ordinal(r.rang)} ${r.nom}` });
  if (r.dernier) out.push({ v: 'dernier', label: `le dernier ${r.nom}` });
  return out;
}

/** @param {DayKey} k @returns {string} "20260630" */
const dateRFC = (k) => k.replaceAll('-', '');

/**
 * The rule of the dialog's choices, as stored: every part the occurrences depend on
 * is written out (the weekdays of a week, the date of a month or a year), so that the
 * rule reads the same from any of its days. "" for never.
 * @param {Choix} c @param {DayKey} debut the day it starts from
 * @returns {string}
 */
export function regleDe(c, debut) {
  if (!c || c.frequence === 'jamais') return '';
  const iv = Math.max(1, Math.min(INTERVALLE_MAX, Math.floor(Number(c.intervalle) || 1)));
  const parts = [];
  const { m, j } = partiesDe(debut);
  switch (c.frequence) {
    case 'jour':
      parts.push('FREQ=DAILY');
      if (iv > 1) parts.push(`INTERVAL=${iv}`);
      break;
    case 'ouvres':
    case 'semaine': {
      parts.push('FREQ=WEEKLY');
      if (iv > 1) parts.push(`INTERVAL=${iv}`);
      const voulus = c.frequence === 'ouvres' ? OUVRES.split(',') : (c.jours || []);
      const jours = JOURS_RFC.filter((x) => voulus.includes(x));
      parts.push(`BYDAY=${(jours.length ? jours : [JOURS_RFC[jourSemaine(numDe(debut))]]).join(',')}`);
      break;
    }
    case 'mois': {
      parts.push('FREQ=MONTHLY');
      if (iv > 1) parts.push(`INTERVAL=${iv}`);
      const r = rangDansMois(debut);
      if (c.mensuel === 'dernier' && r.dernier) parts.push(`BYDAY=-1${r.code}`);
      else if (c.mensuel === 'rang' && r.rang <= 4) parts.push(`BYDAY=${r.rang}${r.code}`);
      else parts.push(`BYMONTHDAY=${j}`);
      break;
    }
    case 'an':
      parts.push('FREQ=YEARLY');
      if (iv > 1) parts.push(`INTERVAL=${iv}`);
      parts.push(`BYMONTH=${m}`, `BYMONTHDAY=${j}`);
      break;
    default:
      return '';
  }
  if (c.fin === 'date' && c.jusquau) parts.push(`UNTIL=${dateRFC(c.jusquau)}`);
  else if (c.fin === 'nombre') parts.push(`COUNT=${Math.max(1, Math.min(COMPTE_MAX, Math.floor(Number(c.nombre) || 1)))}`);
  return parts.join(';');
}

/**
 * A rule's parts, names upper-cased; null for text that is no rule.
 * @param {string} rrule @returns {Map<string, string> | null}
 */
export function partiesRegle(rrule) {
  if (typeof rrule !== 'string' || !rrule.trim()) return null;
  /** @type {Map<string, string>} */
  const m = new Map();
  for (const p of rrule.trim().replace(/^RRULE:/i, '').split(';')) {
    if (!p) continue;
    const i = p.indexOf('=');
    if (i <= 0) return null;
    const k = p.slice(0, i).trim().toUpperCase();
    if (m.has(k)) return null;
    m.set(k, p.slice(i + 1).trim().toUpperCase());
  }
  return m.has('FREQ') ? m : null;
}

/** @param {string | undefined} v "20260630" or "20260630T215959Z" → its date as a day key, or null */
export function dateDeUntil(v) {
  const r = /^(\d{4})(\d{2})(\d{2})(T\d{6}Z?)?$/.exec(v || '');
  return r ? `${r[1]}-${r[2]}-${r[3]}` : null;
}

const ENTIER = /^\d{1,4}$/;

/**
 * The dialog's choices for a stored or imported rule, read from its first day; null
 * when the rule is not one the dialog can show (hours, week numbers, several months,
 * a 5th weekday…): such a rule is not kept as a series.
 * @param {string} rrule @param {DayKey} debut its first occurrence
 * @returns {Choix | null}
 */
export function choixDe(rrule, debut) {
  const p = partiesRegle(rrule);
  if (!p || !/^\d{4}-\d{2}-\d{2}$/.test(debut || '')) return null;
  const permis = new Set(['FREQ', 'INTERVAL', 'BYDAY', 'BYMONTHDAY', 'BYMONTH', 'BYSETPOS', 'COUNT', 'UNTIL', 'WKST']);
  for (const k of p.keys()) if (!permis.has(k)) return null;
  const c = choixParDefaut(debut);
  const iv = p.has('INTERVAL') ? p.get('INTERVAL') : '1';
  if (!ENTIER.test(iv) || Number(iv) < 1 || Number(iv) > INTERVALLE_MAX) return null;
  c.intervalle = Number(iv);
  if (p.has('COUNT') && p.has('UNTIL')) return null;
  if (p.has('COUNT')) {
    const n = p.get('COUNT');
    if (!ENTIER.test(n) || Number(n) < 1 || Number(n) > COMPTE_MAX) return null;
    c.fin = 'nombre';
    c.nombre = Number(n);
  } else if (p.has('UNTIL')) {
    const u = dateDeUntil(p.get('UNTIL'));
    if (!u || u < debut) return null;
    c.fin = 'date';
    c.jusquau = u;
  }
  const freq = p.get('FREQ');
  // The week's first day matters only to a week's rule that skips weeks.
  if (p.has('WKST') && p.get('WKST') !== 'MO' && freq === 'WEEKLY' && c.intervalle > 1) return null;
  const byday = p.get('BYDAY');
  const { m, j } = partiesDe(debut);
  if (p.has('BYSETPOS') && freq !== 'MONTHLY') return null;
  switch (freq) {
    case 'DAILY':
      if (p.has('BYMONTHDAY') || p.has('BYMONTH')) return null;
      if (byday === undefined) c.frequence = 'jour';
      else if (byday === OUVRES && c.intervalle === 1) c.frequence = 'ouvres';
      else return null;
      return c;
    case 'WEEKLY': {
      if (p.has('BYMONTHDAY') || p.has('BYMONTH')) return null;
      const jours = byday === undefined ? [JOURS_RFC[jourSemaine(numDe(debut))]] : byday.split(',');
      if (!jours.every((x) => JOURS_RFC.includes(/** @type {any} */ (x))) || new Set(jours).size !== jours.length) return null;
      c.jours = JOURS_RFC.filter((x) => jours.includes(x));
      c.frequence = c.jours.join(',') === OUVRES ? 'ouvres' : 'semaine';
      return c;
    }
    case 'MONTHLY': {
      if (p.has('BYMONTH')) return null;
      c.frequence = 'mois';
      const r = rangDansMois(debut);
      if (p.has('BYMONTHDAY')) {
        if (byday !== undefined || p.has('BYSETPOS') || p.get('BYMONTHDAY') !== String(j)) return null;
        c.mensuel = 'date';
        return c;
      }
      if (byday === undefined) {
        if (p.has('BYSETPOS')) return null;
        c.mensuel = 'date';
        return c;
      }
      // "3TU", "-1FR", or "TU" with BYSETPOS=3: one weekday of the month.
      const x = /^([+-]?\d)?(MO|TU|WE|TH|FR|SA|SU)$/.exec(byday);
      if (!x) return null;
      let rang = x[1] === undefined ? null : Number(x[1]);
      if (p.has('BYSETPOS')) {
        if (rang !== null) return null;
        rang = Number(p.get('BYSETPOS'));
      }
      if (x[2] !== r.code) return null;
      if (rang === -1 && r.dernier) c.mensuel = 'dernier';
      else if (rang === r.rang && rang >= 1 && rang <= 4) c.mensuel = 'rang';
      else return null;
      return c;
    }
    case 'YEARLY':
      if (byday !== undefined) return null;
      if (p.has('BYMONTH') && p.get('BYMONTH') !== String(m)) return null;
      if (p.has('BYMONTHDAY') && p.get('BYMONTHDAY') !== String(j)) return null;
      c.frequence = 'an';
      return c;
    default:
      return null;
  }
}

/**
 * The rule as the dialog would write it from its first day, or null when the dialog
 * cannot show it: what a series keeps of an imported rule.
 * @param {string} rrule @param {DayKey} debut
 */
export function normaliserRegle(rrule, debut) {
  const c = choixDe(rrule, debut);
  return c ? regleDe(c, debut) : null;
}

/** @param {string[]} mots "a", "a et b", "a, b et c" */
const enumerer = (mots) => (mots.length < 2 ? mots.join('') : `${mots.slice(0, -1).join(', ')} et ${mots[mots.length - 1]}`);

/** @param {DayKey} k "30 juin 2026" */
const dateLongue = (k) => {
  const { y, m, j } = partiesDe(k);
  return `${quantieme(j)} ${MOIS[m - 1]} ${y}`;
};

/** The words of each rule already said: the grid says them on every occurrence it draws. @type {Map<string, string>} */
const dits = new Map();

/**
 * A rule in French: "Toutes les 2 semaines le lundi et le jeudi, jusqu’au 30 juin 2026".
 * @param {string} rrule @param {DayKey} debut
 */
export function decrireRegle(rrule, debut) {
  const cle = `${debut}|${rrule}`;
  let t = dits.get(cle);
  if (t === undefined) {
    if (dits.size > 1000) dits.clear();
    dits.set(cle, (t = direRegle(rrule, debut)));
  }
  return t;
}

/** @param {string} rrule @param {DayKey} debut */
function direRegle(rrule, debut) {
  const c = choixDe(rrule, debut);
  if (!c) return 'Se répète';
  const n = c.intervalle;
  const { m, j } = partiesDe(debut);
  let t = '';
  switch (c.frequence) {
    case 'jour': t = n > 1 ? `Tous les ${n} jours` : 'Tous les jours'; break;
    case 'ouvres': t = n > 1 ? `Toutes les ${n} semaines, du lundi au vendredi` : 'Du lundi au vendredi'; break;
    case 'semaine': {
      const jours = enumerer(c.jours.map((x) => `le ${JOURS[JOURS_RFC.indexOf(/** @type {any} */ (x))]}`));
      t = `${n > 1 ? `Toutes les ${n} semaines` : 'Toutes les semaines'} ${jours}`;
      break;
    }
    case 'mois': {
      const quand = optionsMensuelles(debut).find((o) => o.v === c.mensuel)?.label || `le ${ordinal(j)}`;
      t = `${n > 1 ? `Tous les ${n} mois` : 'Tous les mois'} ${quand}`;
      break;
    }
    case 'an': t = `${n > 1 ? `Tous les ${n} ans` : 'Tous les ans'} le ${quantieme(j)} ${MOIS[m - 1]}`; break;
    default: t = 'Se répète';
  }
  if (c.fin === 'date') t += `, jusqu’au ${dateLongue(c.jusquau)}`;
  else if (c.fin === 'nombre') t += `, ${c.nombre} fois en tout`;
  return t;
}

/**
 * The rule with a new end: UNTIL that day (its count dropped), or COUNT that number.
 * @param {string} rrule @param {{ jusquau?: DayKey, nombre?: number }} fin
 */
export function avecFin(rrule, fin) {
  const parts = rrule.split(';').filter((x) => x && !/^(UNTIL|COUNT)=/i.test(x));
  if (fin.jusquau) parts.push(`UNTIL=${dateRFC(fin.jusquau)}`);
  else if (fin.nombre) parts.push(`COUNT=${fin.nombre}`);
  return parts.join(';');
}

/** @param {string} rrule @returns {number | null} its COUNT */
export function compteDe(rrule) {
  const v = partiesRegle(rrule)?.get('COUNT');
  return v && ENTIER.test(v) ? Number(v) : null;
}

/* ---------- expansion, with a cache ---------- */

/** Occurrences worked out at most in one call, whatever is asked: a bound, not a limit a person meets. */
const PAS_MAX = 200000;

/**
 * What the cache keeps of one rule from one first day: its months already worked out
 * (day numbers, in order), or, for a rule ending by count, every occurrence.
 * @typedef {object} Regle
 * @property {any} rec the ICAL.Recur
 * @property {string} freq
 * @property {number} iv
 * @property {number} debut
 * @property {number} fin the last day it may fall on (Infinity when none)
 * @property {Int32Array | null} tout every occurrence, for a rule ending by count
 * @property {Map<number, Int32Array>} mois
 */

/** @typedef {{ debut: DayKey, rrule: string }} Regulier a series' rule and first day, or a repeating task's */

/**
 * @typedef {object} Expanseur
 * @property {(s: Regulier, de: number, a: number) => number[]} dates the occurrences from day de to day a, both included
 * @property {(s: Regulier, apres: number) => number | null} suivante the first occurrence after a day
 * @property {(s: Regulier) => number | null} derniere the last occurrence, null when it never ends (or has none)
 * @property {(series: Serie[], stockes: Set<string>, de: DayKey, a: DayKey) => Block[]} occurrences
 *   the occurrences of the series on the days from de to a, as blocks (see `occurrencesEntre`)
 * @property {(s: Serie, jour: DayKey) => Block} bloc the block of one occurrence, the same object while the series is unchanged
 */

/**
 * The expansion of rules, by ical.js, with what it has worked out kept: a series' month
 * is expanded once, and a week far from the start of a daily, weekly or monthly
 * series begins at the rule's period just before it (the day, the Monday, the first of
 * the month) instead of at the series' first day: the grid asks for a week, the report
 * for years.
 * @param {any} ICAL the ical.js module
 * @returns {Expanseur}
 */
export function creerExpanseur(ICAL) {
  /** @type {Map<string, Regle | null>} */
  const regles = new Map();

  /** @param {number} n */
  const temps = (n) => {
    const d = new Date(n * JOUR_MS);
    return ICAL.Time.fromData({ year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate(), isDate: true });
  };
  /** @param {any} t */
  const numT = (t) => Math.round(Date.UTC(t.year, t.month - 1, t.day) / JOUR_MS);

  /**
   * Walks the rule's occurrences from `depuis` (a day of the rule's period, or its first
   * day) to `jusqua`, both included.
   * @param {Regle} r @param {number} depuis @param {number} jusqua @param {(n: number) => void} f
   */
  const parcourir = (r, depuis, jusqua, f) => {
    const it = r.rec.iterator(temps(depuis));
    let n = 0;
    for (let t = it.next(); t && n < PAS_MAX; t = it.next(), n++) {
      const x = numT(t);
      if (x > jusqua || x > r.fin) break;
      f(x);
    }
  };

  /**
   * Where a walk towards a day may start: the start of the rule's period that holds
   * it (the day of a daily rule, the Monday of a weekly one, the first of a monthly
   * one's month), never before the first day. A yearly rule has one day a year and is
   * walked from its first day: started on 1 January, the parser turns a 29 February
   * of a common year into 1 March.
   * @param {Regle} r @param {number} cible
   */
  const saut = (r, cible) => {
    if (cible <= r.debut) return r.debut;
    let s = r.debut;
    if (r.freq === 'DAILY') s = r.debut + Math.floor((cible - r.debut) / r.iv) * r.iv;
    else if (r.freq === 'WEEKLY') {
      const lundi = r.debut - jourSemaine(r.debut);
      s = lundi + Math.floor((cible - lundi) / (7 * r.iv)) * 7 * r.iv;
    } else if (r.freq === 'MONTHLY') {
      const m0 = moisNum(r.debut);
      s = premierDuMois(m0 + Math.floor((moisNum(cible) - m0) / r.iv) * r.iv);
    }
    return Math.max(s, r.debut);
  };

  /** @param {Regulier} s @returns {Regle | null} */
  const regle = (s) => {
    const cle = `${s.debut}|${s.rrule}`;
    if (regles.has(cle)) return /** @type {Regle | null} */ (regles.get(cle));
    if (regles.size > 4000) regles.clear();
    /** @type {Regle | null} */
    let r = null;
    const p = partiesRegle(s.rrule);
    if (p && /^\d{4}-\d{2}-\d{2}$/.test(s.debut || '')) {
      try {
        const u = dateDeUntil(p.get('UNTIL'));
        r = {
          rec: ICAL.Recur.fromString(s.rrule.replace(/^RRULE:/i, '')), freq: /** @type {string} */ (p.get('FREQ')),
          iv: Math.max(1, Number(p.get('INTERVAL')) || 1), debut: numDe(s.debut), fin: u ? numDe(u) : Infinity, tout: null, mois: new Map(),
        };
        if (p.has('COUNT')) {
          /** @type {number[]} */
          const l = [];
          parcourir(r, r.debut, Infinity, (x) => l.push(x));
          r.tout = Int32Array.from(l);
          r.fin = l.length ? l[l.length - 1] : r.debut - 1;
        }
      } catch {
        r = null;
      }
    }
    regles.set(cle, r);
    return r;
  };

  /** Works out the months from m1 to m2 not known yet, each run of them in one walk. @param {Regle} r @param {number} m1 @param {number} m2 */
  const remplir = (r, m1, m2) => {
    for (let m = m1; m <= m2; m++) {
      if (r.mois.has(m)) continue;
      let fin = m;
      while (fin < m2 && !r.mois.has(fin + 1)) fin++;
      const lo = Math.max(premierDuMois(m), r.debut);
      const hi = Math.min(dernierDuMois(fin), r.fin);
      /** @type {number[][]} */
      const seaux = Array.from({ length: fin - m + 1 }, () => []);
      if (lo <= hi) parcourir(r, saut(r, lo), hi, (x) => { if (x >= lo) seaux[moisNum(x) - m].push(x); });
      seaux.forEach((l, i) => r.mois.set(m + i, Int32Array.from(l)));
      m = fin;
    }
  };

  /** @param {Int32Array} l @param {number} x the index of the first element ≥ x */
  const borne = (l, x) => {
    let lo = 0;
    let hi = l.length;
    while (lo < hi) {
      const mi = (lo + hi) >> 1;
      if (l[mi] < x) lo = mi + 1;
      else hi = mi;
    }
    return lo;
  };

  /** @type {Expanseur['dates']} */
  const dates = (s, de, a) => {
    const r = regle(s);
    if (!r) return [];
    const lo = Math.max(de, r.debut);
    const hi = Math.min(a, r.fin);
    if (lo > hi) return [];
    if (r.tout) return Array.from(r.tout.subarray(borne(r.tout, lo), borne(r.tout, hi + 1)));
    const m1 = moisNum(lo);
    const m2 = moisNum(hi);
    remplir(r, m1, m2);
    /** @type {number[]} */
    const out = [];
    for (let m = m1; m <= m2; m++) {
      const l = /** @type {Int32Array} */ (r.mois.get(m));
      for (let i = m === m1 ? borne(l, lo) : 0; i < l.length && l[i] <= hi; i++) out.push(l[i]);
    }
    return out;
  };

  /** @type {Expanseur['suivante']} */
  const suivante = (s, apres) => {
    const r = regle(s);
    if (!r) return null;
    // Growing windows: a year, then four, then sixteen… up to four centuries.
    for (let de = Math.max(apres + 1, r.debut), largeur = 366; de <= r.fin && largeur < 366 * 1000; de += largeur, largeur *= 4) {
      const l = dates(s, de, de + largeur - 1);
      if (l.length) return l[0];
    }
    return null;
  };

  /** @type {Expanseur['derniere']} */
  const derniere = (s) => {
    const r = regle(s);
    if (!r || r.fin === Infinity) return null;
    const l = dates(s, r.debut, r.fin);
    return l.length ? l[l.length - 1] : null;
  };

  /** @type {Map<string, { sig: string, blocs: Map<string, Block> }>} */
  const memo = new Map();
  /** @param {Serie} s @param {string} sig */
  const blocsDe = (s, sig) => {
    let m = memo.get(s.id);
    if (!m || m.sig !== sig) {
      if (memo.size > 2000) memo.clear();
      memo.set(s.id, (m = { sig, blocs: new Map() }));
    }
    return m.blocs;
  };
  /** @param {Serie} s @param {DayKey} jour @param {Map<string, Block>} blocs */
  const blocMemo = (s, jour, blocs) => {
    let b = blocs.get(jour);
    if (!b) blocs.set(jour, (b = blocDeSerie(s, jour)));
    return b;
  };

  return {
    dates,
    suivante,
    derniere,
    occurrences(series, stockes, de, a) {
      /** @type {Block[]} */
      const out = [];
      const n1 = numDe(de);
      const n2 = numDe(a);
      for (const s of series) {
        if (!s || typeof s.id !== 'string') continue;
        const jours = dates(s, n1, n2);
        if (!jours.length) continue;
        const ex = s.exdates && s.exdates.length ? new Set(s.exdates) : null;
        const blocs = blocsDe(s, JSON.stringify(s));
        for (const n of jours) {
          const k = cleDe(n);
          if ((ex && ex.has(k)) || stockes.has(idOccurrence(s.id, k))) continue;
          out.push(blocMemo(s, k, blocs));
        }
      }
      return out;
    },
    bloc: (s, jour) => blocMemo(s, jour, blocsDe(s, JSON.stringify(s))),
  };
}

/* ---------- occurrences as blocks ---------- */

/** What a series gives each of its blocks. */
export const CHAMPS_SERIE = /** @type {const} */ (['start', 'end', 'catId', 'title', 'note', 'projectId', 'taskId', 'action', 'rappel', 'source']);

/** @param {string} serieId @param {DayKey} jour the id of a series' occurrence, stored or not */
export const idOccurrence = (serieId, jour) => `${serieId}@${jour}`;

/** @param {unknown} id @returns {{ serieId: string, jour: DayKey } | null} */
export function lireIdOccurrence(id) {
  const r = typeof id === 'string' ? /^(.+)@(\d{4}-\d{2}-\d{2})$/.exec(id) : null;
  return r ? { serieId: r[1], jour: r[2] } : null;
}

/**
 * The block a series puts on one of its days.
 * @param {Serie} s @param {DayKey} jour @returns {Block}
 */
export function blocDeSerie(s, jour) {
  /** @type {any} */
  const b = { id: idOccurrence(s.id, jour), date: jour, done: false, serieId: s.id, occurrence: jour };
  for (const k of CHAMPS_SERIE) if (s[k] !== undefined) b[k] = structuredClone(s[k]);
  return /** @type {Block} */ (b);
}
