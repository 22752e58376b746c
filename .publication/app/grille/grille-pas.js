// Minutes on the grid and a block's times as it is moved or stretched by whole steps:
// pure arithmetic shared by the pointer gestures (timeline.js) and the keys
// (grille-clavier.js), so that a drag and a key press land on the same minutes.

/** @typedef {{ dayStart: number, dayEnd: number, snap: number }} Plage */

/** The nearest multiple of the step; a half rounds up. @param {number} m @param {number} snap */
export const snapMin = (m, snap) => Math.round(m / snap) * snap;

/** @param {number} m @param {Plage} s */
export const clampMin = (m, s) => Math.max(s.dayStart * 60, Math.min(s.dayEnd * 60, m));

/**
 * A block's times during a move or resize, d being a whole number of steps since the
 * press. A move keeps the length and stays inside the day; a resize keeps one step at
 * least and never crosses the edge of the day.
 * @param {'move'|'top'|'bot'} mode @param {{ start: number, end: number }} ob times at the press @param {number} d @param {Plage} s
 * @returns {{ start: number, end: number }}
 */
export function pasGeste(mode, ob, d, s) {
  if (mode === 'move') {
    const len = ob.end - ob.start;
    let a = clampMin(ob.start + d, s);
    if (a + len > s.dayEnd * 60) a = s.dayEnd * 60 - len;
    return { start: a, end: a + len };
  }
  if (mode === 'top') return { start: Math.min(clampMin(ob.start + d, s), ob.end - s.snap), end: ob.end };
  return { start: ob.start, end: Math.max(clampMin(ob.end + d, s), ob.start + s.snap) };
}
