// The day bar, the day summary and the sanitiser on the 5-year record. The bar is
// redrawn on every change and every minute; the summary is computed at opening; the
// sanitiser runs on every journal notice and every display. Timings include the style
// and layout work they cause (a forced layout at the end).

import { record, taille, pageWith, timeIn, print, note } from './lib.js';

export default async function ({ browser, server }) {
  const rec = record(5);
  const { page, context } = await pageWith(browser, server.origin, rec, { memory: true });
  try {
    note(`5 ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.events.length} entrées), en mémoire`);

    print('  renderDayBar(today)',
      await timeIn(page, 'const b = await mod("daybar"); b.renderDayBar(util.today()); document.querySelector("#dayBar").offsetHeight;', 30));

    print('  ouvrirResume(yesterday): compute, draw, close',
      await timeIn(page, `
        const r = await mod("resume");
        r.ouvrirResume(util.addDays(util.today(), -1));
        const d = document.querySelector("#rsDialog");
        d.offsetHeight;
        d.close();`, 20));

    print('  resumeTexte(yesterday)',
      await timeIn(page, 'const r = await mod("resume"); r.resumeTexte(util.addDays(util.today(), -1));', 30));

    // A long journal: a month of the generated days' entries in one value.
    const long = 'const jours = Object.values(store.db.journal).slice(0, 30).join("<ul><li>point</li><li><a href=\\"https://exemple.fr/\\">lien</a></li></ul>");';
    note(`long journal: ${await page.evaluate(async (c) => {
      const store = await import('/app/store.js');
      return new Function('store', `${c} return jours.length;`)(store);
    }, long)} characters`);
    print('  sanitiser(a day\'s journal)',
      await timeIn(page, 'const e = await mod("editor"); e.sanitiser(store.db.journal[util.dkey(util.addDays(util.today(), -1))]);', 30));
    print('  sanitiser(30 days of journal in one value)',
      await timeIn(page, `const e = await mod("editor"); ${long} e.sanitiser(jours);`, 20));
    print('  versTexte(30 days of journal in one value)',
      await timeIn(page, `const e = await mod("editor"); ${long} e.versTexte(jours);`, 20));
  } finally {
    await context.close();
  }
}
