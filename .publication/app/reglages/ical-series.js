// Repeating blocks in iCalendar terms, both ways. Out, a series is one VEVENT with its
// RRULE and its EXDATEs, and each occurrence changed alone (moved, stretched, renamed)
// one more VEVENT of the same UID naming its day by RECURRENCE-ID. In, a recurring
// event becomes a series when its rule is one the block dialog can show and every
// occurrence falls at the same hour of this machine's day (a rule kept in another
// zone's time drifts here at each change of time, and is written out as blocks, as
// before). Pure: the parser and the expansion are handed in.

import { normaliserRegle, avecFin, partiesRegle, dateDeUntil, numDe, cleDe } from '../donnees/recurrence.js';

/** @typedef {import('../donnees/modele.js').Serie} Serie */
/** @typedef {import('../donnees/modele.js').Block} Block */
/** @typedef {import('../donnees/recurrence.js').Expanseur} Expanseur */

/**
 * A recurring event read as a series: its rule from its first day, and its
 * occurrences changed alone, each on the day it now falls on.
 * @typedef {object} SerieLue
 * @property {string} uid
 * @property {string} debut
 * @property {string} rrule
 * @property {number} start
 * @property {number} end
 * @property {string} title
 * @property {string} note
 * @property {string} categorie
 * @property {string[]} exdates
 * @property {{ occurrence: string, date: string, start: number, end: number, title: string, note: string, categorie: string }[]} exceptions
 */

/** Days over which an event's own expansion and the series' are compared. */
const JOURS_COMPARES = 2 * 366;

/** @param {unknown} s the text of an iCalendar value, escaped */
export const texteICS = (s) => String(s ?? '').replace(/\\/g, '\\\\').replace(/;/g, '\\;').replace(/,/g, '\\,').replace(/\r?\n/g, '\\n');

/** @param {any} comp @param {string} nom */
const texteDe = (comp, nom) => {
  const v = comp.getFirstPropertyValue(nom);
  return typeof v === 'string' ? v.trim() : '';
};

/** @param {any} comp the first of its CATEGORIES, or "" */
const categorieDe = (comp) => {
  const p = comp.getFirstProperty('categories');
  return p ? String(p.getValues()[0] ?? '').trim() : '';
};

/** @param {{ date: string, minute: number }} debut @param {{ date: string, minute: number }} fin one day's start and end, or null */
function surUnJour(debut, fin) {
  let end = fin.minute;
  // An end at midnight is the end of the day, as the grid writes it.
  if (fin.date !== debut.date) {
    if (fin.minute !== 0 || numDe(fin.date) !== numDe(debut.date) + 1) return null;
    end = 1440;
  }
  return end > debut.minute ? { date: debut.date, start: debut.minute, end } : null;
}

/**
 * A recurring event (ICAL.Event, its exceptions attached) as a series, or null when it
 * stays blocks: a rule the dialog cannot show, extra dates (RDATE), a whole day, an
 * occurrence over midnight, or hours that move here through the year.
 * @param {any} ICAL @param {any} ev @param {(ICAL: any, t: any) => { date: string, minute: number }} local
 * @param {Expanseur} ex
 * @returns {SerieLue | null}
 */
export function lireSerie(ICAL, ev, local, ex) {
  const comp = ev.component;
  if (!ev.startDate || ev.startDate.isDate || comp.hasProperty('rdate')) return null;
  const regles = comp.getAllProperties('rrule');
  if (regles.length !== 1) return null;
  const jour = surUnJour(local(ICAL, ev.startDate), local(ICAL, ev.endDate || ev.startDate));
  if (!jour) return null;
  const rec = regles[0].getFirstValue();
  let texte = String(rec.toString());
  // UNTIL is an instant here, the last day the series may fall on there: the day
  // before when the instant comes before that day's hour (Google writes 17:59:59Z
  // for a last evening at 19:00 in Paris).
  if (rec.until) {
    let jusquau = '';
    if (rec.until.isDate) jusquau = dateDeUntil(rec.until.toString().replaceAll('-', '')) || '';
    else {
      const u = local(ICAL, rec.until);
      jusquau = u.minute >= jour.start ? u.date : cleDe(numDe(u.date) - 1);
    }
    if (jusquau < jour.date) return null;
    texte = avecFin(texte, { jusquau });
  }
  const rrule = normaliserRegle(texte, jour.date);
  if (!rrule) return null;

  /** @type {string[]} */
  const exdates = [];
  for (const p of comp.getAllProperties('exdate')) for (const t of p.getValues()) exdates.push(t.isDate ? cleDe(numDe(t.toString())) : local(ICAL, t).date);

  // The event's own expansion, zones and all, must give the series' days at its hour.
  const jusqua = numDe(jour.date) + JOURS_COMPARES;
  const attendus = new Set(ex.dates({ debut: jour.date, rrule }, numDe(jour.date), jusqua).map(cleDe).filter((k) => !exdates.includes(k)));
  const it = ev.iterator();
  let vus = 0;
  for (let t = it.next(); t; t = it.next()) {
    const l = local(ICAL, t);
    if (numDe(l.date) > jusqua) break;
    if (l.minute !== jour.start || !attendus.has(l.date)) return null;
    vus += 1;
  }
  if (vus !== attendus.size) return null;

  /** @type {SerieLue['exceptions']} */
  const exceptions = [];
  for (const autre of Object.values(ev.exceptions || {})) {
    const a = /** @type {any} */ (autre);
    if (!a.recurrenceId) continue;
    const occurrence = local(ICAL, a.recurrenceId).date;
    if (String(a.component.getFirstPropertyValue('status') || '').toUpperCase() === 'CANCELLED') {
      exdates.push(occurrence);
      continue;
    }
    const j = a.startDate && !a.startDate.isDate ? surUnJour(local(ICAL, a.startDate), local(ICAL, a.endDate || a.startDate)) : null;
    if (!j) continue;
    exceptions.push({ occurrence, ...j, title: (a.summary || '').trim(), note: (a.description || '').trim(), categorie: categorieDe(a.component) });
  }
  return {
    uid: texteDe(comp, 'uid'), debut: jour.date, rrule, start: jour.start, end: jour.end,
    title: (ev.summary || '').trim(), note: (ev.description || '').trim(), categorie: categorieDe(comp),
    exdates: [...new Set(exdates)].sort(), exceptions,
  };
}

/**
 * How the export writes a time: the zone named (null for floating time), a day's
 * minute in that zone's wall time ("20261207T081500"), and as an instant in UTC
 * ("20261207T071500Z"), for UNTIL.
 * @typedef {{ zone: string | null, local: (jour: string, minute: number) => string, utc: (jour: string, minute: number) => string }} Heures
 */

/**
 * One series as content lines, unfolded: its VEVENT with RRULE and EXDATE, then a
 * VEVENT by RECURRENCE-ID for each stored occurrence that differs from the series in
 * what a calendar keeps (its day, hours, title, note, category).
 * @param {Serie} s @param {Block[]} exceptions its stored occurrences
 * @param {{ stamp: string, nomCategorie: (id: string) => string, heures: Heures }} o
 * @returns {string[]}
 */
export function lignesSerie(s, exceptions, o) {
  const h = o.heures;
  const tz = h.zone ? `;TZID=${h.zone}` : '';
  const uid = `UID:${texteICS(s.id)}@kavelo`;
  const quoi = (/** @type {{ title: string, catId: string, note?: string }} */ b) => {
    const c = o.nomCategorie(b.catId);
    const l = [`SUMMARY:${texteICS(b.title || c || 'Bloc')}`];
    if (c) l.push(`CATEGORIES:${texteICS(c)}`);
    if (b.note) l.push(`DESCRIPTION:${texteICS(b.note)}`);
    return l;
  };
  /** @param {string} jour @param {number} m "20261208T000000" for minute 1440 of the 7th */
  const quand = (jour, m) => h.local(cleDe(numDe(jour) + Math.floor(m / 1440)), m % 1440);
  const p = partiesRegle(s.rrule);
  const u = dateDeUntil(p?.get('UNTIL'));
  // With a zone, UNTIL is an instant in UTC: the start of the last day it may fall on.
  const rrule = u ? `${s.rrule.split(';').filter((x) => !/^UNTIL=/i.test(x)).join(';')};UNTIL=${h.zone ? h.utc(u, s.start) : h.local(u, s.start)}` : s.rrule;
  const lignes = ['BEGIN:VEVENT', uid, `DTSTAMP:${o.stamp}`, `DTSTART${tz}:${quand(s.debut, s.start)}`, `DTEND${tz}:${quand(s.debut, s.end)}`, `RRULE:${rrule}`];
  if (s.exdates && s.exdates.length) lignes.push(`EXDATE${tz}:${s.exdates.map((k) => quand(k, s.start)).join(',')}`);
  lignes.push(...quoi(s), 'END:VEVENT');
  for (const b of exceptions) {
    if (!b.occurrence) continue;
    const pareil = b.date === b.occurrence && b.start === s.start && b.end === s.end && b.title === s.title && (b.note || '') === (s.note || '') && b.catId === s.catId;
    if (pareil) continue;
    lignes.push('BEGIN:VEVENT', uid, `DTSTAMP:${o.stamp}`, `RECURRENCE-ID${tz}:${quand(b.occurrence, s.start)}`,
      `DTSTART${tz}:${quand(b.date, b.start)}`, `DTEND${tz}:${quand(b.date, b.end)}`, ...quoi(b), 'END:VEVENT');
  }
  return lignes;
}

/**
 * The last year a series may fall in, for the description of its zone: its UNTIL's,
 * a bound from its count, or ten years past today for a series without end (a
 * calendar reading further keeps the offsets of that year).
 * @param {Serie} s @param {string} aujourdhui
 */
export function anneeDeFin(s, aujourdhui) {
  const p = partiesRegle(s.rrule);
  const u = dateDeUntil(p?.get('UNTIL'));
  if (u) return Number(u.slice(0, 4));
  const debut = Number(s.debut.slice(0, 4));
  const n = Number(p?.get('COUNT'));
  if (n > 0) {
    const jours = /** @type {Record<string, number>} */ ({ DAILY: 1, WEEKLY: 7, MONTHLY: 31, YEARLY: 366 })[p?.get('FREQ') || ''] || 366;
    return debut + Math.ceil((n * (Number(p?.get('INTERVAL')) || 1) * jours) / 365) + 1;
  }
  return Math.max(debut, Number(aujourdhui.slice(0, 4))) + 10;
}
