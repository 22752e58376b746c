process.env.TZ = 'Europe/Paris';

// KAVELO on a phone and a tablet, used with a finger: the layout at 390 × 844 and
// 360 × 780 (and 820 × 1180, 1180 × 820 for a tablet) on a touch screen, every tab
// reached by swiping the tab bar, no sideways scroll of the page, controls big enough
// for a finger, the "plus" menu, the day's panels behind their control, dialogs on the
// screen.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { perFile, screenshot, axeViolations, CHROMIUM, CHROMIUM_ARGS, premierRendu } from './harness.js';
import { ouvrirTactile, recordPlein, doigt, centre, debordeEnLargeur, TAILLES } from './mobile.js';

const bench = perFile();

const VUES = ['day', 'week', 'focus', 'decisions', 'report', 'links', 'amis', 'vision'];

/** @param {import('playwright-core').Page} page @param {string} sel */
async function taper(page, sel) {
  await page.locator(sel).first().scrollIntoViewIfNeeded();
  const { x, y } = await centre(page, sel);
  await page.touchscreen.tap(x, y);
}

/** @param {import('playwright-core').Page} page @param {string} vue */
async function allerA(page, vue) {
  await page.evaluate(async (v) => (await import('/app/main.js')).setView(v), vue);
  await page.waitForSelector(`#view-${vue}.on`);
}

/**
 * Every control on screen smaller than a finger: buttons, fields, links that are not
 * words of a sentence; a box ticked through its label counts by its label.
 * @param {import('playwright-core').Page} page
 */
const tropPetits = (page) => page.evaluate(() => {
  const dehors = (/** @type {Element} */ e) => {
    const r = e.getBoundingClientRect();
    return r.bottom <= 0 || r.top >= innerHeight || r.right <= 0 || r.left >= innerWidth;
  };
  const sel = 'button, input, select, textarea, a[href], [role="button"], [contenteditable="true"]';
  /** @type {string[]} */
  const out = [];
  for (const e of document.querySelectorAll(sel)) {
    if (!(e instanceof HTMLElement) || !e.checkVisibility({ visibilityProperty: true }) || dehors(e)) continue;
    if (e.closest('p, .hint, .dec-faits, .framewarn, .report') && e.matches('a')) continue;
    if (e.matches('input[type="file"]')) continue;
    let cible = e;
    if (e.matches('input[type="checkbox"], input[type="radio"]') && e.closest('label')) cible = /** @type {HTMLElement} */ (e.closest('label'));
    const r = cible.getBoundingClientRect();
    if (r.width < 43.5 || r.height < 43.5) out.push(`${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}.${[...e.classList].join('.')} "${(e.getAttribute('aria-label') || e.textContent || '').trim().slice(0, 30)}" ${Math.round(r.width)}×${Math.round(r.height)}`);
  }
  return out;
});

describe('the phone layout', () => {
  for (const taille of /** @type {const} */ (['telephone', 'petit'])) {
    test(`at ${TAILLES[taille].width} px: the grid across the screen, one header row, no sideways scroll in any view`, async () => {
      const { context, page, errors } = await ouvrirTactile(bench.browser, bench.server.origin, { taille });
      const l = TAILLES[taille].width;
      assert.equal(await page.evaluate(() => innerWidth), l, 'the page is laid out at the screen width');
      const grille = await page.locator('#grid').boundingBox();
      assert.ok(grille && grille.width >= l - 60, `the grid is ${grille?.width} px wide`);
      assert.equal(await page.locator('.side').isVisible(), false, 'the panels wait behind their control');
      const rangs = await page.evaluate(() => new Set([...document.querySelectorAll('header > *, #nav > *')]
        .filter((e) => e.getBoundingClientRect().width > 0 && !e.closest('.tabs, .menu-plus') && getComputedStyle(e).position !== 'fixed')
        .map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2))).size);
      assert.equal(rangs, 1, 'one header row');
      assert.ok((await page.locator('header').boundingBox()).height <= 60);
      const chevauchements = await page.evaluate(() => {
        const l = [...document.querySelectorAll('header > *, #nav > *')]
          .filter((e) => e.id !== 'nav' && e.getBoundingClientRect().width > 0 && !e.closest('.tabs, .menu-plus') && getComputedStyle(e).position !== 'fixed')
          .map((e) => ({ id: e.id || e.className, r: e.getBoundingClientRect() }))
          .sort((a, b) => a.r.left - b.r.left);
        return l.slice(1).filter((x, i) => x.r.left < l[i].r.right - 0.5).map((x) => x.id);
      });
      assert.deepEqual(chevauchements, [], 'nothing of the header lies over another');
      const titre = await page.locator('#dateLbl').boundingBox();
      assert.ok(titre.width >= 90, `the day's title has room (${titre.width} px)`);
      for (const vue of VUES) {
        await allerA(page, vue);
        assert.equal(await debordeEnLargeur(page), 0, `${vue} scrolls sideways`);
        assert.deepEqual(await tropPetits(page), [], `${vue}: controls under 44 px`);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('every tab is reached by swiping the tab bar', async () => {
    const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin, { taille: 'petit' });
    const barre = await page.locator('.tabs').boundingBox();
    assert.ok(barre.y + barre.height <= TAILLES.petit.height + 0.5 && barre.y > TAILLES.petit.height / 2, 'the bar lies along the bottom');
    const vision = page.locator('.tabs [data-view="vision"]');
    const avant = await vision.boundingBox();
    assert.ok(avant.x + avant.width > TAILLES.petit.width, 'the last tab starts out of sight');
    const f = await doigt(page);
    const y = barre.y + barre.height / 2;
    await f.poser(300, y);
    await f.glisser(40, y, 12);
    await f.lever();
    await page.waitForFunction(() => {
      const b = document.querySelector('.tabs [data-view="vision"]').getBoundingClientRect();
      return b.right <= innerWidth;
    });
    await taper(page, '.tabs [data-view="vision"]');
    await page.waitForSelector('#view-vision.on');
    assert.equal(await page.evaluate(() => location.search), '?v=vision');
    // Back to the first tab, which the swipe took out of sight.
    await f.poser(60, y);
    await f.glisser(340, y, 12);
    await f.lever();
    await page.waitForFunction(() => document.querySelector('.tabs [data-view="day"]').getBoundingClientRect().left >= 0);
    await taper(page, '.tabs [data-view="day"]');
    await page.waitForSelector('#view-day.on');
    await f.fermer();
    await context.close();
  });

  test('the week shows three days, today among them, and a sideways swipe brings the others, their heads following', async () => {
    const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin, { path: '/?v=week' });
    const enVue = () => page.evaluate(() => {
      const corps = document.querySelector('.wk-body').getBoundingClientRect();
      const jours = (/** @type {string} */ sel) => [...document.querySelectorAll(sel)].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.left >= corps.left + 40 && r.right <= corps.right + 1;
      }).map((c) => /** @type {HTMLElement} */ (c).dataset.date);
      return { cols: jours('#wkCols .wk-col'), tetes: jours('#wkHead .d') };
    });
    const avant = await enVue();
    assert.deepEqual(avant.cols, ['2026-03-09', '2026-03-10', '2026-03-11'], 'Tuesday with its neighbours');
    assert.deepEqual(avant.tetes, avant.cols);
    const corps = await page.locator('.wk-body').boundingBox();
    const f = await doigt(page);
    const y = corps.y + corps.height / 2;
    await f.poser(corps.x + corps.width - 30, y);
    await f.glisser(corps.x + 60, y, 12);
    await f.lever();
    await f.fermer();
    await page.waitForFunction(() => {
      const c = document.querySelector('.wk-body');
      return c.scrollLeft > 200 && /** @type {HTMLElement} */ (document.querySelector('#wkHead')).scrollLeft === c.scrollLeft;
    });
    // The fling and the snap to a day's edge run their course.
    await page.evaluate(() => new Promise((r) => {
      const c = document.querySelector('.wk-body');
      let x = -1;
      let calme = 0;
      const image = () => {
        calme = c.scrollLeft === x ? calme + 1 : 0;
        x = c.scrollLeft;
        if (calme >= 10) r(null);
        else requestAnimationFrame(image);
      };
      requestAnimationFrame(image);
    }));
    const apres = await enVue();
    assert.ok(apres.cols.length === 3 && apres.cols[0] > avant.cols[0], `later days in sight: ${apres.cols}`);
    assert.deepEqual(apres.tetes, apres.cols, 'the heads follow the columns');
    assert.equal(await debordeEnLargeur(page), 0);
    await context.close();
  });

  test('the "⋯" menu holds what the header has no room for, and each item does what its button does', async () => {
    const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin);
    await taper(page, '#plus');
    await page.waitForSelector('#menuPlus:popover-open');
    const items = await page.locator('#menuPlus .menu-l').allInnerTexts();
    assert.deepEqual(items.map((t) => t.replace(/\s+/g, ' ').trim()), [
      "◎ Aujourd'hui", '◉ Fenêtre HUD', '− Dézoomer', '+ Zoomer', '⚙ Réglages', '◐ Thème clair / sombre', '☺ Ton profil',
    ]);
    assert.deepEqual(await tropPetits(page), []);
    const menu = await page.locator('#menuPlus').boundingBox();
    assert.ok(menu.x >= 0 && menu.x + menu.width <= TAILLES.telephone.width, 'the menu is on the screen');
    // The theme stays open for another try; the settings close it and open their dialog.
    await taper(page, '#menuPlus [data-cible="theme"]');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await page.locator('#menuPlus').evaluate((m) => m.matches(':popover-open')), true);
    await taper(page, '#menuPlus [data-cible="settings"]');
    await page.waitForSelector('dialog[open]');
    assert.equal(await page.locator('#menuPlus').evaluate((m) => m.matches(':popover-open')), false);
    await context.close();
  });

  test('the day’s panels open over the grid from their control, and close', async () => {
    const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin);
    assert.equal(await page.getAttribute('#panneaux', 'aria-expanded'), 'false');
    await taper(page, '#panneaux');
    await page.waitForSelector('.side', { state: 'visible' });
    assert.equal(await page.getAttribute('#panneaux', 'aria-expanded'), 'true');
    const panneau = await page.locator('.side').boundingBox();
    assert.ok(panneau.width >= TAILLES.telephone.width - 1, 'the panels take the width');
    assert.equal(await page.locator('#dRaccourcis').isVisible(), false, 'no keyboard shortcuts on a touch screen');
    assert.match(await page.locator('#dGestes').innerText(), /Appui long sur la grille/, 'the gestures of a finger instead');
    assert.equal(await debordeEnLargeur(page), 0);
    // Something written in the capture field, through the panel.
    await taper(page, '#capText');
    await page.keyboard.type('bu un café');
    await taper(page, '#capAdd');
    await page.waitForFunction(() => [...document.querySelectorAll('#dEvents .ev')].some((e) => e.textContent.includes('bu un café')));
    await page.locator('.side').evaluate((s) => { s.scrollTop = s.scrollHeight; });
    assert.deepEqual(await tropPetits(page), [], 'controls of the panels');
    await screenshot(page, 'telephone-panneaux');
    await taper(page, '#panneaux');
    await page.waitForSelector('.side', { state: 'hidden' });
    await context.close();
  });

  test('a dialog fits the screen and keeps its buttons in sight when the keyboard takes half of it', async () => {
    const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin);
    await taper(page, '#add');
    await page.waitForSelector('dialog[open]');
    const dans = () => page.evaluate(() => {
      const d = document.querySelector('dialog[open]').getBoundingClientRect();
      const f = document.querySelector('dialog[open] .dlg-f').getBoundingClientRect();
      return d.left >= 0 && d.right <= innerWidth && d.top >= 0 && d.bottom <= innerHeight && f.bottom <= innerHeight && f.top >= 0;
    });
    assert.equal(await dans(), true);
    assert.deepEqual(await tropPetits(page), []);
    // With `interactive-widget=resizes-content` the keyboard shortens the page itself.
    await page.setViewportSize({ width: 390, height: 420 });
    await page.waitForFunction(() => innerHeight === 420);
    assert.equal(await dans(), true, 'the buttons stay above the keyboard');
    await screenshot(page, 'telephone-dialogue-clavier');
    await taper(page, 'dialog[open] [data-a="cancel"]');
    await page.waitForSelector('dialog[open]', { state: 'detached' });
    await context.close();
  });

  test('at 360 px the dialogs of every view fit the width and keep their controls a finger’s size', async () => {
    const { context, page, errors } = await ouvrirTactile(bench.browser, bench.server.origin, { taille: 'petit' });
    /** @type {[string, string, string][]} view, what opens it, its name */
    const dialogues = [
      ['day', '#add', 'block'],
      ['day', '#dbResume', 'summary'],
      ['focus', '#tasks [data-a="nouvelleTache"]', 'task'],
      ['focus', '#goals [data-a="nouvelObjectif"]', 'goal'],
      ['decisions', '#decNew', 'decision'],
      ['links', '#linkGrid .lk .ed', 'link'],
    ];
    for (const [vue, bouton, nom] of dialogues) {
      await allerA(page, vue);
      await taper(page, bouton);
      await page.waitForSelector('dialog[open]');
      const dlg = page.locator('dialog[open]');
      const largeur = await dlg.evaluate((d) => {
        const b = /** @type {HTMLElement} */ (d.querySelector('.dlg-b') || d);
        const r = d.getBoundingClientRect();
        return { gauche: r.left, droite: r.right, deborde: b.scrollWidth - b.clientWidth };
      });
      assert.ok(largeur.gauche >= 0 && largeur.droite <= TAILLES.petit.width, `${nom}: on the screen`);
      assert.ok(largeur.deborde <= 0, `${nom}: nothing runs out sideways (${largeur.deborde} px)`);
      assert.deepEqual(await tropPetits(page), [], `${nom}: controls under 44 px`);
      await screenshot(page, `telephone-dialogue-${nom}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('dialog[open]', { state: 'detached' });
    }
    // The settings, from the menu, read to their end.
    await taper(page, '#plus');
    await taper(page, '#menuPlus [data-cible="settings"]');
    await page.waitForSelector('dialog[open]');
    const corps = page.locator('dialog[open] .dlg-b');
    for (let fin = false; !fin;) {
      assert.deepEqual(await tropPetits(page), [], 'settings: controls under 44 px');
      assert.equal(await corps.evaluate((b) => b.scrollWidth - b.clientWidth), 0, 'settings: nothing runs out sideways');
      fin = await corps.evaluate((b) => {
        const avant = b.scrollTop;
        b.scrollTop += b.clientHeight - 40;
        return b.scrollTop === avant;
      });
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const theme of ['dark', 'light']) {
    test(`axe-core finds nothing serious on the phone layout, ${theme} theme`, async () => {
      const { context, page } = await ouvrirTactile(bench.browser, bench.server.origin, { record: recordPlein({ theme }) });
      for (const vue of VUES) {
        await allerA(page, vue);
        const v = await axeViolations(page);
        assert.deepEqual(v, [], `${vue}: ${JSON.stringify(v, null, 1)}`);
        await screenshot(page, `telephone-${theme}-${vue}`);
      }
      await taper(page, '#plus');
      await page.waitForSelector('#menuPlus:popover-open');
      assert.deepEqual(await axeViolations(page), [], 'the open menu');
      await context.close();
    });
  }
});

describe('the tablet layout', () => {
  for (const taille of /** @type {const} */ (['tablette', 'paysage'])) {
    test(`at ${TAILLES[taille].width} × ${TAILLES[taille].height}: the side column beside the grid, the tabs in sight, no sideways scroll`, async () => {
      const { context, page, errors } = await ouvrirTactile(bench.browser, bench.server.origin, { taille, mobile: false });
      assert.equal(await page.locator('.side').isVisible(), true);
      const grille = await page.locator('#grid').boundingBox();
      assert.ok(grille.width >= 400, `the grid is ${grille.width} px wide`);
      for (const b of await page.locator('.tabs [data-view]').all()) {
        const r = await b.boundingBox();
        assert.ok(r.x >= 0 && r.x + r.width <= TAILLES[taille].width, 'every tab is in sight');
      }
      const rangs = await page.evaluate(() => new Set([...document.querySelectorAll('header > *')]
        .filter((e) => e.getBoundingClientRect().width > 0 && !e.closest('.tabs'))
        .map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2))).size);
      assert.equal(rangs, 1, 'one header row');
      for (const theme of ['dark', 'light']) {
        await page.evaluate(async (t) => {
          const store = await import('/app/store.js');
          store.S().theme = t;
          store.changed();
        }, theme);
        for (const vue of VUES) {
          await allerA(page, vue);
          assert.equal(await debordeEnLargeur(page), 0, `${vue} scrolls sideways`);
          if (theme === 'dark') assert.deepEqual(await tropPetits(page), [], `${vue}: controls under 44 px`);
          const v = await axeViolations(page);
          assert.deepEqual(v, [], `${theme}, ${vue}: ${JSON.stringify(v, null, 1)}`);
          await screenshot(page, `${taille}-${theme}-${vue}`);
        }
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

test('installed on an Android phone: no installability error, usable offline, the bar in the header’s colour of either theme', async () => {
  // Installation is never offered in a private window: a profile of its own.
  const profil = mkdtempSync(path.join(tmpdir(), 'kavelo-telephone-'));
  const context = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS,
    viewport: TAILLES.telephone, isMobile: true, hasTouch: true, deviceScaleFactor: 3, locale: 'fr-FR',
    userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36',
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    await context.route('**/__reload', (r) => r.abort());
    await page.goto(`${bench.server.origin}/`);
    await premierRendu(page);
    await page.evaluate(() => navigator.serviceWorker.ready);
    const cdp = await context.newCDPSession(page);
    assert.deepEqual((await cdp.send('Page.getAppManifest')).errors, []);
    assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);

    const barre = () => page.evaluate(() => [...document.querySelectorAll('meta[name="theme-color"]')].map((m) => m.getAttribute('content')));
    const tete = () => page.evaluate(() => getComputedStyle(document.querySelector('header')).backgroundColor);
    assert.deepEqual(await barre(), [await tete(), await tete()]);
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.S().theme = 'light';
      store.changed();
    });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.waitForFunction((c) => document.querySelector('meta[name="theme-color"]').getAttribute('content') === c, await tete());
    assert.equal(await tete(), 'rgb(255, 255, 255)');

    // Offline: the page and its modules come from the worker's copy.
    await page.waitForFunction(async () => (await (await caches.open('kavelo-shell-v7')).keys()).length > 40);
    await context.setOffline(true);
    await page.reload();
    await premierRendu(page);
    assert.equal(await page.locator('#grid').isVisible(), true);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light', 'the record is there offline too');
  } finally {
    await context.close();
    rmSync(profil, { recursive: true, force: true });
  }
});
