// The shell's side of its contract with the views it reaches through an interface
// (tools, HUD, profile, account, backup, report…): the page is served from a copy in
// which those modules are small recording fakes, so what the shell calls, when and with what,
// can be watched through real clicks and keys.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdtempSync, cpSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { tmpdir } from 'node:os';
import { startServer, launch, PUBLICATION } from './harness.js';

/** The fakes, checked by the type checker against the shell's interfaces (faux/contrat.js). */
const FAUX = fileURLToPath(new URL('./faux/', import.meta.url));
const FAKES = readdirSync(FAUX).filter((f) => f.endsWith('.js') && f !== 'contrat.js');

const root = mkdtempSync(path.join(tmpdir(), 'kavelo-contrat-'));
/** @type {Awaited<ReturnType<typeof startServer>>} */
let server;
/** @type {import('playwright-core').Browser} */
let browser;

before(async () => {
  cpSync(PUBLICATION, root, { recursive: true });
  for (const f of FAKES) cpSync(path.join(FAUX, f), path.join(root, 'app', f));
  server = await startServer({ root });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(root, { recursive: true, force: true });
});

/** Opens the page with the fakes' state set before any module runs. @param {object} faux @param {string} [p] */
async function open(faux = {}, p = '/') {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.route('**/__reload', (r) => r.abort());
  await context.addInitScript((f) => {
    /** @type {any} */ (window).__faux = f;
    /** @type {any} */ (window).__appels = [];
    /** @type {any} */ (window).__appel = (...a) => /** @type {any} */ (window).__appels.push(a);
  }, faux);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.origin + p);
  await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
  return { context, page, errors };
}

/** @param {import('playwright-core').Page} page */
const appels = async (page, { vider = true } = {}) => page.evaluate((v) => {
  const w = /** @type {any} */ (window);
  const a = w.__appels.filter((x) => x[0] !== 'renderProfileBadge');
  if (v) w.__appels = [];
  return a;
}, vider);

test('there is one fake for each module the shell reaches through an interface, and the fakes are type-checked', () => {
  const shell = readFileSync(path.join(PUBLICATION, 'app/main.js'), 'utf8');
  const parInterface = [...shell.matchAll(/^\/\*\* @type \{\w+Ops\} \*\/ const \w+ = (\w+)Mod;$/gm)].map((m) => `${m[1]}.js`);
  const importes = [...shell.matchAll(/^import \* as (\w+)Mod from '\.\/(\w+\.js)';$/gm)].map((m) => m[2]);
  assert.equal(parInterface.length, 12);
  assert.deepEqual(importes.slice().sort(), parInterface.slice().sort(), 'every module imported whole is seen through an interface');
  assert.deepEqual(FAKES.slice().sort(), parInterface.slice().sort());
  const contrat = readFileSync(path.join(FAUX, 'contrat.js'), 'utf8');
  for (const f of FAKES) assert.match(contrat, new RegExp(`'${f}': import\\('[./]+\\.publication/app/main\\.js'\\)\\.\\w+Ops,`), f);
  const tsconfig = JSON.parse(readFileSync(path.join(PUBLICATION, '../tsconfig.json'), 'utf8'));
  assert.ok(tsconfig.include.includes('tests/e2e/faux/*.js'), 'the type check reads the fakes');
});

test('start-up order: tokens before the first render when online, watch and backup after it', async () => {
  for (const enLigne of [false, true]) {
    const { context, page, errors } = await open({ enLigne });
    const noms = (await appels(page)).map((a) => a[0]);
    const attendu = ['wireLinks', 'wireDecisions', 'wireAmis', 'wireVision', 'demarrerVeille', 'demarrerSauvegarde'];
    if (enLigne) attendu.splice(4, 0, 'ramasserRetourLien');
    assert.deepEqual(noms, attendu, `online: ${enLigne}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the profile badge opens the account dialog online, the local profile otherwise', async () => {
  for (const [enLigne, attendu] of [[false, 'openProfile'], [true, 'ouvrirCompte']]) {
    const { context, page } = await open({ enLigne });
    await appels(page);
    await page.click('#profil');
    assert.deepEqual(await appels(page), [[attendu]]);
    await context.close();
  }
});

test('the HUD button opens and closes the HUD and shows when it is open; the settings button opens the settings', async () => {
  const { context, page } = await open();
  await appels(page);
  await page.click('#hud');
  assert.deepEqual(await appels(page), [['ouvrirHUD']]);
  assert.ok(await page.evaluate(() => document.querySelector('#hud').classList.contains('on')));
  await page.click('#hud');
  assert.deepEqual(await appels(page), [['fermerHUD']]);
  assert.ok(!(await page.evaluate(() => document.querySelector('#hud').classList.contains('on'))));
  await page.click('#settings');
  assert.deepEqual(await appels(page), [['openSettings']]);
  await context.close();
});

test('a tool playing in the frame is announced outside it, and the mark brings the frame back', async () => {
  const { context, page } = await open();
  await appels(page);
  // A block's pictogram asks for a tool: the shell switches to the tools view and opens it there.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('kavelo:outil', { detail: { id: 'l1' } })));
  assert.deepEqual((await appels(page)).filter((a) => a[0] === 'ouvrirOutil'), [['ouvrirOutil', 'l1']]);
  assert.equal(await page.evaluate(() => location.search), '?v=links');
  assert.ok(await page.isHidden('#enLecture'), 'no mark while the frame is on screen');

  await page.keyboard.press('1');
  assert.equal(await page.textContent('#enLecture'), '♪ Lo-fi radio');
  assert.ok(await page.isVisible('#enLecture'));

  await page.click('#enLecture');
  assert.ok((await appels(page)).some((a) => a[0] === 'revenirAuCadre'));
  assert.equal(await page.evaluate(() => location.search), '?v=links');
  assert.ok(await page.isHidden('#enLecture'));
  await context.close();
});

test('Escape closes an open frame whatever the view, but leaves a dialog to itself', async () => {
  const { context, page } = await open({ charge: { id: 'l1', label: 'Lo-fi radio' }, cadreVisible: true }, '/?v=links');
  await appels(page);
  await page.evaluate(() => {
    const d = document.createElement('dialog');
    d.innerHTML = '<button>ok</button>';
    document.body.append(d);
    d.showModal();
  });
  await page.keyboard.press('Escape');
  assert.deepEqual((await appels(page)).filter((a) => a[0] === 'closeFrame'), [], 'Escape went to the dialog');
  await page.keyboard.press('Escape');
  assert.deepEqual((await appels(page)).filter((a) => a[0] === 'closeFrame'), [['closeFrame']]);
  await context.close();
});

test('a tool asked for in its own window opens there; an unknown one does nothing', async () => {
  const { context, page } = await open();
  await appels(page);
  await page.evaluate(() => {
    window.dispatchEvent(new CustomEvent('kavelo:fenetre', { detail: { id: 'l2' } }));
    window.dispatchEvent(new CustomEvent('kavelo:fenetre', { detail: { id: 'absent' } }));
  });
  assert.deepEqual(await appels(page), [['ouvrirFenetre', 'l2']]);
  assert.equal(await page.evaluate(() => location.search), '', 'the view does not change');
  await context.close();
});

test('the report: period buttons change the mode and render at once; copy; only the visible view renders', async () => {
  const { context, page } = await open({}, '/?v=report');
  await appels(page);
  await page.click('#range [data-m="30"]');
  const a = await appels(page);
  assert.deepEqual(a.filter((x) => x[0] !== 'renderReport'), [['setMode', '30']]);
  assert.ok(a.findIndex((x) => x[0] === 'setMode') < a.findLastIndex((x) => x[0] === 'renderReport'), 'rendered after the mode changed');
  assert.ok(await page.evaluate(() => document.querySelector('#range [data-m="30"]').classList.contains('on')));
  await page.click('#copyReport');
  assert.deepEqual(await appels(page), [['copyReport']]);
  await page.keyboard.press('ArrowLeft');
  const apres = await appels(page);
  assert.deepEqual(apres[0], ['pasRapport', -1], 'the report says how far a step goes');
  assert.ok(apres.slice(1).length && apres.slice(1).every((x) => x[0] === 'renderReport'), JSON.stringify(apres));
  await page.keyboard.press('3');
  assert.deepEqual(await appels(page), [['renderFocus']], 'hidden views are not rendered');
  await context.close();
});
