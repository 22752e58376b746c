import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, screenshot, axeViolations, recharger } from './harness.js';

const bench = perFile(['--host-resolver-rules=MAP kavelo.test 127.0.0.1']);

/** @param {Parameters<typeof openApp>[2]} [o] */
const open = (o) => openApp(bench.browser, bench.server.origin, o);

/** @param {import('playwright-core').Page} page */
const shell = (page) => page.evaluate(() => ({
  title: document.querySelector('#dateLbl').textContent,
  shownTitle: getComputedStyle(document.querySelector('#dateLbl')).textTransform,
  nav: getComputedStyle(document.querySelector('#nav')).visibility,
  tab: document.querySelector('.tabs .on')?.getAttribute('data-view'),
  tabs: document.querySelectorAll('.tabs .on').length,
  section: [...document.querySelectorAll('main > .view.on')].map((s) => s.id).join(','),
  path: location.pathname + location.search,
  history: history.length,
}));

describe('views from the address', () => {
  const cases = [
    ['/?v=report', 'report', 'Rapport', 'visible'],
    ['/?v=week', 'week', null, 'visible'],
    ['/?v=focus', 'focus', 'Objectifs et tâches', 'hidden'],
    ['/?v=decisions', 'decisions', 'Journal des décisions', 'hidden'],
    ['/?v=links', 'links', 'Mes outils', 'hidden'],
    ['/?v=amis', 'amis', 'Amis', 'hidden'],
    ['/?v=vision', 'vision', 'Tableau de vision', 'hidden'],
    ['/?v=hud', 'day', 'mercredi 3 juin 2026', 'visible'],
    ['/?v=xyz', 'day', 'mercredi 3 juin 2026', 'visible'],
    ['/?v=stats', 'day', 'mercredi 3 juin 2026', 'visible'],
    ['/', 'day', 'mercredi 3 juin 2026', 'visible'],
  ];
  for (const [path, view, title, nav] of cases) {
    test(`${path} opens ${view}`, async () => {
      const { context, page, errors } = await open({ path, clock: new Date(2026, 5, 3, 10, 0) });
      const s = await shell(page);
      assert.equal(s.tab, view);
      assert.equal(s.tabs, 1);
      assert.equal(s.section, `view-${view}`);
      if (title) assert.equal(s.title, title);
      assert.equal(s.nav, nav);
      assert.equal(s.shownTitle, 'capitalize');
      assert.equal(s.path, path, 'the address is not rewritten at start');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

test('tabs and number keys rewrite the address without adding history entries', async () => {
  const { context, page } = await open();
  const before = (await shell(page)).history;
  await page.getByRole('button', { name: 'Focus', exact: true }).click();
  assert.equal((await shell(page)).path, '/?v=focus');
  await page.getByRole('button', { name: 'Jour', exact: true }).click();
  assert.equal((await shell(page)).path, '/');
  for (const [key, view] of [['2', 'week'], ['5', 'report'], ['8', 'vision'], ['1', 'day'], ['9', 'day']]) {
    await page.keyboard.press(key);
    assert.equal((await shell(page)).tab, view, `key ${key}`);
  }
  // The digit row of a French keyboard gives " without Shift; the physical key still counts.
  await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: '"', code: 'Digit3', bubbles: true })));
  assert.equal((await shell(page)).tab, 'focus');
  assert.equal((await shell(page)).history, before);
  await recharger(page);
  assert.equal((await shell(page)).tab, 'focus', 'a reload comes back to the same view');
  await context.close();
});

describe('moving between days and weeks', () => {
  test('arrows, T and the buttons in the day view', async () => {
    const { context, page } = await open({ clock: new Date(2026, 2, 1, 9, 0) });
    assert.equal((await shell(page)).title, 'dimanche 1 mars 2026');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await shell(page)).title, 'samedi 28 février 2026');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal((await shell(page)).title, 'lundi 2 mars 2026');
    await page.click('#next');
    assert.equal((await shell(page)).title, 'mardi 3 mars 2026');
    await page.keyboard.press('t');
    assert.equal((await shell(page)).title, 'dimanche 1 mars 2026');
    await page.click('#prev');
    await page.click('#today');
    assert.equal((await shell(page)).title, 'dimanche 1 mars 2026');
    await context.close();
  });

  test('the week view moves by seven days and shows the Sunday year across the new year', async () => {
    const { context, page } = await open({ path: '/?v=week', clock: new Date(2026, 0, 9, 9, 0) });
    assert.equal((await shell(page)).title, '5 janv. – 11 janv. 2026');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await shell(page)).title, '29 déc. – 4 janv. 2026');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await shell(page)).title, '22 déc. – 28 déc. 2025');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('1');
    assert.equal((await shell(page)).title, 'vendredi 2 janvier 2026', 'the day view keeps the date the week moved to');
    await context.close();
  });

  test('arrows act in views without the navigation group too', async () => {
    const { context, page } = await open({ path: '/?v=focus', clock: new Date(2026, 5, 3, 10, 0) });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('1');
    assert.equal((await shell(page)).title, 'jeudi 4 juin 2026');
    await context.close();
  });
});

describe('keys are left alone where they are text, or not ours', () => {
  test('letters typed into the capture field stay text; C elsewhere puts the focus there', async () => {
    const { context, page } = await open({ path: '/?v=week' });
    await page.keyboard.press('c');
    assert.equal((await shell(page)).tab, 'day');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'capText');
    assert.equal(await page.inputValue('#capText'), '', 'the c that moved the focus is not typed');
    await page.keyboard.type('nt2c8');
    assert.equal(await page.inputValue('#capText'), 'nt2c8');
    const s = await shell(page);
    assert.equal(s.tab, 'day');
    await context.close();
  });

  test('inside an editable region, with a modal dialog open, or with a modifier, nothing happens', async () => {
    const { context, page } = await open({ clock: new Date(2026, 5, 3, 10, 0) });
    const title = (await shell(page)).title;
    await page.evaluate(() => {
      const ed = document.createElement('div');
      ed.contentEditable = 'true';
      ed.id = 'ed';
      document.querySelector('#dJournalHost').append(ed);
    });
    await page.click('#ed');
    await page.keyboard.type('t3');
    assert.equal(await page.textContent('#ed'), 't3');
    await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur());
    await page.keyboard.press('Alt+3');
    await page.keyboard.press('Control+ArrowLeft');
    assert.equal((await shell(page)).tab, 'day');
    assert.equal((await shell(page)).title, title);
    await page.evaluate(() => {
      const d = document.createElement('dialog');
      d.innerHTML = '<p>modal</p><button>ok</button>';
      document.body.append(d);
      d.showModal();
    });
    await page.keyboard.press('3');
    await page.keyboard.press('ArrowRight');
    assert.equal((await shell(page)).tab, 'day');
    assert.equal((await shell(page)).title, title);
    await context.close();
  });
});

test('zoom stops at its bounds and is stored', async () => {
  const { context, page } = await open({ record: { blocks: [], settings: { pxPerHour: 152, pleines24h: true } } });
  await page.click('#zoomIn');
  assert.equal((await storedRecord(page)).settings.pxPerHour, 160);
  await page.click('#zoomIn');
  assert.equal((await storedRecord(page)).settings.pxPerHour, 160);
  for (let i = 0; i < 12; i++) await page.click('#zoomOut');
  assert.equal((await storedRecord(page)).settings.pxPerHour, 28);
  await page.click('#zoomIn');
  assert.equal((await storedRecord(page)).settings.pxPerHour, 40);
  await context.close();
});

describe('theme and accent', () => {
  const tokens = (page) => page.evaluate(() => {
    const cs = getComputedStyle(document.documentElement);
    return {
      theme: document.documentElement.dataset.theme,
      accent: cs.getPropertyValue('--accent').trim(),
      soft: cs.getPropertyValue('--accent-soft').replace(/\s/g, ''),
      bg: cs.getPropertyValue('--bg').trim(),
      tab: getComputedStyle(document.querySelector('.tabs .on')).backgroundColor,
      ink: getComputedStyle(document.querySelector('.tabs .on')).color,
    };
  });

  test('the theme button switches every token and the choice is stored', async () => {
    const { context, page } = await open();
    assert.deepEqual(await tokens(page), { theme: 'dark', accent: '#6ea8fe', soft: 'rgba(110,168,254,.14)', bg: '#0f1115', tab: 'rgb(110, 168, 254)', ink: 'rgb(15, 17, 21)' });
    await page.click('#theme');
    assert.deepEqual(await tokens(page), { theme: 'light', accent: '#2563eb', soft: 'rgba(37,99,235,.10)', bg: '#f6f7f9', tab: 'rgb(37, 99, 235)', ink: 'rgb(255, 255, 255)' });
    assert.equal((await storedRecord(page)).settings.theme, 'light');
    await recharger(page);
    assert.equal((await tokens(page)).theme, 'light');
    await context.close();
  });

  test('a custom accent outranks both themes, keeps the soft wash, and its removal restores the theme accent', async () => {
    const { context, page } = await open({ record: { blocks: [], settings: { accentColor: '#ff8800', theme: 'light', pleines24h: true } } });
    let t = await tokens(page);
    assert.equal(t.accent, '#ff8800');
    assert.equal(t.tab, 'rgb(255, 136, 0)');
    assert.equal(t.ink, 'rgb(15, 17, 21)', 'dark ink on a light custom accent');
    assert.equal(t.soft, 'rgba(37,99,235,.10)');
    await page.click('#theme');
    assert.equal((await tokens(page)).accent, '#ff8800');
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.S().accentColor = '';
      store.changed();
    });
    await page.waitForFunction(() => !document.documentElement.style.getPropertyValue('--accent'));
    t = await tokens(page);
    assert.equal(t.accent, '#6ea8fe');
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.S().accentColor = '#7c2d12';
      store.changed();
    });
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--accent') === '#7c2d12');
    assert.equal((await tokens(page)).ink, 'rgb(255, 255, 255)', 'white ink on a dark custom accent');
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.S().accentColor = '';
      store.changed();
    });
    await page.waitForFunction(() => !document.documentElement.style.getPropertyValue('--accent'));
    await page.click('#theme');
    assert.equal((await tokens(page)).accent, '#2563eb');
    await context.close();
  });
});

test('green and amber read as text on every surface of both themes, where the page uses them', async () => {
  const { context, page } = await open({
    record: { blocks: [{ id: 'f', date: '2026-06-03', start: 540, end: 600, catId: 'travail', title: 'Fait', done: true, note: '', projectId: '' }], settings: { pleines24h: true } },
    clock: new Date('2026-06-03T12:00:00+02:00'),
  });
  for (const theme of ['dark', 'light']) {
    if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== theme) await page.click('#theme');
    await page.evaluate(() => document.querySelector('#hud').classList.add('rappel'));
    const vu = await page.evaluate(() => {
      /** The colour as the page paints it, in sRGB 0..255. @param {string} css */
      const rvb = (css) => {
        const c = document.createElement('canvas').getContext('2d');
        c.fillStyle = css;
        c.fillRect(0, 0, 1, 1);
        return [...c.getImageData(0, 0, 1, 1).data.slice(0, 3)];
      };
      const lum = (/** @type {number[]} */ c) => {
        const [r, g, b] = c.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (/** @type {string} */ a, /** @type {string} */ b) => {
        const [x, y] = [lum(rvb(a)), lum(rvb(b))].sort((m, n) => n - m);
        return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
      };
      const cs = getComputedStyle(document.documentElement);
      const t = (/** @type {string} */ k) => cs.getPropertyValue(k).trim();
      const coche = getComputedStyle(document.querySelector('#grid .blk[data-state="done"] .t'), '::before');
      const hud = getComputedStyle(document.querySelector('#hud'));
      const surfaces = ['--panel', '--panel-2', '--panel-3', '--bg'];
      return {
        jetons: Object.fromEntries(['--ok', '--warn'].map((k) => [k, Math.min(...surfaces.map((s) => ratio(t(k), t(s))))])),
        coche: [coche.content, ratio(coche.color, t('--panel'))],
        rappel: [ratio(hud.color, t('--panel')), ratio(hud.borderTopColor, t('--panel'))],
      };
    });
    for (const [k, r] of Object.entries(vu.jetons)) assert.ok(r >= 4.5, `${theme}: ${k} at ${r}:1 on its weakest surface`);
    assert.equal(vu.coche[0], '"✓ "');
    assert.ok(vu.coche[1] >= 4.5, `${theme}: the tick of a done block at ${vu.coche[1]}:1`);
    assert.ok(vu.rappel[0] >= 4.5 && vu.rappel[1] >= 3, `${theme}: the HUD reminder at ${vu.rappel}`);
  }
  await context.close();
});

describe('the download gate', () => {
  const gate = (page) => page.evaluate(() => ({
    closed: document.documentElement.classList.contains('porte-fermee'),
    shown: getComputedStyle(document.querySelector('#porte')).display !== 'none',
    onTop: document.elementFromPoint(720, 450)?.closest('#porte') !== null,
  }));

  test('a plain browser tab on the published host sees only the gate', async () => {
    const ctx = await bench.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const p = await ctx.newPage();
    const errors = [];
    p.on('pageerror', (e) => errors.push(String(e)));
    await p.goto(`http://kavelo.test:${bench.server.port}/`);
    assert.deepEqual(await gate(p), { closed: true, shown: true, onTop: true });
    assert.ok(await p.getByText("Ceci n'est pas un site : c'est une application. Installe-la pour l'ouvrir.").isVisible());
    assert.equal(await p.getAttribute('a[href="/KAVELO-setup.exe"]', 'download'), '');
    await screenshot(p, 'gate');
    await ctx.close();
    assert.deepEqual(errors, [], 'the application still starts under the gate');
  });

  test('served from this machine, or inside the desktop host, the application shows', async () => {
    const { context, page } = await open();
    assert.deepEqual(await gate(page), { closed: false, shown: false, onTop: false });
    await context.close();
    const ctx = await bench.browser.newContext();
    await ctx.addInitScript(() => { /** @type {any} */ (window).__KAVELO_HOTE__ = { plateforme: 'test' }; });
    const p = await ctx.newPage();
    await p.goto(`http://kavelo.test:${bench.server.port}/`);
    assert.deepEqual(await gate(p), { closed: false, shown: false, onTop: false });
    await ctx.close();
  });
});

test('three changes in one turn give a single render; the minute tick renders the day view', async () => {
  const { context, page } = await open({ clock: new Date(2026, 5, 3, 10, 0, 30) });
  const renders = await page.evaluate(async () => {
    const store = await import('/app/store.js');
    let n = 0;
    new MutationObserver(() => n++).observe(document.querySelector('#grid'), { childList: true });
    store.changed();
    store.changed();
    store.changed();
    // The render is a zero-delay timer: two turns later it has run.
    for (let i = 0; i < 2; i++) await new Promise((r) => setTimeout(r, 0));
    return n;
  });
  assert.equal(renders, 1);
  await page.evaluate(() => {
    /** @type {any} */ (window).__renders = 0;
    new MutationObserver(() => /** @type {any} */ (window).__renders++).observe(document.querySelector('#grid'), { childList: true });
  });
  await page.clock.runFor(60000);
  assert.ok(await page.evaluate(() => /** @type {any} */ (window).__renders) >= 1);
  await context.close();
});

test('a render that changes nothing in the header writes nothing there (nor on the page\'s colours): a change does', async () => {
  const { context, page } = await open({ clock: new Date(2026, 5, 3, 10, 0, 30), record: { blocks: [], settings: { accentColor: '#22aa66', pleines24h: true } } });
  const ecrits = () => page.evaluate(async () => {
    const w = /** @type {any} */ (window);
    const notes = w.__entete;
    for (let i = 0; i < 2; i++) await new Promise((r) => setTimeout(r, 0));
    return notes.splice(0).sort();
  });
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__entete = [];
    const noter = (nom) => new MutationObserver(() => w.__entete.push(nom));
    noter('date').observe(document.querySelector('#dateLbl'), { childList: true, characterData: true, subtree: true });
    noter('badge').observe(document.querySelector('#profil'), { childList: true, subtree: true, attributes: true });
    noter('couleurs').observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
  });
  await page.evaluate(async () => {
    const store = await import('/app/store.js');
    store.setT('eau', '2026-06-03', 3);
  });
  assert.deepEqual(await ecrits(), [], 'a value of the day: the day is drawn again, the header is left as it is');
  assert.equal(await page.locator('#dateLbl').textContent(), 'mercredi 3 juin 2026');

  await page.evaluate(async () => {
    const store = await import('/app/store.js');
    store.db.profile.username = 'Inès';
    store.S().accentColor = '#aa2266';
    store.changed();
  });
  assert.deepEqual(await ecrits(), ['badge', 'couleurs']);
  assert.match(await page.locator('#profil').textContent(), /Inès/);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#aa2266');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await ecrits(), ['date']);
  assert.equal(await page.locator('#dateLbl').textContent(), 'jeudi 4 juin 2026');
  await context.close();
});

test('"+ Bloc" proposes an hour inside the shown range', async () => {
  const { context, page } = await open();
  const got = await page.evaluate(async () => {
    const { propositionBloc } = await import('/app/main.js');
    return [
      propositionBloc(23 * 60 + 50, 15, 0, 24),
      propositionBloc(6 * 60 + 7, 15, 8, 20),
      propositionBloc(14 * 60 + 8, 15, 0, 24),
      propositionBloc(14 * 60 + 8, 30, 0, 24),
      propositionBloc(0, 5, 0, 24),
    ];
  });
  assert.deepEqual(got, [[1380, 1440], [480, 540], [855, 915], [840, 900], [0, 60]]);
  await context.close();
});

test('a stored record that cannot be read is kept aside and the person is told', async () => {
  // A still clock: the toast's 2.2 s must not run out while a busy machine answers.
  const { context, page } = await open({ storage: { 'agenda.v1': '{"blocks": [' }, clock: new Date('2026-06-03T10:00:00+02:00'), paused: true });
  assert.equal(await page.evaluate(() => localStorage.getItem('agenda.v1.illisible')), '{"blocks": [');
  assert.match(await page.textContent('#toast'), /n’ont pas pu être lues/);
  assert.ok(await page.evaluate(() => document.querySelector('#toast').classList.contains('on')));
  assert.equal((await storedRecord(page)).cats.length, 7);
  await context.close();
});

test('a save refused by the storage quota is told in the toast, and retried with the next change', async () => {
  const { context, page } = await open();
  const thrown = await page.evaluate(async () => {
    const store = await import('/app/store.js');
    const w = /** @type {any} */ (window);
    w.__put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function () { throw new DOMException('full', 'QuotaExceededError'); };
    try {
      store.S().snap = 30;
      store.changed();
      return null;
    } catch (e) {
      return e.name;
    }
  });
  assert.equal(thrown, null, 'the change itself goes through');
  await page.waitForFunction(() => document.querySelector('#toast')?.textContent === 'Stockage plein : la dernière modification n’est pas enregistrée.');
  await page.evaluate(async () => {
    const store = await import('/app/store.js');
    IDBObjectStore.prototype.put = /** @type {any} */ (window).__put;
    store.db.hud.opacity = 70;
    store.changed();
  });
  const rec = await storedRecord(page);
  assert.deepEqual([rec.settings.snap, rec.hud.opacity], [30, 70], 'the refused change went in with the next one');
  await context.close();
});

describe('accessibility', () => {
  for (const theme of ['dark', 'light']) {
    test(`no critical or serious axe violation in the ${theme} theme`, async () => {
      const { context, page } = await open({ record: { blocks: [], settings: { theme, pleines24h: true } } });
      for (const path of ['/', '/?v=week', '/?v=report', '/?v=decisions', '/?v=amis', '/?v=vision', '/?v=links', '/?v=focus']) {
        await page.goto(bench.server.origin + path);
        const v = await axeViolations(page);
        assert.deepEqual(v, [], `${path}: ${JSON.stringify(v, null, 1)}`);
      }
      await context.close();
    });
  }

  test('every button has an accessible name, and the tabs work by keyboard', async () => {
    const { context, page } = await open();
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('button')]
      .filter((b) => !(b.getAttribute('aria-label') || b.textContent.trim() || b.title))
      .map((b) => b.id || b.outerHTML));
    assert.deepEqual(unnamed, []);
    await page.focus('.tabs [data-view="report"]');
    await page.keyboard.press('Enter');
    assert.equal((await shell(page)).tab, 'report');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');
    assert.equal((await shell(page)).tab, 'decisions');
    await context.close();
  });
});

describe('the header holds on one row from 1280 px, even with the longest date', () => {
  for (const width of [1280, 1440, 1920]) {
    for (const offre of [false, true]) {
      test(`${width} px, ${offre ? 'with' : 'without'} the offer to install`, async () => {
        const { context, page } = await open({ viewport: { width, height: 900 }, clock: new Date(2026, 8, 16, 14, 0) });
        assert.equal((await shell(page)).title, 'mercredi 16 septembre 2026');
        if (offre) {
          // What chromium announces when the page can be installed.
          await page.evaluate(() => window.dispatchEvent(new Event('beforeinstallprompt')));
          await page.locator('#installer').waitFor();
          assert.equal(await page.locator('#installer').textContent(), '⤓ Installer KAVELO');
          assert.equal(await page.locator('#installer').getAttribute('title'), "Installer l'application sur ce bureau");
          assert.ok(await page.locator('#installer').evaluate((b) => b.nextElementSibling?.id === 'add'), 'just before "+ Bloc"');
        }
        const rows = await page.evaluate(() => new Set([...document.querySelector('header').children]
          .filter((e) => e.getBoundingClientRect().width > 0)
          .map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2))).size);
        assert.equal(rows, 1);
        assert.equal(await page.evaluate(() => document.querySelector('header').getBoundingClientRect().height), 51);
        if (offre) await screenshot(page, `entete-${width}-installer`);
        await context.close();
      });
    }
  }
});

describe('screenshots', () => {
  for (const [theme, width] of [['dark', 1440], ['light', 1440], ['dark', 1000], ['light', 1000]]) {
    test(`${theme} at ${width} px`, async () => {
      const { context, page, errors } = await open({
        viewport: { width, height: 900 },
        record: { blocks: [], settings: { theme, pleines24h: true } },
        clock: new Date(2026, 5, 3, 10, 0),
      });
      await screenshot(page, `shell-${theme}-${width}`);
      await page.keyboard.press('5');
      await screenshot(page, `report-${theme}-${width}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
