// Web addresses: the one rule for what may be opened (tabs, windows, the Tools frame,
// pictures, imported links), hosts, and what a typed bare host becomes.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  lireAdresse, hoteNu, sousHote, adresseOuvrable, adresseWeb, completerAdresse,
} from '../../.publication/app/kit/adresses.js';

describe('only web addresses are opened', () => {
  test('schemes', () => {
    const cas = [
      ['https://miro.com/', true],
      ['http://192.168.1.4:8080/x', true],
      ['HTTPS://EXAMPLE.ORG', true],
      ['javascript:alert(1)', false],
      ['JavaScript:alert(1)', false],
      ['data:text/html,<b>x</b>', false],
      ['file:///etc/passwd', false],
      ['mailto:a@b.fr', false],
      ['ftp://example.org/', false],
      ['vbscript:x', false],
      ['pas une adresse', false],
      ['', false],
    ];
    for (const [url, ok] of cas) {
      const r = adresseOuvrable(/** @type {string} */ (url));
      assert.equal(r.ok, ok, String(url));
      if (!ok) assert.match(r.raison, /^(Adresse illisible|Seules les adresses http et https)/, String(url));
    }
    assert.match(adresseOuvrable('javascript:alert(1)').raison, /« javascript: »/);
  });

  test('what is opened is the resolved address, never the text as stored', () => {
    assert.equal(adresseOuvrable('HTTPS://Exemple.FR/a b').href, 'https://exemple.fr/a%20b');
    assert.equal(adresseOuvrable(' https://exemple.fr ').href, 'https://exemple.fr/');
    // tabs and line feeds inside a scheme are dropped by the parser: still refused
    assert.equal(adresseOuvrable('java\tscript:alert(1)').ok, false);
  });

  test('a picture or an imported link: the resolved web address, or nothing', () => {
    for (const [x, attendu] of [
      ['https://cdn.exemple.fr/a.png', 'https://cdn.exemple.fr/a.png'],
      ['http://exemple.fr', 'http://exemple.fr/'],
      ['javascript:alert(1)', ''],
      ['data:image/svg+xml,<svg onload=alert(1)>', ''],
      ['/relatif.png', ''],
      ['', ''],
      [null, ''],
      [42, ''],
      [{ toString: () => 'https://exemple.fr' }, ''],
    ]) assert.equal(adresseWeb(x), attendu, String(x));
  });
});

describe('hosts', () => {
  test('read without "www." and in lower case; a sub-host belongs to its base, a look-alike does not', () => {
    assert.equal(lireAdresse('pas une adresse'), null);
    assert.equal(lireAdresse(undefined), null);
    assert.equal(hoteNu(/** @type {URL} */ (lireAdresse('https://WWW.YouTube.com/x'))), 'youtube.com');
    assert.equal(hoteNu(/** @type {URL} */ (lireAdresse('https://music.youtube.com/'))), 'music.youtube.com');
    for (const [h, base, attendu] of [
      ['miro.com', 'miro.com', true],
      ['eu.miro.com', 'miro.com', true],
      ['miro.com.example.net', 'miro.com', false],
      ['notmiro.com', 'miro.com', false],
    ]) assert.equal(sousHote(/** @type {string} */ (h), /** @type {string} */ (base)), attendu, `${h} / ${base}`);
  });
});

test('a typed bare host gets "https://"; anything else is left as typed, trimmed', () => {
  for (const [saisie, attendu] of [
    ['exemple.fr', 'https://exemple.fr'],
    ['  miro.com/app/board/x/  ', 'https://miro.com/app/board/x/'],
    ['www.exemple.co.uk/page?a=1#b', 'https://www.exemple.co.uk/page?a=1#b'],
    ['exemple.fr:8080/x', 'https://exemple.fr:8080/x'],
    ['192.168.1.4:8080/x', 'https://192.168.1.4:8080/x'],
    ['exemple.рф/page', 'https://exemple.рф/page'],
    ['exemple.xn--p1ai', 'https://exemple.xn--p1ai'],
    ['https://exemple.fr', 'https://exemple.fr'],
    ['mailto:ana@exemple.fr', 'mailto:ana@exemple.fr'],
    ['ana@exemple.fr', 'ana@exemple.fr'],
    ['javascript:alert(1)', 'javascript:alert(1)'],
    ['localhost', 'localhost'],
    ['v1.2', 'v1.2'],
    ['deux mots.fr', 'deux mots.fr'],
    ['/chemin', '/chemin'],
    ['', ''],
    [null, ''],
  ]) assert.equal(completerAdresse(saisie), attendu, String(saisie));
});
