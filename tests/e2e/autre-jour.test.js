process.env.TZ = 'Europe/Paris';

// A block taken to another day, on a desktop screen with a mouse: through the day
// field of its dialog, and by dragging it to another column of the week. Each is one
// step that Ctrl+Z undoes.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord } from './harness.js';
import { recordPlein, MAINTENANT, JOUR } from './mobile.js';

const bench = perFile();

/** @param {import('playwright-core').Page} page @param {string} id */
const bloc = (page, id) => page.evaluate(async (i) => {
  const b = (await import('/app/store.js')).db.blocks.find((x) => x.id === i);
  return b && { date: b.date, start: b.start, end: b.end };
}, id);

test('the block dialog’s day field takes the block to that day, hours kept; Ctrl+Z brings it back', async () => {
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin, { record: recordPlein(), clock: MAINTENANT });
  assert.deepEqual([await page.locator('#dRaccourcis').isVisible(), await page.locator('#dGestes').isVisible()], [true, false], 'with a mouse and keys, their shortcuts');
  await page.click('#grid .blk[data-id="lect"] .t');
  await page.waitForSelector('dialog[open]');
  assert.equal(await page.inputValue('dialog[open] #f_date'), JOUR);
  await page.fill('dialog[open] #f_date', '2026-03-13');
  await page.click('dialog[open] [data-a="save"]');
  await page.waitForSelector('dialog[open]', { state: 'detached' });
  assert.deepEqual(await bloc(page, 'lect'), { date: '2026-03-13', start: 495, end: 585 });
  assert.equal(await page.locator('#grid .blk[data-id="lect"]').count(), 0, 'gone from this day');
  assert.equal((await storedRecord(page)).blocks.find((b) => b.id === 'lect').date, '2026-03-13');
  await page.keyboard.press('Control+z');
  await page.waitForSelector('#grid .blk[data-id="lect"]');
  assert.deepEqual(await bloc(page, 'lect'), { date: JOUR, start: 495, end: 585 });
  // An emptied day field keeps the block where it is.
  await page.click('#grid .blk[data-id="lect"] .t');
  await page.fill('dialog[open] #f_date', '');
  await page.click('dialog[open] [data-a="save"]');
  assert.deepEqual(await bloc(page, 'lect'), { date: JOUR, start: 495, end: 585 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('in the week a block dragged with the mouse to another column goes to that day; Ctrl+Z brings it back', async () => {
  const { context, page, errors } = await openApp(bench.browser, bench.server.origin, { record: recordPlein(), clock: MAINTENANT, path: '/?v=week' });
  await page.locator('#wkCols .blk[data-id="lect"]').scrollIntoViewIfNeeded();
  const b = await page.locator('#wkCols .blk[data-id="lect"] .t').boundingBox();
  const jeudi = await page.locator('#wkCols .wk-col[data-date="2026-03-12"]').boundingBox();
  await page.mouse.move(b.x + 10, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + 30, b.y + b.height / 2, { steps: 3 });
  await page.mouse.move(jeudi.x + jeudi.width / 2, b.y + b.height / 2, { steps: 8 });
  await page.mouse.up();
  assert.deepEqual(await bloc(page, 'lect'), { date: '2026-03-12', start: 495, end: 585 });
  await page.waitForSelector('#wkCols .wk-col[data-date="2026-03-12"] .blk[data-id="lect"]');
  assert.equal((await storedRecord(page)).blocks.find((x) => x.id === 'lect').date, '2026-03-12');
  await page.keyboard.press('Control+z');
  await page.waitForSelector(`#wkCols .wk-col[data-date="${JOUR}"] .blk[data-id="lect"]`);
  // Dragged over and back, then let go by Escape: nothing changed.
  const b2 = await page.locator('#wkCols .blk[data-id="lect"] .t').boundingBox();
  await page.mouse.move(b2.x + 10, b2.y + b2.height / 2);
  await page.mouse.down();
  await page.mouse.move(jeudi.x + jeudi.width / 2, b2.y + b2.height / 2 + 40, { steps: 8 });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  assert.deepEqual(await bloc(page, 'lect'), { date: JOUR, start: 495, end: 585 });
  assert.deepEqual(errors, []);
  await context.close();
});
