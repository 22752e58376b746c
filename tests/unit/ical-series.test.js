// Repeating blocks through iCalendar: the recurring events of the common services
// read as series (or left as blocks when their hours move here through the year), a
// series written as one VEVENT with its RRULE, EXDATEs and RECURRENCE-IDs, and the
// round trip through ical.js and Python's icalendar, which must give back the same
// occurrences over two years, on both sides.
process.env.TZ = 'Europe/Paris';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { lireCalendrier, ajouterCalendrier, retirerAjout, bilanAjout } from '../../.publication/app/reglages/ical-import.js';
import { creerExpanseur } from '../../.publication/app/donnees/recurrence.js';
import { occurrencesEntre } from '../../.publication/app/donnees/series.js';
import { defaults } from '../../.publication/app/donnees/modele.js';
import { versICS } from '../../.publication/app/settings.js';

const { default: ICAL } = await import(new URL('../../.publication/app/vendor/ical.js', import.meta.url).href);
const ex = creerExpanseur(ICAL);
const fixture = (nom) => fs.readFileSync(new URL(`fixtures/${nom}.ics`, import.meta.url), 'utf8');
const LARGE = { de: '2025-12-01', a: '2027-03-31' };
let n = 0;
const uid = () => `id${++n}`;

/** @param {string} texte */
function lire(texte) {
  const r = lireCalendrier(texte, ICAL, LARGE, { ex });
  assert.ok(!('raison' in r), 'raison' in r ? r.raison : '');
  return /** @type {import('../../.publication/app/reglages/ical-import.js').Lecture} */ (r);
}

/**
 * Every block of a record from one day to another, stored and drawn, as
 * [day, start, end, title], in order.
 * @param {any} d @param {string} de @param {string} a
 */
const toutEntre = (d, de, a) => [...d.blocks.filter((b) => b.date >= de && b.date <= a), ...occurrencesEntre(d, de, a, ex)]
  .map((b) => [b.date, b.start, b.end, b.title]).sort((x, y) => `${x[0]}${String(x[1]).padStart(4)}`.localeCompare(`${y[0]}${String(y[1]).padStart(4)}`));

describe('recurring events brought in', () => {
  test('a Google series: its rule, the day it ends on (UNTIL 17:59:59Z is the evening before a 19:00), a day taken out, a day moved', () => {
    const lu = lire(fixture('google'));
    assert.equal(lu.series.length, 1);
    const [s] = lu.series;
    assert.deepEqual({ ...s, uid: '' }, {
      uid: '', debut: '2026-12-02', rrule: 'FREQ=WEEKLY;BYDAY=WE;UNTIL=20270126', start: 1140, end: 1230, title: 'Escalade', note: '', categorie: '',
      exdates: ['2026-12-23'], exceptions: [{ occurrence: '2026-12-16', date: '2026-12-16', start: 1200, end: 1290, title: 'Escalade', note: 'Décalé d\'une heure', categorie: '' }],
    });
    assert.ok(!lu.blocs.some((b) => b.title === 'Escalade'), 'not written out as blocks as well');
    const d = defaults();
    const a = ajouterCalendrier(d, lu, uid);
    assert.match(bilanAjout(a), /^1 bloc répété ajouté · /);
    assert.deepEqual(toutEntre(d, '2026-12-01', '2027-02-28').filter((b) => b[3] === 'Escalade').map((b) => `${b[0]} ${b[1]}`), [
      '2026-12-02 1140', '2026-12-09 1140', '2026-12-16 1200', '2026-12-30 1140', '2027-01-06 1140', '2027-01-13 1140', '2027-01-20 1140',
    ], 'the same days as the event expanded (the blocks the import made before)');
    assert.equal(ajouterCalendrier(d, lire(fixture('google')), uid).deja >= 1, true, 'brought in twice, the series is there once');
    assert.equal(d.series.length, 1);
    retirerAjout(d, a);
    assert.deepEqual([d.series.length, d.blocks.filter((b) => b.serieId).length], [0, 0], 'taken back whole');
  });

  test('an Outlook series in its own zone\'s name, ending by count, with a day taken out and one moved', () => {
    const [s] = lire(fixture('outlook')).series;
    assert.equal(s.rrule, 'FREQ=WEEKLY;BYDAY=MO;COUNT=4');
    assert.deepEqual([s.debut, s.start, s.end, s.exdates], ['2026-12-07', 540, 570, ['2026-12-21']]);
    assert.deepEqual(s.exceptions.map((e) => [e.occurrence, e.start, e.end]), [['2026-12-14', 840, 870]]);
  });

  test('kept as blocks: hours written in UTC move here at each change of time; a rule the dialog cannot show', () => {
    const texte = ['BEGIN:VCALENDAR', 'VERSION:2.0',
      'BEGIN:VEVENT', 'UID:utc@essai', 'DTSTAMP:20261201T000000Z', 'DTSTART:20260302T070000Z', 'DTEND:20260302T080000Z', 'RRULE:FREQ=WEEKLY;COUNT=6', 'SUMMARY:En UTC', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:heures@essai', 'DTSTAMP:20261201T000000Z', 'DTSTART:20261201T090000', 'DTEND:20261201T100000', 'RRULE:FREQ=DAILY;BYHOUR=9,15;COUNT=4', 'SUMMARY:Deux fois', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:flottant@essai', 'DTSTAMP:20261201T000000Z', 'DTSTART:20260101T070000', 'DTEND:20260101T071500', 'RRULE:FREQ=DAILY', 'SUMMARY:Étirements', 'END:VEVENT',
      'END:VCALENDAR'].join('\r\n');
    const lu = lireCalendrier(texte, ICAL, { de: '2026-03-01', a: '2026-12-02' }, { ex });
    assert.deepEqual(lu.series.map((s) => s.title), ['Étirements']);
    const utc = lu.blocs.filter((b) => b.title === 'En UTC').map((b) => `${b.date} ${b.start}`);
    assert.deepEqual(utc, ['2026-03-02 480', '2026-03-09 480', '2026-03-16 480', '2026-03-23 480', '2026-03-30 540', '2026-04-06 540'], 'an hour later once summer time starts');
    assert.equal(lu.blocs.filter((b) => b.title === 'Deux fois').length, 4);
  });
});

/* ---------- out, and back through Python ---------- */

const PARIS = 'Europe/Paris';

/** The record as the settings dialog exports it, in Paris time. @param {any} d */
const exporter = (d) => versICS(d, new Date('2026-12-01T00:00:00Z'), PARIS);

/** A record of series of every kind the dialog makes, with days taken out and occurrences changed alone. */
function record() {
  const d = defaults();
  const s = (id, debut, rrule, start, end, title, extra = {}) => ({ id, debut, rrule, start, end, catId: 'travail', title, ...extra });
  d.series = [
    s('lect', '2026-01-05', 'FREQ=WEEKLY;BYDAY=MO,TH', 495, 585, 'Lecture', { exdates: ['2026-03-30', '2026-10-26'], catId: 'perso' }),
    s('ouvr', '2026-03-27', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;UNTIL=20270115', 1410, 1440, 'Fin de journée'),
    s('deux', '2026-01-01', 'FREQ=DAILY;INTERVAL=2', 150, 180, 'Nuit courte'),
    s('vend', '2026-01-30', 'FREQ=MONTHLY;BYDAY=-1FR', 720, 780, 'Déjeuner équipe', { note: 'au 3e; salle ⟨Orion⟩, pas la grande' }),
    s('trei', '2026-01-31', 'FREQ=MONTHLY;BYMONTHDAY=31;COUNT=5', 600, 660, 'Factures'),
    s('mard', '2026-01-20', 'FREQ=MONTHLY;INTERVAL=2;BYDAY=3TU', 840, 900, 'Revue'),
    s('biss', '2028-02-29', 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29', 480, 540, 'Anniversaire'),
    s('quin', '2026-01-07', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,SU;COUNT=20', 1080, 1140, 'Piscine'),
  ];
  const occ = (serie, jour, date, start, end, title, extra = {}) => ({ id: `${serie}@${jour}`, serieId: serie, occurrence: jour, date, start, end, catId: 'travail', title, done: false, ...extra });
  d.blocks = [
    occ('lect', '2026-03-26', '2026-03-26', 600, 690, 'Lecture', { catId: 'perso' }),
    occ('lect', '2026-04-02', '2026-04-02', 495, 585, 'Lecture', { catId: 'perso', done: true }),
    occ('vend', '2026-03-27', '2026-03-26', 720, 780, 'Déjeuner équipe', { note: 'avancé au jeudi' }),
    { id: 'seul', date: '2026-05-04', start: 60, end: 120, catId: 'travail', title: 'Un bloc seul', done: false },
  ];
  return d;
}

const PY = '/usr/bin/python3';
const SCRIPT = new URL('occurrences-ics.py', import.meta.url).pathname;
/** @param {string[]} args @param {string} entree */
const python = (args, entree) => execFileSync(PY, [SCRIPT, ...args], { input: entree, encoding: 'utf8' });
const avecPython = fs.existsSync(PY) && (() => {
  try {
    execFileSync(PY, ['-c', 'import icalendar, dateutil']);
    return true;
  } catch { return false; }
})();

describe('series out, and back', () => {
  test('one VEVENT per series with its RRULE and EXDATE in Paris time, UNTIL as an instant, RECURRENCE-ID for what was changed alone', () => {
    const texte = exporter(record());
    assert.match(texte, /BEGIN:VEVENT\r\nUID:lect@kavelo\r\nDTSTAMP:20261201T000000Z\r\nDTSTART;TZID=Europe\/Paris:20260105T081500\r\nDTEND;TZID=Europe\/Paris:20260105T094500\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TH\r\nEXDATE;TZID=Europe\/Paris:20260330T081500,20261026T081500\r\nSUMMARY:Lecture\r\nCATEGORIES:Perso\r\nEND:VEVENT/);
    // 23:30 on 15 January 2027 in Paris is 22:30 in UTC; the block ending at midnight ends on the next day.
    assert.match(texte, /DTEND;TZID=Europe\/Paris:20260328T000000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;UNTIL=20270115T223000Z\r\n/);
    assert.match(texte, /UID:lect@kavelo\r\nDTSTAMP:20261201T000000Z\r\nRECURRENCE-ID;TZID=Europe\/Paris:20260326T081500\r\nDTSTART;TZID=Europe\/Paris:20260326T100000\r\n/);
    assert.match(texte, /RECURRENCE-ID;TZID=Europe\/Paris:20260327T120000\r\nDTSTART;TZID=Europe\/Paris:20260326T120000\r\n/, 'moved to the day before');
    assert.equal((texte.match(/RECURRENCE-ID/g) || []).length, 2, 'an occurrence only done is nothing a calendar keeps');
    assert.match(texte, /DESCRIPTION:au 3e\\; salle ⟨Orion⟩\\, pas la grande/);
    for (const l of texte.split('\r\n')) assert.ok(new TextEncoder().encode(l).length <= 75, l);
  });

  test('read back by ical.js, the same occurrences over two years, changes of time and 29 February included', () => {
    const d = record();
    const e = defaults();
    const a = ajouterCalendrier(e, lire(exporter(d)), uid);
    assert.equal(a.series.length, d.series.length, 'every series comes back as a series');
    assert.equal(a.blocs.length, 1, 'and the single block as a block');
    assert.deepEqual(toutEntre(e, '2026-01-01', '2028-03-31'), toutEntre(d, '2026-01-01', '2028-03-31'));
  });

  test('Python\'s icalendar and dateutil find the same occurrences, and what icalendar writes back reads back the same', { skip: !avecPython && 'python3-icalendar is not installed' }, () => {
    const d = record();
    const attendu = toutEntre(d, '2026-01-01', '2028-03-31');
    assert.ok(attendu.length > 400, `${attendu.length} occurrences compared`);
    const texte = exporter(d);
    assert.deepEqual(JSON.parse(python(['occurrences', '2026-01-01', '2028-03-31', PARIS], texte)), attendu, 'expanded by dateutil');
    const reecrit = python(['ecrire', '', '', PARIS], texte);
    const e = defaults();
    ajouterCalendrier(e, lire(reecrit), uid);
    assert.equal(e.series.length, d.series.length);
    assert.deepEqual(toutEntre(e, '2026-01-01', '2028-03-31'), attendu, 'written by icalendar, read by ical.js');
  });
});

test('days around the changes of time keep their hour on both sides', { skip: !avecPython && 'python3-icalendar is not installed' }, () => {
  const d = defaults();
  d.series = [{ id: 'nuit', debut: '2026-03-27', rrule: 'FREQ=DAILY;COUNT=5', start: 30, end: 90, catId: 'sommeil', title: 'Réveil' },
    { id: 'aut', debut: '2026-10-24', rrule: 'FREQ=DAILY;COUNT=3', start: 1380, end: 1440, catId: 'sommeil', title: 'Coucher' }];
  const py = JSON.parse(python(['occurrences', '2026-03-01', '2026-11-30', PARIS], exporter(d)));
  assert.deepEqual(py.map((x) => `${x[0]} ${x[1]}-${x[2]}`), [
    '2026-03-27 30-90', '2026-03-28 30-90', '2026-03-29 30-90', '2026-03-30 30-90', '2026-03-31 30-90',
    '2026-10-24 1380-1440', '2026-10-25 1380-1440', '2026-10-26 1380-1440',
  ]);
});
