// Blocks and tasks that repeat: the rules the dialog offers against dates worked out
// by hand (29 February, the 31st of short months, the last weekday, a count, the weeks
// of a change of time), the cache that starts a far week near it rather than at the
// series' first day, and what changing or deleting one occurrence, the following ones
// or all of them does to the record.
process.env.TZ = 'Europe/Paris';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  creerExpanseur, numDe, cleDe, jourSemaine, regleDe, choixDe, choixParDefaut, normaliserRegle, decrireRegle,
  optionsMensuelles, avecFin, idOccurrence, lireIdOccurrence,
} from '../../.publication/app/donnees/recurrence.js';
import {
  changerOccurrence, retirerOccurrence, creerSerie, occurrencesEntre, tacheSuivante, premiereOccurrence,
} from '../../.publication/app/donnees/series.js';
import { defaults } from '../../.publication/app/donnees/modele.js';

const { default: ICAL } = await import(new URL('../../.publication/app/vendor/ical.js', import.meta.url).href);
const ex = creerExpanseur(ICAL);

/** @param {string} debut @param {string} rrule @param {string} de @param {string} a */
const jours = (debut, rrule, de, a) => ex.dates({ debut, rrule }, numDe(de), numDe(a)).map(cleDe);

describe('days as numbers', () => {
  test('a day key and its number, the weekday, across a change of time and 29 February', () => {
    for (const k of ['1970-01-01', '2024-02-29', '2024-03-31', '2024-10-27', '2026-12-31', '2000-01-01']) assert.equal(cleDe(numDe(k)), k);
    assert.equal(numDe('2024-04-01') - numDe('2024-03-31'), 1, 'the 23-hour day is one day');
    assert.equal(numDe('2024-10-28') - numDe('2024-10-27'), 1, 'the 25-hour day is one day');
    assert.equal(jourSemaine(numDe('2024-01-01')), 0, 'a Monday');
    assert.equal(jourSemaine(numDe('2026-12-27')), 6, 'a Sunday');
  });
});

describe('rules against dates worked out by hand', () => {
  const cas = [
    ['every day across the spring change of time (31 March 2024 in Paris)', '2024-03-29', 'FREQ=DAILY', '2024-03-29', '2024-04-02',
      ['2024-03-29', '2024-03-30', '2024-03-31', '2024-04-01', '2024-04-02']],
    ['every day across the autumn change (27 October 2024)', '2024-10-26', 'FREQ=DAILY', '2024-10-25', '2024-10-28',
      ['2024-10-26', '2024-10-27', '2024-10-28']],
    ['every 3 days', '2024-02-27', 'FREQ=DAILY;INTERVAL=3', '2024-02-27', '2024-03-08', ['2024-02-27', '2024-03-01', '2024-03-04', '2024-03-07']],
    ['weekdays from a Friday skip the weekend', '2024-03-29', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '2024-03-29', '2024-04-03',
      ['2024-03-29', '2024-04-01', '2024-04-02', '2024-04-03']],
    ['Monday and Thursday, ending after 5 times', '2024-01-01', 'FREQ=WEEKLY;BYDAY=MO,TH;COUNT=5', '2024-01-01', '2024-12-31',
      ['2024-01-01', '2024-01-04', '2024-01-08', '2024-01-11', '2024-01-15']],
    ['every 2 weeks on Monday, until 29 February', '2024-01-01', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO;UNTIL=20240229', '2023-12-01', '2024-06-01',
      ['2024-01-01', '2024-01-15', '2024-01-29', '2024-02-12', '2024-02-26']],
    ['the 31st: only the months that have one', '2024-01-31', 'FREQ=MONTHLY;BYMONTHDAY=31', '2024-01-01', '2024-12-31',
      ['2024-01-31', '2024-03-31', '2024-05-31', '2024-07-31', '2024-08-31', '2024-10-31', '2024-12-31']],
    ['the 30th skips February', '2024-01-30', 'FREQ=MONTHLY;BYMONTHDAY=30', '2024-01-01', '2024-04-30', ['2024-01-30', '2024-03-30', '2024-04-30']],
    ['the third Tuesday', '2024-01-16', 'FREQ=MONTHLY;BYDAY=3TU', '2024-01-01', '2024-04-30', ['2024-01-16', '2024-02-20', '2024-03-19', '2024-04-16']],
    ['the last Friday, in a leap February', '2024-01-26', 'FREQ=MONTHLY;BYDAY=-1FR', '2024-01-01', '2024-06-30',
      ['2024-01-26', '2024-02-23', '2024-03-29', '2024-04-26', '2024-05-31', '2024-06-28']],
    ['every 3 months on the last Friday', '2024-01-26', 'FREQ=MONTHLY;INTERVAL=3;BYDAY=-1FR', '2024-01-01', '2024-12-31',
      ['2024-01-26', '2024-04-26', '2024-07-26', '2024-10-25']],
    ['29 February: leap years only', '2024-02-29', 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29', '2024-01-01', '2036-12-31',
      ['2024-02-29', '2028-02-29', '2032-02-29', '2036-02-29']],
    ['every 2 years on 1 May, 3 times', '2025-05-01', 'FREQ=YEARLY;INTERVAL=2;BYMONTH=5;BYMONTHDAY=1;COUNT=3', '2020-01-01', '2040-01-01',
      ['2025-05-01', '2027-05-01', '2029-05-01']],
  ];
  for (const [nom, debut, rrule, de, a, attendu] of cas) {
    test(/** @type {string} */ (nom), () => assert.deepEqual(jours(/** @type {string} */ (debut), /** @type {string} */ (rrule), /** @type {string} */ (de), /** @type {string} */ (a)), attendu));
  }

  test('a window far from the start begins at the rule\'s period before it and finds what one walk from the start finds', () => {
    const regles = [
      ['2006-01-03', 'FREQ=DAILY'], ['2006-01-03', 'FREQ=DAILY;INTERVAL=5'], ['2006-01-05', 'FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,TH,SU'],
      ['2006-01-02', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR'], ['2006-01-31', 'FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=31'],
      ['2006-01-27', 'FREQ=MONTHLY;BYDAY=-1FR'], ['2006-01-17', 'FREQ=MONTHLY;INTERVAL=5;BYDAY=3TU'], ['2006-01-11', 'FREQ=MONTHLY;BYDAY=2WE'],
      ['2006-01-26', 'FREQ=MONTHLY;BYDAY=4TH'], ['2006-01-29', 'FREQ=MONTHLY;BYMONTHDAY=29'], ['2006-01-30', 'FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=30'],
      ['2006-01-31', 'FREQ=MONTHLY;BYMONTHDAY=31;UNTIL=20180101'],
      ['2008-02-29', 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29'], ['2006-03-31', 'FREQ=YEARLY;INTERVAL=3;BYMONTH=3;BYMONTHDAY=31'],
      ['2006-01-02', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=WE;UNTIL=20200101'], ['2006-01-02', 'FREQ=WEEKLY;BYDAY=SA;COUNT=400'],
    ];
    for (const [debut, rrule] of regles) {
      // One walk from the first day, with the parser itself.
      const it = ICAL.Recur.fromString(rrule).iterator(ICAL.Time.fromDateString(debut));
      const tout = [];
      for (let t = it.next(); t && t.year < 2026; t = it.next()) tout.push(t.toString());
      // The same years asked for by short windows, out of order, from a fresh cache.
      const frais = creerExpanseur(ICAL);
      const vus = new Set();
      for (let k = 0; k < 200; k++) {
        const de = numDe('2006-01-01') + ((k * 7919) % 7300);
        for (const n of frais.dates({ debut, rrule }, de, de + 40)) if (n < numDe('2026-01-01')) vus.add(cleDe(n));
      }
      const trouves = [...vus].sort();
      // Every day a window found is a day of the walk, and every day of the walk inside
      // the windows was found.
      const dansFenetres = (/** @type {string} */ k) => {
        const n = numDe(k);
        for (let j = 0; j < 200; j++) {
          const de = numDe('2006-01-01') + ((j * 7919) % 7300);
          if (n >= de && n <= de + 40) return true;
        }
        return false;
      };
      assert.deepEqual(trouves, tout.filter(dansFenetres), `${rrule} from ${debut}`);
    }
  });

  test('the next occurrence after a day, and none once the rule is over', () => {
    assert.equal(cleDe(/** @type {number} */ (ex.suivante({ debut: '2024-02-29', rrule: 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29' }, numDe('2024-03-01')))), '2028-02-29');
    assert.equal(ex.suivante({ debut: '2024-01-01', rrule: 'FREQ=DAILY;COUNT=3' }, numDe('2024-01-03')), null);
    assert.equal(premiereOccurrence(ex, 'FREQ=WEEKLY;BYDAY=MO,WE', '2024-01-02'), '2024-01-03', 'from a Tuesday, the Wednesday');
    assert.equal(cleDe(/** @type {number} */ (ex.derniere({ debut: '2024-01-01', rrule: 'FREQ=WEEKLY;BYDAY=MO,TH;COUNT=5' }))), '2024-01-15');
    assert.equal(ex.derniere({ debut: '2024-01-01', rrule: 'FREQ=DAILY' }), null);
  });
});

describe('the dialog\'s choices and the stored rule', () => {
  const choix = (/** @type {Partial<import('../../.publication/app/donnees/recurrence.js').Choix>} */ c, debut) => ({ ...choixParDefaut(debut), ...c });
  const cas = [
    ['2026-12-21', { frequence: 'jour' }, 'FREQ=DAILY', 'Tous les jours'],
    ['2026-12-21', { frequence: 'jour', intervalle: 2, fin: 'nombre', nombre: 6 }, 'FREQ=DAILY;INTERVAL=2;COUNT=6', 'Tous les 2 jours, 6 fois en tout'],
    ['2026-12-21', { frequence: 'ouvres' }, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', 'Du lundi au vendredi'],
    ['2026-12-21', { frequence: 'semaine', jours: ['TH', 'MO'] }, 'FREQ=WEEKLY;BYDAY=MO,TH', 'Toutes les semaines le lundi et le jeudi'],
    ['2026-12-21', { frequence: 'semaine', intervalle: 2, jours: ['MO', 'WE', 'FR'], fin: 'date', jusquau: '2027-06-30' },
      'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;UNTIL=20270630', 'Toutes les 2 semaines le lundi, le mercredi et le vendredi, jusqu’au 30 juin 2027'],
    ['2026-12-15', { frequence: 'mois' }, 'FREQ=MONTHLY;BYMONTHDAY=15', 'Tous les mois le 15e'],
    ['2026-12-01', { frequence: 'mois' }, 'FREQ=MONTHLY;BYMONTHDAY=1', 'Tous les mois le 1er'],
    ['2026-12-15', { frequence: 'mois', mensuel: 'rang' }, 'FREQ=MONTHLY;BYDAY=3TU', 'Tous les mois le 3e mardi'],
    ['2026-12-25', { frequence: 'mois', mensuel: 'dernier', intervalle: 3 }, 'FREQ=MONTHLY;INTERVAL=3;BYDAY=-1FR', 'Tous les 3 mois le dernier vendredi'],
    ['2024-02-29', { frequence: 'an' }, 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29', 'Tous les ans le 29 février'],
  ];
  for (const [debut, c, rrule, mots] of cas) {
    test(`${mots}`, () => {
      const ch = choix(/** @type {any} */ (c), debut);
      assert.equal(regleDe(ch, /** @type {string} */ (debut)), rrule);
      assert.equal(decrireRegle(/** @type {string} */ (rrule), /** @type {string} */ (debut)), mots);
      const relu = /** @type {any} */ (choixDe(/** @type {string} */ (rrule), /** @type {string} */ (debut)));
      assert.equal(regleDe(relu, /** @type {string} */ (debut)), rrule, 'read back, the same rule');
    });
  }

  test('a month\'s choices from its first day: the 5th weekday is only ever the last', () => {
    assert.deepEqual(optionsMensuelles('2026-12-15').map((o) => o.label), ['le 15e', 'le 3e mardi']);
    assert.deepEqual(optionsMensuelles('2026-12-25').map((o) => o.label), ['le 25e', 'le 4e vendredi', 'le dernier vendredi']);
    assert.deepEqual(optionsMensuelles('2026-12-29').map((o) => o.label), ['le 29e', 'le dernier mardi']);
    assert.equal(regleDe({ ...choixParDefaut('2026-12-29'), frequence: 'mois', mensuel: 'rang' }, '2026-12-29'), 'FREQ=MONTHLY;BYMONTHDAY=29', 'no 5th: its date');
  });

  test('imported forms the dialog shows, written as it writes them; the others are not series', () => {
    assert.equal(normaliserRegle('FREQ=WEEKLY', '2026-12-22'), 'FREQ=WEEKLY;BYDAY=TU');
    assert.equal(normaliserRegle('FREQ=MONTHLY', '2026-12-22'), 'FREQ=MONTHLY;BYMONTHDAY=22');
    assert.equal(normaliserRegle('FREQ=MONTHLY;BYDAY=TU;BYSETPOS=4', '2026-12-22'), 'FREQ=MONTHLY;BYDAY=4TU');
    assert.equal(normaliserRegle('FREQ=YEARLY', '2026-12-22'), 'FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=22');
    assert.equal(normaliserRegle('FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR', '2026-12-22'), 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR');
    assert.equal(normaliserRegle('RRULE:FREQ=WEEKLY;WKST=MO;INTERVAL=2;BYDAY=TU;UNTIL=20270101T225959Z', '2026-12-22'), 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU;UNTIL=20270101');
    for (const r of ['FREQ=HOURLY', 'FREQ=DAILY;BYHOUR=9,17', 'FREQ=YEARLY;BYWEEKNO=20', 'FREQ=MONTHLY;BYDAY=5TU', 'FREQ=YEARLY;BYMONTH=1,7',
      'FREQ=DAILY;COUNT=3;UNTIL=20270101', 'FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU', 'FREQ=DAILY;BYDAY=MO,WE', 'FREQ=MONTHLY;BYDAY=MO,TU',
      'FREQ=MONTHLY;BYMONTHDAY=3', 'FREQ=WEEKLY;BYDAY=2TU', 'FREQ=DAILY;INTERVAL=0', 'FREQ=DAILY;COUNT=5000', 'pas une règle', '']) {
      assert.equal(normaliserRegle(r, '2026-12-22'), null, r);
    }
  });

  test('a rule\'s end changed: a date replaces a count', () => {
    assert.equal(avecFin('FREQ=DAILY;COUNT=5', { jusquau: '2027-01-02' }), 'FREQ=DAILY;UNTIL=20270102');
    assert.equal(avecFin('FREQ=DAILY;UNTIL=20270102', { nombre: 3 }), 'FREQ=DAILY;COUNT=3');
  });
});

/* ---------- changing the record ---------- */

const LUNDI = '2026-12-07';
/** A record holding one weekly series, on Mondays and Thursdays at 08:15–09:45. */
function record() {
  const d = defaults();
  d.series = [{ id: 'lect', debut: LUNDI, rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 495, end: 585, catId: 'perso', title: 'Lecture' }];
  return d;
}
let n = 0;
/** @param {string[]} regle the rule chosen in the dialog, when one is */
const o = (...regle) => ({ ex, uid: () => `neuf${++n}`, ...(regle.length ? { regle: regle[0] } : {}) });
/** @param {any} d @param {string} de @param {string} a the blocks on those days, stored and drawn, as "day start–end title" */
const vue = (d, de, a) => [...d.blocks.filter((b) => b.date >= de && b.date <= a), ...occurrencesEntre(d, de, a, ex)]
  .map((b) => `${b.date} ${b.start}-${b.end} ${b.title}${b.done ? ' ✓' : ''}`).sort();
const occ = (/** @type {any} */ d, /** @type {string} */ jour) => occurrencesEntre(d, jour, jour, ex).concat(d.blocks.filter((b) => b.occurrence === jour))[0];

describe('one occurrence, the following ones, all', () => {
  test('the occurrences are drawn on their days, and an id names its series and day', () => {
    assert.deepEqual(vue(record(), '2026-12-07', '2026-12-13'), ['2026-12-07 495-585 Lecture', '2026-12-10 495-585 Lecture']);
    assert.deepEqual(lireIdOccurrence(idOccurrence('lect', '2026-12-10')), { serieId: 'lect', jour: '2026-12-10' });
    assert.equal(lireIdOccurrence('b1'), null);
  });

  test('moved alone: the occurrence is stored with its new hours, the others keep theirs', () => {
    const d = record();
    const t = changerOccurrence(d, occ(d, '2026-12-10'), { ...occ(d, '2026-12-10'), start: 600, end: 690 }, 'une', o());
    assert.deepEqual(t.blocs.map((b) => b.id), ['lect@2026-12-10']);
    assert.deepEqual(vue(d, '2026-12-07', '2026-12-14'), ['2026-12-07 495-585 Lecture', '2026-12-10 600-690 Lecture', '2026-12-14 495-585 Lecture']);
  });

  test('done alone, whatever is chosen: the other days stay to do', () => {
    const d = record();
    const o1 = occ(d, '2026-12-07');
    changerOccurrence(d, o1, { ...o1, title: 'Lecture du soir', done: true }, 'toutes', o());
    assert.deepEqual(vue(d, '2026-12-07', '2026-12-10'), ['2026-12-07 495-585 Lecture du soir ✓', '2026-12-10 495-585 Lecture du soir']);
  });

  test('the following ones: the series stops the day before, a new one starts there with what was changed, stored occurrences and notes follow', () => {
    const d = record();
    d.series[0].rrule = 'FREQ=WEEKLY;BYDAY=MO,TH;COUNT=10';
    d.series[0].exdates = ['2026-12-10', '2026-12-21'];
    const avant = occ(d, '2026-12-24');
    changerOccurrence(d, avant, { ...avant, done: true }, 'une', o());
    d.events.push({ id: 'e1', date: '2026-12-28', time: 500, kind: 'note', text: 'chapitre 2', blockId: 'lect@2026-12-28' });
    d.events.push({ id: 'e2', date: '2026-12-07', time: 500, kind: 'note', text: 'chapitre 1', blockId: 'lect@2026-12-07' });
    const ici = occ(d, '2026-12-17');
    const t = changerOccurrence(d, ici, { ...ici, start: 1200, end: 1290 }, 'suivantes', o());
    const [vieille, neuve] = d.series;
    assert.equal(vieille.rrule, 'FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=20261216');
    assert.deepEqual(vieille.exdates, ['2026-12-10']);
    assert.equal(neuve.debut, '2026-12-17');
    // 12-07, 12-10 (taken out but counted), 12-14 came before: 7 times are left.
    assert.equal(neuve.rrule, 'FREQ=WEEKLY;BYDAY=MO,TH;COUNT=7');
    assert.deepEqual(neuve.exdates, ['2026-12-21']);
    assert.equal(neuve.start, 1200);
    assert.deepEqual(vue(d, '2026-12-07', '2027-01-14'), [
      '2026-12-07 495-585 Lecture', '2026-12-14 495-585 Lecture', '2026-12-17 1200-1290 Lecture',
      '2026-12-24 1200-1290 Lecture ✓', '2026-12-28 1200-1290 Lecture', '2026-12-31 1200-1290 Lecture', '2027-01-04 1200-1290 Lecture',
      '2027-01-07 1200-1290 Lecture',
    ]);
    assert.equal(d.blocks.find((b) => b.occurrence === '2026-12-24').id, `${neuve.id}@2026-12-24`);
    assert.equal(d.events.find((e) => e.id === 'e1').blockId, `${neuve.id}@2026-12-28`);
    assert.equal(d.events.find((e) => e.id === 'e2').blockId, 'lect@2026-12-07', 'a note before stays');
    assert.deepEqual(t.evenements.map((e) => e.id), ['e1']);
  });

  test('all: the series changes, and its stored occurrences where they had its value', () => {
    const d = record();
    const a = occ(d, '2026-12-10');
    changerOccurrence(d, a, { ...a, title: 'Roman', note: 'à part' }, 'une', o());
    const b = occ(d, '2026-12-14');
    changerOccurrence(d, b, { ...b, start: 540, end: 630 }, 'une', o());
    const c = occ(d, '2026-12-17');
    changerOccurrence(d, c, { ...c, title: 'Lecture lente', start: 480, end: 570 }, 'toutes', o());
    assert.deepEqual(vue(d, '2026-12-07', '2026-12-21'), [
      '2026-12-07 480-570 Lecture lente', '2026-12-10 480-570 Roman', '2026-12-14 540-630 Lecture lente', '2026-12-17 480-570 Lecture lente',
      '2026-12-21 480-570 Lecture lente',
    ]);
  });

  test('from the first occurrence, the following ones are all of them', () => {
    const d = record();
    const a = occ(d, LUNDI);
    changerOccurrence(d, a, { ...a, title: 'Roman' }, 'suivantes', o());
    assert.equal(d.series.length, 1);
    assert.equal(d.series[0].title, 'Roman');
  });

  test('a rule changed for the following ones starts its series at its own first day', () => {
    const d = record();
    const a = occ(d, '2026-12-17');
    changerOccurrence(d, a, a, 'suivantes', o('FREQ=WEEKLY;BYDAY=FR'));
    assert.deepEqual(vue(d, '2026-12-14', '2026-12-27'), ['2026-12-14 495-585 Lecture', '2026-12-18 495-585 Lecture', '2026-12-25 495-585 Lecture']);
  });

  test('no longer repeating: this occurrence stays a single block, with its notes', () => {
    const d = record();
    d.events.push({ id: 'e1', date: '2026-12-17', time: 500, kind: 'note', text: 'fin', blockId: 'lect@2026-12-17' });
    const a = occ(d, '2026-12-17');
    changerOccurrence(d, a, a, 'suivantes', o(''));
    assert.deepEqual(vue(d, '2026-12-14', '2026-12-31'), ['2026-12-14 495-585 Lecture', '2026-12-17 495-585 Lecture']);
    const seul = d.blocks.find((b) => b.date === '2026-12-17');
    assert.equal(seul.serieId, undefined);
    assert.equal(d.events[0].blockId, seul.id);
    const e = record();
    const t = changerOccurrence(e, occ(e, '2026-12-17'), occ(e, '2026-12-17'), 'toutes', o(''));
    assert.deepEqual(vue(e, '2026-12-01', '2026-12-31'), ['2026-12-17 495-585 Lecture']);
    assert.equal(t.serieRetiree.serie.id, 'lect');
  });

  test('deleted alone, with the following ones, or all with its stored occurrences', () => {
    const d = record();
    retirerOccurrence(d, occ(d, '2026-12-10'), 'une');
    assert.deepEqual(d.series[0].exdates, ['2026-12-10']);
    const s = occ(d, '2026-12-14');
    changerOccurrence(d, s, { ...s, done: true }, 'une', o());
    const t = retirerOccurrence(d, occ(d, '2026-12-14'), 'une');
    assert.deepEqual(t.retires.map((b) => b.id), ['lect@2026-12-14'], 'the stored one goes to the trash');
    assert.deepEqual(vue(d, '2026-12-07', '2026-12-17'), ['2026-12-07 495-585 Lecture', '2026-12-17 495-585 Lecture']);
    const x = occ(d, '2026-12-24');
    changerOccurrence(d, x, { ...x, done: true }, 'une', o());
    retirerOccurrence(d, occ(d, '2026-12-21'), 'suivantes');
    assert.equal(d.series[0].rrule, 'FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=20261220');
    assert.deepEqual(d.blocks, []);
    const y = occ(d, '2026-12-07');
    changerOccurrence(d, y, { ...y, done: true }, 'une', o());
    const tout = retirerOccurrence(d, occ(d, '2026-12-17'), 'toutes');
    assert.deepEqual(d.series, []);
    assert.deepEqual(d.blocks, []);
    assert.deepEqual(tout.serieRetiree.exceptions.map((b) => b.id), ['lect@2026-12-07']);
  });

  test('a block given a rule becomes the first occurrence, its notes following; one whose day the rule leaves out stays', () => {
    const d = defaults();
    d.blocks.push({ id: 'b1', date: '2026-12-08', start: 600, end: 660, catId: 'sport', title: 'Course', done: false });
    d.events.push({ id: 'e1', date: '2026-12-08', time: 610, kind: 'fait', text: '5 km', blockId: 'b1' });
    const t = creerSerie(d, d.blocks[0], '2026-12-08', { ...d.blocks[0] }, 'FREQ=WEEKLY;BYDAY=TU', o());
    assert.equal(d.blocks.length, 0);
    assert.equal(d.events[0].blockId, `${t.serie.id}@2026-12-08`);
    assert.deepEqual(vue(d, '2026-12-07', '2026-12-16'), ['2026-12-08 600-660 Course', '2026-12-15 600-660 Course']);
    d.blocks.push({ id: 'b2', date: '2026-12-08', start: 900, end: 960, catId: 'sport', title: 'Nage', done: false });
    creerSerie(d, d.blocks[0], '2026-12-08', { ...d.blocks[0] }, 'FREQ=WEEKLY;BYDAY=WE', o());
    assert.deepEqual(vue(d, '2026-12-08', '2026-12-09').filter((x) => x.includes('Nage')), ['2026-12-08 900-960 Nage', '2026-12-09 900-960 Nage']);
    assert.equal(creerSerie(d, null, '2026-12-08', { start: 0, end: 60, catId: 'x', title: 'x' }, 'FREQ=DAILY;UNTIL=20261201', o()), null, 'no day: no series');
  });
});

describe('tasks that repeat', () => {
  const tache = (/** @type {object} */ x) => /** @type {any} */ ({
    id: 't1', createdAt: '2026-12-01T08:00:00.000Z', title: 'Compta', projectId: 'perso', status: 'done', due: '2026-12-07', estimate: 1, note: 'n',
    rrule: 'FREQ=WEEKLY;BYDAY=MO', rdebut: '2026-11-30', ...x,
  });
  const cas = [
    ['done two days late: the next Monday', {}, '2026-12-09', '2026-12-14'],
    ['done three weeks late: the next one is not already late', {}, '2026-12-30', '2027-01-04'],
    ['killed on its day: the next one', { status: 'killed' }, '2026-12-07', '2026-12-14'],
    ['every month on the 31st, done in November', { rrule: 'FREQ=MONTHLY;BYMONTHDAY=31', rdebut: '2026-10-31', due: '2026-10-31' }, '2026-11-02', '2026-12-31'],
    ['its last time: no next one', { rrule: 'FREQ=WEEKLY;BYDAY=MO;COUNT=2' }, '2026-12-07', null],
    ['still open: nothing', { status: 'doing' }, '2026-12-07', null],
  ];
  for (const [nom, x, auj, attendu] of cas) {
    test(/** @type {string} */ (nom), () => {
      const t = tache(x);
      const { rrule, rdebut } = t;
      const suite = tacheSuivante(t, ex, /** @type {string} */ (auj), () => 't2', '2026-12-09T10:00:00.000Z');
      assert.equal(suite ? suite.due : null, attendu);
      if (!suite) return;
      assert.deepEqual({ ...suite, due: '' }, {
        id: 't2', createdAt: '2026-12-09T10:00:00.000Z', title: 'Compta', projectId: 'perso', status: 'todo', due: '', estimate: 1, note: 'n', rrule, rdebut,
      });
      assert.equal(t.rrule, undefined, 'the rule moved onto the next one');
    });
  }
});
