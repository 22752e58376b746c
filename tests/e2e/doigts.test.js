process.env.TZ = 'Europe/Paris';

// The hour grids under a finger, at 390 × 844 on a touch screen, with the finger made
// of the DevTools protocol's touch events: a swipe scrolls and changes nothing, over a
// block too (it once turned "Lecture 08:15–09:45" into 02:00–09:45); a long press,
// timed on the page's clock, lifts a block that then moves or stretches, or starts a
// new one; every change made so is undone by touch.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, storedRecord, screenshot } from './harness.js';
import { ouvrirTactile, doigt, centre, JOUR } from './mobile.js';

const bench = perFile();

/** The block's times in the store. @param {import('playwright-core').Page} page @param {string} id */
const horaires = (page, id) => page.evaluate(async (i) => {
  const b = (await import('/app/store.js')).db.blocks.find((x) => x.id === i);
  return b && { date: b.date, start: b.start, end: b.end };
}, id);

/** Brings a minute of the day to the middle of the grid's scroll area. @param {import('playwright-core').Page} page @param {number} minute */
const centrerSur = (page, minute) => page.evaluate((m) => {
  const wrap = document.getElementById('gridwrap');
  const px = 56 / 60;
  wrap.scrollTop = Math.max(0, m * px - wrap.clientHeight / 2);
  return wrap.scrollTop;
}, minute);

/** The screen position of a minute on the day grid, at x. @param {import('playwright-core').Page} page @param {number} minute */
const ecranDe = (page, minute) => page.evaluate((m) => {
  const g = document.getElementById('grid').getBoundingClientRect();
  return { x: g.left + g.width * 0.4, y: g.top + m * (56 / 60) };
}, minute);

/** Lets the page's paused clock run, its timers and frames with it. @param {import('playwright-core').Page} page @param {number} [ms] */
const laisser = (page, ms = 50) => page.clock.runFor(ms);

/** @param {import('playwright-core').Page} page */
const ouvrir = (page) => page.locator('dialog[open]').count();

const ouvrirPage = () => ouvrirTactile(bench.browser, bench.server.origin, { paused: true });

describe('a finger that slides scrolls', () => {
  for (const [nom, ou] of [['the top edge of a block', 497], ['the middle of a block', 540], ['the bottom edge of a block', 583], ['a free place', 700]]) {
    test(`a swipe from ${nom} scrolls the grid and changes nothing`, async () => {
      const { context, page, errors } = await ouvrirPage();
      await centrerSur(page, 540);
      await laisser(page);
      const avant = await page.evaluate(() => document.getElementById('gridwrap').scrollTop);
      const { x, y } = await ecranDe(page, ou);
      const f = await doigt(page);
      await f.poser(x, y);
      await f.glisser(x, y + 260, 10);
      await f.lever();
      await laisser(page, 300);
      const apres = await page.evaluate(() => document.getElementById('gridwrap').scrollTop);
      assert.ok(apres < avant - 100, `the grid scrolled (${avant} → ${apres})`);
      assert.deepEqual(await horaires(page, 'lect'), { date: JOUR, start: 495, end: 585 }, 'Lecture stays 08:15–09:45');
      assert.equal(await ouvrir(page), 0, 'no dialog');
      assert.equal(await page.locator('#grid .ghost, #grid .blk.dragging').count(), 0);
      assert.equal((await storedRecord(page)).blocks.find((b) => b.id === 'lect').start, 495);
      await f.fermer();
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('a slide that starts slowly is still a scroll: moving before the delay lets the grid go', async () => {
    const { context, page } = await ouvrirPage();
    await centrerSur(page, 540);
    await laisser(page);
    const { x, y } = await ecranDe(page, 540);
    const f = await doigt(page);
    await f.poser(x, y);
    await laisser(page, 200);
    await f.glisser(x, y - 200, 10);
    await laisser(page, 600);
    assert.equal(await page.locator('#grid .blk.dragging, #grid .ghost').count(), 0, 'nothing lifted after the delay');
    await f.lever();
    await laisser(page, 100);
    assert.deepEqual(await horaires(page, 'lect'), { date: JOUR, start: 495, end: 585 });
    await f.fermer();
    await context.close();
  });
});

describe('a long press takes the grid', () => {
  test('held on a block, it lifts after half a second and not before; then the block follows the finger, and "Annuler" puts it back', async () => {
    const { context, page, errors } = await ouvrirPage();
    await centrerSur(page, 540);
    await laisser(page);
    const { x, y } = await ecranDe(page, 540);
    const f = await doigt(page);
    await f.poser(x, y);
    await laisser(page, 420);
    assert.equal(await page.locator('#grid .blk[data-id="lect"].dragging').count(), 0, 'not yet at 420 ms');
    await laisser(page, 100);
    await page.waitForSelector('#grid .blk[data-id="lect"].dragging');
    await screenshot(page, 'doigt-bloc-souleve');
    // One hour down: 56 px.
    await f.glisser(x, y + 56, 8);
    await laisser(page);
    await f.lever();
    await laisser(page, 100);
    assert.deepEqual(await horaires(page, 'lect'), { date: JOUR, start: 555, end: 645 }, 'moved to 09:15–10:45');
    assert.equal(await ouvrir(page), 0, 'a move opens nothing');
    assert.equal((await storedRecord(page)).blocks.find((b) => b.id === 'lect').start, 555, 'written');
    await page.waitForSelector('#toast.on .toast-action');
    assert.match(await page.textContent('#toast'), /Lecture/);
    const bouton = await centre(page, '#toast .toast-action');
    assert.ok(bouton.box.height >= 44 && bouton.box.width >= 44, 'the toast’s button takes a finger');
    await page.touchscreen.tap(bouton.x, bouton.y);
    await laisser(page, 100);
    assert.deepEqual(await horaires(page, 'lect'), { date: JOUR, start: 495, end: 585 }, 'back to 08:15–09:45');
    await f.fermer();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('held on the bottom edge, it stretches the block; the header’s ↶ undoes it', async () => {
    const { context, page } = await ouvrirPage();
    await centrerSur(page, 540);
    await laisser(page);
    assert.equal(await page.locator('#defaire').isDisabled(), true, 'nothing to undo yet');
    const poignee = await centre(page, '#grid .blk[data-id="lect"] .hd.bot');
    assert.ok(poignee.box.height >= 12, `a handle a finger finds (${poignee.box.height} px)`);
    const f = await doigt(page);
    await f.poser(poignee.x, poignee.y);
    await laisser(page, 550);
    await page.waitForSelector('#grid .blk[data-id="lect"].dragging');
    await f.glisser(poignee.x, poignee.y + 28, 6);
    await laisser(page);
    await f.lever();
    await laisser(page, 100);
    assert.deepEqual(await horaires(page, 'lect'), { date: JOUR, start: 495, end: 615 }, 'stretched to 10:15');
    assert.equal(await page.locator('#defaire').isDisabled(), false);
    const annuler = await centre(page, '#defaire');
    assert.ok(annuler.box.width >= 44 && annuler.box.height >= 44);
    await page.touchscreen.tap(annuler.x, annuler.y);
    await laisser(page, 100);
    assert.deepEqual(await horaires(page, 'lect'), { date: JOUR, start: 495, end: 585 });
    await f.fermer();
    await context.close();
  });

  test('held on a free place and dragged, it proposes a new block over that span; held and let go, over half an hour', async () => {
    const { context, page } = await ouvrirPage();
    await centrerSur(page, 900);
    await laisser(page);
    const { x, y } = await ecranDe(page, 840);
    const f = await doigt(page);
    await f.poser(x, y);
    await laisser(page, 550);
    await page.waitForSelector('#grid .ghost');
    await f.glisser(x, y + 84, 8);
    await laisser(page);
    await f.lever();
    await laisser(page, 100);
    await page.waitForSelector('dialog[open]');
    assert.deepEqual([await page.inputValue('dialog[open] #f_start'), await page.inputValue('dialog[open] #f_end')], ['14:00', '15:30']);
    await page.locator('dialog[open] #f_title').fill('Appel');
    const enr = await centre(page, 'dialog[open] [data-a="save"]');
    await page.touchscreen.tap(enr.x, enr.y);
    await laisser(page, 100);
    const cree = (await storedRecord(page)).blocks.find((b) => b.title === 'Appel');
    assert.deepEqual([cree.date, cree.start, cree.end], [JOUR, 840, 930]);

    await f.poser(x, y + 200);
    await laisser(page, 550);
    await f.lever();
    await laisser(page, 100);
    await page.waitForSelector('dialog[open]');
    assert.deepEqual([await page.inputValue('dialog[open] #f_start'), await page.inputValue('dialog[open] #f_end')], ['17:30', '18:00']);
    await f.fermer();
    await context.close();
  });

  test('a tap opens a block, a tap on a free place says how to make one', async () => {
    const { context, page } = await ouvrirPage();
    await centrerSur(page, 540);
    await laisser(page);
    const bloc = await ecranDe(page, 540);
    await page.touchscreen.tap(bloc.x, bloc.y);
    await laisser(page, 100);
    await page.waitForSelector('dialog[open]');
    assert.equal(await page.inputValue('dialog[open] #f_title'), 'Lecture');
    await page.keyboard.press('Escape');
    await laisser(page, 100);
    const libre = await ecranDe(page, 660);
    await page.touchscreen.tap(libre.x, libre.y);
    await laisser(page, 100);
    assert.equal(await ouvrir(page), 0);
    assert.match(await page.textContent('#toast'), /Appui long/);
    // The block's "+", shown without a hover, takes a finger and notes the slot.
    const plus = await centre(page, '#grid .blk[data-id="lect"] .plus');
    assert.ok(plus.box.width >= 44 && plus.box.height >= 44);
    await page.touchscreen.tap(plus.x, plus.y);
    await laisser(page, 100);
    await page.waitForSelector('dialog[open]');
    assert.match(await page.textContent('dialog[open] .dlg-h'), /Pendant « Lecture »/);
    await context.close();
  });

  test('a block held near the bottom of the grid scrolls the grid under it', async () => {
    // The scroll runs frame after frame: the page's clock runs by itself here.
    const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin);
    await centrerSur(page, 540);
    const { x, y } = await ecranDe(page, 540);
    const wrap = await page.locator('#gridwrap').boundingBox();
    const avant = await page.evaluate(() => document.getElementById('gridwrap').scrollTop);
    const f = await doigt(page);
    await f.poser(x, y);
    await page.waitForSelector('#grid .blk[data-id="lect"].dragging');
    await f.glisser(x, wrap.y + wrap.height - 6, 10);
    await page.waitForFunction((a) => document.getElementById('gridwrap').scrollTop > a + 150, avant);
    await f.lever();
    const b = await horaires(page, 'lect');
    assert.ok(b.start > 600 && b.end - b.start === 90, `carried down with the scroll, its length kept (${b.start}–${b.end})`);
    await f.fermer();
    await context.close();
  });
});

test('in the week, a block held and carried sideways goes to another day, one undo step', async () => {
  const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin, { paused: true, path: '/?v=week' });
  await laisser(page, 100);
  await page.evaluate(() => {
    const w = document.querySelector('.wk-body');
    w.scrollTop = 8 * 60 * (Math.max(26, 56 * 0.62) / 60) - 100;
  });
  await laisser(page);
  const bloc = await centre(page, '#wkCols .blk[data-id="lect"]');
  const demain = await centre(page, `#wkCols .wk-col[data-date="2026-03-11"]`);
  const f = await doigt(page);
  await f.poser(bloc.x, bloc.y);
  await laisser(page, 550);
  await page.waitForSelector('#wkCols .blk[data-id="lect"].dragging');
  await f.glisser(demain.x, bloc.y, 8);
  await laisser(page);
  await f.lever();
  await laisser(page, 100);
  assert.deepEqual(await horaires(page, 'lect'), { date: '2026-03-11', start: 495, end: 585 }, 'Wednesday, same hours');
  assert.equal((await storedRecord(page)).blocks.find((b) => b.id === 'lect').date, '2026-03-11');
  await page.waitForSelector('#toast.on .toast-action');
  const b = await centre(page, '#toast .toast-action');
  await page.touchscreen.tap(b.x, b.y);
  await laisser(page, 100);
  assert.deepEqual(await horaires(page, 'lect'), { date: JOUR, start: 495, end: 585 });
  await f.fermer();
  await context.close();
});
