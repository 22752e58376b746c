// The day bar's geometry and texts, without a page.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { modeleBarre, texteMeta, minuteAuClic, defilementPour } from '../../.publication/app/daybar.js';

const AUJ = '2026-06-03';
const CATS = { travail: { id: 'travail', name: 'Travail', color: '#3b82f6' }, sport: { id: 'sport', name: 'Sport', color: '#22c55e' } };
const categorie = (/** @type {string} */ id) => CATS[id] || { id: '?', name: 'Sans catégorie', color: '#64748b' };
/** @returns {any} */
const bloc = (start, end, o = {}) => ({ id: `b${start}`, date: AUJ, start, end, catId: 'travail', title: '', done: false, ...o });

/** The bar of a day; by default today at 10:00, shown from 00:00 to 24:00, nothing planned. */
const barre = (o = {}) => modeleBarre({ cle: AUJ, aujourdhui: AUJ, minute: 600, dayStart: 0, dayEnd: 24, date: new Date(2026, 5, 3), blocs: [], categorie, ...o });
const gras = (m) => m.meta.filter((x) => x.b).map((x) => x.t);
const arrondi = (x) => Math.round(x * 100) / 100;

describe('summary line', () => {
  const troisHeures = [bloc(480, 540), bloc(600, 720)];
  const cas = [
    ['live, something planned', { blocs: troisHeures }, 'Il est 10:00 · 10h écoulées, 14h devant toi · 3h de posé', ['10:00', '10h', '14h', '3h']],
    ['live, nothing planned', { minute: 605, dayStart: 6, dayEnd: 22 }, 'Il est 10:05 · 4h05 écoulées, 11h55 devant toi · rien de posé', ['10:05', '4h05', '11h55']],
    ['live at the very start', { minute: 360, dayStart: 6 }, 'Il est 06:00 · 0 min écoulées, 18h devant toi · rien de posé', ['06:00', '0 min', '18h']],
    ['today before the hours shown', { minute: 120, dayStart: 6 }, 'Il est 02:00 · la journée affichée commence à 06:00 · rien de posé', ['02:00', '06:00']],
    ['today before the hours shown, something planned', { minute: 120, dayStart: 6, blocs: troisHeures }, 'Il est 02:00 · la journée affichée commence à 06:00 · 3h de posé', ['02:00', '06:00', '3h']],
    ['today after the hours shown, nothing planned: nothing after', { minute: 1380, dayEnd: 22 }, "Il est 23:00 · la journée affichée s'arrête à 22:00", ['23:00', '22:00']],
    ['today after the hours shown, something planned', { minute: 1380, dayEnd: 22, blocs: troisHeures }, "Il est 23:00 · la journée affichée s'arrête à 22:00 · 3h de posé", ['23:00', '22:00', '3h']],
    ['a past day', { cle: '2026-06-02', blocs: [bloc(0, 360)] }, '6h sur 24h · 25 % de la journée', ['6h', '25 %']],
    ['a day over-planned beyond 100 %', { cle: '2026-06-10', dayStart: 8, dayEnd: 12, blocs: [bloc(0, 300)] }, '5h sur 4h · 125 % de la journée', ['5h', '125 %']],
    ['a rounded share', { cle: '2026-06-10', blocs: [bloc(0, 100)] }, '1h40 sur 24h · 7 % de la journée', ['1h40', '7 %']],
    ['a future day with nothing planned', { cle: '2026-06-04' }, 'journée vide', []],
  ];
  for (const [nom, o, texte, b] of cas) {
    test(nom, () => {
      const m = barre(o);
      assert.equal(texteMeta(m.meta), texte);
      assert.deepEqual(gras(m), b);
    });
  }
});

describe('title, now marker and elapsed time', () => {
  test("today is \"Aujourd'hui\", another day its date without the year", () => {
    assert.equal(barre().titre, "Aujourd'hui");
    assert.equal(barre({ cle: '2025-03-03', date: new Date(2025, 2, 3) }).titre, 'lundi 3 mars');
  });

  const cas = [
    ['10:00 on a 24-hour day', {}, true, 41.67],
    ['at the last minute shown', { minute: 1320, dayEnd: 22 }, true, 100],
    ['at the first minute shown', { minute: 360, dayStart: 6 }, true, 0],
    ['before the hours shown', { minute: 120, dayStart: 6 }, false, null],
    ['after the hours shown', { minute: 1380, dayEnd: 22 }, false, null],
    ['another day', { cle: '2026-06-02' }, false, null],
  ];
  for (const [nom, o, live, pos] of cas) {
    test(nom, () => {
      const m = barre(o);
      assert.equal(m.live, live);
      assert.equal(m.maintenant === null ? null : arrondi(m.maintenant), pos);
    });
  }
});

describe('segments', () => {
  test('clipped to the hours shown; wholly outside, none, though its time still counts', () => {
    const m = barre({ dayStart: 6, minute: 480, blocs: [bloc(240, 300), bloc(300, 420), bloc(1200, 1440)] });
    assert.deepEqual(m.segments.map((s) => [s.id, arrondi(s.left), arrondi(s.width)]), [['b300', 0, 5.56], ['b1200', 77.78, 22.22]]);
    assert.match(texteMeta(m.meta), / · 7h de posé$/);
  });

  test('colour and tooltip', () => {
    const [a, b, c] = barre({ blocs: [bloc(540, 600, { title: 'Code <i>' }), bloc(600, 615, { catId: 'sport' }), bloc(700, 710, { catId: 'efface' })] }).segments;
    assert.deepEqual([a.couleur, a.titre], ['#3b82f6', 'Code <i> · 09:00–10:00']);
    assert.deepEqual([b.couleur, b.titre], ['#22c55e', 'Sport · 10:00–10:15']);
    assert.deepEqual([c.couleur, c.titre], ['#64748b', 'Sans catégorie · 11:40–11:50']);
  });

  // Blocks: ended at 09:00 (not done), done and still to come, still to come, running at 10:00.
  const blocs = [bloc(480, 540), bloc(720, 780, { done: true }), bloc(840, 900), bloc(570, 630)];
  const cas = [
    ['live: ended or done are finished', {}, [true, true, false, false]],
    ['a past day: all finished', { cle: '2026-06-02' }, [true, true, true, true]],
    ['a future day: only the done one', { cle: '2026-06-04' }, [false, true, false, false]],
    ['today before the hours shown: only the done one', { minute: 120, dayStart: 6 }, [false, true, false, false]],
    ['today after the hours shown: the day shown is over', { minute: 1380, dayEnd: 22 }, [true, true, true, true]],
  ];
  for (const [nom, o, finis] of cas) {
    test(nom, () => {
      const m = barre({ blocs, ...o });
      assert.deepEqual(blocs.map((b) => m.segments.find((s) => s.id === b.id).fini), finis);
    });
  }
});

describe('hour ticks and scale labels', () => {
  const etiquettes = (m) => m.etiquettes.map((e) => `${e.texte}${e.align === 'milieu' ? '' : `:${e.align}`}`);

  test('06:00 to 24:00 labels every second hour and the end; ticks strictly inside, strong every six hours', () => {
    const m = barre({ dayStart: 6 });
    assert.deepEqual(etiquettes(m), ['06h:debut', '08h', '10h', '12h', '14h', '16h', '18h', '20h', '22h', '24h:fin']);
    assert.equal(m.graduations.length, 17);
    assert.deepEqual(m.graduations.filter((g) => g.fort).map((g) => arrondi(g.left)), [33.33, 66.67]);
    assert.equal(arrondi(m.etiquettes[1].left), 11.11);
    assert.deepEqual([m.etiquettes[0].left, m.etiquettes.at(-1).left], [0, 100]);
  });

  test('16 hours or fewer label every hour', () => {
    assert.deepEqual(etiquettes(barre({ dayStart: 8 })), ['08h:debut', ...[9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23].map((h) => `${String(h).padStart(2, '0')}h`), '24h:fin']);
    assert.equal(barre({ dayStart: 8, dayEnd: 12 }).etiquettes.length, 5);
  });

  test('an odd number of hours still ends on its last hour, each label on its own tick', () => {
    const m = barre({ dayStart: 6, dayEnd: 23 });
    assert.deepEqual(etiquettes(m), ['06h:debut', '08h', '10h', '12h', '14h', '16h', '18h', '20h', '22h', '23h:fin']);
    assert.equal(arrondi(m.etiquettes.at(-2).left), arrondi((16 / 17) * 100));
  });

  test('a full day from midnight', () => {
    const m = barre();
    assert.equal(etiquettes(m)[0], '00h:debut');
    assert.deepEqual(m.graduations.filter((g) => g.fort).map((g) => g.left), [25, 50, 75]);
  });
});

describe('clicks and scrolling', () => {
  test('the minute under a click', () => {
    for (const [x, gauche, largeur, ds, de, attendu] of [
      [600, 100, 1000, 0, 24, 720],
      [100, 100, 1000, 6, 24, 360],
      [1100, 100, 1000, 6, 22, 1320],
      [350, 100, 1000, 8, 12, 540],
    ]) assert.equal(minuteAuClic(x, gauche, largeur, ds, de), attendu);
  });

  test('the grid position for a minute: at the top, or a third of the way down; never above the top', () => {
    for (const [minute, ds, px, h, centre, attendu] of [
      [720, 0, 56, 600, true, 472],
      [720, 0, 56, 600, false, 672],
      [600, 6, 60, 300, false, 240],
      [30, 0, 56, 600, true, 0],
      [360, 6, 160, 900, true, 0],
    ]) assert.equal(defilementPour(minute, ds, px, h, centre), attendu, `${minute} ${ds} ${px} ${h} ${centre}`);
  });
});
