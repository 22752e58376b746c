process.env.TZ = 'Europe/Paris';

// The day cockpit in chromium, driven by pointer and keyboard as a person would.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { perFile, openApp, storedRecord, screenshot, ROOT, attendreQue, requetesVues } from './harness.js';
import { defaults } from '../../.publication/app/store.js';

const bench = perFile();

const JOUR = '2026-06-03';
const HIER = '2026-06-02';
const DEMAIN = '2026-06-04';
/** Wednesday 3 June 2026, 10:00: every entry noted during a test is at minute 600. */
const CLOCK = new Date(2026, 5, 3, 10, 0, 0);

/** A record of the default shape, changed by `f`. */
function record(f = () => {}) {
  const r = defaults();
  r.settings.pleines24h = true;
  f(r);
  return r;
}

/** @param {Parameters<typeof openApp>[2]} [o] */
const open = (o = {}) => openApp(bench.browser, bench.server.origin, { clock: CLOCK, ...o });

/** @param {import('playwright-core').Page} page @param {string} sel */
const texts = (page, sel) => page.locator(sel).allInnerTexts();

/** The day's entries as shown: time and text. @param {import('playwright-core').Page} page */
const entrees = (page) => page.locator('#dEvents .ev').evaluateAll((els) => els.map((e) => `${e.querySelector('time').textContent} ${e.querySelector('.tx').textContent}`));

/** Waits for the coalesced render that follows a change. @param {import('playwright-core').Page} page */
const rendered = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)).then(() => new Promise((r) => setTimeout(r, 0))));

/** @param {import('playwright-core').Page} page */
const tlog = async (page) => (await storedRecord(page)).tlog;

/** @param {import('playwright-core').Page} page @param {string} id */
const row = (page, id) => page.locator(`#dTrackers .trk[data-id="${id}"]`);

describe('trackers', () => {
  test('each kind of control stores, replaces and clears the value of the day shown', async () => {
    const { context, page, errors } = await open({
      record: record((r) => {
        r.trackers.push({ id: 'lu', name: 'Lu', emoji: '📚', kind: 'texte', step: 1, color: '#6ea8fe' });
        r.tlog[JOUR] = { eau: 2, cafe: 1 };
      }),
    });
    /** @type {[string, () => Promise<void>, Record<string, unknown> | undefined, [string, string]?][]} */
    const steps = [
      ['three "+" on a counter at 2', async () => { for (let i = 0; i < 3; i++) await row(page, 'eau').getByRole('button', { name: 'Eau : un de plus' }).click(); },
        { eau: 5, cafe: 1 }, ['eau', '5']],
      ['"−" on a counter at 1 clears it', () => row(page, 'cafe').getByRole('button', { name: 'Café : un de moins' }).click(), { eau: 5 }, ['cafe', '0']],
      ['"−" at 0 keeps it cleared', () => row(page, 'cafe').getByRole('button', { name: 'Café : un de moins' }).click(), { eau: 5 }, ['cafe', '0']],
      ['a score', () => row(page, 'humeur').getByRole('button', { name: '4', exact: true }).click(), { eau: 5, humeur: 4 }],
      ['another score replaces it', () => row(page, 'humeur').getByRole('button', { name: '2', exact: true }).click(), { eau: 5, humeur: 2 }],
      ['the lit score clears it', () => row(page, 'humeur').getByRole('button', { name: '2', exact: true }).click(), { eau: 5 }],
      ['a tick stores 1', () => row(page, 'sport').getByRole('button', { name: 'Sport' }).click(), { eau: 5, sport: 1 }],
      ['ticked again, it is removed', () => row(page, 'sport').getByRole('button', { name: 'Sport' }).click(), { eau: 5 }],
      ['a measure typed with a decimal comma', async () => {
        await row(page, 'poids').getByRole('textbox').click();
        await page.keyboard.type('72,5');
        await page.keyboard.press('Enter');
      }, { eau: 5, poids: 72.5 }],
      ['a measure typed with a point, committed by leaving the field', async () => {
        await row(page, 'sommeil').getByRole('textbox').click();
        await page.keyboard.type('7.5');
        await page.keyboard.press('Tab');
      }, { eau: 5, poids: 72.5, sommeil: 7.5 }],
      ['a measure emptied is removed', async () => {
        await row(page, 'sommeil').getByRole('textbox').fill('');
        await page.keyboard.press('Tab');
      }, { eau: 5, poids: 72.5 }],
      ['a free text, trimmed', async () => {
        await row(page, 'lu').getByRole('textbox').click();
        await page.keyboard.type('  Giono, Regain ');
        await page.keyboard.press('Tab');
      }, { eau: 5, poids: 72.5, lu: 'Giono, Regain' }],
      ['a free text emptied to spaces is removed', async () => {
        await row(page, 'lu').getByRole('textbox').fill('   ');
        await page.keyboard.press('Tab');
      }, { eau: 5, poids: 72.5 }],
    ];
    for (const [name, act, expected, shown] of steps) {
      await act();
      assert.deepEqual((await tlog(page))[JOUR], expected, name);
      if (shown) {
        await rendered(page);
        assert.equal(await row(page, shown[0]).locator('.trk-cpt .num').innerText(), shown[1], `${name}: shown`);
      }
    }
    await rendered(page);
    assert.deepEqual(await page.locator('#dTrackers [aria-pressed="true"]').count(), 0, 'nothing lit once everything is cleared');
    assert.equal(await row(page, 'poids').getByRole('textbox').inputValue(), '72,5');
    assert.equal(await row(page, 'lu').getByRole('textbox').inputValue(), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a text that is no number leaves the measure alone and says so', async () => {
    const { context, page } = await open({ record: record((r) => { r.tlog[JOUR] = { poids: 70 }; }) });
    const champ = row(page, 'poids').getByRole('textbox');
    await champ.fill('soixante-dix');
    await page.keyboard.press('Enter');
    assert.deepEqual((await tlog(page))[JOUR], { poids: 70 });
    assert.match(await page.locator('#toast').innerText(), /« soixante-dix » n'est pas un nombre/);
    assert.equal(await champ.inputValue(), 'soixante-dix', 'what was typed stays to be corrected');
    await context.close();
  });

  test('quick clicks read the store each time, not the state of the last render', async () => {
    const { context, page } = await open({ record: record((r) => { r.tlog[JOUR] = { eau: 2, humeur: 3 }; }) });
    // Three clicks within one turn of the event loop: no render can come between them.
    await page.evaluate(() => {
      const plus = document.querySelector('#dTrackers .trk[data-id="eau"] [data-act="plus"]');
      const lecture = document.querySelector('#dTrackers .trk[data-id="lecture"] [data-act="check"]');
      for (let i = 0; i < 3; i++) /** @type {HTMLElement} */ (plus).click();
      for (let i = 0; i < 2; i++) /** @type {HTMLElement} */ (lecture).click();
    });
    assert.deepEqual((await tlog(page))[JOUR], { eau: 5, humeur: 3 });
    await context.close();
  });

  test('a render while typing or while a control has the focus cuts nothing', async () => {
    const { context, page } = await open({ record: record((r) => { r.tlog[JOUR] = { eau: 1 }; }) });
    const redraw = () => page.evaluate(async () => (await import('/app/store.js')).changed()).then(() => rendered(page));
    await row(page, 'poids').getByRole('textbox').click();
    await page.keyboard.type('72');
    await redraw();
    await page.keyboard.type(',5');
    assert.equal(await row(page, 'poids').getByRole('textbox').inputValue(), '72,5');
    await page.keyboard.press('Enter');
    assert.equal((await tlog(page))[JOUR].poids, 72.5);
    // From the keyboard: the focused "+" is rebuilt by each render and keeps the focus.
    await row(page, 'eau').getByRole('button', { name: 'Eau : un de plus' }).focus();
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Space');
      await rendered(page);
    }
    assert.equal((await tlog(page))[JOUR].eau, 4);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Eau : un de plus');
    await context.close();
  });

  test('rows: archived trackers left out, targets as a plain figure, curves for measures and scores', async () => {
    const { context, page } = await open({
      record: record((r) => {
        r.trackers.find((t) => t.id === 'cafe').archived = true;
        r.trackers.push({ id: 'ecran', name: '<i>Écran</i>', emoji: '', kind: 'bizarre', unit: 'h', target: 2.5, color: '#123456' });
        r.tlog[JOUR] = { eau: 12, ecran: 3.5 };
      }),
    });
    const ids = await page.locator('#dTrackers .trk').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
    assert.deepEqual(ids, ['eau', 'poids', 'energie', 'humeur', 'sport', 'sommeil', 'lecture', 'ecran']);
    assert.deepEqual(await texts(page, '#dTrackers .rep'), ['repère 8 verres', 'repère 8 h', 'repère 2,5 h']);
    const courbes = await page.locator('#dTrackers .courbe').evaluateAll((els) => els.map((e) => [e.closest('.trk').getAttribute('data-id'), e.getAttribute('title')]));
    assert.deepEqual(courbes, [['poids', 'Voir la courbe'], ['energie', 'Voir la courbe'], ['humeur', 'Voir la courbe'], ['sommeil', 'Voir la courbe']]);
    // A kind the cockpit does not know gets the measure field; its name is shown as text.
    assert.equal(await row(page, 'ecran').getByRole('textbox').inputValue(), '3,5');
    assert.equal(await row(page, 'ecran').locator('.nm').innerText(), '<i>Écran</i>');
    assert.equal(await row(page, 'ecran').locator('.em').innerText(), '⭐');
    // Above the target nothing changes colour, fills or congratulates.
    const side = await page.locator('aside.side').innerText();
    assert.doesNotMatch(side, /%|\d+\s*\/\s*\d+|bravo|série|objectif atteint/i);
    assert.equal(await page.locator('aside.side progress, aside.side meter, aside.side [role="progressbar"]').count(), 0);

    await page.getByRole('button', { name: 'Poids', exact: true }).click();
    assert.equal(await page.locator('dialog.mesure[open] .dlg-h').innerText(), '⚖️ Poids');
    await page.keyboard.press('Escape');
    await page.locator('dialog').waitFor({ state: 'detached' });

    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      for (const t of store.db.trackers) t.archived = true;
      store.changed();
    });
    await rendered(page);
    assert.equal(await page.locator('#dTrackers').innerText(), 'Aucun suivi. Ajoute-en un avec le +.');
    await context.close();
  });
});

test('the tracker and routine dialogs open from the column, and what they save shows at once', async () => {
  const { context, page, errors } = await open({ record: record() });
  const dialogue = page.locator('dialog[open]');
  const titre = () => dialogue.locator('.dlg-h').innerText();

  await page.evaluate(() => window.addEventListener('contextmenu', (e) => { window.__menu = !e.defaultPrevented; }));
  await row(page, 'eau').locator('.rep').click({ button: 'right' });
  assert.equal(await titre(), 'Modifier le suivi');
  assert.equal(await dialogue.getByLabel('Nom').inputValue(), 'Eau');
  assert.equal(await page.evaluate(() => window.__menu), false, "the platform's menu is not shown");
  await page.keyboard.press('Escape');
  await dialogue.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Nouveau suivi' }).click();
  assert.equal(await titre(), 'Nouveau suivi');
  await dialogue.getByLabel('Nom').fill('Méditation');
  await dialogue.getByRole('button', { name: 'Enregistrer' }).click();
  await row(page, (await storedRecord(page)).trackers.at(-1).id).waitFor();
  assert.deepEqual((await texts(page, '#dTrackers .nm')).at(-1), 'Méditation');

  await page.getByRole('button', { name: 'Modifier « Routine du matin »' }).click();
  assert.equal(await titre(), 'Modifier la routine');
  assert.equal(await dialogue.getByLabel('Étapes (une par ligne)').inputValue(), "Se brosser les dents\nPrendre une douche\nS'habiller\nPrier");
  await dialogue.getByRole('button', { name: 'Annuler' }).click();

  await page.getByRole('button', { name: 'Nouvelle routine' }).click();
  assert.equal(await titre(), 'Nouvelle routine');
  await dialogue.getByLabel('Nom').fill('Soir');
  await dialogue.getByLabel('Étapes (une par ligne)').fill('Lire\nÉteindre');
  await dialogue.getByRole('button', { name: 'Enregistrer' }).click();
  await page.getByRole('checkbox', { name: 'Éteindre' }).check();
  const soir = (await storedRecord(page)).routines.find((r) => r.name === 'Soir');
  assert.deepEqual((await storedRecord(page)).routineLog[JOUR], { [soir.id]: { [soir.steps[1].id]: true } });
  assert.deepEqual(errors, []);
  await context.close();
});

describe('the day: summary, goals, routines', () => {
  const blocs = (r) => {
    r.blocks.push(
      { id: 'b1', date: JOUR, start: 540, end: 660, catId: 'travail', title: 'Écriture', done: true },
      { id: 'b2', date: JOUR, start: 720, end: 765, catId: 'repas', title: '', done: false },
      { id: 'b3', date: JOUR, start: 800, end: 860, catId: 'travail', title: 'Revue', done: false },
      { id: 'b4', date: HIER, start: 600, end: 660, catId: 'sport', title: '', done: true },
    );
  };

  test('time summary of the day shown, categories compared with the largest', async () => {
    const { context, page } = await open({ record: record(blocs) });
    const resume = () => page.evaluate(() => ({
      total: document.querySelector('#dTotal').textContent,
      sub: document.querySelector('#dSub').textContent,
      cats: [...document.querySelectorAll('#dCats .catline')].map((l) => l.textContent),
      bars: [...document.querySelectorAll('#dCats .bar i')].map((i) => /** @type {HTMLElement} */ (i).style.width),
      hint: document.querySelector('#dCats .hint')?.textContent ?? null,
    }));
    assert.deepEqual(await resume(), { total: '3h45', sub: '3 blocs · 1 fait', cats: ['Travail3h', 'Repas45 min'], bars: ['100%', '25%'], hint: null });
    await page.click('#prev');
    await rendered(page);
    assert.deepEqual(await resume(), { total: '1h', sub: '1 bloc · 1 fait', cats: ['Sport1h'], bars: ['100%'], hint: null });
    await page.click('#prev');
    await rendered(page);
    assert.deepEqual(await resume(), { total: '0h', sub: 'aucun bloc', cats: [], bars: [], hint: 'Glisse sur la grille pour poser ton premier bloc.' });
    await context.close();
  });

  test('goals due that day are ticked and unticked; the section hides on a day without any', async () => {
    const goal = (id, title, horizon, due, done = false) => ({ id, createdAt: '2026-05-01T08:00:00.000Z', done, title, horizon, projectId: '', due, note: '', steps: [{ t: 'a', done: true }, { t: 'b', done: false }] });
    const { context, page } = await open({
      record: record((r) => {
        r.goals.push(goal('g1', 'Envoyer le devis', 'court', JOUR), goal('g2', 'Boire assez', 'quotidien', JOUR, true),
          goal('g3', 'Autre jour', 'long', DEMAIN), goal('g4', 'Sans date', 'moyen', ''));
      }),
    });
    const section = page.locator('#dObjectifsSection');
    assert.equal(await section.isVisible(), true);
    assert.deepEqual(await texts(page, '#dObjectifs .obj-jour'), ['Envoyer le devis\ncourt', 'Boire assez\njour']);
    assert.equal(await section.locator('.fait').innerText(), 'Boire assez\njour');
    assert.doesNotMatch(await section.innerText(), /1\s*\/\s*2|%/, 'steps are not counted');
    await page.getByRole('checkbox', { name: 'Envoyer le devis' }).check();
    await page.getByRole('checkbox', { name: 'Boire assez' }).uncheck();
    const goals = (await storedRecord(page)).goals;
    assert.deepEqual(goals.map((g) => g.done), [true, false, false, false]);
    await rendered(page);
    assert.deepEqual(await section.locator('.fait .t').allInnerTexts(), ['Envoyer le devis']);
    await page.click('#next');
    await rendered(page);
    assert.deepEqual(await texts(page, '#dObjectifs .obj-jour'), ['Autre jour\nlong']);
    await page.click('#next');
    await rendered(page);
    assert.equal(await section.isVisible(), false);
    await context.close();
  });

  test('routine steps are ticked for the day shown, with no count of steps', async () => {
    const rec = record((r) => {
      r.routines.push({ id: 'soir', name: 'Soir', emoji: '', steps: [{ id: 's1', label: 'Lire' }, { id: 's2', label: '<b>Écrire</b>' }] });
    });
    const matin = rec.routines[0].steps.map((s) => s.id);
    const { context, page } = await open({ record: rec });
    assert.deepEqual(await texts(page, '#dRoutines .rt-h .nm'), ['Routine du matin', 'Soir']);
    assert.deepEqual(await texts(page, '#dRoutines .rt-h .em'), ['🌅', '🔁']);
    assert.equal(await page.getByRole('checkbox', { name: '<b>Écrire</b>' }).count(), 1, 'labels are shown as typed');
    await page.getByRole('checkbox', { name: 'Prendre une douche' }).check();
    await page.getByRole('checkbox', { name: 'Lire' }).check();
    await page.getByRole('checkbox', { name: 'Prier' }).check();
    await page.getByRole('checkbox', { name: 'Prier' }).uncheck();
    let log = (await storedRecord(page)).routineLog;
    assert.deepEqual(log, { [JOUR]: { matin: { [matin[1]]: true }, soir: { s1: true } } });
    await rendered(page);
    assert.deepEqual(await texts(page, '#dRoutines .rt-step.fait'), ['Prendre une douche', 'Lire']);
    assert.doesNotMatch(await page.locator('#dRoutines').innerText(), /\d\s*\/\s*\d|%/);
    await page.click('#prev');
    await rendered(page);
    assert.equal(await page.locator('#dRoutines input:checked').count(), 0, 'yesterday has its own ticks');
    await page.getByRole('checkbox', { name: 'Se brosser les dents' }).check();
    log = (await storedRecord(page)).routineLog;
    assert.deepEqual(log[HIER], { matin: { [matin[0]]: true } });
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      store.db.routines.length = 0;
      store.changed();
    });
    await rendered(page);
    assert.equal(await page.locator('#dRoutines').innerText(), 'Aucune routine. Ajoute-en une avec le +.');
    await context.close();
  });
});

describe('quick capture', () => {
  test('Enter and ↵ add an entry of the chosen kind at the current minute; spaces add nothing', async () => {
    const { context, page, errors } = await open({ record: record() });
    assert.equal(await page.locator('#dEvents').innerText(), "Rien noté aujourd'hui.");
    const champ = page.locator('#capText');
    await champ.click();
    await page.keyboard.type('    ');
    await page.keyboard.press('Enter');
    assert.deepEqual((await storedRecord(page)).events, []);
    await champ.fill('bu un café');
    await page.keyboard.press('Enter');
    assert.equal(await champ.inputValue(), '');
    await page.getByRole('button', { name: 'Manqué' }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'capText', 'choosing a kind puts the focus in the field');
    await page.keyboard.type('sauté la séance');
    await page.click('#capAdd');
    await page.getByRole('button', { name: 'Note', exact: true }).click();
    await page.keyboard.type('idée : un <b>devis</b> & co');
    await page.keyboard.press('Enter');
    const events = (await storedRecord(page)).events;
    assert.deepEqual(events.map(({ date, time, kind, text }) => ({ date, time, kind, text })), [
      { date: JOUR, time: 600, kind: 'fait', text: 'bu un café' },
      { date: JOUR, time: 600, kind: 'manque', text: 'sauté la séance' },
      { date: JOUR, time: 600, kind: 'note', text: 'idée : un <b>devis</b> & co' },
    ]);
    assert.ok(events.every((e) => /^[0-9a-z]{8}$/.test(e.id) && !('blockId' in e)));
    await rendered(page);
    assert.deepEqual(await entrees(page), ['10:00 bu un café', '10:00 sauté la séance', '10:00 idée : un <b>devis</b> & co']);
    const dots = await page.locator('#dEvents .dot').evaluateAll((els) => els.map((e) => /** @type {HTMLElement} */ (e).style.getPropertyValue('--c')));
    assert.deepEqual(dots, ['var(--ok)', 'var(--danger)', 'var(--accent)']);
    assert.deepEqual(await page.locator('#capKinds .on').allInnerTexts(), ['Note']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an entry noted while yesterday is shown goes to yesterday, at today\'s clock time; the kind lasts', async () => {
    const { context, page } = await open({ record: record() });
    await page.getByRole('button', { name: 'Note', exact: true }).click();
    await page.click('#prev');
    await page.locator('#capText').fill('oublié de noter');
    await page.keyboard.press('Enter');
    const [e] = (await storedRecord(page)).events;
    assert.deepEqual([e.date, e.time, e.kind], [HIER, 600, 'note']);
    await rendered(page);
    assert.deepEqual(await page.locator('#capKinds .on').allInnerTexts(), ['Note']);
    await page.click('#today');
    await rendered(page);
    assert.equal(await page.locator('#dEvents').innerText(), "Rien noté aujourd'hui.");
    await context.close();
  });

  test('the day\'s entries in time order; × removes one at once; only web addresses become links', async () => {
    const { context, page } = await open({
      record: record((r) => {
        r.events.push(
          { id: 'e3', date: JOUR, time: 700, kind: 'video', text: 'Conférence', url: 'https://www.youtube.com/watch?v=abc' },
          { id: 'e1', date: JOUR, time: 545, kind: 'fait', text: 'café' },
          { id: 'e2', date: JOUR, time: 620, kind: 'note', text: 'piège', url: 'javascript:alert(1)' },
          { id: 'e4', date: HIER, time: 600, kind: 'fait', text: 'hier' },
        );
      }),
    });
    assert.deepEqual(await entrees(page), ['09:05 café', '10:20 piège', '11:40 Conférence']);
    const liens = await page.locator('#dEvents a').evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel]));
    assert.deepEqual(liens, [['Conférence', 'https://www.youtube.com/watch?v=abc', '_blank', 'noopener noreferrer']]);
    const ligne = page.locator('#dEvents .ev', { hasText: 'piège' });
    await ligne.hover();
    await ligne.getByRole('button', { name: 'Supprimer « piège »' }).click();
    assert.deepEqual((await storedRecord(page)).events.map((e) => e.id), ['e3', 'e1', 'e4']);
    await rendered(page);
    assert.deepEqual(await texts(page, '#dEvents .tx'), ['café', 'Conférence']);
    await context.close();
  });
});

describe('keys typed in the column are text', () => {
  // n, t, c and the digits are shortcuts of the page everywhere else.
  const SAISIE = 'ntc 1 2 5 NTC';

  test('in the capture field', async () => {
    const { context, page } = await open({ record: record() });
    await page.keyboard.press('c');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'capText', '"C" puts the focus in the capture field');
    await page.keyboard.type(SAISIE);
    assert.equal(await page.locator('#capText').inputValue(), SAISIE);
    assert.equal(await page.locator('#dateLbl').innerText(), 'Mercredi 3 Juin 2026');
    assert.equal(await page.locator('#view-day').getAttribute('class'), 'view on');
    assert.equal(await page.locator('dialog').count(), 0);
    await context.close();
  });

  test('in the journal, which is stored while typing without redrawing the page', async () => {
    const { context, page, errors } = await open({ record: record((r) => { r.journal[DEMAIN] = '<p>Demain <b>déjà</b></p>'; }) });
    await page.evaluate(async () => {
      const store = await import('/app/store.js');
      window.__changes = 0;
      store.bus.addEventListener('change', () => { window.__changes += 1; });
    });
    const zone = page.locator('#dJournalHost .ed-zone');
    assert.equal(await zone.getAttribute('data-placeholder'), "Comment s'est passée la journée ?");
    await zone.click();
    await page.keyboard.type(SAISIE);
    assert.equal(await zone.innerText(), SAISIE);
    assert.equal(await page.locator('#dateLbl').innerText(), 'Mercredi 3 Juin 2026');
    assert.equal(await page.locator('dialog').count(), 0);
    await attendreQue(page, async (j) => (await (await import('/app/store.js')).lireEnregistre(false))?.journal[j], JOUR);
    assert.match((await storedRecord(page)).journal[JOUR], /ntc 1 2 5 NTC/);
    assert.equal(await page.evaluate(() => window.__changes), 0, 'no change notice while typing');

    // A render while the editor has the focus (the minute tick, a change elsewhere) cuts nothing.
    await page.evaluate(async () => (await import('/app/store.js')).changed());
    await rendered(page);
    await page.keyboard.type(' suite');
    assert.equal(await zone.innerText(), `${SAISIE} suite`);

    // Once the editor has lost the focus, each day shows its own journal.
    await page.click('#next');
    await rendered(page);
    assert.equal(await zone.innerHTML(), '<p>Demain <b>déjà</b></p>');
    assert.match((await storedRecord(page)).journal[JOUR], /NTC suite/, 'leaving the editor writes at once');
    await page.click('#prev');
    await rendered(page);
    assert.equal(await zone.innerText(), `${SAISIE} suite`);

    // Emptied to a line break, the day's journal is removed, not stored empty.
    await zone.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Enter');
    await page.locator('#capText').click();
    const journal = (await storedRecord(page)).journal;
    assert.deepEqual(Object.keys(journal), [DEMAIN]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('the column in both themes, readable and without serious accessibility faults', async () => {
  const { context, page } = await open({
    record: record((r) => {
      r.blocks.push({ id: 'b1', date: JOUR, start: 540, end: 660, catId: 'travail', title: 'Écriture', done: true },
        { id: 'b2', date: JOUR, start: 720, end: 765, catId: 'repas', title: '', done: false });
      r.goals.push({ id: 'g1', createdAt: '', done: false, title: 'Envoyer le devis', horizon: 'court', projectId: '', due: JOUR, note: '', steps: [] });
      r.tlog[JOUR] = { eau: 3, poids: 72.4, humeur: 4, sport: 1 };
      r.events.push({ id: 'e1', date: JOUR, time: 545, kind: 'fait', text: 'bu un café' }, { id: 'e2', date: JOUR, time: 600, kind: 'manque', text: 'sauté la séance' });
      r.journal[JOUR] = '<p>Bonne <b>journée</b>.</p>';
    }),
  });
  assert.match(await page.locator('aside.side > section:last-child').innerText(), /Glisse sur la grille pour créer un bloc\.\nClic pour l'éditer, bords pour redimensionner\.\nAlt \+ clic pour cocher « fait »\./);
  for (const theme of ['dark', 'light']) {
    if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== theme) await page.click('#theme');
    await rendered(page);
    await screenshot(page, `cockpit-${theme}-haut`);
    await page.evaluate(() => { document.querySelector('aside.side').scrollTop = 10000; });
    await page.getByRole('button', { name: 'Manqué' }).click();
    await screenshot(page, `cockpit-${theme}-bas`);
    await page.evaluate(() => { document.querySelector('aside.side').scrollTop = 0; });
    await page.addScriptTag({ path: path.join(ROOT, 'node_modules/axe-core/axe.min.js') });
    const fautes = await page.evaluate(async () => {
      // @ts-ignore
      const r = await window.axe.run('aside.side', { resultTypes: ['violations'] });
      return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(', ')}`);
    });
    assert.deepEqual(fautes, [], theme);
  }
  await context.close();
});

test('colours from the record: one check everywhere they are drawn, and nothing stored makes the page fetch', async () => {
  const fuite = 'http://kavelo.test';
  const r = record((x) => {
    x.settings.accentColor = `url(${fuite}/accent.png)`;
    x.cats.push(
      { id: 'espaces', name: 'Espaces', color: ' #abc ' },
      { id: 'piege', name: 'Piège', color: `#3b82f6;background-image:url(${fuite}/cat.png)` },
      { id: 'piege2', name: 'Piège 2', color: `#3b82f6" onmouseover="x` },
    );
    x.projects.push({ id: 'pj', name: 'Projet', color: `#fff;background:url(${fuite}/pj.png)` });
    x.links.push({ id: 'gd', label: 'Google-Docs', url: 'https://docs.exemple.fr/', emoji: '📄', mode: 'onglet' });
    x.blocks.push(
      { id: 'b1', date: JOUR, start: 540, end: 600, catId: 'espaces', title: 'Relire le Google-Docs', done: false, note: '', projectId: 'pj' },
      { id: 'b2', date: JOUR, start: 660, end: 720, catId: 'piege', title: 'Piégé', done: false, note: '', projectId: '' },
      { id: 'b3', date: JOUR, start: 780, end: 840, catId: 'piege2', title: 'Piégé aussi', done: false, note: '', projectId: '' },
    );
    x.events.push({ id: 'e1', date: JOUR, time: 600, kind: /** @type {any} */ ('constructor'), text: 'genre inconnu' });
  });
  const { context, page, errors } = await open({ record: r });
  /** @type {string[]} */
  const requetes = [];
  page.on('request', (q) => { if (!q.url().startsWith(bench.server.origin)) requetes.push(q.url()); });
  await context.route(`${fuite}/**`, (q) => q.abort());

  /** The `--c` each drawing of a block's category uses, by block. */
  const couleurs = () => page.evaluate(() => {
    const c = (/** @type {Element | null} */ el) => (el ? getComputedStyle(el).getPropertyValue('--c').trim() : null);
    return ['b1', 'b2', 'b3'].map((id) => ({
      grille: c(document.querySelector(`#grid .blk[data-id="${id}"]`)),
      barre: c(document.querySelector(`#dayBar .db-seg[data-id="${id}"]`)),
    }));
  });
  assert.deepEqual(await couleurs(), [
    { grille: '#abc', barre: '#abc' }, { grille: '#64748b', barre: '#64748b' }, { grille: '#64748b', barre: '#64748b' },
  ]);
  const lignes = await page.locator('#dCats .catline').evaluateAll((els) => els.map((e) => `${e.querySelector('.nm').textContent} ${getComputedStyle(e).getPropertyValue('--c').trim()}`));
  assert.deepEqual(lignes.slice().sort(), ['Espaces #abc', 'Piège #64748b', 'Piège 2 #64748b']);
  const barres = await page.locator('#dCats .bar i').evaluateAll((els) => els.map((e) => getComputedStyle(e).getPropertyValue('--c').trim()));
  assert.deepEqual(barres.slice().sort(), ['#64748b', '#64748b', '#abc']);
  const [point, accentTheme] = await page.locator('#dEvents .ev .dot').evaluate((e) => [e, document.documentElement].map((x) => getComputedStyle(x).getPropertyValue(x === e ? '--c' : '--accent').trim()));
  assert.equal(point, accentTheme, 'an entry of unknown kind is drawn as a note');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '', 'no accent of the person\'s own');
  assert.equal(await page.locator('#grid .blk[data-id="b1"] .go').getAttribute('title'), 'Ouvrir Google-Docs', 'a hyphenated tool is found');

  await page.click('#dbResume');
  const resume = await page.locator('#rsFil .rs-b').evaluateAll((els) => els.map((e) => getComputedStyle(e).getPropertyValue('--c').trim()));
  assert.deepEqual(resume, ['#abc', '#64748b', '#64748b']);
  await page.keyboard.press('Escape');
  await page.keyboard.press('2');
  await page.waitForSelector('#wkCols .blk[data-id="b2"]');
  assert.equal(await page.locator('#wkCols .blk[data-id="b2"]').evaluate((e) => getComputedStyle(e).getPropertyValue('--c').trim()), '#64748b');
  // Whatever was going to load has had two frames and a turn of the event loop, and
  // the requests begun meanwhile have been seen.
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))));
  await requetesVues(page);
  assert.deepEqual(requetes, []);
  assert.deepEqual(errors, []);
  await context.close();
});
