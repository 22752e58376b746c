// Restore points on records of 1, 5 and 20 years of heavy use: the space 30 daily and
// 24 monthly points take against the record's own, taking a day's point, and listing
// the points with what going back to one would change. Each point is taken of the
// record as it stood that day (the generated record cut at that date), written through
// the real persistence, so the points share exactly the months a person's would.
// Runs in Node: `node bench/historique.bench.js [years,...]`.

import * as store from '../.publication/app/store.js';
import { piecesActuelles } from '../.publication/app/donnees/persistance.js';
import {
  memoireCoffre, utiliserCoffre, prendrePoint, listerPoints, textesDuPoint, ecarts, espacePoints,
} from '../.publication/app/donnees/historique.js';
import { dkey, addDays, today } from '../.publication/app/util.js';
import { record, print, note } from './lib.js';

/**
 * The record as it stood at the end of `jour`: what is dated later is not there yet.
 * @param {any} rec @param {string} jour
 */
function auJour(rec, jour) {
  const d = structuredClone(rec);
  const fin = `${jour}T23:59:59.999Z`;
  d.blocks = d.blocks.filter((b) => b.date <= jour);
  d.events = d.events.filter((e) => e.date <= jour);
  d.tasks = d.tasks.filter((t) => t.createdAt <= fin);
  d.goals = d.goals.filter((g) => g.createdAt <= fin);
  d.decisions = d.decisions.filter((x) => x.takenAt <= fin);
  for (const k of ['tlog', 'journal', 'routineLog']) d[k] = Object.fromEntries(Object.entries(d[k]).filter(([j]) => j <= jour));
  return d;
}

/** @param {any} rec @param {string} jour the pieces as stored that day */
async function piecesAu(rec, jour) {
  store.load(store.memoryStorage());
  store.replaceAll(auJour(rec, jour));
  await store.enregistrer();
  return piecesActuelles();
}

const octetsDe = (/** @type {Map<string, string | null>} */ t) => [...t.values()].reduce((n, x) => n + (x ? Buffer.byteLength(x) : 0), 0);
const mo = (/** @type {number} */ n) => `${(n / 1048576).toFixed(1)} Mo`;

export default async function bench() {
  const ANS = (process.argv[2] && /^[\d,]+$/.test(process.argv[2]) ? process.argv[2] : process.env.KAVELO_BENCH_ANS || '1,5,20').split(',').map(Number);
  for (const ans of ANS) {
    const rec = record(ans);
    const c = memoireCoffre();
    utiliserCoffre(c);
    const fin = today();
    // The month's points of the last 24 months, then one a day over the last 30.
    const dates = [];
    for (let m = 23; m >= 1; m -= 1) dates.push([new Date(fin.getFullYear(), fin.getMonth() - m, 1), 'mois']);
    for (let j = 29; j >= 0; j -= 1) dates.push([addDays(fin, -j), j === fin.getDate() - 1 ? 'mois' : 'jour']);
    /** @type {number[]} */
    const prises = [];
    let present = new Map();
    for (const [d, raison] of dates) {
      const jour = dkey(d);
      if (d < addDays(fin, -Math.round(ans * 365) + 1)) continue;
      present = await piecesAu(rec, jour);
      const t0 = performance.now();
      await prendrePoint(c, present, /** @type {any} */ (raison), new Date(d.getFullYear(), d.getMonth(), d.getDate(), 20));
      prises.push(performance.now() - t0);
    }
    const espace = await espacePoints(c);
    const taille = octetsDe(present);
    note(`${ans} an(s): ${(await listerPoints(c)).length} points take ${mo(espace)}, the record ${mo(taille)} (${((espace / taille) * 100).toFixed(0)} % of it, goal under 100 %)`);
    print(`${ans} y: taking a day's point (async, at rest)`, prises.slice(-29));
    if (ans !== 5) continue;
    /** @type {number[]} */
    const listes = [];
    for (let i = 0; i < 5; i += 1) {
      const t0 = performance.now();
      const points = await listerPoints(c);
      const e = ecarts(present, await textesDuPoint(c, points[points.length - 1], new Map(), present));
      listes.push(performance.now() - t0);
      if (i === 0) note(`oldest point: ${JSON.stringify(e.genres.blocks)} blocks, ${e.jours.length} days most touched`);
    }
    print(`${ans} y: listing points + what the oldest would change (goal 250 ms)`, listes);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await bench();
