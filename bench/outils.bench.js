// The Tools view and the watch-history import on the 5-year record. The card grid is
// rebuilt at every render of the view; the frame's address is only compared. The import
// walks the whole history (tens of thousands of entries in a real export) against every
// video entry already booked, then writes the record once.

import { record, taille, pageWith, timeIn, print, note } from './lib.js';

export default async function ({ browser, server }) {
  const rec = record(5);
  const { page, context } = await pageWith(browser, server.origin, rec, { memory: true, path: '/?v=links' });
  try {
    note(`5 ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.links.length} liens), en mémoire`);
    print('  renderLinks(): grid, frame left as it is',
      await timeIn(page, 'const l = await mod("links"); l.renderLinks(); document.querySelector("#linkGrid").offsetHeight;', 30));

    const N = 20000;
    await page.evaluate((n) => {
      const t0 = Date.now() - 2 * 365 * 864e5;
      const h = [];
      for (let i = 0; i < n; i++) {
        h.push({ header: 'YouTube', title: `Vous avez regardé Vidéo numéro ${i}`, titleUrl: `https://www.youtube.com/watch?v=v${i}`, time: new Date(t0 + i * 53 * 60000).toISOString(), products: ['YouTube'] });
      }
      /** @type {any} */ (window).__histoire = JSON.stringify(h);
    }, N);
    // The first import is timed once on its own: every later run only meets entries already booked.
    print(`  importerTakeout: ${N} entries, first import`, [await page.evaluate(async () => {
      const y = await import('/app/youtube.js');
      const t0 = performance.now();
      y.importerTakeout(/** @type {any} */ (window).__histoire);
      return performance.now() - t0;
    })]);
    print(`  importerTakeout: the same ${N} entries again (all already booked)`,
      await timeIn(page, 'const y = await mod("youtube"); y.importerTakeout(window.__histoire);', 5));
  } finally {
    await context.close();
  }
}
