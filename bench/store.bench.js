// The store on records of 1, 3 and 5 years: load + migration + first save, one
// change, one day's blocks and entries; and each record's size against the quota.

import { record, taille, pageWith, timeIn, print, note } from './lib.js';

/** Largest text (in UTF-16 code units, with an emoji so it is stored as UTF-16) that fits under one key. */
async function quota(page) {
  return page.evaluate(() => {
    localStorage.clear();
    let lo = 0;
    let hi = 64 * 1024 * 1024;
    while (hi - lo > 1024) {
      const mid = (lo + hi) >> 1;
      try {
        localStorage.setItem('q', '😀' + 'a'.repeat(mid - 2));
        lo = mid;
      } catch {
        hi = mid;
      }
      localStorage.removeItem('q');
    }
    return lo;
  });
}

export default async function ({ browser, server }) {
  const sizes = [];
  let max = 0;
  for (const years of [1, 3, 5]) {
    const rec = record(years);
    const size = taille(rec);
    sizes.push([years, size]);
    let page, context;
    try {
      ({ page, context } = await pageWith(browser, server.origin, rec));
    } catch (e) {
      note(`${years} an(s): ${size.toLocaleString('fr-FR')} caractères: the page could not even store it (${e.message.split('\n')[0]})`);
      continue;
    }
    const stored = await page.evaluate(() => localStorage.getItem('agenda.v1')?.length ?? 0);
    if (stored < size * 0.9) {
      note(`${years} an(s): record of ${size} characters did not fit the quota (stored ${stored}); timings skipped`);
      await context.close();
      continue;
    }
    const label = `${years} an${years > 1 ? 's' : ''} (${(size / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.events.length} entrées, ${rec.tasks.length} tâches)`;
    console.log(label);
    print('  load + migrate + first save', await timeIn(page, 'store.load();', 9));
    print('  changed()', await timeIn(page, 'store.changed();', 15));
    print('  blocksOf(today) + eventsOf(today)', await timeIn(page, 'const k = util.todayKey(); store.blocksOf(k); store.eventsOf(k);', 30));
    print('  JSON.stringify(db) alone', await timeIn(page, 'JSON.stringify(store.db);', 15));
    if (!max) max = await quota(page);
    await context.close();
  }
  if (max) {
    note(`quota of one origin's local storage, as measured: ${(max / 1e6).toFixed(2)} M caractères (UTF-16)`);
    const [[y1, s1], , [y5, s5]] = sizes;
    const perYear = (s5 - s1) / (y5 - y1);
    const base = s1 - perYear * y1;
    for (const [y, s] of sizes) note(`${y} an(s): ${(100 * s / max).toFixed(0)} % of the quota`);
    note(`growth ${(perYear / 1e6).toFixed(2)} M car./an: the quota is reached after about ${((max - base) / perYear).toFixed(1)} years of such use`);
  }
}
