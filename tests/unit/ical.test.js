// Bringing a calendar in: files shaped as the two most common services export them,
// files made for the hard cases (midnight, changes of time, far zones), KAVELO's own
// export read back, and the rule that a second import adds nothing.
// Times are read for a person in Paris, whatever zone the machine running this is in.
process.env.TZ = 'Europe/Paris';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  lireCalendrier, ajouterCalendrier, retirerAjout, periodeParDefaut, bilanAjout, decouper,
  MSG_PAS_ICS, MSG_VIDE, ADRESSE_ICAL,
} from '../../.publication/app/reglages/ical-import.js';
import { versICS } from '../../.publication/app/settings.js';
import { defaults } from '../../.publication/app/store.js';
import { modulesDeLaPage } from './graphe.js';

const APP = new URL('../../.publication/app/', import.meta.url);
/** The parser's address is read from the folder of the module that loads it. */
const ICAL_URL = new URL(ADRESSE_ICAL, new URL('reglages/', APP));
const { default: ICAL } = await import(ICAL_URL.href);
const fixture = (nom) => fs.readFileSync(new URL(`fixtures/${nom}.ics`, import.meta.url), 'utf8');
const LARGE = { de: '2025-12-01', a: '2027-03-31' };
const lire = (texte, periode = LARGE) => {
  const r = lireCalendrier(texte, ICAL, periode);
  assert.ok(!('raison' in r), 'raison' in r ? r.raison : '');
  return /** @type {import('../../.publication/app/reglages/ical-import.js').Lecture} */ (r);
};
const resume = (lu) => lu.blocs.map((b) => [b.date, b.start, b.end, b.title]).sort((x, y) => `${x[0]}${String(x[1]).padStart(4)}`.localeCompare(`${y[0]}${String(y[1]).padStart(4)}`));
let n = 0;
const uid = () => `id${++n}`;

test('the parser is carried as its authors publish it, with its licence beside it', () => {
  const vendu = fs.readFileSync(ICAL_URL);
  assert.ok(vendu.equals(fs.readFileSync(new URL('../../node_modules/ical.js/dist/ical.js', import.meta.url))), 'vendor/ical.js is the published file, unmodified');
  assert.match(fs.readFileSync(new URL('vendor/ical.LICENSE', APP), 'utf8'), /Mozilla Public License Version 2\.0/);
  // Never loaded at start-up but for a record holding repeating blocks (the first read
  // finds its series' piece not empty): otherwise only the import brings it in.
  const index = fs.readFileSync(new URL('../index.html', APP), 'utf8');
  assert.deepEqual(index.match(/^.*vendor\/ical.*$/gm)?.map((l) => l.trim()), [
    "if (cle === 'champ:series' && v && typeof v.t === 'string' && v.t !== '[]') import('/app/vendor/ical.js').catch(function () {});",
  ]);
  for (const f of modulesDeLaPage()) {
    assert.doesNotMatch(fs.readFileSync(new URL(f, APP), 'utf8'), /^\s*import[^(]*vendor\/ical/m, `${f} imports the parser statically`);
  }
});

describe('files as the common services export them', () => {
  test('a Google Calendar export: UTC and zoned times, a weekly series with an excluded and a moved date, all-day and cancelled events', () => {
    const lu = lire(fixture('google'));
    assert.deepEqual(resume(lu), [
      ['2026-12-02', 1140, 1230, 'Escalade'],
      ['2026-12-09', 1140, 1230, 'Escalade'],
      ['2026-12-16', 570, 645, 'Lecture'],       // 08:30Z is 09:30 in Paris in winter
      ['2026-12-16', 1200, 1290, 'Escalade'],    // the exception moved it an hour later
      // 2026-12-23 is excluded (EXDATE)
      ['2026-12-30', 1140, 1230, 'Escalade'],
      ['2027-01-06', 1140, 1230, 'Escalade'],
      ['2027-01-13', 1140, 1230, 'Escalade'],
      ['2027-01-20', 1140, 1230, 'Escalade'],    // UNTIL stops before the 27th
    ]);
    const lecture = lu.blocs.find((b) => b.title === 'Lecture');
    assert.equal(lecture.note, 'Chapitre 3 à 5, avec les notes de la semaine dernière; penser à rendre le livre à la médiathèque.');
    assert.equal(lu.blocs.find((b) => b.date === '2026-12-16' && b.title === 'Escalade').note, 'Décalé d\'une heure');
    assert.deepEqual(lu.journees, [{ date: '2026-12-24', text: 'Noël chez les parents' }, { date: '2026-12-25', text: 'Noël chez les parents' }]);
    assert.equal(lu.ecartes, 1, 'the cancelled appointment is left out');
  });

  test('an Outlook export: a Windows zone described in the file, COUNT with an excluded date, a moved occurrence', () => {
    const lu = lire(fixture('outlook'));
    assert.deepEqual(resume(lu), [
      ['2026-12-07', 540, 570, 'Point équipe'],
      ['2026-12-14', 840, 870, 'Point équipe'],
      ['2026-12-28', 540, 570, 'Point équipe'],
    ]);
    assert.deepEqual(lu.journees, [{ date: '2026-12-28', text: 'Congés' }]);
  });
});

describe('the hard cases', () => {
  const lu = lire(fixture('bords'));
  const de = (titre) => lu.blocs.filter((b) => b.title === titre).map((b) => [b.date, b.start, b.end]);
  const cas = [
    ['a night across midnight is cut at midnight', 'Garde de nuit', [['2026-12-18', 1350, 1440], ['2026-12-19', 0, 90]]],
    ['the spring change: 00:30Z–02:30Z is 01:30–04:30 on the clock', 'Passage à l\'heure d\'été', [['2026-03-29', 90, 270]]],
    ['the autumn change: Paris time as written', 'Passage à l\'heure d\'hiver', [['2026-10-25', 90, 210]]],
    ['Tokyo at 08:00 is midnight in Paris', 'Appel Tokyo', [['2026-12-17', 0, 90]]],
    ['a zone named but not described falls back on the platform\'s database', 'Réunion New York', [['2026-07-01', 900, 960]]],
  ];
  for (const [quoi, titre, attendu] of cas) test(quoi, () => assert.deepEqual(de(titre), attendu));

  test('an endless series is written out over the chosen period only', () => {
    const court = lire(fixture('bords'), { de: '2026-01-10', a: '2026-01-19' });
    assert.deepEqual(court.blocs.filter((b) => b.title === 'Étirements').map((b) => b.date),
      ['2026-01-10', '2026-01-11', '2026-01-12', '2026-01-13', '2026-01-14', '2026-01-15', '2026-01-16', '2026-01-17', '2026-01-18', '2026-01-19']);
    // Single events are taken wherever they fall.
    assert.ok(court.blocs.some((b) => b.title === 'Appel Tokyo'));
  });

  test('the default period is the past year and the next three months', () => {
    assert.deepEqual(periodeParDefaut(new Date(2026, 11, 16)), { de: '2025-12-16', a: '2027-03-16' });
  });

  test('an event without length still shows as a short block; one ending at midnight ends at 24:00', () => {
    assert.deepEqual(decouper({ date: '2026-12-16', minute: 1439 }, { date: '2026-12-16', minute: 1439 }, { title: 'x', note: '', categorie: '' }).map((b) => [b.date, b.start, b.end]), [['2026-12-16', 1425, 1440]]);
    assert.deepEqual(decouper({ date: '2026-12-16', minute: 1380 }, { date: '2026-12-17', minute: 0 }, { title: 'x', note: '', categorie: '' }).map((b) => [b.date, b.start, b.end]), [['2026-12-16', 1380, 1440]]);
  });

  test('read from another zone, the same file lands on that zone\'s clock', () => {
    const avant = process.env.TZ;
    process.env.TZ = 'America/Los_Angeles';
    try {
      const ailleurs = lire(fixture('bords'));
      assert.deepEqual(ailleurs.blocs.filter((b) => b.title === 'Appel Tokyo').map((b) => [b.date, b.start, b.end]), [['2026-12-16', 900, 990]]);
      // A floating time stays as written, whatever the zone.
      assert.deepEqual(ailleurs.blocs.filter((b) => b.title === 'Garde de nuit').map((b) => [b.date, b.start, b.end]), [['2026-12-18', 1350, 1440], ['2026-12-19', 0, 90]]);
    } finally {
      process.env.TZ = avant;
    }
  });
});

describe('into the record', () => {
  test('the same file twice adds nothing the second time, and an import is taken back whole', () => {
    const d = defaults();
    d.blocks.push({ id: 'mien', date: '2026-12-16', start: 570, end: 645, catId: d.cats[0].id, title: 'Lecture', done: true });
    const lu = lire(fixture('google'));
    const premier = ajouterCalendrier(d, lu, uid);
    assert.equal(premier.blocs.length, 7, 'the block already there is not added again');
    assert.equal(premier.deja, 1);
    assert.equal(premier.notes.length, 2);
    assert.equal(bilanAjout(premier), '7 blocs ajoutés · 2 journées entières en notes · 1 déjà présent, ignoré · 1 écarté (annulé ou illisible).');
    const avant = JSON.stringify({ b: d.blocks, e: d.events });
    const second = ajouterCalendrier(d, lire(fixture('google')), uid);
    assert.deepEqual([second.blocs.length, second.notes.length, second.deja], [0, 0, 10]);
    assert.equal(JSON.stringify({ b: d.blocks, e: d.events }), avant);
    const note = d.events.find((e) => e.text === 'Noël chez les parents');
    assert.deepEqual([note.kind, note.time, note.date], ['note', 0, '2026-12-24']);
    retirerAjout(d, premier);
    assert.deepEqual(d.blocks.map((b) => b.id), ['mien']);
    assert.deepEqual(d.events, []);
  });

  test('KAVELO\'s own export, read into an empty record, gives its blocks back', () => {
    const d = defaults();
    const [perso, travail] = d.cats;
    d.blocks.push(
      { id: 'a', date: '2026-12-16', start: 495, end: 585, catId: perso.id, title: 'Lecture, chapitre 3; suite', note: 'ligne 1\nligne 2', done: true },
      { id: 'b', date: '2026-12-16', start: 1380, end: 1440, catId: travail.id, title: 'Fin de journée', done: false },
      { id: 'c', date: '2026-03-29', start: 60, end: 240, catId: travail.id, title: 'Nuit du changement d\'heure', done: false },
    );
    const vide = defaults();
    const ajout = ajouterCalendrier(vide, lire(versICS(d)), uid);
    assert.equal(ajout.blocs.length, 3);
    const sans = (b) => [b.date, b.start, b.end, b.catId, b.title, b.note || ''];
    assert.deepEqual(vide.blocks.map(sans).sort(), d.blocks.map(sans).sort());
  });

  test('what is not a calendar is refused with a reason, and nothing is added', () => {
    const cas = [
      ['{"blocks": []}', MSG_PAS_ICS],
      ['', MSG_PAS_ICS],
      ['BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n', MSG_PAS_ICS],
      ['BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n', MSG_VIDE],
    ];
    for (const [texte, raison] of cas) assert.deepEqual(lireCalendrier(texte, ICAL, LARGE), { raison }, texte);
    const casse = lireCalendrier('BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:pas une date\r\n', ICAL, LARGE);
    assert.ok('raison' in casse && /^Ce calendrier est illisible|aucun événement/.test(casse.raison), JSON.stringify(casse));
  });
});
