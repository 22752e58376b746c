// "Ce jour-là" in chromium: beside the journal, the same date in earlier years, each
// with its journal's first lines, its entries and its blocks done; a click opens that
// day; a day without an earlier year shows no section; nothing reads as a score.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();

test('earlier years of the date, latest first, and a click opens the day', async () => {
  const record = {
    v: 2,
    settings: { dayStart: 0, dayEnd: 24, snap: 15, pxPerHour: 56, theme: 'light', accentColor: '' },
    cats: [{ id: 'perso', name: 'Perso', color: '#ec4899' }],
    blocks: [
      { id: 'a', date: '2025-12-16', start: 495, end: 585, catId: 'perso', title: 'Lecture', done: true },
      { id: 'b', date: '2025-12-16', start: 600, end: 660, catId: 'perso', title: 'Pas faite', done: false },
      { id: 'c', date: '2026-12-16', start: 600, end: 660, catId: 'perso', title: 'Aujourd\'hui', done: true },
    ],
    events: [{ id: 'e', date: '2023-12-16', time: 545, kind: 'fait', text: 'Écrit à <Léa>' }],
    journal: { '2025-12-16': '<p>Première neige.</p><p>Longue marche.</p><p>Troisième ligne.</p>', '2024-12-17': '<p>Le lendemain</p>' },
    tlog: {},
  };
  const { page, context, errors } = await openApp(bench.browser, bench.server.origin, { record, clock: paris('2026-12-16T10:00') });
  try {
    const section = page.locator('#dCeJourLaSection');
    await page.waitForFunction(() => document.querySelectorAll('#dCeJourLa .cjl-an').length === 2);
    assert.equal(await section.isVisible(), true);
    assert.equal(await section.locator('h3').textContent(), 'Ce jour-là');
    const annees = await page.locator('#dCeJourLa .cjl-an').evaluateAll((els) => els.map((el) => el.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(annees, [
      'mardi 16 décembre 2025 Première neige. Longue marche. 08:15–09:45 ✓ Lecture',
      'samedi 16 décembre 2023 09:05 Écrit à <Léa>',
    ]);
    assert.doesNotMatch(await section.innerText(), /%|série|d'affilée|\d+ ans? de suite/);

    // A redraw with nothing changed leaves the section as it is; a change of an
    // earlier year shows at once.
    const ecrit = await page.evaluate(async () => {
      const store = await import('/app/store.js');
      const hote = /** @type {HTMLElement} */ (document.getElementById('dCeJourLa'));
      let mutations = 0;
      new MutationObserver((m) => { mutations += m.length; }).observe(hote, { childList: true, subtree: true, characterData: true });
      store.redessiner();
      // The redraw is a zero-delay timer: two turns later it has run.
      for (let i = 0; i < 2; i++) await new Promise((r) => setTimeout(r, 0));
      const sansChangement = mutations;
      /** @type {any} */ (store.db.blocks.find((b) => b.id === 'b')).done = true;
      store.changed();
      return sansChangement;
    });
    assert.equal(ecrit, 0);
    await page.waitForFunction(() => /10:00–11:00 ✓ Pas faite/.test(/** @type {HTMLElement} */ (document.getElementById('dCeJourLa')).innerText));

    await page.getByRole('button', { name: 'mardi 16 décembre 2025' }).click();
    await page.waitForFunction(() => /16 décembre 2025/.test(document.querySelector('#dateLbl')?.textContent || ''));
    assert.deepEqual(await page.locator('#grid .blk .t').allInnerTexts().then((t) => t.map((x) => x.replace(/^✓\s*/, '')).sort()), ['Lecture', 'Pas faite']);
    // From there, only what came before it.
    await page.waitForFunction(() => document.querySelectorAll('#dCeJourLa .cjl-an').length === 1);
    await page.getByRole('button', { name: 'samedi 16 décembre 2023' }).click();
    await page.waitForFunction(() => /16 décembre 2023/.test(document.querySelector('#dateLbl')?.textContent || ''));
    // The first year of the record has nothing before it.
    assert.equal(await section.isVisible(), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
