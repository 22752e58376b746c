// The store in chromium: the move from local storage, the first render on the
// person's own record, damaged records, two pages on one record, a page that goes
// away or dies in the middle of a write.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, storedRecord, storedNow, screenshot, attendreQue, recharger, premierRendu } from './harness.js';
import { defaults } from '../../.publication/app/store.js';
import { generate } from '../../bench/generate.js';

const bench = perFile();
/** Waiting bounds for a loaded machine, never expectations about speed. */
const PATIENCE = { timeout: 120000 };
const JOUR = '2026-06-03';
const QUAND = new Date(2026, 5, 3, 10, 0);

/** @param {Parameters<typeof openApp>[2]} [o] */
const open = (o) => openApp(bench.browser, bench.server.origin, { clock: QUAND, ...o });

/** @param {string} id @param {number} start @param {string} [date] */
const bloc = (id, start, date = JOUR) => ({ id, date, start, end: start + 60, catId: 'travail', title: `Bloc ${id}`, done: false });

/** A record with blocks today and months ago, entries, tracker values and journals. */
function record() {
  const r = defaults();
  r.blocks.push(bloc('matin', 540), bloc('ancien', 600, '2026-01-12'), bloc('aprem', 840));
  r.events.push({ id: 'e1', date: JOUR, time: 600, kind: 'fait', text: 'relu le devis' });
  r.tlog = { [JOUR]: { eau: 3 }, '2026-01-12': { eau: 1 } };
  r.journal = { [JOUR]: '<p>Une journée</p>' };
  return r;
}

/** What the page holds in memory, as JSON text. @param {import('playwright-core').Page} page */
const enMemoire = (page) => page.evaluate(async () => JSON.stringify((await import('/app/store.js')).db));

/** @param {import('playwright-core').Page} page */
const ancienneCle = (page) => page.evaluate(() => localStorage.getItem('agenda.v1'));

/** @param {import('playwright-core').Page} page */
const blocsAffiches = (page) => page.$$eval('#grid .blk[data-id]', (els) => els.map((e) => /** @type {HTMLElement} */ (e).dataset.id).sort());

describe('moving in from local storage', () => {
  test('the record moves into the store, the old key goes, and the first render already shows it', async () => {
    const { context, page, errors } = await openApp(bench.browser, bench.server.origin, {
      clock: QUAND,
      record: record(),
    });
    await page.waitForFunction(() => localStorage.getItem('agenda.v1') === null);
    assert.deepEqual(await blocsAffiches(page), ['aprem', 'matin']);
    const stocke = await storedNow(page);
    assert.equal(JSON.stringify(stocke), await enMemoire(page), 'read back equal, byte for byte');
    assert.deepEqual(stocke.blocks.map((b) => b.id), ['matin', 'ancien', 'aprem'], 'every block, in its order');
    assert.deepEqual([stocke.tlog, stocke.journal], [record().tlog, record().journal]);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, PATIENCE);
    assert.deepEqual(await blocsAffiches(page), ['aprem', 'matin'], 'the next start reads the store');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('no empty day is drawn before the record: the very first render holds the blocks', async () => {
    const context = await bench.browser.newContext({ locale: 'fr-FR', timezoneId: 'Europe/Paris', serviceWorkers: 'block' });
    await context.route('**/__reload', (r) => r.abort());
    const page = await context.newPage();
    await page.clock.install({ time: QUAND });
    await page.addInitScript((texte) => {
      if (!sessionStorage.getItem('seme')) {
        sessionStorage.setItem('seme', '1');
        localStorage.setItem('agenda.v1', texte);
      }
      // Notes what the grid holds the first time the header gets its date.
      const w = /** @type {any} */ (window);
      new MutationObserver((_, obs) => {
        const lbl = document.querySelector('#dateLbl');
        if (!lbl || !lbl.textContent) return;
        w.__premier = document.querySelectorAll('#grid .blk[data-id]').length;
        obs.disconnect();
      }).observe(document, { subtree: true, childList: true, characterData: true });
    }, JSON.stringify(record()));
    for (const tour of ['moved in', 'read from the store']) {
      await page.goto(bench.server.origin + '/');
      await page.waitForFunction(() => /** @type {any} */ (window).__premier !== undefined);
      assert.equal(await page.evaluate(() => /** @type {any} */ (window).__premier), 2, tour);
    }
    await context.close();
  });

  test('a store that refuses the move: the old key stays and keeps the changes, the page works, the person is told once', async () => {
    const context = await bench.browser.newContext({ locale: 'fr-FR', timezoneId: 'Europe/Paris', serviceWorkers: 'block' });
    await context.route('**/__reload', (r) => r.abort());
    const page = await context.newPage();
    /** @type {string[]} */
    const toasts = [];
    await page.exposeFunction('__toast', (t) => { toasts.push(t); });
    const texte = JSON.stringify(record());
    await page.clock.install({ time: QUAND });
    await page.addInitScript((t) => {
      localStorage.setItem('agenda.v1', t);
      IDBObjectStore.prototype.put = function () { throw new DOMException('refusé', 'UnknownError'); };
      new MutationObserver(() => {
        const el = document.querySelector('#toast');
        if (el?.classList.contains('on') && el.textContent !== /** @type {any} */ (window).__dernier) {
          /** @type {any} */ (window).__dernier = el.textContent;
          /** @type {any} */ (window).__toast(el.textContent);
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    }, texte);
    await page.goto(bench.server.origin + '/');
    await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, PATIENCE);
    await attendreQue(page, async () => (await import('/app/store.js')).dernierEchec !== null);
    assert.deepEqual(await blocsAffiches(page), ['aprem', 'matin'], 'the person’s record is shown');
    // A change made through the page: ticking the block done.
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.db.blocks[0].done = true;
      store.changed();
      await store.enregistrer();
    });
    const ancien = JSON.parse(await ancienneCle(page));
    assert.equal(ancien.blocks[0].done, true, 'the old key stays, and keeps the changes while the move cannot be made');
    assert.equal(ancien.links.length, 9);
    const avis = toasts.filter((t) => /nouveau stockage/.test(t));
    assert.equal(avis.length, 1, `told once: ${JSON.stringify(toasts)}`);
    await screenshot(page, 'store-demenagement-refuse');
    await context.close();
  });
});

describe('damaged records draw every view', () => {
  const cas = [
    ['null among blocks and events', true, (r) => { r.blocks.push(null); r.events.push(null, 'x'); }],
    ['null among categories, goals and tasks', true, (r) => { r.cats.push(null); r.goals.push(null); r.tasks.push(null, 7); }],
    ['null among links, trackers and decisions', true, (r) => { r.links.push(null); r.trackers.splice(1, 0, null); r.decisions.push(false); }],
    ['times stored as text, read as numbers: nothing to tell', false, (r) => { r.blocks[0].start = '540'; r.blocks[0].end = '600'; r.events[0].time = '600'; }],
    ['a time that is no number, a day of values that is no map', true, (r) => { r.blocks[2].start = 'midi'; r.tlog[JOUR] = 5; r.journal['2026-06-02'] = 3; }],
  ];
  for (const [nom, dit, abimer] of cas) {
    test(nom, async () => {
      const r = /** @type {any} */ (record());
      abimer(r);
      const { context, page, errors } = await open({ record: r });
      if (dit) assert.match(await page.textContent('#toast'), /abîmés/);
      else assert.deepEqual((await storedRecord(page)).blocks[0].start, 540);
      assert.ok((await page.$$('#grid .blk[data-id]')).length >= 1, 'the day grid draws');
      assert.ok((await page.textContent('#dTotal')).length > 0, 'the cockpit draws');
      assert.ok((await page.$$('#dTrackers > *')).length >= 1, 'the trackers draw');
      await page.keyboard.press('2');
      await page.waitForFunction(() => document.querySelectorAll('#wkCols .wk-col').length === 7);
      assert.ok((await page.$$('#wkCols .blk[data-id]')).length >= 1, 'the week draws its blocks');
      const aside = await page.evaluate(() => localStorage.getItem('agenda.v1.illisible'));
      if (dit) assert.ok(aside && aside.length > 2, 'what was taken out can be found again');
      assert.deepEqual(errors, []);
      await screenshot(page, `store-abime-${nom.replace(/\W+/g, '-')}`);
      await page.reload();
      await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, PATIENCE);
      assert.doesNotMatch(await page.textContent('#toast'), /abîmés/, 'told once: the next start is clean');
      await context.close();
    });
  }
});

describe('two pages on one record', () => {
  test('a block made in one page shows in the other without a reload', async () => {
    const { context, page: a, errors } = await open({ record: record() });
    await a.waitForFunction(() => localStorage.getItem('agenda.v1') === null);
    const b = await context.newPage();
    await b.clock.install({ time: QUAND });
    await b.goto(bench.server.origin + '/');
    await b.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, PATIENCE);
    assert.deepEqual(await blocsAffiches(b), ['aprem', 'matin']);

    // In page a, the person makes a block with "+ Bloc" and saves it.
    await a.bringToFront();
    await a.click('#add');
    await a.waitForSelector('dialog .dlg-b input');
    await a.waitForFunction(() => document.activeElement?.closest('dialog .dlg-b'));
    await a.keyboard.type('Écrit dans la page a');
    await a.click('dialog button:has-text("Enregistrer")');
    await b.waitForFunction(() => [...document.querySelectorAll('#grid .blk')].some((e) => e.textContent.includes('Écrit dans la page a')), null, PATIENCE);

    // And back: page b deletes the morning block, page a sees it go.
    await b.evaluate(async () => {
      const store = await import('/app/store.js');
      store.db.blocks = store.db.blocks.filter((x) => x.id !== 'matin');
      store.changed();
    });
    await a.waitForFunction(() => !document.querySelector('#grid .blk[data-id="matin"]'), null, PATIENCE);
    assert.equal(await enMemoire(a), await enMemoire(b), 'both pages hold the same record');
    assert.equal(JSON.stringify(await storedRecord(a)), await enMemoire(b));
    await screenshot(b, 'store-deux-pages');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('a page that goes away', () => {
  test('a change still waiting, and a save made in a pagehide handler, are there after a reload', async () => {
    const { context, page } = await open({ record: record(), paused: true });
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      await store.enregistrer();
      // The clock is still: the coalesced write cannot run before the page goes.
      store.S().snap = 30;
      store.changed();
      window.addEventListener('pagehide', () => {
        store.db.journal['2026-06-03'] = '<p>tapé au dernier moment</p>';
        store.save();
      });
    });
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, PATIENCE);
    const rec = await storedRecord(page);
    assert.equal(rec.settings.snap, 30);
    assert.equal(rec.journal[JOUR], '<p>tapé au dernier moment</p>');
    // Once what the copy gave back is stored, the copy goes: the next start reads the
    // months on screen first again, instead of the whole record.
    assert.equal(await page.evaluate(() => localStorage.getItem('agenda.v1.reprise')), null);
    await context.close();
  });

  test('a page that dies in the middle of a write reopens on the last complete save', async () => {
    const { context, page } = await open({ record: record() });
    await page.waitForFunction(() => localStorage.getItem('agenda.v1') === null);
    const avant = await storedRecord(page);
    // The write is cut after its first piece, the way a killed process cuts it.
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      const put = IDBObjectStore.prototype.put;
      let n = 0;
      IDBObjectStore.prototype.put = function (...a) {
        if (++n > 1) throw new DOMException('arrêt', 'UnknownError');
        return put.apply(this, a);
      };
      store.db.blocks.push({ id: 'juillet', date: '2026-07-01', start: 60, end: 120, catId: 'travail', title: '', done: false });
      store.setT('eau', '2026-06-03', 8);
      store.S().snap = 5;
      store.changed();
      await store.enregistrer();
    });
    // The renderer dies: no pagehide, no last copy.
    const mort = new Promise((r) => page.once('crash', r));
    await page.goto('chrome://crash').catch(() => {});
    await mort;
    const p2 = await context.newPage();
    await p2.goto(bench.server.origin + '/');
    await p2.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '', null, PATIENCE);
    assert.deepEqual(await storedNow(p2), avant, 'nothing of the cut write, all of the previous one');
    await context.close();
  });
});

describe('a page hidden, then used again', () => {
  // How a page comes back into use: a window shown again that never says so (a desktop
  // window un-minimised, as some hosts do it), one that says so, and a page restored
  // from the back-forward cache.
  /** @type {[string, () => void, () => void][]} */
  const retours = [
    ['shown again without a notice', () => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    }, () => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    }],
    ['shown again with a notice', () => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    }, () => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    }],
    ['restored from the back-forward cache', () => {
      window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true }));
    }, () => {
      window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true }));
    }],
  ];
  for (const [nom, cacher, revenir] of retours) {
    test(`${nom}: a change takes the ordinary coalesced write, is stored, and survives a reload`, async () => {
      const { context, page, errors } = await open({ record: record(), paused: true });
      const copie = await page.evaluate(async ([c, r]) => {
        const store = await import('/app/store.js');
        await store.enregistrer();
        store.S().snap = 30;
        store.changed();
        (0, eval)(`(${c})`)();
        await store.enregistrer();
        (0, eval)(`(${r})`)();
        store.S().snap = 5;
        store.changed();
        // Nothing is copied aside on the input path of a page in use.
        return localStorage.getItem('agenda.v1.reprise');
      }, [String(cacher), String(revenir)]);
      assert.equal(copie, null);
      assert.equal((await storedNow(page)).settings.snap, 30, 'the change waits for the coalesced write');
      await page.clock.runFor(2000);
      await attendreQue(page, async () => (await (await import('/app/store.js')).lireEnregistre(false)).settings.snap === 5);
      assert.equal(await page.evaluate(() => localStorage.getItem('agenda.v1.reprise')), null);
      await recharger(page);
      assert.equal((await storedRecord(page)).settings.snap, 5);
      assert.equal(await page.evaluate(async () => (await import('/app/store.js')).S().snap), 5);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe('start-up in two steps', () => {
  test('after a reload the months away from today come in after the first render, and the whole record equals what is stored', async () => {
    const { context, page, errors } = await open({ record: record() });
    await page.waitForFunction(() => localStorage.getItem('agenda.v1') === null);
    const avant = await storedRecord(page);
    await recharger(page);
    const apres = await page.evaluate(async () => {
      const store = await import('/app/store.js');
      const entier = await store.complet;
      return { entier, texte: JSON.stringify(store.db), export: store.exportJSON(), ancien: store.blocksOf('2026-01-12').map((b) => b.id) };
    });
    assert.equal(apres.entier, true);
    assert.deepEqual(apres.ancien, ['ancien']);
    assert.equal(apres.texte, JSON.stringify(avant));
    assert.equal(apres.export, JSON.stringify(avant, null, 2));
    assert.deepEqual(await blocsAffiches(page), ['aprem', 'matin']);
    // The first write after the load finds nothing to change.
    const ecrits = await page.evaluate(async () => {
      const store = await import('/app/store.js');
      await store.enregistrer();
      const put = IDBObjectStore.prototype.put;
      let n = 0;
      IDBObjectStore.prototype.put = function (...a) { n += 1; return put.apply(this, a); };
      await store.enregistrer();
      IDBObjectStore.prototype.put = put;
      return n;
    });
    assert.equal(ecrits, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('an edit in the first moments on years of record, the page closed before the rest is read', () => {
  test('a late task ticked done, a block dated in an old month: the next start has the edit and every other item of its month', async () => {
    const { context, page, errors } = await open();
    // Five years of heavy use, stored as pieces the way an import stores them.
    const mois = await page.evaluate(async (texte) => {
      const store = await import('/app/store.js');
      store.replaceAll(JSON.parse(texte));
      await store.enregistrer();
      const tache = /** @type {any} */ (store.db.tasks.find((t) => t.status === 'todo' && t.due && t.due < '2026-04-01' && t.createdAt < '2026-04'));
      return { tache: tache.id, taches: tache.createdAt.slice(0, 7), blocs: '2024-03' };
    }, JSON.stringify(generate(5, { end: QUAND })));
    await page.close();

    /** What the stored record holds of the two months. @param {import('playwright-core').Page} p */
    const duMois = (p) => p.evaluate(async (m) => {
      const store = await import('/app/store.js');
      const entier = await store.complet;
      return {
        entier,
        taches: store.db.tasks.filter((t) => t.createdAt.startsWith(m.taches)).map((t) => `${t.id}:${t.status}`),
        blocs: store.db.blocks.filter((b) => b.date.startsWith(m.blocs)).map((b) => b.id),
      };
    }, mois);
    /** @returns {Promise<import('playwright-core').Page>} */
    const demarrer = async (retenir = false) => {
      const p = await context.newPage();
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.clock.install({ time: QUAND });
      if (retenir) {
        await p.addInitScript(() => {
          const w = /** @type {any} */ (window);
          new MutationObserver((_, obs) => {
            if (!document.querySelector('#dateLbl')?.textContent) return;
            w.__rendu = true;
            obs.disconnect();
          }).observe(document, { subtree: true, childList: true, characterData: true });
          // The rest of the record is slow to come, as years of it are: every read
          // begun after the first render stays unanswered until the page goes.
          const transaction = IDBDatabase.prototype.transaction;
          IDBDatabase.prototype.transaction = /** @type {any} */ (function (/** @type {any[]} */ ...a) {
            const tx = transaction.apply(this, /** @type {any} */ (a));
            if (w.__rendu && a[1] !== 'readwrite') {
              w.__retenues = (w.__retenues || 0) + 1;
              Object.defineProperty(tx, 'oncomplete', { set() {}, configurable: true });
            }
            return tx;
          });
        });
      }
      await p.goto(bench.server.origin + '/');
      await premierRendu(p);
      return p;
    };

    const premier = await demarrer();
    const avant = await duMois(premier);
    await premier.close();
    assert.ok(avant.taches.includes(`${mois.tache}:todo`) && avant.taches.length > 20 && avant.blocs.length > 200, JSON.stringify(avant).slice(0, 200));

    /** @type {[string, string, (a: typeof avant) => typeof avant][]} */
    const gestes = [
      ['a late task ticked done', `
        const t = store.db.tasks.find((x) => x.id === m.tache);
        t.status = 'done';
        t.doneAt = new Date().toISOString();
        store.changed();`, (a) => ({ ...a, taches: a.taches.map((x) => (x === `${mois.tache}:todo` ? `${mois.tache}:done` : x)) })],
      ['a block dated in an old month', `
        store.db.blocks.push({ id: 'tardif', date: m.blocs + '-14', start: 600, end: 660, catId: 'travail', title: 'Posé tard', done: false });
        store.changed();`, (a) => ({ ...a, blocs: [...a.blocs, 'tardif'] })],
    ];
    let attendu = avant;
    for (const [nom, corps, apres] of gestes) {
      const p = await demarrer(true);
      const vu = await p.evaluate(async ([c, m]) => {
        const store = await import('/app/store.js');
        let entier = false;
        store.complet.then(() => { entier = true; });
        await new Function('store', 'm', `return (async () => { ${c} })();`)(store, m);
        await new Promise((r) => setTimeout(r, 0));
        return { entier, retenues: /** @type {any} */ (window).__retenues };
      }, [corps, mois]);
      assert.deepEqual(vu, { entier: false, retenues: 1 }, `${nom}: edited before the rest of the record is read`);
      // The page goes 100 ms of its clock after the edit.
      await p.clock.runFor(100);
      await p.close();

      attendu = apres(attendu);
      const suivant = await demarrer();
      assert.deepEqual(await duMois(suivant), attendu, `${nom}: the edit and every other item of its month`);
      await suivant.evaluate(async () => { await (await import('/app/store.js')).enregistrer(); });
      await suivant.close();
      const encore = await demarrer();
      assert.deepEqual(await duMois(encore), attendu, `${nom}: still there at the start after`);
      assert.equal(await encore.evaluate(() => localStorage.getItem('agenda.v1.reprise')), null, 'the copy is forgotten once stored');
      await encore.close();
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});
