// Snapshot backup in chromium against the local backend on a throwaway database: the
// background sender, the restore on a second machine, the send on hiding, the backend
// stopped. The tests run in order and share the pages.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openApp, storedRecord, screenshot, recharger, requetesVues } from './harness.js';
import { avecBackend, seConnecter, cacher, toast, ouvrirCompte } from './en-ligne.js';

const banc = avecBackend();

const MAIL = 'alpha@exemple.fr';

/** How many of each page's snapshot requests have had their answer. */
const repondus = new WeakMap();

/** @param {import('playwright-core').Request} r */
const estEnvoi = (r) => r.method() === 'POST' && r.url().includes('/rest/v1/rpc/instantane_composer');

/** The requests a page has begun and not yet seen answered, the version file apart. */
const enVol = new WeakMap();

/**
 * Opens the page on a controlled clock and counts the snapshot sends.
 * @returns {Promise<Awaited<ReturnType<typeof openApp>> & { envois: string[] }>}
 */
async function ouvrir() {
  const o = await openApp(banc.browser, banc.site.origin, { clock: Date.now() });
  /** @type {string[]} */
  const envois = [];
  repondus.set(envois, 0);
  /** @type {Set<import('playwright-core').Request>} */
  const vol = new Set();
  enVol.set(o.page, vol);
  o.page.on('request', (r) => {
    if (estEnvoi(r)) envois.push(r.postData() || '');
    if (!r.url().endsWith('/version.json')) vol.add(r);
  });
  for (const fin of /** @type {const} */ (['requestfinished', 'requestfailed'])) {
    o.page.on(fin, (r) => {
      if (estEnvoi(r)) repondus.set(envois, repondus.get(envois) + 1);
      vol.delete(r);
    });
  }
  return { ...o, envois };
}

/**
 * Returns once what the last move of the clock set off has gone out and been answered,
 * so that a count of sends made then is final: a request the page begins a task later
 * is seen after those its timers began, and one that waited for an answer (a send
 * after its token's renewal) is begun before the page has nothing left in flight.
 * @param {import('playwright-core').Page} page
 */
async function auRepos(page) {
  const vol = enVol.get(page);
  for (;;) {
    await requetesVues(page);
    if (!vol.size) return;
    await new Promise((r) => {
      const t = setInterval(() => { if (!vol.size) { clearInterval(t); r(undefined); } }, 20);
    });
  }
}

/**
 * The account's snapshot row, read by the page itself, with the record it holds (the
 * backend composes it of the account's pieces).
 * @param {import('playwright-core').Page} page
 */
const distant = (page) => page.evaluate(async () => {
  const row = await (await import('/app/sync.js')).distant();
  return row && { ...row, pieces: row.data.pieces, data: await (await import('/app/compte/echanges.js')).lireInstantane(row.data) };
});

/** Today's water count in the snapshot or the record. @param {any} rec */
const eau = (rec) => Object.values(rec?.tlog || {}).reduce((s, j) => s + (Number(/** @type {any} */ (j).eau) || 0), 0);

/**
 * Waits until `n` sends have left and been answered (a read just after then finds what
 * they wrote), and checks there are no more.
 * @param {string[]} envois @param {number} n
 */
async function attendreEnvois(envois, n) {
  const fin = Date.now() + 20000;
  while ((envois.length < n || repondus.get(envois) < n) && Date.now() < fin) await new Promise((r) => setTimeout(r, 50));
  assert.equal(envois.length, n);
}

describe('snapshot backup', () => {
  /** @type {Awaited<ReturnType<typeof ouvrir>>} */
  let A;
  /** @type {Awaited<ReturnType<typeof ouvrir>>} */
  let A2;

  test('twenty changes give one background send; then none until the next day', async () => {
    A = await ouvrir();
    const { page, envois } = A;
    const dlg = await seConnecter(page, banc.backend, MAIL, await banc.backend.createInvitation());
    await dlg.locator('#aFermer').click();
    await page.clock.fastForward(10000);
    await auRepos(page);
    assert.equal(envois.length, 0, 'signing in is not a change of the record');

    const plus = page.getByRole('button', { name: 'Eau : un de plus' });
    // Time stands still while the person clicks, however slow the machine.
    await page.clock.pauseAt(Date.now() + 60000);
    for (let i = 0; i < 20; i++) await plus.click();
    await page.clock.runFor(4900);
    await auRepos(page);
    assert.equal(envois.length, 0);
    await page.clock.runFor(200);
    await attendreEnvois(envois, 1);
    await page.clock.resume();
    let row = await distant(page);
    assert.equal(eau(row.data), 20);
    assert.equal(row.appareil, 'navigateur');
    assert.equal(row.version, 3, 'composed by the backend from the pieces');
    assert.ok(envois.every((x) => Buffer.byteLength(x) < 200), 'nothing of the record in the request');

    await page.clock.fastForward(60000);
    await plus.click();
    await page.clock.fastForward(10000);
    await auRepos(page);
    assert.equal(envois.length, 1, 'a change a minute after a send schedules nothing');
    await page.clock.fastForward(3 * 3600000);
    await page.getByRole('button', { name: 'Café : un de plus' }).click();
    await page.clock.fastForward(10000);
    await auRepos(page);
    assert.equal(envois.length, 1, 'nor a change hours later: a snapshot a day');
    await page.clock.fastForward(24 * 3600000);
    await plus.click();
    await page.clock.fastForward(5000);
    await attendreEnvois(envois, 2);
    row = await distant(page);
    assert.equal(eau(row.data), 22);
  });

  test('a second, empty machine receives the record by signing in; the snapshot restore asks, and downloads first', async () => {
    A2 = await ouvrir();
    const { page } = A2;
    const dlg = await seConnecter(page, banc.backend, MAIL);
    await dlg.locator('#aFermer').click();
    // The account's record arrives through the synchronisation, without a question.
    await page.waitForFunction(() => /22/.test(document.querySelector('#dTrackers .trk[data-id="eau"]')?.textContent || ''));
    assert.equal(eau(await storedRecord(page)), 22);

    /** @type {string[]} */
    const questions = [];
    let telechargements = 0;
    page.on('download', () => { telechargements += 1; });
    page.once('dialog', (d) => { questions.push(d.message()); d.dismiss(); });
    const recuperer = () => page.evaluate(async () => (await import('/app/sync.js')).recuperer());
    await page.evaluate(async () => {
      const s = await import('/app/store.js');
      s.db.journal['2026-01-02'] = '<p>écrit ici seulement</p>';
      s.changed();
      await s.enregistrer();
    });
    assert.deepEqual(await recuperer(), { ok: false, raison: 'annulé' });
    assert.equal(telechargements, 0);
    assert.equal((await storedRecord(page)).journal['2026-01-02'], '<p>écrit ici seulement</p>', 'a declined restore changes nothing');
    const lignes = questions[0].split('\n');
    assert.equal(lignes.length, 6);
    assert.equal(lignes[0], 'Remplacer tes données locales par la sauvegarde de la base ?');
    assert.match(lignes[2], /^ {2}En base {2}: \d+ ko · \d\d\/\d\d\/\d{4} \d\d:\d\d:\d\d · depuis « navigateur »$/);
    assert.match(lignes[3], /^ {2}En local : \d+ ko$/);
    assert.equal(lignes[5], 'Un export JSON de l\'état actuel va être téléchargé d\'abord, par sécurité.');

    const avant = await storedRecord(page);
    page.once('dialog', (d) => d.accept());
    const [telechargement, r] = await Promise.all([page.waitForEvent('download'), recuperer()]);
    assert.deepEqual(r, { ok: true });
    assert.match(telechargement.suggestedFilename(), /^agenda-\d{4}-\d\d-\d\d\.json$/);
    const exporte = JSON.parse(readFileSync(await telechargement.path(), 'utf8'));
    assert.deepEqual(exporte, avant, 'the export holds the state that was replaced');
    assert.equal(await toast(page), 'Données récupérées depuis la base');
    assert.equal(eau(await storedRecord(page)), 22);
    await page.waitForFunction(() => /22/.test(document.querySelector('#dTrackers .trk[data-id="eau"]')?.textContent || ''));
    await screenshot(page, 'sauvegarde-recuperee');
  });

  test('hiding the page asks for the day\'s snapshot at once when none went that day: a request of a few bytes, whatever the record', async () => {
    const { page, envois } = A;
    await page.clock.fastForward(25 * 3600000);
    const n = envois.length;
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.db.journal['2026-01-15'] = `<p>${'é'.repeat(50000)}</p>`;
      store.changed();
      await (await import('/app/compte/echanges.js')).synchroniser();
    });
    await cacher(page);
    await attendreEnvois(envois, n + 1);
    assert.ok(Buffer.byteLength(envois[n]) < 200);
    const row = await distant(page);
    assert.equal(row.data.journal['2026-01-15'].length, 50007);
  });

  test('the backend stopped: the send on request says why, nothing is lost, and it goes again once back', async () => {
    const { page } = A;
    await banc.backend.stopDatabase();
    try {
      const r = await page.evaluate(async () => (await import('/app/sync.js')).envoyer());
      assert.equal(r.ok, false);
      assert.ok(r.raison.length > 0);
      assert.equal(await toast(page), `Sauvegarde impossible · ${r.raison}`);
      await page.getByRole('button', { name: 'Eau : un de plus' }).click();
      assert.equal(eau(await storedRecord(page)), 23, 'the change stays on the machine');
      assert.equal(await distant(page), null, 'a read error reads as no snapshot');
      await screenshot(page, 'sauvegarde-panne');
    } finally {
      await banc.backend.startDatabase();
    }
    const r = await page.evaluate(async () => (await import('/app/sync.js')).envoyer());
    assert.equal(r.ok, true);
    assert.match(await toast(page), /^Sauvegardé dans la base$/);
    assert.equal(eau((await distant(page)).data), 23);
  });

  test('settings restored from the backup, then a theme change after the page was hidden, reaches the backend', async () => {
    const { page } = A;
    if (await page.evaluate(() => document.documentElement.dataset.theme) !== 'light') await page.click('#theme');
    assert.equal(await page.evaluate(async () => (await import('/app/compte/echanges.js')).synchroniser()), true);
    await page.click('#settings');
    await page.waitForFunction(() => /^Dernière sauvegarde : /.test(document.querySelector('#sSyncEtat')?.textContent || ''));
    assert.match(await page.locator('#sSyncEtat').innerText(), /depuis « navigateur »\.\nLocal actuel : \d+ ko sur « navigateur »\.$/);
    // Once the backend has composed the snapshot (the toast of an earlier send may still show).
    await Promise.all([page.waitForResponse((r) => estEnvoi(r.request())), page.click('#sEnvoyer')]);
    await page.waitForFunction(() => /^Sauvegardé dans la base$/.test(document.getElementById('toast').textContent));
    assert.equal((await distant(page)).data.settings.theme, 'light');

    const B = await ouvrir();
    await seConnecter(B.page, banc.backend, MAIL);
    await B.page.keyboard.press('Escape');
    await B.page.waitForFunction(() => !document.querySelector('dialog'));
    // The settings came with the synchronisation; changed here since, then restored
    // from the snapshot on request.
    await B.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await B.page.click('#theme');
    assert.equal(await B.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await B.page.click('#settings');
    B.page.once('dialog', (d) => d.accept());
    const [telechargement] = await Promise.all([B.page.waitForEvent('download'), B.page.click('#sRecuperer')]);
    assert.match(telechargement.suggestedFilename(), /^agenda-\d{4}-\d\d-\d\d\.json$/);
    await B.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(eau(await storedRecord(B.page)), 23);
    await B.page.waitForFunction(() => /^Dernière sauvegarde : /.test(document.querySelector('#sSyncEtat')?.textContent || ''));
    await screenshot(B.page, 'reglages-restauration');
    await B.page.keyboard.press('Escape');
    await B.page.waitForFunction(() => !document.querySelector('dialog'));

    // Hidden (its window minimised), then used again without a second notice.
    const n = B.envois.length;
    await cacher(B.page);
    await attendreEnvois(B.envois, n + 1);
    await B.page.click('#theme');
    assert.equal(await B.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await B.page.click('#settings');
    await Promise.all([B.page.waitForResponse((r) => estEnvoi(r.request())), B.page.click('#sEnvoyer')]);
    await B.page.waitForFunction(() => /^Sauvegardé dans la base$/.test(document.getElementById('toast').textContent));
    const row = await distant(B.page);
    assert.equal(row.data.settings.theme, 'dark');
    assert.equal(eau(row.data), 23);
    assert.equal((await storedRecord(B.page)).settings.theme, 'dark');
    await recharger(B.page);
    assert.equal(await B.page.evaluate(() => document.documentElement.dataset.theme), 'dark', 'kept on this machine too');
    await B.context.close();
  });
});

describe('a session that can no longer be renewed', () => {
  /**
   * What another device does with this page's session, straight at the backend.
   * @param {string} chemin @param {Record<string, string>} [entetes] @param {object} [corps]
   */
  const ailleurs = (chemin, entetes = {}, corps = undefined) => fetch(banc.backend.url + chemin, {
    method: 'POST',
    headers: { apikey: banc.backend.anonKey, 'Content-Type': 'application/json', ...entetes },
    body: corps === undefined ? undefined : JSON.stringify(corps),
  }).then((r) => assert.ok(r.ok, `${chemin} ${r.status}`));

  const cas = [
    {
      quoi: 'its refresh token spent on another device',
      email: 'gamma@exemple.fr',
      code: 'refresh_token_already_used',
      /** @param {any} s */
      dehors: (s) => ailleurs('/auth/v1/token?grant_type=refresh_token', {}, { refresh_token: s.refresh_token }),
    },
    {
      quoi: 'signed out on another device',
      email: 'delta@exemple.fr',
      code: 'session_not_found',
      /** @param {any} s */
      dehors: (s) => ailleurs('/auth/v1/logout', { Authorization: `Bearer ${s.access_token}` }),
    },
  ];
  for (const c of cas) {
    test(`${c.quoi}: signed out once in French, nothing lost, no backup and no request afterwards`, async () => {
      const { page, envois, context, errors } = await ouvrir();
      /** @type {string[]} */
      const demandes = [];
      page.on('request', (r) => { if (r.url().startsWith(banc.backend.url)) demandes.push(`${r.method()} ${r.url().slice(banc.backend.url.length)}`); });
      /** @type {Promise<any>[]} */
      const renouvellements = [];
      page.on('response', (r) => { if (r.url().includes('grant_type=refresh_token')) renouvellements.push(r.json()); });
      // Every toast the page shows, in order.
      await page.evaluate(() => {
        const el = document.getElementById('toast');
        // @ts-ignore
        window.__toasts = [];
        // @ts-ignore
        new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach((n) => window.__toasts.push(n.textContent)))).observe(el, { childList: true });
      });
      const plus = page.getByRole('button', { name: 'Eau : un de plus' });
      const dlg = await seConnecter(page, banc.backend, c.email, await banc.backend.createInvitation());
      await dlg.locator('#aFermer').click();
      await plus.click();
      await page.clock.fastForward(5000);
      await attendreEnvois(envois, 1);

      await c.dehors(await page.evaluate(() => JSON.parse(localStorage.getItem('kavelo.session'))));
      // Later in the hour, changes: the synchronisation's minute, or the changes
      // themselves, need a renewed token first.
      const n = demandes.length;
      await page.clock.fastForward(3540_000);
      await plus.click();
      await plus.click();
      await page.clock.fastForward(5000);
      await page.waitForFunction(() => localStorage.getItem('kavelo.session') === null);
      // More changes, the quiet period over, the window hidden: nothing may go out.
      await plus.click();
      await page.clock.fastForward(400_000);
      await cacher(page);
      await page.clock.fastForward(10_000);
      await auRepos(page);

      const apres = demandes.slice(n);
      const renouvellement = apres.indexOf('POST /auth/v1/token?grant_type=refresh_token');
      assert.ok(renouvellement >= 0, 'a renewal was asked for');
      assert.deepEqual(apres.slice(renouvellement), ['POST /auth/v1/token?grant_type=refresh_token'], 'one renewal, then silence');
      assert.equal((await Promise.all(renouvellements))[0].error_code, c.code);
      assert.equal(envois.length, 1, 'no backup after the refusal');
      // @ts-ignore
      assert.deepEqual(await page.evaluate(() => window.__toasts), [
        'Ta session a pris fin : reconnecte-toi depuis ton profil pour reprendre la sauvegarde. Tes données restent sur cet appareil.',
      ]);
      assert.equal(await page.evaluate(() => localStorage.getItem('kavelo.session')), null);
      assert.equal(eau(await storedRecord(page)), 4, 'every change stays on this machine');
      const compte = await ouvrirCompte(page);
      assert.equal(await compte.locator('#aTitre').textContent(), 'Se connecter');
      await compte.locator('#aFermer').click();

      // Signed in again, the backup starts again (the minute between two codes has
      // passed), with the next day's snapshot.
      banc.backend.sql(`update auth.otp_codes set created_at = created_at - interval '2 minutes' where email = '${c.email}'`);
      await (await seConnecter(page, banc.backend, c.email)).locator('#aFermer').click();
      await page.clock.fastForward(24 * 3600000);
      await plus.click();
      await page.clock.fastForward(5000);
      await attendreEnvois(envois, 2);
      assert.equal(eau((await distant(page)).data), 5);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
