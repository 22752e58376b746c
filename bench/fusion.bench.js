// The merge of two records that went apart for two years, at 5 and 20 years of heavy
// use: two devices start from the same pieces (stored through the real persistence),
// then each edits, deletes and adds over the last two years on its own; every write
// is stamped (`noter`), then every piece of one is merged with the other's
// (`fusionner`, then `dedoublonner`). Also, through the persistence as the page runs
// it: one piece received from another device (a block of this month edited there)
// merged into the record, on the page's thread; and the deletion marks kept beside
// twenty years of pieces with a tenth of the items deleted over the years, before and
// after those older than the horizon go. Runs in Node: `node bench/fusion.bench.js [years,...]`.

import * as store from '../.publication/app/store.js';
import { piecesActuelles, pieceStockee, integrer } from '../.publication/app/donnees/persistance.js';
import { horodateur, tampon } from '../.publication/app/donnees/horodateur.js';
import { noter, fusionner, dedoublonner, oublierMarques } from '../.publication/app/donnees/fusion.js';
import { horizonDes } from '../.publication/app/compte/horizon.js';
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

/**
 * One piece received from another device, merged on the page's thread: the write that
 * takes it in (computing what changed, merging, settling items moved between pieces).
 * @param {any} rec
 */
async function unePieceRecue(rec) {
  store.load(store.memoryStorage());
  store.replaceAll(structuredClone(rec));
  await store.enregistrer();
  const k = `blocks:${dkey(today()).slice(0, 7)}`;
  const h = horodateur('ailleurs');
  /** @type {number[]} */
  const fois = [];
  for (let i = 0; i < 15; i++) {
    const { t: texte, m: marques } = pieceStockee(k);
    const ici = { t: /** @type {string} */ (texte), m: marques };
    const [rangs, blocs] = JSON.parse(ici.t);
    blocs[i % blocs.length] = { ...blocs[i % blocs.length], title: `Modifié ailleurs (${i})` };
    const t = JSON.stringify([rangs, blocs]);
    const recue = new Map([[k, { t, m: noter(k, ici.t, t, ici.m, h) }]]);
    // Taken in by the write it starts at once: merged, and handed to the storage, on
    // this thread before it returns.
    const t0 = performance.now();
    const attente = integrer(recue);
    fois.push(performance.now() - t0);
    await attente;
    await store.enregistrer();
  }
  return fois;
}

/**
 * The marks kept beside every piece when a tenth of the items were deleted over the
 * years, each deletion stamped on its day; then without those older than the horizon
 * of devices that all exchanged today.
 * @param {any} rec
 */
async function marquesDeSuppressions(rec) {
  const pieces = await piecesDe(structuredClone(rec));
  let jour = 0;
  let c = 0;
  const h = () => tampon(jour, c++ % 1000, 'A');
  let avant = 0;
  let apres = 0;
  let tout = 0;
  let n = 0;
  const horizon = /** @type {string} */ (horizonDes([{ vu_le: new Date().toISOString() }], Date.now()));
  for (const [cle, t] of pieces) {
    if (!t || !/^(blocks|events|tasks|goals|decisions):/.test(cle)) continue;
    const [rangs, items] = JSON.parse(t);
    // Stamped when written, then a tenth deleted some time after their day.
    jour = Date.parse(`${cle.endsWith('ouverts') ? dkey(today()).slice(0, 7) : cle.slice(cle.indexOf(':') + 1)}-01T12:00:00Z`);
    const m0 = noter(cle, null, t, {}, h);
    const garde = [];
    const gardes = [];
    items.forEach((x, i) => { if (++n % 10) { garde.push(x); gardes.push(rangs[i]); } });
    jour += Math.floor(((n * 7919) % 1000) / 1000 * (Date.now() - jour));
    const m = noter(cle, t, JSON.stringify([gardes, garde]), m0, h);
    const morts = Object.fromEntries(Object.entries(m).filter(([, e]) => e.d));
    avant += Buffer.byteLength(JSON.stringify(morts));
    apres += Buffer.byteLength(JSON.stringify(oublierMarques(morts, horizon)));
    tout += Buffer.byteLength(JSON.stringify(m));
  }
  return { avant, apres, tout };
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
    print(`${ans} y: one received piece merged, page's thread (goal < 1 frame)`, await unePieceRecue(rec));
    if (ans >= 20) {
      const { avant, apres, tout } = await marquesDeSuppressions(rec);
      note(`${ans} years, a tenth of the items deleted over the years: deletion marks ${(avant / 1048576).toFixed(1)} MB kept for ever, ${(apres / 1024).toFixed(0)} KB once those older than the horizon go (every mark: ${(tout / 1048576).toFixed(1)} MB before)`);
    }
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await bench();
