// The merge of two records that went apart for two years, at 5 and 20 years of heavy
// use: two devices start from the same pieces (stored through the real persistence),
// then each edits, deletes and adds over the last two years on its own; every write
// is stamped (`noter`), then every piece of one is merged with the other's
// (`fusionner`, then `dedoublonner`). Runs in Node: `node bench/fusion.bench.js [years,...]`.

import * as store from '../.publication/app/store.js';
import { piecesActuelles } from '../.publication/app/donnees/persistance.js';
import { horodateur } from '../.publication/app/donnees/horodateur.js';
import { noter, fusionner, dedoublonner } from '../.publication/app/donnees/fusion.js';
import { dkey, addDays, today } from '../.publication/app/util.js';
import { record, print, note } from './lib.js';

/** @param {any} rec @returns {Promise<Map<string, string | null>>} the pieces as stored */
async function piecesDe(rec) {
  store.load(store.memoryStorage());
  store.replaceAll(rec);
  await store.enregistrer();
  return piecesActuelles();
}

/**
 * One device's two years apart: every `pas`-th block of the period retitled, some
 * deleted, a block added a day, a tenth of the journal rewritten, open tasks closed.
 * @param {any} base @param {string} depuis @param {number} graine
 */
function diverger(base, depuis, graine) {
  const d = structuredClone(base);
  let n = 0;
  const pas = 5 + graine;
  d.blocks = d.blocks.filter((b) => b.date < depuis || ++n % (pas * 3) !== 0);
  for (const b of d.blocks) if (b.date >= depuis && ++n % pas === 0) b.title = `${b.title} (${graine})`;
  for (let j = depuis; j <= dkey(today()); j = dkey(addDays(new Date(`${j}T12:00:00`), 1))) {
    d.blocks.push({ id: `n${graine}-${j}`, date: j, start: 1380, end: 1410, catId: 'travail', title: `Ajout ${graine}`, done: false });
    if (j.endsWith(String(graine))) d.journal[j] = `<p>Réécrit sur l’appareil ${graine}</p>`;
  }
  for (const t of d.tasks) if (t.status === 'todo' && ++n % (graine + 2) === 0) Object.assign(t, { status: 'done', doneAt: new Date().toISOString() });
  return d;
}

/** Stamps every piece that changed from the base on one device. @param {Map<string, string | null>} base @param {Map<string, string | null>} ici @param {string} nom */
function stamper(base, ici, nom) {
  const h = horodateur(nom);
  /** @type {Map<string, import('../.publication/app/donnees/fusion.js').Version>} */
  const v = new Map();
  for (const cle of new Set([...base.keys(), ...ici.keys()])) {
    const avant = base.get(cle) ?? null;
    const apres = ici.get(cle) ?? null;
    v.set(cle, { t: apres, m: avant === apres ? {} : noter(cle, avant, apres, {}, h) });
  }
  return v;
}

export default async function bench() {
  const ANS = (process.argv[2] && /^[\d,]+$/.test(process.argv[2]) ? process.argv[2] : process.env.KAVELO_BENCH_ANS || '5,20').split(',').map(Number);
  for (const ans of ANS) {
    const rec = record(ans);
    const depuis = dkey(addDays(today(), -730));
    const base = await piecesDe(structuredClone(rec));
    const ici = await piecesDe(diverger(rec, depuis, 1));
    const la = await piecesDe(diverger(rec, depuis, 2));
    const t0 = performance.now();
    const A = stamper(base, ici, 'A');
    const B = stamper(base, la, 'B');
    const stamping = performance.now() - t0;
    const changees = [...A.keys()].filter((k) => Object.keys(A.get(k).m).length || Object.keys(B.get(k)?.m || {}).length).length;
    /** @type {number[]} */
    const fois = [];
    /** @type {Map<string, import('../.publication/app/donnees/fusion.js').Version>} */
    let sortie = new Map();
    for (let i = 0; i < 3; i++) {
      const t1 = performance.now();
      sortie = new Map();
      for (const cle of new Set([...A.keys(), ...B.keys()])) {
        sortie.set(cle, fusionner(cle, A.get(cle) || { t: null, m: {} }, B.get(cle) || { t: null, m: {} }));
      }
      dedoublonner(sortie);
      fois.push(performance.now() - t1);
    }
    const marques = [...sortie.values()].reduce((n, v) => n + Buffer.byteLength(JSON.stringify(v.m)), 0);
    note(`${ans} years: ${sortie.size} pieces, ${changees} diverged on one side or both; stamping both sides' writes ${(stamping / 1000).toFixed(2)} s (once, not timed below); marks kept beside them ${(marques / 1024).toFixed(0)} KB`);
    const med = print(`${ans} y: merging two years of diverged records (all pieces)`, fois);
    note(`= ${(med / 1000).toFixed(2)} s`);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await bench();
