// Accounts and friends in chromium against the local backend on a throwaway database:
// A joins on a first invitation and invites B; C, a stranger, reaches A by exact name.
// The tests run in order and share the three people's pages.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, storedRecord, screenshot } from './harness.js';
import { avecBackend, ouvrirCompte, seConnecter, nommer, boite, toast, ecouterToasts } from './en-ligne.js';

const banc = avecBackend();
/** @type {Record<string, Awaited<ReturnType<typeof openApp>>>} */
const gens = {};

/** @param {string} qui @param {string} [path] */
async function ouvrir(qui, path = '/') {
  gens[qui] = await openApp(banc.browser, banc.site.origin, { path });
  await ecouterToasts(gens[qui].page);
  return gens[qui];
}

/**
 * Waits for a toast among those shown since the last one waited for: another
 * (the synchronisation's) may follow it at once. Tells what came instead.
 * @param {import('playwright-core').Page} page @param {string} texte
 */
async function attendreToast(page, texte) {
  const vu = (t) => {
    const liste = /** @type {any} */ (window).__toasts;
    if (!liste) return document.querySelector('#toast')?.textContent === t;
    const i = liste.indexOf(t);
    if (i >= 0) liste.splice(0, i + 1);
    return i >= 0;
  };
  const fin = Date.now() + 30000;
  while (!(await page.evaluate(vu, texte))) {
    if (Date.now() > fin) {
      const vus = await page.evaluate(() => /** @type {any} */ (window).__toasts ?? [document.querySelector('#toast')?.textContent]);
      assert.fail(`"${texte}" never shown; shown instead: ${JSON.stringify(vus)}`);
    }
    await new Promise((r) => { setTimeout(r, 50); });
  }
}

/** The friends view as text, card by card. @param {import('playwright-core').Page} page */
const cartes = (page) => page.locator('#amisList .card').evaluateAll((cs) => cs.map((c) => /** @type {HTMLElement} */ (c).innerText.replace(/\s+/g, ' ').trim()));

/** Opens the friends view and waits for its list to be loaded. @param {import('playwright-core').Page} page */
async function vueAmis(page) {
  await page.getByRole('button', { name: 'Amis', exact: true }).click();
  await page.waitForFunction(() => {
    const t = document.querySelector('#amisList')?.textContent || '';
    return t !== '' && !t.includes('Chargement…');
  });
}

/** @param {import('playwright-core').Page} page @param {string} nom */
async function demander(page, nom) {
  await page.locator('#amiNom').fill(nom);
  await page.locator('#amiChercher').click();
}

describe('two people, an invitation, a stranger', () => {
  let codeA = '';

  test('A joins on a first invitation, takes a name and makes a code for someone else', async () => {
    const { page, errors } = await ouvrir('A');
    const dlg = await seConnecter(page, banc.backend, 'alpha@exemple.fr', await banc.backend.createInvitation());
    assert.match(await dlg.locator('#aEtat').innerText(), /Connecté en tant que alpha@exemple\.fr\./);
    assert.equal(await dlg.locator('#aSortir').isVisible(), true);
    assert.equal(await dlg.locator('#aValider').isVisible(), false);
    await page.waitForFunction(() => document.querySelector('#aCodes')?.textContent !== '');
    assert.equal(await dlg.locator('#aCodes').innerText(), 'Aucun code pour l\'instant.');

    for (const mauvais of ['a', 'x'.repeat(25), 'al pha']) {
      await dlg.locator('#aNom').fill(mauvais);
      await dlg.locator('#aSauver').click();
      assert.equal(await toast(page), '2 à 24 caractères, lettres minuscules, chiffres, tiret ou souligné');
    }
    await nommer(page, dlg, '  Alpha ');
    assert.equal((await storedRecord(page)).profile.username, 'alpha', 'stored in lower case, locally too');
    assert.equal(await dlg.locator('#aNom').inputValue(), 'alpha');

    await dlg.locator('#aInviter').click();
    await page.waitForFunction(() => /^Code créé · \S+$/.test(document.querySelector('#toast').textContent));
    codeA = (await toast(page)).replace('Code créé · ', '');
    const ligne = dlg.locator('#aCodes .a-code-l');
    assert.equal(await ligne.count(), 1);
    assert.equal(await ligne.locator('input').inputValue(), codeA);
    assert.equal(await ligne.locator('.hint').textContent(), 'disponible');
    await ligne.locator('input').click();
    assert.equal(await page.evaluate(() => String(getSelection()) || (() => {
      const i = /** @type {HTMLInputElement} */ (document.activeElement);
      return i.value.slice(i.selectionStart, i.selectionEnd);
    })()), codeA, 'a click selects the whole code');
    await screenshot(page, 'compte-connecte');
    await dlg.locator('#aFermer').click();
    assert.deepEqual(errors, []);
  });

  test('B is stopped before any e-mail on a wrong invitation, then joins on A\'s code', async () => {
    const { page } = await ouvrir('B');
    let dlg = await ouvrirCompte(page);
    await dlg.locator('#aMail').fill('bravo@exemple.fr');
    await dlg.locator('#aInvite').fill('PAS-UN-CODE');
    const avant = boite(banc.backend.outbox);
    await dlg.locator('#aValider').click();
    await page.waitForFunction(() => document.querySelector('#aErreur').textContent === 'Ce code d\'invitation est inconnu, déjà utilisé ou expiré.');
    const apres = Date.now() - 1;
    assert.deepEqual([...boite(banc.backend.outbox)].filter((f) => !avant.has(f)), [], 'no e-mail for a refused invitation');

    await dlg.locator('#aInvite').fill(codeA);
    await dlg.locator('#aValider').click();
    await dlg.locator('#aCode').waitFor({ state: 'visible' });
    assert.equal(await dlg.locator('#aTitre').textContent(), 'Ton code');
    assert.equal(await dlg.locator('#aValider').textContent(), 'Entrer');
    assert.equal(await dlg.locator('#aBascule').innerText(), 'Code envoyé à bravo@exemple.fr. Il expire en une heure. Changer d\'adresse');
    await page.waitForFunction(() => document.activeElement?.id === 'aCode');
    const code = await banc.backend.readCode('bravo@exemple.fr', { after: apres });

    await page.keyboard.type(code.slice(0, 5));
    await page.keyboard.press('Enter');
    assert.equal(await dlg.locator('#aErreur').textContent(), 'Le code fait six chiffres.');
    const faux = code === '000000' ? '111111' : '000000';
    await dlg.locator('#aCode').fill(faux);
    await dlg.locator('#aValider').click();
    await page.waitForFunction(() => !['Vérification…', 'Le code fait six chiffres.'].includes(document.querySelector('#aErreur').textContent));
    assert.match(await dlg.locator('#aErreur').textContent(), /^(Code incorrect\. Vérifie les six chiffres\.|Ce code a expiré\. Redemandes-en un\.)$/);
    assert.equal(await dlg.locator('#aTitre').textContent(), 'Ton code');

    // Closing to read the e-mail and coming back finds the code step again.
    await dlg.locator('#aFermer').click();
    dlg = await ouvrirCompte(page);
    assert.equal(await dlg.locator('#aTitre').textContent(), 'Ton code');
    assert.match(await dlg.locator('#aBascule').innerText(), /^Code envoyé à bravo@exemple\.fr\./);
    await dlg.locator('#aCode').fill(code);
    await dlg.locator('#aCode').press('Enter');
    await page.waitForFunction(() => document.querySelector('#aTitre').textContent === 'Ton compte');
    await dlg.locator('#aNom').waitFor();
    await nommer(page, dlg, 'bravo');
    await dlg.locator('#aFermer').click();
  });

  test('inviter and invitee are friends at once; the code shows as used', async () => {
    const B = gens.B.page;
    await vueAmis(B);
    assert.deepEqual(await cartes(B), ['Amis · 1 AL alpha Absent ×']);
    assert.equal(await B.locator('.ami .ami-dot').getAttribute('title'), 'Absent');

    const A = gens.A.page;
    await vueAmis(A);
    assert.deepEqual(await cartes(A), ['Amis · 1 BR bravo Absent ×']);
    const dlg = await ouvrirCompte(A);
    await A.waitForFunction(() => document.querySelector('#aCodes .a-code-l'));
    assert.equal(await dlg.locator('#aCodes .a-code-l .hint').textContent(), 'utilisé');
    await dlg.locator('#aFermer').click();
  });

  test('a stranger reaches A only by the exact name, and A answers', async () => {
    const { page: C } = await ouvrir('C', '/?v=amis');
    const dlg = await seConnecter(C, banc.backend, 'charlie@exemple.fr', await banc.backend.createInvitation());
    await nommer(C, dlg, 'charlie');
    await dlg.locator('#aFermer').click();
    await C.waitForFunction(() => document.querySelector('#amisList .card'));
    await vueAmis(C);
    assert.deepEqual(await cartes(C), ['Amis · 0 Personne encore. Celui qui utilise ton code d\'invitation devient automatiquement ton ami · pour les autres, cherche-les par leur nom d\'utilisateur ci-dessus.']);

    const cas = [
      ['alph', 'Aucun compte à ce nom.', 'alph'],
      ['bravo-inconnu', 'Aucun compte à ce nom.', 'bravo-inconnu'],
      ['Charlie', 'C\'est toi.', 'Charlie'],
      ['  ALPHA ', 'Demande envoyée.', ''],
      ['alpha', 'Demande déjà envoyée, en attente de réponse.', 'alpha'],
    ];
    for (const [nom, message, reste] of cas) {
      await demander(C, nom);
      await attendreToast(C, message);
      assert.equal(await C.locator('#amiNom').inputValue(), reste, nom);
      await C.evaluate(() => { document.querySelector('#toast').textContent = ''; });
    }
    await C.waitForFunction(() => document.querySelector('#amisList').textContent.includes('Demandes envoyées'));
    assert.deepEqual(await cartes(C), [
      'Amis · 0 Personne encore. Celui qui utilise ton code d\'invitation devient automatiquement ton ami · pour les autres, cherche-les par leur nom d\'utilisateur ci-dessus.',
      'Demandes envoyées · 1 AL alpha demande en attente ×',
    ]);

    const A = gens.A.page;
    await A.reload();
    await A.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    await ecouterToasts(A);
    await vueAmis(A);
    assert.deepEqual(await cartes(A), ['Demandes reçues · 1 CH charlie t\'a envoyé une demande Accepter Refuser', 'Amis · 1 BR bravo Absent ×']);
    await screenshot(A, 'amis-demande-recue');
    await A.getByRole('button', { name: 'Accepter' }).click();
    await attendreToast(A, 'Demande acceptée');
    await A.waitForFunction(() => document.querySelector('#amisList').textContent.includes('Amis · 2'));
    assert.deepEqual(await cartes(A), ['Amis · 2 BR bravo Absent × CH charlie Absent ×']);

    // Removing asks first; a refusal keeps the friend.
    const retirer = A.locator('.ami', { hasText: 'charlie' }).getByRole('button', { name: 'Retirer' });
    A.once('dialog', (d) => d.dismiss());
    await retirer.click();
    assert.match((await cartes(A))[0], /^Amis · 2/);
    /** @type {string[]} */
    const questions = [];
    A.once('dialog', (d) => { questions.push(d.message()); d.accept(); });
    await retirer.click();
    await attendreToast(A, 'Retiré');
    await A.waitForFunction(() => document.querySelector('#amisList').textContent.includes('Amis · 1'));
    assert.deepEqual(questions, ['Retirer cette personne de tes amis ?']);
    assert.deepEqual(await cartes(A), ['Amis · 1 BR bravo Absent ×']);
  });

  test('a declared status is seen by the friend', async () => {
    const B = gens.B.page;
    await B.locator('#monStatut [data-e="concentre"]').click();
    await B.waitForFunction(() => document.querySelector('#monStatut .on')?.getAttribute('data-e') === 'concentre');
    assert.equal((await storedRecord(B)).profile.presence, 'concentre');

    const A = gens.A.page;
    await A.reload();
    await A.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    await ecouterToasts(A);
    await vueAmis(A);
    assert.deepEqual(await cartes(A), ['Amis · 1 BR bravo Concentré ×']);
    assert.equal(await A.locator('.ami .ami-dot').getAttribute('title'), 'Concentré');
    await screenshot(A, 'amis-presence');
  });

  test('a refused token refresh signs the person out, once', async () => {
    const B = gens.B.page;
    const n = await B.evaluate(async () => {
      const supa = await import('/app/supa.js');
      const s = JSON.parse(localStorage.getItem('kavelo.session'));
      // The access token has ended and the refresh token is no longer known to the backend.
      localStorage.setItem('kavelo.session', JSON.stringify({ ...s, expire_le: Date.now() - 1000, refresh_token: 'jeton-revoque' }));
      supa.relireSession();
      let auth = 0;
      supa.bus.addEventListener('auth', () => { auth += 1; });
      await Promise.all([supa.lire('profiles', 'select=id'), supa.rpc('mes_amis'), supa.lire('invites')].map((p) => p.catch(() => null)));
      return { auth, session: localStorage.getItem('kavelo.session'), connecte: supa.connecte() };
    });
    assert.deepEqual(n, { auth: 1, session: null, connecte: false });
    await B.waitForFunction(() => document.querySelector('#amisList').textContent.startsWith('Il faut être connecté'));
    const dlg = await ouvrirCompte(B);
    assert.equal(await dlg.locator('#aTitre').textContent(), 'Se connecter');
    await dlg.locator('#aFermer').click();
  });

  test('the backend stopped mid-session: told in French or as the backend said, nothing lost', async () => {
    const A = gens.A.page;
    await banc.backend.stopDatabase();
    try {
      await A.locator('#monStatut [data-e="absent"]').click();
      await A.waitForFunction(() => document.querySelector('#toast').textContent !== '' && document.querySelector('#toast').classList.contains('on'));
      const message = await toast(A);
      assert.ok(message.length > 0);
      assert.equal((await storedRecord(A)).profile.presence, 'absent', 'the local status stays');
      await A.evaluate(() => { document.querySelector('#toast').textContent = ''; });
      await demander(A, 'charlie');
      await A.waitForFunction(() => document.querySelector('#toast').textContent !== '');
      assert.notEqual(await toast(A), 'Demande envoyée.');
      assert.equal(await A.locator('#amiNom').inputValue(), 'charlie', 'the typed name stays');
      await A.getByRole('button', { name: 'Jour', exact: true }).click();
      await A.locator('#capText').fill('noté pendant la panne');
      await A.locator('#capText').press('Enter');
      assert.ok((await storedRecord(A)).events.some((e) => e.text === 'noté pendant la panne'));
      await screenshot(A, 'amis-panne');
    } finally {
      await banc.backend.startDatabase();
    }
    await vueAmis(A);
    await demander(A, 'charlie');
    await attendreToast(A, 'Demande envoyée.');
  });
});
