// Synchronisation in chromium against the local backend: two devices (two browser
// contexts, each its own storage) signed into one account, edits made offline on both,
// then exchanged; and what another account can reach through the page's own client.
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

after(async () => {
  await A?.context.close();
  await B?.context.close();
});

const AUJOURDHUI = new Date().toISOString().slice(0, 10);

/**
 * Returns once the page's wall clock is past the moment of `avant`'s last edit: what it
 * edits next is the later edit, however close the two gestures come.
 * @param {import('playwright-core').Page} page @param {import('playwright-core').Page} avant
 */
async function plusTardQue(page, avant) {
  const t = await avant.evaluate(() => Date.now());
  await attendreQue(page, (x) => Date.now() > x, t);
}
/** @param {string} id @param {number} start @param {string} title */
const bloc = (id, start, title) => ({ id, date: AUJOURDHUI, start, end: start + 60, catId: 'travail', title, done: false });

describe('two devices of one account', () => {
  test('a second device joins an account that holds a record: both records merged, nothing replaced', async () => {
    A = await openApp(banc.browser, banc.site.origin);
    await modifier(A.page, 's.db.blocks.push(a[0], a[1])', [bloc('a1', 480, 'Lecture'), bloc('a2', 600, 'Courrier')]);
    await seConnecter(A.page, banc.backend, 'sync@exemple.fr', await banc.backend.createInvitation());
    await A.page.keyboard.press('Escape');
    assert.equal(await echanger(A.page), true);
    const session = await A.page.evaluate(() => localStorage.getItem('kavelo.session'));
    B = await openApp(banc.browser, banc.site.origin);
    // B's own record, from before it was signed in.
    await modifier(B.page, 's.db.blocks.push(a)', bloc('b1', 720, 'Marche'));
    // The same account on B (the session handed over, as a second sign-in would give).
    await B.page.evaluate(async (s) => {
      localStorage.setItem('kavelo.session', /** @type {string} */ (s));
      (await import('/app/supa.js')).relireSession();
    }, session);
    assert.equal(await echanger(B.page), true);
    assert.equal(await echanger(A.page), true);
    for (const [nom, d] of [['A', A], ['B', B]]) {
      assert.deepEqual(await titres(d.page), { a1: 'Lecture', a2: 'Courrier', b1: 'Marche' }, `${nom} holds both records`);
    }
    // B kept a restore point of what it held before joining.
    const raisons = await B.page.evaluate(async () => {
      const h = await import('/app/donnees/historique.js');
      return (await h.listerPoints(h.coffre())).map((p) => p.raison);
    });
    assert.ok(raisons.includes('fusion'), 'a restore point before the merge');
  });

  test('edits of different items offline on both, then online: both survive, and the records are equal', async () => {
    await A.context.setOffline(true);
    await B.context.setOffline(true);
    await modifier(A.page, 's.db.blocks.find((b) => b.id === "a1").title = "Lecture du soir"');
    await modifier(B.page, 's.db.blocks.find((b) => b.id === "a2").title = "Courrier urgent"');
    await modifier(B.page, 's.db.blocks.push(a)', bloc('b2', 900, 'Appel'));
    assert.equal(await echanger(A.page), false, 'offline: no exchange');
    await A.context.setOffline(false);
    await B.context.setOffline(false);
    for (const d of [A, B, A]) assert.equal(await echanger(d.page), true);
    const attendu = { a1: 'Lecture du soir', a2: 'Courrier urgent', b1: 'Marche', b2: 'Appel' };
    assert.deepEqual(await titres(A.page), attendu);
    assert.deepEqual(await titres(B.page), attendu);
    const [ra, rb] = [await storedRecord(A.page), await storedRecord(B.page)];
    assert.deepEqual(ra.blocks.map((/** @type {any} */ b) => b.id).sort(), rb.blocks.map((/** @type {any} */ b) => b.id).sort(), 'stored alike');
    // The other device's change is on screen, without a reload.
    await A.page.locator('.blk', { hasText: 'Courrier urgent' }).first().waitFor();
    await screenshot(A.page, 'synchro-deux-appareils');
  });

  test('the same item on both: the later edit wins, whole', async () => {
    await modifier(B.page, 's.db.blocks.find((b) => b.id === "b1").title = "Marche (B)"');
    await plusTardQue(A.page, B.page);
    await modifier(A.page, 'Object.assign(s.db.blocks.find((b) => b.id === "b1"), { title: "Marche (A)", start: 740, end: 800 })');
    for (const d of [B, A, B]) await echanger(d.page);
    for (const d of [A, B]) {
      const b = await d.page.evaluate(async () => (await import('/app/store.js')).db.blocks.find((x) => x.id === 'b1'));
      assert.deepEqual([b.title, b.start, b.end], ['Marche (A)', 740, 800]);
    }
  });

  test('a deletion against an edit: the later wins, and a deleted item does not come back from the other device', async () => {
    await B.context.setOffline(true);
    await modifier(B.page, 's.db.blocks.find((b) => b.id === "b2").title = "Appel (modifié avant)"');
    await plusTardQue(A.page, B.page);
    await modifier(A.page, 's.db.blocks.splice(s.db.blocks.findIndex((b) => b.id === "b2"), 1)');
    await echanger(A.page);
    await B.context.setOffline(false);
    for (const d of [B, A]) await echanger(d.page);
    for (const d of [A, B]) assert.equal((await titres(d.page)).b2, undefined, 'the later deletion holds on both');
    // And the other way: an edit after a deletion brings the item back.
    await modifier(B.page, 's.db.blocks.splice(s.db.blocks.findIndex((b) => b.id === "a2"), 1)');
    await plusTardQue(A.page, B.page);
    await modifier(A.page, 's.db.blocks.find((b) => b.id === "a2").title = "Courrier repris"');
    for (const d of [B, A, B]) await echanger(d.page);
    for (const d of [A, B]) assert.equal((await titres(d.page)).a2, 'Courrier repris');
  });

  test('a refused exchange is retried, told once when it lasts, and no local edit is lost', async () => {
    let refus = 0;
    await A.context.route('**/rest/v1/rpc/pieces_deposer', (r) => {
      refus += 1;
      return r.fulfill({ status: 503, contentType: 'application/json', body: '{"message":"indisponible"}' });
    });
    await ecouterToasts(A.page);
    await modifier(A.page, 's.db.blocks.push(a)', bloc('a3', 1020, 'Pendant la panne'));
    for (let i = 0; i < 4; i++) assert.equal(await echanger(A.page), false);
    assert.ok(refus >= 4);
    const dits = async () => (await toasts(A.page)).filter((t) => /synchronisation/i.test(t));
    assert.deepEqual(await dits(), ['La synchronisation n’aboutit pas pour l’instant : tes modifications restent sur cet appareil et partiront dès que possible.'], 'told once');
    assert.equal((await storedRecord(A.page)).blocks.some((/** @type {any} */ b) => b.id === 'a3'), true, 'the edit is kept here');
    await A.context.unroute('**/rest/v1/rpc/pieces_deposer');
    assert.equal(await echanger(A.page), true);
    assert.equal((await dits()).at(-1), 'Synchronisation rétablie.');
    await echanger(B.page);
    assert.equal((await titres(B.page)).a3, 'Pendant la panne');
  });

  test('a deposit ended by a deadlock is read, merged and sent again in the same exchange, nothing told', async () => {
    let fois = 0;
    await A.context.route('**/rest/v1/rpc/pieces_deposer', (r) => {
      fois += 1;
      if (fois > 1) return r.continue();
      return r.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ code: '40P01', message: 'deadlock detected', details: 'Process 1 waits for ShareLock on transaction 2; blocked by process 3.', hint: null }) });
    });
    await ecouterToasts(A.page);
    await modifier(A.page, 's.db.blocks.push(a)', bloc('a4', 1080, 'Après l’interblocage'));
    assert.equal(await echanger(A.page), true, 'one exchange, the deposit sent again at once');
    assert.equal(fois, 2);
    await A.context.unroute('**/rest/v1/rpc/pieces_deposer');
    assert.deepEqual((await toasts(A.page)).filter((t) => /synchronisation/i.test(t)), [], 'nothing told');
    await echanger(B.page);
    assert.equal((await titres(B.page)).a4, 'Après l’interblocage');
  });

  test('a device whose page died before noting its own last deposit still exchanges', async () => {
    // The state as a page left it that stored the month's row but died before writing
    // down the row's new cursor (no exchange under way, that would write its own over it).
    assert.equal(await echanger(A.page), true);
    await A.page.evaluate(() => {
      const e = JSON.parse(localStorage.getItem('kavelo.synchro') || '{}');
      for (const k of Object.keys(e.bases)) if (k.startsWith('blocks:')) e.bases[k] -= 1;
      localStorage.setItem('kavelo.synchro', JSON.stringify(e));
    });
    await modifier(A.page, 's.db.blocks.find((b) => b.id === "a3").title = "Après la panne"');
    assert.equal(await echanger(A.page), true);
    await echanger(B.page);
    assert.equal((await titres(B.page)).a3, 'Après la panne');
  });

  test('two windows of one device: edits of the same month in both, merged; one window exchanges for both', async () => {
    const W = await A.context.newPage();
    await W.goto(banc.site.origin);
    await W.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
    // Both windows change the same month before either has read the other's write.
    await Promise.all([
      modifier(A.page, 's.db.blocks.find((b) => b.id === "a1").title = "Fenêtre 1"'),
      modifier(W, 's.db.blocks.find((b) => b.id === "b1").title = "Fenêtre 2"'),
    ]);
    for (const [nom, p] of [['first window', A.page], ['second window', W]]) {
      await attendreQue(p, () => import('/app/store.js').then((s) => s.db.blocks.find((b) => b.id === 'a1')?.title === 'Fenêtre 1'
        && s.db.blocks.find((b) => b.id === 'b1')?.title === 'Fenêtre 2'));
      const t = await titres(p);
      assert.deepEqual([t.a1, t.b1], ['Fenêtre 1', 'Fenêtre 2'], nom);
    }
    const stocke = await storedRecord(W);
    assert.deepEqual(stocke.blocks.filter((/** @type {any} */ b) => ['a1', 'b1'].includes(b.id)).map((/** @type {any} */ b) => b.title).sort(), ['Fenêtre 1', 'Fenêtre 2']);
    // Another device's change reaches the second window through the first one's exchange.
    await modifier(B.page, 's.db.blocks.find((b) => b.id === "a3").title = "Vu par les deux fenêtres"');
    await echanger(B.page);
    await echanger(A.page);
    await attendreQue(W, () => import('/app/store.js').then((s) => s.db.blocks.find((b) => b.id === 'a3')?.title === 'Vu par les deux fenêtres'));
    await W.close();
  });

  test('a third device with a record of its own joins: the three records are one', async () => {
    const C = await openApp(banc.browser, banc.site.origin);
    try {
      await modifier(C.page, 's.db.blocks.push(a); s.db.journal[a.date] = "<p>Écrit sur C</p>"', bloc('c1', 1200, 'Sur C'));
      const session = await A.page.evaluate(() => localStorage.getItem('kavelo.session'));
      await C.page.evaluate(async (s) => {
        localStorage.setItem('kavelo.session', /** @type {string} */ (s));
        (await import('/app/supa.js')).relireSession();
      }, session);
      for (const d of [C, A, B]) assert.equal(await echanger(d.page), true);
      const t = [await titres(A.page), await titres(B.page), await titres(C.page)];
      assert.deepEqual(t[1], t[0]);
      assert.deepEqual(t[2], t[0]);
      assert.equal(t[0].c1, 'Sur C');
      for (const d of [A, B]) {
        const j = await d.page.evaluate(async (jour) => (await import('/app/store.js')).db.journal[jour], AUJOURDHUI);
        assert.equal(j, '<p>Écrit sur C</p>');
      }
    } finally {
      await C.context.close();
    }
  });

  test('the account dialog lists both devices with their last exchange', async () => {
    const dlg = await ouvrirCompte(A.page);
    await A.page.waitForFunction(() => (document.querySelectorAll('#aAppareils li').length === 3));
    const texte = await dlg.locator('#aAppareils').textContent();
    assert.match(texte || '', /Dernier échange de cet appareil : \d/);
    assert.match(texte || '', /Cet appareil · Chromium sur Linux · navigateur · dernier échange/);
    await screenshot(A.page, 'synchro-appareils');
    await A.page.keyboard.press('Escape');
  });

  test('"Tout effacer" on a device signed in says the other devices follow; refused, nothing changes', async () => {
    const avant = await storedRecord(A.page);
    await A.page.click('#settings');
    await A.page.locator('dialog.reglages').waitFor();
    // Answered as it comes: the click is only over once the question is.
    const question = new Promise((r) => { A.page.once('dialog', (d) => { r(d.message()); d.dismiss(); }); });
    await A.page.click('#sWipe');
    assert.match(await question, /^Effacer blocs, suivis, notes et journal \? Pense à exporter avant\.\n\nTu es connecté : l’effacement passera aussi sur tes autres appareils, qui gardent chacun un point de restauration\.$/);
    await A.page.keyboard.press('Escape');
    assert.deepEqual(await storedRecord(A.page), avant);
  });

  test('another account reads none of these pieces and writes over none, through the page\'s own client', async () => {
    const C = await openApp(banc.browser, banc.site.origin);
    try {
      await seConnecter(C.page, banc.backend, 'autre@exemple.fr', await banc.backend.createInvitation());
      // Its own record joins its own account first.
      assert.equal(await echanger(C.page), true);
      // The cursor of one of the first account's rows, as its device knows it.
      const base = await A.page.evaluate(() => JSON.parse(localStorage.getItem('kavelo.synchro') || '{}').bases['champ:settings']);
      assert.ok(base > 0);
      const r = await C.page.evaluate(async (base) => {
        const supa = await import('/app/supa.js');
        const lignes = await supa.lire('pieces', 'select=user_id,data');
        const lues = { proprietaires: [...new Set(lignes.map((/** @type {any} */ l) => l.user_id))], moi: supa.monId(), titre: JSON.stringify(lignes).includes('Lecture du soir') };
        let ecrit = '';
        try {
          await supa.rpc('pieces_deposer', { lignes: [{ cle: 'champ:settings', data: { t: '{}', m: {} }, appareil: 'x', base }] });
          ecrit = 'écrit';
        } catch (e) { ecrit = String(/** @type {any} */ (e).details?.code); }
        return { lues, ecrit };
      }, base);
      assert.deepEqual(r.lues.proprietaires, [r.lues.moi], 'only its own pieces');
      assert.equal(r.lues.titre, false, 'nothing of the first account');
      assert.equal(r.ecrit, '40001', 'a row it cannot see is one it cannot write, its cursor known or not');
      const reglages = await A.page.evaluate(async () => {
        await (await import('/app/compte/echanges.js')).synchroniser();
        return (await import('/app/store.js')).db.settings;
      });
      assert.equal(typeof reglages.theme, 'string', 'the first account\'s settings are intact');
    } finally {
      await C.context.close();
    }
  });
});
