import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { paragraphes, fusionnerTextes, ligneProvenance } from '../../.publication/app/donnees/paragraphes.js';

const L = '<p><i>--</i></p>';
const p = (...l) => l.map((x) => `<p>${x}</p>`).join('');

describe('a journal as paragraphs', () => {
  test('each block at the top is a paragraph, each run of text between them another; joined, the text as it was', () => {
    const html = '<p>un <b>gras</b></p>texte <i>libre</i><br>suite<ul><li>a</li><li>b</li></ul><div>d<div>dedans</div></div><p></p>';
    const l = paragraphes(html);
    assert.deepEqual(l, ['<p>un <b>gras</b></p>', 'texte <i>libre</i><br>suite', '<ul><li>a</li><li>b</li></ul>', '<div>d<div>dedans</div></div>', '<p></p>']);
    assert.equal(l.join(''), html);
    assert.deepEqual(paragraphes('<p>jamais fermé <b>là'), ['<p>jamais fermé <b>là'], 'markup that does not close ends in one paragraph');
    assert.deepEqual(paragraphes(''), []);
  });
});

describe('three ways from the text both had', () => {
  const base = p('un', 'deux', 'trois');
  const cas = [
    ['a paragraph added on each side, at different places: both kept', base, p('zéro', 'un', 'deux', 'trois'), p('un', 'deux', 'deux et demi', 'trois'), p('zéro', 'un', 'deux', 'deux et demi', 'trois'), false],
    ['different paragraphs changed on each side: both changes', base, p('un A', 'deux', 'trois'), p('un', 'deux', 'trois B'), p('un A', 'deux', 'trois B'), false],
    ['the same paragraph changed on both: both versions, the second introduced', base, p('un', 'deux A', 'trois'), p('un', 'deux B', 'trois'), p('un', 'deux A') + L + p('deux B', 'trois'), true],
    ['a paragraph added at the end on both: both, the second introduced', base, p('un', 'deux', 'trois', 'A'), p('un', 'deux', 'trois', 'B'), p('un', 'deux', 'trois', 'A') + L + p('B'), true],
    ['deleted on one side, changed on the other: the change is kept', base, p('un', 'trois'), p('un', 'deux B', 'trois'), p('un') + L + p('deux B', 'trois'), true],
    ['deleted on one side, untouched on the other: deleted', base, p('un', 'trois'), base, p('un', 'trois'), false],
    ['the same change on both: once', base, p('un', 'deux', 'trois', 'même'), p('un', 'deux', 'trois', 'même'), p('un', 'deux', 'trois', 'même'), false],
    ['no text in common (a device joining): the paragraphs both hold once, the rest of each', null, p('commun', 'A', 'fin'), p('commun', 'B', 'fin'), p('commun', 'A') + L + p('B', 'fin'), true],
    ['a day that had no text on either side before', null, p('A'), p('B'), p('A') + L + p('B'), true],
  ];
  for (const [nom, o, a, b, attendu, conflit] of cas) {
    test(nom, () => {
      assert.deepEqual(fusionnerTextes(o, a, b, L), { texte: attendu, conflit });
      // Whichever comes first, the same paragraphs are kept.
      assert.deepEqual(new Set(paragraphes(fusionnerTextes(o, b, a, L).texte)), new Set(paragraphes(attendu)));
    });
  }
});

test('the line that introduces the other version names the device and when, in French, escaped', () => {
  const ms = new Date(2026, 2, 3, 14, 5).getTime();
  assert.equal(ligneProvenance('Chromium sur Linux', ms), '<p><i>Version de l’autre appareil (Chromium sur Linux), mardi 3 mars à 14:05 :</i></p>');
  assert.equal(ligneProvenance('<b>', ms), '<p><i>Version de l’autre appareil (&lt;b&gt;), mardi 3 mars à 14:05 :</i></p>');
  assert.equal(ligneProvenance('', NaN), '<p><i>Version de l’autre appareil :</i></p>');
});
