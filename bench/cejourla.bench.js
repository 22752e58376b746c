// "Ce jour-là" on the 20-year record, whole in memory (as after the second step of the
// start): the day view's side looks at every date of the record once per render, then
// reads the twenty days of that date. Timed alone and within the whole side panel.
// At the first step of the start only the months on screen are in memory, so it costs
// less there than here.

import { record, taille, pageWith, timeIn, print, note } from './lib.js';

export default async function ({ browser, server }) {
  const rec = record(20);
  const { page, context } = await pageWith(browser, server.origin, rec, { memory: true });
  try {
    note(`20 ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.events.length} entrées, ${Object.keys(rec.journal).length} jours de journal), en mémoire`);
    note(`years shown for today: ${await page.evaluate(async () => {
      await (await import('/app/journee/cejourla.js')).renderCeJourLa((await import('/app/util.js')).todayKey());
      return document.querySelectorAll('#dCeJourLa .cjl-an').length;
    })}`);
    print('  renderCeJourLa(today)',
      await timeIn(page, 'const c = await mod("cejourla"); c.renderCeJourLa(util.todayKey()); document.querySelector("#dCeJourLa").offsetHeight;', 30));
    print('  renderCockpit(today): the whole side, "Ce jour-là" included',
      await timeIn(page, 'const c = await mod("cockpit"); c.renderCockpit(util.today()); document.querySelector("#dCeJourLa").offsetHeight;', 30));
  } finally {
    await context.close();
  }
}
