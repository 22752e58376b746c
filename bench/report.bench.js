// The report over each period at one, five and twenty years, the decision journal,
// and the vision board holding 200 pictures, on the 5-year record. Each timing
// includes the layout it causes. Each period is drawn again (its markup unchanged is
// not parsed again) and right after another period (all of it parsed). Then one block
// edited and written, and the report drawn right after that write: what keeping the
// report's figures up to date costs the write, and the draw that follows it.

import { record, taille, pageWith, timeIn, print, note, charge } from './lib.js';

const MODES = ['day', 'week', 'prevweek', 'month', 'prevmonth', '30', '90', 'all'];

/** @param {import('playwright-core').Browser} browser @param {string} origin @param {number} ans */
async function periodes(browser, origin, ans) {
  const rec = record(ans);
  note(`${ans} an(s) (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.blocks.length} blocs, ${rec.tasks.length} tâches, ${rec.events.length} entrées), en mémoire; charge ${charge()}`);
  const rapport = await pageWith(browser, origin, rec, { memory: true, path: '/?v=report' });
  try {
    for (const m of MODES) {
      print(`  ${ans} an(s), renderReport, période "${m}" again`, await timeIn(rapport.page, `
        const r = await mod("report");
        r.setMode(${JSON.stringify(m)});
        r.renderReport(util.today());
        document.querySelector("#view-report").offsetHeight;`, m === 'all' ? 15 : 30));
      // Right after another period: none of its markup is in place, all of it is parsed.
      const autre = m === 'week' ? 'day' : 'week';
      print(`  ${ans} an(s), renderReport, période "${m}" after "${autre}"`, await rapport.page.evaluate(async ({ m, autre }) => {
        const util = await import('/app/util.js');
        const r = await import('/app/report.js');
        const out = [];
        for (let i = 0; i < (m === 'all' ? 12 : 22); i++) {
          r.setMode(autre);
          r.renderReport(util.today());
          document.querySelector('#view-report')?.getBoundingClientRect();
          r.setMode(m);
          const t0 = performance.now();
          r.renderReport(util.today());
          document.querySelector('#view-report')?.getBoundingClientRect();
          if (i >= 2) out.push(performance.now() - t0);
        }
        return out;
      }, { m, autre }));
    }
    // One block of last month edited in place, as the block dialog does, and written.
    const ecrire = `
      const b = store.db.blocks[store.db.blocks.length - 300];
      b.end = b.end === b.start + 30 ? b.start + 45 : b.start + 30;
      store.changed();
      await store.enregistrer();`;
    print(`  ${ans} an(s), one block edited and written`, await timeIn(rapport.page, ecrire, 15));
    for (const m of ['day', 'all']) {
      // The draw alone is timed, each right after a write.
      print(`  ${ans} an(s), renderReport "${m}" right after that write`, await rapport.page.evaluate(async ({ m, ecrire }) => {
        const store = await import('/app/store.js');
        const util = await import('/app/util.js');
        const r = await import('/app/report.js');
        r.setMode(m);
        const out = [];
        for (let i = 0; i < 12; i++) {
          await new Function('store', `return (async () => { ${ecrire} })();`)(store);
          const t0 = performance.now();
          r.renderReport(util.today());
          document.querySelector('#view-report')?.getBoundingClientRect();
          if (i >= 2) out.push(performance.now() - t0);
        }
        return out;
      }, { m, ecrire }));
    }
  } finally {
    await rapport.context.close();
  }
}

export default async function ({ browser, server }) {
  for (const ans of [1, 5, 20]) await periodes(browser, server.origin, ans);
  const rec = record(5);

  const dec = await pageWith(browser, server.origin, rec, { memory: true, path: '/?v=decisions' });
  try {
    print(`  renderDecisions (${rec.decisions.length} décisions)`, await timeIn(dec.page, `
      const d = await mod("decisions");
      d.renderDecisions();
      document.querySelector("#view-decisions").offsetHeight;`, 30));
  } finally {
    await dec.context.close();
  }

  const vis = await pageWith(browser, server.origin, rec, { memory: true });
  try {
    // 200 pictures stored as the board stores them: reduced WebP of a photo's size.
    await vis.page.evaluate(async () => {
      const b = await import('/app/board.js');
      const db = await b.ouvrir();
      const c = document.createElement('canvas');
      c.width = 1600;
      c.height = 1200;
      const g = /** @type {CanvasRenderingContext2D} */ (c.getContext('2d'));
      /** @type {Blob[]} */
      const blobs = [];
      for (let i = 0; i < 8; i++) {
        const grad = g.createLinearGradient(0, 0, 1600, 1200);
        grad.addColorStop(0, `hsl(${i * 45},70%,50%)`);
        grad.addColorStop(1, `hsl(${i * 45 + 120},70%,40%)`);
        g.fillStyle = grad;
        g.fillRect(0, 0, 1600, 1200);
        blobs.push(await new Promise((r) => c.toBlob((x) => r(/** @type {Blob} */ (x)), 'image/webp', 0.85)));
      }
      await new Promise((ok, ko) => {
        const tx = db.transaction('images', 'readwrite');
        const s = tx.objectStore('images');
        for (let i = 0; i < 200; i++) {
          s.add({ id: b.nouvelId(Date.now() - i * 1000), blob: blobs[i % 8], w: 1600, h: 1200, addedAt: new Date(Date.now() - i * 60000).toISOString() });
        }
        tx.oncomplete = ok;
        tx.onerror = () => ko(tx.error);
      });
    });
    // The first draw lays out the grid from the list of ids, then reads the pictures at
    // its top and shows them, then reads the rest; the next draws read only the list.
    /** @type {{ grille: number, tete: number, tout: number, n: number }[]} */
    const premiers = [];
    for (let k = 0; k < 5; k++) {
      // A fresh page each time: nothing read yet.
      if (k) {
        await vis.page.reload();
        await vis.page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
        await vis.page.waitForTimeout(500);
      }
      premiers.push(await vis.page.evaluate(async () => {
        const v = await import('/app/vision.js');
        const grille = /** @type {HTMLElement} */ (document.querySelector('#visionGrille'));
        let dessinee = 0;
        let tete = 0;
        const obs = new MutationObserver(() => {
          const n = grille.childElementCount;
          if (!n) return;
          if (!dessinee) {
            grille.getBoundingClientRect();
            dessinee = performance.now();
          }
          if (!tete && grille.querySelectorAll('img[src]').length >= Math.min(v.PREMIERES, n)) {
            grille.getBoundingClientRect();
            tete = performance.now();
          }
        });
        obs.observe(grille, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
        const t0 = performance.now();
        await v.renderVision();
        document.querySelector('#view-vision')?.getBoundingClientRect();
        const t1 = performance.now();
        obs.disconnect();
        return { grille: dessinee - t0, tete: tete - t0, tout: t1 - t0, n: grille.childElementCount };
      }));
    }
    print(`  renderVision, first draw: the grid of ${premiers[0].n} tiles laid out`, premiers.map((p) => p.grille));
    print('  renderVision, first draw: the pictures at its top shown', premiers.map((p) => p.tete));
    print('  renderVision, first draw: every picture read', premiers.map((p) => p.tout));
    await vis.page.evaluate(async () => (await import('/app/main.js')).setView('vision'));
    print('  renderVision again (200 images)', await timeIn(vis.page, `
      const v = await mod("vision");
      await v.renderVision();
      document.querySelector("#view-vision").offsetHeight;`, 30));
    note(`vision: ${await vis.page.evaluate(() => document.querySelector('#visionInfo')?.textContent)}`);
  } finally {
    await vis.context.close();
  }
}
