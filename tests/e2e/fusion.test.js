// Two devices of one account against the local backend, both offline, each changing the
// same things, then online: nothing either did is lost. A block's title on one and its
// note on the other; a day's journal typed into on both (both paragraphs kept, the
// person told once, with a way to the day); a journal merged while it is being typed
// into; a day's trackers set on each; a task ticked done on one while its note was
// edited on the other; a device joining with its own journal for a day the account
// also wrote; a device back after longer than the account keeps the marks of what was
// deleted, which brings back nothing deleted meanwhile; and what one edit sends. The
// tests run in order and share the devices.

import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, screenshot, attendreQue } from './harness.js';
import { avecBackend, seConnecter, echanger, modifier, titres, ecouterToasts, toasts, AUJOURDHUI, bloc, memeCompte } from './en-ligne.js';

const banc = avecBackend();

/** The two devices of the first tests, A and B. @typedef {Awaited<ReturnType<typeof openApp>>} Appareil */
/** @type {Appareil} */ let A;
/** @type {Appareil} */ let B;
after(() => Promise.all([A, B].map((d) => d?.context.close())));

/** Both offline, `faire` on each, both online again, then each exchanges in turn until both hold the same. */
async function aPart(surA, surB) {
  await A.context.setOffline(true);
  await B.context.setOffline(true);
  await surA();
  await surB();
  await A.context.setOffline(false);
  await B.context.setOffline(false);
  for (const d of [A, B, A]) assert.equal(await echanger(d.page), true);
}

/** @param {import('playwright-core').Page} page @param {string} corps */
const lire = (page, corps) => page.evaluate(new Function(`return import('/app/store.js').then((s) => (${corps}))`));

describe('two devices changing the same things apart', () => {
  test('a block retitled on one, its note written on the other: both everywhere', async () => {
    A = await openApp(banc.browser, banc.site.origin);
    await modifier(A.page, 's.db.blocks.push(a)', bloc('x', 540, 'Réunion'));
    await seConnecter(A.page, banc.backend, 'fusion@exemple.fr', await banc.backend.createInvitation());
    await A.page.keyboard.press('Escape');
    assert.equal(await echanger(A.page), true);
    B = await openApp(banc.browser, banc.site.origin);
    await memeCompte(A.page, B.page);
    assert.equal(await echanger(B.page), true);
    await aPart(
      () => modifier(A.page, 's.db.blocks.find((b) => b.id === "x").title = "Réunion d’équipe"'),
      () => modifier(B.page, 's.db.blocks.find((b) => b.id === "x").note = "salle 3"'),
    );
    for (const d of [A, B]) assert.deepEqual(await lire(d.page, 's.db.blocks.find((b) => b.id === "x")'), { ...bloc('x', 540, 'Réunion d’équipe'), note: 'salle 3' });
    await A.page.locator('.blk', { hasText: 'Réunion d’équipe' }).first().waitFor();
  });

  test('a day’s trackers, water set on one and mood on the other: both everywhere', async () => {
    await aPart(
      async () => {
        for (let i = 0; i < 3; i++) await A.page.getByRole('button', { name: 'Eau : un de plus' }).click();
        await A.page.evaluate(async () => (await import('/app/store.js')).enregistrer());
      },
      async () => {
        await B.page.getByRole('group', { name: 'Humeur' }).getByRole('button', { name: '4' }).click();
        await B.page.evaluate(async () => (await import('/app/store.js')).enregistrer());
      },
    );
    for (const d of [A, B]) assert.deepEqual(await lire(d.page, `s.db.tlog['${AUJOURDHUI}']`), { eau: 3, humeur: 4 });
    await attendreQue(B.page, () => /3/.test(document.querySelector('#dTrackers .trk[data-id="eau"]')?.textContent || ''));
  });

  test('a day’s journal typed into on both: both paragraphs everywhere, the person told once, with a way to the day', async () => {
    const journal = (d) => d.page.getByRole('textbox', { name: 'Journal du jour' });
    const ecrire = async (d, texte) => {
      await journal(d).click();
      await d.page.keyboard.press('Control+End');
      await d.page.keyboard.press('Enter');
      await d.page.keyboard.type(texte);
      await attendreQue(d.page, (t) => import('/app/store.js').then((s) => (s.db.journal[new Date().toISOString().slice(0, 10)] || '').includes(t)), texte);
      await d.page.evaluate(async () => (await import('/app/store.js')).enregistrer());
    };
    await ecrire(A, 'Matin calme.');
    assert.equal(await echanger(A.page), true);
    assert.equal(await echanger(B.page), true);
    for (const d of [A, B]) await ecouterToasts(d.page);
    await aPart(() => ecrire(A, 'Écrit sur le portable.'), () => ecrire(B, 'Écrit au bureau.'));
    for (const d of [A, B]) {
      const t = await lire(d.page, `s.db.journal['${AUJOURDHUI}']`);
      for (const p of ['Matin calme.', 'Écrit sur le portable.', 'Écrit au bureau.']) assert.ok(t.includes(p), `${p} in ${t}`);
      assert.match(t, /Version de l’autre appareil \(Chromium sur Linux\), \S+ \d+ \S+ à \d\d:\d\d :/);
      assert.equal(t.match(/Matin calme\./g).length, 1, 'what both had, once');
    }
    // The device that merged (each exchanges on its own as it comes back online, so
    // either may) says so, once, and leads to the day; the other says nothing.
    /** @type {[typeof A, string[]][]} */
    const dits = [];
    for (const d of [A, B]) dits.push([d, (await toasts(d.page)).filter((x) => /deux appareils/.test(x))]);
    assert.deepEqual(dits.map(([, l]) => l.length).sort(), [0, 1], 'told once, on one device');
    const [M, [dit]] = /** @type {[typeof A, string[]]} */ (dits.find(([, l]) => l.length));
    assert.match(dit, /^Journal du \S+ \d+ \S+ écrit sur deux appareils à la fois : les deux versions sont gardées, l’une après l’autre\.$/);
    const lienDuJour = M.page.getByRole('button', { name: 'Voir le jour' });
    await lienDuJour.waitFor();
    await screenshot(M.page, 'fusion-journal-avis');
    const ceJour = await M.page.locator('#dateLbl').textContent();
    await M.page.click('#next');
    await M.page.waitForFunction((t) => document.querySelector('#dateLbl')?.textContent !== t, ceJour);
    await lienDuJour.click();
    await M.page.waitForFunction((t) => document.querySelector('#dateLbl')?.textContent === t, ceJour);
    await journal(M).getByText(M === A ? 'Écrit au bureau.' : 'Écrit sur le portable.').waitFor();
    await screenshot(M.page, 'fusion-journal');
  });

  test('a day’s journal merged while it is being typed into: the next keystrokes keep what arrived', async () => {
    const zone = A.page.getByRole('textbox', { name: 'Journal du jour' });
    await zone.click();
    await A.page.keyboard.press('Control+End');
    await A.page.keyboard.press('Enter');
    await A.page.keyboard.type('Pendant ');
    await attendreQue(A.page, () => import('/app/store.js').then((s) => (s.db.journal[new Date().toISOString().slice(0, 10)] || '').includes('Pendant')));
    await modifier(B.page, `s.db.journal[a] += '<p>Ajouté au bureau.</p>'`, AUJOURDHUI);
    assert.equal(await echanger(B.page), true);
    // The text arrives on A while its zone has the focus: the zone keeps what is typed.
    assert.equal(await echanger(A.page), true);
    const recu = await lire(A.page, `s.db.journal['${AUJOURDHUI}']`);
    assert.ok(recu.includes('Ajouté au bureau.'));
    const lignes = recu.match(/Version de l’autre appareil/g)?.length;
    await A.page.keyboard.type('la réunion.');
    await attendreQue(A.page, () => import('/app/store.js').then((s) => (s.db.journal[new Date().toISOString().slice(0, 10)] || '').includes('Pendant la réunion.')));
    const t = await lire(A.page, `s.db.journal['${AUJOURDHUI}']`);
    assert.ok(t.includes('Ajouté au bureau.'), `what arrived is kept: ${t}`);
    assert.equal(t.match(/Version de l’autre appareil/g)?.length, lignes, 'no new line: the keystrokes changed another paragraph');
    // Once the zone is left, it shows both.
    await zone.evaluate((el) => /** @type {HTMLElement} */ (el).blur());
    await zone.getByText('Ajouté au bureau.').waitFor();
    await zone.getByText('Pendant la réunion.').waitFor();
    assert.equal(await echanger(A.page), true);
    assert.equal(await echanger(B.page), true);
    assert.equal(await lire(B.page, `s.db.journal['${AUJOURDHUI}']`), t);
  });

  test('a day’s journal merged from a text that came in with markup no editor keeps: the merge is sanitised', async () => {
    const jour = '2026-11-20';
    await modifier(A.page, 's.db.journal[a] = "<p>Commun.</p>"', jour);
    for (const d of [A, B]) assert.equal(await echanger(d.page), true);
    // B's text as a device outside the page could have written it.
    await aPart(
      () => modifier(A.page, 's.db.journal[a] += "<p>Ajout de A.</p>"', jour),
      () => modifier(B.page, 's.db.journal[a] += \'<p onclick="alert(1)">Ajout de B<img src="x" onerror="alert(2)"><script>alert(3)</script></p>\'', jour),
    );
    for (const d of [A, B]) {
      const t = await lire(d.page, `s.db.journal['${jour}']`);
      for (const p of ['Commun.', 'Ajout de A.', 'Ajout de B']) assert.ok(t.includes(p), `${p} in ${t}`);
      assert.doesNotMatch(t, /onclick|onerror|<img|<script/i, t);
    }
  });

  test('a task ticked done on one, its note edited on the other: done, with the note, everywhere', async () => {
    await modifier(A.page, 's.db.tasks.push(a)', { id: 't1', createdAt: new Date().toISOString(), title: 'Devis', projectId: '', status: 'todo', due: '', estimate: null, note: '' });
    for (const d of [A, B]) assert.equal(await echanger(d.page), true);
    await aPart(
      () => modifier(A.page, 's.changerStatut(s.db.tasks.find((t) => t.id === "t1"), "done")'),
      () => modifier(B.page, 's.db.tasks.find((t) => t.id === "t1").note = "envoyé à Jorvan"'),
    );
    for (const d of [A, B]) {
      const t = await lire(d.page, 's.db.tasks.find((t) => t.id === "t1")');
      assert.deepEqual([t.status, t.note, typeof t.doneAt], ['done', 'envoyé à Jorvan', 'string']);
    }
  });

  test('what one edit of a full month sends: the row of that block, not the month', async () => {
    const jour = (n) => `${AUJOURDHUI.slice(0, 8)}${String(1 + (n % 28)).padStart(2, '0')}`;
    await modifier(A.page, 'for (let i = 0; i < 300; i++) s.db.blocks.push({ id: "m" + i, date: a[i % 28], start: 420 + (i % 10) * 60, end: 470 + (i % 10) * 60, catId: "travail", title: "Bloc " + i, done: false })',
      Array.from({ length: 28 }, (_, i) => jour(i)));
    assert.equal(await echanger(A.page), true);
    /** @type {any[][]} */
    const depots = [];
    /** @type {string[]} */
    const requetes = [];
    const ecouter = (r) => {
      if (!r.url().startsWith(banc.backend.url)) return;
      requetes.push(`${r.method()} ${new URL(r.url()).pathname}`);
      if (r.url().includes('/rpc/pieces_deposer')) depots.push(JSON.parse(r.postData() || '{}').lignes);
    };
    A.page.on('request', ecouter);
    await modifier(A.page, 's.db.blocks.find((b) => b.id === "m17").title = "Bloc modifié"');
    assert.equal(await echanger(A.page), true);
    A.page.off('request', ecouter);
    assert.equal(depots.length, 1);
    assert.equal(depots[0].length, 1, 'one row');
    assert.match(depots[0][0].cle, new RegExp(`^eclat/blocks:${AUJOURDHUI.slice(0, 7)}/\\d+$`));
    assert.ok(JSON.stringify(depots[0]).length < 8000, `${JSON.stringify(depots[0]).length} characters`);
    // The list of devices was told of this one within the hour: not again for an edit.
    assert.deepEqual(requetes.filter((x) => x.includes('/appareils')), [], requetes.join(', '));
    assert.equal(await echanger(B.page), true);
    assert.equal((await titres(B.page)).m17, 'Bloc modifié');
  });
});

describe('a device joining with its own journal for a day the account also wrote', () => {
  test('both texts kept, the account’s first, and the person told', async () => {
    const C = await openApp(banc.browser, banc.site.origin);
    try {
      await modifier(C.page, `s.db.journal['${AUJOURDHUI}'] = '<p>Écrit sur la tablette avant de la connecter.</p>'`);
      await ecouterToasts(C.page);
      await memeCompte(A.page, C.page);
      assert.equal(await echanger(C.page), true);
      const t = await lire(C.page, `s.db.journal['${AUJOURDHUI}']`);
      assert.ok(t.startsWith('<p>Matin calme.</p>') || t.includes('Matin calme.'), t);
      assert.ok(t.indexOf('Matin calme.') < t.indexOf('Écrit sur la tablette'), 'the account’s first');
      assert.match(t, /Version de l’autre appareil/);
      assert.ok((await toasts(C.page)).some((x) => /écrit sur deux appareils/.test(x)));
      assert.equal(await echanger(A.page), true);
      assert.ok((await lire(A.page, `s.db.journal['${AUJOURDHUI}']`)).includes('Écrit sur la tablette'), 'and it reaches the others');
    } finally {
      await C.context.close();
    }
  });
});

describe('a device back from longer than the account keeps the marks of what was deleted', () => {
  const JOUR = 86_400_000;
  const maintenant = Date.now();
  test('it brings back nothing deleted meanwhile, and what it wrote offline arrives', async () => {
    // Eighty days ago: D1 and D2 hold the same two blocks; D2 last exchanges seventy-five days ago.
    const D1 = await openApp(banc.browser, banc.site.origin, { clock: maintenant - 80 * JOUR });
    const D2 = await openApp(banc.browser, banc.site.origin, { clock: maintenant - 76 * JOUR });
    try {
      const date = new Date(maintenant - 80 * JOUR).toISOString().slice(0, 10);
      await modifier(D1.page, 's.db.blocks.push(a[0], a[1])', [{ ...bloc('vieux', 480, 'Supprimé plus tard'), date }, { ...bloc('garde', 600, 'Gardé'), date }]);
      await seConnecter(D1.page, banc.backend, 'horizon@exemple.fr', await banc.backend.createInvitation());
      await D1.page.keyboard.press('Escape');
      assert.equal(await echanger(D1.page), true);
      // A session of its own (each device renews its own as its clock moves on); the
      // minute between two codes has passed.
      banc.backend.sql(`update auth.otp_codes set created_at = created_at - interval '2 minutes' where email = 'horizon@exemple.fr'`);
      await seConnecter(D2.page, banc.backend, 'horizon@exemple.fr');
      await D2.page.keyboard.press('Escape');
      await D2.page.clock.setSystemTime(maintenant - 75 * JOUR);
      assert.equal(await echanger(D2.page), true);
      assert.deepEqual(Object.keys(await titres(D2.page)).sort(), ['garde', 'vieux']);
      await D2.context.setOffline(true);
      const appareil2 = await D2.page.evaluate(() => localStorage.getItem('kavelo.appareil'));
      // Thirty days ago, D1 deletes one; today it exchanges, and D2, silent for seventy-five
      // days, no longer holds the marks back: the deletion's mark goes.
      // (The backend dates each exchange by its own clock: D2's is put back where its own was.)
      banc.backend.sql(`update public.appareils set vu_le = now() - interval '75 days' where appareil = '${appareil2}'`);
      await D1.page.clock.setSystemTime(maintenant - 30 * JOUR);
      await modifier(D1.page, 's.db.blocks = s.db.blocks.filter((b) => b.id !== "vieux")');
      assert.equal(await echanger(D1.page), true);
      const marque = `select count(*) from public.pieces where data::text like '%vieux%'`;
      assert.equal(banc.backend.sql(marque), '1', 'the mark stays while D2 may still hold the block');
      await D1.page.clock.setSystemTime(maintenant);
      // Its marks older than the horizon go, here and from the rows it sends.
      assert.equal(await echanger(D1.page), true);
      assert.equal(banc.backend.sql(marque), '0', 'no mark of it left on the account');
      // D2 comes back today, with a block written offline.
      await D2.page.clock.setSystemTime(maintenant);
      await modifier(D2.page, 's.db.blocks.push(a)', bloc('neuf', 900, 'Écrit hors ligne'));
      await D2.context.setOffline(false);
      assert.equal(await echanger(D2.page), true);
      assert.equal(await echanger(D1.page), true);
      for (const d of [D1, D2]) assert.deepEqual(Object.keys(await titres(d.page)).sort(), ['garde', 'neuf'], 'nothing deleted comes back');
    } finally {
      await D1.context.close();
      await D2.context.close();
    }
  });
});
