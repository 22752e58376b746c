// Planning a day and a week with the pointer and the keyboard, in chromium, on a
// controlled clock: creating by drag, moving, resizing, ticking, noting, launching,
// and reaching every block without a pointer.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot, axeViolations } from './harness.js';
import { paris, horlogeFigee } from './banc.js';

const bench = perFile();

const AUJ = '2026-06-03';

/**
 * @param {object[]} blocks @param {object} [settings] @param {object} [o] other options of openApp
 */
function ouvrir(blocks = [], settings = {}, o = {}) {
  const { record, ...reste } = /** @type {any} */ (o);
  return openApp(bench.browser, bench.server.origin, {
    clock: paris(`${AUJ}T08:00`),
    ...reste,
    record: { blocks, settings: { pleines24h: true, pxPerHour: 28, ...settings }, ...(record || {}) },
  });
}

/** @param {string} id @param {number} start @param {number} end */
const bloc = (id, start, end, x = {}) => ({ id, date: AUJ, start, end, catId: 'travail', title: id, done: false, ...x });

/**
 * Client coordinates of a minute in a column (the day grid, or a week column by day key).
 * @param {import('playwright-core').Page} page @param {number} minute @param {string} [jour]
 */
async function point(page, minute, jour) {
  return page.evaluate(async ({ minute, jour }) => {
    const store = await import('/app/store.js');
    const tl = await import('/app/timeline.js');
    const col = jour ? document.querySelector(`.wk-col[data-date="${jour}"]`) : document.querySelector('#grid');
    const r = col.getBoundingClientRect();
    const px = jour ? tl.gridPxWeek() : tl.gridPxDay();
    return { x: r.left + r.width * 0.8, y: r.top + ((minute - store.S().dayStart * 60) * px) / 60 };
  }, { minute, jour });
}

/** Presses at one minute, moves to another in steps, releases. @param {import('playwright-core').Page} page */
async function glisser(page, de, a, { jour, x } = {}) {
  const p = await point(page, de, jour);
  const q = await point(page, a, jour);
  const px = x ?? p.x;
  await page.mouse.move(px, p.y);
  await page.mouse.down();
  await page.mouse.move(px, q.y, { steps: 6 });
  await page.mouse.up();
}

/**
 * The centre of a block's element, or of a part of it (its buttons show while the
 * pointer is over the block, so the pointer goes there first).
 * @param {import('playwright-core').Page} page @param {string} id
 */
async function centre(page, id, part = '') {
  if (part === '.go' || part === '.plus') await page.hover(`.blk[data-id="${id}"] .t`);
  const box = await page.locator(`.blk[data-id="${id}"]${part ? ` ${part}` : ''}`).first().boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** @param {import('playwright-core').Page} page */
const dialogue = (page) => page.evaluate(() => {
  const d = document.querySelector('dialog');
  if (!d) return null;
  const v = (k) => /** @type {HTMLInputElement} */ (d.querySelector(`#f_${k}`))?.value ?? null;
  return { titre: d.querySelector('.dlg-h').textContent, debut: v('start'), fin: v('end'), heure: v('heure') };
});

/** Waits until the dialog's first field has the focus, as a person would before typing. @param {import('playwright-core').Page} page */
const pret = (page) => page.waitForFunction(() => document.activeElement?.closest('dialog .dlg-b') && document.activeElement.matches('input, textarea'));

/** @param {import('playwright-core').Page} page @param {string} id */
const stocke = async (page, id) => (await storedRecord(page)).blocks.find((b) => b.id === id);
/** @param {import('playwright-core').Page} page */
const blocsEnMemoire = (page) => page.evaluate(async () => (await import('/app/store.js')).db.blocks.map((b) => [b.id, b.start, b.end]));

/** Counts the writes of the record asked for from now on. @param {import('playwright-core').Page} page */
const compterEcritures = (page) => page.evaluate(async () => {
  /** @type {any} */ (window).__ecritures = (await import('/app/store.js')).demandes;
});
/** @param {import('playwright-core').Page} page */
const ecritures = (page) => page.evaluate(async () => (await import('/app/store.js')).demandes - /** @type {any} */ (window).__ecritures);

describe('creating by drag on the day grid', () => {
  test('09:00 → 10:30, then "Enregistrer", creates the block', async () => {
    const { context, page, errors } = await ouvrir([], { pxPerHour: 56 });
    const p = await point(page, 540);
    const q = await point(page, 630);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, q.y, { steps: 8 });
    assert.equal(await page.locator('#grid .ghost .m').textContent(), '09:00–10:30', 'the ghost tells the hours while dragging');
    await screenshot(page, 'planning-ghost');
    await page.mouse.up();
    assert.equal(await page.locator('#grid .ghost').count(), 0);
    assert.deepEqual(await dialogue(page), { titre: 'Nouveau bloc', debut: '09:00', fin: '10:30', heure: null });
    assert.equal((await storedRecord(page)).blocks.length, 0, 'nothing exists before the save');
    await pret(page);
    await page.keyboard.type('Refonte page produit');
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    const [b] = (await storedRecord(page)).blocks;
    assert.deepEqual({ ...b, id: 'x' }, { id: 'x', date: AUJ, start: 540, end: 630, catId: 'travail', title: 'Refonte page produit', done: false });
    await page.waitForSelector(`#grid .blk[data-id="${b.id}"]`);
    assert.equal(await page.locator(`#grid .blk[data-id="${b.id}"] .m`).textContent(), '09:00–10:30 · 1h30');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('upward, shorter than a step, a click, and the very end of the day', async () => {
    const { context, page } = await ouvrir();
    const cas = [
      ['upward', 660, 540, '09:00', '11:00'],
      ['shorter than a step', 600, 603, '10:00', '10:30'],
      ['a click', 735, 735, '12:15', '12:45'],
      ['near the end', 1425, 1425, '23:45', '24:00'],
      ['past the end of the day', 1380, 1600, '23:00', '24:00'],
    ];
    for (const [nom, de, a, debut, fin] of cas) {
      await glisser(page, de, a);
      const d = await dialogue(page);
      assert.deepEqual([d?.debut, d?.fin], [debut, fin], /** @type {string} */ (nom));
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('dialog'));
    }
    assert.equal((await storedRecord(page)).blocks.length, 0, 'Escape creates nothing');
    await context.close();
  });

  test('a render during the drag does not end it', async () => {
    const { context, page } = await ouvrir();
    const p = await point(page, 480);
    const q = await point(page, 600);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, (p.y + q.y) / 2, { steps: 3 });
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.changed();
      // The render is a zero-delay timer: two turns later it has run.
      for (let i = 0; i < 2; i++) await new Promise((r) => setTimeout(r, 0));
    });
    assert.equal(await page.locator('#grid .ghost').count(), 1, 'the ghost is back after the render');
    await page.mouse.move(p.x, q.y, { steps: 3 });
    assert.equal(await page.locator('#grid .ghost .m').textContent(), '08:00–10:00');
    await page.mouse.up();
    assert.deepEqual(await dialogue(page), { titre: 'Nouveau bloc', debut: '08:00', fin: '10:00', heure: null });
    await context.close();
  });

  test('only the primary button acts', async () => {
    const { context, page } = await ouvrir([bloc('A', 540, 600)]);
    await compterEcritures(page);
    for (const button of /** @type {const} */ (['right', 'middle'])) {
      for (const cible of [await point(page, 700), await centre(page, 'A')]) {
        await page.mouse.move(cible.x, cible.y);
        await page.mouse.down({ button });
        await page.mouse.move(cible.x, cible.y + 60, { steps: 3 });
        await page.mouse.up({ button });
        await page.keyboard.press('Escape'); // the platform's context menu, if any
      }
    }
    assert.equal(await page.locator('dialog').count(), 0);
    assert.equal(await page.locator('.ghost').count(), 0);
    assert.deepEqual(await blocsEnMemoire(page), [['A', 540, 600]]);
    assert.equal(await ecritures(page), 0);
    await context.close();
  });
});

describe('moving and resizing', () => {
  test('moving keeps the length, stops at either end of the day, and writes once at release', async () => {
    const { context, page } = await ouvrir([bloc('A', 600, 720)]);
    await compterEcritures(page);
    const c = await centre(page, 'A');
    const fin = await point(page, 1500);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, fin.y + 200, { steps: 8 });
    assert.deepEqual(await blocsEnMemoire(page), [['A', 1320, 1440]]);
    assert.equal(await ecritures(page), 0, 'nothing is written while dragging');
    assert.equal(await page.locator('.blk[data-id="A"].dragging').count(), 1, 'the dragged block keeps its mark through the renders');
    await page.mouse.up();
    assert.equal(await ecritures(page), 1);
    assert.deepEqual([(await stocke(page, 'A')).start, (await stocke(page, 'A')).end], [1320, 1440]);
    await page.waitForFunction(() => !document.querySelector('.blk.dragging'));
    assert.equal(await page.locator('dialog').count(), 0, 'a move opens no dialog');

    const d = await centre(page, 'A');
    const haut = await point(page, 0);
    await page.mouse.move(d.x, d.y);
    await page.mouse.down();
    await page.mouse.move(d.x, haut.y - 300, { steps: 8 });
    await page.mouse.up();
    assert.deepEqual([(await stocke(page, 'A')).start, (await stocke(page, 'A')).end], [0, 120]);
    await context.close();
  });

  test('moving in a shorter range stops at its edges', async () => {
    const { context, page } = await ouvrir([bloc('A', 600, 660)], { dayStart: 8, dayEnd: 20 });
    const c = await centre(page, 'A');
    const p = await point(page, 200);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, p.y, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual([(await stocke(page, 'A')).start, (await stocke(page, 'A')).end], [480, 540]);
    await context.close();
  });

  test('resizing from either edge keeps one step and never crosses the day', async () => {
    const { context, page } = await ouvrir([bloc('A', 540, 660)], { pxPerHour: 56 });
    const cas = [
      ['top edge up past the start of the day', '.hd.top', -2000, [0, 660]],
      ['top edge down past the end of the block', '.hd.top', 4000, [645, 660]],
      ['bottom edge up past the start of the block', '.hd.bot', -4000, [645, 660]],
      ['bottom edge down past the end of the day', '.hd.bot', 4000, [645, 1440]],
    ];
    for (const [nom, bord, dy, attendu] of cas) {
      const h = await centre(page, 'A', /** @type {string} */ (bord));
      await page.mouse.move(h.x, h.y);
      await page.mouse.down();
      await page.mouse.move(h.x, h.y + /** @type {number} */ (dy), { steps: 10 });
      await page.mouse.up();
      const b = await stocke(page, 'A');
      assert.deepEqual([b.start, b.end], attendu, /** @type {string} */ (nom));
      await page.waitForFunction(() => !document.querySelector('.blk.dragging'));
      await page.evaluate(() => { document.getElementById('gridwrap').scrollTop = 0; });
    }
    await context.close();
  });

  test('a click opens the dialog and writes nothing; the smallest movement writes and opens nothing', async () => {
    const { context, page } = await ouvrir([bloc('A', 540, 600)]);
    await compterEcritures(page);
    const c = await centre(page, 'A');
    await page.mouse.click(c.x, c.y);
    assert.equal((await dialogue(page))?.titre, 'Modifier le bloc');
    assert.equal(await ecritures(page), 0);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y + 1);
    await page.mouse.up();
    assert.equal(await page.locator('dialog').count(), 0);
    assert.equal(await ecritures(page), 1, 'the block is written, even unchanged');
    assert.deepEqual([(await stocke(page, 'A')).start, (await stocke(page, 'A')).end], [540, 600]);
    await context.close();
  });

  test('a cancelled gesture, or Escape while dragging, puts the block back', async () => {
    const { context, page } = await ouvrir([bloc('A', 540, 600)]);
    await compterEcritures(page);
    for (const fin of ['pointercancel', 'Escape']) {
      const c = await centre(page, 'A');
      await page.mouse.move(c.x, c.y);
      await page.mouse.down();
      await page.mouse.move(c.x, c.y + 60, { steps: 4 });
      assert.notDeepEqual(await blocsEnMemoire(page), [['A', 540, 600]]);
      if (fin === 'Escape') await page.keyboard.press('Escape');
      else await page.evaluate(() => document.querySelector('#grid').dispatchEvent(new PointerEvent('pointercancel', { pointerId: 1, bubbles: true })));
      await page.mouse.up();
      assert.deepEqual(await blocsEnMemoire(page), [['A', 540, 600]], fin);
      assert.equal(await page.locator('dialog').count(), 0);
      await page.waitForFunction(() => !document.querySelector('.blk.dragging'));
    }
    assert.equal(await ecritures(page), 0);
    await context.close();
  });
});

describe('ticking, noting and launching', () => {
  test('Alt+click toggles done and writes it, without a dialog', async () => {
    const { context, page } = await ouvrir([bloc('A', 540, 600)]);
    const c = await centre(page, 'A');
    await page.keyboard.down('Alt');
    await page.mouse.click(c.x, c.y);
    await page.keyboard.up('Alt');
    assert.equal((await stocke(page, 'A')).done, true);
    await page.waitForSelector('.blk[data-id="A"][data-state="done"]');
    assert.equal(await page.locator('dialog').count(), 0);
    await page.keyboard.down('Alt');
    await page.mouse.click(c.x, c.y);
    await page.keyboard.up('Alt');
    assert.equal((await stocke(page, 'A')).done, false);
    await context.close();
  });

  test('"+" notes what happened: at the block\'s start for a past block, now for the current one', async () => {
    const hier = { ...bloc('H', 540, 600), date: '2026-06-02' };
    const { context, page } = await ouvrir([bloc('A', 450, 540, { title: '' }), hier], {}, { clock: paris(`${AUJ}T08:10`) });
    const plus = await centre(page, 'A', '.plus');
    await page.mouse.move(plus.x, plus.y);
    await page.mouse.down();
    await page.mouse.up();
    const d = await dialogue(page);
    assert.deepEqual([d.titre, d.heure], ['Pendant « Travail »', '08:10']);
    assert.deepEqual(await blocsEnMemoire(page), [['A', 450, 540], ['H', 540, 600]], 'a press on "+" moves nothing');
    await page.getByRole('button', { name: 'Noter' }).click();
    assert.equal(await page.locator('dialog').count(), 1, 'an empty text saves nothing');
    await page.locator('#f_texte').fill('  appelé Jorvan ');
    await page.locator('dialog .seg button', { hasText: 'Manqué' }).click();
    await page.getByRole('button', { name: 'Noter' }).click();
    const [e] = (await storedRecord(page)).events;
    assert.deepEqual({ ...e, id: 'x' }, { id: 'x', date: AUJ, time: 490, kind: 'manque', text: 'appelé Jorvan', blockId: 'A' });
    await page.waitForSelector('.blk[data-id="A"] .notes .n[data-k="manque"]');

    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('.blk[data-id="H"]');
    const p2 = await centre(page, 'H', '.plus');
    await page.mouse.move(p2.x, p2.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await dialogue(page)).heure, '09:00', 'a note about yesterday lands at the block\'s start');
    await context.close();
  });

  test('the pictogram opens a tool through the shell, or an address in a tab that cannot reach the page', async () => {
    const adresse = `${bench.server.origin}/version.json`;
    const { context, page } = await ouvrir([bloc('M', 540, 600, { title: 'Améliorer le visuel du Miro' }), bloc('U', 660, 720, { title: 'Lire', note: `voir ${adresse} demain` }), bloc('R', 780, 840, { title: 'Nettoyer le Miroir' })]);
    assert.equal(await page.locator('.blk[data-id="R"] .go').count(), 0, 'Miroir is not Miro');
    assert.equal(await page.locator('.blk[data-id="M"] .go').getAttribute('title'), 'Ouvrir Miro');
    const onglet = context.waitForEvent('page');
    const go = await centre(page, 'U', '.go');
    await page.mouse.move(go.x, go.y);
    await page.mouse.down();
    await page.mouse.up();
    const p = await onglet;
    await p.waitForLoadState();
    assert.equal(p.url(), adresse);
    assert.deepEqual(await p.evaluate(() => [window.opener, document.referrer]), [null, '']);
    await p.close();
    assert.deepEqual(await blocsEnMemoire(page), [['M', 540, 600], ['U', 660, 720], ['R', 780, 840]]);
    assert.equal(await page.locator('dialog').count(), 0);

    const gm = await centre(page, 'M', '.go');
    await page.mouse.move(gm.x, gm.y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => location.search === '?v=links', null, { timeout: 5000 });
    await context.close();
  });
});

describe('the keyboard reaches every block', () => {
  test('Tab reaches a block, Enter opens it, Alt+Enter ticks it, and the focus survives the minute tick', async () => {
    const { context, page } = await horlogeFigee((o) => ouvrir([bloc('A', 540, 600), bloc('B', 660, 720, { title: 'Deuxième' })], {}, o), paris(`${AUJ}T08:00`));
    await page.focus('#grid .blk[data-id="A"]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.a), 'noter', 'the block\'s own button comes first');
    // One place of the grid is in the tab order: the arrows go on to the next block.
    await page.keyboard.press('Shift+Tab');
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), 'B');
    await page.clock.runFor(60000);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset?.id), 'B', 'the minute render gives the focus back');
    await page.keyboard.press('Enter');
    assert.equal((await dialogue(page)).titre, 'Modifier le bloc');
    assert.equal(await page.locator('#f_title').inputValue(), 'Deuxième');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await page.focus('#grid .blk[data-id="B"]');
    await page.keyboard.press('Alt+Enter');
    assert.equal((await stocke(page, 'B')).done, true);
    await context.close();
  });

  test('"+ Bloc" and N propose the shell\'s hour; Ctrl+N does nothing', async () => {
    const cas = [
      ['23:50', {}, '23:00', '24:00'],
      ['14:08', {}, '14:15', '15:15'],
      ['06:07', { dayStart: 8, dayEnd: 20 }, '08:00', '09:00'],
    ];
    for (const [heure, settings, debut, fin] of cas) {
      const { context, page } = await horlogeFigee((o) => ouvrir([], settings, o), paris(`${AUJ}T${heure}`));
      await page.getByRole('button', { name: '+ Bloc' }).click();
      const d = await dialogue(page);
      assert.deepEqual([d.titre, d.debut, d.fin], ['Nouveau bloc', debut, fin], `${heure}`);
      if (heure === '14:08') {
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('dialog'));
        await page.keyboard.press('Control+n');
        assert.equal(await page.locator('dialog').count(), 0, 'Ctrl+N is not the page\'s');
        await page.keyboard.press('n');
        assert.equal((await dialogue(page))?.debut, debut, 'N opens the same proposal');
        await page.clock.runFor(30);
        await pret(page);
        await page.keyboard.type('Sport');
        await page.keyboard.press('Enter');
        const [b] = (await storedRecord(page)).blocks;
        assert.deepEqual([b.title, b.start, b.end, b.date], ['Sport', 855, 915, AUJ]);
      }
      await context.close();
    }
  });
});

describe('the week', () => {
  test('tiny blocks only move, click and tick; a drag creates on the column pressed', async () => {
    const mardi = '2026-06-02';
    const blocks = [{ ...bloc('T', 540, 580), date: mardi }, { ...bloc('N', 660, 705), date: mardi }];
    const goals = [{ id: 'g1', createdAt: '2026-05-01T00:00:00.000Z', done: false, title: 'Lancer', horizon: 'court', projectId: '', due: '2026-06-04', note: '', steps: [] },
      { id: 'g2', createdAt: '2026-05-01T00:00:00.000Z', done: true, title: 'Finir', horizon: 'court', projectId: '', due: '2026-06-04', note: '', steps: [] }];
    const { context, page, errors } = await ouvrir(blocks, { pxPerHour: 56 }, { path: '/?v=week', record: { goals } });
    await page.evaluate(() => { document.querySelector('.wk-body').scrollTop = 250; });
    const tiny = page.locator('.blk[data-id="T"]');
    assert.ok(await tiny.evaluate((el) => el.classList.contains('tiny')));
    assert.equal(await tiny.locator('.hd, .plus, .go, .m').count(), 0);
    assert.ok(!(await page.locator('.blk[data-id="N"]').evaluate((el) => el.classList.contains('tiny'))), '45 minutes is not tiny');
    const jeudi = page.locator('#wkHead .d[data-date="2026-06-04"]');
    assert.equal(await jeudi.locator('.wk-obj i').count(), 2);
    assert.equal(await jeudi.locator('.wk-obj i.fait').count(), 1);
    assert.equal(await jeudi.locator('.wk-obj').getAttribute('title'), 'Lancer · Finir');
    assert.equal(await page.locator('#wkHead .d[data-date="2026-06-02"] .tot').textContent(), '1h25');
    assert.equal(await page.locator('#wkHead .d[data-date="2026-06-05"] .tot').textContent(), '—');
    assert.equal(await page.locator('#wkHead .d.today').getAttribute('data-date'), AUJ);
    assert.equal(await page.locator('.wk-col .nowline').count(), 1);
    assert.equal(await page.locator(`.wk-col[data-date="${AUJ}"] .nowline`).count(), 1);

    const t = await centre(page, 'T');
    const vers = await point(page, 600, mardi);
    await page.mouse.move(t.x, t.y);
    await page.mouse.down();
    await page.mouse.move(t.x, t.y + (vers.y - (await point(page, 540, mardi)).y), { steps: 5 });
    await page.mouse.up();
    assert.deepEqual([(await stocke(page, 'T')).start, (await stocke(page, 'T')).end], [600, 640]);
    const t2 = await centre(page, 'T');
    await page.mouse.click(t2.x, t2.y);
    assert.equal((await dialogue(page)).titre, 'Modifier le bloc');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await page.keyboard.down('Alt');
    await page.mouse.click(t2.x, t2.y);
    await page.keyboard.up('Alt');
    assert.equal((await stocke(page, 'T')).done, true);

    await glisser(page, 480, 570, { jour: '2026-06-05' });
    const d = await dialogue(page);
    assert.deepEqual([d.debut, d.fin], ['08:00', '09:30']);
    await pret(page);
    await page.keyboard.type('Atelier');
    await page.keyboard.press('Enter');
    const neuf = (await storedRecord(page)).blocks.find((b) => b.title === 'Atelier');
    assert.equal(neuf.date, '2026-06-05');
    await screenshot(page, 'planning-week');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('what a block shows and tells, the hours, and the now line of today only', async () => {
  const blocks = [
    bloc('B', 540, 630, { title: 'Améliorer le visuel du Miro', projectId: 'quillane', note: 'salle 3' }),
    bloc('C', 600, 640, { title: '', catId: 'repas', done: true }),
    bloc('P', 420, 450, { date: '2026-06-02', title: '<i>hier</i>' }),
  ];
  const events = [
    { id: 'e2', date: AUJ, time: 560, kind: 'manque', text: 'appel <raté>', blockId: 'B' },
    { id: 'e1', date: AUJ, time: 545, kind: 'fait', text: 'ouvert', blockId: 'B' },
    { id: 'e3', date: AUJ, time: 570, kind: 'video', text: 'tuto', blockId: 'B' },
  ];
  const { context, page } = await ouvrir(blocks, { dayStart: 7, dayEnd: 20 }, { record: { events } });
  const b = page.locator('.blk[data-id="B"]');
  assert.equal(await b.getAttribute('title'), 'Améliorer le visuel du Miro\n09:00–10:30 · 1h30\nProjet : Quillane\n\nsalle 3');
  assert.deepEqual(await b.evaluate((el) => [el.dataset.state, el.dataset.court, el.style.getPropertyValue('--cbg')]), ['todo', '0', 'rgba(59,130,246,0.17)']);
  assert.deepEqual(await b.locator('.notes .n').evaluateAll((ns) => ns.map((n) => [n.dataset.k, n.textContent, n.getAttribute('title')])),
    [['fait', 'ouvert', '09:05 · ouvert'], ['manque', 'appel <raté>', '09:20 · appel <raté>'], ['video', 'tuto', '09:30 · tuto']]);
  assert.equal(await b.locator('.cpt').textContent(), '3');
  assert.equal(await b.locator('.pj').getAttribute('title'), 'Quillane');
  assert.deepEqual(await b.evaluate((el) => [...el.children].map((c) => c.className)), ['hd top', 't', 'pj', 'm', 'notes', 'go', 'plus', 'cpt', 'hd bot']);
  const c = page.locator('.blk[data-id="C"]');
  assert.deepEqual(await c.evaluate((el) => [el.dataset.state, el.dataset.court, el.querySelector('.t').textContent]), ['done', '1', 'Repas']);
  assert.equal(await c.evaluate((el) => getComputedStyle(el.querySelector('.t'), '::before').content), '"✓ "');
  assert.deepEqual(await page.locator('#gutter .h').evaluateAll((hs) => [hs.length, hs[0].textContent, hs.at(-1).textContent, hs.at(-1).style.top]), [14, '07:00', '20:00', `${13 * 28}px`]);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#grid .hline:not(.half)').length, document.querySelectorAll('#grid .hline.half').length]), [14, 13]);
  assert.equal(await page.locator('#grid .nowline').getAttribute('style'), `top:${28}px`, '08:00 is one hour below 07:00');
  await page.keyboard.press('ArrowLeft');
  await page.waitForSelector('.blk[data-id="P"]');
  assert.equal(await page.locator('#grid .nowline').count(), 0, 'no now line on another day');
  assert.deepEqual(await page.locator('.blk[data-id="P"]').evaluate((el) => [el.dataset.state, el.querySelector('.t').textContent]), ['todo-past', '<i>hier</i>']);
  await page.keyboard.press('2');
  assert.equal(await page.locator('.wk-col .hline.half').count(), 0, 'the week has no half-hour lines');
  await context.close();
});

describe('accessibility and looks of the grids', () => {
  for (const theme of ['dark', 'light']) {
    test(`no critical or serious axe violation on the day and the week, ${theme}`, async () => {
      const blocks = [bloc('A', 420, 480, { done: true }), bloc('B', 540, 600, { title: 'Améliorer le visuel du Miro', projectId: 'quillane' }), bloc('C', 570, 630, { catId: 'repas', title: '' }),
        bloc('D', 600, 720, { note: 'voir https://exemple.fr' }), bloc('E', 780, 800, { catId: 'pause' })];
      const events = [{ id: 'e1', date: AUJ, time: 545, kind: 'fait', text: 'ouvert la maquette', blockId: 'B' }, { id: 'e2', date: AUJ, time: 550, kind: 'manque', text: 'appel', blockId: 'B' }];
      const { context, page } = await ouvrir(blocks, { theme, pxPerHour: 56 }, { clock: paris(`${AUJ}T10:40`), record: { events } });
      await page.hover('.blk[data-id="D"]');
      await screenshot(page, `planning-day-${theme}`);
      assert.deepEqual(await axeViolations(page), []);
      await page.keyboard.press('2');
      await screenshot(page, `planning-week-${theme}`);
      assert.deepEqual(await axeViolations(page), []);
      await context.close();
    });
  }
});
