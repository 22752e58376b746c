// "Rechercher" in chromium: opened by Ctrl+K, by "/" and by the header's button (and
// not from inside another dialog, nor "/" typed in a field); every kind of item of a
// fixture found, each result opened where it lives; the results following an edit, a
// deletion, its undo and a restore from the trash; axe-core on the open search; the
// same search at phone size with touch.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, screenshot, axeViolations, attendreQue } from './harness.js';
import { paris } from './banc.js';

const bench = perFile();
const MAINTENANT = paris('2026-03-12T10:00');

/** Every kind, with "ardoise" in each, one of them years old. */
function record() {
  return {
    blocks: [
      { id: 'b1', date: '2026-03-10', start: 15 * 60, end: 16 * 60 + 30, catId: 'travail', title: 'Dentiste', note: 'Cabinet Ardoise, Dr Martin', done: false },
      { id: 'b0', date: '2019-06-03', start: 9 * 60, end: 10 * 60, catId: 'travail', title: 'Atelier ardoise', done: true },
    ],
    events: [{ id: 'e1', date: '2026-03-09', time: 14 * 60 + 5, kind: 'note', text: 'Acheter une ardoise pour la cuisine' }],
    journal: { '2026-03-08': '<p>Marché, puis l’<b>École</b> : la maîtresse écrit sur une <i>ardoise</i>.</p>' },
    tasks: [
      { id: 't1', createdAt: '2026-03-01T08:00:00.000Z', title: 'Rendre l’ardoise à Camille', projectId: '', status: 'todo', due: '', estimate: null, note: 'avant le déménagement' },
    ],
    goals: [{ id: 'g1', createdAt: '2026-01-05T08:00:00.000Z', done: false, title: 'Toit en ardoise', horizon: 'long', projectId: '', due: '', note: '', steps: [{ t: 'Devis du couvreur', done: false }] }],
    decisions: [{
      id: 'd1', takenAt: '2026-02-01T08:00:00.000Z', decision: 'Garder l’ardoise plutôt que la tuile', assumptions: 'elle dure cent ans', falsification: 'une fuite avant 2030',
      miroUrl: '', projectId: '', reviewDate: '2026-05-01', energie: null, clarte: null, pression: null,
    }],
    projects: [{ id: 'quillane', name: 'Quillane', color: '#6ea8fe' }, { id: 'p1', name: 'Maison Ardoise', color: '#22c55e' }],
    routines: [{ id: 'r1', name: 'Soir', emoji: '🌙', steps: [{ id: 's1', label: 'Effacer l’ardoise' }] }],
    links: [{ id: 'l1', emoji: '🪨', label: 'Ardoise partagée', url: 'https://ardoise.exemple/', mode: 'navigateur' }],
    settings: { pleines24h: true },
  };
}

/** @param {object} [o] */
const ouvrirPage = (o = {}) => openApp(bench.browser, bench.server.origin, { record: record(), clock: MAINTENANT, ...o });

const dialogue = (page) => page.locator('dialog.rch');

/**
 * Types a query in the open search and waits for what it shows once the whole record
 * is indexed. @param {import('playwright-core').Page} page @param {string} q
 */
async function chercher(page, q) {
  await page.locator('#rchSaisie').fill(q);
  await page.waitForFunction((v) => document.querySelector('#rchSaisie')?.value === v
    && document.querySelector('#rchListe')?.getAttribute('aria-busy') === 'false', q);
}

/** The groups shown: [name and count, titles of the rows]. @param {import('playwright-core').Page} page */
const groupes = (page) => page.evaluate(() => [...document.querySelectorAll('#rchListe [role="group"]')].map((g) => [
  g.querySelector('.rch-g').textContent.trim(), [...g.querySelectorAll('.rch-r:not(.rch-plus) .rch-t')].map((t) => t.textContent),
]));

describe('opening and closing', () => {
  test('Ctrl+K, "/" and the button open it; not from inside another dialog; "/" typed in a field is text', async () => {
    const { page, context, errors } = await ouvrirPage();
    await page.keyboard.press('Control+k');
    await dialogue(page).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'rchSaisie', 'the field has the focus');
    assert.equal(await page.locator('#rchTitre').textContent(), 'Rechercher');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));

    await page.keyboard.press('/');
    await dialogue(page).waitFor();
    assert.equal(await page.locator('#rchSaisie').inputValue(), '', 'the key opens it and is not typed');
    await page.click('dialog.rch [data-a="fermer"]');
    await page.waitForFunction(() => !document.querySelector('dialog'));

    // In the quick capture: "/" is typed, Ctrl+K still opens the search.
    await page.click('#capText');
    await page.keyboard.type('a/b');
    assert.equal(await page.locator('#capText').inputValue(), 'a/b');
    assert.equal(await dialogue(page).count(), 0);
    await page.keyboard.press('Control+k');
    await dialogue(page).waitFor();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));

    await page.click('#rechercher');
    await dialogue(page).waitFor();
    assert.equal(await page.locator('#rechercher').getAttribute('aria-label'), 'Rechercher');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));

    // Another dialog open: the keys are its own.
    await page.click('#settings');
    await page.locator('dialog.reglages').waitFor();
    await page.keyboard.press('Control+k');
    await page.keyboard.press('/');
    assert.equal(await dialogue(page).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('finding', () => {
  test('every kind, grouped and counted, newest first, the words marked; nothing found is said', async () => {
    const { page, context, errors } = await ouvrirPage();
    await page.keyboard.press('Control+k');
    await chercher(page, 'ARDOISE');
    assert.deepEqual(await groupes(page), [
      ['Journal (1)', ['dimanche 8 mars 2026']],
      ['Faits, manqués et notes (1)', ['Acheter une ardoise pour la cuisine']],
      ['Blocs (2)', ['Dentiste', 'Atelier ardoise']],
      ['Tâches (1)', ['Rendre l’ardoise à Camille']],
      ['Objectifs (1)', ['Toit en ardoise']],
      ['Décisions (1)', ['Garder l’ardoise plutôt que la tuile']],
      ['Projets (1)', ['Maison Ardoise']],
      ['Routines (1)', ['Soir']],
      ['Outils (1)', ['Ardoise partagée']],
    ]);
    const bloc = page.locator('.rch-r', { hasText: 'Dentiste' });
    assert.equal(await bloc.locator('.rch-x').innerHTML(), 'Cabinet <mark>Ardoise</mark>, Dr Martin');
    assert.equal(await bloc.locator('.rch-d').textContent(), 'mardi 10 mars 2026 · 15:00–16:30');
    assert.equal(await page.locator('.rch-r', { hasText: 'Acheter' }).locator('.rch-d').textContent(), 'lundi 9 mars 2026 · 14:05');
    await screenshot(page, 'recherche-1440');

    // French as typed: accents and case ignored, word beginnings, every word, phrases.
    await chercher(page, 'ecole');
    assert.deepEqual(await groupes(page), [['Journal (1)', ['dimanche 8 mars 2026']]]);
    assert.match(await page.locator('.rch-x').innerHTML(), /l’<mark>École<\/mark>/);
    await chercher(page, 'demen');
    assert.deepEqual(await groupes(page), [['Tâches (1)', ['Rendre l’ardoise à Camille']]]);
    await chercher(page, 'ardoise dentiste');
    assert.deepEqual(await groupes(page), [['Blocs (1)', ['Dentiste']]]);
    await chercher(page, '"une ardoise"');
    assert.deepEqual((await groupes(page)).map((g) => g[0]), ['Journal (1)', 'Faits, manqués et notes (1)']);
    await chercher(page, 'ardoise <script>');
    assert.equal(await page.locator('#rchListe script').count(), 0);

    await chercher(page, 'zeppelin');
    assert.equal(await page.locator('.rch-avis').textContent(), 'Rien ne correspond à « zeppelin ».');
    assert.equal(await page.locator('#rchListe').isVisible(), false);
    await chercher(page, 'a');
    assert.match(await page.locator('.rch-avis').textContent(), /^Cherche dans le journal/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the arrow keys move through the results, Enter opens the one chosen', async () => {
    const { page, context } = await ouvrirPage();
    await page.keyboard.press('/');
    await chercher(page, 'ardoise');
    const actif = () => page.evaluate(() => {
      const id = document.querySelector('#rchSaisie').getAttribute('aria-activedescendant');
      return document.getElementById(id)?.querySelector('.rch-t')?.textContent;
    });
    assert.equal(await actif(), 'dimanche 8 mars 2026');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await actif(), 'Dentiste');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await actif(), 'Ardoise partagée', 'up from the first goes round to the last');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('dialog.rch'));
    assert.equal(await page.locator('#dateLbl').textContent(), 'lundi 9 mars 2026');
    await context.close();
  });

  test('a kind shows its newest first, and more when asked', async () => {
    const events = Array.from({ length: 8 }, (_, i) => ({ id: `k${i}`, date: `2026-02-${String(10 + i).padStart(2, '0')}`, time: 600, kind: 'note', text: `Séance de kiné ${i + 1}` }));
    const { page, context } = await ouvrirPage({ record: { ...record(), events } });
    await page.keyboard.press('Control+k');
    await chercher(page, 'kine');
    const lignes = () => page.locator('.rch-r:not(.rch-plus) .rch-t').allTextContents();
    assert.deepEqual(await lignes(), ['Séance de kiné 8', 'Séance de kiné 7', 'Séance de kiné 6', 'Séance de kiné 5', 'Séance de kiné 4']);
    assert.equal(await page.locator('.rch-g').textContent(), 'Faits, manqués et notes (8)');
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await page.locator('.rch-r.actif').textContent(), 'Afficher 3 de plus');
    await page.keyboard.press('Enter');
    assert.equal((await lignes()).length, 8);
    assert.equal(await page.locator('.rch-plus').count(), 0);
    assert.equal(await page.locator('.rch-r.actif .rch-t').textContent(), 'Séance de kiné 3', 'the choice stays where the more began');
    await context.close();
  });

  for (const theme of ['dark', 'light']) {
    test(`axe-core finds nothing serious on the open search (${theme})`, async () => {
      const { page, context } = await ouvrirPage({ record: { ...record(), settings: { pleines24h: true, theme } } });
      await page.click('#rechercher');
      await chercher(page, 'ardoise');
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await axeViolations(page), []);
      await screenshot(page, `recherche-1440-${theme}`);
      await chercher(page, 'zeppelin');
      assert.deepEqual(await axeViolations(page), []);
      await context.close();
    });
  }
});

describe('each result opens where it lives', () => {
  /** [query, row text, what must be true once opened] */
  const cas = [
    ['ecole', 'dimanche 8 mars 2026', async (page) => {
      assert.equal(await page.locator('#dateLbl').textContent(), 'dimanche 8 mars 2026');
      assert.ok(await page.evaluate(() => document.activeElement?.closest('#dJournalHost') !== null), 'the journal has the focus');
    }],
    ['cuisine', 'Acheter une ardoise', async (page) => {
      assert.equal(await page.locator('#dateLbl').textContent(), 'lundi 9 mars 2026');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.ligne), 'e1');
      assert.ok(await page.locator('#dEvents [data-ligne="e1"]').evaluate((e) => e.classList.contains('rch-trouve')));
    }],
    ['dentiste', 'Dentiste', async (page) => {
      assert.equal(await page.locator('#dateLbl').textContent(), 'mardi 10 mars 2026');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), 'b1');
      const vu = await page.evaluate(() => {
        const w = document.getElementById('gridwrap').getBoundingClientRect();
        const b = document.querySelector('#grid .blk[data-id="b1"]').getBoundingClientRect();
        return b.top >= w.top && b.bottom <= w.bottom;
      });
      assert.ok(vu, 'the block is in sight on the grid');
    }],
    ['atelier', 'Atelier ardoise', async (page) => {
      assert.equal(await page.locator('#dateLbl').textContent(), 'lundi 3 juin 2019');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), 'b0');
    }],
    ['camille', 'Rendre', async (page) => {
      assert.equal(await page.evaluate(() => document.querySelector('.tabs .on')?.dataset.view), 'focus');
      assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Modifier la tâche');
      assert.equal(await page.locator('dialog input[id$="_title"]').inputValue(), 'Rendre l’ardoise à Camille');
    }],
    ['toit', 'Toit en ardoise', async (page) => {
      assert.equal(await page.evaluate(() => document.querySelector('.tabs .on')?.dataset.view), 'focus');
      assert.equal(await page.locator('dialog .dlg-h').textContent(), "Modifier l'objectif");
    }],
    ['tuile', 'Garder', async (page) => {
      assert.equal(await page.evaluate(() => document.querySelector('.tabs .on')?.dataset.view), 'decisions');
      assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Modifier la décision');
    }],
    ['maison', 'Maison Ardoise', async (page) => {
      assert.equal(await page.evaluate(() => document.querySelector('.tabs .on')?.dataset.view), 'focus');
      assert.match(await page.locator('#pjBar .chip.on').textContent(), /Maison Ardoise/);
    }],
    ['effacer', 'Soir', async (page) => {
      assert.equal(await page.locator('dialog .dlg-h').textContent(), 'Modifier la routine');
    }],
    ['partagee', 'Ardoise partagée', async (page) => {
      assert.equal(await page.evaluate(() => document.querySelector('.tabs .on')?.dataset.view), 'links');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), 'l1');
    }],
  ];
  test('the journal, an entry, a block (this year and years ago), a task, a goal, a decision, a project, a routine, a tool', async () => {
    const { page, context, errors } = await ouvrirPage();
    for (const [q, ligne, verifier] of cas) {
      await page.evaluate(() => document.querySelector('dialog')?.close());
      await page.waitForFunction(() => !document.querySelector('dialog'));
      await page.keyboard.press('Control+k');
      await chercher(page, q);
      await page.locator('.rch-r', { hasText: ligne }).click();
      await page.waitForFunction(() => !document.querySelector('dialog.rch'));
      await verifier(page);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the results follow the record', () => {
  test('an edit, a deletion and its undo, a restore from the trash', async () => {
    const { page, context, errors } = await ouvrirPage();
    page.on('dialog', (d) => d.accept());
    const titres = async (q) => {
      if (!(await dialogue(page).count())) {
        await page.keyboard.press('Control+k');
        await dialogue(page).waitFor();
      }
      await chercher(page, q);
      return (await groupes(page)).flatMap((g) => g[1]);
    };
    const fermer = async () => {
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('dialog'));
    };

    /** Opens the first result of q in its dialog, does `avant`, then presses the button `a`. */
    const dansSonDialogue = async (q, a, avant = async () => {}) => {
      await page.keyboard.press('Control+k');
      await chercher(page, q);
      await page.keyboard.press('Enter');
      await avant();
      await page.click(`dialog [data-a="${a}"]`);
      await page.waitForFunction(() => !document.querySelector('dialog'));
    };

    // Edited from the dialog the search opened: the old word is gone, the new one found.
    await dansSonDialogue('camille', 'save', () => page.locator('dialog input[id$="_title"]').fill('Rendre le tableau à Lucie'));
    assert.deepEqual(await titres('camille'), []);
    assert.deepEqual(await titres('lucie'), ['Rendre le tableau à Lucie']);
    await fermer();

    // Deleted: out of the results at once; Ctrl+Z brings it back.
    await dansSonDialogue('lucie', 'del');
    assert.deepEqual(await titres('lucie'), []);
    await fermer();
    await page.keyboard.press('Control+z');
    await attendreQue(page, async () => (await import('/app/store.js')).db.tasks.length === 1);
    assert.deepEqual(await titres('lucie'), ['Rendre le tableau à Lucie']);
    await fermer();

    // A decision deleted, then put back from the trash in the settings.
    await dansSonDialogue('tuile', 'del');
    assert.deepEqual(await titres('tuile'), []);
    await fermer();
    await page.click('#settings');
    const ligne = page.locator('#sCorbeille [data-corb]', { hasText: 'Décision' });
    await ligne.locator('button', { hasText: 'Restaurer' }).click();
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Remis en place'));
    await page.click('#sClose');
    assert.deepEqual(await titres('tuile'), ['Garder l’ardoise plutôt que la tuile']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('at phone size, with touch: the header button, the results, a tap opens', async () => {
  const { page, context, errors } = await ouvrirPage({ viewport: { width: 390, height: 844 }, contextOptions: { hasTouch: true, isMobile: true } });
  const bouton = page.locator('#rechercher');
  assert.ok(await bouton.isVisible(), 'the button is in the header');
  const b = await bouton.boundingBox();
  assert.ok(b && b.x >= 0 && b.x + b.width <= 390, 'within the screen');
  await bouton.tap();
  await dialogue(page).waitFor();
  await chercher(page, 'ardoise');
  const d = await dialogue(page).boundingBox();
  assert.ok(d.x >= 0 && d.x + d.width <= 390, 'the dialog fits the screen');
  assert.equal(await page.locator('.rch-touches').isVisible(), false, 'no keys to tell on a touch screen');
  await screenshot(page, 'recherche-390');
  await page.locator('.rch-r', { hasText: 'Toit en ardoise' }).tap();
  await page.waitForFunction(() => !document.querySelector('dialog.rch'));
  await page.locator('dialog .dlg-h', { hasText: "Modifier l'objectif" }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
