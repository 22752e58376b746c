// The store on records of 1, 5, 10 and 20 years of heavy use, kept in IndexedDB:
// `changed()` on the input path, the background write of one added block, the full
// check of every piece, load to the first render of the day view, a change seen by a
// second page, and the bytes used. Figures as fractions of a 16.7 ms frame.

import { record, taille, print, note, median, guetterRendu, FRAME_MS } from './lib.js';

const ANS = (process.env.KAVELO_BENCH_ANS || '1,5,10,20').split(',').map(Number);

/** @param {import('playwright-core').BrowserContext} context @param {string} origin */
async function ouvrir(context, origin) {
  const page = await context.newPage();
  await page.addInitScript(guetterRendu);
  await page.goto(origin + '/');
  await page.waitForFunction(() => /** @type {any} */ (window).__ecran !== undefined, null, { timeout: 120000 });
  return page;
}

/** Main-thread milliseconds of a few runs of `body` (text of an async function body using `store`). */
function mesurer(page, body, runs) {
  return page.evaluate(async ({ body, runs }) => {
    const store = await import('/app/store.js');
    const util = await import('/app/util.js');
    const fn = new Function('store', 'util', 'i', `return (async () => { ${body} })();`);
    const out = [];
    for (let i = 0; i < runs + 1; i++) {
      const r = await fn(store, util, i);
      if (i >= 1) out.push(r);
    }
    return out;
  }, { body, runs });
}

export default async function ({ browser, server }) {
  for (const ans of ANS) {
    const rec = record(ans);
    const size = taille(rec);
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'fr-FR', timezoneId: 'Europe/Paris', serviceWorkers: 'block' });
    await context.route('**/__reload', (r) => r.abort());
    try {
      let page = await ouvrir(context, server.origin);
      // The record goes in as an import would bring it: whole, then written as pieces.
      const pose = await page.evaluate(async (texte) => {
        const store = await import('/app/store.js');
        const t0 = performance.now();
        store.replaceAll(JSON.parse(texte));
        await store.enregistrer();
        return { ms: performance.now() - t0, echec: store.dernierEchec };
      }, JSON.stringify(rec));
      console.log(`${ans} an${ans > 1 ? 's' : ''} (${(size / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.events.length} entrées, ${rec.tasks.length} tâches)`);
      note(`first write of the whole record: ${pose.ms.toFixed(0)} ms, ${pose.echec ? `REFUSED: ${pose.echec}` : 'no storage failure'}`);
      await page.close();

      // Load to first render, on a page opened afresh (modules from the HTTP cache).
      const rendus = [];
      const ecrans = [];
      const charges = [];
      /** @type {number[][]} */
      const etapes = [];
      for (let i = 0; i < 3; i++) {
        page = await ouvrir(context, server.origin);
        rendus.push(await page.evaluate(() => /** @type {any} */ (window).__rendu));
        ecrans.push(await page.evaluate(() => /** @type {any} */ (window).__ecran));
        etapes.push(await page.evaluate(async () => {
          // The months away from today are read after the first render.
          await (await import('/app/store.js')).complet;
          const at = ['kavelo:anticipe', 'kavelo:anticipe-lu', 'kavelo:lecture', 'kavelo:lu', 'kavelo:rendu', 'kavelo:complet'].map((n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN);
          return [...at, /** @type {any} */ (window).__ecran];
        }));
        if (i < 2) await page.close();
      }
      print('  page opened → day view drawn (ms since navigation)', rendus);
      print('  page opened → day view on screen (frame painted)', ecrans);
      const [debut, anticipe, modules, lu, rendu, complet] = [0, 1, 2, 3, 4, 5].map((k) => median(etapes.map((e) => e[k])));
      print('  load to first render (modules ready → day view drawn)', etapes.map((e) => e[4] - e[2]));
      print('  load to the screen (modules ready → frame painted)', etapes.map((e) => e[6] - e[2]));
      note(`where it goes (medians, ms since navigation): the first read begins at ${debut.toFixed(0)} and is in at ${anticipe.toFixed(0)}, while the modules load; modules ready at ${modules.toFixed(0)}; record assembled at ${lu.toFixed(0)}; first render done at ${rendu.toFixed(0)}; the rest of the record merged ${(complet - rendu).toFixed(0)} ms later`);
      for (const ms of await mesurer(page, 'const t0 = performance.now(); await store.load(); return performance.now() - t0;', 3)) charges.push(ms);
      print('  store.load() alone (read, assemble, migrate)', charges);

      print('  changed() on the input path', await mesurer(page, `
        await store.enregistrer();
        const t0 = performance.now(); store.S().snap = i % 2 ? 15 : 30; store.changed(); return performance.now() - t0;`, 21));

      // One added block: the coalesced write's main-thread part (which pieces changed,
      // their text) until the transaction is handed over; then until stored.
      const ecritures = await mesurer(page, `
        await store.enregistrer();
        store.db.blocks.push({ id: 'bench' + i, date: util.todayKey(), start: 60, end: 90, catId: 'travail', title: 'x', done: false });
        const t0 = performance.now();
        const fini = store.ecrire();
        const t1 = performance.now();
        await fini;
        return [t1 - t0, performance.now() - t0];`, 11);
      print('  write of one added block: main thread', ecritures.map((x) => x[0]));
      print('  write of one added block: until stored', ecritures.map((x) => x[1]));
      const pieces = await page.evaluate(async () => {
        const store = await import('/app/store.js');
        const avant = performance.now();
        store.blocksOf(store.db.blocks[0].date); // an old month, as a view would show it
        store.db.blocks[0].title += '.';
        store.save();
        const fini = store.ecrire();
        const t = performance.now() - avant;
        await fini;
        return t;
      });
      note(`one block edited in place in the oldest month shown: ${pieces.toFixed(2)} ms main thread`);
      // An open task edited: the piece of every open task is written again.
      print('  write of one open task edited: main thread', await mesurer(page, `
        await store.enregistrer();
        const t = store.db.tasks.find((x) => x.status !== 'done' && x.status !== 'killed');
        t.note = 'note ' + i;
        store.save();
        const t0 = performance.now();
        const fini = store.ecrire();
        const t1 = performance.now();
        await fini;
        return t1 - t0;`, 11));
      print('  full check of every piece (page hidden; at rest in 4 ms slices)', await mesurer(page, `
        await store.enregistrer();
        const t0 = performance.now(); await store.enregistrer(); return performance.now() - t0;`, 3));

      // A second page on the same record sees a change.
      const autre = await ouvrir(context, server.origin);
      // Once its whole record is in: until then it is busy merging the months it read last.
      await autre.evaluate(async () => { await (await import('/app/store.js')).complet; });
      const delais = [];
      for (let i = 0; i < 7; i++) {
        const vu = autre.evaluate(() => new Promise((r) => {
          import('/app/store.js').then((store) => store.bus.addEventListener('change', () => r(performance.timeOrigin + performance.now()), { once: true }));
        }));
        await autre.waitForTimeout(50);
        const t0 = await page.evaluate(async (k) => {
          const store = await import('/app/store.js');
          const util = await import('/app/util.js');
          // A value today's never had: setting the same one changes nothing, and tells no one.
          store.setT('eau', util.todayKey(), 1000 + k);
          return performance.timeOrigin + performance.now();
        }, i);
        delais.push((await vu) - t0);
      }
      print('  a change in one page → change event in the other', delais);
      await autre.close();

      const octets = await page.evaluate(async () => {
        const store = await import('/app/store.js');
        const e = await store.espaceStockage();
        return { e, texte: JSON.stringify(store.db).length };
      });
      note(`bytes used by the origin: ${octets.e ? `${(octets.e.utilise / 1e6).toFixed(1)} MB of ${(octets.e.disponible / 1e9).toFixed(1)} GB available` : 'not told'}; record ${(octets.texte / 1e6).toFixed(1)} M characters`);
    } finally {
      await context.close();
    }
  }
  note(`(one frame is ${FRAME_MS} ms; median of the runs above)`);
}
