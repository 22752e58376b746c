// Pages configured for a backend: the publication step writes the backend's address and
// key into a copy of the page's folder, and the development server serves that copy.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { before, after } from 'node:test';
import { ROOT, startServer, launch } from './harness.js';

const run = promisify(execFile);

/**
 * The page published for a backend, served on a free port.
 * @param {string} url the backend's address @param {string} cle its public key
 */
export async function serveurEnLigne(url, cle) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavelo-en-ligne-'));
  const site = path.join(dir, 'site');
  await run(path.join(ROOT, 'tools/publish.sh'), [site], { env: { ...process.env, KAVELO_SUPABASE_URL: url, KAVELO_SUPABASE_CLE: cle } });
  const server = await startServer({ root: site });
  return {
    ...server,
    stop: async () => {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** @param {import('playwright-core').Page} page */
export const toast = (page) => page.locator('#toast').textContent();

/** The account dialog, opened from the header's profile button. @param {import('playwright-core').Page} page */
export async function ouvrirCompte(page) {
  await page.locator('#profil').click();
  const dlg = page.locator('dialog.adlg');
  await dlg.waitFor();
  return dlg;
}

/** The e-mails in the backend's outbox (none before the first). @param {string} outbox */
export function boite(outbox) {
  try {
    return new Set(readdirSync(outbox));
  } catch {
    return new Set();
  }
}

/**
 * Signs in through the account dialog as a person does: the address (and the
 * invitation for a new account), the code read from the backend's outbox.
 * @param {import('playwright-core').Page} page @param {any} backend @param {string} email @param {string} [invitation]
 */
export async function seConnecter(page, backend, email, invitation = '') {
  const dlg = await ouvrirCompte(page);
  await dlg.locator('#aMail').fill(email);
  await dlg.locator('#aInvite').fill(invitation);
  /**
   * Asks for the code and gives what the page answers: "code" once the code's field
   * shows, else the message it writes after the click (one left from before is not
   * the answer).
   */
  const demander = async () => {
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const el = /** @type {HTMLElement} */ (document.querySelector('#aErreur'));
      w.__reponsesCompte = [];
      w.__obsCompte?.disconnect();
      w.__obsCompte = new MutationObserver(() => w.__reponsesCompte.push(el.textContent || ''));
      w.__obsCompte.observe(el, { childList: true, characterData: true, subtree: true });
    });
    await dlg.locator('#aValider').click();
    return page.waitForFunction(() => {
      const dits = /** @type {string[]} */ (/** @type {any} */ (window).__reponsesCompte);
      const message = dits.filter((m) => m && m !== 'Envoi…').at(-1);
      if (message) return message;
      return dits.length && !(/** @type {HTMLElement} */ (document.querySelector('#aCodeF')).hidden) ? 'code' : false;
    }).then((h) => h.jsonValue());
  };
  let apres = Date.now() - 1;
  let reponse = await demander();
  // The backend gives one code per address and per minute: a person asking again
  // too soon reads that message, waits, and asks again. The minute passes on the
  // backend's side: the codes already sent to the address are dated a minute back.
  if (reponse === 'Trop de demandes d\'affilée. Attends une minute.') {
    await backend.sql(`update auth.otp_codes set created_at = created_at - interval '61 seconds' where email = '${email.replace(/'/g, "''")}'`);
    apres = Date.now() - 1;
    reponse = await demander();
  }
  if (reponse !== 'code') throw new Error(`no code asked for ${email}: the account dialog says « ${reponse} »`);
  await dlg.locator('#aCode').waitFor({ state: 'visible' });
  await dlg.locator('#aCode').fill(await backend.readCode(email, { after: apres }));
  await dlg.locator('#aCode').press('Enter');
  await page.waitForFunction(() => document.querySelector('#aTitre')?.textContent === 'Ton compte');
  await dlg.locator('#aNom').waitFor();
  return dlg;
}

/**
 * Names the account in its dialog.
 * @param {import('playwright-core').Page} page @param {import('playwright-core').Locator} dlg @param {string} nom
 */
export async function nommer(page, dlg, nom) {
  await dlg.locator('#aNom').fill(nom);
  await dlg.locator('#aSauver').click();
  await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Profil enregistré');
}

/**
 * Makes the page believe it went to the background, as when its window is hidden.
 * @param {import('playwright-core').Page} page
 */
export const cacher = (page) => page.evaluate(() => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
});

/**
 * For a whole test file: the local backend on a throwaway database, the page published
 * for it and one chromium, started before the first test and stopped after the last.
 * Read them as `.backend`, `.site` and `.browser`.
 */
export function avecBackend() {
  const banc = /** @type {{ backend: any, site: Awaited<ReturnType<typeof serveurEnLigne>>, browser: import('playwright-core').Browser }} */ ({});
  before(async () => {
    const { startBackend } = await import('./backend.js');
    banc.backend = await startBackend();
    banc.site = await serveurEnLigne(banc.backend.url, banc.backend.anonKey);
    banc.browser = await launch();
  });
  after(async () => {
    await banc.browser?.close();
    await banc.site?.stop();
    await banc.backend?.stop();
  });
  return banc;
}

/* ---------- several devices of one account ---------- */

/** One exchange of a device with the account, to its end. @param {import('playwright-core').Page} page */
export const echanger = (page) => page.evaluate(async () => (await import('/app/compte/echanges.js')).synchroniser());

/**
 * Changes the record the way the views do, and waits for it to be stored.
 * @param {import('playwright-core').Page} page @param {string} corps the body of a function of `s` (the store) and `a`
 * @param {any} [arg] given as `a`
 */
export const modifier = (page, corps, arg) => page.evaluate(async ([c, a]) => {
  const s = await import('/app/store.js');
  new Function('s', 'a', c)(s, a);
  s.changed();
  await s.enregistrer();
}, [corps, arg]);

/** @param {import('playwright-core').Page} page @returns {Promise<Record<string, string>>} block id → title */
export const titres = (page) => page.evaluate(async () => Object.fromEntries((await import('/app/store.js')).db.blocks.map((b) => [b.id, b.title])));

/** Keeps every toast a page shows from now on, for `toasts`. @param {import('playwright-core').Page} page */
export const ecouterToasts = (page) => page.evaluate(() => {
  /** @type {any} */ (window).__toasts = [];
  new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach((n) => /** @type {any} */ (window).__toasts.push(n.textContent))))
    .observe(/** @type {HTMLElement} */ (document.getElementById('toast')), { childList: true });
});

/** The toasts shown since `ecouterToasts`. @param {import('playwright-core').Page} page @returns {Promise<string[]>} */
export const toasts = (page) => page.evaluate(() => /** @type {any} */ (window).__toasts);
