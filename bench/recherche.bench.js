// "Rechercher" on records of 5 and 20 years of heavy use kept in IndexedDB: the first
// render with the search and without it (its index blocked), the index's building in
// idle slices (until built, the time in slices, the longest slice), its memory, a
// keystroke to the results drawn for queries typed a letter at a time, and an edit
// read again. Figures as fractions of a 16.7 ms frame.

import { record, taille, print, note, median, guetterRendu, FRAME_MS, stocker } from './lib.js';

const ANS = (process.env.KAVELO_BENCH_ANS || '5,20').split(',').map(Number);

/** What a person types, a letter at a time: words, several, a phrase. */
const SAISIES = ['dentiste', 'réunion équipe', 'décision', 'lecture', 'appel fournisseur', '"relu les notes"'];

/** @param {import('playwright-core').BrowserContext} context @param {string} origin */
async function ouvrir(context, origin) {
  const page = await context.newPage();
  await page.addInitScript(guetterRendu);
  await page.addInitScript(() => {
    // Every task of 50 ms or more from the start: what the building would add.
    /** @type {any} */ (window).__longues = [];
    new PerformanceObserver((l) => { for (const e of l.getEntries()) /** @type {any} */ (window).__longues.push([e.startTime, e.duration]); })
      .observe({ type: 'longtask', buffered: true });
  });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => /** @type {any} */ (window).__rendu !== undefined, null, { timeout: 120000 });
  return page;
}

/** The page's index, once built: how the building went. @param {import('playwright-core').Page} page */
async function indexConstruit(page) {
  for (;;) {
    const m = await page.evaluate(async () => {
      const { index, mesures } = await import('/app/recherche/moteur.js');
      return index.complet() && mesures.fin > 0 ? { ...mesures, taille: index.taille(), textes: index.textes() } : null;
    });
    if (m) return m;
    await new Promise((r) => { setTimeout(r, 100); });
  }
}

/** Used JS heap after a full collection, in bytes. @param {import('playwright-core').CDPSession} cdp */
async function tas(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

export default async function ({ browser, server }) {
  for (const ans of ANS) {
    const rec = record(ans);
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'fr-FR', timezoneId: 'Europe/Paris', serviceWorkers: 'block' });
    await context.route('**/__reload', (r) => r.abort());
    try {
      let page = await ouvrir(context, server.origin);
      await stocker(page, JSON.stringify(rec));
      await page.close();
      console.log(`${ans} ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.events.length} entrées, ${rec.tasks.length} tâches, ${Object.keys(rec.journal).length} jours de journal)`);

      // The first render, with the search and with its index refused, in turn.
      const avec = [];
      const sans = [];
      const longuesAvec = [];
      const longuesSans = [];
      const bloquer = (/** @type {import('playwright-core').Route} */ r) => r.abort();
      for (let i = 0; i < 4; i++) {
        for (const bloque of [false, true]) {
          if (bloque) await context.route('**/app/recherche/moteur.js', bloquer);
          page = await ouvrir(context, server.origin);
          (bloque ? sans : avec).push(await page.evaluate(() => /** @type {any} */ (window).__rendu));
          // Until the index is built (or, refused, for as long), the long tasks of the page.
          const fin = bloque ? null : await indexConstruit(page);
          if (bloque) await page.waitForTimeout(Math.max(500, longuesAvec.at(-1)?.duree ?? 3000));
          const longues = await page.evaluate(() => /** @type {any} */ (window).__longues.filter(([t]) => t > /** @type {any} */ (window).__rendu));
          (bloque ? longuesSans : longuesAvec).push({ n: longues.length, max: Math.max(0, ...longues.map((l) => l[1])), duree: fin ? fin.fin - fin.debut : 0 });
          if (bloque) await context.unroute('**/app/recherche/moteur.js', bloquer);
          await page.close();
        }
      }
      print('  first render (ms since navigation), with the search', avec);
      print('  first render (ms since navigation), its index refused', sans);
      note(`long tasks (≥ 50 ms) after the first render until built: with the index ${longuesAvec.map((l) => `${l.n} (longest ${l.max.toFixed(0)} ms)`).join(', ')}; without ${longuesSans.map((l) => `${l.n} (longest ${l.max.toFixed(0)} ms)`).join(', ')}`);

      // The building, at rest after the first render.
      page = await ouvrir(context, server.origin);
      const m = await indexConstruit(page);
      note(`index built ${(m.fin - m.debut).toFixed(0)} ms after it began (page at rest), in ${m.tranches} idle slices totalling ${m.total.toFixed(0)} ms; ${m.taille} items, ${m.textes} distinct texts indexed`);
      print('  slices of the building (max is the longest)', m.durees);

      const cdp = await context.newCDPSession(page);
      const avecIndex = await tas(cdp);
      await page.evaluate(async () => (await import('/app/recherche/moteur.js')).index.vider());
      const sansIndex = await tas(cdp);
      note(`memory: JS heap ${(sansIndex / 1e6).toFixed(1)} MB without the index, ${(avecIndex / 1e6).toFixed(1)} MB with it: the index takes ${((avecIndex - sansIndex) / 1e6).toFixed(1)} MB`);
      const enUneFois = await page.evaluate(async () => {
        const { index } = await import('/app/recherche/moteur.js');
        const t0 = performance.now();
        index.avancer(Infinity);
        return performance.now() - t0;
      });
      note(`the same building in one go (not how the page does it): ${enUneFois.toFixed(0)} ms`);

      // A keystroke: the field's value, its input event, the results computed and drawn,
      // the layout done (what stands between the key and the next frame).
      await page.keyboard.press('Control+k');
      await page.locator('dialog.rch').waitFor();
      const frappes = await page.evaluate(async (saisies) => {
        const champ = /** @type {HTMLInputElement} */ (document.querySelector('#rchSaisie'));
        const liste = /** @type {HTMLElement} */ (document.querySelector('#rchListe'));
        /** @type {Record<string, number[]>} */
        const out = {};
        for (let tour = 0; tour < 3; tour++) {
          for (const s of saisies) {
            for (let k = 1; k <= s.length; k++) {
              const t0 = performance.now();
              champ.value = s.slice(0, k);
              champ.dispatchEvent(new Event('input', { bubbles: true }));
              liste.getBoundingClientRect();
              document.querySelector('.rch-avis')?.getBoundingClientRect();
              const t = performance.now() - t0;
              if (tour) (out[s] ||= []).push(t);
              await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            }
          }
        }
        return { out, rangees: liste.querySelectorAll('.rch-r').length };
      }, SAISIES);
      for (const s of SAISIES) print(`  keystroke → results drawn, typing ${s}`, frappes.out[s]);
      const toutes = Object.values(frappes.out).flat();
      note(`every keystroke above: median ${median(toutes).toFixed(2)} ms, the slowest ${Math.max(...toutes).toFixed(2)} ms (${(Math.max(...toutes) / FRAME_MS).toFixed(2)} frame), ${toutes.filter((t) => t > FRAME_MS).length} of ${toutes.length} over a frame`);

      // The most common beginnings, single and double letters: the worst there is.
      const pires = await page.evaluate(async () => {
        const { index } = await import('/app/recherche/moteur.js');
        const out = [];
        for (const q of ['de', 'la', 'jo', 're', 'ca']) {
          const ts = [];
          for (let i = 0; i < 5; i++) {
            const t0 = performance.now();
            index.chercher(q);
            ts.push(performance.now() - t0);
          }
          ts.sort((a, b) => a - b);
          out.push([q, ts[2]]);
        }
        return out;
      });
      note(`search alone for the commonest two-letter beginnings: ${pires.map(([q, t]) => `${q} ${t.toFixed(2)} ms`).join(', ')}`);

      // An edit: one old block renamed, its month read again, one item indexed again.
      await page.keyboard.press('Escape');
      const edition = await page.evaluate(async () => {
        const store = await import('/app/store.js');
        const { index } = await import('/app/recherche/moteur.js');
        await store.enregistrer();
        const b = store.db.blocks[Math.floor(store.db.blocks.length / 3)];
        store.blocksOf(b.date);
        const { ajouts, retraits } = index.compteurs;
        b.title = 'Orthodontiste';
        store.save();
        const t0 = performance.now();
        const fini = store.ecrire();
        const tout = performance.now() - t0;
        await fini;
        const trouve = index.chercher('orthodontiste').groupes.length;
        // Its month read again alone, nothing changed since: what the index adds to a write.
        const cle = `blocks:${b.date.slice(0, 7)}`;
        const relu = [];
        for (let i = 0; i < 9; i++) {
          const t1 = performance.now();
          index.appliquer([cle]);
          relu.push(performance.now() - t1);
        }
        return { tout, relu, ajouts: index.compteurs.ajouts - ajouts, retraits: index.compteurs.retraits - retraits, trouve };
      });
      note(`one old block renamed: the write's main thread, the index's reading included, ${edition.tout.toFixed(2)} ms; texts indexed again ${edition.ajouts}, taken out ${edition.retraits}; found at once: ${edition.trouve ? 'yes' : 'NO'}`);
      print('  its month of blocks read again by the index', edition.relu);
      await cdp.detach();
      await page.close();
    } finally {
      await context.close();
    }
  }
  note(`(one frame is ${FRAME_MS} ms; median of the runs above)`);
}
