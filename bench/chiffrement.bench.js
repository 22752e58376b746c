// Encryption of what leaves the device, in chromium, at 5 and 20 years: one piece (the
// largest month, as an edit of it sends), and the whole record (a first exchange of an
// encrypted account sends every piece, a new device or a restore reads every piece).
// For each: the total time, and the longest stretch the main thread was not free (a
// ticker of posted messages runs beside the work). WebCrypto works off the main thread;
// what stays on it is turning pieces into text and back, and base64.
// `node bench/run.js chiffrement` (KAVELO_BENCH_ANS=5,20).

import { record, pageWith, print, note, FRAME_MS } from './lib.js';

export default async function ({ browser, server }) {
  const ANS = (process.env.KAVELO_BENCH_ANS || '5,20').split(',').map(Number);
  for (const ans of ANS) {
    const { page, context } = await pageWith(browser, server.origin, record(ans), { memory: true });
    const r = await page.evaluate(async () => {
      const c = await import('/app/compte/chiffre.js');
      const moteur = await import('/app/donnees/persistance.js');
      await (await import('/app/store.js')).enregistrer();
      /** Runs f with a ticker beside it: the total, and the longest gap between ticks. */
      async function mesurer(f) {
        let dernier = performance.now();
        let pire = 0;
        let actif = true;
        // At the priority of input: Chromium runs the crypto's completions before
        // ordinary messages and timers, which would not get a turn until the end,
        // while a person's key press would.
        // A millisecond apart, so that the ticker leaves the rest a turn.
        const suivant = () => globalThis.scheduler.postTask(tic, { priority: 'user-blocking', delay: 1 });
        const tic = () => {
          const t = performance.now();
          pire = Math.max(pire, t - dernier);
          dernier = t;
          if (actif) suivant();
        };
        suivant();
        const t0 = performance.now();
        await f();
        const total = performance.now() - t0;
        // The last stretch, up to the end of the work.
        await new Promise((r) => setTimeout(r, 0));
        actif = false;
        return { total, pire };
      }
      const tder = performance.now();
      const { trousseau } = await c.preparerPhrase('une phrase pour le banc', 1);
      const derivation = performance.now() - tder;
      const pieces = [...moteur.versionsStockees().keys()].map((k) => { const { t, m } = moteur.pieceStockee(k); return [k, { t, m }]; });
      const [cleMax, plusGrande] = pieces.reduce((a, b) => ((b[1].t?.length || 0) > (a[1].t?.length || 0) ? b : a));
      // An edit of a block: this month's blocks.
      const cleMois = `blocks:${new Date().toISOString().slice(0, 7)}`;
      const { t: tMois, m: mMois } = moteur.pieceStockee(cleMois);
      const mois = { t: tMois, m: mMois };
      const edition = [];
      for (let i = 0; i < 12; i++) {
        edition.push(await mesurer(async () => {
          const env = await c.chiffrerPiece(trousseau, cleMois, mois);
          await c.dechiffrerPiece(trousseau, cleMois, env);
        }));
      }
      // The same pieces through the worker the exchanges use.
      const sy = await import('/app/compte/echanges.js');
      await sy.loin('chiffrer', trousseau, cleMois, mois);
      const travail = { mois: [], grande: [] };
      for (let i = 0; i < 12; i++) {
        travail.mois.push(await mesurer(async () => {
          await sy.loin('dechiffrer', trousseau, cleMois, await sy.loin('chiffrer', trousseau, cleMois, mois));
        }));
        travail.grande.push(await mesurer(async () => {
          await sy.loin('dechiffrer', trousseau, cleMax, await sy.loin('chiffrer', trousseau, cleMax, plusGrande));
        }));
      }
      const une = { chiffrer: [], dechiffrer: [] };
      for (let i = 0; i < 12; i++) {
        let env;
        une.chiffrer.push(await mesurer(async () => { env = await c.chiffrerPiece(trousseau, cleMax, plusGrande); }));
        une.dechiffrer.push(await mesurer(async () => { await c.dechiffrerPiece(trousseau, cleMax, env); }));
      }
      let envs;
      const toutChiffrer = await mesurer(async () => {
        envs = await Promise.all(pieces.map(([k, v]) => c.chiffrerPiece(trousseau, k, v)));
      });
      const toutDechiffrer = await mesurer(async () => {
        await Promise.all(pieces.map(([k], i) => c.dechiffrerPiece(trousseau, k, envs[i])));
      });
      const octets = pieces.reduce((s, [, v]) => s + JSON.stringify(v).length, 0);
      const chiffres = envs.reduce((s, e) => s + JSON.stringify(e).length, 0);
      return { derivation, travail, edition, tailleMois: mois.t?.length || 0, une, toutChiffrer, toutDechiffrer, n: pieces.length, taille: plusGrande.t.length, octets, chiffres };
    });
    note(`${ans} ans : ${r.n} pièces, ${(r.octets / 1e6).toFixed(1)} Mo en clair, ${(r.chiffres / 1e6).toFixed(1)} Mo chiffrées ; la plus grande ${(r.taille / 1024).toFixed(0)} Ko`);
    note(`dérivation de la clé (PBKDF2, 600 000 tours) : ${r.derivation.toFixed(0)} ms, une fois par appareil`);
    print(`${ans} ans : un mois de blocs (${(r.tailleMois / 1024).toFixed(0)} Ko), chiffré puis déchiffré, total`, r.edition.slice(2).map((x) => x.total));
    print(`${ans} ans : un mois de blocs, plus long arrêt du fil principal (but < 1 image)`, r.edition.slice(2).map((x) => x.pire));
    print(`${ans} ans : par le worker, un mois de blocs chiffré puis déchiffré, plus long arrêt du fil principal (but < 1 image)`, r.travail.mois.slice(2).map((x) => x.pire));
    print(`${ans} ans : par le worker, la plus grande pièce chiffrée puis déchiffrée, total`, r.travail.grande.slice(2).map((x) => x.total));
    print(`${ans} ans : par le worker, la plus grande pièce, plus long arrêt du fil principal (but < 1 image)`, r.travail.grande.slice(2).map((x) => x.pire));
    print(`${ans} ans : chiffrer la plus grande pièce, total`, r.une.chiffrer.slice(2).map((x) => x.total));
    print(`${ans} ans : chiffrer la plus grande pièce, plus long arrêt du fil principal`, r.une.chiffrer.slice(2).map((x) => x.pire));
    print(`${ans} ans : déchiffrer la plus grande pièce, total`, r.une.dechiffrer.slice(2).map((x) => x.total));
    print(`${ans} ans : déchiffrer la plus grande pièce, plus long arrêt du fil principal`, r.une.dechiffrer.slice(2).map((x) => x.pire));
    note(`${ans} ans : tout le relevé chiffré en ${r.toutChiffrer.total.toFixed(0)} ms (plus long arrêt ${r.toutChiffrer.pire.toFixed(1)} ms = ${(r.toutChiffrer.pire / FRAME_MS).toFixed(2)} image), déchiffré en ${r.toutDechiffrer.total.toFixed(0)} ms (plus long arrêt ${r.toutDechiffrer.pire.toFixed(1)} ms = ${(r.toutDechiffrer.pire / FRAME_MS).toFixed(2)} image)`);
    await context.close();
  }
}
