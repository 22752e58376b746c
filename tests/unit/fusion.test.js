import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { horodateur, lireTampon, tampon } from '../../.publication/app/donnees/horodateur.js';
import { fusionner, noter, dedoublonner, oublierMarques, fusionnerSansMarques, replacer, decouper, memesMarques } from '../../.publication/app/donnees/fusion.js';
import { avisConflits } from '../../.publication/app/donnees/groupes.js';
import { hasard } from './hasard.js';

/** A wall clock the test moves by hand. */
function montre(depart = 1_700_000_000_000) {
  const m = { t: depart, lire: () => m.t };
  return m;
}

const bloc = (id, title, extra = {}) => ({ id, date: '2026-03-02', start: 540, end: 600, catId: 'travail', title, done: false, ...extra });
const mois = (items, rangs = items.map((_, i) => i + 1)) => JSON.stringify([rangs, items]);
const jours = (o) => JSON.stringify([Object.keys(o).map((_, i) => i + 1), o]);

/**
 * A device holding one piece: each write stamps what changed.
 * @param {string} cle @param {string} nom @param {ReturnType<typeof montre>} w @param {string | null} t
 */
function appareil(cle, nom, w, t = null) {
  const h = horodateur(nom, w.lire);
  const a = {
    h,
    v: { t, m: {} },
    /** @param {string | null} apres */
    ecrire(apres) { a.v = { t: apres, m: noter(cle, a.v.t, apres, a.v.m, h) }; },
    /** @param {{ t: string | null, m: any }} autre */
    recevoir(autre) {
      for (const e of Object.values(autre.m)) h.recevoir(e.s);
      a.v = fusionner(cle, a.v, autre);
      delete a.v.illisibles;
    },
  };
  return a;
}

describe('hybrid clock', () => {
  test('stamps rise even when the wall clock goes back or stands still, and after what it received', () => {
    const w = montre();
    const h = horodateur('A', w.lire);
    const s1 = h.maintenant();
    const s2 = h.maintenant();
    w.t -= 60_000;
    const s3 = h.maintenant();
    assert.ok(s1 < s2 && s2 < s3, `${s1} ${s2} ${s3}`);
    const loin = tampon(w.t + 3_600_000, 5, 'B');
    h.recevoir(loin);
    const s4 = h.maintenant();
    assert.ok(s4 > loin, 'a stamp made after receiving one is later than it');
    assert.equal(h.recevoir('n’importe quoi'), h.derniere(), 'an unreadable stamp does not move the clock');
    assert.deepEqual(lireTampon(s4), { ms: w.t + 3_600_000, c: 6, appareil: 'A' });
  });

  test('a clock started from its last stamp after a reload with the wall clock set back still stamps later', () => {
    const w = montre();
    const h = horodateur('A', w.lire);
    h.maintenant();
    const avant = h.maintenant();
    w.t -= 86_400_000;
    assert.ok(horodateur('A', w.lire, h.derniere()).maintenant() > avant);
  });

  test('the device breaks ties, so two devices never make the same stamp', () => {
    const w = montre();
    assert.notEqual(horodateur('A', w.lire).maintenant(), horodateur('B', w.lire).maintenant());
  });
});

describe('the later edit wins, item by item', () => {
  const K = 'blocks:2026-03';
  /**
   * Each case: the shared start, then what A and B do (in that order of time), and the
   * piece both must hold after exchanging, whichever receives first.
   */
  const cas = [
    {
      nom: 'edits of different items both survive',
      depart: [bloc('a', 'A'), bloc('b', 'B')],
      A: (l) => [{ ...l[0], title: 'A par A' }, l[1]],
      B: (l) => [l[0], { ...l[1], title: 'B par B' }],
      attendu: [bloc('a', 'A par A'), bloc('b', 'B par B')],
    },
    {
      nom: 'the same item, different groups edited on each: both edits survive',
      depart: [bloc('a', 'A')],
      A: (l) => [{ ...l[0], start: 600, end: 660 }],
      B: (l) => [{ ...l[0], title: 'titre de B', note: 'note de B' }],
      attendu: [bloc('a', 'titre de B', { start: 600, end: 660, note: 'note de B' })],
    },
    {
      nom: 'the same group edited on both: the later edit of it wins, never mixed with the other',
      depart: [bloc('a', 'A')],
      A: (l) => [{ ...l[0], title: 'titre de A', start: 600, end: 660 }],
      B: (l) => [{ ...l[0], start: 480 }],
      attendu: [bloc('a', 'titre de A', { start: 480, end: 600 })],
    },
    {
      nom: 'a task ticked done on one, its note edited on the other: done, with the note',
      depart: [{ id: 't', title: 'Tâche', status: 'todo', due: '', note: '' }],
      A: (l) => [{ ...l[0], status: 'done', doneAt: '2026-03-02T10:00:00.000Z' }],
      B: (l) => [{ ...l[0], note: 'note de B' }],
      attendu: [{ id: 't', title: 'Tâche', status: 'done', due: '', note: 'note de B', doneAt: '2026-03-02T10:00:00.000Z' }],
    },
    {
      nom: 'a deletion then a later edit: the edit wins',
      depart: [bloc('a', 'A'), bloc('b', 'B')],
      A: (l) => [l[1]],
      B: (l) => [{ ...l[0], title: 'repris' }, l[1]],
      attendu: [bloc('a', 'repris'), bloc('b', 'B')],
    },
    {
      nom: 'an edit then a later deletion: the deletion wins',
      depart: [bloc('a', 'A'), bloc('b', 'B')],
      A: (l) => [{ ...l[0], title: 'modifié' }, l[1]],
      B: (l) => [l[1]],
      attendu: [bloc('b', 'B')],
    },
    {
      nom: 'items added on both keep their ranks, the same order everywhere',
      depart: [bloc('a', 'A')],
      A: (l) => [...l, bloc('x', 'X')],
      B: (l) => [...l, bloc('y', 'Y')],
      attendu: [bloc('a', 'A'), bloc('x', 'X'), bloc('y', 'Y')],
      rangs: { A: [1, 2], B: [1, 2] },
    },
  ];
  for (const c of cas) {
    for (const ordre of ['A reçoit d’abord', 'B reçoit d’abord']) {
      test(`${c.nom} (${ordre})`, () => {
        const w = montre();
        const t0 = mois(c.depart);
        const A = appareil(K, 'A', w, t0);
        const B = appareil(K, 'B', w, t0);
        w.t += 1000;
        A.ecrire(mois(c.A(c.depart), c.rangs?.A));
        w.t += 1000;
        B.ecrire(mois(c.B(c.depart), c.rangs?.B));
        const [p, q] = ordre.startsWith('A') ? [A, B] : [B, A];
        const vq = q.v;
        p.recevoir(vq);
        q.recevoir(p.v);
        assert.equal(A.v.t, B.v.t);
        assert.deepEqual(A.v.m, B.v.m);
        assert.deepEqual(JSON.parse(A.v.t)[1], c.attendu);
      });
    }
  }

  test('a device offline with an old copy does not bring back what was deleted, and its own new items arrive', () => {
    const w = montre();
    const t0 = mois([bloc('a', 'A'), bloc('b', 'B')]);
    const A = appareil(K, 'A', w, t0);
    const B = appareil(K, 'B', w, t0);
    const horsLigne = B.v;
    w.t += 1000;
    A.ecrire(mois([bloc('b', 'B')], [2]));
    B.recevoir(A.v);
    // Weeks later, the offline copy of B (from before the deletion) adds an item and comes back.
    w.t += 30 * 86_400_000;
    const C = appareil(K, 'C', w, horsLigne.t);
    C.v = horsLigne;
    C.ecrire(mois([bloc('a', 'A'), bloc('b', 'B'), bloc('c', 'C')], [1, 2, 3]));
    A.recevoir(C.v);
    assert.deepEqual(JSON.parse(A.v.t)[1].map((x) => x.id), ['b', 'c']);
  });

  test('a day map: each day is an item, the later value of a day wins, other days kept', () => {
    const w = montre();
    const cle = 'journal:2026-03';
    const t0 = jours({ '2026-03-01': 'un', '2026-03-02': 'deux' });
    const A = appareil(cle, 'A', w, t0);
    const B = appareil(cle, 'B', w, t0);
    w.t += 1000;
    A.ecrire(JSON.stringify([[1, 2, 3], { '2026-03-01': 'un bis', '2026-03-02': 'deux', '2026-03-03': 'trois' }]));
    w.t += 1000;
    B.ecrire(JSON.stringify([[2], { '2026-03-02': 'deux' }]));
    A.recevoir(B.v);
    B.recevoir(A.v);
    assert.equal(A.v.t, B.v.t);
    assert.deepEqual(JSON.parse(A.v.t)[1], { '2026-03-02': 'deux', '2026-03-03': 'trois' });
  });

  test('small collections: a category renamed on one and another added on the other, order kept', () => {
    const w = montre();
    const cle = 'champ:cats';
    const cats = [{ id: 'travail', name: 'Travail', color: '#3b82f6' }, { id: 'repas', name: 'Repas', color: '#f59e0b' }];
    const A = appareil(cle, 'A', w, JSON.stringify(cats));
    const B = appareil(cle, 'B', w, JSON.stringify(cats));
    w.t += 1000;
    A.ecrire(JSON.stringify([{ ...cats[0], name: 'Boulot' }, cats[1]]));
    B.ecrire(JSON.stringify([{ id: 'sport', name: 'Sport', color: '#10b981' }, ...cats]));
    A.recevoir(B.v);
    B.recevoir(A.v);
    assert.equal(A.v.t, B.v.t);
    assert.deepEqual(JSON.parse(A.v.t).map((c) => c.name), ['Sport', 'Boulot', 'Repas']);
  });

  test('repeating blocks: a series renamed on one device and a day taken out of another on the other both stay; one occurrence stored on both is one', () => {
    const w = montre();
    const cle = 'champ:series';
    const series = [
      { id: 's1', debut: '2026-12-07', rrule: 'FREQ=WEEKLY;BYDAY=MO', start: 495, end: 585, catId: 'perso', title: 'Lecture' },
      { id: 's2', debut: '2026-12-08', rrule: 'FREQ=DAILY', start: 420, end: 450, catId: 'sport', title: 'Étirements' },
    ];
    const A = appareil(cle, 'A', w, JSON.stringify(series));
    const B = appareil(cle, 'B', w, JSON.stringify(series));
    w.t += 1000;
    A.ecrire(JSON.stringify([{ ...series[0], title: 'Roman' }, series[1]]));
    B.ecrire(JSON.stringify([series[0], { ...series[1], exdates: ['2026-12-24'] }]));
    A.recevoir(B.v);
    B.recevoir(A.v);
    assert.equal(A.v.t, B.v.t);
    assert.deepEqual(JSON.parse(A.v.t).map((x) => [x.title, x.exdates]), [['Roman', undefined], ['Étirements', ['2026-12-24']]]);
    // The same occurrence ticked on one device, moved on the other: one block, the later.
    const m = 'blocks:2026-12';
    const C = appareil(m, 'C', w, mois([]));
    const D = appareil(m, 'D', w, mois([]));
    w.t += 1000;
    C.ecrire(mois([bloc('s1@2026-12-14', 'Lecture', { serieId: 's1', occurrence: '2026-12-14', date: '2026-12-14', done: true })]));
    w.t += 1000;
    D.ecrire(mois([bloc('s1@2026-12-14', 'Lecture', { serieId: 's1', occurrence: '2026-12-14', date: '2026-12-14', start: 600, end: 690 })]));
    C.recevoir(D.v);
    D.recevoir(C.v);
    assert.equal(C.v.t, D.v.t);
    assert.deepEqual(JSON.parse(C.v.t)[1].map((b) => [b.id, b.start, b.done]), [['s1@2026-12-14', 600, false]]);
  });

  test('a series’ rule holds together with its first day and the days taken out of it; its hours and texts are groups of their own', () => {
    const cle = 'champ:series';
    const s0 = { id: 's1', debut: '2026-12-07', rrule: 'FREQ=WEEKLY;BYDAY=MO', exdates: ['2026-12-14'], start: 495, end: 585, catId: 'perso', title: 'Lecture', note: '' };
    const cas = [
      {
        nom: 'the rule on one, the hours and the note on the other: both',
        A: { rrule: 'FREQ=WEEKLY;BYDAY=MO,TH' },
        B: { start: 600, end: 660, note: 'chapitre 3' },
        attendu: { ...s0, rrule: 'FREQ=WEEKLY;BYDAY=MO,TH', start: 600, end: 660, note: 'chapitre 3' },
      },
      {
        nom: 'the first day moved on one, a day taken out on the other: the later whole, never a rule of one with the days of the other',
        A: { debut: '2026-12-10', rrule: 'FREQ=WEEKLY;BYDAY=TH', exdates: [] },
        B: { exdates: ['2026-12-14', '2026-12-21'] },
        attendu: { ...s0, exdates: ['2026-12-14', '2026-12-21'] },
      },
    ];
    for (const c of cas) {
      const w = montre();
      const A = appareil(cle, 'A', w, JSON.stringify([s0]));
      const B = appareil(cle, 'B', w, JSON.stringify([s0]));
      w.t += 1000;
      A.ecrire(JSON.stringify([{ ...s0, ...c.A }]));
      w.t += 1000;
      B.ecrire(JSON.stringify([{ ...s0, ...c.B }]));
      A.recevoir(B.v);
      B.recevoir(A.v);
      assert.equal(A.v.t, B.v.t, c.nom);
      assert.deepEqual(JSON.parse(A.v.t), [c.attendu], c.nom);
    }
  });

  test('a repeating task’s rule holds with its status: ticked done on one (the rule gone to the next one), the rule changed on the other, never done with a rule', () => {
    const cle = 'tasks:ouverts';
    const t0 = { id: 't', createdAt: '2026-03-01T08:00:00.000Z', title: 'Arroser', projectId: '', status: 'todo', due: '2026-03-02', estimate: null, note: '', rrule: 'FREQ=WEEKLY', rdebut: '2026-03-02' };
    const { rrule: _r, rdebut: _d, ...fait } = { ...t0, status: 'done', doneAt: '2026-03-02T10:00:00.000Z' };
    const suite = { ...t0, id: 'u', due: '2026-03-09' };
    for (const ordre of ['fait d’abord', 'règle d’abord']) {
      const w = montre();
      const A = appareil(cle, 'A', w, mois([t0]));
      const B = appareil(cle, 'B', w, mois([t0]));
      const cocher = () => A.ecrire(mois([fait, suite], [1, 2]));
      const regle = () => B.ecrire(mois([{ ...t0, rrule: 'FREQ=DAILY' }]));
      w.t += 1000;
      if (ordre === 'fait d’abord') { cocher(); w.t += 1000; regle(); } else { regle(); w.t += 1000; cocher(); }
      A.recevoir(B.v);
      B.recevoir(A.v);
      assert.equal(A.v.t, B.v.t);
      const [t, u] = JSON.parse(A.v.t)[1];
      // The later of the two whole: reopened with the new rule, or done without one.
      assert.deepEqual([t.status, t.rrule], ordre === 'fait d’abord' ? ['todo', 'FREQ=DAILY'] : ['done', undefined], ordre);
      assert.equal(u.id, 'u');
    }
  });

  test('a category moved on one device and renamed on the other: both the place and the name survive', () => {
    const w = montre();
    const cle = 'champ:cats';
    const cats = ['a', 'b', 'c', 'd'].map((id) => ({ id, name: id }));
    const A = appareil(cle, 'A', w, JSON.stringify(cats));
    const B = appareil(cle, 'B', w, JSON.stringify(cats));
    w.t += 1000;
    B.ecrire(JSON.stringify([cats[0], { id: 'b', name: 'B' }, cats[2], cats[3]]));
    w.t += 1000;
    A.ecrire(JSON.stringify([cats[3], cats[0], cats[1], cats[2]]));
    A.recevoir(B.v);
    B.recevoir(A.v);
    assert.equal(A.v.t, B.v.t);
    assert.deepEqual(JSON.parse(A.v.t).map((c) => c.name), ['d', 'a', 'B', 'c']);
  });

  test('the list of fields: a field added on each device, both kept in one order', () => {
    const w = montre();
    const base = JSON.stringify(['v', 'settings', 'blocks']);
    const A = appareil('racine', 'A', w, base);
    const B = appareil('racine', 'B', w, base);
    w.t += 1000;
    A.ecrire(JSON.stringify(['v', 'settings', 'blocks', 'links']));
    B.ecrire(JSON.stringify(['v', 'settings', 'hud', 'blocks']));
    A.recevoir(B.v);
    B.recevoir(A.v);
    assert.equal(A.v.t, B.v.t);
    assert.deepEqual(JSON.parse(A.v.t), ['v', 'settings', 'hud', 'blocks', 'links']);
  });

  test('settings merge key by key: different keys both survive, the same key keeps the later value', () => {
    const w = montre();
    const cle = 'champ:settings';
    const s = { dayStart: 6, dayEnd: 22, theme: 'dark' };
    const A = appareil(cle, 'A', w, JSON.stringify(s));
    const B = appareil(cle, 'B', w, JSON.stringify(s));
    w.t += 1000;
    A.ecrire(JSON.stringify({ ...s, dayStart: 8, dayEnd: 20 }));
    w.t += 1000;
    B.ecrire(JSON.stringify({ ...s, theme: 'light', dayEnd: 23 }));
    A.recevoir(B.v);
    B.recevoir(A.v);
    assert.equal(A.v.t, B.v.t);
    assert.deepEqual(JSON.parse(A.v.t), { dayStart: 8, dayEnd: 23, theme: 'light' });
  });

  test('an item never stamped, present on one side only, is kept whichever side holds it', () => {
    const seul = { t: mois([bloc('a', 'A'), bloc('b', 'B')]), m: {} };
    const autre = { t: mois([bloc('a', 'A')]), m: {} };
    for (const [x, y] of [[seul, autre], [autre, seul]]) {
      assert.deepEqual(JSON.parse(fusionner('blocks:2026-03', x, y).t)[1].map((b) => b.id), ['a', 'b']);
    }
  });

  test('an unreadable remote text leaves the local piece whole and says so', () => {
    const local = { t: mois([bloc('a', 'A')]), m: {} };
    const f = fusionner('blocks:2026-03', local, { t: '{pas du json', m: {} });
    assert.equal(f.t, local.t);
    assert.deepEqual(f.illisibles, ['distant']);
  });

  test('an open-items piece emptied by the merge stays present, a month emptied is removed', () => {
    const w = montre();
    for (const [cle, vide] of [['tasks:ouverts', '[[],[]]'], ['blocks:2026-03', null]]) {
      const A = appareil(cle, 'A', w, mois([{ id: 't', title: 'x', createdAt: '2026-03-01T08:00:00.000Z' }]));
      w.t += 1000;
      A.ecrire(vide);
      assert.equal(fusionner(cle, A.v, { t: mois([{ id: 't', title: 'x', createdAt: '2026-03-01T08:00:00.000Z' }]), m: {} }).t, vide);
    }
  });
});

test('an item moved to another month on one device and edited in the old one on the other appears once', () => {
  const w = montre();
  const h = horodateur('A', w.lire);
  const v = new Map([
    ['blocks:2026-03', { t: mois([bloc('a', 'ancien')]), m: { a: { s: tampon(w.t + 5000, 0, 'B') } } }],
    ['blocks:2026-04', { t: mois([bloc('a', 'déplacé', { date: '2026-04-01' })]), m: { a: { s: h.maintenant() } } }],
  ]);
  assert.deepEqual(dedoublonner(v), ['blocks:2026-04']);
  assert.equal(v.get('blocks:2026-04').t, null);
  assert.equal(v.get('blocks:2026-04').m.a.d, 1);
  assert.deepEqual(JSON.parse(v.get('blocks:2026-03').t)[1].map((b) => b.title), ['ancien']);
});

test('deletion marks older than every device’s last exchange are dropped, the others kept', () => {
  const m = { a: { s: tampon(1000, 0, 'A'), d: 1 }, b: { s: tampon(3000, 0, 'A'), d: 1 }, c: { s: tampon(1000, 0, 'A') } };
  assert.deepEqual(Object.keys(oublierMarques(m, tampon(2000, 0, 'B'))), ['b', 'c']);
});

test('new places: the items still in order keep theirs, only the moved one gets another', () => {
  const anciens = new Map([['a', 0], ['b', 1], ['c', 2], ['d', 3]]);
  const p = replacer(['d', 'a', 'b', 'c', 'e'], (k) => anciens.get(k));
  assert.deepEqual([...p.keys()], ['d', 'e']);
  assert.ok(p.get('d') < 0 && p.get('e') > 2);
  const milieu = replacer(['a', 'x', 'y', 'b'], (k) => anciens.get(k));
  assert.ok(milieu.get('x') > 0 && milieu.get('x') < milieu.get('y') && milieu.get('y') < 1);
});

/* ---------- properties over random edits ---------- */

const CLES = ['blocks:2026-03', 'journal:2026-03', 'champ:cats', 'champ:settings', 'tasks:ouverts'];

/** A random local write on one piece's text. @param {string} cle @param {string | null} t @param {() => number} r */
function modifier(cle, t, r) {
  const n = () => Math.floor(r() * 6);
  if (cle === 'champ:settings') return JSON.stringify({ theme: r() < 0.5 ? 'dark' : 'light', snap: 5 * (1 + n()) });
  if (cle === 'champ:cats') {
    const l = t ? JSON.parse(t) : [];
    const id = `c${n()}`;
    const i = l.findIndex((x) => x.id === id);
    if (i >= 0 && r() < 0.3) l.splice(i, 1);
    else if (i >= 0 && r() < 0.5) l.unshift(...l.splice(i, 1));
    else if (i >= 0) l[i] = { ...l[i], name: `n${n()}` };
    else l.splice(Math.floor(r() * (l.length + 1)), 0, { id, name: id });
    return JSON.stringify(l);
  }
  const [rangs, vals] = t ? JSON.parse(t) : [[], cle.startsWith('journal') ? {} : []];
  const k = `i${n()}`;
  if (cle.startsWith('journal')) {
    const o = Object.fromEntries(Object.keys(vals).map((j, i) => [j, [rangs[i], vals[j]]]));
    if (k in o && r() < 0.3) delete o[k];
    else o[k] = [o[k]?.[0] ?? Number(k.slice(1)), `texte ${n()}`];
    const ks = Object.keys(o).sort((a, b) => o[a][0] - o[b][0]);
    return ks.length ? JSON.stringify([ks.map((j) => o[j][0]), Object.fromEntries(ks.map((j) => [j, o[j][1]]))]) : null;
  }
  const l = vals.map((v, i) => [rangs[i], v]);
  const i = l.findIndex((x) => x[1].id === k);
  if (i >= 0 && r() < 0.3) l.splice(i, 1);
  else if (i >= 0) l[i] = [l[i][0], { ...l[i][1], title: `t${n()}` }];
  else l.push([Number(k.slice(1)), { id: k, title: 'nouveau' }]);
  l.sort((a, b) => a[0] - b[0]);
  if (!l.length) return cle.endsWith('ouverts') ? '[[],[]]' : null;
  return JSON.stringify([l.map((x) => x[0]), l.map((x) => x[1])]);
}

/** @param {{ t: string | null, m: any }} v without the merge's report */
const net = (v) => ({ t: v.t, m: v.m });

describe('properties over random edits on three devices', () => {
  for (let graine = 1; graine <= 60; graine++) {
    test(`seed ${graine}`, () => {
      const r = hasard(graine);
      const w = montre();
      const noms = ['A', 'B', 'C'];
      for (const cle of CLES) {
        // Odd seeds start from a piece stored before synchronisation: items without stamps.
        let depart = null;
        if (graine % 2) for (let k = 0; k < 6; k++) depart = modifier(cle, depart, r);
        const devs = noms.map((nom) => appareil(cle, nom, w, depart));
        /** every version a device held, to test the merge's laws on */
        const vues = [];
        for (let pas = 0; pas < 25; pas++) {
          const d = devs[Math.floor(r() * 3)];
          w.t += Math.floor(r() * 3000) - 1000; // the wall clock sometimes goes back
          if (r() < 0.25) d.recevoir(devs[Math.floor(r() * 3)].v);
          else d.ecrire(modifier(cle, d.v.t, r));
          vues.push(d.v);
        }
        // The laws of the merge, on versions the devices really held.
        for (let k = 0; k < 10; k++) {
          const [a, b, c] = [0, 1, 2].map(() => vues[Math.floor(r() * vues.length)]);
          const f = (x, y) => net(fusionner(cle, x, y));
          assert.deepEqual(f(a, b), f(b, a), 'commutative');
          assert.deepEqual(f(f(a, b), c), f(a, f(b, c)), 'associative');
          assert.deepEqual(f(f(a, b), b), f(a, b), 'idempotent');
        }
        // Every device receives every other's, in a random order: all hold the same piece.
        const finaux = devs.map((d) => d.v);
        for (const d of devs) for (const i of [0, 1, 2].sort(() => r() - 0.5)) d.recevoir(finaux[i]);
        for (const d of devs.slice(1)) assert.deepEqual(net(d.v), net(devs[0].v), cle);
        // Nothing lost: each item is as its latest stamp says.
        const tous = new Map();
        for (const v of vues) for (const [k, e] of Object.entries(v.m)) if (!tous.has(k) || e.s > tous.get(k).s) tous.set(k, e);
        const m = devs[0].v.m;
        for (const [k, e] of tous) assert.equal(m[k].s, e.s, `${cle} ${k}`);
        // And what nobody touched since the start is still there as it was.
        const avant = depart && decouper(cle, depart, {});
        const apres = decouper(cle, devs[0].v.t, m);
        for (const [k, x] of avant?.items || []) if (!tous.has(k)) assert.deepEqual(apres?.items.get(k)?.v, x.v, `${cle} ${k} untouched`);
      }
    });
  }
});

describe('a device joining an account', () => {
  test('the union of both records; an item on both keeps the later change, else the account’s', () => {
    const ici = {
      v: 1, settings: { theme: 'light' },
      cats: [{ id: 'travail', name: 'Travail (ici)' }, { id: 'ici', name: 'Ici' }],
      blocks: [bloc('a', 'ici'), bloc('l', 'local seul')],
      tasks: [{ id: 't1', title: 'finie ici', status: 'done', doneAt: '2026-03-02T10:00:00.000Z' }, { id: 't2', title: 'ici', status: 'todo' }],
      journal: { '2026-03-01': '<p>commun</p><p>ici</p>', '2026-03-02': '<p>même texte</p>', '2026-03-03': 'ici seul' },
      tlog: { '2026-03-01': { eau: 3 } },
      local: true,
    };
    const compte = {
      v: 1, settings: { theme: 'dark' },
      cats: [{ id: 'travail', name: 'Travail' }],
      blocks: [bloc('a', 'compte'), bloc('c', 'compte seul')],
      tasks: [{ id: 't1', title: 'ouverte', status: 'todo' }, { id: 't2', title: 'compte', status: 'todo' }],
      journal: { '2026-03-01': '<p>commun</p><p>compte</p>', '2026-03-02': '<p>même texte</p>' },
      tlog: { '2026-03-01': { poids: 70 } },
    };
    const conflits = [];
    const j = fusionnerSansMarques(ici, compte, { ligne: '<p>--</p>', conflits });
    assert.deepEqual(j.blocks.map((b) => [b.id, b.title]), [['a', 'compte'], ['c', 'compte seul'], ['l', 'local seul']]);
    assert.deepEqual(j.tasks.map((t) => t.title), ['finie ici', 'compte']);
    assert.deepEqual(j.cats.map((c) => c.name), ['Travail', 'Ici']);
    // A day's journal on both: the account's text, then this device's own paragraphs.
    assert.deepEqual(j.journal, { '2026-03-01': '<p>commun</p><p>compte</p><p>--</p><p>ici</p>', '2026-03-02': '<p>même texte</p>', '2026-03-03': 'ici seul' });
    assert.deepEqual(conflits.map((c) => [c.jour, c.quoi]), [['2026-03-01', 'journal']]);
    assert.deepEqual(j.tlog, { '2026-03-01': { eau: 3, poids: 70 } });
    assert.deepEqual(j.settings, { theme: 'dark' });
    assert.equal(j.local, true);
    assert.deepEqual(Object.keys(j).slice(0, Object.keys(compte).length), Object.keys(compte));
  });
});

test('marks that went through the backend compare equal whatever the order of their keys', () => {
  const s1 = tampon(1700000000000, 0, 'a');
  const s2 = tampon(1700000000001, 0, 'b');
  const cas = [
    [{ x: { s: s1 }, y: { s: s2, d: 1 } }, { y: { d: 1, s: s2 }, x: { s: s1 } }, true],
    [{ x: { s: s1, r: 2 } }, { x: { r: 2, s: s1 } }, true],
    [{ x: { s: s1 } }, { x: { s: s1, d: 1 } }, false],
    [{ x: { s: s1 } }, { x: { s: s2 } }, false],
    [{ x: { s: s1, r: 1 } }, { x: { s: s1, r: 2 } }, false],
    [{ x: { s: s1 } }, { x: { s: s1 }, y: { s: s1 } }, false],
    [{}, {}, true],
  ];
  for (const [a, b, attendu] of cas) {
    assert.equal(memesMarques(/** @type {any} */ (a), /** @type {any} */ (b)), attendu, JSON.stringify([a, b]));
    assert.equal(memesMarques(/** @type {any} */ (b), /** @type {any} */ (a)), attendu);
  }
});

describe('maps key by key, the journal as text, and what is told', () => {
  test('a day of trackers set on each device apart: water on one, mood on the other, both kept; a value cleared stays cleared', () => {
    const w = montre();
    const cle = 'tlog:2026-03';
    const A = appareil(cle, 'A', w, jours({ '2026-03-01': { eau: 2, cafe: 1 } }));
    const B = appareil(cle, 'B', w, A.v.t);
    w.t += 1000;
    // Today, created on each device without the other.
    A.ecrire(jours({ '2026-03-01': { eau: 2 }, '2026-03-02': { eau: 6 } }));
    w.t += 1000;
    B.ecrire(jours({ '2026-03-01': { eau: 2, cafe: 1, poids: 70 }, '2026-03-02': { humeur: 4 } }));
    for (const [p, q] of [[A, B], [B, A]]) {
      const f = fusionner(cle, p.v, q.v);
      assert.deepEqual(JSON.parse(f.t)[1], { '2026-03-01': { eau: 2, poids: 70 }, '2026-03-02': { eau: 6, humeur: 4 } });
    }
  });

  test('routine steps ticked on each device the same morning: every step kept', () => {
    const w = montre();
    const cle = 'routineLog:2026-03';
    const A = appareil(cle, 'A', w, jours({ '2026-03-02': { matin: { s1: true } } }));
    const B = appareil(cle, 'B', w, A.v.t);
    w.t += 1000;
    A.ecrire(jours({ '2026-03-02': { matin: { s1: true, s2: true } } }));
    B.ecrire(jours({ '2026-03-02': { matin: { s3: true } } }));
    assert.deepEqual(JSON.parse(fusionner(cle, A.v, B.v).t)[1], { '2026-03-02': { matin: { s2: true, s3: true } } });
  });

  test('a day’s journal with a paragraph added on each device: both, merged from the text both had, told once', () => {
    const w = montre();
    const cle = 'journal:2026-03';
    const base = '<p>Matin calme.</p>';
    const A = appareil(cle, 'A', w, jours({ '2026-03-02': base }));
    const B = appareil(cle, 'B', w, A.v.t);
    w.t += 1000;
    A.ecrire(jours({ '2026-03-02': `${base}<p>Écrit sur A.</p>` }));
    w.t += 60_000;
    B.ecrire(jours({ '2026-03-02': `<p>Avant, sur B.</p>${base}<p>Écrit sur B.</p>` }));
    const h = horodateur('A', w.lire, B.h.derniere());
    const o = { bases: (k) => (k === '2026-03-02' ? base : undefined), maintenant: () => h.maintenant(), nommer: (x) => (x === 'B' ? 'Firefox sur Android' : '') };
    const f = fusionner(cle, A.v, B.v, o);
    const texte = JSON.parse(f.t)[1]['2026-03-02'];
    assert.match(texte, /^<p>Avant, sur B\.<\/p><p>Matin calme\.<\/p><p>Écrit sur A\.<\/p><p><i>Version de l’autre appareil \(Firefox sur Android\), .* :<\/i><\/p><p>Écrit sur B\.<\/p>$/);
    assert.deepEqual(f.conflits.map((c) => [c.jour, c.quoi]), [['2026-03-02', 'journal']]);
    assert.ok(f.m['2026-03-02'].s > B.v.m['2026-03-02'].s, 'the merged text is a new change, later than both');
    // Changed on one side only: the other side's text, nothing told.
    const seul = fusionner(cle, { t: jours({ '2026-03-02': base }), m: {} }, B.v, o);
    assert.equal(JSON.parse(seul.t)[1]['2026-03-02'], `<p>Avant, sur B.</p>${base}<p>Écrit sur B.</p>`);
    assert.deepEqual(seul.conflits, []);
  });

  test('a group this device changed since its last exchange, changed on another within a minute: told; not beyond a minute, nor once sent', () => {
    const K = 'blocks:2026-03';
    for (const [nom, ecart, recent, dit] of [['30 s apart', 30_000, 0, true], ['two minutes apart', 120_000, 0, false], ['already sent', 30_000, 2000, false]]) {
      const w = montre();
      const A = appareil(K, 'A', w, mois([bloc('a', 'titre')]));
      const B = appareil(K, 'B', w, A.v.t);
      w.t += 1000;
      B.ecrire(mois([bloc('a', 'sur B')]));
      w.t += ecart;
      A.ecrire(mois([bloc('a', 'sur A')]));
      const depuis = tampon(1_700_000_000_000 + recent + (recent ? ecart : 0), 0, 'A');
      const f = fusionner(K, A.v, B.v, { appareil: 'A', recent: depuis });
      assert.equal(JSON.parse(f.t)[1][0].title, 'sur A', nom);
      assert.deepEqual(f.conflits.map((c) => [c.k, c.jour, c.quoi]), dit ? [['a', '2026-03-02', 'groupe']] : [], nom);
    }
  });
});

describe('an item in two pieces: moved on one device, edited on the other', () => {
  const tache = { id: 't', createdAt: '2026-03-01T08:00:00.000Z', title: 'Tâche', projectId: '', status: 'todo', due: '', estimate: null, note: '' };
  /**
   * Device A ticks the task done (it leaves the open items for its month), device B
   * edits its note where it was; `avant` says which of the two happens first.
   */
  for (const avant of ['A', 'B']) {
    test(`a task ticked done on one, its note edited on the other (${avant} first): done, with the note, in its month`, () => {
      const w = montre();
      const h = { A: horodateur('A', w.lire), B: horodateur('B', w.lire) };
      const depart = mois([tache]);
      const marques0 = noter('tasks:ouverts', null, depart, {}, h.A);
      const faite = { ...tache, status: 'done', doneAt: '2026-03-02T10:00:00.000Z' };
      const coche = () => {
        const m = noter('tasks:ouverts', depart, '[[],[]]', marques0, h.A);
        const mm = noter('tasks:2026-03', null, mois([faite]), {}, h.A, { precedent: (k) => (k === 't' ? { v: tache, r: 1, e: marques0.t } : undefined) });
        return new Map([['tasks:ouverts', { t: '[[],[]]', m }], ['tasks:2026-03', { t: mois([faite]), m: mm }]]);
      };
      const note = () => {
        const t = mois([{ ...tache, note: 'vu avec Jorvan' }]);
        return new Map([['tasks:ouverts', { t, m: noter('tasks:ouverts', depart, t, marques0, h.B) }]]);
      };
      let a;
      let b;
      w.t += 1000;
      if (avant === 'A') { a = coche(); w.t += 1000; b = note(); } else { b = note(); w.t += 1000; a = coche(); }
      for (const [x, y] of [[a, b], [b, a]]) {
        const v = new Map();
        for (const k of new Set([...x.keys(), ...y.keys()])) v.set(k, fusionner(k, x.get(k) || { t: null, m: {} }, y.get(k) || { t: null, m: {} }));
        dedoublonner(v);
        assert.deepEqual(JSON.parse(v.get('tasks:ouverts').t), [[], []]);
        assert.deepEqual(JSON.parse(v.get('tasks:2026-03').t)[1], [{ ...faite, note: 'vu avec Jorvan' }]);
        assert.equal(v.get('tasks:ouverts').m.t.d, 1, 'the open items keep a mark of it');
        assert.deepEqual(dedoublonner(v), [], 'and it is settled: nothing more to do');
      }
    });
  }

  test('deleted on one device while two others edit different groups: the same item whichever two meet first', () => {
    const K = 'blocks:2026-03';
    const w = montre();
    const t0 = mois([bloc('a', 'titre')]);
    const [A, B, C] = ['A', 'B', 'C'].map((n) => appareil(K, n, w, t0));
    w.t += 1000;
    B.ecrire(mois([bloc('a', 'titre de B')]));
    w.t += 1000;
    A.ecrire(null);
    w.t += 1000;
    C.ecrire(mois([bloc('a', 'titre', { note: 'note de C' })]));
    const f = (x, y) => net(fusionner(K, x, y));
    const un = f(f(A.v, B.v), C.v);
    const deux = f(A.v, f(B.v, C.v));
    assert.deepEqual(un, deux);
    // C's edit is later than the deletion: the item lives, B's title with it.
    assert.deepEqual(JSON.parse(un.t)[1], [bloc('a', 'titre de B', { note: 'note de C' })]);
  });
});

describe('marks that do not grow forever, and a device back from beyond them', () => {
  const K = 'blocks:2026-03';
  test('deletion marks older than the horizon are dropped by the merge, the others kept', () => {
    const vieux = tampon(1000, 0, 'A');
    const recent = tampon(5000, 0, 'A');
    const local = { t: mois([bloc('a', 'A')]), m: { a: { s: recent }, x: { s: vieux, d: 1 }, y: { s: recent, d: 1 } } };
    const distant = { t: mois([bloc('a', 'A'), bloc('b', 'B')]), m: { a: { s: recent }, b: { s: recent } } };
    const f = fusionner(K, local, distant, { horizon: tampon(3000, 0, 'Z') });
    assert.deepEqual(Object.keys(f.m).sort(), ['a', 'b', 'y']);
  });

  test('a side back from beyond the horizon does not bring back what the other deleted and forgot; what it changed since stays', () => {
    const seuil = tampon(2000, 0, 'B');
    const ancien = { t: mois([bloc('a', 'A'), bloc('oublie', 'effacé ailleurs'), bloc('neuf', 'écrit hors ligne')]), m: { a: { s: tampon(1000, 0, 'B') }, oublie: { s: tampon(1500, 0, 'B') }, neuf: { s: tampon(9000, 0, 'B') } } };
    const compte = { t: mois([bloc('a', 'A'), bloc('c', 'du compte')]), m: { a: { s: tampon(1000, 0, 'B') }, c: { s: tampon(8000, 0, 'A') } } };
    const ids = (f) => JSON.parse(f.t)[1].map((b) => b.id).sort();
    assert.deepEqual(ids(fusionner(K, ancien, compte, { perime: { cote: 'local', seuil } })), ['a', 'c', 'neuf']);
    assert.deepEqual(ids(fusionner(K, compte, ancien, { perime: { cote: 'distant', seuil } })), ['a', 'c', 'neuf']);
    assert.deepEqual(ids(fusionner(K, ancien, compte)), ['a', 'c', 'neuf', 'oublie'], 'without it, the union');
  });
});

describe('marks written by the previous version', () => {
  const K = 'blocks:2026-03';
  test('an item stamped whole counts as every group changed then: a later edit of any group wins that group', () => {
    const ancien = { t: mois([bloc('a', 'ancien titre', { start: 600, end: 660 })]), m: { a: { s: tampon(2000, 0, 'A') } } };
    const nouveau = { t: mois([bloc('a', 'nouveau titre')]), m: { a: { s: tampon(3000, 0, 'B'), b: tampon(1000, 0, 'B'), g: { titre: tampon(3000, 0, 'B') } } } };
    for (const [x, y] of [[ancien, nouveau], [nouveau, ancien]]) {
      assert.deepEqual(JSON.parse(fusionner(K, x, y).t)[1], [bloc('a', 'nouveau titre', { start: 600, end: 660 })]);
    }
  });

  test('a deletion mark without what the item held still deletes an older item, and a later edit still wins over it', () => {
    const mort = { t: null, m: { a: { s: tampon(2000, 0, 'A'), d: 1 } } };
    assert.equal(fusionner(K, mort, { t: mois([bloc('a', 'x')]), m: { a: { s: tampon(1000, 0, 'B') } } }).t, null);
    assert.equal(JSON.parse(fusionner(K, mort, { t: mois([bloc('a', 'x')]), m: { a: { s: tampon(3000, 0, 'B') } } }).t)[1][0].title, 'x');
  });

  test('a day of trackers deleted whole by the previous version takes out the values older than it, keeps the later ones', () => {
    const cle = 'tlog:2026-03';
    const mort = { t: null, m: { '2026-03-02': { s: tampon(2000, 0, 'A'), d: 1 } } };
    const autre = { t: jours({ '2026-03-02': { eau: 3, humeur: 4 } }), m: { '2026-03-02': { s: tampon(3000, 0, 'B'), b: tampon(1000, 0, 'B'), g: { humeur: tampon(3000, 0, 'B') } } } };
    assert.deepEqual(JSON.parse(fusionner(cle, mort, autre).t)[1], { '2026-03-02': { humeur: 4 } });
  });
});

test('what the person is told of what merges kept from both sides: once, linked to the first day', () => {
  const cas = [
    [[{ cle: 'journal:2026-03', k: '2026-03-03', jour: '2026-03-03', quoi: 'journal' }], 'Journal du mardi 3 mars écrit sur deux appareils à la fois : les deux versions sont gardées, l’une après l’autre.', '2026-03-03'],
    [[{ cle: 'blocks:2026-03', k: 'a', jour: '2026-03-03', quoi: 'groupe' }, { cle: 'blocks:2026-03', k: 'b', jour: '2026-03-04', quoi: 'groupe' }, { cle: 'blocks:2026-03', k: 'a', jour: '2026-03-03', quoi: 'groupe' }],
      'Modifié sur deux appareils à moins d’une minute d’écart (mardi 3 mars) : la modification la plus récente est gardée (et 1 autre).', '2026-03-03'],
    [[{ cle: 'champ:settings', k: '', jour: '', quoi: 'groupe' }], 'Modifié sur deux appareils à moins d’une minute d’écart : la modification la plus récente est gardée.', ''],
  ];
  for (const [conflits, texte, jour] of cas) assert.deepEqual(avisConflits(conflits), { texte, jour });
  assert.equal(avisConflits([]), null);
});
