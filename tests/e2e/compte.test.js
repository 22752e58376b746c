// The local profile and the application without a configured backend, in chromium.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { perFile, openApp, storedRecord, screenshot, requetesVues } from './harness.js';
import { serveurEnLigne, ouvrirCompte, avecBackend, boite } from './en-ligne.js';

const bench = perFile();

/** @param {Parameters<typeof openApp>[2]} [o] */
const open = (o) => openApp(bench.browser, bench.server.origin, o);

/** @param {import('playwright-core').Page} page */
const toast = (page) => page.locator('#toast').textContent();

/**
 * A picture made in the page: a 4000 × 3000 photo whose central square is green and
 * whose side bands are red, or any other size and colour.
 * @param {import('playwright-core').Page} page
 * @returns {Promise<Buffer>}
 */
async function photo(page, { w = 4000, h = 3000, type = 'image/png' } = {}) {
  const b64 = await page.evaluate(async ({ w, h, type }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const x = c.getContext('2d');
    x.fillStyle = '#ff0000';
    x.fillRect(0, 0, w, h);
    const s = Math.min(w, h);
    x.fillStyle = '#00ff00';
    x.fillRect((w - s) / 2, (h - s) / 2, s, s);
    const blob = await new Promise((r) => c.toBlob(r, type));
    const buf = new Uint8Array(await blob.arrayBuffer());
    let s2 = '';
    for (let i = 0; i < buf.length; i += 0x8000) s2 += String.fromCharCode(...buf.subarray(i, i + 0x8000));
    return btoa(s2);
  }, { w, h, type });
  return Buffer.from(b64, 'base64');
}

/**
 * Size, format and the colours of the corners and centre of a stored avatar.
 * @param {import('playwright-core').Page} page @param {string} url
 */
const lireAvatar = (page, url) => page.evaluate(async (u) => {
  const img = new Image();
  img.src = u;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const x = c.getContext('2d');
  x.drawImage(img, 0, 0);
  const px = (/** @type {number} */ a, /** @type {number} */ b) => {
    const d = x.getImageData(a, b, 1, 1).data;
    return d[1] > 200 && d[0] < 60 ? 'vert' : d[0] > 200 && d[1] < 60 ? 'rouge' : 'autre';
  };
  const n = c.width - 2;
  return { w: c.width, h: c.height, format: u.slice(5, u.indexOf(';')), coins: [px(1, 1), px(n, 1), px(1, n), px(n, n), px(128, 128)] };
}, url);

/** Chooses a file in the profile dialog's picker. @param {import('playwright-core').Page} page */
async function choisir(page, fichier) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#pfAvatar').click()]);
  await chooser.setFiles(fichier);
}

describe('without a backend', () => {
  test('a whole session through every view sends no request to any backend', async () => {
    const { context, page, errors } = await open({ path: '/?v=amis', clock: Date.now() });
    /** @type {string[]} */
    const vues = [];
    page.on('request', (r) => vues.push(`${r.method()} ${r.url()}`));
    context.on('request', (r) => vues.push(`${r.method()} ${r.url()}`));

    assert.equal(
      (await page.locator('#amisList').innerText()).trim(),
      'KAVELO tourne en mode local · aucun compte, aucun ami.\nLes amis arrivent avec le raccordement à la base.',
    );
    // Every control of the accounts subsystem, as a person would try them.
    await page.locator('#amiNom').fill('jorvan');
    await page.locator('#amiChercher').click();
    assert.equal(await toast(page), 'Connecte-toi d\'abord');
    await page.locator('#amiNom').press('Enter');
    await page.locator('#monStatut [data-e="concentre"]').click();
    assert.equal((await storedRecord(page)).profile.presence, 'disponible', 'no status without an account, not even locally');

    await page.locator('#profil').click();
    await page.locator('dialog #pfName').fill('sorvel');
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    for (const [i, vue] of ['day', 'week', 'focus', 'decisions', 'report', 'links', 'amis', 'vision'].entries()) {
      await page.keyboard.press(String(i + 1));
      await page.waitForSelector(`#view-${vue}.on`);
    }
    await page.evaluate(async () => {
      const sync = await import('/app/sync.js');
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
      // The shell's sender has run: a send on request answers without a request.
      return sync.envoyer();
    });
    // Past the background sender's delay, on the page's clock.
    await page.clock.runFor(6000);
    await requetesVues(page);
    const autres = vues.filter((v) => !v.includes(bench.server.origin) || /\/(auth|rest)\/v1\//.test(v));
    assert.deepEqual(autres, []);
    assert.ok(vues.every((v) => v.startsWith('GET ')), vues.join('\n'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the profile button opens the local profile; the account dialog only says local mode', async () => {
    const { context, page } = await open();
    await page.locator('#profil').click();
    assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Créer ton profil');
    await page.keyboard.press('Escape');
    await page.locator('dialog').waitFor({ state: 'detached' });
    await page.evaluate(async () => (await import('/app/auth.js')).ouvrirCompte());
    assert.equal(await toast(page), 'Mode local · aucune clé Supabase dans app/config');
    assert.equal(await page.locator('dialog').count(), 0);
    await context.close();
  });
});

describe('local profile', () => {
  test('first profile: badge, name trimmed, creation date kept, presence kept', async () => {
    const { context, page } = await open({ clock: new Date(2026, 5, 3, 10, 0), viewport: { width: 1600, height: 900 } });
    const badge = page.locator('#profil');
    assert.equal(await badge.getAttribute('title'), 'Créer ton profil');
    assert.match(await badge.getAttribute('class'), /\bvide\b/);
    assert.equal(await badge.innerText(), '?');

    await badge.click();
    const dlg = page.locator('dialog');
    await page.waitForFunction(() => document.activeElement?.id === 'pfName');
    assert.equal(await dlg.locator('#pfInfo').textContent(), 'Aucune photo. Les initiales serviront d\'avatar.');
    assert.equal(await dlg.getByRole('button', { name: 'Retirer la photo' }).count(), 0);
    await page.keyboard.type('   ');
    await dlg.getByRole('button', { name: 'Enregistrer' }).click();
    assert.equal(await toast(page), 'Il faut au moins un nom');
    assert.equal(await dlg.count(), 1, 'the dialog stays open');
    await dlg.locator('#pfName').fill('  sorvel  ');
    await dlg.locator('#pfNaissance').fill('1990-06-04');
    assert.equal(await dlg.locator('#pfAge').textContent(), '35 ans', 'the birthday is tomorrow');
    await dlg.locator('#pfNaissance').fill('2027-01-01');
    assert.equal(await dlg.locator('#pfAge').textContent(), '', 'a date in the future shows no age');
    await dlg.locator('#pfNaissance').fill('1990-06-03');
    assert.equal(await dlg.locator('#pfAge').textContent(), '36 ans');
    await dlg.locator('#pfName').press('Enter');
    assert.equal(await dlg.count(), 0);

    let p = (await storedRecord(page)).profile;
    assert.equal(p.username, 'sorvel');
    assert.equal(p.birthdate, '1990-06-03');
    assert.equal(p.presence, 'disponible');
    const cree = p.createdAt;
    assert.match(cree, /^2026-06-03T\d\d:\d\d:\d\d\.\d{3}Z$/);
    await page.waitForFunction(() => document.querySelector('#profil').classList.contains('nomme'));
    assert.doesNotMatch(await badge.getAttribute('class'), /\bvide\b/);
    assert.equal(await badge.getAttribute('title'), 'sorvel · modifier le profil');
    assert.equal(await badge.innerText(), 'SO\nsorvel');
    await screenshot(page, 'profil-badge');
    // Narrower, the pill folds back into the circle instead of taking a second header row.
    const rangee = () => page.evaluate(() => [document.querySelector('#profil'), document.querySelector('#hud')].map((e) => Math.round(e.getBoundingClientRect().top)));
    const [haut, hud] = await rangee();
    assert.equal(haut, hud);
    await page.setViewportSize({ width: 1440, height: 900 });
    assert.deepEqual(await rangee(), [hud, hud]);
    assert.equal(await badge.innerText(), 'SO');
    await page.setViewportSize({ width: 1600, height: 900 });

    // A later save: presence set elsewhere survives, the creation date does not move.
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.db.profile.presence = 'concentre';
      store.changed();
    });
    await page.clock.fastForward(86400000);
    await badge.click();
    assert.equal(await dlg.locator('.dlg-h').textContent(), 'Ton profil');
    await dlg.locator('#pfName').fill('sorvel2');
    await dlg.getByRole('button', { name: 'Enregistrer' }).click();
    p = (await storedRecord(page)).profile;
    assert.deepEqual([p.username, p.presence, p.createdAt], ['sorvel2', 'concentre', cree]);

    // Cancel and Escape store nothing.
    for (const fermer of [() => dlg.getByRole('button', { name: 'Annuler' }).click(), () => page.keyboard.press('Escape')]) {
      await badge.click();
      await dlg.locator('#pfName').fill('autre');
      await fermer();
      await dlg.waitFor({ state: 'detached' });
      assert.equal((await storedRecord(page)).profile.username, 'sorvel2');
    }
    await context.close();
  });

  test('the name takes the focus a moment after the dialog opens, unless the person is already in another field', async () => {
    const { context, page } = await open({ clock: new Date('2026-06-03T10:00:00+02:00'), paused: true });
    await page.locator('#profil').click();
    await page.locator('#pfNaissance').click();
    await page.clock.runFor(30);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'pfNaissance', 'the timer came late: the field chosen keeps the focus');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    await page.locator('#profil').click();
    await page.clock.runFor(30);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'pfName');
    await context.close();
  });

  test('a 4000 × 3000 photo is stored as a 256 × 256 WebP of its central square', async () => {
    const { context, page } = await open();
    await page.locator('#profil').click();
    await page.locator('#pfName').fill('tevak');
    await choisir(page, { name: 'grande.png', mimeType: 'image/png', buffer: await photo(page) });
    await page.waitForFunction(() => document.querySelector('#pfAvatar img'));
    assert.match(await page.locator('#pfInfo').textContent(), /^Photo enregistrée · \d+ ko sur les 5 Mo du navigateur\.$/);
    await screenshot(page, 'profil-dialogue-photo');
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    const { avatar } = (await storedRecord(page)).profile;
    assert.ok(avatar.length <= 180000);
    assert.deepEqual(await lireAvatar(page, avatar), { w: 256, h: 256, format: 'image/webp', coins: ['vert', 'vert', 'vert', 'vert', 'vert'] });
    assert.equal(await page.locator('#profil img').count(), 1);

    // The same file again after removing it: the picker was reset.
    await page.locator('#profil').click();
    await page.getByRole('button', { name: 'Retirer la photo' }).click();
    assert.equal(await page.locator('#pfAvatar').innerText(), 'TE\nChanger');
    assert.equal(await page.locator('#pfInfo').textContent(), 'Aucune photo. Les initiales serviront d\'avatar.');
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    assert.equal((await storedRecord(page)).profile.avatar, '');
    await context.close();
  });

  test('a portrait photo keeps its central square too', async () => {
    const { context, page } = await open();
    await page.locator('#profil').click();
    await page.locator('#pfName').fill('tevak');
    await choisir(page, { name: 'portrait.jpg', mimeType: 'image/jpeg', buffer: await photo(page, { w: 900, h: 1600, type: 'image/jpeg' }) });
    await page.waitForFunction(() => document.querySelector('#pfAvatar img'));
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    const r = await lireAvatar(page, (await storedRecord(page)).profile.avatar);
    assert.deepEqual(r.coins, ['vert', 'vert', 'vert', 'vert', 'vert']);
    await context.close();
  });

  test('a photo too heavy at every WebP step is kept at the last one', async () => {
    const { context, page } = await open();
    await page.locator('#profil').click();
    await page.locator('#pfName').fill('tevak');
    // Every WebP answer made heavier than the limit: all four steps are tried, the last kept.
    const qualites = await page.evaluate(() => {
      const vus = [];
      const orig = HTMLCanvasElement.prototype.toDataURL;
      HTMLCanvasElement.prototype.toDataURL = function (type, q) {
        vus.push([type, q]);
        const u = orig.call(this, type, q);
        // Pad the text as a heavy photo would be, keeping a decodable picture.
        return type === 'image/webp' ? u + '='.repeat(200000) : u;
      };
      // @ts-ignore
      window.__qualites = vus;
      return vus;
    });
    assert.deepEqual(qualites, []);
    await choisir(page, { name: 'lourde.png', mimeType: 'image/png', buffer: await photo(page, { w: 600, h: 600 }) });
    await page.waitForFunction(() => document.querySelector('#pfAvatar img'));
    // @ts-ignore
    assert.deepEqual(await page.evaluate(() => window.__qualites), [['image/webp', 0.85], ['image/webp', 0.7], ['image/webp', 0.55], ['image/webp', 0.4]]);
    await context.close();
  });

  test('a platform that answers PNG to WebP stores JPEG', async () => {
    const { context, page } = await open();
    await page.evaluate(() => {
      const orig = HTMLCanvasElement.prototype.toDataURL;
      HTMLCanvasElement.prototype.toDataURL = function (type, q) {
        return orig.call(this, type === 'image/webp' ? 'image/png' : type, q);
      };
    });
    await page.locator('#profil').click();
    await page.locator('#pfName').fill('tevak');
    await choisir(page, { name: 'p.png', mimeType: 'image/png', buffer: await photo(page, { w: 500, h: 400 }) });
    await page.waitForFunction(() => document.querySelector('#pfAvatar img'));
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    const r = await lireAvatar(page, (await storedRecord(page)).profile.avatar);
    assert.equal(r.format, 'image/jpeg');
    assert.deepEqual([r.w, r.h], [256, 256]);
    await context.close();
  });

  test('a file that is not a picture, or does not decode, is told in French and changes nothing', async () => {
    const { context, page } = await open();
    await page.locator('#profil').click();
    await page.locator('#pfName').fill('tevak');
    await choisir(page, { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('bonjour') });
    assert.equal(await toast(page), 'Ce fichier n\'est pas une image');
    await choisir(page, { name: 'casse.png', mimeType: 'image/png', buffer: Buffer.from('pas une image du tout') });
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Image illisible');
    assert.equal(await page.locator('#pfAvatar img').count(), 0);
    assert.equal(await page.locator('#pfInfo').textContent(), 'Aucune photo. Les initiales serviront d\'avatar.');
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    assert.equal((await storedRecord(page)).profile.avatar, '');
    await context.close();
  });
});

/** A loopback port on which nothing listens: a backend that does not answer. */
function portFerme() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (s.address());
      s.close(() => resolve(port));
    });
  });
}

describe('configured, with a backend that does not answer', () => {
  /** @type {Awaited<ReturnType<typeof serveurEnLigne>>} */
  let site;
  let backend = '';
  before(async () => {
    backend = `http://127.0.0.1:${await portFerme()}`;
    site = await serveurEnLigne(backend, 'eyJhbGciOiJIUzI1NiJ9.e30.cle-de-test');
  });
  after(() => site?.stop());

  /** Opens the page and records what it asks of the backend. */
  /** @param {string} [path] @param {Parameters<typeof openApp>[2]} [options] */
  async function ouvrir(path = '/', options = {}) {
    const o = await openApp(bench.browser, site.origin, { path, ...options });
    /** @type {string[]} */
    const demandes = [];
    o.page.on('request', (r) => { if (r.url().startsWith(backend)) demandes.push(`${r.method()} ${r.url().slice(backend.length)}`); });
    return { ...o, demandes };
  }

  test('the address takes the focus a moment after the dialog opens, unless the person is already in another field', async () => {
    const { context, page } = await ouvrir('/', { clock: new Date('2026-06-03T10:00:00+02:00'), paused: true });
    const actif = () => page.evaluate(() => [document.activeElement?.id, ...['#aMail', '#aInvite'].map((s) => /** @type {HTMLInputElement} */ (document.querySelector(s)).value)]);
    let dlg = await ouvrirCompte(page);
    await page.clock.runFor(30);
    assert.deepEqual(await actif(), ['aMail', '', '']);
    await dlg.locator('#aFermer').click();
    // On a busy machine the moment comes late: the person is already typing elsewhere.
    dlg = await ouvrirCompte(page);
    await dlg.locator('#aInvite').click();
    await page.keyboard.type('CODE');
    await page.clock.runFor(30);
    await page.keyboard.type('42');
    assert.deepEqual(await actif(), ['aInvite', '', 'CODE42']);
    await context.close();
  });

  test('the account dialog says what blocks and stays usable; an address without @ never leaves', async () => {
    const { context, page, demandes, errors } = await ouvrir();
    const dlg = await ouvrirCompte(page);
    assert.equal(await dlg.locator('#aTitre').textContent(), 'Se connecter');
    await page.waitForFunction(() => document.querySelector('#aEtat').textContent !== '');
    assert.equal(await dlg.locator('#aEtat').textContent(), 'Le projet ne répond pas · Failed to fetch');
    await page.waitForFunction(() => document.activeElement?.id === 'aMail');
    const visibles = await page.evaluate(() => ['#aMail', '#aInvite', '#aCode', '#aSortir', '#aValider', '#aFermer']
      .map((s) => /** @type {HTMLElement} */ (document.querySelector(s)).checkVisibility()));
    assert.deepEqual(visibles, [true, true, false, false, true, true]);
    assert.equal(await dlg.locator('#aValider').textContent(), 'Recevoir mon code');
    assert.match(await dlg.locator('#aBascule').innerText(), /^Ton compte, c'est ton adresse email — le nom d'utilisateur \(tevak, jorvan…\) ne sert pas à se connecter\./);
    await screenshot(page, 'compte-injoignable');
    assert.deepEqual(demandes, ['GET /rest/v1/profiles?select=id&limit=1']);

    await page.keyboard.type('jorvan.exemple.fr');
    await page.keyboard.press('Enter');
    assert.equal(await dlg.locator('#aErreur').textContent(), 'Il faut une adresse email valide.');
    await dlg.locator('#aMail').fill('   ');
    await dlg.locator('#aValider').click();
    assert.equal(await dlg.locator('#aErreur').textContent(), 'Il faut une adresse email valide.');
    assert.equal(demandes.length, 1, 'nothing sent for an invalid address');

    // An invitation check that fails for want of an answer does not stop the code request.
    await dlg.locator('#aMail').fill('jorvan@exemple.fr');
    await dlg.locator('#aInvite').fill('  INV-42 ');
    await dlg.locator('#aValider').click();
    await page.waitForFunction(() => document.querySelector('#aErreur').textContent === 'Failed to fetch');
    assert.deepEqual(demandes.slice(1), ['POST /rest/v1/rpc/invitation_valide', `POST /auth/v1/otp?redirect_to=${encodeURIComponent(site.url)}`]);
    assert.equal(await dlg.locator('#aTitre').textContent(), 'Se connecter', 'the step does not change');
    assert.equal(await dlg.locator('#aMail').inputValue(), 'jorvan@exemple.fr', 'nothing typed is lost');
    await dlg.locator('#aFermer').click();
    await dlg.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('signed out: the friends view explains, the status and the background send nothing', async () => {
    const { context, page, demandes } = await ouvrir('/?v=amis', { clock: Date.now() });
    assert.equal((await page.locator('#amisList').innerText()).trim(), 'Il faut être connecté pour voir tes amis.\nClique sur ton profil en haut à droite.');
    await page.locator('#monStatut [data-e="absent"]').click();
    await page.locator('#amiNom').fill('bravo');
    await page.locator('#amiNom').press('Enter');
    assert.equal(await page.locator('#toast').textContent(), 'Connecte-toi d\'abord');
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      for (let i = 0; i < 20; i++) { store.db.journal[`2026-01-${String(i + 1).padStart(2, '0')}`] = 'x'; store.changed(); }
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    // Past the background sender's delay, on the page's clock.
    await page.clock.runFor(6000);
    await requetesVues(page);
    assert.deepEqual(demandes, []);
    assert.equal((await storedRecord(page)).profile.presence, 'disponible');
    await context.close();
  });
});

describe('a new address refused by the backend, as a hosted project refuses it', () => {
  const banc = avecBackend();

  // The gateway answers as the hosted service does, with its generic English text and
  // never the trigger's words: the page must still say, in French, why.
  const cas = [
    {
      quoi: 'no invitation at all',
      email: 'sansinvit@exemple.fr',
      invitation: '',
      message: 'KAVELO est sur invitation : il faut un code d\'invitation pour créer un compte.',
    },
    {
      // The check fails for want of an answer, so the refusal is left to the backend.
      quoi: 'an unknown invitation whose check did not answer',
      email: 'inconnue@exemple.fr',
      invitation: 'PAS-UN-CODE',
      message: 'KAVELO est sur invitation : ce code d\'invitation est inconnu, déjà utilisé ou expiré.',
      horsService: true,
    },
  ];
  for (const c of cas) {
    test(`${c.quoi}: the invitation is asked for in French, the dialog keeps what was typed`, async () => {
      const { context, page, errors } = await openApp(banc.browser, banc.site.origin);
      if (c.horsService) await page.route('**/rest/v1/rpc/invitation_valide', (r) => r.abort());
      /** @type {Promise<{ statut: number, corps: any }>[]} */
      const reponses = [];
      page.on('response', (r) => {
        if (r.url().includes('/auth/v1/otp')) reponses.push(r.json().then((corps) => ({ statut: r.status(), corps })));
      });
      const avant = boite(banc.backend.outbox);
      const dlg = await ouvrirCompte(page);
      await dlg.locator('#aMail').fill(c.email);
      await dlg.locator('#aInvite').fill(c.invitation);
      await dlg.locator('#aValider').click();
      await page.waitForFunction(() => !['', 'Envoi…'].includes(document.querySelector('#aErreur').textContent));
      assert.equal(await dlg.locator('#aErreur').textContent(), c.message);
      assert.deepEqual(await Promise.all(reponses), [{ statut: 500, corps: { code: 500, error_code: 'unexpected_failure', msg: 'Database error saving new user' } }]);
      assert.equal(await dlg.locator('#aTitre').textContent(), 'Se connecter', 'the step does not change');
      assert.deepEqual([await dlg.locator('#aMail').inputValue(), await dlg.locator('#aInvite').inputValue()], [c.email, c.invitation]);
      assert.deepEqual([...boite(banc.backend.outbox)].filter((f) => !avant.has(f)), [], 'no e-mail for a refused account');
      assert.equal(banc.backend.sql(`select count(*) from auth.users where email = '${c.email}'`), '0');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
