// Block automations: which action a block resolves to, its pictogram and tooltip,
// and what performing it does.

import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { actionDe, iconeAction, libelleAction, lancer, clefs, motEntier, URL_DANS_TEXTE } from '../../.publication/app/actions.js';

/** A fresh record with the default links (only YouTube has no address among the ones used here). */
function charger() {
  store.load(store.memoryStorage());
}
/** @param {string} label */
const lien = (label) => store.db.links.find((l) => l.label === label);
/** @param {Partial<import('../../.publication/app/store.js').Block>} b */
const bloc = (b) => /** @type {any} */ ({ id: 'b', date: '2026-06-03', start: 540, end: 600, catId: 'travail', title: '', done: false, ...b });
/** What a block resolves to, as a short text. @param {any} b */
function resolu(b) {
  const a = actionDe(b);
  if (!a) return null;
  return a.kind === 'lien' ? `lien:${a.lien.label}${a.explicite ? '!' : ''}` : `url:${a.url}${a.explicite ? '!' : ''}`;
}

describe('keys and whole words', () => {
  test('keys of a link', () => {
    assert.deepEqual(clefs({ label: 'YouTube connecté' }), ['youtube connecté', 'youtube']);
    assert.deepEqual(clefs({ label: '  Miro ' }), ['miro']);
    assert.deepEqual(clefs({ label: 'Sheet Leads' }), ['sheet leads', 'sheet']);
    assert.deepEqual(clefs({ label: 'Shopify admin' }), ['shopify admin', 'shopify'], 'a first word of 7 letters is a key');
    assert.deepEqual(clefs({ label: 'Été chaud' }), ['été chaud'], 'a first word of 3 letters is not');
    assert.deepEqual(clefs({ label: '' }), []);
  });

  test('whole-word match', () => {
    const cas = [
      ['miro', 'Améliorer le visuel du Miro', true],
      ['miro', 'MIRO', true],
      ['miro', 'Miro.', true],
      ['miro', '(miro)', true],
      ['miro', 'Nettoyer le Miroir', false],
      ['miro', 'miro2', false],
      ['miro', '2miro', false],
      ['miro', 'miro_board', true],
      ['miro', 'éMiro', false],
      ['miro', 'Mirо', false],
      ['miro', 'Miró', false],
      ['miro', 'Miro\u0301', false],
      ['été', 'Bilan ÉTÉ', true],
      ['été', 'Bilan ete', false],
      ['sheet leads', 'Remplir Sheet Leads ce matin', true],
      ['c++', 'Cours de C++ ce soir', true],
      ['a.b', 'axb', false],
      ['', 'rien', false],
      ['miro', 'le miromiro puis le Miro', true],
      ['aa', 'aaa', false],
      ['aa', 'aaa aa', true],
      ['miro', '\u{1D400}miro', false],
      ['miro', 'miro\u{1D7CE}', false],
      ['miro', '😀Miro😀', true],
      ['ſ', 'S', true],
    ];
    for (const [k, t, attendu] of cas) assert.equal(motEntier(/** @type {string} */ (k), /** @type {string} */ (t)), attendu, `${k} in ${t}`);
  });

  test('labels carrying any ASCII punctuation compile and match only themselves', () => {
    // Every printable ASCII character that is neither a letter, a digit nor a space.
    const ponctuation = [...'!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~'];
    assert.equal(ponctuation.length, 32);
    for (const p of ponctuation) {
      const k = `ab${p}cd`;
      assert.equal(motEntier(k, `Ouvrir AB${p}CD ce matin`), true, `${k} as a word`);
      assert.equal(motEntier(k, `abxcd`), false, `${k} is no pattern: ${p} stands for itself`);
      assert.equal(motEntier(k, `ab${p}${p}cd`), false, `${k} against a doubled ${p}`);
      assert.equal(motEntier(p.repeat(2), `avant ${p}${p} après`), true, `${p}${p} alone`);
    }
    assert.equal(motEntier('google-docs', 'Relire le Google-Docs'), true);
    assert.equal(motEntier('pré-vente', 'Appel Pré-vente client'), true);
    assert.equal(motEntier('pré-vente', 'Appel Prévente client'), false);
  });

  test('a link labelled with a hyphen or any punctuation still resolves every block', () => {
    charger();
    const labels = ['Google-Docs', 'Pré-vente', ...[...'!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~'].map((p) => `Outil${p}X`)];
    store.db.links.push(...labels.map((label, i) => /** @type {any} */ ({ id: `p${i}`, label, url: `https://exemple.fr/${i}`, mode: 'onglet' })));
    assert.equal(resolu(bloc({ title: 'Relire le Google-Docs' })), 'lien:Google-Docs');
    assert.equal(resolu(bloc({ title: 'Appel pré-vente' })), 'lien:Pré-vente');
    for (const label of labels.slice(2)) assert.equal(resolu(bloc({ title: `Ouvrir ${label}` })), `lien:${label}`, label);
    assert.equal(resolu(bloc({ title: 'Rien à voir' })), null);
  });

  test('addresses in a text stop at a space or ) < > " \'', () => {
    const cas = [
      ['voir https://miro.com/app/board/x/ demain', 'https://miro.com/app/board/x/'],
      ['(HTTP://exemple.fr/a)', 'HTTP://exemple.fr/a'],
      ['<https://a.fr/b>', 'https://a.fr/b'],
      ['"https://a.fr/c"', 'https://a.fr/c'],
      ["'https://a.fr/d'", 'https://a.fr/d'],
      ['ftp://a.fr et www.b.fr', null],
    ];
    for (const [t, u] of cas) assert.equal(URL_DANS_TEXTE.exec(/** @type {string} */ (t))?.[0] ?? null, u, t);
  });
});

describe('resolving a block', () => {
  beforeEach(charger);

  test('the rules in their order', () => {
    const miro = lien('Miro');
    const whatsapp = lien('WhatsApp');
    const cas = [
      ['no block', null, null],
      ['a tool in the title', { title: 'Améliorer le visuel du Miro' }, 'lien:Miro'],
      ['Miroir is not Miro', { title: 'Nettoyer le Miroir' }, null],
      ['miro followed by a digit', { title: 'miro2 à revoir' }, null],
      ['accents count', { title: 'Répondre sur Whatsàpp' }, null],
      ['case does not', { title: 'whatsapp avec Jorvan' }, 'lien:WhatsApp'],
      ['an address in the note wins over the title', { title: 'Miro', note: 'cf. https://exemple.fr/x, merci' }, 'url:https://exemple.fr/x,'],
      ['an explicit link', { title: 'Miro', action: { type: 'lien', id: whatsapp.id } }, 'lien:WhatsApp!'],
      ['an explicit address', { title: 'Miro', action: { type: 'url', url: ' https://a.fr/ ' } }, 'url:https://a.fr/!'],
      ['an empty explicit address falls through', { title: 'Miro', action: { type: 'url', url: '' } }, 'lien:Miro'],
      ['an explicit refusal', { title: 'Miro', note: 'https://a.fr', action: { type: 'aucune' } }, null],
      ['a vanished link falls back to the note', { title: 'Miro', note: 'https://a.fr', action: { type: 'lien', id: 'disparu' } }, 'url:https://a.fr'],
      ['a link without address falls back to the title', { title: 'Miro', action: { type: 'lien', id: lien('Spotify').id } }, 'lien:Miro'],
      ['the longest key wins', { title: 'Shopify admin puis Miro' }, 'lien:Shopify admin'],
      ['nothing named', { title: 'Déjeuner' }, null],
      ['an empty title', { title: '   ' }, null],
    ];
    assert.ok(miro.url);
    for (const [nom, b, attendu] of cas) assert.equal(resolu(b && bloc(b)), attendu, /** @type {string} */ (nom));
  });

  test('"YouTube" means the connected one until the plain one has an address', () => {
    const b = bloc({ title: 'Revoir YouTube ce soir' });
    assert.equal(resolu(b), 'lien:YouTube connecté');
    lien('YouTube').url = 'https://music.youtube.com/';
    assert.equal(resolu(b), 'lien:YouTube', 'at equal key length the shorter label wins');
    // Order decides only when key and label lengths are equal.
    store.db.links.unshift({ id: 'autre', emoji: '🎬', label: 'Youtube', url: 'https://y.fr/', mode: 'navigateur' });
    assert.equal(actionDe(b).lien.id, 'autre');
  });

  test('pictogram and tooltip', () => {
    const miro = { kind: 'lien', lien: lien('Miro'), explicite: false };
    const sans = { kind: 'lien', lien: { ...lien('Miro'), emoji: '' }, explicite: false };
    const court = { kind: 'url', url: 'https://a.fr/', explicite: false };
    const long = { kind: 'url', url: `https://exemple.fr/${'x'.repeat(60)}`, explicite: true };
    const cas = [
      [miro, '🗺️', 'Ouvrir Miro'],
      [sans, '🔗', 'Ouvrir Miro'],
      [court, '🔗', 'Ouvrir https://a.fr/'],
      [long, '🔗', `Ouvrir https://exemple.fr/${'x'.repeat(29)}`],
      [null, '', ''],
    ];
    for (const [a, icone, libelle] of cas) {
      assert.equal(iconeAction(/** @type {any} */ (a)), icone);
      assert.equal(libelleAction(/** @type {any} */ (a)), libelle);
    }
    assert.equal(libelleAction(/** @type {any} */ (long)).length, 'Ouvrir '.length + 48);
  });
});

describe('performing an action', () => {
  /** @type {any[]} */
  let vu;
  beforeEach(() => {
    charger();
    vu = [];
    const w = new EventTarget();
    /** @type {any} */ (w).open = (...args) => { vu.push(['open', ...args]); return null; };
    for (const ev of ['kavelo:outil', 'kavelo:fenetre']) w.addEventListener(ev, (e) => vu.push([ev, /** @type {CustomEvent} */ (e).detail]));
    /** @type {any} */ (globalThis).window = w;
  });
  afterEach(() => { delete (/** @type {any} */ (globalThis)).window; });

  test('each mode goes its own way; only web addresses open', () => {
    const l = (/** @type {any} */ x) => ({ kind: 'lien', lien: { id: 'L', label: 'Outil', emoji: '', url: 'https://outil.fr/', ...x }, explicite: true });
    const u = (/** @type {string} */ url) => ({ kind: 'url', url, explicite: false });
    const cas = [
      [l({ mode: 'app' }), [['kavelo:outil', { id: 'L' }]]],
      [l({ mode: 'fenetre' }), [['kavelo:fenetre', { id: 'L' }]]],
      [l({ mode: 'navigateur' }), [['open', 'https://outil.fr/', '_blank', 'noopener,noreferrer']]],
      [l({}), [['open', 'https://outil.fr/', '_blank', 'noopener,noreferrer']]],
      [u('https://a.fr/x y'), [['open', 'https://a.fr/x%20y', '_blank', 'noopener,noreferrer']]],
      [u('javascript:alert(1)'), []],
      [u('pas une adresse'), []],
      [null, []],
    ];
    for (const [a, attendu] of cas) {
      vu = [];
      lancer(/** @type {any} */ (a));
      assert.deepEqual(vu, attendu, JSON.stringify(a));
    }
  });
});
