// The page's index of the record: built once the whole record is in memory, in idle
// time, a few milliseconds at a time, and kept up to date from the store's "pieces"
// announcements (only the pieces a change touched are read again). It lives in memory
// only: nothing of it is stored, exported, backed up or sent.

import * as store from '../store.js';
import { creerIndex } from './index.js';

/** The longest slice of reading, in milliseconds, when the browser gives more idle time. */
const TRANCHE_MS = 8;

export const index = creerIndex({ pieces: store.piecesPresentes, contenu: store.contenuDe });

/**
 * How the building went, for the benchmarks: when it began and ended (page clock),
 * how many slices, the longest one, the time spent in all of them, and each slice.
 */
export const mesures = { debut: 0, fin: 0, tranches: 0, plusLongue: 0, total: 0, /** @type {number[]} */ durees: [] };

/** @type {Set<() => void>} */
const abonnes = new Set();
let prevenu = false;

/**
 * `f` is called, once per turn, after the index changed (pieces read again, the
 * building ended): what shows results looks again.
 * @param {() => void} f @returns {() => void} to stop
 */
export function surChangement(f) {
  abonnes.add(f);
  return () => abonnes.delete(f);
}

function prevenir() {
  if (prevenu || !abonnes.size) return;
  prevenu = true;
  setTimeout(() => {
    prevenu = false;
    for (const f of [...abonnes]) f();
  }, 0);
}

/** @type {(f: (d?: { timeRemaining(): number }) => void) => void} */
const aRepos = typeof globalThis.requestIdleCallback === 'function'
  ? (f) => void globalThis.requestIdleCallback(f, { timeout: 1000 })
  : (f) => void setTimeout(f, 0);

let planifie = false;
let generation = 0;

function planifier() {
  if (planifie || index.complet()) return;
  planifie = true;
  const gen = generation;
  aRepos((d) => {
    planifie = false;
    if (gen !== generation) return planifier();
    tranche(d);
  });
}

/** @param {{ timeRemaining(): number }} [d] */
function tranche(d) {
  const budget = Math.max(1, Math.min(TRANCHE_MS, d ? d.timeRemaining() - 1 : TRANCHE_MS));
  const t0 = performance.now();
  if (!mesures.debut) mesures.debut = t0;
  const fini = index.avancer(budget);
  const duree = performance.now() - t0;
  mesures.tranches += 1;
  mesures.total += duree;
  mesures.plusLongue = Math.max(mesures.plusLongue, duree);
  mesures.durees.push(duree);
  if (fini) {
    mesures.fin = performance.now();
    globalThis.performance?.mark?.('kavelo:index');
    prevenir();
  } else {
    planifier();
  }
}

/** Starts (or starts again) once the whole record is in memory. */
async function commencer() {
  const gen = ++generation;
  index.vider();
  Object.assign(mesures, { debut: 0, fin: 0, tranches: 0, plusLongue: 0, total: 0, durees: [] });
  await store.complet;
  if (gen === generation) planifier();
}

store.bus.addEventListener('pieces', (e) => {
  const cles = /** @type {CustomEvent<string[] | null>} */ (e).detail;
  if (cles === null) {
    commencer();
  } else if (index.appliquer(cles)) {
    planifier();
  }
  prevenir();
});

commencer();
