// Undo and redo on records of 5 and 20 years of heavy use: the main-thread time of
// closing a gesture into a step, of undoing it and of redoing it, for a counter press,
// a block moved to another day and a task deleted with the blocks it detaches. Figures
// as fractions of a 16.7 ms frame (goal: an undo or a redo under one frame).

import { record, taille, print, note, pageWith } from './lib.js';

const ANS = (process.env.KAVELO_BENCH_ANS || '5,20').split(',').map(Number);
const RUNS = 15;

/** Each gesture, as the text of a function body over `store` and `i` (the run). */
const GESTES = {
  'a counter press': `store.setT('eau', util.todayKey(), 100 + i);`,
  'a block moved to another day': `
    const b = store.db.blocks[store.db.blocks.length - 1 - i];
    b.date = util.todayKey(); b.start = (b.start + 15) % 1380; store.changed();`,
  'a task deleted with its cascade': `
    const t = store.db.tasks.find((x) => store.db.blocks.some((b) => b.taskId === x.id));
    store.supprimerTache(t.id); store.changed();`,
};

export default async function ({ browser, server }) {
  for (const ans of ANS) {
    const rec = record(ans);
    const { context, page } = await pageWith(browser, server.origin, rec, { memory: true });
    console.log(`${ans} an${ans > 1 ? 's' : ''} (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.tasks.length} tâches)`);
    try {
      for (const [nom, corps] of Object.entries(GESTES)) {
        const r = await page.evaluate(async ({ corps, runs }) => {
          const store = await import('/app/store.js');
          const util = await import('/app/util.js');
          const pas = await import('/app/donnees/annuler.js');
          const geste = new Function('store', 'util', 'i', corps);
          const out = { clore: [], annuler: [], refaire: [], pieces: [], egal: true };
          for (let i = 0; i < runs + 2; i++) {
            const avant = i === 0 ? store.exportJSON() : '';
            geste(store, util, i);
            const t0 = performance.now();
            const e = pas.clore();
            const t1 = performance.now();
            store.annuler();
            const t2 = performance.now();
            if (i === 0) out.egal = store.exportJSON() === avant;
            const t3 = performance.now();
            store.refaire();
            const t4 = performance.now();
            // The redraw the change asked for runs between runs, as between key presses.
            await new Promise((ok) => setTimeout(ok, 0));
            if (i < 2) continue;
            out.clore.push(t1 - t0);
            out.annuler.push(t2 - t1);
            out.refaire.push(t4 - t3);
            out.pieces.push(e ? e.apres.size : 0);
          }
          return out;
        }, { corps, runs: RUNS });
        if (!r.egal) note(`${nom}: UNDO DID NOT GIVE THE RECORD BACK EXACTLY`);
        print(`step closed: ${nom}`, r.clore);
        print(`undo: ${nom}`, r.annuler);
        print(`redo: ${nom}`, r.refaire);
        note(`pieces per step: ${Math.max(...r.pieces)}`);
      }
    } finally {
      await context.close();
    }
  }
}
