import { test, describe, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  uid, pad, esc, dkey, parseKey, addDays, startOfWeek, longDate, shortDate,
  hhmm, dur, hours, rgba, sparkline, nowMin, nowSec, today, todayKey,
  jourEtMois, lireHeure, couleurSure, genreEntree, GENRES_ENTREE, couleurChamp, nombreFr,
} from '../../.publication/app/util.js';

describe('identifiers and escaping', () => {
  test('uid gives 8 base-36 characters, different each time', () => {
    const seen = new Set();
    for (let i = 0; i < 500; i++) {
      const id = uid();
      assert.match(id, /^[0-9a-z]{8}$/);
      seen.add(id);
    }
    assert.equal(seen.size, 500);
  });

  test('pad', () => {
    assert.deepEqual([0, 7, 12, 123].map(pad), ['00', '07', '12', '123']);
  });

  test('esc', () => {
    for (const [input, out] of [
      [null, ''],
      [undefined, ''],
      [0, '0'],
      ['a "b" <c> & d\'e', 'a &quot;b&quot; &lt;c&gt; &amp; d\'e'],
      ['&amp;', '&amp;amp;'],
    ]) assert.equal(esc(input), out);
  });
});

describe('dates', () => {
  test('day keys round-trip and sort as text', () => {
    assert.equal(dkey(new Date(2025, 0, 9, 15, 30)), '2025-01-09');
    const m = parseKey('2025-01-09');
    assert.deepEqual([m.getFullYear(), m.getMonth(), m.getDate(), m.getHours(), m.getMinutes()], [2025, 0, 9, 0, 0]);
    for (let d = new Date(2023, 11, 25); d < new Date(2025, 1, 3); d = addDays(d, 1)) {
      assert.equal(dkey(parseKey(dkey(d))), dkey(d));
      assert.ok(dkey(d) < dkey(addDays(d, 1)));
    }
  });

  test('startOfWeek is the Monday', () => {
    for (const [day, monday] of [
      ['2025-03-09', '2025-03-03'], // Sunday
      ['2025-03-03', '2025-03-03'], // Monday
      ['2025-03-05', '2025-03-03'],
      ['2026-01-01', '2025-12-29'], // across the new year
    ]) assert.equal(dkey(startOfWeek(parseKey(day))), monday);
  });

  test('addDays keeps the local time of day across daylight-saving changes', () => {
    // Paris changes on the last Sundays of March and October.
    const before = new Date(2025, 2, 29, 9, 30);
    const after = addDays(before, 2);
    assert.equal(dkey(after), '2025-03-31');
    assert.deepEqual([after.getHours(), after.getMinutes()], [9, 30]);
    const back = addDays(new Date(2025, 9, 27, 0, 0), -2);
    assert.equal(dkey(back), '2025-10-25');
    assert.equal(back.getHours(), 0);
    assert.equal(dkey(addDays(parseKey('2025-03-30'), 1)), '2025-03-31');
    assert.equal(before.getDate(), 29, 'input untouched');
  });

  test('long and short French dates agree with the platform fr-FR forms over every month and weekday', () => {
    const long = new Intl.DateTimeFormat('fr-FR', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
    const short = new Intl.DateTimeFormat('fr-FR', { day: 'numeric', month: 'short' });
    for (let d = new Date(2024, 0, 1); d < new Date(2025, 0, 15); d = addDays(d, 1)) {
      assert.equal(longDate(d), long.format(d).toLowerCase());
      assert.equal(shortDate(d), short.format(d));
    }
    assert.equal(longDate(new Date(2025, 2, 3)), 'lundi 3 mars 2025');
    assert.equal(shortDate(new Date(2025, 0, 12)), '12 janv.');
  });

  test('clock readers', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: new Date(2025, 5, 14, 13, 7, 42).getTime() });
    assert.equal(nowMin(), 13 * 60 + 7);
    assert.equal(nowSec(), 13 * 3600 + 7 * 60 + 42);
    assert.equal(todayKey(), '2025-06-14');
    assert.equal(today().getTime(), new Date(2025, 5, 14).getTime());
  });
});

describe('text forms', () => {
  test('hhmm', () => {
    for (const [m, s] of [[0, '00:00'], [75, '01:15'], [1439, '23:59'], [1440, '24:00'], [1500, '25:00']]) assert.equal(hhmm(m), s);
  });

  test('dur', () => {
    for (const [m, s] of [[0, '0 min'], [45, '45 min'], [59.5, '1h'], [60, '1h'], [61, '1h01'], [65, '1h05'], [120, '2h'], [605, '10h05'], [0.4, '0 min']]) {
      assert.equal(dur(m), s, `dur(${m})`);
    }
  });

  test('hours', () => {
    for (const [m, s] of [[0, '0 h'], [60, '1 h'], [120, '2 h'], [90, '1,5 h'], [100, '1,7 h'], [15, '0,3 h'], [45, '0,8 h'], [135, '2,3 h'], [3, '0,1 h'], [2, '0,0 h']]) {
      assert.equal(hours(m), s, `hours(${m})`);
    }
  });

  test('a number as it was written, with a decimal comma and nothing rounded', () => {
    for (const [v, s] of [[8, '8'], [7.5, '7,5'], [72.45, '72,45'], [-0.25, '-0,25'], [0, '0'], ['7.5', '7,5'], ['7,5', '7,5'], [1e21, '1e+21']]) {
      assert.equal(nombreFr(v), s, `nombreFr(${v})`);
    }
  });
});

describe('colours', () => {
  test('rgba', () => {
    for (const [c, a, s] of [
      ['#abc', 0.5, 'rgba(170,187,204,0.5)'],
      ['aabbcc', 1, 'rgba(170,187,204,1)'],
      ['#3b82f6', 0.17, 'rgba(59,130,246,0.17)'],
      ['', 0.13, 'rgba(102,102,102,0.13)'],
      [undefined, 0.2, 'rgba(102,102,102,0.2)'],
      ['#zzzzzz', 1, 'rgba(0,0,0,1)'],
      ['tomato', 1, 'rgba(0,0,0,1)'],
    ]) assert.equal(rgba(c, a), s);
  });

  test('the value of a colour input: "#rrggbb" in lower case, "#rgb" expanded, the fallback for anything else', () => {
    for (const [c, s] of [
      ['#3b82f6', '#3b82f6'],
      ['#FFC700', '#ffc700'],
      [' #abc ', '#aabbcc'],
      ['#ABC', '#aabbcc'],
      ['abc123', 'repli'],
      ['#abcd', 'repli'],
      ['#aabbccdd', 'repli'],
      ['#zzzzzz', 'repli'],
      ['red', 'repli'],
      ['#fff;background:url(x)', 'repli'],
      ['', 'repli'],
      [null, 'repli'],
      [undefined, 'repli'],
      [0xabcdef, 'repli'],
    ]) assert.equal(couleurChamp(c, 'repli'), s, String(c));
    assert.equal(couleurChamp('nope', null), null);
  });
});

describe('sparkline', () => {
  const EMPTY = '<div class="empty">Pas encore assez de points.</div>';

  test('fewer than two valid values give the empty line', () => {
    for (const v of [[], [3], [null, 3], [NaN, 2, null]]) assert.equal(sparkline(v, '#f00'), EMPTY);
  });

  test('gaps keep their room in x and the line crosses them', () => {
    const svg = sparkline([1, null, 3], '#ff0000', 260, 44);
    assert.match(svg, /^<svg class="spark" viewBox="0 0 260 44" preserveAspectRatio="none">/);
    // min 1 → y = 40; max 3 → y = 44 - 4 - 34 = 6
    assert.match(svg, /<path d="M0\.0,40\.0 L260\.0,6\.0" fill="none" stroke="#ff0000" stroke-width="2"/);
    assert.match(svg, /<path d="M0\.0,44 L0\.0,40\.0 L260\.0,6\.0 L260\.0,44 Z" fill="rgba\(255,0,0,0\.13\)"/);
    assert.match(svg, /<circle cx="260\.0" cy="6\.0" r="3" fill="#ff0000"\/><\/svg>$/);
    assert.match(svg, /vector-effect="non-scaling-stroke"/);
  });

  test('a flat series sits on the bottom line', () => {
    const svg = sparkline([5, 5, 5], '#000', 100, 20);
    assert.match(svg, /d="M0\.0,16\.0 L50\.0,16\.0 L100\.0,16\.0"/);
  });
});

describe('toast', () => {
  test('a second message replaces the first and stays 2.2 s from its own start', async () => {
    const classes = new Set();
    const el = { textContent: '', closest: () => null, classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) } };
    globalThis.document = /** @type {any} */ ({ getElementById: (id) => (id === 'toast' ? el : null), body: { append() {} } });
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const { toast } = await import('../../.publication/app/util.js');
      toast('Bloc supprimé');
      mock.timers.tick(1000);
      toast('Fichier invalide');
      assert.equal(el.textContent, 'Fichier invalide');
      mock.timers.tick(2100);
      assert.ok(classes.has('on'), 'still shown 2.1 s after the second message');
      mock.timers.tick(100);
      assert.ok(!classes.has('on'));
    } finally {
      mock.timers.reset();
      delete globalThis.document;
    }
  });
});

describe('record rules shared by every view', () => {
  test('colours from the record reach markup only as hex colours, spaces around ignored', () => {
    const cas = [
      ['#3b82f6', '#3b82f6'], ['#ABC', '#ABC'], [' #abc ', '#abc'], ['\t#3b82f6\n', '#3b82f6'], ['#abcd', '#abcd'], ['#3b82f6cc', '#3b82f6cc'],
      ['#ab', null], ['#abcde', null], ['#abcdefa', null], ['#abcdefabc', null], ['3b82f6', null], ['#ggg', null], ['red', null], ['', null],
      ['#3b82f6;background-image:url(http://kavelo.test/x)', null], ['#abc url(x)', null], ['#abc\n;x:y', null],
      ['var(--accent)', null], [null, null], [undefined, null], [12, null], [['#abc'], null], [{ toString: () => '#abc' }, null],
    ];
    for (const [c, attendu] of cas) {
      assert.equal(couleurSure(c), attendu ?? '#64748b', JSON.stringify(c));
      assert.equal(couleurSure(c, ''), attendu ?? '', `${JSON.stringify(c)} with an empty fallback`);
    }
  });

  test('entry kinds: one table of words and colours; any other kind, even one named like a property, is a note', () => {
    assert.deepEqual(['fait', 'manque', 'note', 'video'].map((k) => [genreEntree(k).mot, genreEntree(k).couleur]), [
      ['fait', 'var(--ok)'], ['manqué', 'var(--danger)'], ['note', 'var(--accent)'], ['vidéo', '#e34948'],
    ]);
    for (const k of ['autre', 'constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf', '', null, undefined, 3]) {
      assert.equal(genreEntree(k), GENRES_ENTREE.note, String(k));
    }
    assert.ok(Object.isFrozen(GENRES_ENTREE) && Object.isFrozen(GENRES_ENTREE.fait));
  });

  test('the French day and month, and the long date built on it', () => {
    assert.equal(jourEtMois(new Date(2025, 2, 3)), 'lundi 3 mars');
    assert.equal(jourEtMois(new Date(2026, 11, 31, 23, 59)), 'jeudi 31 décembre');
    assert.equal(jourEtMois(new Date(2026, 7, 1)), 'samedi 1 août');
    assert.equal(longDate(new Date(2026, 7, 1)), 'samedi 1 août 2026');
  });

  test('times of day: the forms a person types, and what is not a time', () => {
    const cas = [
      ['09:30', 570], ['9:30', 570], ['9h30', 570], ['9H30', 570], ['9h', 540], ['9', 540], ['0930', 570], ['930', 570], [' 7 h 05 ', 425],
      ['00:00', 0], ['24:00', 1440], ['24', 1440], ['23.45', 1425],
      ['24:01', null], ['25:00', null], ['9:60', null], ['midi', null], ['', null], ['9:5', null], ['-1', null], ['12345', null],
      [null, null], [undefined, null], [930, 570],
    ];
    for (const [t, m] of cas) assert.equal(lireHeure(t), m, String(t));
  });

  test('a sparkline never writes a colour it was not sure of', () => {
    const svg = sparkline([1, 2], '#f00" onload="x');
    assert.doesNotMatch(svg, /onload/);
    assert.match(svg, /stroke="currentColor"/);
  });
});
