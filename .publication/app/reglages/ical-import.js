// Calendars brought in from an iCalendar file (.ics). The reading of the format itself
// (unfolding, escapes, time zones, recurrence rules) is ical.js's, a parser kept by
// others and carried unchanged under vendor/: time zones and recurrences are where
// hand-written readers go wrong. What is ours is the translation into the record's
// terms, days and minutes of this machine's local time, and the rule that makes a
// second import of the same file add nothing. The parser is handed in, so that Node
// tests use the same file the page loads on demand.

import { dkey, parseKey, addDays } from '../util.js';
import { lireSerie } from './ical-series.js';
import { idOccurrence } from '../donnees/recurrence.js';

/** @typedef {import('../donnees/modele.js').Block} Block */
/** @typedef {import('../donnees/modele.js').EventEntry} EventEntry */
/** @typedef {import('../donnees/modele.js').Db} Db */

/**
 * A timed event as the grid will hold it: one day, minutes of that day.
 * @typedef {object} BlocLu
 * @property {string} date
 * @property {number} start
 * @property {number} end
 * @property {string} title
 * @property {string} note
 * @property {string} categorie the first of the event's CATEGORIES, or ''
 */

/** @typedef {{ date: string, text: string }} JourneeLue an all-day event on one of its days */

/**
 * @typedef {object} Lecture
 * @property {BlocLu[]} blocs
 * @property {JourneeLue[]} journees
 * @property {import('./ical-series.js').SerieLue[]} series recurring events kept as series
 * @property {number} ecartes events left out (cancelled, or without a usable start)
 */

/**
 * What an import added, by id, so that it can be taken back whole.
 * @typedef {object} Ajout
 * @property {string[]} blocs
 * @property {string[]} [series]
 * @property {string[]} [occurrences] the occurrences of those series changed alone, stored apart
 * @property {string[]} notes
 * @property {number} deja events already in the record, not added again
 * @property {number} ecartes
 */

/** @typedef {{ de: string, a: string }} Periode day keys, both included */

export const MSG_PAS_ICS = 'Ce fichier n’est pas un calendrier iCalendar (.ics) : il ne commence pas par BEGIN:VCALENDAR.';
export const MSG_ILLISIBLE = 'Ce calendrier est illisible : ';
export const MSG_VIDE = 'Ce calendrier ne contient aucun événement.';

/** Occurrences one recurring event may give, and days one long event may cover. */
const MAX_OCCURRENCES = 5000;
const MAX_JOURS = 366;

/**
 * The default span over which recurring events are written out: the past year and
 * the next three months.
 * @param {Date} aujourdhui @returns {Periode}
 */
export function periodeParDefaut(aujourdhui) {
  const de = new Date(aujourdhui.getFullYear() - 1, aujourdhui.getMonth(), aujourdhui.getDate());
  const a = new Date(aujourdhui.getFullYear(), aujourdhui.getMonth() + 3, aujourdhui.getDate());
  return { de: dkey(de), a: dkey(a) };
}

/**
 * A named zone's offset from UTC at an instant, in ms, through the platform's zone
 * database; null when the platform does not know the name.
 * @param {string} zone @returns {((ms: number) => number) | null}
 */
export function decalageDans(zone) {
  let fmt;
  try {
    fmt = new Intl.DateTimeFormat('en-US', {
      timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
    });
  } catch {
    return null;
  }
  return (ms) => {
    const p = Object.fromEntries(fmt.formatToParts(new Date(ms)).map((x) => [x.type, Number(x.value)]));
    return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) - ms;
  };
}

/**
 * The instant a wall-clock time has in a named zone, through the platform's zone
 * database: for files that name a zone (TZID=Europe/Paris) without describing it.
 * Null when the platform does not know the name.
 * @param {{ year: number, month: number, day: number, hour: number, minute: number, second: number }} t
 * @param {string} zone @returns {Date | null}
 */
export function instantDansZone(t, zone) {
  const decalage = decalageDans(zone);
  if (!decalage) return null;
  const voulu = Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second);
  // Two passes settle the offset on both sides of a change of time.
  let ms = voulu - decalage(voulu);
  ms = voulu - decalage(ms);
  return new Date(ms);
}

/**
 * A parsed time as this machine's local day and minute. Floating times are read as
 * they are written; times in UTC or in a described zone go through their instant.
 * @param {any} ICAL @param {any} t an ICAL.Time @returns {{ date: string, minute: number }}
 */
export function local(ICAL, t) {
  const decrite = t.zone && t.zone !== ICAL.Timezone.localTimezone && t.zone.tzid !== 'floating';
  /** @type {Date | null} */
  let d = null;
  if (decrite) d = t.toJSDate();
  // A zone named but not described in the file: the platform's database, else as written.
  else if (t.timezone) d = instantDansZone(t, t.timezone);
  if (!d) d = new Date(t.year, t.month - 1, t.day, t.hour, t.minute, t.second);
  return { date: dkey(d), minute: d.getHours() * 60 + d.getMinutes() };
}

/**
 * Cuts one timed occurrence into blocks, one per day it touches: an evening that runs
 * past midnight becomes its evening and its early morning.
 * @param {{ date: string, minute: number }} debut @param {{ date: string, minute: number }} fin
 * @param {Omit<BlocLu, 'date' | 'start' | 'end'>} quoi @returns {BlocLu[]}
 */
export function decouper(debut, fin, quoi) {
  let finJour = fin.date;
  let finMin = fin.minute;
  // An end at midnight is the end of the previous day, as the grid writes it (24:00).
  if (finMin === 0 && finJour > debut.date) {
    finJour = dkey(addDays(parseKey(finJour), -1));
    finMin = 1440;
  }
  if (finJour < debut.date || (finJour === debut.date && finMin <= debut.minute)) {
    // No length (or an end before the start): a short block where the event begins.
    const start = Math.min(debut.minute, 1440 - 15);
    return [{ ...quoi, date: debut.date, start, end: start + 15 }];
  }
  /** @type {BlocLu[]} */
  const out = [];
  let jour = parseKey(debut.date);
  for (let i = 0; i < MAX_JOURS; i++) {
    const k = dkey(jour);
    const start = k === debut.date ? debut.minute : 0;
    const end = k === finJour ? finMin : 1440;
    if (end > start) out.push({ ...quoi, date: k, start, end });
    if (k >= finJour) break;
    jour = addDays(jour, 1);
  }
  return out;
}

/** @param {any} comp @param {string} nom */
const texteDe = (comp, nom) => {
  const v = comp.getFirstPropertyValue(nom);
  return typeof v === 'string' ? v.trim() : '';
};

/**
 * Reads an iCalendar text into the record's terms. A recurring event whose rule the
 * block dialog can show becomes a series when an expansion is given (`o.ex`); the
 * others are written out over `periode` only; single events are taken wherever they fall.
 * @param {string} texte @param {any} ICAL the ical.js module
 * @param {Periode} periode @param {{ ex?: import('../donnees/recurrence.js').Expanseur }} [o]
 * @returns {Lecture | { raison: string }}
 */
export function lireCalendrier(texte, ICAL, periode, o = {}) {
  const brut = String(texte ?? '').replace(/^\uFEFF/, '');
  if (!/^\s*BEGIN:VCALENDAR\b/i.test(brut)) return { raison: MSG_PAS_ICS };
  let racine;
  try {
    racine = new ICAL.Component(ICAL.parse(brut));
  } catch (e) {
    return { raison: MSG_ILLISIBLE + String(e && e.message ? e.message : e) };
  }
  const vevents = racine.name === 'vcalendar' ? racine.getAllSubcomponents('vevent') : [];
  if (!vevents.length) return { raison: MSG_VIDE };

  /** @type {Lecture} */
  const lu = { blocs: [], journees: [], series: [], ecartes: 0 };
  // Exceptions (RECURRENCE-ID) belong to the series of the same UID.
  /** @type {Map<string, any[]>} */
  const exceptions = new Map();
  const maitres = [];
  for (const v of vevents) {
    const uidv = texteDe(v, 'uid');
    if (v.hasProperty('recurrence-id') && uidv) {
      if (!exceptions.has(uidv)) exceptions.set(uidv, []);
      exceptions.get(uidv).push(v);
    } else {
      maitres.push(v);
    }
  }
  const avecMaitre = new Set(maitres.filter((v) => v.hasProperty('rrule')).map((v) => texteDe(v, 'uid')));
  // An exception whose series is not in the file stands on its own.
  for (const [u, liste] of exceptions) if (!avecMaitre.has(u)) maitres.push(...liste);

  /** @param {any} item an ICAL.Event @param {any} s ICAL.Time @param {any} e ICAL.Time */
  const prendre = (item, s, e) => {
    if (String(item.component.getFirstPropertyValue('status') || '').toUpperCase() === 'CANCELLED') {
      lu.ecartes++;
      return;
    }
    const title = (item.summary || '').trim();
    const cats = item.component.getFirstProperty('categories');
    const categorie = cats ? String(cats.getValues()[0] ?? '').trim() : '';
    if (s.isDate) {
      let jour = parseKey(`${String(s.year).padStart(4, '0')}-${String(s.month).padStart(2, '0')}-${String(s.day).padStart(2, '0')}`);
      const jours = e && e.isDate ? Math.max(1, Math.min(MAX_JOURS, Math.round(e.subtractDate(s).toSeconds() / 86400))) : 1;
      for (let i = 0; i < jours; i++, jour = addDays(jour, 1)) lu.journees.push({ date: dkey(jour), text: title });
      return;
    }
    const fin = e && !e.isDate ? e : s;
    lu.blocs.push(...decouper(local(ICAL, s), local(ICAL, fin), { title, note: (item.description || '').trim(), categorie }));
  };

  for (const v of maitres) {
    let ev;
    try {
      ev = new ICAL.Event(v, { exceptions: v.hasProperty('rrule') ? exceptions.get(texteDe(v, 'uid')) || [] : [] });
      if (!ev.startDate) throw new Error('sans début');
      if (!ev.isRecurring()) {
        prendre(ev, ev.startDate, ev.endDate);
        continue;
      }
      const serie = o.ex && String(v.getFirstPropertyValue('status') || '').toUpperCase() !== 'CANCELLED' ? lireSerie(ICAL, ev, local, o.ex) : null;
      if (serie) {
        lu.series.push(serie);
        continue;
      }
      const it = ev.iterator();
      let n = 0;
      for (let t = it.next(); t && n < MAX_OCCURRENCES * 4; t = it.next(), n++) {
        const jour = local(ICAL, t).date;
        if (jour > periode.a) break;
        if (jour < periode.de) continue;
        const o = ev.getOccurrenceDetails(t);
        prendre(o.item, o.startDate, o.endDate);
      }
    } catch {
      lu.ecartes++;
    }
  }
  return lu;
}

const cleBloc = (/** @type {{ date: string, start: number, end: number, title: string }} */ b) => `${b.date}|${b.start}|${b.end}|${b.title}`;
const cleSerie = (/** @type {{ debut: string, rrule: string, start: number, end: number, title: string }} */ s) => `${s.debut}|${s.rrule}|${s.start}|${s.end}|${s.title}`;
const cleNote = (/** @type {{ date: string, time: number, text: string }} */ e) => `${e.date}|${e.time}|${e.text}`;

/**
 * Adds what was read to the record, leaving out what is already there (same day, same
 * minutes, same title; for an all-day event, the same note on that day), so that the
 * same file brought in twice adds nothing the second time.
 * @param {Db} d @param {Lecture} lu @param {() => string} uid
 * @returns {Ajout}
 */
export function ajouterCalendrier(d, lu, uid) {
  const blocsLa = new Set(d.blocks.map(cleBloc));
  const notesLa = new Set(d.events.map(cleNote));
  const parNom = new Map(d.cats.map((c) => [c.name, c.id]));
  const catDefaut = d.cats[0]?.id || '';
  /** @type {Ajout} */
  const ajout = { blocs: [], series: [], occurrences: [], notes: [], deja: 0, ecartes: lu.ecartes };
  const seriesLa = new Set((d.series || []).map(cleSerie));
  for (const x of lu.series || []) {
    const cle = cleSerie(x);
    if (seriesLa.has(cle)) {
      ajout.deja++;
      continue;
    }
    seriesLa.add(cle);
    /** @type {import('../donnees/modele.js').Serie} */
    const s = { id: uid(), debut: x.debut, rrule: x.rrule, start: x.start, end: x.end, catId: parNom.get(x.categorie) || catDefaut, title: x.title };
    if (x.note) s.note = x.note;
    if (x.exdates.length) s.exdates = x.exdates;
    (d.series ||= []).push(s);
    ajout.series.push(s.id);
    for (const e of x.exceptions) {
      /** @type {Block} */
      const b = { id: idOccurrence(s.id, e.occurrence), serieId: s.id, occurrence: e.occurrence, date: e.date, start: e.start, end: e.end, catId: parNom.get(e.categorie) || s.catId, title: e.title, done: false };
      if (e.note) b.note = e.note;
      d.blocks.push(b);
      ajout.occurrences.push(b.id);
    }
  }
  for (const b of lu.blocs) {
    const cle = cleBloc(b);
    if (blocsLa.has(cle)) {
      ajout.deja++;
      continue;
    }
    blocsLa.add(cle);
    /** @type {Block} */
    const bloc = { id: uid(), date: b.date, start: b.start, end: b.end, catId: parNom.get(b.categorie) || catDefaut, title: b.title, done: false };
    if (b.note) bloc.note = b.note;
    d.blocks.push(bloc);
    ajout.blocs.push(bloc.id);
  }
  for (const j of lu.journees) {
    const e = { date: j.date, time: 0, text: j.text };
    const cle = cleNote(e);
    if (notesLa.has(cle)) {
      ajout.deja++;
      continue;
    }
    notesLa.add(cle);
    const entree = /** @type {EventEntry} */ ({ id: uid(), ...e, kind: 'note' });
    d.events.push(entree);
    ajout.notes.push(entree.id);
  }
  return ajout;
}

/**
 * Takes an import back: the blocks and notes it added, and nothing else.
 * @param {Db} d @param {Ajout} ajout
 */
export function retirerAjout(d, ajout) {
  const blocs = new Set([...ajout.blocs, ...(ajout.occurrences || [])]);
  const notes = new Set(ajout.notes);
  const series = new Set(ajout.series || []);
  if (series.size) d.series = d.series.filter((s) => !series.has(s.id));
  d.blocks = d.blocks.filter((b) => !blocs.has(b.id));
  d.events = d.events.filter((e) => !notes.has(e.id));
}

/** The line the settings dialog shows after an import. @param {Ajout} a */
export function bilanAjout(a) {
  const r = (a.series || []).length;
  const n = a.blocs.length;
  const j = a.notes.length;
  const parts = [`${n} bloc${n > 1 ? 's' : ''} ajouté${n > 1 ? 's' : ''}`, `${j} journée${j > 1 ? 's' : ''} entière${j > 1 ? 's' : ''} en notes`,
    `${a.deja} déjà présent${a.deja > 1 ? 's' : ''}, ignoré${a.deja > 1 ? 's' : ''}`];
  if (r) parts.unshift(`${r} bloc${r > 1 ? 's' : ''} répété${r > 1 ? 's' : ''} ajouté${r > 1 ? 's' : ''}`);
  if (a.ecartes) parts.push(`${a.ecartes} écarté${a.ecartes > 1 ? 's' : ''} (annulé${a.ecartes > 1 ? 's' : ''} ou illisible${a.ecartes > 1 ? 's' : ''})`);
  return `${parts.join(' · ')}.`;
}

/** Where the page finds the parser: loaded only when a calendar is brought in. */
export const ADRESSE_ICAL = '../vendor/ical.js';
