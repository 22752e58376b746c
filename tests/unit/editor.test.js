// The editor's address rules, which need no page: which addresses a link may carry,
// and what an address typed in the link question is taken to mean.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hrefSur, adresseWebOuMail, OUTILS } from '../../.publication/app/editor.js';

const PAGE = 'http://127.0.0.1:8420/';

test('safe addresses: http, https, mailto and tel, in their resolved form; every other scheme is refused', () => {
  for (const [adresse, attendu] of [
    ['https://Exemple.FR/a b', 'https://exemple.fr/a%20b'],
    ['HTTP://exemple.fr', 'http://exemple.fr/'],
    ['mailto:ana@exemple.fr', 'mailto:ana@exemple.fr'],
    ['tel:+33 1 23', 'tel:+33 1 23'],
    ['notes/a', 'http://127.0.0.1:8420/notes/a'],
    ['//exemple.fr/x', 'http://exemple.fr/x'],
    ['  https://exemple.fr/  ', 'https://exemple.fr/'],
    ['javascript:alert(1)', null],
    [' JaVaScRiPt:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['java\nscript:alert(1)', null],
    ['\u0001javascript:alert(1)', null],
    ['vbscript:x', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['blob:http://127.0.0.1/x', null],
    ['ftp://exemple.fr/', null],
    ['http://[::1', null],
    [null, null],
    [42, null],
  ]) assert.equal(hrefSur(adresse, PAGE), attendu, JSON.stringify(adresse));
});

test('an address that cannot be resolved at all is refused', () => {
  assert.equal(hrefSur('notes', undefined), null);
  assert.equal(hrefSur('https://exemple.fr/', undefined), 'https://exemple.fr/');
});

test('what a typed address is taken to mean', () => {
  for (const [saisie, attendu] of [
    ['exemple.fr', 'https://exemple.fr'],
    ['www.exemple.co.uk/page?a=1#b', 'https://www.exemple.co.uk/page?a=1#b'],
    ['exemple.fr:8080/x', 'https://exemple.fr:8080/x'],
    [' ana@exemple.fr ', 'mailto:ana@exemple.fr'],
    ['https://exemple.fr', 'https://exemple.fr'],
    ['tel:+33123', 'tel:+33123'],
    ['javascript:alert(1)', 'javascript:alert(1)'],
    ['/chemin', '/chemin'],
    ['mot', 'mot'],
    ['v1.2', 'v1.2'],
    ['mailto:ana@exemple.fr', 'mailto:ana@exemple.fr'],
    ['deux mots.fr', 'deux mots.fr'],
    ['', ''],
  ]) assert.equal(adresseWebOuMail(saisie), attendu, saisie);
});

test('the toolbar, in order', () => {
  assert.deepEqual(OUTILS.map((o) => `${o.cmd} ${o.texte} ${o.titre}`), [
    'bold 𝐁 Gras', 'italic 𝐼 Italique', 'insertUnorderedList •≡ Liste à puces', 'insertOrderedList 1≡ Liste numérotée', 'createLink 🔗 Lien',
  ]);
});
