process.env.TZ = 'Europe/Paris';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { dkey } from '../../.publication/app/util.js';
import {
  bounds, collect, figures, narrative, texteRapport, bars, activites, suivisHTML, heatHTML, titreCase,
  entreesHTML, calibrationHTML, setMode, getMode, moyenne, joursCouverts, pas,
} from '../../.publication/app/report.js';
import { creerExpanseur } from '../../.publication/app/donnees/recurrence.js';
import { joursDesSeries } from '../../.publication/app/donnees/series.js';
import { generate } from '../../bench/generate.js';

const J = (y, m, d) => new Date(y, m - 1, d);

/** A fresh record with `extra` merged in; blocks get defaults for what they leave out. */
function rec(extra = {}) {
  const db = store.defaults();
  Object.assign(db, extra);
  db.blocks = (extra.blocks || []).map((b, i) => ({ id: `b${i}`, catId: 'travail', title: '', done: false, ...b }));
  return db;
}

/** Period, data and written report of `mode` on a record. */
function analyse(db, mode, cur, now = cur) {
  const p = bounds(mode, cur, now, db);
  const d = collect(db, p);
  return { p, d, texte: texteRapport(narrative(db, p, d)) };
}

/** Text of a markup fragment, tags dropped, the few entities we write turned back. */
const texte = (html) => html.replace(/<[^>]*>/g, ' ').replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&').replace(/\s+/g, ' ').trim();

describe('period bounds', () => {
  const vide = rec();
  test('each kind of period, across months, years and clock changes', () => {
    for (const [mode, cur, now, first, last, label, n] of [
      ['day', J(2025, 3, 3), J(2025, 3, 20), '2025-03-03', '2025-03-03', 'le lundi 3 mars', 1],
      ['week', J(2025, 3, 9), J(2025, 3, 20), '2025-03-03', '2025-03-09', 'la semaine du 3 mars', 7],
      ['week', J(2025, 1, 1), J(2025, 1, 1), '2024-12-30', '2025-01-05', 'la semaine du 30 déc.', 7],
      // the clocks go forward on 30 March and back on 26 October: still seven days
      ['week', J(2025, 3, 30), J(2025, 3, 30), '2025-03-24', '2025-03-30', 'la semaine du 24 mars', 7],
      ['week', J(2025, 10, 27), J(2025, 10, 27), '2025-10-27', '2025-11-02', 'la semaine du 27 oct.', 7],
      // stepped back from today, a rolling period ends on the shell's day
      ['30', J(2020, 1, 1), J(2025, 3, 31), '2019-12-03', '2020-01-01', 'les 30 jours jusqu’au 1er janvier 2020', 30],
      ['30', J(2025, 4, 10), J(2025, 3, 31), '2025-03-02', '2025-03-31', 'les 30 derniers jours', 30],
      ['prevweek', J(2025, 3, 9), J(2025, 3, 20), '2025-02-24', '2025-03-02', 'la semaine du 24 févr.', 7],
      ['prevweek', J(2025, 1, 1), J(2025, 1, 1), '2024-12-23', '2024-12-29', 'la semaine du 23 déc.', 7],
      ['month', J(2024, 2, 10), J(2024, 2, 10), '2024-02-01', '2024-02-29', 'le mois de février', 29],
      ['month', J(2025, 3, 30), J(2025, 3, 30), '2025-03-01', '2025-03-31', 'le mois de mars', 31],
      ['prevmonth', J(2025, 1, 15), J(2025, 1, 15), '2024-12-01', '2024-12-31', 'le mois de décembre 2024', 31],
      ['prevmonth', J(2025, 3, 31), J(2025, 3, 31), '2025-02-01', '2025-02-28', 'le mois de février', 28],
      ['30', J(2025, 11, 5), J(2025, 11, 5), '2025-10-07', '2025-11-05', 'les 30 derniers jours', 30],
      ['90', J(2025, 2, 14), J(2025, 2, 14), '2024-11-17', '2025-02-14', 'les 90 derniers jours', 90],
      ['90', J(2024, 3, 1), J(2024, 3, 1), '2023-12-03', '2024-03-01', 'les 90 derniers jours', 90],
      ['all', J(2025, 3, 3), J(2025, 3, 5), '2025-03-05', '2025-03-05', 'depuis le début', 1],
    ]) {
      const p = bounds(mode, cur, now, vide);
      const keys = store.dayKeys(p.first, p.last);
      const cas = `${mode} ${dkey(cur)}`;
      assert.equal(dkey(p.first), first, cas);
      assert.equal(dkey(p.last), last, cas);
      assert.equal(p.label, label, cas);
      assert.equal(keys.length, n, cas);
      assert.equal(new Set(keys).size, n, `${cas}: no day twice`);
    }
  });

  test('"Tout" starts at the earliest block or tracker day, never after today, ignoring malformed keys', () => {
    const now = J(2025, 3, 5);
    for (const [blocks, tlog, first] of [
      [[{ date: '2025-02-10', start: 60, end: 120 }], { '2025-02-20': { eau: 2 } }, '2025-02-10'],
      [[{ date: '2025-02-10', start: 60, end: 120 }], { '2024-12-31': { poids: 70 } }, '2024-12-31'],
      [[{ date: '2025-04-10', start: 60, end: 120 }], {}, '2025-03-05'],
      [[{ date: '1-1-1', start: 60, end: 120 }], { 'x': { eau: 1 }, '2025-03-01': { eau: 1 } }, '2025-03-01'],
    ]) {
      const p = bounds('all', now, now, rec({ blocks, tlog }));
      assert.equal(dkey(p.first), first);
      assert.equal(dkey(p.last), '2025-03-05');
    }
  });

  test('the dates a period covers, in words, years said only when they are not this one\'s', () => {
    const now = J(2026, 12, 28);
    for (const [mode, cur, mots] of [
      ['prevweek', J(2026, 12, 28), 'du lundi 21 au dimanche 27 décembre'],
      ['week', J(2026, 12, 28), 'du lundi 28 décembre 2026 au dimanche 3 janvier 2027'],
      ['week', J(2026, 12, 2), 'du lundi 30 novembre au dimanche 6 décembre'],
      ['month', J(2026, 12, 28), 'du mardi 1er au jeudi 31 décembre'],
      ['prevmonth', J(2026, 1, 10), 'du lundi 1er au mercredi 31 décembre 2025'],
      ['day', J(2026, 12, 1), 'le mardi 1er décembre'],
      ['30', J(2026, 12, 28), 'du dimanche 29 novembre au lundi 28 décembre'],
    ]) {
      assert.equal(joursCouverts(bounds(mode, cur, now, rec()), now), mots, `${mode} ${dkey(cur)}`);
    }
  });

  test('‹ › step by the period shown, the rolling ones never past today, "Tout" not at all', () => {
    const now = J(2026, 12, 28);
    for (const [mode, cur, sens, attendu] of [
      ['day', J(2026, 12, 28), -1, '2026-12-27'],
      ['week', J(2026, 12, 28), -1, '2026-12-21'],
      ['prevweek', J(2026, 12, 21), 1, '2026-12-28'],
      ['month', J(2026, 3, 31), -1, '2026-02-01'],
      ['prevmonth', J(2026, 12, 28), 1, '2027-01-01'],
      ['30', J(2026, 12, 28), -1, '2026-11-28'],
      ['30', J(2026, 12, 10), 1, '2026-12-28'],
      ['90', J(2027, 2, 1), -1, '2026-09-29'],
      ['all', J(2026, 12, 28), -1, '2026-12-28'],
    ]) {
      assert.equal(dkey(pas(mode, cur, sens, now)), attendu, `${mode} ${dkey(cur)} ${sens}`);
    }
    // Back a month then forward again, the month shown is the one it was.
    const fev = pas('month', pas('month', J(2026, 3, 31), -1, now), 1, now);
    assert.equal(dkey(bounds('month', fev, now, rec()).first), '2026-03-01');
  });

  test('the mode starts on the week and only takes the known values', () => {
    assert.equal(getMode(), 'week');
    setMode('30');
    assert.equal(getMode(), '30');
    setMode('<img>');
    assert.equal(getMode(), '30');
    setMode('week');
  });
});

describe('repeating blocks in a period', () => {
  test('counted by series: time, blocks, active days, categories, activities and the heat map, the days taken out and those stored apart left to the blocks', async () => {
    const { default: ICAL } = await import(new URL('../../.publication/app/vendor/ical.js', import.meta.url).href);
    const ex = creerExpanseur(ICAL);
    const db = rec({
      blocks: [
        // 2025-03-06 of the series, done and moved: counted once, as a block.
        { id: 'lect@2025-03-06', serieId: 'lect', occurrence: '2025-03-06', date: '2025-03-06', start: 600, end: 690, title: 'Lecture', catId: 'perso', done: true },
        { date: '2025-03-04', start: 540, end: 600, title: 'Code' },
      ],
    });
    db.blocks[0].id = 'lect@2025-03-06';
    db.series = [
      { id: 'lect', debut: '2025-02-03', rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 495, end: 585, catId: 'perso', title: 'Lecture', exdates: ['2025-03-03'] },
      { id: 'fini', debut: '2025-01-01', rrule: 'FREQ=DAILY;UNTIL=20250110', start: 0, end: 60, catId: 'sport', title: 'Yoga' },
    ];
    const semaine = bounds('week', J(2025, 3, 3), J(2025, 3, 3), db);
    const s = joursDesSeries(db, dkey(semaine.first), dkey(semaine.last), ex);
    // Monday 3 is taken out, Thursday 6 is stored apart: nothing left of the series that week.
    assert.deepEqual(s, []);
    const mois = bounds('month', J(2025, 3, 3), J(2025, 3, 3), db);
    const d = collect(db, mois, joursDesSeries(db, dkey(mois.first), dkey(mois.last), ex));
    // March 2025: Mondays 10, 17, 24, 31 and Thursdays 13, 20, 27 drawn (7 × 1h30), plus the two stored blocks.
    assert.equal(d.nBlocs, 9);
    assert.equal(d.minutes, 7 * 90 + 90 + 60);
    assert.equal(d.actifs, 9);
    assert.equal(d.done, 1);
    assert.deepEqual(d.byActivity.map((r) => [r.name, r.min, r.n]), [['Lecture', 720, 8], ['Code', 60, 1]]);
    assert.deepEqual(figures(d).slice(0, 3).map((f) => [f.value, f.sub]), [['13h', '9 blocs'], ['1h27', '9 jour(s) avec du temps posé'], ['1', '8 encore ouverts']]);
    // Mondays (5 in March) at 08:00: the 15 minutes from 08:15 of four of them, on average.
    assert.equal(d.heat[0][8], (4 * 45) / 5);
    assert.match(texteRapport(narrative(db, mois, d)), /1 bloc\(s\) marqués faits, 8 encore ouverts\./);
  });
});

describe('figures and bars', () => {
  test('an empty week reads as dashes and zeros, without a rate', () => {
    const { d, texte: t } = analyse(rec(), 'week', J(2025, 3, 3));
    assert.equal(t, "Rien d'enregistré pour la semaine du 3 mars. Pose quelques blocs, la synthèse arrivera toute seule.");
    assert.deepEqual(figures(d).flatMap((f) => [f.value, f.sub]),
      ['—', '0 blocs', '—', '0 jour(s) avec du temps posé', '0', '0 encore ouverts', '0', 'sur 7 jours', '0', 'sans jugement']);
  });

  test('time, active days, closed blocks, done tasks and missed entries of a period', () => {
    const db = rec({
      blocks: [
        { date: '2025-03-03', start: 540, end: 660, done: true },
        { date: '2025-03-03', start: 700, end: 730 },
        { date: '2025-03-05', start: 600, end: 690 },
        { date: '2025-03-10', start: 600, end: 690 }, // next week
      ],
      events: [
        { id: 'e1', date: '2025-03-04', time: 600, kind: 'manque', text: 'séance' },
        { id: 'e2', date: '2025-03-04', time: 610, kind: 'fait', text: 'courrier' },
      ],
      tasks: [
        // 00:30 on 4 March in Paris is 23:30 UTC on the 3rd
        { id: 't1', title: 'Devis', status: 'done', doneAt: '2025-03-03T23:30:00.000Z', projectId: '', due: '', estimate: null, note: '', createdAt: '2025-03-01T00:00:00.000Z' },
        { id: 't2', title: 'Vieux', status: 'done', doneAt: '2025-02-01T10:00:00.000Z', projectId: '', due: '', estimate: null, note: '', createdAt: '2025-01-01T00:00:00.000Z' },
      ],
    });
    const { d } = analyse(db, 'week', J(2025, 3, 6));
    assert.deepEqual(figures(d).map((f) => [f.value, f.sub]), [
      ['4h', '3 blocs'], ['2h', '2 jour(s) avec du temps posé'], ['1', '2 encore ouverts'], ['1', 'sur 7 jours'], ['1', 'sans jugement'],
    ]);
    assert.equal(analyse(db, 'day', J(2025, 3, 4)).d.tasksDone.length, 1, 'a task done at 00:30 counts on its own day');
    assert.equal(analyse(db, 'day', J(2025, 3, 3)).d.tasksDone.length, 0, 'and not on the day before');
    assert.equal(figures(analyse(db, 'day', J(2025, 3, 4)).d)[3].sub, 'ce jour');
  });

  test('category and project bars: shares of the time, largest first, fallbacks for dangling ids', () => {
    const db = rec({
      blocks: [
        { date: '2025-03-03', start: 540, end: 660, catId: 'travail', projectId: 'quillane' },
        { date: '2025-03-04', start: 540, end: 720, catId: 'sport', projectId: 'disparu' },
        { date: '2025-03-05', start: 60, end: 80, catId: 'effacee' },
      ],
    });
    db.blocks[2].end = 60; // dropped below: a block must end after it starts
    db.blocks.pop();
    const { d } = analyse(db, 'week', J(2025, 3, 3));
    assert.equal(texte(bars(d.byCat, d.minutes)), 'Sport 3h · 60% Travail 2h · 40%');
    assert.equal(texte(bars(d.byProject, d.minutes)), 'Sans projet 3h · 60% Quillane 2h · 40%');
    assert.match(bars(d.byCat, d.minutes), /width:100\.0%;background:#22c55e/, 'the largest row fills the track');
    assert.match(bars(d.byCat, d.minutes), /width:66\.7%;background:#3b82f6/);
    assert.match(analyse(db, 'week', J(2025, 3, 3)).texte, /La catégorie dominante est Sport avec 3h \(60 % du temps tracké\)\./);
    assert.doesNotMatch(analyse(db, 'week', J(2025, 3, 3)).texte, /Côté projets/, 'the largest project no longer exists');

    const orphelin = rec({ blocks: [{ date: '2025-03-03', start: 0, end: 30, catId: 'effacee' }, { date: '2025-03-03', start: 30, end: 60, catId: 'repas' }] });
    const o = analyse(orphelin, 'day', J(2025, 3, 3)).d;
    assert.equal(texte(bars(o.byCat, o.minutes)), 'Sans catégorie 30 min · 50% Repas 30 min · 50%', 'equal minutes keep the order met');
    assert.equal(texte(bars(o.byProject, o.minutes)), 'Rien sur la période.');
  });

  test('activity counters: title or category name, hours and block count, twelve at most', () => {
    const blocks = [
      { date: '2025-03-03', start: 0, end: 30, title: 'Lecture' },
      { date: '2025-03-04', start: 0, end: 30, title: 'Lecture', catId: 'perso' },
      { date: '2025-03-05', start: 0, end: 30, title: 'Lecture' },
      { date: '2025-03-05', start: 60, end: 180, title: '', catId: 'sport' },
    ];
    for (let i = 0; i < 14; i++) blocks.push({ date: '2025-03-06', start: 200 + i * 10, end: 205 + i * 10, title: `Petit ${i}` });
    const { d } = analyse(rec({ blocks }), 'week', J(2025, 3, 3));
    assert.equal(d.byActivity.length, 12);
    const h = activites(d.byActivity);
    assert.match(texte(h), /^Sport 2 h ×1 Lecture 1,5 h ×3 Petit 0 0,1 h ×1/);
    assert.match(h, /title="Lecture">Lecture<\/span><span class="rp-piste"><i style="width:75\.0%;background:#3b82f6"/, 'colour of the first block met');
    assert.doesNotMatch(h, /Petit 1[23]/, 'the smallest beyond twelve are left out');
  });
});

describe('occupation by hour and weekday', () => {
  test('5-minute steps from the start, the last partial step counting whole', () => {
    const db = rec({ blocks: [{ date: '2025-03-05', start: 590, end: 620 }, { date: '2025-03-05', start: 1437, end: 1440 }] });
    const { heat } = analyse(db, 'week', J(2025, 3, 5)).d;
    assert.equal(heat[2][9], 10);
    assert.equal(heat[2][10], 20);
    assert.equal(heat[2][23], 5);
    assert.equal(heat.flat().reduce((a, b) => a + b, 0), 35);
  });

  test('averaged over the days of the period that fall on each weekday', () => {
    // 30 days ending Monday 31 March: five Mondays (3, 10, 17, 24, 31), four Tuesdays
    const db = rec({ blocks: [{ date: '2025-03-10', start: 600, end: 660 }, { date: '2025-03-11', start: 600, end: 660 }] });
    const { heat } = analyse(db, '30', J(2025, 3, 31)).d;
    assert.equal(heat[0][10], 12);
    assert.equal(heat[1][10], 15);
    const h = heatHTML(heat, '#6ea8fe');
    assert.match(h, /title="lun 10h · 12 min en moyenne"/);
    assert.match(h, /style="background:rgba\(110,168,254,0\.9\)" title="mar 10h · 15 min en moyenne"/, 'the largest cell at full strength');
    assert.match(h, /style="background:rgba\(110,168,254,0\.744\)" title="lun 10h/);
    assert.equal((h.match(/class="hc"/g) || []).length, 168);
    assert.equal(texte(h.split('<span class="hj">')[0]), '0 3 6 9 12 15 18 21');
  });
});

describe('written report', () => {
  const trk = (over) => store.defaults().trackers.map((t) => ({ ...t, ...(over[t.id] || {}) }));
  test('sentences by case, in order', () => {
    for (const [nom, db, mode, cur, attendu] of [
      ['a day with only a weight', rec({ tlog: { '2025-03-03': { poids: 72.4 } } }), 'day', J(2025, 3, 3),
        'Aucun temps posé sur le lundi 3 mars, mais des suivis remplis.\n⚖️ Poids : 72,4 kg en moyenne.'],
      ['a day with only a missed entry', rec({ events: [{ id: 'e', date: '2025-03-03', time: 60, kind: 'manque', text: 'sport' }] }), 'day', J(2025, 3, 3),
        'Tu as noté 1 manqué(s) : sport.'],
      ['a counter with a reference', rec({ tlog: { '2025-03-03': { eau: 6 }, '2025-03-05': { eau: 9 } } }), 'week', J(2025, 3, 3),
        'Aucun temps posé sur la semaine du 3 mars, mais des suivis remplis.\n💧 Eau : 7,5 verres par jour en moyenne — repère fixé à 8 verres.'],
      ['ticks, a scale and a text, the latest text kept', rec({
        trackers: [...trk({}), { id: 'mot', name: 'Mot', emoji: '✍️', kind: 'texte', color: '#123456' }],
        tlog: { '2025-03-03': { sport: 1, humeur: 4, mot: 'calme' }, '2025-03-04': { humeur: 3, mot: 'vent' }, '2025-03-06': { sport: 1, humeur: 3 } },
      }), 'week', J(2025, 3, 3),
        'Aucun temps posé sur la semaine du 3 mars, mais des suivis remplis.\n🙂 Humeur moyenne de 3,3/5.\n🏃 Sport coché 2/7 jour(s).\n✍️ Mot : « vent » en dernier.'],
      ['an archived tracker is not described, but its values are not nothing', rec({
        trackers: trk({ poids: { archived: true } }), tlog: { '2025-03-03': { poids: 70 } },
      }), 'day', J(2025, 3, 3), 'Aucun temps posé sur le lundi 3 mars, mais des suivis remplis.'],
      ['a day of blocks and tasks', rec({
        blocks: [
          { date: '2025-03-03', start: 540, end: 660, catId: 'travail', projectId: 'quillane', done: true },
          { date: '2025-03-03', start: 700, end: 745, catId: 'sport' },
        ],
        tasks: ['Un', 'Deux', 'Trois', 'Quatre', 'Cinq'].map((title, i) => ({
          id: `t${i}`, title, status: 'done', doneAt: '2025-03-03T10:00:00.000Z', projectId: '', due: '', estimate: null, note: '', createdAt: '2025-03-01T00:00:00.000Z',
        })),
      }), 'day', J(2025, 3, 3),
        'Sur le lundi 3 mars, tu as tracké 2h45.\nLa catégorie dominante est Travail avec 2h (73 % du temps tracké).\nCôté projets, Quillane t\'a pris 2h.\n1 bloc(s) marqués faits, 1 encore ouverts.\n5 tâche(s) terminée(s) : Un, Deux, Trois, Quatre….'],
      ['a week of time over active days', rec({
        blocks: [{ date: '2025-03-03', start: 0, end: 200 }, { date: '2025-03-07', start: 0, end: 100 }],
        events: [1, 2, 3, 4, 5].map((i) => ({ id: `m${i}`, date: '2025-03-04', time: i, kind: 'manque', text: `m${i}` })),
      }), 'week', J(2025, 3, 3),
        'Sur la semaine du 3 mars, tu as tracké 5h réparties sur 2 jour(s) actifs, soit 2h30 par jour actif (43 min ramenées à la période entière).\n' +
        'La catégorie dominante est Travail avec 5h (100 % du temps tracké).\n0 bloc(s) marqués faits, 2 encore ouverts.\nTu as noté 5 manqué(s) : m1 · m2 · m3 · m4….'],
    ]) {
      assert.equal(analyse(db, mode, cur).texte, attendu, nom);
    }
  });

  test('bold parts are the values named, and they are dropped in the copy', () => {
    const db = rec({ blocks: [{ date: '2025-03-03', start: 0, end: 60 }, { date: '2025-03-04', start: 0, end: 60 }] });
    const p = bounds('week', J(2025, 3, 3), J(2025, 3, 3), db);
    const lines = narrative(db, p, collect(db, p));
    assert.deepEqual(lines[0].filter((x) => x.b).map((x) => x.t), ['2h', '1h', '17 min']);
    assert.deepEqual(lines[2].filter((x) => x.b).map((x) => x.t), ['2']);
    assert.doesNotMatch(texteRapport(lines), /<|\*/);
  });

  test('the mean leaves empty days out and reads text numbers', () => {
    assert.equal(moyenne([6, null, 9, null]), 7.5);
    assert.equal(moyenne(['72,4', '70.5', 'x', null]), 71.45);
    assert.equal(moyenne([null, null]), null);
  });
});

describe('tracker statistics', () => {
  test('a day cell tells its day, across a change of month and of summer time', () => {
    for (const [premier, rang, fait, attendu] of [
      ['2025-03-02', 0, false, '2025-03-02'],
      ['2025-03-02', 29, true, '2025-03-31 · fait'],
      ['2025-03-20', 12, false, '2025-04-01'],
      ['2024-12-31', 1, true, '2025-01-01 · fait'],
    ]) assert.equal(titreCase(/** @type {string} */ (premier), /** @type {number} */ (rang), /** @type {boolean} */ (fait)), attendu);
  });

  test('ticks one cell a day, the latest six texts, means with their unit and reference', () => {
    const tlog = {};
    for (let i = 1; i <= 30; i++) {
      const k = dkey(J(2025, 3, i + 1));
      tlog[k] = { mot: `jour ${i}` };
      if (i % 3 === 0) tlog[k].lecture = 1;
    }
    tlog['2025-03-30'].eau = 6;
    tlog['2025-03-31'].eau = 9;
    const db = rec({ tlog, trackers: [...store.defaults().trackers, { id: 'mot', name: '<Mot>', emoji: '✍️', kind: 'texte', color: '#123456' }] });
    const { d } = analyse(db, '30', J(2025, 3, 31));
    const h = suivisHTML(db, d.keys, (t) => t.color);
    const lecture = h.split('rp-check').pop();
    assert.equal((lecture.match(/<i[ >]/g) || []).length, 30);
    assert.equal((lecture.match(/<i class="on">/g) || []).length, 10);
    assert.match(lecture, /data-de="2025-03-02"/);
    assert.match(lecture, /10 jour\(s\)/);
    const mots = h.slice(h.indexOf('rp-texte'));
    assert.equal((mots.match(/rp-mmjj/g) || []).length, 6);
    assert.match(mots, /&lt;Mot&gt;/);
    assert.doesNotMatch(h, /<Mot>/, 'names are escaped');
    assert.match(texte(mots), /03-31 jour 30 03-30 jour 29/);
    assert.match(texte(h), /💧 Eau 2 relevé\(s\) 7,5 verres cible 8/);
    assert.match(h, /data-id="eau">.*?<svg class="spark"/, 'two readings draw a curve');
    assert.match(texte(h), /⚡ Énergie 0 relevé\(s\) Pas encore assez de points\. —/);
    assert.equal(suivisHTML(rec({ trackers: [] }), d.keys, () => '#000'), '<div class="empty">Aucun suivi configuré.</div>');
  });
});

describe('entries and calibration', () => {
  test('entries newest first, stored order among equals, forty at most', () => {
    const events = [
      { id: 'a', date: '2025-03-03', time: 600, kind: 'fait', text: 'premier' },
      { id: 'b', date: '2025-03-04', time: 60, kind: 'manque', text: 'second' },
      { id: 'c', date: '2025-03-03', time: 600, kind: 'note', text: 'même heure' },
      { id: 'd', date: '2025-03-03', time: 900, kind: 'video', text: '<b>vidéo</b>' },
    ];
    const h = entreesHTML(events);
    assert.equal(texte(h), '04/03 01:00 second 03/03 15:00 &lt;b&gt;vidéo&lt;/b&gt; 03/03 10:00 premier 03/03 10:00 même heure'.replace(/&lt;/g, '<').replace(/&gt;/g, '>'));
    assert.doesNotMatch(h, /<b>vidéo/);
    assert.deepEqual(h.match(/rp-disc \w+/g), ['rp-disc danger', 'rp-disc accent', 'rp-disc ok', 'rp-disc accent']);
    const beaucoup = Array.from({ length: 55 }, (_, i) => ({ id: `${i}`, date: '2025-03-03', time: i, kind: 'note', text: `n${i}` }));
    assert.equal((entreesHTML(beaucoup).match(/rp-ev/g) || []).length, 40);
    assert.equal(entreesHTML([]), '<div class="empty">Rien noté sur la période.</div>');
  });

  test('calibration rows and their fallbacks', () => {
    const t = (id, projectId, estimate, extra) => ({ id, title: id, status: 'done', projectId, estimate, due: '', note: '', createdAt: '2025-01-01T00:00:00.000Z', ...extra });
    const db = rec({
      tasks: [
        t('a', 'quillane', 1, { segments: [['2025-03-03T09:00:00.000Z', '2025-03-03T10:30:00.000Z']] }),
        t('b', '', 2, {}),
        t('c', 'disparu', 1, {}),
        t('d', 'quillane', null, { segments: [['2025-03-03T09:00:00.000Z', '2025-03-03T10:30:00.000Z']] }),
        t('e', 'quillane', 1, { status: 'todo', segments: [['2025-03-03T09:00:00.000Z', '2025-03-03T10:30:00.000Z']] }),
      ],
      blocks: [{ date: '2025-03-03', start: 0, end: 180, taskId: 'b' }, { date: '2025-03-04', start: 0, end: 30, taskId: 'c' }],
    });
    store.load(store.memoryStorage({ [store.KEY]: JSON.stringify(db) }));
    const rows = store.calibration();
    assert.deepEqual(rows.map((r) => [r.projectId, r.estime, r.reel, r.n, r.coef]),
      [['quillane', 60, 90, 1, 1.5], [null, 120, 180, 1, 1.5], ['disparu', 60, 30, 1, 0.5]]);
    assert.equal(texte(calibrationHTML(db, rows)),
      'Quillane 1h30 pour 1h estimées ×1,50 1 tâche(s) Sans projet 3h pour 2h estimées ×1,50 1 tâche(s) Sans projet 30 min pour 1h estimées ×0,50 1 tâche(s) ' +
      'Multiplie tes estimations par ce coefficient et elles tomberont juste. Il se collecte tout seul, tâche après tâche.');
    assert.match(calibrationHTML(db, []), /Il faut des tâches terminées ayant à la fois une estimation et des blocs rattachés\. Le bouton ⏱ d'une tâche crée ce lien\./);
  });
});

describe('nothing is scored', () => {
  test('no rate, streak, grade or completion share on any period of a year of use', () => {
    const now = J(2025, 3, 31);
    const db = generate(1, { end: now });
    store.load(store.memoryStorage({ [store.KEY]: JSON.stringify(db) }));
    const calibrage = store.calibration();
    for (const mode of ['day', 'week', '30', '90', 'all']) {
      const p = bounds(mode, now, now, db);
      const d = collect(db, p);
      const tout = [
        texteRapport(narrative(db, p, d)), ...figures(d).flatMap((f) => [f.label, f.value, f.sub]),
        texte(bars(d.byCat, d.minutes)), texte(bars(d.byProject, d.minutes)), texte(activites(d.byActivity)),
        texte(suivisHTML(db, d.keys, (t) => t.color)), texte(entreesHTML(d.dernieres)), texte(calibrationHTML(db, calibrage)),
      ].join('\n');
      assert.ok(d.minutes > 0, mode);
      assert.doesNotMatch(tout, /taux|série|streak|d'affilée|consécuti|bravo|félicit|score|note :|objectif atteint|réussi|complét/i, mode);
      // The only percentages are shares of the period's time.
      const pourcents = tout.match(/[^\n]{0,20}\d+ ?%[^\n]{0,22}/g) || [];
      assert.ok(pourcents.length > 0, mode);
      for (const x of pourcents) assert.match(x, /\d+h?\d* ?(min)? · \d+%|\(\d+ % du temps tracké\)/, `${mode}: ${x}`);
    }
  });
});
