// The first render of a twenty-year record as a person meets it: the browser started
// afresh on its own profile (the record in IndexedDB, the service worker and the HTTP
// cache of the visits before), the page opened, until the day grid holds today's
// blocks. Through the development server, and through `make publish`'s files on a
// plain static server (Python's http.server), five starts each, taken in turns.
//
// Run by bench/run.js with the others, or alone: node bench/run.js premier-rendu

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/e2e/harness.js';
import { record, startStaticServer, publier, print, note, median, charge, stocker } from './lib.js';

const DEMARRAGES = 5;
const ANS = 20;
const OBJECTIF_MS = 250;

/** @param {string} profil */
const demarrer = (profil) => chromium.launchPersistentContext(profil, {
  executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS,
  viewport: { width: 1440, height: 900 }, locale: 'fr-FR', timezoneId: 'Europe/Paris',
});

/**
 * Puts the record into the profile through the page of `origin`, as an import would.
 * @param {string} profil @param {string} origin @param {string} texte
 */
async function semer(profil, origin, texte) {
  const context = await demarrer(profil);
  try {
    const page = context.pages()[0] || await context.newPage();
    await page.goto(origin + '/');
    await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    await stocker(page, texte);
    // Once more, so that the service worker is in place and the cache holds the page.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#grid .blk[data-id]'));
  } finally {
    await context.close();
  }
}

/**
 * One start of the browser on the profile: ms from the navigation to the day grid
 * holding its blocks, and to the frame that shows them, with the page's own marks.
 * @param {string} profil @param {string} origin
 */
async function premierRendu(profil, origin) {
  const context = await demarrer(profil);
  try {
    await context.addInitScript(() => {
      new MutationObserver((_, obs) => {
        if (!document.querySelector('#grid .blk[data-id]')) return;
        const w = /** @type {any} */ (window);
        w.__grille = performance.now();
        obs.disconnect();
        requestAnimationFrame(() => setTimeout(() => { w.__ecran = performance.now(); }, 0));
      }).observe(document, { subtree: true, childList: true });
    });
    const page = context.pages()[0] || await context.newPage();
    await page.goto(origin + '/');
    await page.waitForFunction(() => /** @type {any} */ (window).__ecran !== undefined, null, { timeout: 60000 });
    return await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const at = (/** @type {string} */ n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN;
      const nav = /** @type {PerformanceNavigationTiming} */ (performance.getEntriesByType('navigation')[0]);
      return { grille: w.__grille, ecran: w.__ecran, document: nav.responseEnd, modules: at('kavelo:lecture'), lu: at('kavelo:lu'), rendu: at('kavelo:rendu') };
    });
  } finally {
    await context.close();
  }
}

export default async function ({ server }) {
  const site = await publier();
  const statique = await startStaticServer(site);
  const dossiers = [site];
  const chargeAvant = charge();
  try {
    const texte = JSON.stringify(record(ANS));
    const voies = [
      { nom: 'kavelo-serve (make serve)', origin: server.origin, profil: '', fois: /** @type {any[]} */ ([]) },
      { nom: 'make publish on python3 -m http.server', origin: statique.origin, profil: '', fois: /** @type {any[]} */ ([]) },
    ];
    for (const v of voies) {
      v.profil = mkdtempSync(path.join(tmpdir(), 'kavelo-bench-profil-'));
      dossiers.push(v.profil);
      await semer(v.profil, v.origin, texte);
    }
    for (let i = 0; i < DEMARRAGES; i++) {
      for (const v of voies) v.fois.push(await premierRendu(v.profil, v.origin));
    }
    console.log(`${ANS} years, browser started afresh on its profile each time (ms since the navigation)`);
    for (const v of voies) {
      const m = (/** @type {string} */ k) => median(v.fois.map((f) => f[k]));
      print(`  ${v.nom}: day grid holding its blocks`, v.fois.map((f) => f.grille));
      print(`  ${v.nom}: that frame painted`, v.fois.map((f) => f.ecran));
      note(`where it goes (medians): document in at ${m('document').toFixed(0)}, modules run at ${m('modules').toFixed(0)}, record read at ${m('lu').toFixed(0)}, first render done at ${m('rendu').toFixed(0)}`);
    }
    note(`goal: the day grid holding its blocks within ${OBJECTIF_MS} ms: ${voies.map((v) => `${median(v.fois.map((f) => f.grille)).toFixed(0)} ms (${v.nom})`).join(', ')}; `
      + `${DEMARRAGES} starts each, in turns; load average ${chargeAvant} before, ${charge()} after`);
  } finally {
    await statique.stop();
    for (const d of dossiers) rmSync(d, { recursive: true, force: true });
  }
}
