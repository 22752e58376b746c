// Repeating blocks at twenty years: fifty series running over the whole record (every
// day, weekdays, some weeks, every other week, months by date and by weekday, years),
// with days taken out and occurrences stored apart. The day and the week drawn, and
// the report over everything, beside the same record without its series; the first
// of each with nothing worked out yet; and the start-up of a five-year record stored
// in IndexedDB with and without series, to its first render.

import { record, taille, pageWith, timeIn, print, note, median, guetterRendu, stocker } from './lib.js';
import { dkey, addDays, today } from '../.publication/app/util.js';

const ANS = 20;
const REGLES = [
  'FREQ=DAILY', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', 'FREQ=WEEKLY;BYDAY=TU,TH', 'FREQ=WEEKLY;BYDAY=SA', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE',
  'FREQ=DAILY;INTERVAL=3', 'FREQ=MONTHLY;BYMONTHDAY=15', 'FREQ=MONTHLY;BYDAY=-1FR', 'FREQ=MONTHLY;BYDAY=2WE', 'FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=21',
];
const TITRES = ['Lecture', 'Sport', 'Revue de la semaine', 'Courses', 'Point équipe', 'Méditation', 'Factures', 'Déjeuner équipe', 'Atelier', 'Bilan'];

/**
 * Fifty series from the record's first day, each with a few days taken out and, over
 * the last year, one occurrence in ten stored done.
 * @param {any} rec @param {number} ans
 */
export function avecSeries(rec, ans, n = 50) {
  const fin = today();
  const debut = addDays(fin, -Math.round(ans * 365) + 1);
  const cats = rec.cats.map((c) => c.id);
  rec.series = [];
  for (let i = 0; i < n; i++) {
    const jour = dkey(addDays(debut, i % 7));
    const start = 360 + (i % 12) * 60 + (i % 4) * 15;
    const s = { id: `serie${String(i).padStart(3, '0')}`, debut: jour, rrule: REGLES[i % REGLES.length], start, end: start + 45 + (i % 3) * 30, catId: cats[i % cats.length], title: TITRES[i % TITRES.length], exdates: [] };
    for (let k = 0; k < 12; k++) s.exdates.push(dkey(addDays(debut, 30 + i + k * 577)));
    s.exdates.sort();
    rec.series.push(s);
  }
  return rec;
}

/**
 * The occurrences of the last year stored done, one in ten, as a person ticks them:
 * worked out in the page, with the page's own expansion.
 */
const COCHER = `
  const store = await import('/app/store.js');
  const util = await import('/app/util.js');
  await store.preparerSeries();
  const fin = util.todayKey();
  const debut = util.dkey(util.addDays(util.today(), -365));
  let k = 0;
  for (const b of store.blocsEntre(debut, fin)) if (b.serieId && k++ % 10 === 0) store.marquerFait(b, true);
  store.changed();
  await store.enregistrer();
  return k;`;

export default async function ({ browser, server }) {
  const sans = record(ANS);
  const avec = avecSeries(structuredClone(sans), ANS);
  note(`${ANS} ans (${(taille(sans) / 1e6).toFixed(2)} M car., ${sans.blocks.length} blocs), et les mêmes avec ${avec.series.length} blocs répétés depuis le premier jour, en mémoire`);

  /** @type {Record<string, number>} */
  const medianes = {};
  /** @type {any[]} the occurrences of this week, as stored blocks, for the third record */
  let semaineStockee = [];
  /** @param {string} nom @param {any} rec @param {boolean} complet the first draws and the report too */
  const mesurer = async (nom, rec, complet) => {
    const { page, context } = await pageWith(browser, server.origin, rec, { memory: true });
    try {
      if (complet) await premiersDessins(page, nom);
      medianes[`jour ${nom}`] = print(`  renderDay(today) + layout, ${nom}`, await timeIn(page, `
        const tl = await mod('timeline');
        tl.renderDay(util.today());
        document.getElementById('grid').offsetHeight;`, 30));
      await page.keyboard.press('2');
      await page.waitForSelector('#wkCols .wk-col');
      medianes[`semaine ${nom}`] = print(`  renderWeek(this week) + layout, ${nom}`, await timeIn(page, `
        const tl = await mod('timeline');
        tl.renderWeek(util.today());
        document.getElementById('wkCols').offsetHeight;`, 30));
      if (!complet) return;
      await page.keyboard.press('5');
      await page.waitForSelector('#view-report.on');
      medianes[`tout ${nom}`] = print(`  renderReport, période "all", ${nom}`, await timeIn(page, `
        const r = await mod('report');
        r.setMode('all');
        r.renderReport(util.today());
        document.querySelector('#view-report').offsetHeight;`, 15));
    } finally {
      await context.close();
    }
  };
  /** @param {import('playwright-core').Page} page @param {string} nom */
  const premiersDessins = async (page, nom) => {
    // The first draws, with nothing of the series worked out: the parser loaded, then
    // the day, the week and the report over everything, once each.
    const premiers = await page.evaluate(async (coch) => {
      const store = await import('/app/store.js');
      const util = await import('/app/util.js');
      const tl = await import('/app/timeline.js');
      const r = await import('/app/report.js');
      const t0 = performance.now();
      await store.preparerSeries();
      const t1 = performance.now();
      tl.renderDay(util.today());
      document.getElementById('grid').offsetHeight;
      const t2 = performance.now();
      r.setMode('all');
      r.renderReport(util.today());
      document.querySelector('#view-report').offsetHeight;
      const t3 = performance.now();
      const coches = await new Function(`return (async () => { ${coch} })();`)();
      return { parseur: t1 - t0, jour: t2 - t1, tout: t3 - t2, coches };
    }, COCHER);
    note(`${nom}: first draws, nothing worked out yet: parser ${premiers.parseur.toFixed(1)} ms, day ${premiers.jour.toFixed(1)} ms, report "Tout" ${premiers.tout.toFixed(1)} ms; ${premiers.coches} occurrences of the last year, one in ten stored done`);
    const vus = await page.evaluate(async () => {
      const store = await import('/app/store.js');
      const util = await import('/app/util.js');
      const lundi = util.startOfWeek(util.today());
      const l = store.blocsEntre(util.dkey(lundi), util.dkey(util.addDays(lundi, 6)));
      return { n: l.length, occ: l.filter((b) => b.serieId).map((b) => ({ ...b, id: `copie-${b.id}`, serieId: undefined, occurrence: undefined })) };
    });
    if (vus.occ.length) semaineStockee = vus.occ;
    note(`${nom}: ${vus.n} blocks this week, ${vus.occ.length} of them occurrences`);
  };
  await mesurer('sans séries', sans, true);
  await mesurer('50 séries', avec, true);
  // The same blocks drawn, stored one by one: what drawing more blocks costs, apart
  // from what working out the series costs.
  const stockes = structuredClone(sans);
  stockes.blocks.push(...semaineStockee);
  await mesurer('ces occurrences stockées', stockes, false);
  for (const v of ['jour', 'semaine', 'tout']) note(`${v}: ${(medianes[`${v} 50 séries`] / medianes[`${v} sans séries`]).toFixed(2)} × the same record without series`);
  for (const v of ['jour', 'semaine']) note(`${v}: ${(medianes[`${v} 50 séries`] / medianes[`${v} ces occurrences stockées`]).toFixed(2)} × the same blocks stored one by one`);

  // Start-up of a five-year record stored in IndexedDB, to its first render: the
  // parser is fetched only for the record that holds series.
  const cinq = record(5);
  for (const [nom, rec] of /** @type {[string, any][]} */ ([['sans séries', cinq], ['50 séries', avecSeries(structuredClone(cinq), 5)]])) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'fr-FR', timezoneId: 'Europe/Paris', serviceWorkers: 'block' });
    await context.route('**/__reload', (r) => r.abort());
    try {
      let page = await context.newPage();
      await page.goto(`${server.origin}/`);
      await stocker(page, JSON.stringify(rec));
      await page.close();
      const rendus = [];
      /** @type {number[][]} */
      const etapes = [];
      for (let i = 0; i < 5; i++) {
        page = await context.newPage();
        await page.addInitScript(guetterRendu);
        await page.goto(`${server.origin}/`);
        await page.waitForFunction(() => /** @type {any} */ (window).__rendu !== undefined, null, { timeout: 120000 });
        rendus.push(await page.evaluate(() => /** @type {any} */ (window).__rendu));
        etapes.push(await page.evaluate(() => ['kavelo:lecture', 'kavelo:lu', 'kavelo:series', 'kavelo:rendu'].map((n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN)));
        const blocs = await page.evaluate(() => document.querySelectorAll('#grid .blk').length);
        if (i === 0) note(`5 ans, ${nom}: ${blocs} blocks drawn on today's day at the first render`);
        await page.close();
      }
      note(`5 ans, ${nom}: load to first render ${median(rendus).toFixed(0)} ms (median of ${rendus.length}: ${rendus.map((x) => x.toFixed(0)).join(', ')})`);
      const etape = (/** @type {number} */ i, /** @type {number} */ j) => median(etapes.map((e) => e[j] - e[i]).filter((x) => Number.isFinite(x)));
      const lu = etape(0, 1);
      const parseur = etape(1, 2);
      note(`5 ans, ${nom}: reading ${lu.toFixed(0)} ms, then ${Number.isFinite(parseur) ? `the parser ${parseur.toFixed(0)} ms and ` : ''}the first render ${(Number.isFinite(parseur) ? etape(2, 3) : etape(1, 3)).toFixed(0)} ms (medians)`);
    } finally {
      await context.close();
    }
  }
}
