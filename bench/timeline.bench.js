// The hour grids on five years of heavy use: a render of the day, a render of the
// week, and one pointer-move step of a drag, each with the layout it causes. A step
// of a drag is what the person feels: the move, the bare "change", the shell's
// coalesced render of the whole day view, and its layout.

import { record, taille, pageWith, timeIn, print, note } from './lib.js';

const ANS = 5;

export default async function ({ browser, server }) {
  const rec = record(ANS);
  console.log(`${ANS} ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.events.length} entrées, ${rec.tasks.length} tâches, ${rec.goals.length} objectifs)`);
  const { page, context } = await pageWith(browser, server.origin, rec, { memory: true });
  try {
    const jour = await page.evaluate(async () => {
      const store = await import('/app/store.js');
      const util = await import('/app/util.js');
      return store.blocksOf(util.todayKey()).length;
    });
    note(`today holds ${jour} blocks`);

    print('renderDay(today) + layout', await timeIn(page, `
      const tl = await mod('timeline');
      tl.renderDay(util.today());
      document.getElementById('grid').offsetHeight;
    `, 40));

    // The step of a drag: a press on today's longest block, then moves that change
    // its minute every time, each followed by the render it schedules.
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      const util = await import('/app/util.js');
      const b = store.blocksOf(util.todayKey()).sort((x, y) => (y.end - y.start) - (x.end - x.start))[0];
      const el = document.querySelector(`#grid .blk[data-id="${b.id}"] .t`);
      const r = el.getBoundingClientRect();
      const w = /** @type {any} */ (window);
      w.__x = r.left + 5;
      w.__y = r.top + 3;
      w.__n = 0;
      el.dispatchEvent(new PointerEvent('pointerdown', { pointerId: 7, button: 0, buttons: 1, clientX: w.__x, clientY: w.__y, bubbles: true, cancelable: true }));
    });
    print('one pointer-move step of a drag (move + day view render + layout)', await timeIn(page, `
      const w = window;
      w.__n++;
      const grid = document.getElementById('grid');
      const dy = (w.__n % 2 ? 1 : -1) * 40;
      grid.dispatchEvent(new PointerEvent('pointermove', { pointerId: 7, buttons: 1, clientX: w.__x, clientY: w.__y + dy, bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
      grid.offsetHeight;
    `, 40));
    // Without yielding, the shell's render waits for the end of the runs: only the grid is timed.
    print('  of which the move, renderDay and layout', await timeIn(page, `
      const w = window;
      w.__n++;
      const grid = document.getElementById('grid');
      const tl = await mod('timeline');
      const dy = (w.__n % 2 ? 1 : -1) * 40;
      grid.dispatchEvent(new PointerEvent('pointermove', { pointerId: 7, buttons: 1, clientX: w.__x, clientY: w.__y + dy, bubbles: true }));
      tl.renderDay(util.today());
      grid.offsetHeight;
    `, 40));
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      document.getElementById('grid').dispatchEvent(new PointerEvent('pointercancel', { pointerId: 7, bubbles: true }));
      w.__n = 0;
    });

    await page.keyboard.press('2');
    await page.waitForSelector('#wkCols .wk-col');
    print('renderWeek(this week) + layout', await timeIn(page, `
      const tl = await mod('timeline');
      tl.renderWeek(util.today());
      document.getElementById('wkCols').offsetHeight;
    `, 40));
  } finally {
    await context.close();
  }
}
