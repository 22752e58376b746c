// The search: French matching (accents, case, word beginnings, several words, quoted
// phrases, punctuation, the journal's markup) decided by one rule that the index must
// agree with; excerpts escaped with the words found marked; the index built from the
// store's pieces and following its edits, deletions and undo piece by piece.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as store from '../../.publication/app/store.js';
import { plier, lireRequete, requeteVide, correspond, motsPlies, extrait, texteDeHtml } from '../../.publication/app/recherche/texte.js';
import { documentDe, dateFrancaise, texteIndexe, GENRES } from '../../.publication/app/recherche/documents.js';
import { creerIndex, ordreDeLecture, hacher, PLAFOND } from '../../.publication/app/recherche/index.js';
import { index as moteur } from '../../.publication/app/recherche/moteur.js';

const APP = new URL('../../.publication/app/', import.meta.url);

describe('folding', () => {
  for (const [brut, plie] of [
    ['École', 'ecole'], ['ÉCOLE', 'ecole'], ['déménagement', 'demenagement'], ['Ça', 'ca'], ['naïve', 'naive'],
    ['Œuvre', 'oeuvre'], ['cœur', 'coeur'], ['e\u0301te\u0301', 'ete'], ['Straße', 'strasse'], ['MAÑANA', 'manana'],
  ]) test(`${brut} → ${plie}`, () => assert.equal(plier(brut), plie));
});

describe('reading a query', () => {
  const cas = [
    ['demen ecole', { mots: ['demen', 'ecole'], phrases: [] }],
    ['  Dentiste ?! ', { mots: ['dentiste'], phrases: [] }],
    ['l’école d’Anna', { mots: ['ecole', 'anna'], phrases: [] }],
    ['"rendez-vous chez" dentiste', { mots: ['dentiste'], phrases: [{ mots: ['rendez', 'vous', 'chez'], ouverte: false }] }],
    ['« Dr Martin »', { mots: [], phrases: [{ mots: ['dr', 'martin'], ouverte: false }] }],
    ['“la banque”', { mots: [], phrases: [{ mots: ['la', 'banque'], ouverte: false }] }],
    ['"chez le dent', { mots: [], phrases: [{ mots: ['chez', 'le', 'dent'], ouverte: true }] }],
    ['"chez le ', { mots: [], phrases: [{ mots: ['chez', 'le'], ouverte: false }] }],
    ['ecole ECOLE École', { mots: ['ecole'], phrases: [] }],
  ];
  for (const [saisie, attendu] of cas) test(JSON.stringify(saisie), () => assert.deepEqual(lireRequete(saisie), attendu));
  for (const saisie of ['', '   ', 'a', 'l’', '""', '?!', '"a b"']) {
    test(`${JSON.stringify(saisie)} asks for nothing`, () => assert.ok(requeteVide(lireRequete(saisie))));
  }
});

/**
 * One table for the rule and for the index: each text, in the journal (as markup) or
 * as a log entry, is found by the index exactly when the rule says so.
 * [text, query, found] ; a text starting with "<" is the journal's markup.
 */
const CORRESPONDANCES = [
  // accents and case
  ['École Jules-Ferry', 'ecole', true],
  ['ecole du quartier', 'École', true],
  ['RDV DENTISTE', 'dentiste', true],
  ['Le café de Noël', 'noel cafe', true],
  ['Un vœu', 'voeu', true],
  // word beginnings, not the middle of a word
  ['Préparer le déménagement', 'demen', true],
  ['Préparer le déménagement', 'menagement', false],
  ['Préparer le déménagement', 'déménagements', false],
  // several words: every one, anywhere
  ['Rendez-vous dentiste mardi', 'mardi dentiste', true],
  ['Rendez-vous dentiste mardi', 'dentiste jeudi', false],
  // quoted phrases: the words one after another
  ['Rendez-vous chez le dentiste', '"chez le dentiste"', true],
  ['Rendez-vous chez le dentiste', '"le chez"', false],
  ['Rendez-vous chez le dentiste', '"chez le dent', true],
  ['Rendez-vous chez le dentiste', '"chez le dent"', false],
  ['Le dentiste, chez moi', '"chez le dentiste"', false],
  ['Rendez-vous chez le dentiste', '« rendez-vous chez » dent', true],
  // punctuation
  ['Appel : banque (prêt), 14h.', 'banque pret 14h', true],
  ['l’école, c’est-à-dire demain', 'ecole dire', true],
  ['n°12 — fin', '12', true],
  // the journal's markup: text only, never tags, attributes or comments
  ['<p>Rendez-vous <b>chez</b> le <i>dentiste</i>.</p>', '"chez le dentiste"', true],
  ['<p>dé<b>ména</b>gement</p>', 'demenagement', true],
  ['<p>un</p><p>deux</p>', 'deux un', true],
  ['<p>Voir <a href="https://exemple.fr/dentiste">le lien</a></p>', 'dentiste', false],
  ['<p>x</p><!-- dentiste -->', 'dentiste', false],
  ['<p>&lt;script&gt; &amp; d&eacute;part&nbsp;demain</p>', 'script depart demain', true],
  ['<ul><li>pain</li><li>lait</li></ul>', '"pain lait"', true],
];

describe('matching: the rule', () => {
  for (const [texte, q, attendu] of CORRESPONDANCES) {
    test(`${JSON.stringify(texte)} / ${q}`, () => {
      const t = texte.startsWith('<') ? texteDeHtml(texte) : texte;
      assert.equal(correspond(motsPlies(t), lireRequete(q)), attendu);
    });
  }
});

/** A source over plain lists, one piece per collection. @param {Record<string, any>} pieces */
const source = (pieces) => ({ pieces: () => Object.keys(pieces), contenu: (/** @type {string} */ k) => pieces[k] ?? null });

describe('matching: the index agrees with the rule', () => {
  const journal = [];
  const events = [];
  CORRESPONDANCES.forEach(([texte], i) => {
    const jour = `2025-01-${String(i + 1).padStart(2, '0')}`;
    if (texte.startsWith('<')) journal.push([jour, texte]);
    else events.push({ id: `e${i}`, date: jour, time: 600, kind: 'note', text: texte });
  });
  const idx = creerIndex(source({ 'journal:2025-01': journal, 'events:2025-01': events }));
  idx.avancer();
  CORRESPONDANCES.forEach(([texte, q, attendu], i) => {
    test(`${JSON.stringify(texte)} / ${q}`, () => {
      const trouves = idx.chercher(q).groupes.flatMap((g) => g.fiches.map((f) => (f.coll === 'journal' ? f.item[0] : f.item.id)));
      const id = texte.startsWith('<') ? `2025-01-${String(i + 1).padStart(2, '0')}` : `e${i}`;
      assert.equal(trouves.includes(id), attendu);
    });
  });
});

describe('excerpts', () => {
  const r = (q) => lireRequete(q);
  test('the words found are marked, the rest escaped: never the text as markup', () => {
    const e = extrait('a <script>alert(1)</script> & "dentiste" demain', r('dentiste alert'));
    assert.equal(e.html, 'a &lt;script&gt;<mark>alert</mark>(1)&lt;/script&gt; &amp; &quot;<mark>dentiste</mark>&quot; demain');
    assert.ok(e.trouve);
  });
  test('word beginnings are marked whole, accents as written', () => {
    assert.equal(extrait('Le Déménagement de l’École', r('demen ecole')).html, 'Le <mark>Déménagement</mark> de l’<mark>École</mark>');
  });
  test('a phrase is marked where it stands, not every word it shares', () => {
    assert.equal(extrait('le chat et le chien, le chat encore', r('"le chat"')).html,
      '<mark>le</mark> <mark>chat</mark> et le chien, <mark>le</mark> <mark>chat</mark> encore');
  });
  test('a long text: the stretch around the first word found, cut between words', () => {
    const texte = `${'avant '.repeat(60)}le dentiste ensuite ${'après '.repeat(60)}`;
    const e = extrait(texte, r('dentiste'), 80);
    assert.match(e.html, /^…avant /);
    assert.match(e.html, /<mark>dentiste<\/mark>/);
    assert.match(e.html, / après…$/);
    assert.ok(e.html.replace(/<\/?mark>/g, '').length <= 82);
  });
  test('lines and runs of spaces come out as one space', () => {
    assert.equal(extrait('un\n\n  deux\tdentiste', r('dentiste')).html, 'un deux <mark>dentiste</mark>');
  });
  test('nothing found in that text: its beginning, nothing marked', () => {
    assert.deepEqual(extrait('rien ici', r('dentiste')), { html: 'rien ici', trouve: false });
  });
});

describe('documents', () => {
  test('each kind: its title, the rest of its text, its date in French', () => {
    const cas = [
      ['journal', ['2025-03-03', '<p>Bonne <b>journée</b></p>'], { genre: 'journal', titre: '', corps: 'Bonne journée' }, 'lundi 3 mars 2025'],
      ['events', { id: 'e', date: '2025-03-03', time: 845, kind: 'fait', text: 'Appelé' }, { genre: 'entree', titre: 'Appelé', corps: '' }, 'lundi 3 mars 2025 · 14:05'],
      ['blocks', { id: 'b', date: '2025-03-03', start: 540, end: 630, catId: 'x', title: 'Dentiste', note: 'Dr Martin' }, { genre: 'bloc', titre: 'Dentiste', corps: 'Dr Martin' }, 'lundi 3 mars 2025 · 09:00–10:30'],
      ['tasks', { id: 't', createdAt: '2025-03-03T10:00:00.000Z', title: 'Banque', note: 'prêt', pourquoiGarde: 'le taux', status: 'todo' }, { genre: 'tache', titre: 'Banque', corps: 'prêt\nle taux' }, 'lundi 3 mars 2025'],
      ['goals', { id: 'g', createdAt: '2025-03-03T10:00:00.000Z', title: 'Courir', note: '', steps: [{ t: '5 km', done: false }, { t: '10 km', done: true }] }, { genre: 'objectif', titre: 'Courir', corps: '5 km\n10 km' }, 'lundi 3 mars 2025'],
      ['decisions', { id: 'd', takenAt: '2025-03-03T10:00:00.000Z', decision: 'Changer de banque', assumptions: 'frais', falsification: 'taux', bilan: 'bien' }, { genre: 'decision', titre: 'Changer de banque', corps: 'frais\ntaux\nbien' }, 'lundi 3 mars 2025'],
      ['projects', { id: 'p', name: 'Maison', color: '#000000' }, { genre: 'projet', titre: 'Maison', corps: '' }, ''],
      ['routines', { id: 'r', name: 'Matin', steps: [{ id: 's', label: 'Douche' }] }, { genre: 'routine', titre: 'Matin', corps: 'Douche' }, ''],
      ['links', { id: 'l', label: 'Miro', url: 'https://miro.com/app/board/x/' }, { genre: 'outil', titre: 'Miro', corps: 'https://miro.com/app/board/x/' }, ''],
    ];
    assert.deepEqual(cas.map(([c]) => c), GENRES.map((g) => g.coll), 'one case per kind, in the order of the groups');
    for (const [coll, item, attendu, date] of cas) {
      const d = documentDe(coll, item);
      assert.deepEqual({ genre: d.genre, titre: d.titre, corps: d.corps }, attendu, coll);
      assert.equal(dateFrancaise(d), date, coll);
    }
  });
  test('what a stored record may hold instead of an item gives no document, and no error', () => {
    for (const [coll, item] of [['events', null], ['blocks', 'x'], ['tasks', [1, 2]], ['journal', 'x'], ['journal', ['pas une date', '<p>x</p>']], ['settings', {}]]) {
      assert.equal(documentDe(coll, item), null);
    }
    const d = documentDe('blocks', { id: 3, date: 20250303, title: { x: 1 }, note: 12 });
    assert.deepEqual([d.titre, d.corps, dateFrancaise(d)], ['', '12', '']);
    assert.equal(texteIndexe(d), '\n12');
  });
});

describe('the index', () => {
  test('each kind newest first, years included; past the ceiling a kind says "more", its newest listed', () => {
    const events = [];
    for (let i = 0; i < PLAFOND + 40; i++) {
      const d = new Date(Date.UTC(2020, 0, 1 + i * 3));
      events.push({ id: `e${i}`, date: d.toISOString().slice(0, 10), time: 600, kind: 'note', text: `séance de kiné ${i}` });
    }
    const pieces = {};
    for (const e of events) (pieces[`events:${e.date.slice(0, 7)}`] ||= []).push(e);
    pieces['tasks:ouverts'] = [
      { id: 'vieille', createdAt: '2019-05-01T08:00:00.000Z', title: 'Kiné : ordonnance', status: 'todo' },
      { id: 'neuve', createdAt: '2024-05-01T08:00:00.000Z', title: 'Kiné : rappeler', status: 'todo' },
    ];
    const idx = creerIndex(source(pieces));
    while (!idx.avancer(1)) { /* a slice at a time */ }
    const res = idx.chercher('kine');
    assert.deepEqual(res.groupes.map((g) => [g.genre, g.plus]), [['entree', true], ['tache', false]]);
    const [notes, taches] = res.groupes;
    assert.equal(notes.total, PLAFOND + 1);
    assert.equal(notes.fiches[0].item.id, `e${PLAFOND + 39}`);
    const jours = notes.fiches.map((f) => f.item.date);
    assert.deepEqual(jours, [...jours].sort().reverse());
    assert.deepEqual(taches.fiches.map((f) => f.item.id), ['neuve', 'vieille']);
    assert.equal(idx.chercher('"kine 12"').groupes[0].total, 1, 'a phrase is checked on every candidate');
  });

  test('read first: the small collections and the open items, then the months from the newest', () => {
    assert.deepEqual(
      ordreDeLecture(['racine', 'blocks:2019-01', 'champ:settings', 'tasks:ouverts', 'journal:2025-02', 'champ:links', 'tlog:2025-02', 'events:2024-12', 'champ:tasks']),
      ['champ:links', 'tasks:ouverts', 'journal:2025-02', 'events:2024-12', 'blocks:2019-01'],
    );
  });

  test('items of a kind and a year that read alike share one text of the index, until one of them changes', () => {
    // Two different texts under one hash, found by trying: they must stay apart.
    const vus = new Map();
    let collision = null;
    for (let i = 0; !collision; i++) {
      const t = `kiwi${i.toString(36)}`;
      const h = hacher(t);
      if (vus.has(h)) collision = [vus.get(h), t];
      else vus.set(h, t);
    }
    const jour = (n) => `2025-02-${String(n).padStart(2, '0')}`;
    const mois = [
      ...[1, 2, 3].map((n) => ({ id: `d${n}`, date: jour(n), start: 720, end: 780, title: 'Déjeuner' })),
      { id: 'x', date: jour(4), start: 60, end: 120, title: collision[0] },
      { id: 'y', date: jour(5), start: 60, end: 120, title: collision[1] },
    ];
    const pieces = { 'blocks:2025-02': mois, 'blocks:2024-02': [{ id: 'v', date: '2024-02-01', start: 720, end: 780, title: 'Déjeuner' }] };
    const idx = creerIndex(source(pieces));
    idx.avancer();
    assert.deepEqual([idx.taille(), idx.textes()], [6, 4], 'one text per kind and year, two for two texts of one hash');
    const ids = (q) => idx.chercher(q).groupes.flatMap((g) => g.fiches.map((f) => f.item.id));
    assert.deepEqual(ids('dejeuner'), ['d3', 'd2', 'd1', 'v']);
    assert.deepEqual([ids(collision[0]), ids(collision[1])], [['x'], ['y']]);
    mois[1].title = 'Déjeuner chez Anna';
    mois.splice(2, 1);
    idx.appliquer(['blocks:2025-02']);
    assert.deepEqual(ids('dejeuner'), ['d2', 'd1', 'v']);
    assert.deepEqual(ids('anna'), ['d2']);
    assert.deepEqual([idx.taille(), idx.textes()], [5, 5]);
  });

  test('a large piece is read a part at a time while building, and again whole if it changes meanwhile', () => {
    const ouvertes = Array.from({ length: 450 }, (_, i) => ({ id: `t${i}`, createdAt: `2024-01-01T08:00:00.${String(i).padStart(3, '0')}Z`, title: `Relancer le devis ${i}`, status: 'todo' }));
    const idx = creerIndex(source({ 'tasks:ouverts': ouvertes }));
    let pas = 0;
    while (!idx.avancer(0)) {
      pas += 1;
      if (pas === 1) {
        assert.equal(idx.taille(), 200, 'one part read, its results already found');
        ouvertes.splice(10, 1);
        ouvertes[300].title = 'Relancer la banque';
        idx.appliquer(['tasks:ouverts']);
      }
    }
    assert.equal(pas, 1, 'read whole again, nothing left to read after');
    assert.equal(idx.taille(), 449);
    assert.equal(idx.chercher('devis').groupes[0].total, 448);
    assert.deepEqual(idx.chercher('banque').groupes[0].fiches.map((f) => f.item.id), ['t301']);
    assert.deepEqual(idx.chercher('"devis 10"').groupes, []);
  });

  test('reading a piece again re-indexes only the items whose text changed', () => {
    const mois = [
      { id: 'a', date: '2025-01-02', start: 60, end: 120, title: 'Piscine' },
      { id: 'b', date: '2025-01-03', start: 60, end: 120, title: 'Dentiste' },
      { id: 'b', date: '2025-01-04', start: 60, end: 120, title: 'Dentiste encore' },
    ];
    const pieces = { 'blocks:2025-01': mois };
    const idx = creerIndex(source(pieces));
    idx.avancer();
    assert.equal(idx.chercher('dentiste').groupes[0].total, 2, 'two items under one identifier are two results');
    const { ajouts, retraits } = idx.compteurs;
    mois[0] = { ...mois[0] };
    mois[1].start = 90;
    idx.appliquer(['blocks:2025-01']);
    assert.deepEqual([idx.compteurs.ajouts - ajouts, idx.compteurs.retraits - retraits], [0, 0], 'a copy, or a move within the day, is not indexed again');
    mois[0].title = 'Piscine municipale';
    mois.splice(2, 1);
    idx.appliquer(['blocks:2025-01', 'champ:settings']);
    assert.deepEqual([idx.compteurs.ajouts - ajouts, idx.compteurs.retraits - retraits], [1, 2]);
    assert.equal(idx.chercher('municipale').groupes[0].fiches[0].item.id, 'a');
    assert.equal(idx.chercher('dentiste').groupes[0].total, 1);
    pieces['blocks:2025-01'] = null;
    idx.appliquer(['blocks:2025-01']);
    assert.equal(idx.taille(), 0, 'a piece gone takes its items with it');
  });
});

/** Waits for the page's index to have read every piece. */
async function indexPret() {
  for (let i = 0; i < 500 && !(moteur.lancee() && moteur.complet()); i++) await new Promise((r) => setTimeout(r, 5));
  assert.ok(moteur.complet(), 'the index is built');
}

/** @param {string} q @returns {string[]} "kind:id" of every result */
const trouves = (q) => moteur.chercher(q).groupes.flatMap((g) => g.fiches.map((f) => `${g.genre}:${f.coll === 'journal' ? f.item[0] : f.item.id}`));

describe('the page’s index follows the store', () => {
  const record = () => ({
    blocks: [
      { id: 'b1', date: '2025-03-10', start: 540, end: 600, catId: 'travail', title: 'Dentiste', note: 'Dr Martin', done: false },
      { id: 'b2', date: '2019-06-01', start: 540, end: 600, catId: 'travail', title: 'Vieux dentiste', done: true },
    ],
    events: [{ id: 'e1', date: '2025-03-09', time: 600, kind: 'note', text: 'Penser au déménagement' }],
    journal: { '2025-03-08': '<p>Le <b>déménagement</b> approche.</p>' },
    tasks: [
      { id: 't1', createdAt: '2025-03-01T08:00:00.000Z', title: 'Appeler la banque', projectId: '', status: 'todo', due: '', estimate: null, note: 'prêt du déménagement' },
      { id: 't2', createdAt: '2018-03-01T08:00:00.000Z', title: 'Ancienne banque', projectId: '', status: 'done', due: '', estimate: null, note: '', doneAt: '2018-03-02T08:00:00.000Z' },
    ],
    goals: [{ id: 'g1', createdAt: '2025-01-01T08:00:00.000Z', done: false, title: 'Déménager avant l’été', horizon: 'long', projectId: '', due: '', note: '', steps: [{ t: 'Cartons', done: false }] }],
    decisions: [{ id: 'd1', takenAt: '2025-02-01T08:00:00.000Z', decision: 'Changer de banque', assumptions: 'les frais baissent', falsification: '', miroUrl: '', projectId: '', reviewDate: '2025-05-01', bilan: 'frais en baisse' }],
    projects: [{ id: 'p1', name: 'Déménagement', color: '#22c55e' }],
    routines: [{ id: 'r1', name: 'Soir', emoji: '🌙', steps: [{ id: 's1', label: 'Préparer les cartons' }] }],
    links: [{ id: 'l1', emoji: '🏦', label: 'Ma banque', url: 'https://banque.exemple/', mode: 'navigateur' }],
  });

  test('every kind found, and nothing of the search stored anywhere', async () => {
    const kv = store.memoryStorage({ [store.KEY]: JSON.stringify(record()) });
    store.load(kv);
    await store.enregistrer();
    await indexPret();
    assert.deepEqual(trouves('demen'), ['journal:2025-03-08', 'entree:e1', 'tache:t1', 'objectif:g1', 'projet:p1']);
    assert.deepEqual(trouves('banque'), ['tache:t1', 'tache:t2', 'decision:d1', 'outil:l1']);
    assert.deepEqual(trouves('dentiste martin'), ['bloc:b1']);
    assert.deepEqual(trouves('cartons'), ['objectif:g1', 'routine:r1']);
    assert.deepEqual(trouves('frais baisse'), ['decision:d1'], 'a decision’s assumptions and review');
    const avant = new Map([...kv.pieces.map].map(([k, p]) => [k, p.t]));
    moteur.chercher('banque');
    await store.enregistrer();
    assert.deepEqual(new Map([...kv.pieces.map].map(([k, p]) => [k, p.t])), avant);
    assert.ok(!/minisearch|recherche/i.test(store.exportJSON()), 'the export holds the record only');
  });

  test('an edit, a deletion, an undo and a restore from the trash follow, piece by piece', async () => {
    store.load(store.memoryStorage({ [store.KEY]: JSON.stringify(record()) }));
    await store.enregistrer();
    await indexPret();
    const { ajouts } = moteur.compteurs;

    // An old block edited in place: only it is indexed again.
    const vieux = store.db.blocks.find((b) => b.id === 'b2');
    vieux.title = 'Vieil orthodontiste';
    store.changed();
    await store.enregistrer();
    assert.deepEqual(trouves('orthodontiste'), ['bloc:b2']);
    assert.deepEqual(trouves('dentiste'), ['bloc:b1']);
    assert.equal(moteur.compteurs.ajouts - ajouts, 1, 'one item indexed again, not the record');

    // A task deleted leaves at once; undone, it is back.
    store.finGeste();
    store.supprimerTache('t1');
    store.changed();
    store.finGeste();
    await store.enregistrer();
    assert.deepEqual(trouves('banque'), ['tache:t2', 'decision:d1', 'outil:l1']);
    assert.equal(store.annuler(), 'fait');
    await store.enregistrer();
    assert.deepEqual(trouves('banque'), ['tache:t1', 'tache:t2', 'decision:d1', 'outil:l1']);

    // Deleted into the trash, then put back from it.
    store.finGeste();
    store.supprimerObjet('decision', 'd1');
    store.changed();
    await store.enregistrer();
    assert.deepEqual(trouves('frais'), []);
    const { entreeDe } = await import('../../.publication/app/donnees/corbeille.js');
    store.restaurerCorbeille(entreeDe('decision', record().decisions[0], 0));
    await store.enregistrer();
    assert.deepEqual(trouves('frais'), ['decision:d1']);
  });

  test('another window’s write taken in is read again too', async () => {
    store.load(store.memoryStorage({ [store.KEY]: JSON.stringify(record()) }));
    await store.enregistrer();
    await indexPret();
    const { adopter, versionsStockees } = await import('../../.publication/app/donnees/persistance.js');
    const cle = 'events:2025-03';
    const v = versionsStockees().get(cle) || 0;
    adopter(new Map([[cle, { t: JSON.stringify([[1], [{ id: 'e9', date: '2025-03-11', time: 60, kind: 'note', text: 'Notaire' }]]), v: v + 1 }]]));
    assert.deepEqual(trouves('notaire'), ['entree:e9']);
    assert.deepEqual(trouves('penser'), []);
  });

  test('the search module keeps to its folder’s rules: its own words, no storage of its own', () => {
    const dossier = new URL('recherche/', APP);
    for (const f of fs.readdirSync(dossier).filter((n) => n.endsWith('.js'))) {
      const src = fs.readFileSync(new URL(f, dossier), 'utf8');
      assert.doesNotMatch(src, /localStorage|indexedDB|sessionStorage/, `${f} stores nothing`);
    }
    const vendu = fs.readFileSync(new URL('vendor/minisearch.js', APP));
    assert.ok(vendu.equals(fs.readFileSync(new URL('../../node_modules/minisearch/dist/es/index.js', import.meta.url))), 'vendor/minisearch.js is the published file, unmodified');
    assert.doesNotMatch(vendu.toString(), /^\s*import\s/m, 'it imports nothing');
    assert.match(fs.readFileSync(new URL('vendor/minisearch.LICENSE', APP), 'utf8'), /MIT License|Permission is hereby granted/);
  });
});
