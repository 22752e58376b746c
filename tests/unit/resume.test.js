// The day summary's pure parts: the thread's order, the figures, the plain-text form.
// Local days are those of Paris, where an instant at 00:30 is still the previous day in UTC.
process.env.TZ = 'Europe/Paris';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fil, chiffres, texteResume, journee } from '../../.publication/app/resume.js';
import * as store from '../../.publication/app/store.js';

const K = '2026-06-03';
const CATS = { travail: { id: 'travail', name: 'Travail', color: '#3b82f6' }, repas: { id: 'repas', name: 'Repas', color: '#f59e0b' } };
const categorie = (/** @type {string} */ id) => CATS[id] || { id: '?', name: 'Sans catégorie', color: '#64748b' };

/** @returns {any} */
const bloc = (id, start, end, o = {}) => ({ id, date: K, start, end, catId: 'travail', title: '', done: false, ...o });
/** @returns {any} */
const entree = (id, time, kind, text, o = {}) => ({ id, date: K, time, kind, text, ...o });

/** The thread of blocks and day entries, with a block's entries found among those given. */
function filDe(blocs, entrees) {
  const parTemps = [...entrees].sort((a, b) => a.time - b.time);
  return fil(blocs, parTemps, (id) => parTemps.filter((e) => e.blockId === id), categorie);
}
const resumeFil = (items) => items.map((i) => (i.type === 'bloc' ? `${i.time} bloc ${i.titre}` : `${i.time} ${i.dedans ? 'dedans' : 'libre'} ${i.text}`));

/** A day with one done block 09:00–10:00 holding an entry at 09:30, a free note at 09:15, a missed entry at 11:00. */
const JOUR = {
  blocs: [bloc('b1', 540, 600, { title: 'Code', done: true })],
  entrees: [entree('e1', 570, 'fait', 'module fini', { blockId: 'b1' }), entree('e2', 555, 'note', 'idée'), entree('e3', 660, 'manque', 'sauté la séance')],
};

describe('the thread', () => {
  test('blocks and entries interleave by time; an attached entry keeps its own time', () => {
    assert.deepEqual(resumeFil(filDe(JOUR.blocs, JOUR.entrees)), ['540 bloc Code', '555 libre idée', '570 dedans module fini', '660 libre sauté la séance']);
  });

  test('at the same minute a block comes first; equal entries keep the order they were added in', () => {
    const items = filDe(
      [bloc('b1', 600, 660, { title: 'A' }), bloc('b2', 540, 600, { title: 'B' })].sort((a, b) => a.start - b.start),
      [entree('x', 600, 'note', 'libre à 10:00'), entree('y', 600, 'fait', 'dans A à 10:00', { blockId: 'b1' }), entree('z', 540, 'note', 'à 9:00')],
    );
    assert.deepEqual(resumeFil(items), ['540 bloc B', '540 libre à 9:00', '600 bloc A', '600 dedans dans A à 10:00', '600 libre libre à 10:00']);
  });

  test('an entry whose block is gone, or lies on another day, is a free entry', () => {
    const items = filDe([bloc('b1', 540, 600)], [
      entree('e1', 700, 'fait', 'orpheline', { blockId: 'efface' }),
      entree('e2', 560, 'note', 'à soi', { blockId: 'b1' }),
      entree('e3', 580, 'note', 'bloc de la veille', { blockId: 'veille' }),
    ]);
    assert.deepEqual(resumeFil(items), ['540 bloc Travail', '560 dedans à soi', '580 libre bloc de la veille', '700 libre orpheline']);
  });

  test('a block item: title or category name, colour, detail, done flag', () => {
    const [a, b, c] = filDe([
      bloc('b1', 540, 605, { title: 'Code', done: true }),
      bloc('b2', 720, 765, { catId: 'repas' }),
      bloc('b3', 800, 920, { catId: 'efface', title: 'Sans cat' }),
    ], []);
    assert.deepEqual(a, { type: 'bloc', time: 540, titre: 'Code', couleur: '#3b82f6', detail: '09:00–10:05 · 1h05', fait: true, id: 'b1' });
    assert.deepEqual([b.titre, b.couleur, b.detail, b.fait], ['Repas', '#f59e0b', '12:00–12:45 · 45 min', false]);
    assert.deepEqual([c.titre, c.couleur, c.detail], ['Sans cat', '#64748b', '13:20–15:20 · 2h']);
  });

  test('an entry keeps its address for the view to vet', () => {
    const [i] = filDe([], [entree('v', 1200, 'video', 'Conférence', { url: 'https://www.youtube.com/watch?v=x' })]);
    assert.deepEqual(i, { type: 'entree', time: 1200, kind: 'video', text: 'Conférence', url: 'https://www.youtube.com/watch?v=x', dedans: false, id: 'v' });
  });
});

describe('the figures', () => {
  const local = (/** @type {number[]} */ ...a) => new Date(2026, 5, ...a).toISOString();
  /** @returns {any} */
  const tache = (title, status, doneAt) => ({ id: title, createdAt: local(1), title, projectId: '', status, due: '', estimate: null, note: '', ...(doneAt ? { doneAt } : {}) });
  const vals = (j) => chiffres({ cle: K, blocs: [], entrees: [], taches: [], decisions: [], categorie, ...j }).map((c) => `${c.cap}: ${c.val} | ${c.sub}`);

  test('an empty day', () => {
    assert.deepEqual(vals({}), [
      'Temps posé: — | 0 bloc(s)', 'Notes prises: 0 | 0 faits · 0 manqués', 'Tâches terminées: 0 | —', 'Décisions: 0 | —', 'Dominante: — | ',
    ]);
  });

  test('time, notes, and the dominant category (the first met wins a tie)', () => {
    const blocs = [bloc('a', 480, 540, { catId: 'repas' }), bloc('b', 540, 600), bloc('c', 600, 630, { catId: 'repas' }), bloc('d', 700, 730)];
    const entrees = [entree('1', 1, 'fait', 'x'), entree('2', 2, 'fait', 'y'), entree('3', 3, 'manque', 'z'), entree('4', 4, 'video', 'v')];
    assert.deepEqual(vals({ blocs, entrees }).slice(0, 2), ['Temps posé: 3h | 4 bloc(s)', 'Notes prises: 4 | 2 faits · 1 manqués']);
    assert.equal(vals({ blocs })[4], 'Dominante: Repas | 1h30');
    assert.equal(vals({ blocs: [bloc('t', 480, 540), bloc('r', 540, 600, { catId: 'repas' })] })[4], 'Dominante: Travail | 1h');
    assert.equal(vals({ blocs: [bloc('x', 0, 60, { catId: 'efface' })] })[4], 'Dominante: Sans catégorie | 1h');
  });

  test('tasks finished that local day, whatever the date of their UTC timestamp', () => {
    const minuitEtDemi = local(3, 0, 30);
    assert.ok(minuitEtDemi.startsWith('2026-06-02T'), 'the timestamp carries the previous date in UTC');
    const taches = [
      tache('Veille', 'done', local(2, 23, 59)),
      tache('Un titre bien plus long que vingt-six caractères 😀', 'done', minuitEtDemi),
      tache('Rouverte', 'doing', local(3, 10)),
      tache('Sans date', 'done'),
      tache('Seconde', 'done', local(3, 23, 59)),
    ];
    assert.equal(vals({ taches })[2], 'Tâches terminées: 2 | Un titre bien plus long qu');
    assert.equal(vals({ taches: [tache('Court 😀😀', 'done', local(3, 9))] })[2], 'Tâches terminées: 1 | Court 😀😀');
  });

  test('decisions taken that local day', () => {
    const decisions = [{ takenAt: local(3, 0, 10) }, { takenAt: local(3, 23) }, { takenAt: local(4, 0, 1) }];
    assert.equal(vals({ decisions })[3], 'Décisions: 2 | à relire dans 3 mois');
  });
});

describe('the plain text', () => {
  test('the worked day, line by line', () => {
    const items = filDe(JOUR.blocs, JOUR.entrees);
    const texte = texteResume({ date: 'mercredi 3 juin', total: 60, items, manques: [JOUR.entrees[2]], journal: '' });
    assert.deepEqual(texte.split('\n'), [
      'KAVELO · mercredi 3 juin',
      '',
      'Temps posé : 1h',
      '',
      '09:00  Code ✓   (09:00–10:00 · 1h)',
      '      09:15  · idée',
      '      09:30  · module fini',
      '      11:00  · sauté la séance',
      '',
      "Ce qui s'est mis en travers :",
      '  – sauté la séance',
    ]);
  });

  test('an empty day holds the date line and an empty line, then the journal when there is one', () => {
    const vide = { date: 'jeudi 4 juin', total: 0, items: [], manques: [] };
    assert.equal(texteResume({ ...vide, journal: '' }), 'KAVELO · jeudi 4 juin\n');
    assert.equal(texteResume({ ...vide, journal: 'Bonne journée\nun\ndeux' }), 'KAVELO · jeudi 4 juin\n\n\nBonne journée\nun\ndeux');
  });

  test('a block not done has no mark; several blocks each start a paragraph', () => {
    const items = filDe([bloc('a', 480, 540, { title: 'A' }), bloc('b', 600, 690, { catId: 'repas' })], []);
    assert.equal(texteResume({ date: 'd', total: 150, items, manques: [], journal: '' }),
      'KAVELO · d\n\nTemps posé : 2h30\n\n08:00  A   (08:00–09:00 · 1h)\n\n10:00  Repas   (10:00–11:30 · 1h30)');
  });
});

test('a day read from the store', () => {
  const kv = store.memoryStorage({
    [store.KEY]: JSON.stringify({
      blocks: [bloc('b2', 720, 780, { catId: 'repas' }), bloc('b1', 540, 600, { title: 'Code', done: true }), { ...bloc('autre', 540, 600), date: '2026-06-04' }],
      events: [...JOUR.entrees, entree('v', 1200, 'video', 'vidéo'), { ...entree('d', 100, 'note', 'demain'), date: '2026-06-04' }],
      journal: { [K]: '<b>x</b>' },
    }),
  });
  store.load(kv);
  const j = journee(new Date(2026, 5, 3));
  assert.equal(j.cle, K);
  assert.equal(j.date, 'mercredi 3 juin');
  assert.equal(j.total, 120);
  assert.deepEqual(resumeFil(j.items), ['540 bloc Code', '555 libre idée', '570 dedans module fini', '660 libre sauté la séance', '720 bloc Repas', '1200 libre vidéo']);
  assert.deepEqual([j.manques, j.videos, j.notes].map((l) => l.map((e) => e.id)), [['e3'], ['v'], ['e2']]);
  assert.equal(j.journal, '<b>x</b>');
  assert.equal(journee(new Date(2026, 5, 5)).journal, '');
});
