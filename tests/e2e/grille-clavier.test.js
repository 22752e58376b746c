// The day and week grids with the keyboard alone, in chromium: Tab into the grid, the
// arrows between places and days, a block created, moved, stretched, opened and
// deleted, each key gesture one undo step, the names a screen reader meets, what the
// live region says, the focus ring in both themes, and axe on both views.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot, axeViolations } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();

const AUJ = '2026-06-03';

/** @param {string} id @param {number} start @param {number} end */
const bloc = (id, start, end, x = {}) => ({ id, date: AUJ, start, end, catId: 'travail', title: id, done: false, ...x });

/** @param {object[]} blocks @param {object} [settings] @param {object} [o] */
const ouvrir = (blocks, settings = {}, o = {}) => openApp(bench.browser, bench.server.origin, {
  clock: paris(`${AUJ}T07:30`),
  ...o,
  record: { blocks, settings: { pleines24h: true, pxPerHour: 56, dayStart: 8, dayEnd: 20, ...settings } },
});

/** The name of what has the focus, and whether it is inside a grid. @param {import('playwright-core').Page} page */
const focus = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { nom: el?.getAttribute('aria-label') ?? null, grille: !!el?.closest('[role="grid"]'), role: el?.getAttribute('role') ?? null };
});

/** @param {import('playwright-core').Page} page */
const nomFocus = async (page) => (await focus(page)).nom;

/** The stored blocks as "id title start-end". @param {import('playwright-core').Page} page */
const blocs = async (page) => (await storedRecord(page)).blocks.map((b) => `${b.title} ${b.start}-${b.end}`).sort();

/** What the live region says, its trailing space (repeated words) left out. @param {import('playwright-core').Page} page */
const annonce = (page) => page.evaluate(() => document.getElementById('annonce')?.textContent.trim());

/**
 * Tab into the grid from the control just before it in the page: one press reaches it.
 * @param {import('playwright-core').Page} page
 */
async function tabulerJusquALaGrille(page) {
  await page.evaluate(() => {
    const grille = /** @type {HTMLElement} */ ([...document.querySelectorAll('[role="grid"]')].find((g) => g.getClientRects().length));
    const avant = [...document.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')]
      .filter((el) => el.getClientRects().length && /** @type {HTMLElement} */ (el).tabIndex >= 0 && !grille.contains(el)
        && (el.compareDocumentPosition(grille) & Node.DOCUMENT_POSITION_FOLLOWING))
      .at(-1);
    /** @type {HTMLElement} */ (avant).focus();
  });
  await page.keyboard.press('Tab');
  assert.equal((await focus(page)).grille, true, 'one Tab from the control before it reaches the grid');
}

/** Waits until no dialog is left. @param {import('playwright-core').Page} page */
const sansDialogue = (page) => page.waitForFunction(() => !document.querySelector('dialog'));

describe('the day grid with the keyboard alone', () => {
  test('Tab in, arrows, Enter creates, Alt+↓ moves, Shift+↓ stretches, Enter opens, Delete deletes; one Ctrl+Z per key gesture', async () => {
    const { context, page, errors } = await ouvrir([bloc('L', 495, 585, { title: 'Lecture', catId: 'perso', done: true })]);

    await tabulerJusquALaGrille(page);
    assert.deepEqual(await focus(page), { nom: 'Lecture, 8 h 15 à 9 h 45, Perso, fait', grille: true, role: 'cell' }, 'the first block of the day takes the focus first');
    assert.equal(await page.locator('#grid [tabindex="0"]').count(), 1, 'one place of the grid in the tab order');

    // The arrows go through free steps, a block standing for the steps it covers.
    await page.keyboard.press('ArrowUp');
    assert.equal(await nomFocus(page), 'mercredi 3 juin, 8 h');
    await page.keyboard.press('ArrowUp');
    assert.equal(await nomFocus(page), 'mercredi 3 juin, 8 h', 'the first hour is a bound');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await nomFocus(page), 'mercredi 3 juin, 9 h 45');
    await page.keyboard.press('End');
    assert.equal(await nomFocus(page), 'mercredi 3 juin, 19 h 45');
    await page.keyboard.press('Home');
    assert.equal(await nomFocus(page), 'mercredi 3 juin, 8 h');
    for (const _ of [1, 2, 3]) await page.keyboard.press('ArrowDown');
    assert.equal(await nomFocus(page), 'mercredi 3 juin, 10 h');
    const jour = await page.locator('#dateLbl').textContent();

    // Enter on an empty place proposes a block there, as a click does.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'f_title');
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Nouveau bloc');
    assert.deepEqual([await page.locator('#f_start').inputValue(), await page.locator('#f_end').inputValue()], ['10:00', '10:30']);
    await page.keyboard.type('Atelier');
    await page.keyboard.press('Enter');
    await sansDialogue(page);
    assert.deepEqual(await blocs(page), ['Atelier 600-630', 'Lecture 495-585']);
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Atelier, 10 h à 10 h 30, Travail');
    const id = await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).dataset.id);
    assert.ok(id, 'the focus came back to the grid, on the block made there');

    // Alt+↓ moves by one step; one Ctrl+Z gives it back, Ctrl+Y again.
    await page.keyboard.press('Alt+ArrowDown');
    assert.deepEqual(await blocs(page), ['Atelier 615-645', 'Lecture 495-585']);
    assert.equal(await annonce(page), 'Bloc déplacé à 10 h 15');
    assert.equal(await nomFocus(page), 'Atelier, 10 h 15 à 10 h 45, Travail', 'the focus stays on the block after the render');
    await page.keyboard.press('Alt+ArrowDown');
    await page.keyboard.press('Alt+ArrowUp');
    assert.deepEqual(await blocs(page), ['Atelier 615-645', 'Lecture 495-585']);
    await page.keyboard.press('Control+z');
    assert.deepEqual(await blocs(page), ['Atelier 630-660', 'Lecture 495-585'], 'Ctrl+Z takes back Alt+↑ alone');
    await page.keyboard.press('Control+z');
    assert.deepEqual(await blocs(page), ['Atelier 615-645', 'Lecture 495-585']);
    await page.keyboard.press('Control+y');
    await page.keyboard.press('Control+y');
    assert.deepEqual(await blocs(page), ['Atelier 615-645', 'Lecture 495-585']);

    // Shift+↓ and Shift+↑ change the end, one step each, never shorter than a step.
    await page.keyboard.press('Shift+ArrowDown');
    assert.deepEqual(await blocs(page), ['Atelier 615-660', 'Lecture 495-585']);
    assert.equal(await annonce(page), 'Bloc terminé à 11 h');
    for (const _ of [1, 2, 3]) await page.keyboard.press('Shift+ArrowUp');
    assert.deepEqual(await blocs(page), ['Atelier 615-630', 'Lecture 495-585'], 'one step at least');
    await page.keyboard.press('Control+z');
    assert.deepEqual(await blocs(page), ['Atelier 615-645', 'Lecture 495-585']);
    await page.keyboard.press('Control+z');
    assert.deepEqual(await blocs(page), ['Atelier 615-660', 'Lecture 495-585']);
    await page.keyboard.press('Control+z');
    assert.deepEqual(await blocs(page), ['Atelier 615-645', 'Lecture 495-585']);
    assert.equal(await nomFocus(page), 'Atelier, 10 h 15 à 10 h 45, Travail');

    // Enter opens the block; closing the dialog gives the focus back to it.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'f_title');
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Modifier le bloc');
    assert.equal(await page.locator('#f_title').inputValue(), 'Atelier');
    await page.keyboard.press('Escape');
    await sansDialogue(page);
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Atelier, 10 h 15 à 10 h 45, Travail');

    // Delete deletes as the dialog's delete does: the toast offers to undo it.
    await page.keyboard.press('Delete');
    assert.deepEqual(await blocs(page), ['Lecture 495-585']);
    assert.equal(await annonce(page), 'Bloc supprimé');
    await page.locator('#toast', { hasText: 'Bloc supprimé' }).waitFor();
    await page.locator('#toast').getByRole('button', { name: 'Annuler' }).waitFor();
    assert.equal(await nomFocus(page), 'mercredi 3 juin, 10 h 15', 'the focus stays where the block was');
    await page.keyboard.press('Control+z');
    assert.deepEqual(await blocs(page), ['Atelier 615-645', 'Lecture 495-585']);
    assert.equal(await nomFocus(page), 'Atelier, 10 h 15 à 10 h 45, Travail', 'the block given back takes its place again');

    // In the day, ← → change the day, the focus kept at the same hour.
    assert.equal(await page.locator('#dateLbl').textContent(), jour);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'jeudi 4 juin, 10 h 15');
    assert.notEqual(await page.locator('#dateLbl').textContent(), jour);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the names and roles a screen reader meets', async () => {
    const { context, page } = await ouvrir([bloc('L', 495, 585, { title: 'Lecture', catId: 'perso', done: true }), bloc('R', 720, 780, { title: '', catId: 'repas' })]);
    await tabulerJusquALaGrille(page);
    const arbre = await page.locator('#grid').ariaSnapshot();
    for (const ligne of ['grid "Grille horaire du jour"', 'row "mercredi 3 juin"', 'cell "Lecture, 8 h 15 à 9 h 45, Perso, fait"', 'cell "Repas, 12 h à 13 h"', 'gridcell "mercredi 3 juin, 8 h 15"']) {
      assert.ok(arbre.includes(ligne), `${ligne} in\n${arbre}`);
    }
    assert.ok(!arbre.includes('09:30'), `the clock text shown inside a block is not read again\n${arbre}`);
    await context.close();
  });
});

describe('the week grid with the keyboard alone', () => {
  test('← → go from day to day inside the week, and the shell\'s ← → act outside the grid', async () => {
    const { context, page } = await ouvrir([bloc('L', 540, 600, { title: 'Lecture' }), { ...bloc('M', 540, 570, { title: 'Marche' }), date: '2026-06-04' }], {}, { path: '/?v=week' });
    const semaine = await page.locator('#dateLbl').textContent();
    await tabulerJusquALaGrille(page);
    assert.equal(await nomFocus(page), 'Lecture, 9 h à 10 h, Travail', 'today\'s column first');
    await page.keyboard.press('ArrowRight');
    assert.equal(await nomFocus(page), 'Marche, 9 h à 9 h 30, Travail');
    await page.keyboard.press('ArrowRight');
    assert.equal(await nomFocus(page), 'vendredi 5 juin, 9 h');
    for (const _ of [1, 2, 3]) await page.keyboard.press('ArrowRight');
    assert.equal(await nomFocus(page), 'dimanche 7 juin, 9 h', 'Sunday is a bound');
    await page.keyboard.press('ArrowDown');
    assert.equal(await nomFocus(page), 'dimanche 7 juin, 9 h 15');
    assert.equal(await page.locator('#dateLbl').textContent(), semaine, 'the week did not change');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'f_title');
    assert.deepEqual([await page.locator('#f_start').inputValue(), await page.locator('#f_end').inputValue()], ['09:15', '09:45']);
    // The minute's render replaces the grid under the dialog: the focus still comes back.
    await page.clock.runFor(60000);
    await page.keyboard.press('Escape');
    await sansDialogue(page);
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'dimanche 7 juin, 9 h 15');
    assert.equal(await page.locator('#wkCols [tabindex="0"]').count(), 1);
    await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur());
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((s) => document.querySelector('#dateLbl')?.textContent !== s, semaine);
    await context.close();
  });
});

/** @param {string} c "rgb(r, g, b)" or "rgba(r, g, b, a)" */
const rgb = (c) => (/** @type {RegExpMatchArray} */ (c.match(/[\d.]+/g))).map(Number);
/** @param {number[]} c */
const luminance = (c) => {
  const [r, g, b] = c.slice(0, 3).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
/** @param {number[]} a @param {number[]} b */
const contraste = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};
/** A tint at alpha a laid on a background. @param {number[]} t @param {number[]} fond */
const poser = (t, fond) => fond.map((v, i) => Math.round(t[i] * (t[3] ?? 1) + v * (1 - (t[3] ?? 1))));

describe('the focus seen and the grids checked by axe', () => {
  for (const theme of ['dark', 'light']) {
    test(`the focus ring reads at 3:1 at least on the page and on every block, and axe finds nothing, ${theme}`, async () => {
      const blocks = [bloc('L', 495, 585, { title: 'Lecture', catId: 'perso', done: true }), bloc('B', 600, 660, { catId: 'travail' }), bloc('C', 630, 690, { catId: 'repas', title: '' }), bloc('P', 720, 750, { catId: 'pause' })];
      const { context, page } = await ouvrir(blocks, { theme });
      for (const vue of ['day', 'week']) {
        if (vue === 'week') await page.keyboard.press('2');
        await tabulerJusquALaGrille(page);
        const mesure = () => page.evaluate(() => {
          const el = /** @type {HTMLElement} */ (document.activeElement);
          const st = getComputedStyle(el);
          const racine = getComputedStyle(document.documentElement);
          const teintes = [...document.querySelectorAll('.blk:not(.ghost)')].map((b) => /** @type {HTMLElement} */ (b).style.getPropertyValue('--cbg'));
          const sonde = document.createElement('div');
          sonde.style.color = racine.getPropertyValue('--bg');
          document.body.append(sonde);
          const fond = getComputedStyle(sonde).color;
          sonde.remove();
          return { anneau: st.outlineColor, style: st.outlineStyle, largeur: st.outlineWidth, fond, teintes };
        });
        for (const [cle, quoi] of [['', 'block'], ['ArrowDown', 'place']]) {
          if (cle) await page.keyboard.press(cle);
          const m = await mesure();
          assert.equal(m.style, 'solid', `${vue} ${quoi}`);
          assert.equal(m.largeur, '2px');
          const fond = rgb(m.fond);
          assert.ok(contraste(rgb(m.anneau), fond) >= 3, `${vue} ${quoi}: ring on the page ${contraste(rgb(m.anneau), fond).toFixed(2)}`);
          for (const t of m.teintes) {
            const c = contraste(rgb(m.anneau), poser(rgb(t), fond));
            assert.ok(c >= 3, `${vue} ${quoi}: ring on a block tinted ${t}: ${c.toFixed(2)}`);
          }
          await screenshot(page, `grille-clavier-${vue}-${quoi}-${theme}`);
        }
        await page.keyboard.press('ArrowUp');
        assert.deepEqual(await axeViolations(page), [], `${vue}, the focus in the grid`);
      }
      await context.close();
    });
  }
});
