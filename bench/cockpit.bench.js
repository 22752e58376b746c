// The day cockpit and the measure screen on the 5-year record. Each timing includes
// the style and layout work it causes (a forced layout at the end), not only the script.

import { record, taille, pageWith, timeIn, print, note } from './lib.js';

export default async function ({ browser, server }) {
  const rec = record(5);
  const { page, context } = await pageWith(browser, server.origin, rec, { memory: true });
  try {
    note(`5 ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.events.length} entrées, ${Object.keys(rec.tlog).length} jours de suivis), en mémoire`);
    const avant = 'const c = await mod("cockpit"); const side = document.querySelector("aside.side");';

    print('  renderCockpit(today), nothing changed (minute tick)',
      await timeIn(page, `${avant} c.renderCockpit(util.today()); side.offsetHeight;`, 30));

    print('  renderCockpit after a tracker value changed',
      await timeIn(page, `${avant}
        const k = util.todayKey();
        store.db.tlog[k].eau = (store.db.tlog[k].eau % 9) + 1;
        c.renderCockpit(util.today()); side.offsetHeight;`, 30));

    // Alternating two days: every section of the column is rebuilt each time.
    print('  renderCockpit of another day (every row rebuilt)',
      await timeIn(page, `${avant}
        globalThis.__jour = !globalThis.__jour;
        c.renderCockpit(util.addDays(util.today(), globalThis.__jour ? -1 : 0)); side.offsetHeight;`, 30));

    const ouvrir = (periode) => `
      const m = await mod("measure");
      m.openMeasure("poids");
      const d = document.querySelector("dialog.mesure");
      ${periode ? `d.querySelector('[data-d="${periode}"]').click();` : ''}
      d.offsetHeight;
      d.querySelector(".m-close").click();`;
    print('  openMeasure(poids), 3 mois (90 points), open + close', await timeIn(page, ouvrir(null), 20));
    print('  openMeasure(poids) then "Tout" (5 ans)', await timeIn(page, ouvrir(0), 20));
    note(`"Tout" draws: ${await page.evaluate(async () => {
      (await import('/app/measure.js')).openMeasure('poids');
      const d = document.querySelector('dialog.mesure');
      /** @type {HTMLElement} */ (d.querySelector('[data-d="0"]')).click();
      const l = d.querySelector('svg').getAttribute('aria-label');
      d.remove();
      return l;
    })}`);

    print('  measure screen: pointing on "Tout"', await timeIn(page, `
      const m = await mod("measure");
      if (!document.querySelector("dialog.mesure")) {
        m.openMeasure("poids");
        document.querySelector('dialog.mesure [data-d="0"]').click();
      }
      const svg = document.querySelector("dialog.mesure svg");
      const r = svg.getBoundingClientRect();
      globalThis.__x = ((globalThis.__x || 0) + 37) % Math.floor(r.width);
      svg.dispatchEvent(new PointerEvent("pointermove", { clientX: r.left + globalThis.__x, clientY: r.top + r.height / 2, bubbles: true }));
      document.querySelector("dialog.mesure .m-tip").offsetWidth;`, 40));
  } finally {
    await context.close();
  }
}
