// End-to-end encryption in chromium against the local backend: a phrase set in the
// account dialog, what the database then holds (read as its owner, with psql), a
// second device with a wrong phrase and then the right one, a piece altered or moved
// in the database, and the phrase changed while the other device was offline.
// The tests run in order and share the devices.

import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, storedRecord, screenshot, attendreQue } from './harness.js';
import { avecBackend, seConnecter, ouvrirCompte, echanger, modifier, titres, ecouterToasts, toasts } from './en-ligne.js';

const banc = avecBackend();

/** @type {Awaited<ReturnType<typeof openApp>>} */
let A;
/** @type {Awaited<ReturnType<typeof openApp>>} */
let B;
let compte = '';

after(async () => {
  await A?.context.close();
  await B?.context.close();
});

const PHRASE = 'lune rousse sur le canal';
const NOUVELLE = 'marée basse à Quillane';
const AUJOURDHUI = new Date().toISOString().slice(0, 10);
const MOIS = AUJOURDHUI.slice(0, 7);
/** What only the person may read, in the record. */
const SECRETS = ['Rendez-vous confidentiel', 'Journal intime du jour', '73.4'];

/** The account's rows as the database's owner reads them. */
const lignes = () => banc.backend.sql(`select coalesce(string_agg(data::text, E'\\n'), '') from (select data from public.pieces where user_id = '${compte}' union all select data from public.snapshots where user_id = '${compte}') x`);

/** @param {import('playwright-core').Page} page @param {string} phrase @param {string} bouton */
async function poserDansLeDialogue(page, phrase, bouton) {
  const dlg = await ouvrirCompte(page);
  await dlg.locator('#aPhraseNouv').fill(phrase);
  await dlg.locator('#aPhraseConf').fill(phrase);
  await dlg.getByRole('button', { name: bouton }).click();
  await page.waitForFunction(() => /^(Chiffrement activé|Phrase secrète changée) · tout ce que garde le compte est chiffré/.test(document.getElementById('toast')?.textContent || ''), null, { timeout: 60000 });
  return dlg;
}

describe('a journal only its writer can read', () => {
  test('a phrase set in the account dialog: nothing of the record is readable in the database any more', async () => {
    A = await openApp(banc.browser, banc.site.origin);
    await modifier(A.page, `s.db.blocks.push({ id: 'r1', date: a, start: 600, end: 660, catId: 'travail', title: 'Rendez-vous confidentiel', done: false });
      s.db.journal[a] = '<p>Journal intime du jour</p>';
      s.db.tlog[a] = { ...(s.db.tlog[a] || {}), poids: 73.4 };`, AUJOURDHUI);
    await seConnecter(A.page, banc.backend, 'secret@exemple.fr', await banc.backend.createInvitation());
    await A.page.keyboard.press('Escape');
    compte = await A.page.evaluate(async () => (await import('/app/supa.js')).monId() || '');
    assert.equal(await echanger(A.page), true);
    assert.ok(SECRETS.every((x) => lignes().includes(x)), 'in the clear before the phrase');

    // The dialog says what a lost phrase means before anything is set.
    const dlg = await ouvrirCompte(A.page);
    await dlg.locator('#aPhraseNouv').waitFor();
    assert.match(await dlg.locator('#aPhrase').textContent() || '', /Personne ne peut récupérer ces données sans elle, pas même toi si tu l’oublies ; ton relevé local, lui, reste à toi/);
    await dlg.locator('#aPhraseNouv').fill(PHRASE);
    await dlg.locator('#aPhraseConf').fill('autre chose encore');
    await dlg.getByRole('button', { name: 'Chiffrer avec cette phrase' }).click();
    assert.equal(await dlg.locator('#aPhraseErr').textContent(), 'Les deux phrases diffèrent.');
    await A.page.keyboard.press('Escape');
    await poserDansLeDialogue(A.page, PHRASE, 'Chiffrer avec cette phrase');
    await A.page.locator('#aPhrase', { hasText: 'Tout ce qui part de tes appareils est chiffré' }).waitFor();
    await screenshot(A.page, 'chiffrement-actif');
    await A.page.keyboard.press('Escape');
    const r = await A.page.evaluate(async () => (await import('/app/sync.js')).envoyer({ silencieux: true }));
    assert.equal(r.ok, true);

    assert.ok(await A.page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/app/compte/chiffre-travail.js'))),
      'the pieces were encrypted in the worker');
    const tout = lignes();
    for (const x of SECRETS) assert.ok(!tout.includes(x), `"${x}" is nowhere in the database`);
    assert.equal(banc.backend.sql(`select count(*) from public.pieces where user_id = '${compte}' and not (data ? 'c')`), '0', 'every piece is an envelope');
    assert.equal(banc.backend.sql(`select count(*) from public.snapshots where user_id = '${compte}' and data ? 'c'`), '1', 'and so is the snapshot');
    assert.equal(banc.backend.sql(`select count(*) from public.phrases where user_id = '${compte}'`), '1');
    assert.doesNotMatch(banc.backend.sql(`select row_to_json(p)::text from public.phrases p where user_id = '${compte}'`), /lune|rousse/, 'the phrase itself never leaves');
    // Still the same record here.
    assert.equal((await titres(A.page)).r1, 'Rendez-vous confidentiel');
  });

  test('a second device: a wrong phrase changes nothing; the right one converges', async () => {
    B = await openApp(banc.browser, banc.site.origin);
    await modifier(B.page, `s.db.blocks.push({ id: 'b1', date: a, start: 800, end: 860, catId: 'travail', title: 'Sur B', done: false });`, AUJOURDHUI);
    await ecouterToasts(B.page);
    const session = await A.page.evaluate(() => localStorage.getItem('kavelo.session'));
    await B.page.evaluate(async (s) => {
      localStorage.setItem('kavelo.session', /** @type {string} */ (s));
      (await import('/app/supa.js')).relireSession();
    }, session);
    const avant = banc.backend.sql(`select string_agg(cle || ':' || curseur, ',' order by cle) from public.pieces where user_id = '${compte}'`);
    assert.equal(await echanger(B.page), false, 'nothing exchanged without the phrase');
    assert.ok((await toasts(B.page)).includes('Ce compte est chiffré : saisis ta phrase secrète dans ton compte pour synchroniser cet appareil. Rien n’est envoyé d’ici là.'));
    const dlg = await ouvrirCompte(B.page);
    await dlg.locator('#aPhraseSaisie').fill('pas la bonne phrase');
    await dlg.getByRole('button', { name: 'Déverrouiller' }).click();
    await B.page.waitForFunction(() => document.querySelector('#aPhraseErr')?.textContent === 'Phrase secrète incorrecte : rien n’a été modifié, ni ici ni sur le compte.', null, { timeout: 60000 });
    await screenshot(B.page, 'chiffrement-phrase-fausse');
    assert.deepEqual(Object.keys(await titres(B.page)), ['b1'], 'nothing changed here');
    assert.equal(banc.backend.sql(`select string_agg(cle || ':' || curseur, ',' order by cle) from public.pieces where user_id = '${compte}'`), avant, 'nor on the account');

    await dlg.locator('#aPhraseSaisie').fill(PHRASE);
    await dlg.getByRole('button', { name: 'Déverrouiller' }).click();
    await B.page.waitForFunction(() => /^Phrase secrète acceptée/.test(document.getElementById('toast')?.textContent || ''), null, { timeout: 60000 });
    await B.page.keyboard.press('Escape');
    await echanger(A.page);
    for (const d of [A, B]) assert.deepEqual(await titres(d.page), { r1: 'Rendez-vous confidentiel', b1: 'Sur B' });
    assert.ok(!lignes().includes('Sur B'), 'what B sent is encrypted too');
    // The key is kept, not the phrase: a reload needs no phrase.
    await B.page.reload();
    await B.page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    assert.equal(await echanger(B.page), true);
    const garde = await B.page.evaluate(() => JSON.stringify(localStorage) + document.cookie);
    assert.ok(!garde.includes('lune rousse'), 'the phrase is kept nowhere');
  });

  test('a piece altered or moved in the database is refused and told, not applied', async () => {
    await ecouterToasts(B.page);
    // Altered: one character of the ciphertext changed.
    banc.backend.sql(`update public.pieces set data = jsonb_set(data, '{c}', to_jsonb(overlay(data->>'c' placing (case when substr(data->>'c', 20, 1) = 'A' then 'B' else 'A' end) from 20 for 1))), appareil = 'ailleurs' where user_id = '${compte}' and cle = 'blocks:${MOIS}'`);
    assert.equal(await echanger(B.page), true);
    assert.deepEqual(await titres(B.page), { r1: 'Rendez-vous confidentiel', b1: 'Sur B' }, 'the altered month is not applied');
    // Moved: the settings' envelope put in the HUD's row.
    banc.backend.sql(`update public.pieces p set data = (select data from public.pieces where user_id = '${compte}' and cle = 'champ:settings'), appareil = 'ailleurs' where user_id = '${compte}' and cle = 'champ:hud'`);
    const hud = await B.page.evaluate(async () => JSON.stringify((await import('/app/store.js')).db.hud));
    assert.equal(await echanger(B.page), true);
    assert.equal(await B.page.evaluate(async () => JSON.stringify((await import('/app/store.js')).db.hud)), hud, 'the moved piece is not applied');
    const dits = (await toasts(B.page)).filter((/** @type {string} */ t) => /refusée/.test(t));
    assert.equal(dits.length, 2);
    assert.equal(dits[0], 'Une pièce reçue du compte est illisible ou a été modifiée hors de tes appareils : elle est refusée, rien n’est changé ici.');
    // The next change of the month on a device puts the row right again.
    await modifier(A.page, 's.db.blocks.find((b) => b.id === "r1").done = true');
    await echanger(A.page);
    await echanger(B.page);
    assert.equal(await B.page.evaluate(async () => (await import('/app/store.js')).db.blocks.find((b) => b.id === 'r1')?.done), true);
  });

  test('the phrase changed while the other device was offline: it is asked for, then everything converges', async () => {
    await B.context.setOffline(true);
    await modifier(B.page, 's.db.blocks.find((b) => b.id === "b1").title = "Sur B, hors ligne"');
    await poserDansLeDialogue(A.page, NOUVELLE, 'Changer de phrase secrète');
    await A.page.keyboard.press('Escape');
    await modifier(A.page, `s.db.blocks.push({ id: 'a2', date: a, start: 900, end: 960, catId: 'travail', title: 'Après le changement', done: false });`, AUJOURDHUI);
    assert.equal(await echanger(A.page), true);
    assert.equal(banc.backend.sql(`select count(*) from public.pieces where user_id = '${compte}' and (data->>'g')::int <> 2`), '0',
      `every piece encrypted again with the new phrase: ${banc.backend.sql(`select string_agg(cle || ' ' || appareil || ' ' || (data->>'g'), ', ') from public.pieces where user_id = '${compte}' and (data->>'g')::int <> 2`)} ${JSON.stringify(await A.page.evaluate(async () => (await import('/app/compte/echanges.js')).compteurs))}`);

    await B.context.setOffline(false);
    await ecouterToasts(B.page);
    assert.equal(await echanger(B.page), false, 'asked for the new phrase, nothing sent');
    assert.equal((await storedRecord(B.page)).blocks.find((/** @type {any} */ b) => b.id === 'b1').title, 'Sur B, hors ligne', 'the offline edit is kept');
    const dlg = await ouvrirCompte(B.page);
    await dlg.locator('#aPhraseSaisie').fill(PHRASE);
    await dlg.getByRole('button', { name: 'Déverrouiller' }).click();
    await B.page.waitForFunction(() => /incorrecte/.test(document.querySelector('#aPhraseErr')?.textContent || ''), null, { timeout: 60000 });
    await dlg.locator('#aPhraseSaisie').fill(NOUVELLE);
    await dlg.getByRole('button', { name: 'Déverrouiller' }).click();
    await B.page.waitForFunction(() => /^Phrase secrète acceptée/.test(document.getElementById('toast')?.textContent || ''), null, { timeout: 60000 });
    await echanger(A.page);
    const attendu = { r1: 'Rendez-vous confidentiel', b1: 'Sur B, hors ligne', a2: 'Après le changement' };
    for (const d of [A, B]) assert.deepEqual(await titres(d.page), attendu);
    assert.ok(!lignes().includes('hors ligne'));
  });

  test('a phrase changed while an exchange of the device is under way: every piece is encrypted again all the same', async () => {
    const { page } = A;
    const generation = Number(banc.backend.sql(`select generation from public.phrases where user_id = '${compte}'`));
    /**
     * Holds the requests of a kind until told to let them go.
     * @param {string} motif @param {(q: import('playwright-core').Request) => boolean} quelles
     */
    const retenir = async (motif, quelles) => {
      /** @type {() => void} */ let vue = () => {};
      /** @type {() => void} */ let lacher = () => {};
      const arrivee = new Promise((r) => { vue = () => r(undefined); });
      const lachee = new Promise((r) => { lacher = () => r(undefined); });
      await page.route(motif, async (route) => {
        if (!quelles(route.request())) return route.continue();
        vue();
        await lachee;
        return route.continue();
      });
      return { arrivee, lacher };
    };
    // The new phrase's row is on its way...
    const ligne = await retenir('**/rest/v1/phrases?*', (q) => q.method() === 'PATCH');
    await page.evaluate((p) => { /** @type {any} */ (window).__pose = import('/app/compte/echanges.js').then((s) => s.poserPhrase(p)); }, 'troisième lune sur le port');
    await ligne.arrivee;
    // ...when an exchange of the device begins (its minute, a change), slow to be answered.
    const lecture = await retenir('**/rest/v1/pieces?*', (q) => q.method() === 'GET');
    await page.evaluate(() => { /** @type {any} */ (window).__echange = import('/app/compte/echanges.js').then((s) => s.synchroniser()); });
    await lecture.arrivee;
    ligne.lacher();
    // The new key kept on the device: the change goes on from there, the exchange still waiting.
    await attendreQue(page, ([id, g]) => new Promise((ok) => {
      const o = indexedDB.open('kavelo-cles');
      o.onsuccess = () => {
        const r = o.result.transaction('cles').objectStore('cles').get(id);
        r.onsuccess = () => { ok(r.result?.generation === g); o.result.close(); };
        r.onerror = () => ok(false);
      };
      o.onerror = () => ok(false);
    }), [compte, generation + 1]);
    lecture.lacher();
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__pose), true);
    await page.evaluate(() => /** @type {any} */ (window).__echange);
    await page.unrouteAll();
    assert.equal(banc.backend.sql(`select count(*) from public.pieces where user_id = '${compte}' and (data->>'g')::int <> ${generation + 1}`), '0',
      `pieces left with the former phrase: ${banc.backend.sql(`select string_agg(cle, ', ') from public.pieces where user_id = '${compte}' and (data->>'g')::int <> ${generation + 1}`)}`);
  });
});
