import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import ICAL from 'ical.js';
import {
  regleJournee, couleurNouvelle, libelleSuivi,
  lireImport, versICS, versCSV, versMarkdown, plier, resumeDonnees, lireImagesImport, texteExport, CLE_IMAGES,
} from '../../.publication/app/settings.js';
import { defaults, usages, retirerElement, effacerHistorique } from '../../.publication/app/store.js';

test('day range and step: every control falls back and clamps as the form says', () => {
  const cas = [
    // start, end, step → dayStart, dayEnd, snap
    ['8', '20', '15', 8, 20, 15],
    ['14', '22', '30', 12, 22, 30],     // start beyond 12 stops at 12
    ['8', '10', '15', 8, 12, 15],       // end raised to start + 4
    ['8', '', '15', 8, 24, 15],         // emptied end means the whole day
    ['8', '0', '15', 8, 24, 15],        // zero end too
    ['', '20', '5', 0, 20, 5],          // emptied start is midnight
    ['abc', 'xyz', '10', 0, 24, 10],
    ['-3', '30', '10', 0, 24, 10],      // below 0 and above 24
    ['12', '13', '15', 12, 16, 15],
    ['7,6', '19', '15', 8, 19, 15],     // a decimal comma is read and rounded
    ['8', '20', '7', 8, 20, 15],        // a step the select never offers
  ];
  for (const [a, b, c, s, e, p] of cas) {
    assert.deepEqual(regleJournee(a, b, c), { dayStart: s, dayEnd: e, snap: p }, `${a} ${b} ${c}`);
  }
});

test('new elements take the palette in turn, the ninth starts again', () => {
  assert.equal(couleurNouvelle(4), '#8b5cf6');
  assert.equal(couleurNouvelle(8), '#6ea8fe');
  assert.equal(couleurNouvelle(15), '#64748b');
  assert.deepEqual(['check', 'count', 'value', 'scale', 'texte', 'constructor'].map(libelleSuivi),
    ['coche', 'compteur', 'mesure', 'note 1-5', 'texte libre', 'constructor']);
});

/** A small record: three blocks in "sport", one in "travail", one task and one goal on a project. */
function fixture() {
  const d = defaults();
  const bloc = (id, catId, projectId) => ({ id, date: '2026-12-14', start: 540, end: 600, catId, title: id, done: false, ...(projectId ? { projectId } : {}) });
  d.blocks = [bloc('a', 'sport', 'quillane'), bloc('b', 'sport'), bloc('c', 'sport'), bloc('d', 'travail', 'perso')];
  d.tasks = [{ id: 't', createdAt: '2026-12-01T10:00:00.000Z', title: 'T', projectId: 'quillane', status: 'todo', due: '', estimate: null, note: '' }];
  d.goals = [{ id: 'g', createdAt: '2026-12-01T10:00:00.000Z', done: false, title: 'G', horizon: 'court', projectId: 'quillane', due: '', note: '', steps: [] }];
  d.decisions = [];
  return d;
}

test('removing a category moves its blocks to the first other one; a project detaches blocks and tasks only', () => {
  const d = fixture();
  assert.equal(usages(d, 'cats', 'sport'), 3);
  assert.equal(usages(d, 'projects', 'quillane'), 2);
  d.cats.unshift(d.cats.splice(d.cats.findIndex((c) => c.id === 'sport'), 1)[0]);
  assert.equal(retirerElement(d, 'cats', 'sport'), true);
  assert.deepEqual(d.blocks.map((b) => b.catId), ['travail', 'travail', 'travail', 'travail']);
  assert.ok(!d.cats.some((c) => c.id === 'sport'));

  assert.equal(retirerElement(d, 'projects', 'quillane'), true);
  assert.equal('projectId' in d.blocks[0], false);
  assert.equal(d.blocks[3].projectId, 'perso');
  assert.equal(d.tasks[0].projectId, '');
  assert.equal(d.goals[0].projectId, 'quillane', 'goals keep the removed identifier');

  assert.equal(retirerElement(d, 'projects', 'perso'), false, 'the last project stays');
  assert.equal(d.projects.length, 1);
});

test('erasure keeps everything that is not history', () => {
  const d = fixture();
  d.tlog = { '2026-12-14': { eau: 3 } };
  d.journal = { '2026-12-14': '<p>x</p>' };
  d.events = [{ id: 'e', date: '2026-12-14', time: 600, kind: 'note', text: 'n' }];
  d.routineLog = { '2026-12-14': { matin: { x: true } } };
  effacerHistorique(d);
  assert.deepEqual([d.blocks, d.events, d.tlog, d.journal], [[], [], {}, {}]);
  assert.equal(d.tasks.length, 1);
  assert.equal(d.goals.length, 1);
  assert.equal(d.routines.length, 1);
  assert.ok(d.routineLog['2026-12-14']);
  assert.equal(resumeDonnees(d), '0 blocs · 1 tâches · 1 objectifs · 0 jours de suivi · 0 notes');
});

test('an import is read only when it is a record this version can take', () => {
  const ok = lireImport(JSON.stringify({ v: 2, blocks: [] }));
  assert.equal(ok.ok, true);
  const cas = [
    ['pas du json', /pas du JSON/],
    ['{"blocks": [{"id": "a", "date": "2026-1', /tronqué/],
    ['[1, 2]', /pas un export/],
    ['{"events": []}', /pas un export/],
    ['null', /pas un export/],
    ['{"v": 3, "blocks": []}', /version plus récente/],
  ];
  for (const [texte, attendu] of cas) {
    const r = lireImport(texte);
    assert.equal(r.ok, false, texte);
    assert.match(/** @type {any} */ (r).raison, attendu, texte);
  }
  assert.equal(lireImport(JSON.stringify({ blocks: [] })).ok, true, 'an old record without version is migrated later');
});

test('the board\'s pictures in an export: beside the record, and only sound ones put back', () => {
  const d = defaults();
  assert.equal(texteExport(d, []), JSON.stringify(d, null, 2), 'without pictures, the record alone');
  const bonne = { id: 'mk1a2b3c', w: 40, h: 30, addedAt: '2026-12-15T09:00:00.000Z', type: 'image/webp', data: 'UklGRg==' };
  const texte = texteExport(d, [bonne]);
  assert.deepEqual(JSON.parse(texte)[CLE_IMAGES], [bonne]);
  const cas = [
    ['../x', { id: '../x' }], ['no size', { w: 0 }], ['a huge side', { h: 1e9 }], ['no date', { addedAt: 'hier' }],
    ['not a picture', { type: 'text/html' }], ['not base64', { data: '<script>' }], ['empty', { data: '' }],
  ];
  const lu = lireImagesImport([bonne, ...cas.map(([, c]) => ({ ...bonne, ...c })), null, 'x']);
  assert.deepEqual(lu, { images: [bonne], rejetees: cas.length + 2 });
  assert.deepEqual(lireImagesImport(undefined), { images: [], rejetees: 0 }, 'an older export has none');
  assert.deepEqual(lireImagesImport({ a: 1 }), { images: [], rejetees: 0 });
});

test('the blocks as iCalendar parse back with a strict parser, one event per block', () => {
  const d = fixture();
  d.blocks.push({ id: 'z', date: '2026-12-31', start: 1380, end: 1440, catId: 'perso', title: 'Réveillon, enfin; fin\\', note: 'ligne 1\nligne 2', done: true });
  d.blocks.push({ id: 'long', date: '2026-03-29', start: 60, end: 240, catId: 'travail', title: 'é'.repeat(60), done: false });
  d.blocks.push(/** @type {any} */ ({ id: 'cassé', date: 'hier', start: 1, end: 2, catId: 'x', title: '', done: false }));
  const ics = versICS(d, new Date('2026-12-15T10:00:00.000Z'));
  assert.ok(ics.split('\r\n').every((l) => new TextEncoder().encode(l).length <= 75), 'no line over 75 octets');
  const cal = new ICAL.Component(ICAL.parse(ics));
  const ev = cal.getAllSubcomponents('vevent').map((c) => new ICAL.Event(c));
  assert.equal(ev.length, 6, 'the unreadable block is left out');
  const z = ev.find((e) => e.uid === 'z@kavelo');
  assert.equal(z.summary, 'Réveillon, enfin; fin\\');
  assert.equal(z.description, 'ligne 1\nligne 2');
  assert.equal(z.startDate.toString(), '2026-12-31T23:00:00');
  assert.equal(z.endDate.toString(), '2027-01-01T00:00:00', 'a block ending at 24:00 ends at midnight of the next day');
  const l = ev.find((e) => e.uid === 'long@kavelo');
  assert.equal(l.summary, 'é'.repeat(60), 'folded lines come back whole');
  assert.equal(l.startDate.toString(), '2026-03-29T01:00:00');
  assert.equal(ev.find((e) => e.uid === 'a@kavelo').component.getFirstPropertyValue('categories'), 'Sport');
});

test('the blocks as iCalendar carry their zone: ical.js and Python\'s icalendar read the same instants', () => {
  /** @type {[string, string, number, number, string, string][]} zone, day, start, end → instants */
  const cas = [
    ['Europe/Paris', '2026-07-14', 570, 600, '2026-07-14T07:30:00Z', '2026-07-14T08:00:00Z'],
    ['Europe/Paris', '2026-03-29', 60, 240, '2026-03-29T00:00:00Z', '2026-03-29T02:00:00Z'], // summer time begins at 02:00
    ['Europe/Paris', '2026-10-25', 60, 240, '2026-10-24T23:00:00Z', '2026-10-25T03:00:00Z'], // and ends at 03:00
    ['Europe/Paris', '2026-12-31', 1380, 1440, '2026-12-31T22:00:00Z', '2026-12-31T23:00:00Z'],
    ['Europe/Paris', '2027-01-03', 540, 600, '2027-01-03T08:00:00Z', '2027-01-03T09:00:00Z'],
    // The southern hemisphere, under a name no reader knows: the file's description alone.
    ['Australia/Sydney', '2026-01-15', 540, 600, '2026-01-14T22:00:00Z', '2026-01-14T23:00:00Z'],
    ['Australia/Sydney', '2026-07-01', 540, 600, '2026-06-30T23:00:00Z', '2026-07-01T00:00:00Z'],
    ['Australia/Sydney', '2026-10-04', 720, 780, '2026-10-04T01:00:00Z', '2026-10-04T02:00:00Z'],
  ];
  for (const zone of ['Europe/Paris', 'Australia/Sydney']) {
    const d = defaults();
    d.blocks = cas.filter((c) => c[0] === zone).map(([, date, start, end], i) => ({ id: `b${i}`, date, start, end, catId: 'travail', title: 'x', done: false }));
    let ics = versICS(d, new Date('2026-12-15T10:00:00.000Z'), zone);
    assert.ok(ics.includes(`DTSTART;TZID=${zone}:`), 'times in the zone, never floating');
    assert.equal(ics.match(/BEGIN:VTIMEZONE/g)?.length, 1);
    if (zone !== 'Europe/Paris') ics = ics.replaceAll(zone, 'Ailleurs/Inconnue');
    const attendu = cas.filter((c) => c[0] === zone).map(([, , , , debut, fin], i) => ({ uid: `b${i}@kavelo`, debut, fin }));
    const enUTC = (/** @type {any} */ t) => t.toJSDate().toISOString().replace('.000', '');
    const parIcal = new ICAL.Component(ICAL.parse(ics)).getAllSubcomponents('vevent').map((c) => new ICAL.Event(c))
      .map((e) => ({ uid: e.uid, debut: enUTC(e.startDate), fin: enUTC(e.endDate) }));
    assert.deepEqual(parIcal, attendu, `${zone}: ical.js`);
    const py = spawnSync('/usr/bin/python3', [fileURLToPath(new URL('./support/lire-ics.py', import.meta.url))], { input: ics, encoding: 'utf8' });
    assert.equal(py.status, 0, py.stderr);
    assert.deepEqual(JSON.parse(py.stdout), attendu, `${zone}: Python's icalendar`);
  }
});

test('folding never splits a character', () => {
  const ligne = `SUMMARY:${'😀'.repeat(40)}`;
  const plie = plier(ligne);
  assert.equal(plie.replace(/\r\n /g, ''), ligne);
  for (const l of plie.split('\r\n')) assert.ok(new TextEncoder().encode(l).length <= 75);
});

/** RFC 4180 reader with ";" between fields, enough to read back what the export wrote. @param {string} t */
function lireCSV(t) {
  const rows = [];
  let row = [];
  let f = '';
  let q = false;
  for (let i = 0; i < t.length; i++) {
    const c = t[i];
    if (q) {
      if (c === '"' && t[i + 1] === '"') { f += '"'; i++; } else if (c === '"') q = false; else f += c;
    } else if (c === '"') q = true;
    else if (c === ';') { row.push(f); f = ''; } else if (c === '\r' && t[i + 1] === '\n') { row.push(f); rows.push(row); row = []; f = ''; i++; } else f += c;
  }
  return rows;
}

test('the trackers as CSV for a French spreadsheet: a byte-order mark, ";" between fields, a decimal comma, one row per day, text quoted', () => {
  const d = defaults();
  d.trackers.push({ id: 'mot', name: 'Mot; "du jour"', emoji: '✏️', kind: 'texte', color: '#888' });
  d.tlog = {
    '2026-12-15': { eau: 5, poids: 72.5, sport: true, mot: 'un; deux, 3.5\n"trois"' },
    '2026-12-01': { humeur: 4, sport: /** @type {any} */ (false), sommeil: 7.25 },
  };
  const texte = versCSV(d);
  assert.ok(texte.startsWith('\uFEFFdate;'), 'the mark, then the header');
  const rows = lireCSV(texte.slice(1));
  const entete = rows[0];
  assert.equal(entete[0], 'date');
  assert.ok(entete.includes('Eau (verres)'));
  assert.ok(entete.includes('Mot; "du jour"'));
  assert.deepEqual(rows.map((r) => r[0]), ['date', '2026-12-01', '2026-12-15'], 'days in order');
  const col = (nom) => entete.indexOf(nom);
  const j15 = rows[2];
  assert.equal(j15[col('Eau (verres)')], '5');
  assert.equal(j15[col('Poids (kg)')], '72,5');
  assert.equal(rows[1][col('Sommeil (h)')], '7,25');
  assert.equal(j15[col('Sport')], '1');
  assert.equal(rows[1][col('Sport')], '0');
  assert.equal(j15[col('Mot; "du jour"')], 'un; deux, 3.5\n"trois"', 'a text stays as written');
  assert.equal(rows[1][col('Eau (verres)')], '', 'no value is an empty cell');
  assert.ok(rows.every((r) => r.length === entete.length));
});

test('the journal and entries as Markdown: one section per day, entries by time', () => {
  const d = defaults();
  d.journal = { '2026-12-15': '<p>Bonne <b>journée</b></p>', '2026-12-16': '' };
  d.events = [
    { id: '2', date: '2026-12-15', time: 600, kind: 'manque', text: 'Courir' },
    { id: '1', date: '2026-12-15', time: 545, kind: 'fait', text: 'Écrire\nla suite' },
    { id: '3', date: '2026-12-14', time: 60, kind: 'video', text: 'Vidéo', url: 'https://www.youtube.com/watch?v=x' },
    { id: '4', date: '2026-12-14', time: 70, kind: 'note', text: 'lien piégé', url: 'javascript:alert(1)' },
  ];
  const md = versMarkdown(d, (html) => html.replace(/<[^>]+>/g, ''));
  const sections = md.split('\n## ').slice(1);
  assert.equal(sections.length, 2, 'a day with nothing is left out');
  assert.match(sections[0], /^Lundi 14 décembre 2026 \(2026-12-14\)/);
  assert.match(sections[0], /- 01:00 · vidéo · Vidéo <https:\/\/www\.youtube\.com\/watch\?v=x>/);
  assert.ok(!md.includes('javascript:'), 'only web addresses are written as links');
  assert.match(sections[1], /^Mardi 15 décembre 2026 \(2026-12-15\)\n\nBonne journée\n\n- 09:05 · fait · Écrire la suite\n- 10:00 · manqué · Courir/);
});
