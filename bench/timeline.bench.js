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

    await page.keyboard.press('2');
    await page.waitForSelector('#wkCols .wk-col');
    print('renderWeek(this week) + layout', await timeIn(page, `
      const tl = await mod('timeline');
      tl.renderWeek(util.today());
      document.getElementById('wkCols').offsetHeight;
    `, 40));
    await page.keyboard.press('1');
    await page.waitForSelector('#grid .blk');

    // The step of a drag, as the person feels it: real pointer moves on today's longest
    // block, each timed from the move event to the end of the render it causes and its
    // layout. The sample is taken by a zero-delay timer queued after the shell's own.
    const id = await page.evaluate(async () => {
      const store = await import('/app/store.js');
      const util = await import('/app/util.js');
      const b = store.blocksOf(util.todayKey()).sort((x, y) => (y.end - y.start) - (x.end - x.start))[0];
      document.querySelector(`#grid .blk[data-id="${b.id}"]`).scrollIntoView({ block: 'center' });
      const w = /** @type {any} */ (window);
      w.__pas = [];
      let t0 = 0;
      window.addEventListener('pointermove', () => { t0 = performance.now(); }, true);
      // A drag in progress redraws without writing.
      store.bus.addEventListener('redessin', () => {
        const debut = t0;
        setTimeout(() => {
          document.getElementById('grid').offsetHeight;
          if (debut) w.__pas.push(performance.now() - debut);
        }, 0);
      });
      return b.id;
    });
    const box = await page.locator(`#grid .blk[data-id="${id}"] .t`).boundingBox();
    const x = box.x + 10;
    const y = box.y + box.height / 2;
    const pas = (await page.evaluate(async () => (await import('/app/store.js')).S().snap * (await import('/app/timeline.js')).gridPxDay() / 60));
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 0; i < 42; i++) {
      await page.mouse.move(x, y + (i % 2 ? 0 : 2 * pas));
      await page.waitForFunction((n) => /** @type {any} */ (window).__pas.length >= n, i + 1);
    }
    await page.mouse.up();
    print('one pointer-move step of a drag (move + day view render + layout)', (await page.evaluate(() => /** @type {any} */ (window).__pas)).slice(2, 42));
    await page.keyboard.press('Escape');

    // The grid's own share of a step, without the other parts of the day view.
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const el = document.querySelector('#grid .blk .t');
      const r = el.getBoundingClientRect();
      w.__x = r.left + 5;
      w.__y = r.top + 3;
      w.__n = 0;
      el.dispatchEvent(new PointerEvent('pointerdown', { pointerId: 7, button: 0, buttons: 1, clientX: w.__x, clientY: w.__y, bubbles: true, cancelable: true }));
    });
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
      document.getElementById('grid').dispatchEvent(new PointerEvent('pointercancel', { pointerId: 7, bubbles: true }));
    });

  } finally {
    await context.close();
  }
}
