process.env.TZ = 'Europe/Paris';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { dateFr, aRelire, parDate, etatInterieur, carte, listeHTML, pasDeListe, laListe, PAS } from '../../.publication/app/decisions.js';

const AUJ = '2025-03-05';
const PROJETS = { quillane: { id: 'quillane', name: 'Quillane', color: '#6ea8fe' } };
const projet = (id) => PROJETS[id] || null;

/** A decision with defaults for what a case leaves out. */
const dec = (o = {}) => ({
  id: 'd1', takenAt: '2025-03-01T09:00:00.000Z', decision: 'Passer au devis', assumptions: '', falsification: '',
  miroUrl: '', projectId: '', reviewDate: '2025-06-01', energie: null, clarte: null, pression: null, ...o,
});

const texte = (html) => html.replace(/<br>/g, '\n').replace(/<[^>]*>/g, ' ').replace(/[ \t]+/g, ' ').trim();

describe('what is due and in which order', () => {
  test('due: not reviewed, with a review date today or before', () => {
    for (const [o, due] of [
      [{ reviewDate: AUJ }, true], [{ reviewDate: '2025-03-04' }, true], [{ reviewDate: '2025-03-06' }, false],
      [{ reviewDate: '' }, false], [{ reviewDate: AUJ, reviewedAt: '2025-03-05T08:00:00.000Z' }, false],
    ]) assert.equal(aRelire(dec(o), AUJ), due, JSON.stringify(o));
  });

  test('newest taken first, equal moments in stored order', () => {
    const l = [dec({ id: 'a', takenAt: '2025-03-01T09:00:00.000Z' }), dec({ id: 'b', takenAt: '2025-03-05T09:00:00.000Z' }), dec({ id: 'c', takenAt: '2025-03-01T09:00:00.000Z' })];
    assert.deepEqual(parDate(l).map((d) => d.id), ['b', 'a', 'c']);
  });

  test('dates in French, timestamps in local time, day keys as local midnight', () => {
    assert.equal(dateFr('2025-03-03'), '3 mars 2025');
    assert.equal(dateFr('2025-02-28T23:30:00.000Z'), '1 mars 2025', 'half past midnight in Paris');
    assert.equal(dateFr('n/a'), '');
  });

  test('the inner state lists only the values set', () => {
    assert.equal(etatInterieur(dec({ energie: 3 })), 'énergie 3/5');
    assert.equal(etatInterieur(dec({ energie: 2, clarte: 4, pression: 5 })), 'énergie 2/5 · clarté 4/5 · pression 5/5');
    assert.equal(etatInterieur(dec({ pression: 9 })), '');
  });
});

describe('cards', () => {
  test('each ending of a card', () => {
    for (const [nom, o, attendu, absent] of [
      ['due', { reviewDate: AUJ }, /Prévu pour relecture depuis le 5 mars 2025\. On juge le raisonnement, pas le résultat\. Relire/, /relecture prévue/],
      ['ahead', { reviewDate: '2025-06-01' }, /relecture prévue le 1 juin 2025/, /Relire/],
      ['reviewed, right', { reviewedAt: '2025-03-04T10:00:00.000Z', verdict: 'justes', bilan: 'Le devis a rassuré.' }, /Relu le 4 mars 2025 · Hypothèses justes Le devis a rassuré\./, /Relire|prévue/],
      ['reviewed, no verdict', { reviewedAt: '2025-03-04T10:00:00.000Z', verdict: null }, /Relu le 4 mars 2025 · sans verdict/, /Relire/],
      ['no review date', { reviewDate: '' }, /Passer au devis/, /Relire|prévue|Relu/],
    ]) {
      const h = carte(dec(o), AUJ, projet);
      assert.match(texte(h), attendu, nom);
      assert.doesNotMatch(texte(h), absent, nom);
    }
    assert.match(carte(dec({ reviewedAt: '2025-03-04T10:00:00.000Z', verdict: 'fausses' }), AUJ, projet), /class="dec-bloc verdict v-fausses"/);
    assert.match(carte(dec({ reviewedAt: '2025-03-04T10:00:00.000Z' }), AUJ, projet), /class="dec-bloc verdict v-partiel"[^]*sans verdict/);
    assert.match(carte(dec({ reviewDate: AUJ }), AUJ, projet), /^<article class="dec arelire"/);
  });

  test('facts, texts and the whiteboard link, all escaped', () => {
    const h = carte(dec({
      decision: '<script>x</script>', projectId: 'quillane', energie: 3, assumptions: 'Ligne 1\n<b>Ligne 2</b>', falsification: 'Rien',
      miroUrl: 'https://miro.com/app/board/x/?a=1&b="2"',
    }), AUJ, projet);
    assert.doesNotMatch(h, /<script>|<b>Ligne/);
    assert.match(texte(h), /1 mars 2025 · Quillane · énergie 3\/5 · frame Miro ↗/);
    assert.match(h, /<a href="https:\/\/miro\.com\/app\/board\/x\/\?a=1&amp;b=&quot;2&quot;" target="_blank" rel="noopener noreferrer">/);
    assert.match(h, /Ce que je croyais vrai<\/div><div class="dec-t">Ligne 1\n&lt;b&gt;Ligne 2/);
    assert.match(h, /Ce qui me donnerait tort<\/div><div class="dec-t">Rien/);
    assert.match(h, /style="--dc:#6ea8fe"/);
    const sans = carte(dec({ projectId: 'disparu', miroUrl: '' }), AUJ, projet);
    assert.match(sans, /--dc:var\(--accent\)/);
    assert.doesNotMatch(sans, /<a |Ce que je croyais|Ce qui me donnerait|disparu/);
    assert.doesNotMatch(carte(dec({ miroUrl: 'javascript:alert(1)' }), AUJ, projet), /<a /, 'only web addresses become links');
  });
});

describe('the list', () => {
  test('years of decisions: each list drawn a step at a time, newest first', () => {
    const l = Array.from({ length: 70 }, (_, i) => dec({
      id: `r${i}`, takenAt: new Date(Date.UTC(2024, 0, 1 + i)).toISOString(), reviewDate: i < 25 ? '2025-01-01' : '2025-12-01',
    }));
    const h = listeHTML(l, AUJ, projet);
    const ids = [...h.matchAll(/data-id="(r\d+)"/g)].map((m) => m[1]);
    assert.equal(ids.length, 2 * PAS);
    assert.deepEqual([ids[0], ids[PAS - 1], ids[PAS]], ['r24', 'r5', 'r69'], 'due ones first, then the register, each newest first');
    assert.match(h, /À relire maintenant <small>· 25<\/small>/);
    assert.match(h, /Registre <small>· 70 décision\(s\)/);
    assert.match(h, /data-liste="dues" data-de="20">Afficher la suite \(5\)<\/button><\/div>/);
    assert.match(h, /data-liste="registre" data-de="20">Afficher la suite \(25\)<\/button><\/div>$/);
    const fin = pasDeListe(laListe(l, 'registre', AUJ), 'registre', 40, AUJ, projet);
    assert.deepEqual([...fin.matchAll(/data-id="(r\d+)"/g)].map((m) => m[1]), ['r29', 'r28', 'r27', 'r26', 'r25']);
    assert.doesNotMatch(fin, /Afficher la suite/, 'no button after the last step');
  });

  test('empty register', () => {
    const t = texte(listeHTML([], AUJ, projet));
    assert.equal(t, "Registre Rien encore. Une entrée par semaine suffit largement.\nSi tu en as dix, c'est que tu appelles « décision » des choses qui n'en sont pas.\n\n« Envoyé 3 mails » ne vaut rien. « Passé au devis seul, parce que je croyais que personne ne commande sans voir une maquette » vaut cent fois plus.");
  });

  test('due ones first, counted in the register but listed once', () => {
    const h = listeHTML([dec({ id: 'seule', reviewDate: AUJ })], AUJ, projet);
    assert.match(texte(h), /^À relire maintenant · 1 Passer au devis .* Relire Registre · 1 décision\(s\) Tout est en attente de relecture\.$/);
    assert.equal((h.match(/data-id="seule"/g) || []).length, 1);

    const l = [
      dec({ id: 'a', takenAt: '2025-03-01T09:00:00.000Z', reviewDate: '2025-02-01' }),
      dec({ id: 'b', takenAt: '2025-03-05T09:00:00.000Z', reviewDate: '2025-06-05' }),
      dec({ id: 'c', takenAt: '2025-03-03T09:00:00.000Z', reviewDate: '2025-03-04' }),
      dec({ id: 'd', takenAt: '2025-02-01T09:00:00.000Z', reviewDate: '2025-03-01', reviewedAt: '2025-03-02T09:00:00.000Z', verdict: 'justes' }),
    ];
    const h2 = listeHTML(l, AUJ, projet);
    assert.deepEqual([...h2.matchAll(/data-id="(\w)"/g)].map((m) => m[1]), ['c', 'a', 'b', 'd']);
    assert.match(texte(h2), /À relire maintenant · 2 .*Registre · 4 décision\(s\)/);
  });
});
