// The HUD, the slot watch and the Focus view on the 5-year record. Each timing includes
// the style and layout work it causes (a forced layout at the end).

import { record, taille, pageWith, timeIn, print, note } from './lib.js';

export default async function ({ browser, server }) {
  const rec = record(5);
  const { page, context } = await pageWith(browser, server.origin, rec, { memory: true });
  try {
    const ouvertes = rec.tasks.filter((t) => t.status !== 'done' && t.status !== 'killed').length;
    note(`5 ans (${(taille(rec) / 1e6).toFixed(2)} M car., ${rec.tasks.length} tâches dont ${ouvertes} ouvertes, ${rec.goals.length} objectifs, ${rec.events.length} entrées), en mémoire`);
    // The HUD in the page (the floating window's document costs the same work), with the
    // task that has the most notes engaged.
    await page.evaluate(async () => {
      delete /** @type {any} */ (window).documentPictureInPicture;
      const store = await import('/app/store.js');
      const hud = await import('/app/hud.js');
      const n = new Map();
      for (const e of store.db.events) if (e.taskId) n.set(e.taskId, (n.get(e.taskId) || 0) + 1);
      const open = store.db.tasks.filter((t) => t.status !== 'done' && t.status !== 'killed');
      open.sort((a, b) => (n.get(b.id) || 0) - (n.get(a.id) || 0));
      await hud.engager(open[0].id);
    });
    const fin = 'document.querySelector("#hudLocal").offsetHeight;';

    print('  HUD redraw, a task engaged (per-second refresh)',
      await timeIn(page, `const h = await mod("hud"); h.dessiner(); ${fin}`, 60));
    print('  HUD redraw with the task picker opened (every open task)',
      await timeIn(page, `const h = await mod("hud");
        document.querySelector('#hudLocal [data-a="choisir"]').click(); ${fin}
        document.querySelector('#hudLocal [data-a="choisir"]').click(); ${fin}`, 30));
    print('  HUD redraw with the notes panel of the engaged task',
      await timeIn(page, `const h = await mod("hud");
        document.querySelector('#hudLocal [data-a="capture"]').click(); ${fin}
        document.querySelector('#hudLocal [data-a="capture"]').click(); ${fin}`, 30));
    print('  slot watch, one pass (with the open HUD refreshed)',
      await timeIn(page, `const v = await mod("veille"); v.surveiller(); ${fin}`, 60));

    await page.evaluate(async () => {
      const hud = await import('/app/hud.js');
      hud.fermerHUD();
      document.querySelector('[data-view="focus"]').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 50));
    });
    print('  renderFocus (every task and goal of 5 years)',
      await timeIn(page, `const f = await mod("focus"); f.renderFocus(); document.querySelector("#view-focus").offsetHeight;`, 30));
    // Every part rebuilt, as after an edit: the markup each part kept is forgotten first.
    print('  renderFocus, every part redrawn (as after an edit)',
      await timeIn(page, `const f = await mod("focus");
        for (const id of ['pjBar', 'retards', 'goals', 'tasks']) document.getElementById(id).__html = null;
        f.renderFocus(); document.querySelector("#view-focus").offsetHeight;`, 30));
  } finally {
    await context.close();
  }
}
