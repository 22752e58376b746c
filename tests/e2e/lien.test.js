// The sign-in link of the e-mail, opened in chromium instead of typing the code,
// against the real local backend.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, premierRendu, screenshot } from './harness.js';
import { serveurEnLigne, ouvrirCompte } from './en-ligne.js';

const LIEN_REFUSE = 'Lien de connexion invalide ou expiré : demande un nouveau code.';

describe('the e-mailed sign-in link', () => {
  const banc = /** @type {{ backend: any, site: Awaited<ReturnType<typeof serveurEnLigne>>, browser: import('playwright-core').Browser }} */ ({});
  before(async () => {
    const { startBackend } = await import('./backend.js');
    banc.backend = await startBackend();
    banc.site = await serveurEnLigne(banc.backend.url, banc.backend.anonKey);
    // the page's address is known only now: the gateway leads links back there
    await banc.backend.restart({ args: ['--site-url', banc.site.url] });
    banc.browser = await launch();
  });
  after(async () => {
    await banc.browser?.close();
    await banc.site?.stop();
    await banc.backend?.stop();
  });

  /**
   * Asks for a code in the account dialog, as a new person with an invitation.
   * @param {import('playwright-core').Page} page @param {string} email
   * @returns {Promise<{ dlg: import('playwright-core').Locator, lien: string, code: string }>}
   */
  async function demanderCode(page, email) {
    const dlg = await ouvrirCompte(page);
    await dlg.locator('#aMail').fill(email);
    await dlg.locator('#aInvite').fill(await banc.backend.createInvitation());
    const apres = Date.now() - 1;
    await dlg.locator('#aValider').click();
    await dlg.locator('#aCode').waitFor({ state: 'visible' });
    return {
      dlg,
      lien: await banc.backend.readLink(email, { after: apres }),
      code: await banc.backend.readCode(email, { after: apres }),
    };
  }

  /**
   * Where a tab stands: its address, its history, its stored session. A new tab's
   * history holds its blank page and then the one it was sent to: two entries, and a
   * third had the fragment been pushed instead of replaced.
   * @param {import('playwright-core').Page} page
   */
  const etat = (page) => page.evaluate(() => ({
    href: location.href,
    longueur: history.length,
    session: JSON.parse(localStorage.getItem('kavelo.session') || 'null'),
  }));

  test('opened in a new tab it signs the person in, and the address keeps no token', async () => {
    const { context, page, errors } = await openApp(banc.browser, banc.site.origin);
    const { dlg, lien, code } = await demanderCode(page, 'lien@exemple.fr');
    assert.equal(new URL(lien).searchParams.get('redirect_to'), banc.site.url, 'back to the page that asked');
    assert.equal(new URL(lien).origin, banc.backend.url);

    // the person clicks the link in the e-mail: a new tab of the same browser
    const onglet = await context.newPage();
    const ongletErreurs = /** @type {string[]} */ ([]);
    onglet.on('pageerror', (e) => ongletErreurs.push(String(e)));
    await onglet.goto(lien);
    await premierRendu(onglet);
    await onglet.waitForFunction(() => JSON.parse(localStorage.getItem('kavelo.session') || 'null')?.user?.email);
    const apres = await etat(onglet);
    assert.equal(apres.href, banc.site.url, 'no fragment left');
    assert.equal(apres.longueur, 2, 'the fragment was replaced, not pushed');
    assert.equal(apres.session.user.email, 'lien@exemple.fr');
    const compte = await ouvrirCompte(onglet);
    assert.equal(await compte.locator('#aTitre').textContent(), 'Ton compte');
    await compte.locator('#aNom').waitFor();
    assert.match(await compte.locator('#aEtat').innerText(), /Connecté en tant que lien@exemple\.fr\./);
    await screenshot(onglet, 'lien-connecte');

    // the link spent the code: typed in the first tab afterwards, it is refused
    await dlg.locator('#aCode').fill(code);
    await dlg.locator('#aValider').click();
    await page.waitForFunction(() => document.querySelector('#aErreur').textContent === 'Ce code a expiré. Redemandes-en un.');
    assert.deepEqual([...errors, ...ongletErreurs], []);
    await context.close();

    // the same link again, in another browser: refused, said in French, nothing kept
    // (the clock stands still, so that the message is still up for the picture)
    const deux = await openApp(banc.browser, banc.backend.url, {
      path: new URL(lien).pathname + new URL(lien).search, clock: Date.now(), paused: true,
    });
    await deux.page.waitForFunction((t) => document.querySelector('#toast').textContent === t, LIEN_REFUSE);
    await deux.page.waitForFunction(() => getComputedStyle(document.querySelector('#toast')).opacity === '1');
    await screenshot(deux.page, 'lien-refuse');
    const refuse = await etat(deux.page);
    assert.equal(refuse.href, banc.site.url, 'the error left the address too');
    assert.equal(refuse.longueur, 2);
    assert.equal(refuse.session, null);
    const compte2 = await ouvrirCompte(deux.page);
    assert.equal(await compte2.locator('#aTitre').textContent(), 'Se connecter');
    assert.deepEqual(deux.errors, []);
    await deux.context.close();
  });

  test('a link whose code was typed first is refused the same way', async () => {
    const { context, page } = await openApp(banc.browser, banc.site.origin);
    const { dlg, lien, code } = await demanderCode(page, 'code-dabord@exemple.fr');
    await dlg.locator('#aCode').fill(code);
    await dlg.locator('#aCode').press('Enter');
    await page.waitForFunction(() => document.querySelector('#aTitre')?.textContent === 'Ton compte');
    await context.close();

    const { context: autre, page: p2 } = await openApp(banc.browser, banc.backend.url, { path: new URL(lien).pathname + new URL(lien).search });
    await p2.waitForFunction((t) => document.querySelector('#toast').textContent === t, LIEN_REFUSE);
    assert.equal(await p2.evaluate(() => localStorage.getItem('kavelo.session')), null);
    assert.equal((await etat(p2)).href, banc.site.url);
    await autre.close();
  });
});
