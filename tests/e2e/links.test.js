// The Tools view in chromium, as a person uses it: the cards and their three opening
// modes (a tab, the frame, a separate window), from a card and from a block's
// pictogram; the frame that stays loaded while other views show; the refusals; the
// link dialog. Outside sites are answered by Playwright's routing, never the real ones.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot, axeViolations } from './harness.js';

const bench = perFile();

const K = '2026-03-10';
const MIDI = new Date('2026-03-10T12:00:00+01:00');

const LIENS = [
  { id: 'miro', emoji: '🗺️', label: 'Miro', url: 'https://miro.com/app/board/uXjVtab=/?share_link_id=7', mode: 'app' },
  { id: 'lofi', emoji: '🎧', label: 'Lo-fi', url: 'https://www.youtube.com/watch?v=lofi01&list=PLcalme', mode: 'app' },
  { id: 'wa', emoji: '💬', label: 'WhatsApp', url: 'https://web.whatsapp.com/', mode: 'fenetre' },
  { id: 'doc', emoji: '📄', label: 'Doc <b>équipe</b>', url: 'https://docs.example.org/equipe', mode: 'navigateur' },
  { id: 'vide', emoji: '', label: 'Notion', url: '', mode: 'app' },
];

/** Pages served in place of the outside sites; each load counted by address. */
const PAGE = (titre) => `<!doctype html><meta charset="utf-8"><title>${titre}</title>`
  + `<body style="font:16px sans-serif;background:#fdf2e9"><h1>${titre}</h1><script>window.__marque = Math.random()</script></body>`;

/**
 * Opens the application on the Tools view with these links (the default ones that are
 * missing get appended by the store) and, optionally, blocks of the day.
 * @param {{ links?: any[], blocks?: any[], path?: string, bloquer?: 'popup' | 'tout' }} [o]
 */
async function outils(o = {}) {
  const record = { blocks: o.blocks || [], links: o.links || LIENS };
  const { page, context, errors } = await openApp(bench.browser, bench.server.origin, {
    record, clock: MIDI, path: o.path ?? '/?v=links',
  });
  /** @type {Map<string, number>} */
  const chargements = new Map();
  const compter = (/** @type {string} */ u) => chargements.set(u, (chargements.get(u) || 0) + 1);
  for (const motif of ['https://miro.com/**', 'https://www.youtube.com/**', 'https://web.whatsapp.com/**', 'https://docs.example.org/**']) {
    await context.route(motif, (r) => {
      const u = r.request().url();
      compter(u);
      if (u.includes('/oembed')) return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ title: 'Radio calme', author_name: 'Studio' }) });
      return r.fulfill({ status: 200, contentType: 'text/html', body: PAGE(new URL(u).hostname) });
    });
  }
  // Every window the page opens is noted; when asked, the platform refuses some.
  await page.evaluate((bloquer) => {
    const w = /** @type {any} */ (window);
    const ouvrir = window.open;
    w.__ouvertures = [];
    w.__bloquer = bloquer;
    window.open = function (...a) {
      w.__ouvertures.push(a.map((x) => (x === undefined ? null : String(x))));
      if (w.__bloquer === 'tout' || (w.__bloquer === 'popup' && String(a[2] || '').includes('popup'))) return null;
      return ouvrir.apply(this, a);
    };
  }, o.bloquer || null);
  const ouvertures = () => page.evaluate(() => /** @type {any} */ (window).__ouvertures);
  // The harness seeds storage from every document, framed outside sites included, which
  // may not read it: that is not a fault of the page.
  const fautes = () => errors.filter((e) => !/sessionStorage/.test(e));
  return { page, context, chargements, ouvertures, fautes };
}

/** Waits for a condition seen from the test's side (requests answered by the routing). @param {() => boolean} f */
async function jusqua(f) {
  for (let i = 0; i < 200 && !f(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(f());
}

/**
 * Waits for the toast to say `texte`. Its text stays after it fades (2.2 s of the page's
 * clock, which runs on while a loaded machine is slow), so the wait is on the text.
 * @param {import('playwright-core').Page} page @param {string} texte
 */
async function toastDit(page, texte) {
  await page.waitForFunction((t) => document.querySelector('#toast').textContent === t, texte, { timeout: 10000 }).catch(() => {});
  assert.equal(await page.locator('#toast').textContent(), texte);
}

/** @param {import('playwright-core').Page} page @param {string} id */
const carte = (page, id) => page.locator(`#linkGrid a.lk[data-id="${id}"]`);

describe('cards', () => {
  test('one card per link in stored order, then the adding card; texts escaped', async () => {
    const { page, context, fautes } = await outils();
    const cartes = page.locator('#linkGrid a.lk');
    const ids = await cartes.evaluateAll((l) => l.map((a) => a.getAttribute('data-id')));
    assert.deepEqual(ids.slice(0, 5), ['miro', 'lofi', 'wa', 'doc', 'vide']);
    assert.equal(ids.at(-1), '__new');

    assert.equal(await carte(page, 'doc').locator('.nm').textContent(), 'Doc <b>équipe</b>', 'markup shown as text');
    assert.equal(await carte(page, 'doc').locator('.ur').textContent(), 'docs.example.org');
    assert.equal(await carte(page, 'lofi').locator('.ur').textContent(), 'youtube.com');
    assert.equal(await carte(page, 'miro').locator('.in').textContent(), "dans l'app");
    assert.equal(await carte(page, 'wa').locator('.in').textContent(), 'fenêtre à part');
    assert.equal(await carte(page, 'doc').locator('.in').count(), 0, 'no tag in a browser tab');
    assert.equal(await carte(page, 'vide').locator('.ur').textContent(), 'adresse à renseigner');
    assert.equal(await carte(page, 'vide').locator('.em').textContent(), '🔗');
    assert.ok(await carte(page, 'vide').evaluate((a) => a.classList.contains('vide')));
    assert.equal(await carte(page, 'vide').locator('.in').count(), 0, 'no tag without an address');
    assert.equal(await carte(page, '__new').locator('.nm').textContent(), 'Ajouter un lien');

    // Only a browser-tab card carries the address, opening without opener nor referrer.
    assert.deepEqual(await carte(page, 'doc').evaluate((a) => [a.getAttribute('href'), a.target, a.rel]),
      ['https://docs.example.org/equipe', '_blank', 'noopener noreferrer']);
    for (const id of ['miro', 'wa', 'vide']) assert.equal(await carte(page, id).getAttribute('href'), null, id);
    await screenshot(page, 'outils-cartes');
    assert.deepEqual(await axeViolations(page), []);
    assert.deepEqual(fautes(), []);
    await context.close();
  });
});

describe('the three modes from a card', () => {
  test('"navigateur" opens a new tab that has no hold on the application', async () => {
    const { page, context, fautes } = await outils();
    const [onglet] = await Promise.all([context.waitForEvent('page'), carte(page, 'doc').click()]);
    await onglet.waitForLoadState();
    assert.equal(onglet.url(), 'https://docs.example.org/equipe');
    assert.equal(await onglet.evaluate(() => window.opener), null);
    assert.equal(await onglet.evaluate(() => document.referrer), '');
    assert.ok(await page.locator('#linkHome').isVisible(), 'the application does not change');
    assert.deepEqual(fautes(), []);
    await context.close();
  });

  test('"app" frames the converted address; it stays loaded through views, re-renders and the way back', async () => {
    const { page, context, chargements, fautes } = await outils();
    const EMBED = 'https://miro.com/app/live-embed/uXjVtab=/?share_link_id=7';
    await carte(page, 'miro').click();
    await page.locator('#linkFrame').waitFor();
    assert.equal(await page.locator('#frameTitle').textContent(), 'Miro');
    assert.equal(await page.locator('#linkIframe').getAttribute('src'), EMBED);
    assert.equal(await page.locator('#frameOut').getAttribute('href'), LIENS[0].url, 'the way out leads to the address typed');
    const cadre = page.frameLocator('#linkIframe');
    await cadre.locator('h1').waitFor();
    const marque = await page.frame({ url: EMBED }).evaluate(() => /** @type {any} */ (window).__marque);
    assert.ok(await page.locator('#enLecture').isHidden(), 'no mark while the frame is on screen');
    await screenshot(page, 'outils-cadre');

    // Back to the grid: the tool keeps running and the header says so.
    await page.click('#frameBack');
    await page.locator('#linkHome').waitFor();
    await page.locator('#enLecture').waitFor();
    assert.equal(await page.locator('#enLecture').textContent(), '♪ Miro');

    // Another view, a change of the record (theme) and its re-render: still the same document.
    await page.click('.tabs [data-view="day"]');
    await page.click('#theme');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await page.locator('#enLecture').textContent(), '♪ Miro');
    assert.ok((await page.locator('header').boundingBox())?.height < 60, 'the mark keeps the header on one row at 1440 px');
    await screenshot(page, 'outils-marque-jour');
    await page.click('#enLecture');
    await page.locator('#linkFrame').waitFor();
    assert.equal(await page.locator('.tabs [data-view="links"]').getAttribute('aria-current'), 'page');
    assert.equal(await page.frame({ url: EMBED }).evaluate(() => /** @type {any} */ (window).__marque), marque, 'not reloaded');
    assert.equal(chargements.get(EMBED), 1);

    // Opening the same tool from the grid again does not reload it either.
    await page.keyboard.press('Escape');
    await page.locator('#linkHome').waitFor();
    await carte(page, 'miro').click();
    await page.locator('#linkFrame').waitFor();
    assert.equal(chargements.get(EMBED), 1);

    // The reload button does reload, at the same address.
    await page.click('#frameReload');
    await page.clock.runFor(50);
    await page.waitForFunction((u) => document.querySelector('#linkIframe').getAttribute('src') === u, EMBED);
    await jusqua(() => chargements.get(EMBED) === 2);

    // The stop button unloads: no more mark, the frame empty.
    await page.click('#frameStop');
    await page.locator('#linkHome').waitFor();
    assert.equal(await page.locator('#linkIframe').getAttribute('src'), 'about:blank');
    await page.click('.tabs [data-view="week"]');
    assert.ok(await page.locator('#enLecture').isHidden());
    assert.deepEqual(fautes(), []);
    await context.close();
  });

  test('"fenetre" opens a named window; a second click brings back the same one; once closed, a new one', async () => {
    const { page, context, ouvertures, fautes } = await outils();
    const [fen] = await Promise.all([page.waitForEvent('popup'), carte(page, 'wa').click()]);
    await fen.waitForLoadState();
    assert.equal(fen.url(), 'https://web.whatsapp.com/');
    assert.equal(await fen.evaluate(() => window.name), 'kavelo_wa');
    assert.deepEqual(await ouvertures(), [['https://web.whatsapp.com/', 'kavelo_wa', 'popup=yes,width=1180,height=820']]);

    await carte(page, 'wa').click();
    await carte(page, 'wa').click();
    assert.equal((await ouvertures()).length, 1, 'no second window stacked');
    assert.equal(context.pages().length, 2);

    await fen.close();
    const [fen2] = await Promise.all([page.waitForEvent('popup'), carte(page, 'wa').click()]);
    assert.equal(await fen2.evaluate(() => window.name), 'kavelo_wa');
    assert.equal((await ouvertures()).length, 2);
    assert.ok(await page.locator('#linkHome').isVisible(), 'the view stays on the grid');
    assert.deepEqual(fautes(), []);
    await context.close();
  });

  test('a refused window falls back to a detached tab; both refused, the person is told', async () => {
    const { page, context } = await outils({ bloquer: 'popup' });
    const [onglet] = await Promise.all([context.waitForEvent('page'), carte(page, 'wa').click()]);
    await onglet.waitForURL('https://web.whatsapp.com/');
    assert.equal(await onglet.evaluate(() => window.opener), null);
    await toastDit(page, 'Fenêtre nue refusée · ouvert en onglet');
    await onglet.close();

    await page.evaluate(() => { /** @type {any} */ (window).__bloquer = 'tout'; });
    await carte(page, 'wa').click();
    await toastDit(page, `Pop-ups bloqués · autorise-les pour 127.0.0.1:${bench.server.port} dans Chrome`);
    assert.equal(context.pages().length, 1);
    await context.close();
  });
});

describe('the tool loaded in the frame', () => {
  test('another tool replaces it; the mark names the first link of that address; a vanished link gives the grid back', async () => {
    const liens = [
      { id: 'a', emoji: '🎧', label: 'Radio A', url: 'https://youtu.be/meme01', mode: 'fenetre' },
      { id: 'b', emoji: '🎧', label: 'Radio B', url: 'https://youtu.be/meme01', mode: 'app' },
      { id: 'c', emoji: '🎧', label: 'Radio C', url: 'https://www.youtube.com/watch?v=meme01', mode: 'app' },
      ...LIENS,
    ];
    const { page, context, fautes } = await outils({ links: liens });
    const EMBED = 'https://www.youtube.com/embed/meme01?rel=0';
    await carte(page, 'miro').click();
    await page.frameLocator('#linkIframe').locator('h1').waitFor();
    await page.click('#frameBack');
    await carte(page, 'c').click();
    await page.waitForFunction((u) => document.querySelector('#linkIframe').getAttribute('src') === u, EMBED);
    await page.click('#frameBack');
    // B and C frame the same address: B comes first among the framed links (A opens apart).
    await page.waitForFunction(() => document.querySelector('#enLecture')?.textContent === '♪ Radio B', null, { timeout: 10000 });

    // The shell's event for a link that no longer exists leaves the grid on screen.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kavelo:outil', { detail: { id: 'disparu' } })));
    await page.locator('#linkHome').waitFor();
    assert.ok(await page.locator('#linkFrame').isHidden());
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kavelo:fenetre', { detail: { id: 'disparu' } })));

    // The link shown is emptied from its dialog: back to the grid, the frame still loaded.
    await carte(page, 'c').click();
    await page.locator('#linkFrame').waitFor();
    await page.evaluate(async () => {
      const { openLink } = await import('/app/links.js');
      const store = await import('/app/store.js');
      openLink(store.db.links.find((l) => l.id === 'c'));
    });
    await page.locator('dialog.fdlg #f_url').fill('');
    await page.locator('dialog.fdlg [data-a="save"]').click();
    await page.locator('#linkHome').waitFor();
    assert.equal(await page.locator('#linkIframe').getAttribute('src'), EMBED);
    await page.waitForFunction(() => document.querySelector('#enLecture')?.textContent === '♪ Radio B', null, { timeout: 10000 });
    assert.deepEqual(fautes(), []);
    await context.close();
  });
});

describe('from a block of the day', () => {
  const BLOCS = [
    { id: 'b1', date: K, start: 540, end: 600, catId: 'travail', title: 'Améliorer le visuel du Miro', done: false },
    { id: 'b2', date: K, start: 600, end: 660, catId: 'travail', title: 'Répondre sur WhatsApp', done: false },
    { id: 'b3', date: K, start: 660, end: 720, catId: 'travail', title: 'Relire la doc', done: false, action: { type: 'lien', id: 'doc' } },
  ];

  test('each mode through the block automations', async () => {
    const { page, context, ouvertures, fautes } = await outils({ blocks: BLOCS, path: '/' });
    // The pictogram shows when the pointer is over its block, as for a person.
    const go = (/** @type {string} */ id) => ({
      click: async () => {
        await page.locator(`#grid .blk[data-id="${id}"] .t`).hover();
        await page.locator(`#grid .blk[data-id="${id}"] .go`).click();
      },
    });

    // "app": the shell switches to the Tools view and frames the tool.
    await go('b1').click();
    await page.locator('#linkFrame').waitFor();
    assert.equal(await page.locator('#frameTitle').textContent(), 'Miro');
    assert.equal(await page.locator('.tabs [data-view="links"]').getAttribute('aria-current'), 'page');
    assert.match(await page.locator('#linkIframe').getAttribute('src'), /\/app\/live-embed\/uXjVtab=\//);

    // "fenetre": its window, and the same one at the second press.
    await page.click('.tabs [data-view="day"]');
    const [fen] = await Promise.all([page.waitForEvent('popup'), go('b2').click()]);
    assert.equal(await fen.evaluate(() => window.name), 'kavelo_wa');
    await go('b2').click();
    assert.equal((await ouvertures()).filter((x) => x[1] === 'kavelo_wa').length, 1);
    assert.equal(await page.locator('.tabs [data-view="day"]').getAttribute('aria-current'), 'page', 'the day stays on screen');

    // "navigateur": a tab.
    const [onglet] = await Promise.all([context.waitForEvent('page'), go('b3').click()]);
    await onglet.waitForLoadState();
    assert.equal(onglet.url(), 'https://docs.example.org/equipe');
    assert.equal(await onglet.evaluate(() => window.opener), null);
    assert.deepEqual(fautes(), []);
    await context.close();
  });
});

describe('refusals', () => {
  test('a tool that refuses framing shows why, and unloads what played in the background', async () => {
    const liens = [...LIENS, { id: 'wapp', emoji: '💬', label: 'WhatsApp cadré', url: 'https://web.whatsapp.com/', mode: 'app' }];
    const { page, context, chargements, fautes } = await outils({ links: liens });
    await carte(page, 'lofi').click();
    await page.frameLocator('#linkIframe').locator('h1').waitFor();
    assert.equal(await page.locator('#linkIframe').getAttribute('src'), 'https://www.youtube.com/embed/lofi01?rel=0&list=PLcalme');
    await page.click('#frameBack');
    await page.locator('#enLecture').waitFor();

    await carte(page, 'wapp').click();
    const msg = page.locator('#frameMsg');
    await msg.waitFor();
    assert.equal(await msg.locator('b').textContent(), "WhatsApp cadré ne peut pas s'afficher ici.");
    assert.equal(await msg.locator('p').textContent(),
      "WhatsApp n'autorise le cadrage que depuis ses propres domaines. Choisis « Fenêtre à part », ta session y sera conservée.");
    assert.deepEqual(await msg.locator('a').evaluate((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel]),
      ['Ouvrir dans le navigateur ↗', 'https://web.whatsapp.com/', '_blank', 'noopener noreferrer']);
    assert.ok(await page.locator('#linkIframe').isHidden());
    assert.equal(await page.locator('#linkIframe').getAttribute('src'), 'about:blank', 'the video was unloaded');
    assert.equal(chargements.get('https://web.whatsapp.com/') || 0, 0, 'nothing loaded from the refused site');
    await screenshot(page, 'outils-refus');
    await page.click('#frameBack');
    assert.ok(await page.locator('#enLecture').isHidden(), 'nothing plays any more');
    assert.deepEqual(fautes(), []);
    await context.close();
  });

  test('addresses that are not web addresses are never opened nor framed', async () => {
    const liens = [
      { id: 'js', emoji: '☠️', label: 'Piège', url: 'javascript:window.__piege=1', mode: 'navigateur' },
      { id: 'jsapp', emoji: '☠️', label: 'Piège cadré', url: 'javascript:window.__piege=1', mode: 'app' },
      { id: 'data', emoji: '☠️', label: 'Données', url: 'data:text/html,<b>x</b>', mode: 'fenetre' },
      { id: 'flou', emoji: '❓', label: 'Flou', url: 'miro.com/app/board/x', mode: 'app' },
    ];
    const { page, context, ouvertures, fautes } = await outils({ links: liens });
    assert.equal(await carte(page, 'js').getAttribute('href'), null);
    await carte(page, 'js').click();
    await toastDit(page, "Seules les adresses http et https s'ouvrent ici, pas « javascript: ».");
    await carte(page, 'data').click();
    await toastDit(page, "Seules les adresses http et https s'ouvrent ici, pas « data: ».");

    await carte(page, 'jsapp').click();
    await page.locator('#frameMsg').waitFor();
    assert.equal(await page.locator('#frameMsg p').textContent(), "Seules les adresses http et https s'ouvrent ici, pas « javascript: ».");
    assert.equal(await page.locator('#frameMsg a').count(), 0, 'no way out to such an address');
    assert.equal(await page.locator('#frameOut').getAttribute('href'), null);
    await page.click('#frameBack');
    await carte(page, 'flou').click();
    await page.locator('#frameMsg').waitFor();
    assert.match(await page.locator('#frameMsg p').textContent(), /^Adresse illisible/);
    assert.equal(await page.locator('#linkIframe').getAttribute('src'), null, 'the frame never loaded anything');
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__piege), undefined);
    assert.deepEqual(await ouvertures(), []);
    assert.equal(context.pages().length, 1);
    assert.deepEqual(fautes(), []);
    await context.close();
  });
});

describe('the link dialog', () => {
  test('adding, refusing an unsafe address, warnings on framed links, editing and deleting', async () => {
    const { page, context, fautes } = await outils();
    const dlg = page.locator('dialog.fdlg');

    await carte(page, '__new').click();
    await dlg.waitFor();
    assert.equal(await dlg.locator('.dlg-h').textContent(), 'Nouveau lien');
    assert.equal(await dlg.locator('#f_emoji').inputValue(), '🔗');
    assert.equal(await dlg.locator('.seg button.on').textContent(), 'Navigateur');
    assert.equal(await dlg.locator('#f_url').getAttribute('placeholder'), 'https://miro.com/app/board/… ou une vidéo YouTube');
    await dlg.locator('#f_label').fill('Conférences');
    await dlg.locator('#f_url').fill('javascript:alert(1)');
    await dlg.locator('[data-a="save"]').click();
    const err = dlg.locator('.dlg-err');
    await err.waitFor();
    assert.equal(await err.textContent(), "Adresse refusée. Seules les adresses http et https s'ouvrent ici, pas « javascript: ».");
    await screenshot(page, 'outils-dialogue-refus');
    assert.ok(await dlg.isVisible(), 'the dialog stays open with what was typed');
    assert.equal(await dlg.locator('#f_label').inputValue(), 'Conférences');

    await dlg.locator('#f_url').fill('youtube.com/watch?v=conf42');
    await dlg.getByRole('button', { name: "Dans l'app" }).click();
    await page.keyboard.press('Enter');
    await dlg.waitFor({ state: 'detached' });
    let rec = await storedRecord(page);
    const ajoute = rec.links.at(-1);
    assert.deepEqual({ ...ajoute, id: '' }, { id: '', emoji: '🔗', label: 'Conférences', url: 'https://youtube.com/watch?v=conf42', mode: 'app' });
    await page.locator('#linkGrid a.lk .nm', { hasText: 'Conférences' }).waitFor();
    assert.equal(await page.locator('#linkGrid a.lk').nth(-2).locator('.nm').textContent(), 'Conférences', 'before the adding card');

    // Switching WhatsApp to the frame: saved all the same, with the reason.
    await carte(page, 'wa').locator('.ed').click();
    await dlg.waitFor();
    assert.equal(await dlg.locator('.dlg-h').textContent(), 'Modifier le lien');
    assert.equal(await dlg.locator('.seg button.on').textContent(), 'Fenêtre à part');
    await dlg.getByRole('button', { name: "Dans l'app" }).click();
    await dlg.locator('[data-a="save"]').click();
    await dlg.waitFor({ state: 'detached' });
    await toastDit(page, "WhatsApp n'autorise le cadrage que depuis ses propres domaines. Choisis « Fenêtre à part », ta session y sera conservée. → choisis « Fenêtre à part ».");
    rec = await storedRecord(page);
    assert.equal(rec.links.find((/** @type {any} */ l) => l.id === 'wa').mode, 'app');
    assert.equal(await page.locator('#linkGrid').isVisible(), true, 'the edit button does not open the tool');

    // An unknown site framed: the general warning.
    await carte(page, 'doc').locator('.ed').click();
    await dlg.getByRole('button', { name: "Dans l'app" }).click();
    await dlg.locator('[data-a="save"]').click();
    await dlg.waitFor({ state: 'detached' });
    await toastDit(page, 'Beaucoup de sites refusent le cadrage · « Fenêtre à part » marche toujours');

    // A card without an address opens the dialog rather than the tool.
    await carte(page, 'vide').click();
    await dlg.waitFor();
    assert.equal(await dlg.locator('#f_label').inputValue(), 'Notion');
    await dlg.locator('[data-a="del"]').click();
    await dlg.waitFor({ state: 'detached' });
    rec = await storedRecord(page);
    assert.equal(rec.links.some((/** @type {any} */ l) => l.id === 'vide'), false);
    assert.equal(await carte(page, 'vide').count(), 0);
    assert.deepEqual(fautes(), []);
    await context.close();
  });

  test('keyboard: a card without a target answers Enter', async () => {
    const { page, context } = await outils();
    await carte(page, 'miro').focus();
    await page.keyboard.press('Enter');
    await page.locator('#linkFrame').waitFor();
    assert.equal(await page.locator('#frameTitle').textContent(), 'Miro');
    await context.close();
  });
});
