// The rich-text editor as a person meets it in chromium: the toolbar by pointer and by
// keyboard, the platform's own keys, the change notice on a controlled clock, the link
// question, pasting and dropping, and keys that stay text in the page's journal.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { perFile, openApp, screenshot, storedRecord, premierRendu } from './harness.js';

const bench = perFile();

const ZONE = '#essai .ed-zone';

/**
 * The application with an editor of our own mounted in the side column, its change
 * notices collected in `window.__notes`.
 * @param {Parameters<typeof openApp>[2]} [o] @param {string} [valeur]
 */
async function avecEditeur(o = {}, valeur = '') {
  const app = await openApp(bench.browser, bench.server.origin, o);
  // Stopped a little after the start: the page's load has already used some of the clock.
  if (o.clock) await app.page.clock.pauseAt(new Date(o.clock).getTime() + 60000);
  await app.page.evaluate(async (valeur) => {
    const { monterEditeur } = await import('/app/editor.js');
    const w = /** @type {any} */ (window);
    const s = document.createElement('section');
    s.innerHTML = '<h3>Essai</h3><div id="essai"></div><button type="button" id="ailleurs">ailleurs</button>';
    document.querySelector('.side').prepend(s);
    w.__notes = [];
    w.__ed = monterEditeur(document.querySelector('#essai'), { valeur, placeholder: 'Écris ici', onChange: (/** @type {string} */ v) => w.__notes.push(v) });
  }, valeur);
  return app;
}

/** @param {import('playwright-core').Page} page */
const etat = (page) => page.evaluate(() => {
  const w = /** @type {any} */ (window);
  return { valeur: w.__ed.lireValeur(), notes: [...w.__notes], focus: document.activeElement === w.__ed.zone, vide: w.__ed.estVide() };
});

/** @param {import('playwright-core').Page} page @param {string} texte */
async function ecrire(page, texte) {
  await page.click(ZONE);
  await page.keyboard.type(texte);
}

describe('toolbar', () => {
  test('five buttons in order, small, with their tooltips; the zone below with its placeholder', async () => {
    const { context, page } = await avecEditeur();
    const boutons = await page.$$eval('#essai .ed-barre button', (bs) => bs.map((b) => {
      const r = b.getBoundingClientRect();
      return [/** @type {HTMLElement} */ (b).dataset.cmd, b.textContent, b.getAttribute('title'), Math.round(r.width), Math.round(r.height)];
    }));
    assert.deepEqual(boutons, [
      ['bold', '𝐁', 'Gras', 26, 24], ['italic', '𝐼', 'Italique', 26, 24], ['insertUnorderedList', '•≡', 'Liste à puces', 26, 24],
      ['insertOrderedList', '1≡', 'Liste numérotée', 26, 24], ['createLink', '🔗', 'Lien', 26, 24],
    ]);
    const zone = await page.$eval(ZONE, (z) => ({
      editable: /** @type {HTMLElement} */ (z).isContentEditable,
      hauteur: z.getBoundingClientRect().height,
      indice: getComputedStyle(z, '::before').content,
    }));
    assert.equal(zone.editable, true);
    assert.ok(zone.hauteur >= 80, `height ${zone.hauteur}`);
    assert.equal(zone.indice, '"Écris ici"');
    await context.close();
  });

  const commandes = [
    ['bold', '<b>un mot</b>'],
    ['italic', '<i>un mot</i>'],
    ['insertUnorderedList', '<ul><li>un mot</li></ul>'],
    ['insertOrderedList', '<ol><li>un mot</li></ol>'],
  ];
  test('each command applies to the selection and toggles back; the focus never leaves the zone', async () => {
    const { context, page } = await avecEditeur();
    await ecrire(page, 'un mot');
    for (const [cmd, attendu] of commandes) {
      await page.keyboard.press('Control+A');
      await page.click(`#essai [data-cmd="${cmd}"]`);
      let e = await etat(page);
      assert.equal(e.valeur, attendu, cmd);
      assert.ok(e.focus, `${cmd}: the focus stayed in the zone`);
      if (cmd === 'bold' || cmd === 'italic') {
        assert.equal(await page.getAttribute(`#essai [data-cmd="${cmd}"]`, 'aria-pressed'), 'true');
      }
      await page.click(`#essai [data-cmd="${cmd}"]`);
      e = await etat(page);
      assert.doesNotMatch(e.valeur, /<(b|i|ul|ol|li)>/, `${cmd} toggled back: ${e.valeur}`);
      assert.match(e.valeur, /un mot/);
    }
    await context.close();
  });

  test('a list started while typing leaves the caret where it was', async () => {
    const { context, page } = await avecEditeur();
    for (const [cmd, balise] of [['insertUnorderedList', 'ul'], ['insertOrderedList', 'ol']]) {
      await page.evaluate(() => /** @type {any} */ (window).__ed.zone.replaceChildren());
      await ecrire(page, 'Une bonne journée');
      await page.click(`#essai [data-cmd="${cmd}"]`);
      await page.keyboard.press('Enter');
      await page.keyboard.type('un point');
      assert.equal((await etat(page)).valeur, `<${balise}><li>Une bonne journée</li><li>un point</li></${balise}>`);
    }
    await context.close();
  });

  test('reached from the keyboard, a button applies where the selection was', async () => {
    const { context, page } = await avecEditeur();
    await ecrire(page, 'avant après');
    // Select the last word, then leave the zone for the bold button with Shift+Tab.
    for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+ArrowLeft');
    for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).dataset.cmd), 'bold');
    await page.keyboard.press('Enter');
    assert.equal((await etat(page)).valeur, 'avant <b>après</b>');
    await context.close();
  });

  test("the platform's own keys work, and their markup is sanitised like the rest", async () => {
    const { context, page } = await avecEditeur();
    await page.click(ZONE);
    await page.keyboard.press('Control+b');
    await page.keyboard.type('gras');
    await page.keyboard.press('Control+b');
    await page.keyboard.press('Control+i');
    await page.keyboard.type(' penché');
    await page.keyboard.press('Control+i');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+u');
    await page.keyboard.type('souligné');
    const { valeur } = await etat(page);
    assert.equal(valeur, '<b>gras</b><i> penché</i><div><u>souligné</u></div>');
    await context.close();
  });
});

describe('change notice', () => {
  test('500 ms after the last edit, restarted by each edit and each command', async () => {
    const { context, page } = await avecEditeur({ clock: new Date('2026-06-03T10:00:00+02:00') });
    await ecrire(page, 'a');
    await page.clock.runFor(499);
    assert.deepEqual((await etat(page)).notes, []);
    await page.clock.runFor(1);
    assert.deepEqual((await etat(page)).notes, ['a']);
    await page.keyboard.type('b');
    await page.clock.runFor(400);
    await page.keyboard.type('c');
    await page.clock.runFor(400);
    assert.deepEqual((await etat(page)).notes, ['a'], 'the second edit restarted the wait');
    await page.clock.runFor(100);
    assert.deepEqual((await etat(page)).notes, ['a', 'abc']);
    await page.keyboard.press('Control+A');
    await page.click('#essai [data-cmd="bold"]');
    await page.clock.runFor(499);
    assert.equal((await etat(page)).notes.length, 2);
    await page.clock.runFor(1);
    assert.deepEqual((await etat(page)).notes, ['a', 'abc', '<b>abc</b>']);
    await context.close();
  });

  test('leaving the zone reports at once, and only once', async () => {
    const { context, page } = await avecEditeur({ clock: new Date('2026-06-03T10:00:00+02:00') });
    await ecrire(page, 'vite');
    await page.click('#ailleurs');
    assert.deepEqual((await etat(page)).notes, ['vite']);
    await page.clock.runFor(1000);
    assert.deepEqual((await etat(page)).notes, ['vite'], 'the pending wait was cancelled');
    await page.click(ZONE);
    await page.click('#ailleurs');
    assert.deepEqual((await etat(page)).notes, ['vite'], 'nothing new to report');
    await context.close();
  });
});

describe('links', () => {
  const cas = [
    ['an https address', 'https://exemple.fr/a?b=1', '<a href="https://exemple.fr/a?b=1" target="_blank" rel="noopener noreferrer">lien</a>'],
    ['a bare host is a web address', 'exemple.fr/page', '<a href="https://exemple.fr/page" target="_blank" rel="noopener noreferrer">lien</a>'],
    ['a bare e-mail address', ' ana@exemple.fr ', '<a href="mailto:ana@exemple.fr" target="_blank" rel="noopener noreferrer">lien</a>'],
    ['a telephone address', 'tel:+33123456789', '<a href="tel:+33123456789" target="_blank" rel="noopener noreferrer">lien</a>'],
    ['an empty answer', '', 'lien'],
    ['spaces only', '   ', 'lien'],
    ['a cancelled question', null, 'lien'],
    ['a script address', 'javascript:alert(1)', 'lien'],
    ['a script address in disguise', ' JaVa\tScRiPt:alert(1)', 'lien'],
    ['a data address', 'data:text/html,<b>x</b>', 'lien'],
  ];
  test('the question box; only safe addresses make a link, the rest leaves the text as it was', async () => {
    const { context, page } = await avecEditeur();
    await ecrire(page, 'lien');
    for (const [nom, reponse, attendu] of cas) {
      await page.evaluate(() => /** @type {any} */ (window).__ed.zone.focus());
      await page.keyboard.press('Control+A');
      /** @type {string[]} */
      const questions = [];
      page.once('dialog', async (d) => {
        questions.push(`${d.type()} ${d.message()}`);
        if (reponse === null) await d.dismiss();
        else await d.accept(reponse);
      });
      await page.click('#essai [data-cmd="createLink"]');
      const e = await etat(page);
      assert.deepEqual(questions, ['prompt Adresse du lien :'], nom);
      assert.equal(e.valeur, attendu, nom);
      assert.ok(e.focus, `${nom}: the focus is back in the zone`);
      // Undo a link made, so that each case starts from the plain word.
      await page.evaluate(() => { /** @type {any} */ (window).__ed.zone.innerHTML = 'lien'; });
    }
    await context.close();
  });
});

describe('content set from outside', () => {
  test('replaced and sanitised when the zone is idle, left alone while the person types', async () => {
    const { context, page } = await avecEditeur({}, '<p onclick="x()">départ<img src="x"></p>');
    assert.equal((await etat(page)).valeur, '<p>départ</p>');
    assert.equal(await page.$eval(ZONE, (z) => z.innerHTML), '<p>départ</p>', 'the zone itself shows the sanitised value');
    await page.evaluate(() => /** @type {any} */ (window).__ed.definirValeur('<b>autre</b><script>y()</script>'));
    assert.equal((await etat(page)).valeur, '<b>autre</b>y()');
    await page.click(ZONE);
    await page.keyboard.press('End');
    await page.keyboard.type(' en cours');
    await page.evaluate(() => /** @type {any} */ (window).__ed.definirValeur('<i>écrasé</i>'));
    assert.equal((await etat(page)).valeur, '<b>autre</b>y() en cours');
    await page.click('#ailleurs');
    await page.evaluate(() => /** @type {any} */ (window).__ed.definirValeur('<i>ensuite</i>'));
    assert.equal((await etat(page)).valeur, '<i>ensuite</i>');
    await context.close();
  });

  test('empty, whatever line breaks the platform leaves; the placeholder comes back', async () => {
    const { context, page } = await avecEditeur();
    const indice = () => page.$eval(ZONE, (z) => getComputedStyle(z, '::before').content);
    assert.equal((await etat(page)).vide, true);
    await ecrire(page, 'texte');
    assert.equal((await etat(page)).vide, false);
    assert.equal(await indice(), 'none');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('   ');
    assert.equal((await etat(page)).vide, true);
    assert.equal(await indice(), '"Écris ici"');
    for (const v of ['<div><br></div>', '<ul><li><br></li></ul>', '<p> </p>']) {
      await page.evaluate((v) => /** @type {any} */ (window).__ed.definirValeur(v), v);
      assert.equal((await etat(page)).vide, true, v);
    }
    await context.close();
  });
});

describe('what comes in from outside the zone', () => {
  test('a rich paste from the clipboard keeps only what the journal keeps', async () => {
    const { context, page } = await avecEditeur({ contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await page.click(ZONE);
    await page.evaluate(async () => {
      const html = '<h1 style="color:red">Titre</h1><p class="x" style="font:40px serif">du <b>gras</b> et <a href="https://exemple.fr/">un lien</a></p><table><tr><td>case</td></tr></table>';
      await navigator.clipboard.write([new ClipboardItem({
        'text/html': new Blob([html], { type: 'text/html' }),
        'text/plain': new Blob(['Titre du gras'], { type: 'text/plain' }),
      })]);
    });
    await page.keyboard.press('Control+V');
    const zone = await page.$eval(ZONE, (z) => [...z.querySelectorAll('*')].map((e) => [e.tagName, ...[...e.attributes].map((a) => a.name)].join(' ')));
    for (const el of zone) assert.match(el, /^(B|STRONG|I|EM|U|UL|OL|LI|BR|P|DIV|SPAN|A href target rel|A)$/, `the zone shows ${el}`);
    const { valeur } = await etat(page);
    assert.match(valeur, /Titre/);
    assert.match(valeur, /<b>gras<\/b>/);
    assert.match(valeur, /<a href="https:\/\/exemple\.fr\/" target="_blank" rel="noopener noreferrer">un lien<\/a>/);
    assert.match(valeur, /case/);
    await context.close();
  });

  test('plain text stays text; hostile markup pasted or dropped runs nothing and shows nothing foreign', async () => {
    const { context, page, errors } = await avecEditeur();
    await page.click(ZONE);
    const resultat = await page.evaluate(async () => {
      const w = /** @type {any} */ (window);
      w.__coups = 0;
      w.__piege = () => { w.__coups++; };
      const zone = w.__ed.zone;
      /** @param {Record<string, string>} donnees */
      const transfert = (donnees) => {
        const dt = new DataTransfer();
        for (const [t, v] of Object.entries(donnees)) dt.setData(t, v);
        return dt;
      };
      zone.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfert({ 'text/plain': '<b>pas du gras</b> ' }), bubbles: true, cancelable: true }));
      const apresTexte = w.__ed.lireValeur();
      zone.dispatchEvent(new ClipboardEvent('paste', {
        clipboardData: transfert({ 'text/html': '<img src=x onerror=__piege()><svg onload=__piege()></svg><a href="javascript:__piege()">piège</a><style>*{color:red}</style>' }),
        bubbles: true, cancelable: true,
      }));
      const r = zone.getBoundingClientRect();
      zone.dispatchEvent(new DragEvent('drop', {
        dataTransfer: transfert({ 'text/html': '<iframe src="javascript:parent.__piege()"></iframe><i onmouseover=__piege()>déposé</i>' }),
        clientX: r.right - 4, clientY: r.bottom - 4, bubbles: true, cancelable: true,
      }));
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(res, 0))));
      return {
        apresTexte,
        valeur: w.__ed.lireValeur(),
        etrangers: [...zone.querySelectorAll('*')].filter((e) => !['A', 'I', 'B', 'BR', 'SPAN', 'DIV', 'P'].includes(e.tagName) || (e.tagName !== 'A' && e.attributes.length)).map((e) => e.outerHTML),
        coups: w.__coups,
      };
    });
    assert.equal(resultat.apresTexte, '&lt;b&gt;pas du gras&lt;/b&gt; ');
    assert.match(resultat.valeur, /<a>piège<\/a>/);
    assert.match(resultat.valeur, /<i>déposé<\/i>/);
    assert.doesNotMatch(resultat.valeur, /<(img|svg|iframe|style)|style=|on\w+=/);
    assert.match(resultat.valeur, /\*\{color:red\}/, 'the text of a dropped style element stays as text');
    assert.deepEqual(resultat.etrangers, []);
    assert.equal(resultat.coups, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the page's journal", () => {
  test('keys typed in it are text: no shortcut of the application fires, wherever it listens', async () => {
    const { context, page } = await openApp(bench.browser, bench.server.origin, { clock: new Date('2026-06-03T10:00:00+02:00') });
    const avant = await page.textContent('#dateLbl');
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.__touches = [];
      for (const cible of [window, document, document.body]) cible.addEventListener('keydown', (e) => w.__touches.push(/** @type {KeyboardEvent} */ (e).key));
    });
    const zone = '#dJournalHost .ed-zone';
    await page.click(zone);
    await page.keyboard.type('nt c 1 2 5 ');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.type('NTC');
    const vu = await page.evaluate(() => ({
      texte: document.querySelector('#dJournalHost .ed-zone').textContent,
      dialogues: document.querySelectorAll('dialog').length,
      vue: document.querySelector('.tabs .on')?.getAttribute('data-view'),
      date: document.querySelector('#dateLbl').textContent,
      focus: document.activeElement?.classList.contains('ed-zone'),
      touches: /** @type {any} */ (window).__touches,
    }));
    assert.deepEqual(vu, { texte: 'nt c 1 2 5 NTC', dialogues: 0, vue: 'day', date: avant, focus: true, touches: [] });
    // Out of the zone the same keys are shortcuts again.
    await page.click('#dayBar .t');
    await page.keyboard.press('ArrowRight');
    assert.notEqual(await page.textContent('#dateLbl'), avant);
    await context.close();
  });

  test('text typed just before a reload or before the window closes is kept', async () => {
    // The clock stands still: the 500 ms pause never ends, only leaving the page can store the text.
    const midi = new Date('2026-06-03T12:00:00+02:00');
    const zone = '#dJournalHost .ed-zone';
    for (const depart of ['reload', 'close']) {
      const { context, page } = await openApp(bench.browser, bench.server.origin, { clock: midi, paused: true });
      await page.click(zone);
      await page.keyboard.type(`écrit juste avant (${depart})`);
      assert.equal((await storedRecord(page)).journal?.['2026-06-03'], undefined, 'not stored yet: the pause has not ended');
      let lecteur = page;
      if (depart === 'reload') {
        await page.reload();
        await page.waitForFunction(() => document.querySelector('#dateLbl')?.textContent !== '');
        assert.equal(await page.textContent(zone), `écrit juste avant (${depart})`, 'the editor shows it again');
      } else {
        await page.close();
        lecteur = await context.newPage();
        await lecteur.goto(bench.server.origin);
        // The store is read after the page's load event: asked before, it has nothing yet.
        await premierRendu(lecteur);
      }
      const j = (await storedRecord(lecteur)).journal?.['2026-06-03'];
      assert.equal(j, `écrit juste avant (${depart})`, depart);
      await context.close();
    }
  });

  test('a look at it, in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      const { context, page } = await openApp(bench.browser, bench.server.origin, {
        record: { blocks: [], settings: { theme, pleines24h: true } },
        clock: new Date('2026-06-03T10:00:00+02:00'),
      });
      await page.click('#dJournalHost .ed-zone');
      await page.keyboard.type('Une ');
      await page.keyboard.press('Control+b');
      await page.keyboard.type('bonne');
      await page.keyboard.press('Control+b');
      await page.keyboard.type(' journée');
      await page.click('#dJournalHost [data-cmd="insertUnorderedList"]');
      await page.keyboard.press('Enter');
      await page.keyboard.type('un point');
      const hote = await page.$('#dJournalHost');
      await hote.scrollIntoViewIfNeeded();
      await screenshot(page, `editeur-${theme}`);
      const couleurs = await page.$eval('#dJournalHost .ed-zone', (z) => getComputedStyle(z).borderColor);
      const accent = await page.evaluate(() => getComputedStyle(document.querySelector('.tabs .on')).backgroundColor);
      assert.equal(couleurs, accent, `${theme}: the focused zone takes the accent as its border`);
      await context.close();
    }
  });
});
