// The hour grid without a pointer: the words a screen reader reads for a place and a
// block, the stops the arrows go through, and what each key asks.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { nomHeure, nomJour, nomPlace, nomBloc, arrets, arretA, voisin, commande } from '../../.publication/app/grille/grille-clavier.js';

/** @param {string} t "HH:MM" */
const min = (t) => Number(t.slice(0, 2)) * 60 + Number(t.slice(3));
/** @param {string} id @param {string} a @param {string} b */
const bloc = (id, a, b) => ({ id, start: min(a), end: min(b) });
/** Stops as "HH:MM" for a free step, "id" for a block. @param {{ min: number, id: string | null }[]} l */
const lire = (l) => l.map((a) => a.id || `${String(Math.floor(a.min / 60)).padStart(2, '0')}:${String(a.min % 60).padStart(2, '0')}`);

const MATIN = { dayStart: 8, dayEnd: 10, snap: 30 };

describe('words read aloud', () => {
  test('hours, days and places', () => {
    const cas = [
      [nomHeure(570), '9 h 30'],
      [nomHeure(600), '10 h'],
      [nomHeure(545), '9 h 05'],
      [nomHeure(0), '0 h'],
      [nomHeure(1440), '24 h'],
      [nomJour('2026-12-16'), 'mercredi 16 décembre'],
      [nomJour('2026-12-01'), 'mardi 1er décembre'],
      [nomJour('2026-12-11'), 'vendredi 11 décembre'],
      [nomPlace('2026-12-16', 570), 'mercredi 16 décembre, 9 h 30'],
    ];
    for (const [vu, attendu] of cas) assert.equal(vu, attendu);
  });

  test('a block: title, hours, category, and "fait" when done; an untitled block says its category once', () => {
    const cas = [
      [{ title: 'Lecture', start: 495, end: 585, done: true }, 'Perso', 'Lecture, 8 h 15 à 9 h 45, Perso, fait'],
      [{ title: 'Lecture', start: 495, end: 585, done: false }, 'Perso', 'Lecture, 8 h 15 à 9 h 45, Perso'],
      [{ title: '  ', start: 720, end: 780 }, 'Repas', 'Repas, 12 h à 13 h'],
      [{ start: 1380, end: 1440, done: true }, 'Sommeil', 'Sommeil, 23 h à 24 h, fait'],
    ];
    for (const [b, c, attendu] of cas) assert.equal(nomBloc(/** @type {any} */ (b), /** @type {string} */ (c)), attendu);
  });
});

describe('the stops of a day', () => {
  test('free steps, and each block at its start standing for the steps it covers', () => {
    assert.deepEqual(lire(arrets([], MATIN)), ['08:00', '08:30', '09:00', '09:30']);
    assert.deepEqual(lire(arrets([bloc('A', '08:30', '09:30')], MATIN)), ['08:00', 'A', '09:30']);
    // Overlapping blocks each keep a stop; a block off the steps covers the step it starts in only from its start.
    assert.deepEqual(lire(arrets([bloc('A', '08:00', '09:30'), bloc('B', '08:15', '08:45')], MATIN)), ['A', 'B', '09:30']);
    assert.deepEqual(lire(arrets([bloc('C', '08:10', '08:20')], MATIN)), ['08:00', 'C', '08:30', '09:00', '09:30']);
  });

  test('the stop of a minute: the block covering it (the latest started), else the last stop before it, else the first', () => {
    const blocs = [bloc('A', '08:00', '09:30'), bloc('B', '08:15', '08:45')];
    const cas = [
      [blocs, min('08:20'), 'B'],
      [blocs, min('09:00'), 'A'],
      [blocs, min('09:40'), '09:30'],
      [[bloc('C', '08:10', '08:20')], min('08:25'), 'C'],
      [[], min('07:00'), '08:00'],
      [[], min('11:00'), '09:30'],
    ];
    for (const [l, m, attendu] of cas) assert.deepEqual(lire([arretA(/** @type {any} */ (l), MATIN, /** @type {number} */ (m))]), [attendu], `${m}`);
  });

  test('↑ and ↓ go one stop, and stay within the day', () => {
    const blocs = [bloc('A', '08:30', '09:30')];
    const cas = [
      [{ min: min('08:00'), id: null }, 1, 'A'],
      [{ min: min('08:30'), id: 'A' }, 1, '09:30'],
      [{ min: min('08:30'), id: 'A' }, -1, '08:00'],
      [{ min: min('08:00'), id: null }, -1, '08:00'],
      [{ min: min('09:30'), id: null }, 1, '09:30'],
      // A place no longer free (a block came there) moves from the block standing for it.
      [{ min: min('09:00'), id: null }, 1, '09:30'],
    ];
    for (const [ici, d, attendu] of cas) assert.deepEqual(lire([voisin(blocs, MATIN, /** @type {any} */ (ici), /** @type {number} */ (d))]), [attendu], JSON.stringify([ici, d]));
  });
});

describe('what a key asks', () => {
  test('on a place, on a block, in the day and in the week', () => {
    /** @type {[object, boolean, boolean, string | null][]} */
    const cas = [
      [{ key: 'ArrowDown' }, false, false, 'bas'],
      [{ key: 'ArrowUp' }, true, true, 'haut'],
      [{ key: 'ArrowLeft' }, false, true, 'gauche'],
      [{ key: 'ArrowRight' }, true, true, 'droite'],
      // The day view leaves ← → to the shell, which changes the day.
      [{ key: 'ArrowLeft' }, false, false, null],
      [{ key: 'Home' }, false, false, 'debut'],
      [{ key: 'End' }, true, true, 'fin'],
      [{ key: 'Enter' }, false, false, 'ouvrir'],
      [{ key: ' ' }, true, false, 'ouvrir'],
      [{ key: 'Enter', altKey: true }, true, false, 'cocher'],
      [{ key: 'Enter', altKey: true }, false, false, null],
      [{ key: 'ArrowDown', altKey: true }, true, false, 'avancer'],
      [{ key: 'ArrowUp', altKey: true }, true, true, 'reculer'],
      [{ key: 'ArrowDown', shiftKey: true }, true, false, 'allonger'],
      [{ key: 'ArrowUp', shiftKey: true }, true, false, 'raccourcir'],
      // Alt or Shift on a free place does nothing, and both at once mean nothing.
      [{ key: 'ArrowDown', altKey: true }, false, false, null],
      [{ key: 'ArrowDown', shiftKey: true }, false, true, null],
      [{ key: 'ArrowDown', altKey: true, shiftKey: true }, true, false, null],
      [{ key: 'Delete' }, true, false, 'supprimer'],
      [{ key: 'Backspace' }, true, true, 'supprimer'],
      [{ key: 'Delete' }, false, false, null],
      // Undo, and any shortcut with Ctrl, stay the shell's.
      [{ key: 'z', ctrlKey: true }, true, false, null],
      [{ key: 'ArrowDown', ctrlKey: true }, true, false, null],
      [{ key: 'Tab' }, true, false, null],
    ];
    for (const [e, surBloc, semaine, attendu] of cas) {
      assert.equal(commande(/** @type {any} */ (e), surBloc, semaine), attendu, JSON.stringify([e, surBloc, semaine]));
    }
  });
});
