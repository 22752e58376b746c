// A finger on the hour grid: a slide scrolls, a press held still for half a second
// takes the grid (a block made, moved or stretched from there), and a finger near the
// edge of the grid while it holds a block scrolls the grid under it. Pure arithmetic
// over times and positions; timeline.js reads the touches and applies what it says.

/** How long a finger stays still before the grid takes it. */
export const APPUI_LONG_MS = 500;
/** How far a finger may stray, in CSS pixels, and still be held still. */
export const TOLERANCE_PX = 8;
/** The band along the top and the bottom of the grid where a held block scrolls it. */
export const BORD_PX = 48;
/** The fastest that band scrolls, in pixels a frame, right at the edge. */
export const VITESSE_BORD_PX = 14;

/**
 * A finger on the grid, from its touch to the moment it is taken or let go.
 * @typedef {object} Appui
 * @property {'attente' | 'pris' | 'laisse'} etat waiting; taken by the grid; let go to the scroll
 * @property {number} x0 @property {number} y0 where it touched
 * @property {number} t0 when, in milliseconds
 */

/** @param {number} x @param {number} y @param {number} t @returns {Appui} */
export const appuiDebut = (x, y, t) => ({ etat: 'attente', x0: x, y0: y, t0: t });

/**
 * The finger moved to (x, y) at t. Moved beyond the tolerance before it was taken, it
 * is a slide: the grid lets it go to the scroll, for the whole touch.
 * @param {Appui} a @param {number} x @param {number} y @param {number} t @returns {Appui}
 */
export function appuiPas(a, x, y, t) {
  if (a.etat !== 'attente') return a;
  if (Math.hypot(x - a.x0, y - a.y0) > TOLERANCE_PX) return { ...a, etat: 'laisse' };
  return appuiTemps(a, t);
}

/**
 * Time passed without a move (the timer set at the touch rang): held long enough, the
 * finger is taken.
 * @param {Appui} a @param {number} t @returns {Appui}
 */
export const appuiTemps = (a, t) => (a.etat === 'attente' && t - a.t0 >= APPUI_LONG_MS ? { ...a, etat: 'pris' } : a);

/**
 * How far the grid scrolls this frame under a finger holding a block at y, between the
 * scroll area's top and bottom: toward the nearer edge, faster as the finger nears it,
 * nothing away from the edges.
 * @param {number} y @param {number} haut @param {number} bas @returns {number} pixels, negative upward
 */
export function defilementBord(y, haut, bas) {
  const bande = Math.min(BORD_PX, (bas - haut) / 4);
  if (bande <= 0) return 0;
  const vitesse = (/** @type {number} */ p) => Math.round(VITESSE_BORD_PX * Math.min(1, Math.max(0, p)));
  if (y < haut + bande) return -vitesse((haut + bande - y) / bande);
  if (y > bas - bande) return vitesse((y - (bas - bande)) / bande);
  return 0;
}
