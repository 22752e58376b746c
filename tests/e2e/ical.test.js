// Bringing a calendar in from the settings dialog, in chromium: the parser arrives only
// when a file is chosen, the blocks land on the grid, the same file twice adds nothing,
// a file that is no calendar is refused in French, and the import is taken back whole.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { perFile, openApp, attendreQue } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();
const fixture = (nom) => ({ name: `${nom}.ics`, mimeType: 'text/calendar', buffer: readFileSync(new URL(`../unit/fixtures/${nom}.ics`, import.meta.url)) });

test('a Google export comes in once, refuses what is not a calendar, and leaves whole when taken back', async () => {
  const record = {
    v: 2,
    settings: { dayStart: 0, dayEnd: 24, snap: 15, pxPerHour: 56, theme: 'dark', accentColor: '' },
    cats: [{ id: 'perso', name: 'Perso', color: '#ec4899' }],
    blocks: [{ id: 'mien', date: '2026-12-16', start: 570, end: 645, catId: 'perso', title: 'Lecture', done: true }],
    events: [], journal: {}, tlog: {},
  };
  const { page, context, errors } = await openApp(bench.browser, bench.server.origin, { record, clock: paris('2026-12-16T08:00') });
  try {
    /** @type {string[]} */
    const charges = [];
    page.on('request', (r) => charges.push(new URL(r.url()).pathname));
    assert.ok(!charges.includes('/app/vendor/ical.js'));
    await page.click('#settings');
    const info = page.locator('#sIcsInfo');
    await page.locator('#sIcsFile').setInputFiles({ name: 'agenda.json', mimeType: 'application/json', buffer: Buffer.from('{"blocks":[]}') });
    await page.waitForFunction(() => document.querySelector('#sIcsInfo')?.textContent !== '');
    assert.equal(await info.innerText(), 'Ce fichier n’est pas un calendrier iCalendar (.ics) : il ne commence pas par BEGIN:VCALENDAR. Rien n’a été ajouté.');
    assert.ok(charges.includes('/app/vendor/ical.js'), 'the parser is fetched on the first import');

    await page.locator('#sIcsFile').setInputFiles(fixture('google'));
    await page.waitForFunction(() => /ajouté/.test(document.querySelector('#sIcsInfo')?.textContent || ''));
    // The weekly climbing comes in as one repeating block, its moved evening stored apart.
    assert.equal(await info.innerText(), '1 bloc répété ajouté · 0 bloc ajouté · 2 journées entières en notes · 1 déjà présent, ignoré · 1 écarté (annulé ou illisible).');
    const apres = await page.evaluate(async () => { const { db } = await import('/app/store.js'); return [db.blocks.length, db.series.length]; });
    assert.deepEqual(apres, [2, 1]);

    await page.locator('#sIcsFile').setInputFiles(fixture('google'));
    await page.waitForFunction(() => /^0 bloc/.test(document.querySelector('#sIcsInfo')?.textContent || ''));
    assert.equal(await info.innerText(), '0 bloc ajouté · 0 journée entière en notes · 4 déjà présents, ignorés · 1 écarté (annulé ou illisible).');

    // The blocks show on the day's grid, at Paris time.
    await page.keyboard.press('Escape');
    const titres = await page.locator('#grid .blk .t').allInnerTexts();
    assert.deepEqual(titres.map((t) => t.replace(/^✓\s*/, '')).sort(), ['Escalade', 'Lecture']);

    await page.click('#settings');
    await page.locator('#sIcsFile').setInputFiles(fixture('outlook'));
    await page.waitForFunction(() => /^1 bloc répété/.test(document.querySelector('#sIcsInfo')?.textContent || ''));
    await page.click('#sIcsRetirer');
    await attendreQue(page, async () => {
      const { db } = await import('/app/store.js');
      return db.blocks.length === 2 && db.series.length === 1 && !db.blocks.some((b) => b.title === 'Point équipe');
    });
    assert.equal(await info.innerText(), 'Import retiré : ce qu’il avait ajouté est parti, le reste est intact.');
    // The removal closes as a step of its own before the next file comes in (the file
    // is handed in by script, which the undo does not hear as the person's): else both
    // would be one step, and Ctrl+Z would go back to before the removal.
    await attendreQue(page, async () => (await import('/app/donnees/memoire.js')).P.auBord());
    // The import is also one gesture for the window's undo.
    await page.locator('#sIcsFile').setInputFiles(fixture('outlook'));
    await page.waitForFunction(() => /^1 bloc répété/.test(document.querySelector('#sIcsInfo')?.textContent || ''));
    await page.keyboard.press('Escape');
    // The page's keys are its own again once the dialog is gone, not before.
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await page.locator('body').focus();
    await page.keyboard.press('Control+z');
    await attendreQue(page, async () => { const { db } = await import('/app/store.js'); return db.blocks.length === 2 && db.series.length === 1; });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
