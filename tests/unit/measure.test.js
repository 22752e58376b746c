process.env.TZ = 'Europe/Paris';

import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { dkey, addDays } from '../../.publication/app/util.js';
import {
  PERIODES, lecture, nf, signe, unite, serie, premierJour, lissage, tendance, chiffres,
  echelle, indicesDates, chartSVG, indexPointe, lectureProche, openMeasure, TROP_PEU,
} from '../../.publication/app/measure.js';

const FIN = new Date(2025, 2, 31); // 31 March 2025, local midnight; the clocks moved on the 30th

/** Loads a record whose tlog holds `log` (day offset from FIN → value) for tracker `id`. */
function avec(id, log, extra = {}) {
  const rec = store.defaults();
  for (const [j, v] of Object.entries(log)) {
    const k = dkey(addDays(FIN, Number(j)));
    (rec.tlog[k] ||= {})[id] = v;
  }
  Object.assign(rec.tlog, extra);
  store.load(store.memoryStorage({ [store.KEY]: JSON.stringify(rec) }));
  return store.tracker(id);
}

/** Points from a list of values (null for a day without reading), keys from FIN backwards. */
const pts = (vals) => vals.map((v, i) => ({ k: dkey(addDays(FIN, i - vals.length + 1)), v }));

const count = (s, re) => (s.match(re) || []).length;

beforeEach(() => store.load(store.memoryStorage()));

describe('number forms', () => {
  test('nf: decimal comma, halves up, a dash for what is missing', () => {
    for (const [v, dec, out] of [
      [72.4, 1, '72,4'], [72.45, 1, '72,5'], [72.449, 1, '72,4'], [1.005, 2, '1,01'], [-1.25, 1, '-1,2'],
      [70, 1, '70,0'], [0, 2, '0,00'], [-0.04, 1, '0,0'], [4, 0, '4'], [1234.5, 1, '1234,5'],
      [null, 1, '—'], [undefined, 1, '—'], [NaN, 1, '—'], [Infinity, 2, '—'],
    ]) assert.equal(nf(v, dec), out, `nf(${v}, ${dec})`);
    assert.equal(nf(3.14159), '3,1', 'one decimal by default');
  });

  test('signe: a plus before what grows, two decimals', () => {
    for (const [v, out] of [[0.35, '+0,35'], [-1.2, '-1,20'], [0, '0,00'], [0.001, '0,00'], [-0.001, '0,00'], [12, '+12,00'], [null, '—']]) {
      assert.equal(signe(v), out, `signe(${v})`);
    }
  });

  test('readings: numbers and plain numeric texts only', () => {
    for (const [v, out] of [[72.5, 72.5], [0, 0], ['72.5', 72.5], [' 3 ', 3], ['', null], ['  ', null], ['72,5', null], ['bien', null], [NaN, null], [true, null], [null, null], [undefined, null]]) {
      assert.equal(lecture(v), out, `lecture(${JSON.stringify(v)})`);
    }
  });

  test('unit shown: /5 for a score, the unit, or nothing', () => {
    const rec = store.defaults();
    const by = (id) => rec.trackers.find((t) => t.id === id);
    assert.equal(unite(by('humeur')), '/5');
    assert.equal(unite(by('poids')), 'kg');
    assert.equal(unite({ ...by('eau'), unit: undefined }), '');
  });
});

describe('series', () => {
  test('fixed periods end on the last day and count calendar days across the clock change', () => {
    const t = avec('poids', { 0: 72, '-1': 72.4, '-29': 71 });
    for (const { d } of PERIODES.filter((p) => p.d)) {
      const s = serie(t, d, FIN);
      assert.equal(s.length, d);
      assert.equal(s.at(-1).k, '2025-03-31');
      assert.equal(new Set(s.map((p) => p.k)).size, d, 'one point per day');
    }
    const s = serie(t, 30, FIN);
    assert.equal(s[0].k, '2025-03-02');
    assert.deepEqual([s[0].v, s[28].v, s[29].v], [71, 72.4, 72]);
    assert.equal(s.filter((p) => p.v !== null).length, 3);
  });

  test('"Tout" starts at the earliest reading of this tracker, whatever the other keys hold', () => {
    const t = avec('poids', { '-199': 80, '-3': 75, 5: 70 }, {
      'pas-une-date': { poids: 1 }, '2020-01-01': { eau: 3 }, '2021-06-01': { poids: 'illisible' },
    });
    assert.equal(premierJour('poids'), dkey(addDays(FIN, -199)));
    const s = serie(t, 0, FIN);
    assert.equal(s.length, 200, 'a reading 199 days before today gives 200 points');
    assert.equal(s.at(-1).k, '2025-03-31', 'a reading in the future is not drawn');
    assert.equal(indicesDates(s.length).length, 5);
  });

  test('"Tout" without any reading, or with readings only in the future, is the single day of today', () => {
    for (const log of [{}, { 3: 70 }]) {
      const t = avec('poids', log);
      assert.deepEqual(serie(t, 0, FIN), [{ k: '2025-03-31', v: null }]);
    }
  });
});

describe('moving average', () => {
  const cases = [
    ['every day: the mean of the last seven, fewer at the start',
      [1, 2, 3, 4, 5, 6, 7, 8, 9], 7, [1, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6]],
    ['a day without reading is left out, never counted as zero',
      [10, null, 20], 7, [10, 10, 15]],
    ['it carries over a gap of six days',
      [70, null, null, null, null, null, null, 72], 7, [70, 70, 70, 70, 70, 70, 70, 72]],
    ['and stops over a gap of seven',
      [70, null, null, null, null, null, null, null, 72], 7, [70, 70, 70, 70, 70, 70, 70, null, 72]],
    ['nothing before the first reading',
      [null, null, 5], 7, [null, null, 5]],
    ['another window length',
      [3, 6, 9, 12], 2, [3, 4.5, 7.5, 10.5]],
  ];
  for (const [name, vals, n, out] of cases) {
    test(name, () => assert.deepEqual(lissage(pts(vals), n), out));
  }
});

describe('trend per week', () => {
  const line = (a, b, n) => Array.from({ length: n }, (_, x) => a * x + b);
  const cases = [
    ['a straight line rising 0.1 a day gives +0.7 a week', line(0.1, 70, 10), 7, 0.7],
    ['the same line over 30 days', line(0.1, 70, 40), 30, 0.7],
    ['gaps keep each reading at its own day', [70, null, null, 70.3, null, 70.5, 70.6], 7, 0.7],
    ['three readings: 1, 2, 4', [1, 2, 4], 7, 10.5],
    ['a flat series', [5, 5, 5, 5], 7, 0],
    ['falling', line(-0.2, 80, 14), 7, -1.4],
    ['only the last days count', [...line(1, 0, 20), 50, null, null, null, null, 50, 50], 7, 0],
    ['two readings are not a trend', [70, null, 71], 7, null],
    ['readings outside the slice do not count', [70, 71, 72, null, null, null, null, null, null, 73], 7, null],
    ['no reading', [null, null, null], 30, null],
  ];
  for (const [name, vals, days, out] of cases) {
    test(name, () => {
      const r = tendance(pts(vals), days);
      if (out === null) assert.equal(r, null);
      else assert.ok(Math.abs(r - out) < 1e-9, `${r} ≠ ${out}`);
    });
  }
});

describe('figures', () => {
  test('one reading: the difference is zero on one reading, no trend', () => {
    const f = chiffres(pts([null, null, 72]), 'kg');
    assert.deepEqual(f.map((x) => x.label), ['Dernier relevé', 'Depuis le début', 'Tendance 7 jours', 'Tendance 30 jours', 'Moyenne', 'Amplitude']);
    assert.deepEqual(f.map((x) => x.valeur), ['72,0 kg', '0,00 kg', '—', '—', '72,0 kg', '72,0 – 72,0']);
    assert.deepEqual(f.map((x) => x.sous), ['31 mars', 'sur 1 relevé(s)', 'par semaine', 'par semaine', 'sur la période', 'kg']);
  });

  test('a score carries /5, a counter without unit carries nothing', () => {
    assert.deepEqual(chiffres(pts([3, 4, 5, 4]), '/5').map((x) => x.valeur),
      ['4,0 /5', '+1,00 /5', '+2,80 /5', '+2,80 /5', '4,0 /5', '3,0 – 5,0']);
    assert.deepEqual(chiffres(pts([2, 3]), '').map((x) => x.valeur), ['3,0', '+1,00', '—', '—', '2,5', '2,0 – 3,0']);
  });

  test('no reading at all', () => {
    const f = chiffres(pts([null, null]), 'kg');
    assert.deepEqual(f.map((x) => x.valeur), ['—', '—', '—', '—', '—', '—']);
    assert.deepEqual(f.map((x) => x.sous), ['', 'sur 0 relevé(s)', 'par semaine', 'par semaine', 'sur la période', 'kg']);
  });

  test('the last reading is the latest day, not the largest value, and the date is written in full', () => {
    const f = chiffres([{ k: '2025-03-02', v: 80 }, { k: '2025-03-03', v: 75.25 }, { k: '2025-03-04', v: null }], 'kg');
    assert.equal(f[0].valeur, '75,3 kg');
    assert.equal(f[0].sous, '3 mars');
    assert.equal(f[1].valeur, '-4,75 kg');
  });
});

describe('chart', () => {
  /** A weight on some days of the last n: offsets from the start of the series. */
  const weight = (n, days) => {
    const vals = Array(n).fill(null);
    days.forEach((d, i) => { vals[d] = 70 + (i % 3) * 0.4; });
    return pts(vals);
  };
  const draw = (p, u = 'kg') => {
    const m = lissage(p);
    return chartSVG(p, m, u, echelle(p, m));
  };
  const pathOf = (svg, cls) => new RegExp(`class="${cls}" d="([^"]*)"`).exec(svg)[1];

  test('fewer than two readings: a sentence instead of a chart', () => {
    for (const vals of [[null, null], [null, 72, null], []]) {
      const s = draw(pts(vals));
      assert.ok(s.includes(TROP_PEU) && !s.includes('<svg'), JSON.stringify(vals));
    }
  });

  test('ten readings over ninety days: the raw line breaks at each gap, the average only beyond six days', () => {
    // runs of readings: [0,1,2] [10] [12,13] [30,31] [80,81]
    const p = weight(90, [0, 1, 2, 10, 12, 13, 30, 31, 80, 81]);
    const s = draw(p);
    assert.equal(count(pathOf(s, 'raw'), /M/g), 5);
    assert.equal(count(pathOf(s, 'raw'), /L/g), 5);
    // average: 0..8 from the first run, 10..19 (12→13 bridges 10), 30..37, 80..87
    assert.equal(count(pathOf(s, 'avg'), /M/g), 4);
    assert.equal(count(s, /class="dot"/g), 0, 'no dots on 90 points');
    assert.match(s, /aria-label="Évolution, 90 jours"/);
  });

  test('dots on a series of 45 points or fewer, one per reading', () => {
    assert.equal(count(draw(weight(30, [0, 4, 5, 20, 29])), /class="dot"/g), 5);
    assert.equal(count(draw(weight(45, [0, 44])), /class="dot"/g), 2);
    assert.equal(count(draw(weight(46, [0, 45])), /class="dot"/g), 0);
  });

  test('one vertical range for both series, widened by 12 %, or around a flat line', () => {
    const flat = pts([70, 70, 70]);
    const e = echelle(flat, lissage(flat));
    assert.ok(Math.abs(e.lo - 68.6) < 1e-9 && Math.abs(e.hi - 71.4) < 1e-9);
    const zero = pts([0, 0]);
    const z = echelle(zero, lissage(zero));
    assert.deepEqual([z.lo, z.hi], [-0.5, 0.5]);
    const p = pts([60, 80, null, 70]);
    const m = lissage(p);
    const w = echelle(p, m);
    assert.ok(Math.abs(w.lo - 57.6) < 1e-9 && Math.abs(w.hi - 82.4) < 1e-9);
    assert.deepEqual([w.x(0), w.x(3), w.y(w.lo), w.y(w.hi)], [52, 702, 250, 18]);
    const labels = [...draw(flat).matchAll(/<text class="ax" x="44"[^>]*>([^<]*)</g)].map((r) => r[1]);
    assert.deepEqual(labels, ['68,6', '69,3', '70,0', '70,7', '71,4']);
  });

  test('date labels: five for every fixed period, on their days', () => {
    assert.deepEqual(indicesDates(30), [0, 7, 14, 21, 28]);
    for (const { d } of PERIODES.filter((x) => x.d)) assert.equal(indicesDates(d).length, 5, `${d} days`);
    for (const [n, k] of [[2, 2], [5, 5], [6, 6], [8, 8], [9, 5], [11, 6], [16, 6], [17, 5], [1826, 5]]) {
      assert.equal(indicesDates(n).length, k, `${n} points`);
    }
    const texts = [...draw(weight(30, [0, 29])).matchAll(/y="271"[^>]*>([^<]*)</g)].map((r) => r[1]);
    assert.deepEqual(texts, ['2 mars', '9 mars', '16 mars', '23 mars', '30 mars']);
  });

  test('the last reading is labelled, leaning left near the right edge', () => {
    const near = draw(weight(30, [0, 10, 28]));
    assert.match(near, /<text class="dl" x="[\d.]+" y="[\d.]+" text-anchor="end">70,8 kg</);
    const far = draw(weight(30, [0, 10, 20]));
    assert.match(far, /<text class="dl" x="[\d.]+" y="[\d.]+" text-anchor="start">70,8 kg</);
    const edge = draw(pts([70, 71]));
    assert.match(edge, /<text class="dl" x="702\.0"/, 'never past the right margin');
    assert.match(draw(pts([3, 4]), '/5'), />4,0 \/5</);
    assert.match(draw(pts([3, 4]), '<i>'), />4,0 &lt;i&gt;</, 'the unit is escaped');
  });
});

describe('pointing', () => {
  test('the day under the pointer, halfway counting for the earlier day, within the series', () => {
    // 11 points: one day every 65 units from x 52
    for (const [px, i] of [[52, 0], [0, 0], [702, 10], [900, 10], [117, 1], [84.5, 0], [84.6, 1], [149, 1], [150, 2]]) {
      assert.equal(indexPointe(px, 11), i, `x ${px}`);
    }
    assert.equal(indexPointe(400, 1), 0);
  });

  test('the nearest reading, the earlier on a tie, none without readings', () => {
    const p = pts([null, 5, null, null, 7, null, null, null]);
    for (const [i, j] of [[0, 1], [1, 1], [2, 1], [3, 4], [4, 4], [7, 4]]) assert.equal(lectureProche(p, i), j, `index ${i}`);
    assert.equal(lectureProche(pts([5, null, 7]), 1), 0, 'exactly between two readings: the earlier day');
    assert.equal(lectureProche(pts([null, null]), 1), -1);
  });
});

test('a measure screen asked for an unknown tracker does nothing', () => {
  // Node has no document: opening anything would throw.
  assert.equal(openMeasure('inconnu'), undefined);
});
