// The day view on a phone (390 × 844, touch, mobile) with five years of heavy use: a
// render of the day view at that width, and the frames of a finger's swipe over the
// grid and its blocks. A swipe is what the person feels: every frame of the scroll
// should come within a 16.7 ms frame, the grid's touch listeners included.

import { record, taille, pageWith, timeIn, print, note, charge, FRAME_MS } from './lib.js';

const ANS = 5;

export default async function ({ browser, server }) {
  const rec = record(ANS);
  console.log(`${ANS} ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs), téléphone 390 × 844, charge ${charge()}`);
  const { page, context } = await pageWith(browser, server.origin, rec, {
    memory: true,
    viewport: { width: 390, height: 844 },
    contextOptions: { isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
  });
  try {
    await page.waitForSelector('#grid .blk');
    print('phone: renderDay + day bar + cockpit + layout', await timeIn(page, `
      const tl = await mod('timeline');
      const barre = await mod('daybar');
      const cockpit = await mod('cockpit');
      const d = util.today();
      tl.renderDay(d);
      barre.renderDayBar(d);
      cockpit.renderCockpit(d);
      document.getElementById('grid').offsetHeight;
    `, 30));

    // A swipe from the bottom of the grid to its top, through the blocks, one move a
    // frame as a finger gives them; the intervals between frames are taken by the page.
    const cdp = await context.newCDPSession(page);
    const zone = await page.locator('#gridwrap').boundingBox();
    const x = zone.x + zone.width / 2;
    const y0 = zone.y + zone.height - 40;
    const y1 = zone.y + 40;
    /** @param {string} type @param {number} [y] */
    const toucher = (type, y) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1, radiusX: 4, radiusY: 4, force: 1 }],
    });
    const image = () => page.evaluate(() => new Promise((r) => { requestAnimationFrame(() => r(null)); }));
    /** @type {number[]} */
    const intervalles = [];
    let longues = 0;
    let defile = 0;
    for (let tour = 0; tour < 6; tour++) {
      await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        document.getElementById('gridwrap').scrollTop = 0;
        w.__images = [];
        w.__longues = 0;
        // One chain of frames per swipe: the previous one stops on its next frame.
        const tour = w.__tour = (w.__tour || 0) + 1;
        const pas = (/** @type {number} */ t) => { if (w.__tour !== tour) return; w.__images.push(t); requestAnimationFrame(pas); };
        requestAnimationFrame(pas);
        try {
          w.__obs = new PerformanceObserver((l) => { w.__longues += l.getEntries().length; });
          w.__obs.observe({ type: 'long-animation-frame' });
        } catch { /* no such entries: the intervals still tell */ }
      });
      await image();
      await toucher('touchStart', y0);
      const n = 40;
      for (let i = 1; i <= n; i++) {
        await toucher('touchMove', y0 + ((y1 - y0) * i) / n);
        await image();
      }
      await toucher('touchEnd');
      for (let i = 0; i < 10; i++) await image();
      const r = await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__tour += 1;
        w.__obs?.disconnect();
        const t = w.__images;
        return { ecarts: t.slice(1).map((v, i) => v - t[i]), longues: w.__longues, haut: document.getElementById('gridwrap').scrollTop };
      });
      intervalles.push(...r.ecarts.slice(2));
      longues += r.longues;
      defile = Math.max(defile, r.haut);
    }
    note(`the grid scrolled ${Math.round(defile)} px a swipe; ${longues} long animation frame(s) over 6 swipes`);
    print('phone: frame interval during a swipe over the grid', intervalles);
    const manquees = intervalles.filter((t) => t > FRAME_MS * 1.5).length;
    note(`${manquees} of ${intervalles.length} frames came later than one and a half frames`);
    await cdp.detach();
  } finally {
    await context.close();
  }
}
