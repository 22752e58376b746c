// A finger on the hour grid: when a press becomes the grid's, when it is a slide left
// to the scroll, and how fast a held block scrolls the grid near its edges.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { appuiDebut, appuiPas, appuiTemps, defilementBord, APPUI_LONG_MS, TOLERANCE_PX, VITESSE_BORD_PX } from '../../.publication/app/grille/appui.js';

describe('a long press', () => {
  test('a finger held still is taken after the delay, not before', () => {
    const a = appuiDebut(100, 200, 1000);
    assert.equal(appuiTemps(a, 1000 + APPUI_LONG_MS - 1).etat, 'attente');
    assert.equal(appuiTemps(a, 1000 + APPUI_LONG_MS).etat, 'pris');
  });

  test('moves within the tolerance keep it waiting; beyond it, a slide is let go for good', () => {
    const cas = [
      { pas: [[103, 204, 1100]], etat: 'attente' },
      { pas: [[100 + TOLERANCE_PX, 200, 1100]], etat: 'attente' },
      { pas: [[100, 200 + TOLERANCE_PX + 1, 1100]], etat: 'laisse' },
      // Still a slide once back where it started, and when the delay has passed.
      { pas: [[100, 240, 1100], [100, 200, 1200]], etat: 'laisse' },
      { pas: [[100, 240, 1100]], puis: 1000 + APPUI_LONG_MS, etat: 'laisse' },
      // Small moves while held: taken when the delay has passed.
      { pas: [[102, 202, 1200], [101, 203, 1000 + APPUI_LONG_MS]], etat: 'pris' },
      // Taken, it stays taken however far the finger goes: it carries the block now.
      { pas: [[100, 200, 1000 + APPUI_LONG_MS], [100, 600, 1700]], etat: 'pris' },
    ];
    for (const c of cas) {
      let a = appuiDebut(100, 200, 1000);
      for (const [x, y, t] of c.pas) a = appuiPas(a, x, y, t);
      if (c.puis) a = appuiTemps(a, c.puis);
      assert.equal(a.etat, c.etat, JSON.stringify(c));
    }
  });
});

test('near the edges a held block scrolls the grid, faster closer to the edge', () => {
  const haut = 100;
  const bas = 700;
  assert.equal(defilementBord(400, haut, bas), 0, 'in the middle');
  assert.equal(defilementBord(haut + 48, haut, bas), 0, 'at the band’s inner edge');
  assert.ok(defilementBord(haut + 30, haut, bas) < 0, 'upward near the top');
  assert.ok(defilementBord(bas - 30, haut, bas) > 0, 'downward near the bottom');
  assert.ok(defilementBord(bas - 5, haut, bas) > defilementBord(bas - 30, haut, bas));
  assert.equal(defilementBord(bas + 50, haut, bas), VITESSE_BORD_PX, 'beyond the edge, at the fastest');
  assert.equal(defilementBord(haut - 50, haut, bas), -VITESSE_BORD_PX);
  // A short grid keeps a middle where nothing scrolls.
  assert.equal(defilementBord(150, 100, 200), 0);
  assert.equal(defilementBord(120, 120, 120), 0, 'no room at all');
});
