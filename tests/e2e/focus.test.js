process.env.TZ = 'Europe/Paris';

// The Focus view in chromium, used with the pointer as a person does: filter chips,
// the overdue card and its decision, goals and steps, the status square, the one-hour
// block and the engagement into the HUD's floating window.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot } from './harness.js';
import { defaults } from '../../.publication/app/store.js';

const bench = perFile();

const JOUR = '2026-03-10';

function record() {
  const r = defaults();
  r.settings.pleines24h = true;
  r.tasks = [
    { id: 'late', createdAt: '2026-03-01T08:00:00.000Z', title: 'Relancer le comptable', projectId: 'quillane', status: 'todo', due: '2026-03-09', estimate: null, note: '', reports: 2, pourquoiGarde: 'Il part en vacances' },
    { id: 'doing', createdAt: '2026-03-01T08:00:00.000Z', title: 'Écrire le brief', projectId: 'perso', status: 'doing', due: '2026-03-12', estimate: 0.5, note: '', segments: [['2026-03-10T07:00:00.000Z', '2026-03-10T07:20:00.000Z']] },
    { id: 'todo', createdAt: '2026-03-01T08:00:00.000Z', title: 'Refondre la page <produit>', projectId: 'quillane', status: 'todo', due: '', estimate: 2, note: '' },
    { id: 'nop', createdAt: '2026-03-01T08:00:00.000Z', title: 'Sans projet', projectId: '', status: 'todo', due: '2026-04-30', estimate: null, note: '' },
    { id: 'old', createdAt: '2026-03-01T08:00:00.000Z', title: 'Fini il y a longtemps', projectId: '', status: 'done', due: '', estimate: null, note: '', doneAt: '2026-02-01T08:00:00.000Z' },
  ];
  r.goals = [
    { id: 'g1', createdAt: '', done: false, title: 'Lancer la V2', horizon: 'court', projectId: 'quillane', due: '2026-03-05', note: '', steps: [{ t: 'Audit', done: true }, { t: 'Maquette', done: true }] },
    { id: 'g2', createdAt: '', done: false, title: 'Courir 10 km', horizon: 'long', projectId: 'disparu', due: '', note: '', steps: [] },
  ];
  return r;
}

const open = () => openApp(bench.browser, bench.server.origin, { record: record(), clock: new Date(`${JOUR}T09:07:00+01:00`), path: '/?v=focus' });
/** @param {import('playwright-core').Page} page */
/** The render a gesture asked for (a zero-delay timer) has run, and a frame has shown it. @param {import('playwright-core').Page} page */
const settle = (page) => page.evaluate(async () => {
  for (let i = 0; i < 2; i++) await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
});
/** @param {import('playwright-core').Page} page */
const rowsOf = (page) => page.locator('#tasks .fo-task .fo-ti').allTextContents();

describe('focus view', () => {
  test('what is shown, and the project filter', async () => {
    const { page, context, errors } = await open();
    await page.waitForSelector('#tasks .fo-task');
    await screenshot(page, 'focus');
    assert.deepEqual(await page.locator('#tasks .fo-grp').allInnerTexts(), ['En cours (1)', 'À faire (2)']);
    assert.deepEqual(await rowsOf(page), ['Écrire le brief', 'Sans projet', 'Refondre la page <produit>'], 'dated before undated');
    const meta = await page.locator('#tasks .fo-task[data-t="doing"] .fo-meta').innerText();
    assert.match(meta, /Perso\s+dans 2 j\s+20 min passées \/ 30 min/);
    assert.match(await page.locator('#tasks .fo-task[data-t="todo"] .fo-meta').innerText(), /estimé 2h/);
    assert.match(await page.locator('#tasks .fo-task[data-t="nop"] .fo-meta').innerText(), /^30 avr\.$/);

    const retard = page.locator('#retards .card.retard');
    assert.match(await retard.locator('h2').innerText(), /^Échéance passée\s+· rien ne se reporte tout seul$/);
    assert.match(await retard.locator('.fo-meta').innerText(), /Quillane\s*hier\s*reportée 2 fois\s*motif noté/);
    assert.equal(await retard.locator('[title="Il part en vacances"]').innerText(), 'motif noté');

    const court = page.locator('#goals [data-h="court"]');
    assert.equal(await court.locator('.fo-goal .late').innerText(), 'en retard de 5 j');
    assert.equal(await court.locator('.fo-goal input[data-a="fin"]').isChecked(), false, 'every step ticked is not the goal done');
    assert.doesNotMatch(await page.locator('#goals').innerText(), /\d+\s*\/\s*\d+|%/, 'no count of steps, no percentage');
    assert.equal(await page.locator('#goals [data-h="moyen"] .empty').innerText(), 'Rien pour cet horizon.');
    const [bord, accent] = await page.locator('#goals [data-g="g2"]').evaluate((e) => {
      const t = document.createElement('i');
      t.style.color = 'var(--accent)';
      e.append(t);
      const r = [getComputedStyle(e).borderLeftColor, getComputedStyle(t).color];
      t.remove();
      return r;
    });
    assert.equal(bord, accent, 'a vanished project leaves the accent');

    await page.locator('#pjBar .chip', { hasText: 'Quillane' }).click();
    await settle(page);
    assert.equal(await page.locator('#pjBar .chip.on').innerText(), 'Quillane');
    assert.equal(await page.locator('#tasks h2').innerText().then((t) => t.replace(/\s+/g, ' ')), 'Tâches · Quillane + Tâche');
    assert.deepEqual(await rowsOf(page), ['Refondre la page <produit>']);
    assert.equal(await page.locator('#goals [data-g="g2"]').count(), 0, 'goals of other projects hidden');
    await page.locator('#pjBar .chip', { hasText: 'Perso' }).click();
    await settle(page);
    assert.equal(await page.locator('#retards').innerText(), '', 'no overdue task on this project');
    await page.locator('#pjBar .chip', { hasText: 'Tous' }).click();
    await settle(page);
    assert.equal((await rowsOf(page)).length, 3);

    page.once('dialog', (d) => d.accept('  Atelier  '));
    await page.locator('#pjBar [title="Nouveau projet"]').click();
    await settle(page);
    const p = (await storedRecord(page)).projects.at(-1);
    assert.deepEqual({ name: p.name, color: p.color }, { name: 'Atelier', color: '#f59e0b' });
    assert.equal(await page.locator('#pjBar .chip', { hasText: 'Atelier' }).count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an overdue task is decided, never moved by itself', async () => {
    const { page, context } = await open();
    await page.locator('#retards [data-a="trancher"]').click();
    const dlg = page.locator('dialog[open]');
    await dlg.waitFor();
    await dlg.locator('input[type="date"]').fill('2026-03-13');
    await dlg.locator('textarea').fill('Il revient jeudi');
    await dlg.getByRole('button', { name: 'Replanifier' }).click();
    await settle(page);
    assert.equal(await page.locator('#retards').innerText(), '');
    assert.deepEqual(await rowsOf(page), ['Écrire le brief', 'Relancer le comptable', 'Sans projet', 'Refondre la page <produit>']);
    const t = (await storedRecord(page)).tasks.find((x) => x.id === 'late');
    assert.deepEqual([t.due, t.reports, t.status], ['2026-03-13', 3, 'todo']);
    await context.close();
  });

  test('status square, goal steps, one-hour block, and engaging into the floating window', async () => {
    const { page, context } = await open();
    const row = page.locator('#tasks .fo-task[data-t="todo"]');
    await row.locator('[data-a="statut"]').click();
    await settle(page);
    assert.equal(await page.locator('#tasks .fo-task[data-t="todo"] .fo-st').innerText(), '•');
    assert.deepEqual(await page.locator('#tasks .fo-grp').allInnerTexts(), ['En cours (2)', 'À faire (1)']);

    await page.locator('#goals [data-g="g1"] .fo-step input').first().uncheck();
    await page.locator('#goals [data-g="g1"] input[data-a="fin"]').check();
    await settle(page);
    let g = (await storedRecord(page)).goals.find((x) => x.id === 'g1');
    assert.deepEqual([g.done, g.steps.map((s) => s.done)], [true, [false, true]]);
    assert.equal(await page.locator('#goals [data-g="g1"]').evaluate((e) => e.classList.contains('done')), true);

    const nop = page.locator('#tasks .fo-task[data-t="nop"]');
    await nop.hover();
    await nop.locator('[data-a="bloc"]').click();
    assert.equal(await page.locator('#toast').innerText(), 'Bloc posé à 09h');
    const rec = await storedRecord(page);
    const b = rec.blocks.at(-1);
    assert.deepEqual([b.date, b.start, b.end, b.title, b.taskId], [JOUR, 540, 600, 'Sans projet', 'nop']);
    assert.equal(rec.tasks.find((x) => x.id === 'nop').status, 'doing');

    const doing = page.locator('#tasks .fo-task[data-t="doing"]');
    await doing.hover();
    const pip = context.waitForEvent('page');
    await doing.locator('[data-a="engager"]').click();
    const w = await pip;
    await w.waitForFunction(() => document.querySelector('.titre')?.textContent === 'Écrire le brief');
    await settle(page);
    assert.match(await page.locator('#tasks .fo-task[data-t="doing"] .fo-meta').innerText(), /engagée/);
    g = (await storedRecord(page)).tasks.find((x) => x.id === 'doing');
    assert.equal(g.segments.length, 2);
    assert.equal(g.segments[1][1], null);

    // Stopping is in sight on the engaged row, not only behind the HUD's countdown.
    await page.mouse.move(5, 5);
    const arret = doing.locator('.fo-arret');
    assert.deepEqual(await arret.getByRole('button').allInnerTexts(), ['Pause', 'Terminer']);
    assert.ok(await arret.getByRole('button', { name: 'Terminer' }).isVisible(), 'visible without hovering the row');
    assert.equal(await page.locator('#tasks .fo-arret').count(), 1, 'on the engaged task only');
    await screenshot(page, 'focus-engagee');
    await arret.getByRole('button', { name: 'Pause' }).click();
    await page.waitForFunction(() => document.querySelector('#tasks .fo-task[data-t="doing"] .fo-arret button')?.textContent === 'Reprendre');
    g = (await storedRecord(page)).tasks.find((x) => x.id === 'doing');
    assert.ok(g.segments.every((x) => x[1]), 'the HUD\'s pause: the running segment closed');
    await w.waitForFunction(() => document.querySelector('.pastille.creuse'));
    await arret.getByRole('button', { name: 'Reprendre' }).click();
    await page.waitForFunction(() => document.querySelector('#tasks .fo-task[data-t="doing"] .fo-arret button')?.textContent === 'Pause');
    await arret.getByRole('button', { name: 'Terminer' }).click();
    await page.waitForFunction(() => !document.querySelector('#tasks .fo-arret'));
    const rec2 = await storedRecord(page);
    g = rec2.tasks.find((x) => x.id === 'doing');
    assert.deepEqual([g.status, typeof g.doneAt, g.segments.length, g.segments.every((x) => x[1]), rec2.hud.taskId], ['done', 'string', 3, true, null]);
    await w.waitForFunction(() => document.querySelector('.titre')?.textContent !== 'Écrire le brief');
    await context.close();
  });
  test('a long list comes in steps as it is scrolled, every row reachable; a new task outside a filter has no project', async () => {
    const r = record();
    for (let i = 0; i < 45; i++) r.tasks.push({ id: `n${i}`, createdAt: '2026-03-01T08:00:00.000Z', title: `Tâche ${i}`, projectId: 'perso', status: 'todo', due: '', estimate: null, note: '' });
    const { page, context, errors } = await openApp(bench.browser, bench.server.origin, { record: r, clock: new Date(`${JOUR}T09:07:00+01:00`), path: '/?v=focus' });
    await page.waitForSelector('#tasks .fo-task');
    assert.deepEqual(await page.locator('#tasks .fo-grp').allInnerTexts(), ['En cours (1)', 'À faire (47)'], 'the counts hold every row');
    const avant = await page.locator('#tasks .fo-task').count();
    assert.ok(avant >= 21 && avant < 48, `the first rows only, not ${avant}`);
    assert.match(await page.locator('#tasks .fo-suite').innerText(), /^Afficher la suite \(\d+\)$/);
    for (let i = 0; i < 5 && await page.locator('#tasks .fo-suite').count(); i++) {
      await page.locator('#tasks .fo-suite').evaluate((e) => e.scrollIntoView());
      await settle(page);
    }
    const titres = await rowsOf(page);
    assert.equal(titres.length, 48, 'scrolling down reaches every row');
    assert.deepEqual(titres.slice(0, 4), ['Écrire le brief', 'Sans projet', 'Refondre la page <produit>', 'Tâche 0']);
    assert.deepEqual(titres.slice(-2), ['Tâche 43', 'Tâche 44'], 'stored order kept across the steps');
    await screenshot(page, 'focus-par-pas');

    await page.locator('#tasks [data-a="nouvelleTache"]').click();
    const dlg = page.locator('dialog[open]');
    await dlg.waitFor();
    assert.equal(await dlg.locator('.f[data-k="projectId"] .chip.on').count(), 0, 'no project chosen for the person');
    await page.keyboard.press('Escape');
    await page.locator('#pjBar .chip', { hasText: 'Quillane' }).click();
    await settle(page);
    await page.locator('#tasks [data-a="nouvelleTache"]').click();
    await dlg.waitFor();
    assert.deepEqual(await dlg.locator('.f[data-k="projectId"] .chip.on').allInnerTexts(), ['Quillane'], 'the filtered project is proposed');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
