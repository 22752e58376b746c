// "Ce jour-là": the same date in earlier years, latest first, with what each held.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ceJourLa, premieresLignes } from '../../.publication/app/journee/cejourla.js';
import { defaults } from '../../.publication/app/store.js';

function record() {
  const d = defaults();
  const c = d.cats[0];
  const bloc = (id, date, start, done, title = '') => ({ id, date, start, end: start + 60, catId: c.id, title, done });
  d.blocks.push(
    bloc('a', '2025-12-16', 480, true, 'Lecture'),
    bloc('b', '2025-12-16', 600, false, 'Pas fait'),
    bloc('c', '2024-12-16', 540, true),
    bloc('d', '2026-12-16', 540, true, 'Aujourd\'hui'),
    bloc('e', '2025-12-15', 540, true, 'La veille'),
    bloc('f', '2022-12-16', 540, false, 'Prévu seulement'),
  );
  d.events.push(
    { id: 'e2', date: '2025-12-16', time: 700, kind: 'manque', text: 'sauté la séance' },
    { id: 'e1', date: '2025-12-16', time: 500, kind: 'fait', text: 'bu un café' },
    { id: 'e3', date: '2023-12-16', time: 500, kind: 'note', text: '' },
  );
  d.journal['2021-12-16'] = '<p>Première neige.</p><p>Longue marche.</p><p>Troisième ligne.</p>';
  d.journal['2027-12-16'] = '<p>Plus tard</p>';
  return d;
}

const lire = (d) => ({
  nomCategorie: (id) => d.cats.find((c) => c.id === id)?.name || 'Sans catégorie',
  // The page reads rich text through its sanitiser; paragraphs as lines are enough here.
  texte: (html) => html.replace(/<\/p>/g, '\n').replace(/<[^>]*>/g, ''),
});

test('earlier years of the same date, latest first; days of that date holding nothing shown are left out', () => {
  const d = record();
  const r = ceJourLa(d, '2026-12-16', lire(d));
  assert.deepEqual(r.map((a) => a.date), ['2025-12-16', '2024-12-16', '2021-12-16']);
  assert.deepEqual(r[0], {
    date: '2025-12-16', journal: [],
    entrees: [{ time: 500, kind: 'fait', text: 'bu un café' }, { time: 700, kind: 'manque', text: 'sauté la séance' }],
    blocs: [{ start: 480, end: 540, titre: 'Lecture' }],
  });
  assert.equal(r[1].blocs[0].titre, d.cats[0].name, 'an untitled block reads as its category');
  assert.deepEqual(r[2].journal, ['Première neige.', 'Longue marche.']);
});

test('nothing before the first year, and 29 February answers only on leap years', () => {
  const d = record();
  assert.deepEqual(ceJourLa(d, '2021-12-16', lire(d)), []);
  d.journal['2024-02-29'] = '<p>Bissextile</p>';
  d.journal['2023-02-28'] = '<p>Veille</p>';
  assert.deepEqual(ceJourLa(d, '2028-02-29', lire(d)).map((a) => a.date), ['2024-02-29']);
});

test('a long first line is cut, so the side stays a glance', () => {
  const [l] = premieresLignes(`${'mot '.repeat(80)}\nsuite`);
  assert.ok(l.length <= 160 && l.endsWith('…'), l);
});
