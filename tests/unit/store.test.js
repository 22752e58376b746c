import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import { tampon } from '../../.publication/app/donnees/horodateur.js';

const { memoryStorage, load, migrate, defaults, KEY, KEY_ILLISIBLE } = store;

/**
 * A fresh memory storage whose old key holds `rec` (as JSON unless it is already
 * text), loaded; `db` is ready at once, the start-up write is awaited.
 */
async function loaded(rec) {
  const kv = memoryStorage(rec === undefined ? {} : { [KEY]: typeof rec === 'string' ? rec : JSON.stringify(rec) });
  load(kv);
  await store.enregistrer();
  return kv;
}

/** The record as the pieces hold it. */
const stored = (kv) => store.assembler(kv.pieces.toutLire())?.rec ?? null;
const byLabel = (links, label) => links.find((l) => l.label === label);

/** @param {Date} at */
function atClock(t, at) {
  t.mock.timers.enable({ apis: ['Date'], now: at.getTime() });
}

describe('load', () => {
  test('first start: the defaults, already written', async () => {
    const kv = await loaded();
    const db = store.db;
    assert.equal(db.v, 2);
    assert.equal(db.cats.length, 7);
    assert.deepEqual(db.cats.map((c) => c.id), ['travail', 'repas', 'sport', 'sommeil', 'perso', 'trajet', 'pause']);
    assert.deepEqual(db.projects.map((p) => p.id), ['quillane', 'perso']);
    assert.deepEqual(db.trackers.map((t) => t.id), ['eau', 'cafe', 'poids', 'energie', 'humeur', 'sport', 'sommeil', 'lecture']);
    assert.equal(db.routines.length, 1);
    assert.deepEqual(db.routines[0].steps.map((s) => s.label), ['Se brosser les dents', 'Prendre une douche', "S'habiller", 'Prier']);
    assert.deepEqual(db.links.map((l) => l.label), ['Miro', 'YouTube', 'Spotify', 'Sheet Leads', 'Sheet Caldrin', 'WhatsApp', 'Quillane', 'YouTube connecté', 'Shopify admin']);
    assert.deepEqual(db.hud, { taskId: null, collapsed: false, opacity: 90, compact: false, enabled: true, autoCreneau: true, decompte: true, notifier: true, son: false, ignoreBloc: null, style: 'tactique' });
    assert.deepEqual(db.settings, { dayStart: 0, dayEnd: 24, snap: 15, pxPerHour: 56, theme: 'dark', accentColor: '', pleines24h: true });
    assert.deepEqual(stored(kv), db);
    assert.equal(store.avisChargement, null);
  });

  test('defaults: no pleines24h, fresh identifiers on every call, absent optional tracker fields', () => {
    const a = defaults();
    const b = defaults();
    assert.ok(!('pleines24h' in a.settings));
    assert.notEqual(a.links[0].id, b.links[0].id);
    assert.notEqual(a.routines[0].steps[0].id, b.routines[0].steps[0].id);
    const poids = a.trackers.find((t) => t.id === 'poids');
    assert.ok(!('target' in poids) && !('step' in poids));
    a.cats.push({ id: 'x', name: 'X', color: '#000000' });
    assert.equal(defaults().cats.length, 7, 'defaults share nothing between calls');
  });

  const unreadable = [
    ['not JSON', '{"blocks": ['],
    ['no blocks array', '{"blocks": {}}'],
    ['JSON but not a record', 'null'],
  ];
  for (const [name, text] of unreadable) {
    test(`unreadable text (${name}) is kept aside and the person is told`, async () => {
      const kv = await loaded(text);
      assert.equal(kv.map.get(KEY_ILLISIBLE), text);
      assert.deepEqual(stored(kv).cats.length, 7);
      assert.match(store.avisChargement, /n’ont pas pu être lues/);
    });
  }

  test('a second unreadable start never overwrites the first copy', () => {
    const kv = memoryStorage({ [KEY]: 'garbage-2', [KEY_ILLISIBLE]: 'garbage-1' });
    load(kv);
    assert.equal(kv.map.get(KEY_ILLISIBLE), 'garbage-1');
    assert.equal(kv.map.get(`${KEY_ILLISIBLE}.2`), 'garbage-2');
  });

  test('when not even the copy can be written, the stored text stays in place', () => {
    const kv = memoryStorage({ [KEY]: 'garbage' });
    const write = kv.write;
    kv.write = (k, v) => { if (k !== KEY) throw new Error('QuotaExceededError'); write(k, v); };
    load(kv);
    assert.equal(kv.map.get(KEY), 'garbage');
    assert.ok(store.avisChargement);
    assert.equal(store.db.cats.length, 7);
  });
});

describe('migration', () => {
  const older = () => ({
    blocks: [{ id: 'b1', date: '2024-05-02', start: 540, end: 600, catId: 'travail', title: 'x', done: false }],
    settings: { dayStart: 6, dayEnd: 22, theme: 'light', custom: 'kept' },
    cats: [],
    tasks: [{
      id: 't1', title: 'Écrire', status: 'todo', createdAt: '2024-05-01T08:00:00.000Z',
      notesDuring: [{ at: '2024-05-02T07:45:10.000Z', text: 'idée A' }, { at: 'not a date', text: 'idée B' }, { at: '2024-05-02T08:00:00.000Z', text: '  ' }],
    }],
    trackers: [
      { id: 'poids', name: 'Poids', kind: 'value', color: '#94A3B8' },
      { id: 'eau', name: 'Eau', kind: 'count', color: '#123456' },
      { id: 'cafe', name: 'Café', kind: 'count', color: '#a16207' },
      { id: 'perso1', name: 'Mien', kind: 'check', color: '#38bdf8' },
    ],
    links: [
      { id: 'l1', emoji: '🗺️', label: 'Miro', url: '', embed: false },
      { id: 'l2', emoji: '🎧', label: 'YouTube', url: 'https://y', embed: true },
      { id: 'l3', emoji: '🌐', label: 'Quillane', url: 'https://mine', mode: 'navigateur' },
      { id: 'l4', emoji: '🎵', label: 'Spotify', url: 'https://s' },
      { id: 'l5', label: 'Miro', url: '' },
    ],
    profile: { username: 'jo' },
    hud: { opacity: 70 },
    routineLog: [],
    tlog: 'nope',
    extra: { anything: 1 },
  });

  test('an older record is brought to the current shape and already rewritten', async (t) => {
    atClock(t, new Date(2025, 0, 10, 12, 0));
    const kv = await loaded(older());
    const db = store.db;

    // settings overlay, one-time switch to 24 hours, unknown fields kept
    assert.deepEqual(db.settings, { dayStart: 0, dayEnd: 24, snap: 15, pxPerHour: 56, theme: 'light', accentColor: '', custom: 'kept', pleines24h: true });
    assert.equal(db.cats.length, 7, 'an empty category list becomes the defaults');
    assert.deepEqual(db.extra, { anything: 1 });
    assert.deepEqual(db.tlog, {});
    assert.deepEqual(db.routineLog, {});
    assert.equal(db.profile.username, 'jo');
    assert.equal(db.profile.presence, 'disponible');
    assert.equal(db.hud.opacity, 70);
    assert.equal(db.hud.style, 'tactique');
    for (const k of ['projects', 'goals', 'decisions']) assert.ok(Array.isArray(db[k]));
    assert.equal(db.projects.length, 2);

    // tracker colours: former defaults replaced whatever their case, chosen colours and other ids untouched
    const tr = Object.fromEntries(db.trackers.map((x) => [x.id, x]));
    assert.deepEqual([tr.poids.color, tr.poids.colorDark], ['#1baf7a', '#199e70']);
    assert.deepEqual([tr.cafe.color, tr.cafe.colorDark], ['#eb6834', '#d95926']);
    assert.equal(tr.eau.color, '#123456');
    assert.equal(tr.eau.colorDark, undefined);
    assert.equal(tr.perso1.color, '#38bdf8');

    // links: first empty Miro filled, appended defaults in order, modes from embed, embed gone
    const links = db.links;
    assert.deepEqual(links.slice(0, 5).map((l) => l.id), ['l1', 'l2', 'l3', 'l4', 'l5']);
    assert.equal(links[0].url, store.ADRESSES.miro);
    assert.equal(links[0].mode, 'app');
    assert.equal(links[4].url, '', 'only the first empty Miro link is filled');
    assert.equal(links[4].mode, 'navigateur');
    assert.equal(links[1].mode, 'app');
    assert.equal(links[3].mode, 'navigateur');
    assert.deepEqual(links[2], { id: 'l3', emoji: '🌐', label: 'Quillane', url: 'https://mine', mode: 'navigateur' });
    assert.deepEqual(links.slice(5).map((l) => l.label), ['YouTube connecté', 'Sheet Leads', 'Sheet Caldrin', 'WhatsApp', 'Shopify admin']);
    assert.ok(links.every((l) => !('embed' in l)));
    assert.equal(byLabel(links, 'YouTube connecté').mode, 'fenetre');

    // HUD notes become entries of the task; an unreadable instant falls back to the task's creation
    assert.ok(!('notesDuring' in db.tasks[0]));
    const ev = db.events;
    assert.equal(ev.length, 2);
    const a = new Date('2024-05-02T07:45:10.000Z');
    assert.deepEqual({ ...ev[0], id: 'x' }, { id: 'x', date: store.db && `${a.getFullYear()}-05-02`, time: a.getHours() * 60 + a.getMinutes(), kind: 'note', text: 'idée A', taskId: 't1' });
    assert.equal(ev[1].text, 'idée B');
    assert.equal(ev[1].date, '2024-05-01');
    assert.equal(db.v, 2);
    assert.deepEqual(stored(kv), db, 'the migrated shape is on disk from the start');
  });

  test('migrating twice equals migrating once', () => {
    const once = migrate(older());
    const snapshot = JSON.parse(JSON.stringify(once));
    const twice = migrate(once);
    assert.deepEqual(JSON.parse(JSON.stringify(twice)), snapshot);
    const fresh = migrate(defaults());
    assert.deepEqual(migrate(JSON.parse(JSON.stringify(fresh))), JSON.parse(JSON.stringify(fresh)));
  });

  test('a range changed after the switch is respected', async () => {
    const rec = defaults();
    Object.assign(rec.settings, { pleines24h: true, dayStart: 7, dayEnd: 21 });
    await loaded(rec);
    assert.deepEqual([store.db.settings.dayStart, store.db.settings.dayEnd], [7, 21]);
  });

  test('a range changed on the very first day survives the next start', async () => {
    const kv = await loaded();
    Object.assign(store.S(), { dayStart: 7, dayEnd: 21 });
    store.changed();
    await store.enregistrer();
    load(kv);
    assert.deepEqual([store.db.settings.dayStart, store.db.settings.dayEnd], [7, 21]);
  });

  test('missing YouTube connecté and Sheet Leads: YouTube connecté first, then Sheet Leads', () => {
    const rec = defaults();
    rec.links = rec.links.filter((l) => l.label !== 'YouTube connecté' && l.label !== 'Sheet Leads');
    rec.links[0].mode = 'fenetre';
    const before = rec.links.map((l) => ({ ...l }));
    const out = migrate(rec);
    assert.deepEqual(out.links.slice(0, before.length), before);
    assert.deepEqual(out.links.slice(before.length).map((l) => l.label), ['YouTube connecté', 'Sheet Leads']);
  });

  test('a Miro address typed by hand is never overwritten', () => {
    const rec = defaults();
    rec.links[0].url = 'https://miro.com/app/board/mine/';
    rec.links[0].mode = 'fenetre';
    assert.equal(migrate(rec).links[0].url, 'https://miro.com/app/board/mine/');
    assert.equal(rec.links[0].mode, 'fenetre');
  });

  test('replaceAll migrates, saves and announces', async () => {
    const kv = await loaded();
    let fired = 0;
    const on = () => fired++;
    store.bus.addEventListener('change', on);
    const before = store.db;
    store.replaceAll({ blocks: [{ id: 'z', date: '2025-01-01', start: 0, end: 30, catId: 'x', title: '', done: false }] });
    store.bus.removeEventListener('change', on);
    assert.notEqual(store.db, before);
    assert.equal(store.db.blocks[0].id, 'z');
    assert.equal(store.db.links.length, 9);
    assert.equal(fired, 1);
    await store.enregistrer();
    assert.equal(stored(kv).blocks[0].id, 'z');
    assert.equal(stored(kv).blocks.length, 1);
  });
});

describe('saving', () => {
  test('a refused write is told, keeps nothing back, and goes in with the next change', async () => {
    const kv = await loaded();
    for (const refus of [new DOMException('plein', 'QuotaExceededError'), new Error('refusé')]) {
      kv.pieces.refuser = refus;
      store.S().snap = 30;
      let fired = 0;
      const on = () => fired++;
      store.bus.addEventListener('change', on);
      assert.doesNotThrow(() => store.changed(), 'the input path never sees the refusal');
      store.bus.removeEventListener('change', on);
      assert.equal(fired, 1);
      await store.enregistrer();
      assert.equal(store.dernierEchec, refus.name === 'QuotaExceededError' ? store.MSG_NON_ENREGISTRE : store.MSG_REFUSE);
      assert.equal(stored(kv).settings.snap, 15);
      kv.pieces.refuser = null;
      store.db.hud.opacity = 60;
      store.changed();
      await store.enregistrer();
      assert.equal(store.dernierEchec, null);
      assert.equal(stored(kv).settings.snap, 30, 'the refused change went in with the next one');
      assert.equal(stored(kv).hud.opacity, 60);
      store.S().snap = 15;
      store.db.hud.opacity = 90;
      store.changed();
      await store.enregistrer();
    }
  });

  test('changed runs listeners before returning, and writes nothing on the spot', async () => {
    const kv = await loaded();
    const avant = kv.pieces.transactions.length;
    let seen = null;
    const on = () => { seen = store.S().snap; };
    store.bus.addEventListener('change', on);
    store.S().snap = 30;
    store.changed();
    store.bus.removeEventListener('change', on);
    assert.equal(seen, 30);
    assert.equal(kv.pieces.transactions.length, avant, 'the write is coalesced, off the input path');
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(stored(kv).settings.snap, 30, 'and done shortly after');
  });

  test('a change and a redraw are two events: what follows writes never hears a redraw', () => {
    load(memoryStorage());
    /** @type {string[]} */
    const entendus = [];
    const ecoute = (/** @type {Event} */ e) => { entendus.push(e.type); };
    for (const type of ['change', 'redessin']) store.bus.addEventListener(type, ecoute);
    try {
      store.redessiner();
      store.changed();
      store.replaceAll(defaults());
    } finally {
      for (const type of ['change', 'redessin']) store.bus.removeEventListener(type, ecoute);
    }
    assert.deepEqual(entendus, ['redessin', 'change', 'change']);
  });
});

describe('readers and operations', () => {
  beforeEach(() => loaded());

  test('cat, project, tracker and tcolor tolerate dangling references', () => {
    assert.equal(store.cat('travail').name, 'Travail');
    assert.deepEqual({ ...store.cat('gone') }, { id: '?', name: 'Sans catégorie', color: '#64748b' });
    assert.equal(store.project('gone'), null);
    assert.equal(store.project(''), null);
    assert.equal(store.tracker('gone'), null);
    const eau = store.tracker('eau');
    assert.equal(store.tcolor(eau), '#3987e5');
    store.S().theme = 'light';
    assert.equal(store.tcolor(eau), '#2a78d6');
    assert.equal(store.tcolor({ ...eau, color: '' }), '#2a78d6');
    store.S().theme = 'dark';
    assert.equal(store.tcolor({ ...eau, colorDark: undefined, color: '#111111' }), '#111111');
  });

  test('blocksOf, eventsOf and blocAt: sorted, stable, half-open', () => {
    const B = (id, start, end, date = '2025-03-03') => ({ id, date, start, end, catId: 'travail', title: id, done: false });
    store.db.blocks.push(B('late', 600, 660), B('first', 540, 600), B('overlap', 540, 720), B('other', 0, 1440, '2025-03-04'));
    assert.deepEqual(store.blocksOf('2025-03-03').map((b) => b.id), ['first', 'overlap', 'late']);
    for (const [m, id] of [[539, null], [540, 'first'], [599, 'first'], [600, 'overlap'], [719, 'overlap'], [720, null]]) {
      assert.equal(store.blocAt('2025-03-03', m)?.id ?? null, id, `minute ${m}`);
    }
    assert.equal(store.minutesOf('2025-03-03'), 60 + 60 + 180);
    store.db.events.push(
      { id: 'e2', date: '2025-03-03', time: 700, kind: 'note', text: 'b', blockId: 'overlap' },
      { id: 'e1', date: '2025-03-03', time: 600, kind: 'fait', text: 'a', blockId: 'overlap' },
      { id: 'e3', date: '2025-03-03', time: 600, kind: 'note', text: 'c' },
    );
    assert.deepEqual(store.eventsOf('2025-03-03').map((e) => e.id), ['e1', 'e3', 'e2']);
    assert.deepEqual(store.eventsOfBlock('overlap').map((e) => e.id), ['e1', 'e2']);
    const many = store.eventsOfBlocks(['overlap', 'first', 'nothing']);
    assert.deepEqual([...many.keys()], ['overlap'], 'blocks without entries have no list');
    assert.deepEqual(many.get('overlap'), store.eventsOfBlock('overlap'));
    assert.equal(store.eventsOfBlocks([]).size, 0);
    // Worked out once per state of the log: what a change does to the entries shows
    // at the next read, a list moved in place (the same length) included.
    const e1 = /** @type {any} */ (store.db.events.find((e) => e.id === 'e1'));
    e1.time = 710;
    store.changed();
    assert.deepEqual(store.eventsOfBlocks(['overlap']).get('overlap')?.map((e) => e.id), ['e2', 'e1']);
    e1.blockId = 'first';
    store.bus.dispatchEvent(new CustomEvent('pieces', { detail: null }));
    assert.deepEqual([...store.eventsOfBlocks(['overlap', 'first'])].map(([k, l]) => [k, l.map((e) => e.id)]), [['overlap', ['e2']], ['first', ['e1']]]);
    store.db.events.push({ id: 'e4', date: '2025-03-03', time: 0, kind: 'note', text: 'd', blockId: 'first' });
    assert.deepEqual(store.eventsOfBlocks(['first']).get('first')?.map((e) => e.id), ['e4', 'e1'], 'an entry added, before the change is told');
  });

  test('ajouterNote stores optional fields only when given', () => {
    const e = store.ajouterNote({ date: '2025-03-03', time: 61, text: 'idée', blockId: '', taskId: 't1' });
    assert.deepEqual(Object.keys(e).sort(), ['date', 'id', 'kind', 'taskId', 'text', 'time']);
    assert.equal(e.kind, 'note');
    assert.equal(store.db.events.at(-1), e);
  });

  test('setT keeps tlog free of empty values and empty days', () => {
    const d = '2025-03-03';
    for (const [v, expect] of [[0, 0], [2.5, 2.5], ['relu Proust', 'relu Proust'], [3, 3]]) {
      store.setT('eau', d, v);
      assert.equal(store.tval('eau', d), expect);
    }
    store.setT('cafe', d, 1);
    for (const empty of ['', null, undefined, NaN]) {
      store.setT('eau', d, 4);
      store.setT('eau', d, empty);
      assert.equal(store.tval('eau', d), null);
      assert.deepEqual(store.db.tlog[d], { cafe: 1 });
    }
    store.setT('cafe', d, '');
    assert.ok(!(d in store.db.tlog), 'an emptied day goes away');
    store.setT('cafe', '2025-03-09', '');
    assert.ok(!('2025-03-09' in store.db.tlog));
  });

  test('basculerEtape and etapeFaite', () => {
    const r = store.db.routines[0];
    const s = r.steps[1].id;
    store.basculerEtape(r.id, s, '2025-03-03');
    assert.equal(store.etapeFaite(r.id, s, '2025-03-03'), true);
    assert.equal(store.etapeFaite(r.id, s, '2025-03-04'), false);
    store.basculerEtape(r.id, s, '2025-03-03');
    assert.equal(store.etapeFaite(r.id, s, '2025-03-03'), false);
    assert.deepEqual(store.db.routineLog, { '2025-03-03': { [r.id]: {} } }, 'emptied maps are kept');
  });

  test('segmentsMinutes, tempsReel and taskMinutes', (t) => {
    atClock(t, new Date('2025-03-03T10:30:00.000Z'));
    const task = { id: 't1', segments: [['2025-03-03T09:00:00.000Z', '2025-03-03T09:45:30.000Z'], ['2025-03-03T10:00:00.000Z', null]] };
    assert.equal(store.segmentsMinutes(task), 45.5 + 30);
    assert.equal(store.segmentsMinutes({ id: 'x' }), 0);
    assert.equal(store.segmentsMinutes({ id: 'x', segments: [['2025-03-03T10:00:00.000Z', '2025-03-03T09:00:00.000Z']] }), 0, 'a reversed pair counts as nothing');
    store.db.blocks.push(
      { id: 'b1', date: '2025-03-01', start: 600, end: 690, catId: 'travail', title: '', done: false, taskId: 't1' },
      { id: 'b2', date: '2025-03-02', start: 60, end: 90, catId: 'travail', title: '', done: false, taskId: 't1' },
      { id: 'b3', date: '2025-03-02', start: 60, end: 90, catId: 'travail', title: '', done: false, taskId: 't2' },
    );
    assert.equal(store.taskMinutes('t1'), 120);
    assert.equal(store.tempsReel(task), 75.5, 'segments win, never added to blocks');
    const instant = { id: 't1', segments: [['2025-03-03T09:00:00.000Z', '2025-03-03T09:00:00.000Z']] };
    assert.equal(store.tempsReel(instant), 120, 'zero minutes of segments falls back to the blocks');
  });

  test('calibration: per project, done tasks with an estimate and some time only', () => {
    const T = (id, projectId, status, estimate, minutes) => {
      store.db.tasks.push({ id, createdAt: '', title: id, projectId, status, due: '', estimate, note: '' });
      if (minutes) store.db.blocks.push({ id: `b${id}`, date: '2025-01-01', start: 0, end: minutes, catId: 'travail', title: '', done: true, taskId: id });
    };
    T('a', 'perso', 'done', 1, 90);
    T('b', '', 'done', 2, 60);
    T('c', 'quillane', 'done', 1, 60);
    T('d', 'quillane', 'done', 0.5, 60);
    T('e', 'quillane', 'done', null, 600);   // no estimate
    T('f', 'quillane', 'done', 3, 0);        // no time at all
    T('g', 'quillane', 'doing', 1, 600);     // not done
    T('h', 'perso', 'killed', 1, 30);        // not done
    assert.deepEqual(store.calibration(), [
      { projectId: 'quillane', estime: 90, reel: 120, n: 2, coef: 120 / 90 },
      { projectId: 'perso', estime: 60, reel: 90, n: 1, coef: 1.5 },
      { projectId: null, estime: 120, reel: 60, n: 1, coef: 0.5 },
    ]);
  });

  test('enRetard leaves out tasks due today, done or killed', (t) => {
    atClock(t, new Date(2025, 2, 3, 18, 0));
    for (const [id, due, status] of [['y', '2025-03-02', 'todo'], ['today', '2025-03-03', 'todo'], ['none', '', 'todo'], ['done', '2025-01-01', 'done'], ['killed', '2025-01-01', 'killed'], ['doing', '2024-12-31', 'doing']]) {
      store.db.tasks.push({ id, createdAt: '', title: id, projectId: '', status, due, estimate: null, note: '' });
    }
    assert.deepEqual(store.enRetard().map((x) => x.id), ['y', 'doing']);
  });

  test('tacheActive, enMarche and creneauCourant', (t) => {
    atClock(t, new Date(2025, 2, 3, 9, 15));
    const task = { id: 'k', createdAt: '', title: 'k', projectId: '', status: 'doing', due: '', estimate: null, note: '', segments: [['2025-03-03T08:00:00.000Z', null]] };
    store.db.tasks.push(task);
    assert.equal(store.tacheActive(), null);
    store.db.hud.taskId = 'k';
    assert.equal(store.tacheActive(), task);
    assert.equal(store.enMarche(task), true);
    assert.equal(store.enMarche(null), false);
    task.segments[0][1] = '2025-03-03T08:30:00.000Z';
    assert.equal(store.enMarche(task), false);
    store.db.blocks.push({ id: 'now', date: '2025-03-03', start: 540, end: 600, catId: 'travail', title: '', done: false });
    assert.equal(store.creneauCourant()?.id, 'now');
    assert.equal(store.creneauCourant(600), null);
  });

  test('age changes on the birthday itself', (t) => {
    const cases = [
      [new Date(2025, 1, 28), '2000-02-29', 24],
      [new Date(2025, 2, 1), '2000-02-29', 25],
      [new Date(2024, 1, 29), '2000-02-29', 24],
      [new Date(2025, 5, 14), '1990-06-14', 35],
      [new Date(2025, 5, 13), '1990-06-14', 34],
      [new Date(2025, 5, 14), '2030-01-01', null],
      [new Date(2025, 5, 14), '', null],
      [new Date(2025, 5, 14), '2020-02-30', null],
      [new Date(2025, 5, 14), 'hier', null],
    ];
    for (const [now, birth, expect] of cases) {
      t.mock.timers.enable({ apis: ['Date'], now: now.getTime() });
      assert.equal(store.age(birth), expect, `${birth} on ${now.toDateString()}`);
      t.mock.timers.reset();
    }
    store.db.profile.birthdate = '2000-01-01';
    atClock(t, new Date(2025, 0, 1));
    assert.equal(store.age(), 25);
  });

  test('dayKeys', () => {
    const d = (y, m, day) => new Date(y, m - 1, day);
    assert.deepEqual(store.dayKeys(d(2024, 12, 30), d(2025, 1, 2)), ['2024-12-30', '2024-12-31', '2025-01-01', '2025-01-02']);
    assert.deepEqual(store.dayKeys(d(2025, 3, 29), d(2025, 3, 31)), ['2025-03-29', '2025-03-30', '2025-03-31'], 'across a DST change');
    assert.deepEqual(store.dayKeys(d(2025, 3, 3), d(2025, 3, 3)), ['2025-03-03']);
    assert.deepEqual(store.dayKeys(d(2025, 3, 4), d(2025, 3, 3)), []);
    assert.equal(store.dayKeys(d(2024, 1, 1), d(2024, 12, 31)).length, 366);
  });
});

/* ---------- the pieces ---------- */

const B = (id, date, start = 540, extra = {}) => ({ id, date, start, end: start + 60, catId: 'travail', title: id, done: false, ...extra });

/** A record over two months, stored as pieces through the move from the old key. */
async function deuxMois() {
  const rec = defaults();
  rec.blocks.push(B('m1', '2025-03-03', 540, { taskId: 't1' }), B('a1', '2025-04-07'), B('m2', '2025-03-04'));
  rec.events.push({ id: 'e1', date: '2025-03-03', time: 600, kind: 'note', text: 'x' });
  rec.tlog = { '2025-03-03': { eau: 2 }, '2025-04-01': { eau: 1, cafe: 2 } };
  rec.journal = { '2025-04-01': '<p>avril</p>', '2025-03-03': '<p>mars</p>' };
  rec.tasks.push({ id: 't1', createdAt: '2025-02-01T08:00:00.000Z', title: 'T', projectId: '', status: 'done', due: '', estimate: null, note: '' });
  rec.decisions.push({ id: 'd1', takenAt: '2025-01-10T08:00:00.000Z', decision: 'D', assumptions: '', falsification: '', miroUrl: '', projectId: '', reviewDate: '2025-06-01', energie: null, clarte: null, pression: null });
  const kv = await loaded(rec);
  kv.pieces.transactions.length = 0;
  return kv;
}

/** Waits for the coalesced write that follows a change. */
const ecrit = () => new Promise((r) => setTimeout(r, 200));

describe('moving in from local storage', () => {
  test('a readable record is moved, read back equal, and only then the old key goes', async () => {
    const rec = defaults();
    rec.blocks.push(B('avril', '2025-04-07'), B('mars', '2025-03-03'));
    rec.journal = { '2025-04-01': 'a', '2025-03-01': 'b' };
    const kv = await loaded(rec);
    assert.equal(kv.map.get(KEY), undefined, 'the old key is removed');
    assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db), 'the stored pieces give back the record byte for byte, order included');
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['avril', 'mars']);
    assert.ok(kv.pieces.map.has('blocks:2025-04') && kv.pieces.map.has('blocks:2025-03'), 'a piece per month');
    assert.equal(kv.pieces.transactions.length, 1, 'the whole move is one transaction');
  });

  test('an unreadable record is kept aside, then the old key goes', async () => {
    const kv = await loaded('{"blocks": [');
    assert.equal(kv.map.get(KEY_ILLISIBLE), '{"blocks": [');
    assert.equal(kv.map.get(KEY), undefined);
    assert.equal(stored(kv).cats.length, 7);
  });

  test('a failing move keeps the old key, the page working, tells once, and completes later', async () => {
    const rec = defaults();
    rec.blocks.push(B('b', '2025-03-03'));
    const kv = memoryStorage({ [KEY]: JSON.stringify(rec) });
    kv.pieces.refuser = new Error('refusé');
    load(kv);
    await store.enregistrer();
    assert.equal(store.db.blocks[0].id, 'b', 'the record is there all the same');
    assert.equal(store.dernierEchec, store.MSG_DEMENAGEMENT);
    assert.equal(kv.pieces.map.size, 0);
    store.db.blocks[0].title = 'pendant';
    store.changed();
    await store.enregistrer();
    assert.equal(JSON.parse(kv.map.get(KEY)).blocks[0].title, 'pendant', 'meanwhile the old key keeps the changes');
    kv.pieces.refuser = null;
    store.db.blocks[0].title = 'encore';
    store.changed();
    await store.enregistrer();
    assert.equal(kv.map.get(KEY), undefined, 'moved once the store accepts');
    assert.equal(stored(kv).blocks[0].title, 'encore');
    assert.equal(stored(kv).links.length, 9, 'the whole record went in, not only the changed piece');
  });

  test('once moved, the pieces are read and the old key is not looked at', async () => {
    const kv = await deuxMois();
    kv.map.set(KEY, JSON.stringify({ blocks: [] }));
    load(kv);
    assert.equal(store.db.blocks.length, 3);
  });
});

describe('a change writes only its pieces', () => {
  const cas = [
    ['a block added', () => store.db.blocks.push(B('n', '2025-04-09')), ['blocks:2025-04']],
    ['a block of a month a view showed, edited in place', () => { store.blocksOf('2025-03-03')[0].title = 'autre'; }, ['blocks:2025-03']],
    ['a block moved to another month', () => { store.blocksOf('2025-03-04')[0].date = '2025-04-08'; }, ['blocks:2025-03', 'blocks:2025-04']],
    ['a block deleted', () => { store.db.blocks = store.db.blocks.filter((b) => b.id !== 'a1'); }, ['blocks:2025-04']],
    ['a tracker value', () => store.setT('eau', '2025-04-01', 5), ['tlog:2025-04']],
    ['a journal of a day shown', () => { store.blocksOf('2025-03-03'); store.db.journal['2025-03-03'] = '<p>neuf</p>'; }, ['journal:2025-03']],
    ['a setting', () => { store.S().snap = 5; }, ['champ:settings']],
    ['a tracker deleted with its history', () => store.supprimerSuivi('eau'), ['champ:trackers', 'tlog:2025-03', 'tlog:2025-04']],
    ['a task deleted, its blocks detached', () => store.supprimerTache('t1'), ['blocks:2025-03', 'tasks:2025-02']],
    ['a task of an old month reopened: it joins the open ones', () => { store.db.tasks[0].status = 'todo'; }, ['tasks:2025-02', 'tasks:ouverts']],
    ['a reopened task edited while open: only the open ones are written', () => {
      store.db.tasks[0].status = 'todo';
      store.changed();
      return store.ecrire().then(() => { store.db.tasks[0].note = 'encore ouverte'; });
    }, ['tasks:ouverts']],
    ['a reopened task done again: back to its month', () => {
      store.db.tasks[0].status = 'todo';
      store.changed();
      return store.ecrire().then(() => { store.db.tasks[0].status = 'done'; });
    }, ['tasks:2025-02', 'tasks:ouverts']],
    ['a new task', () => store.db.tasks.push({ id: 't2', createdAt: '2025-04-09T08:00:00.000Z', title: 'N', projectId: '', status: 'todo', due: '', estimate: null, note: '' }), ['tasks:ouverts']],
    ['a decision reviewed: it leaves the open ones for its month', () => {
      Object.assign(store.db.decisions[0], { verdict: 'justes', bilan: 'b', reviewedAt: '2025-06-02T08:00:00.000Z' });
    }, ['decisions:2025-01', 'decisions:ouverts']],
    ['a new field at the root', () => { /** @type {any} */ (store.db).autre = 1; }, ['champ:autre', 'racine']],
  ];
  for (const [nom, agir, attendu] of cas) {
    test(nom, async () => {
      const kv = await deuxMois();
      await agir();
      kv.pieces.transactions.length = 0;
      store.changed();
      await ecrit();
      assert.deepEqual(kv.pieces.transactions.map((t) => [...t].sort()), [attendu], 'one transaction of exactly those pieces');
      assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db));
    });
  }

  test('replaceAll writes every piece that differs in the next write, in one transaction', async () => {
    const kv = await deuxMois();
    const autre = JSON.parse(JSON.stringify(store.db));
    autre.tlog['2025-03-03'].eau = 7;
    autre.journal['2025-04-01'] = '<p>importé</p>';
    store.replaceAll(autre);
    await ecrit();
    assert.equal(kv.pieces.transactions.length, 1);
    assert.deepEqual(kv.pieces.transactions[0].filter((k) => /^(tlog|journal)/.test(k)).sort(), ['journal:2025-04', 'tlog:2025-03']);
    assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db));
  });

  test('an edit in a month nobody showed is found by the check at rest', async () => {
    const kv = await deuxMois();
    store.db.events[0].text = 'changé sans lecteur';
    store.save();
    await store.enregistrer();
    assert.equal(stored(kv).events[0].text, 'changé sans lecteur');
    assert.deepEqual(kv.pieces.transactions.flat(), ['events:2025-03']);
  });

  test('the order of every collection survives insertions, moves and sorting', async () => {
    const kv = await deuxMois();
    const etapes = [
      () => store.db.blocks.splice(1, 0, B('milieu', '2025-04-02')),
      () => store.db.blocks.unshift(B('debut', '2025-05-01')),
      () => store.db.blocks.sort((a, b) => a.id.localeCompare(b.id)),
      () => store.db.blocks.reverse(),
      () => { store.db.journal['2025-02-10'] = 'février, ajouté après'; },
      () => { delete store.db.tlog['2025-03-03']; store.db.tlog['2025-03-03'] = { eau: 9 }; },
    ];
    for (const agir of etapes) {
      agir();
      store.changed();
      await store.enregistrer();
      assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db), String(agir));
      load(kv);
      assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db), 'and once read back');
    }
  });

  test('exportJSON is the record, indented', async () => {
    const kv = await deuxMois();
    assert.equal(store.exportJSON(), JSON.stringify(store.db, null, 2));
    assert.deepEqual(JSON.parse(store.exportJSON()), stored(kv));
    assert.match(store.nomExport(), /^agenda-\d{4}-\d{2}-\d{2}\.json$/);
  });
});

describe('other instances', () => {
  // What another window stored since this page last read a piece is merged with this
  // page's version item by item: edits of different items both stay; the same item
  // edited in both keeps the later edit, whole.
  test('a piece another window stored since is merged with this page\'s edits, never overwritten either way', async () => {
    const kv = await deuxMois();
    const plusTard = tampon(Date.now() + 3600000, 0, 'autre');
    const plusTot = tampon(1, 0, 'autre');
    const mars = kv.pieces.map.get('blocks:2025-03');
    const [rangs, blocs] = JSON.parse(mars.t);
    kv.pieces.map.set('blocks:2025-03', {
      t: JSON.stringify([rangs, blocs.map((b) => (b.id === 'm2' ? { ...b, title: 'leur titre' } : b))]),
      v: mars.v + 1,
      m: { m2: { s: plusTard } },
    });
    const reglages = kv.pieces.map.get('champ:settings');
    kv.pieces.map.set('champ:settings', { t: JSON.stringify({ ...JSON.parse(reglages.t), theme: 'light' }), v: reglages.v + 1, m: { '': { s: plusTot } } });
    const hud = kv.pieces.map.get('champ:hud');
    kv.pieces.map.set('champ:hud', { t: JSON.stringify({ ...JSON.parse(hud.t), opacity: 40 }), v: hud.v + 1, m: { '': { s: plusTard } } });
    // This page, meanwhile: another block of the same month, the same settings, the same HUD.
    store.blocksOf('2025-03-03');
    store.db.blocks.find((b) => b.id === 'm1').title = 'mon titre';
    store.S().snap = 5;
    store.db.hud.opacity = 70;
    store.changed();
    await store.enregistrer();
    await store.enregistrer();
    const s = stored(kv);
    for (const [quoi, rec] of [['stored', s], ['in memory', store.db]]) {
      const titres = Object.fromEntries(rec.blocks.map((b) => [b.id, b.title]));
      assert.equal(titres.m1, 'mon titre', `${quoi}: this page's block`);
      assert.equal(titres.m2, 'leur titre', `${quoi}: and the other window's, in the same month`);
      assert.deepEqual(rec.blocks.map((b) => b.id).sort(), ['a1', 'm1', 'm2'], `${quoi}: every block once`);
      assert.equal(rec.settings.snap, 5, `${quoi}: the settings edited later here win`);
      assert.equal(rec.settings.theme, 'dark', `${quoi}: whole, not field by field`);
      assert.equal(rec.hud.opacity, 40, `${quoi}: the HUD edited later there wins`);
    }
  });

  test('a store gone back behind this page (its pieces older, or gone): the next write merges what it holds and lands, once', { timeout: 10000 }, async () => {
    const kv = await deuxMois();
    const mars = kv.pieces.map.get('blocks:2025-03');
    const [rangs, blocs] = JSON.parse(mars.t);
    // Back to a version before this page's, with a block of its own; the settings gone.
    kv.pieces.map.set('blocks:2025-03', { t: JSON.stringify([[...rangs, 99], [...blocs, { ...blocs[0], id: 'ancien', title: 'resté là' }]]), v: mars.v - 1 });
    kv.pieces.map.delete('champ:settings');
    store.blocksOf('2025-03-03');
    store.db.blocks.find((b) => b.id === 'm1').title = 'après';
    store.S().snap = 10;
    store.changed();
    // The first write is refused (the store moved); the one after it merges and lands.
    await store.enregistrer();
    await store.enregistrer();
    const s = stored(kv);
    assert.equal(s.blocks.find((b) => b.id === 'm1')?.title, 'après');
    assert.ok(s.blocks.some((b) => b.id === 'ancien'), 'what the store held is merged in');
    assert.equal(s.settings.snap, 10);
    assert.equal(kv.pieces.transactions.filter((t) => t.includes('blocks:2025-03')).length, 1, 'written once, not refused again and again');
  });
});

describe('a page that went away', () => {
  test('pieces copied aside are applied at the next start, unless something newer landed', async () => {
    const kv = await deuxMois();
    const v = kv.pieces.map.get('champ:settings').v;
    const settings = { ...store.S(), snap: 5 };
    const hud = { ...store.db.hud, opacity: 60 };
    kv.map.set(store.KEY_REPRISE, JSON.stringify({
      x: { 'champ:settings': [JSON.stringify(settings), v] },
      y: { 'champ:hud': [JSON.stringify(hud), kv.pieces.map.get('champ:hud').v - 1] },
    }));
    load(kv);
    assert.equal(store.S().snap, 5, 'the copy of a write that never landed is applied');
    assert.equal(store.db.hud.opacity, 90, 'an older copy is not');
    await store.enregistrer();
    assert.equal(stored(kv).settings.snap, 5, 'and stored');
    // Once stored, the copies are forgotten: the next start reads the months on screen
    // first again, instead of the whole record.
    assert.equal(kv.map.get(store.KEY_REPRISE), undefined, 'the copies read at the start are forgotten');
    load(kv);
    assert.equal(store.S().snap, 5);
    assert.equal(store.db.hud.opacity, 90);
  });

  test('a copy written by another page after this one started is kept', async () => {
    const kv = await deuxMois();
    load(kv);
    const v = kv.pieces.map.get('champ:hud').v;
    kv.map.set(store.KEY_REPRISE, JSON.stringify({ autre: { 'champ:hud': [JSON.stringify({ ...store.db.hud, opacity: 40 }), v] } }));
    store.db.settings.snap = 10;
    store.changed();
    await store.enregistrer();
    assert.deepEqual(Object.keys(JSON.parse(/** @type {string} */ (kv.map.get(store.KEY_REPRISE)))), ['autre'], 'not read at this start: not this page\'s to forget');
  });
});

describe('damaged records', () => {
  const cas = [
    ['null in blocks', { blocks: [null, B('b', '2025-03-03')] }, (db) => db.blocks.length === 1],
    ['a text in events', { blocks: [], events: ['x', { id: 'e', date: '2025-03-03', time: 60, kind: 'note', text: 't' }] }, (db) => db.events.length === 1],
    ['null in cats', { blocks: [], cats: [null] }, (db) => db.cats.length === 7],
    ['a number in goals', { blocks: [], goals: [3] }, (db) => db.goals.length === 0],
    ['an array in tasks', { blocks: [], tasks: [[1]] }, (db) => db.tasks.length === 0],
    ['null in links', { blocks: [], links: [null] }, (db) => db.links.length === 9],
    ['null in trackers', { blocks: [], trackers: [null, { id: 'eau', name: 'Eau', kind: 'count', color: '#2a78d6' }] }, (db) => db.trackers.length === 1],
    ['true in decisions', { blocks: [], decisions: [true] }, (db) => db.decisions.length === 0],
    ['a day of tlog that is not a map', { blocks: [], tlog: { '2025-03-03': 4, '2025-03-04': { eau: 1 } } }, (db) => Object.keys(db.tlog).join() === '2025-03-04'],
    ['a journal that is not text', { blocks: [], journal: { '2025-03-03': { p: 1 } } }, (db) => Object.keys(db.journal).length === 0],
    ['a block time unreadable as a number', { blocks: [B('b', '2025-03-03', 'neuf')] }, (db) => db.blocks.length === 0],
  ];
  for (const [nom, rec, ok] of cas) {
    test(`${nom}: set aside, the rest loaded, told once`, async () => {
      const kv = await loaded(rec);
      assert.ok(ok(store.db), nom);
      assert.equal(store.avisChargement, store.MSG_ABIME);
      const aside = JSON.parse(kv.map.get(KEY_ILLISIBLE));
      assert.ok(Object.keys(aside).length >= 1, 'what was taken out can be found again');
      load(kv);
      assert.equal(store.avisChargement, null, 'told once: the next start is clean');
    });
  }

  test('numbers stored as text are read as numbers, and nothing else is touched', async () => {
    const kv = await loaded({
      blocks: [B('b', '2025-03-03', '540', { end: ' 600 ' })],
      events: [{ id: 'e', date: '2025-03-03', time: '61', kind: 'note', text: 't' }],
      tasks: [{ id: 't', createdAt: '', title: 't', projectId: '', status: 'todo', due: '', estimate: '1,5', note: '', reports: 'beaucoup' }],
      trackers: [{ id: 'x', name: 'X', kind: 'count', color: '#000000', target: '8' }],
      tlog: { '2025-03-03': { x: '3', note: 'texte libre' } },
      settings: { snap: '30', dayStart: 'tôt' },
    });
    const db = store.db;
    assert.deepEqual([db.blocks[0].start, db.blocks[0].end, db.events[0].time], [540, 600, 61]);
    assert.deepEqual([db.tasks[0].estimate, db.tasks[0].reports, db.trackers[0].target], [1.5, null, 8]);
    assert.deepEqual([db.settings.snap, db.settings.dayStart], [30, 0]);
    assert.deepEqual(db.tlog['2025-03-03'], { x: '3', note: 'texte libre' }, 'tracker values may be text: left as stored');
    const aside = JSON.parse(kv.map.get(KEY_ILLISIBLE));
    assert.deepEqual(aside['tasks.reports'], [{ id: 't', valeur: 'beaucoup' }]);
    assert.deepEqual(aside['settings.dayStart'], ['tôt']);
  });

  test('a piece that cannot be read is kept aside; the others load', async () => {
    const kv = await deuxMois();
    kv.pieces.map.set('blocks:2025-04', { t: '[[1], [', v: 9 });
    load(kv);
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['m1', 'm2']);
    assert.equal(kv.map.get(KEY_ILLISIBLE), '[[1], [');
    assert.equal(store.avisChargement, store.MSG_ABIME);
  });
});

/**
 * The same stored pieces read asynchronously, as IndexedDB reads them, every read that
 * touches the month `mois` held back until `lacher` is called.
 * @param {any} kv a `memoryStorage` @param {string} mois "AAAA-MM"
 */
function retenant(kv, mois) {
  /** @type {() => void} */
  let lacher = () => {};
  const porte = new Promise((ok) => { lacher = () => ok(undefined); });
  const p = kv.pieces;
  const lents = {
    ...kv,
    pieces: {
      map: p.map,
      cles: async () => [...p.map.keys()],
      toutLire: async () => p.toutLire(),
      lire: async (/** @type {string[]} */ cles) => {
        if (cles.some((k) => k.endsWith(mois))) await porte;
        return p.lire(cles);
      },
      ecrire: async (/** @type {any} */ e, /** @type {any} */ a) => p.ecrire(e, a),
      transactions: p.transactions,
    },
  };
  return { lents, lacher };
}

describe('start-up in two steps: the months on screen first, the rest right after', () => {
  const AUJ = todayKeyOf(new Date());
  const ANCIEN = todayKeyOf(new Date(new Date().getFullYear() - 2, 4, 10));
  const bloc = (id, date, start) => ({ id, date, start, end: start + 30, catId: 'travail', title: id, done: false });

  /** A record with today's days and days two years back, stored; then a storage that reads the same pieces asynchronously, holding back every old month until `lacher`. */
  async function stocke() {
    const r = defaults();
    r.blocks.push(bloc('vieux1', ANCIEN, 60), bloc('jour', AUJ, 120), bloc('vieux2', ANCIEN, 30));
    r.events.push({ id: 'e-vieux', date: ANCIEN, time: 60, kind: 'note', text: 'ancien' });
    r.tlog = { [ANCIEN]: { eau: 2, cafe: 1 }, [AUJ]: { eau: 4 } };
    r.journal = { [ANCIEN]: '<p>il y a deux ans</p>' };
    const kv = memoryStorage();
    load(kv);
    store.replaceAll(r);
    await store.enregistrer();
    const { lents, lacher } = retenant(kv, ANCIEN.slice(0, 7));
    const attendu = JSON.parse(JSON.stringify(store.db));
    return { kv, lents, lacher, attendu };
  }

  test('the first render has today; edits made meanwhile are kept, and nothing is written until the record is whole', async () => {
    const { kv, lents, lacher } = await stocke();
    await load(/** @type {any} */ (lents));
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['jour'], 'only the months on screen so far');
    assert.equal(store.db.settings.theme, 'dark');
    let fini = false;
    store.complet.then(() => { fini = true; });

    // Meanwhile the person works: a block added today, one edited, a value of an old day not read yet.
    store.db.blocks.push(bloc('neuf', AUJ, 300));
    store.db.blocks[0].title = 'renommé';
    store.setT('eau', ANCIEN, 9);
    const n = kv.pieces.transactions.length;
    store.ecrire();
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(kv.pieces.transactions.length, n, 'no write from a partial record');
    assert.equal(fini, false);

    lacher();
    assert.equal(await store.complet, true);
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['vieux1', 'jour', 'vieux2', 'neuf'], 'the stored order, the new block after');
    assert.equal(store.db.blocks[1].title, 'renommé');
    assert.deepEqual(store.db.tlog[ANCIEN], { eau: 9, cafe: 1 }, 'what was typed wins, the rest of the day stays');
    assert.equal(store.db.journal[ANCIEN], '<p>il y a deux ans</p>');
    assert.deepEqual(store.db.events.map((e) => e.id), ['e-vieux']);
    await store.enregistrer();
    assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db));
    assert.equal(store.exportJSON(), JSON.stringify(stored(kv), null, 2));
  });

  test('untouched, the whole record comes back equal to what was stored, and its first write changes nothing', async () => {
    const { kv, lents, lacher, attendu } = await stocke();
    await load(/** @type {any} */ (lents));
    const n = kv.pieces.transactions.length;
    lacher();
    await store.complet;
    assert.equal(JSON.stringify(store.db), JSON.stringify(attendu));
    await store.enregistrer();
    assert.equal(kv.pieces.transactions.length, n);
  });

  test('a record replaced before the rest is read stays as it was given: no old month comes back', async () => {
    const { kv, lents, lacher } = await stocke();
    await load(/** @type {any} */ (lents));
    const autre = defaults();
    autre.blocks.push(bloc('importe', AUJ, 60));
    store.replaceAll(autre);
    lacher();
    await store.complet;
    await store.enregistrer();
    assert.deepEqual(stored(kv).blocks.map((b) => b.id), ['importe']);
    assert.deepEqual(stored(kv).tlog, {});
    assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db));
  });

  test('the JSON export asked for before the rest is read waits for it: the file holds every month', async () => {
    const { lents, lacher, attendu } = await stocke();
    await load(/** @type {any} */ (lents));
    /** @type {Blob[]} */
    const fichiers = [];
    const avant = { document: globalThis.document, localStorage: globalThis.localStorage, creer: URL.createObjectURL };
    globalThis.document = /** @type {any} */ ({
      createElement: () => ({ click() {}, remove() {} }),
      body: { appendChild() {} },
    });
    globalThis.localStorage = /** @type {any} */ ({ setItem() {} });
    URL.createObjectURL = (/** @type {Blob} */ b) => { fichiers.push(b); return 'blob:x'; };
    try {
      const { exporterTout } = await import('../../.publication/app/settings.js');
      const fait = exporterTout();
      await new Promise((r) => setTimeout(r, 20));
      assert.equal(fichiers.length, 0, 'no file of part of the record');
      lacher();
      await fait;
      assert.equal(fichiers.length, 1);
      assert.deepEqual(JSON.parse(await fichiers[0].text()), attendu);
    } finally {
      globalThis.document = avant.document;
      globalThis.localStorage = avant.localStorage;
      URL.createObjectURL = avant.creer;
    }
  });
});

describe('open tasks and decisions kept apart: start-up reads them, not years of closed ones', () => {
  const AUJ = todayKeyOf(new Date());
  const ANCIEN = todayKeyOf(new Date(new Date().getFullYear() - 2, 4, 10));
  const tache = (id, status) => ({ id, createdAt: `${ANCIEN}T08:00:00.000Z`, title: id, projectId: '', status, due: '', estimate: null, note: '' });
  const bloc = (id, date) => ({ id, date, start: 60, end: 90, catId: 'travail', title: id, done: false });

  /** Old tasks open and closed, an old decision reviewed and one pending; every read of the old month held back. */
  async function stocke() {
    const r = defaults();
    r.blocks.push(bloc('vieux', ANCIEN), bloc('jour', AUJ));
    r.tasks.push(tache('faite', 'done'), tache('ouverte', 'todo'), tache('abandonnee', 'killed'), tache('en-cours', 'doing'));
    const d = { takenAt: `${ANCIEN}T08:00:00.000Z`, decision: 'D', assumptions: '', falsification: '', miroUrl: '', projectId: '', reviewDate: ANCIEN, energie: null, clarte: null, pression: null };
    r.decisions.push({ ...d, id: 'revue', verdict: 'justes', bilan: '', reviewedAt: `${ANCIEN}T09:00:00.000Z` }, { ...d, id: 'attente' });
    const kv = memoryStorage();
    load(kv);
    store.replaceAll(r);
    await store.enregistrer();
    const { lents, lacher } = retenant(kv, ANCIEN.slice(0, 7));
    /** @type {string[][]} */
    const lectures = [];
    const lire = lents.pieces.lire;
    lents.pieces.lire = (cles) => { lectures.push(cles); return lire(cles); };
    return { kv, lents, lacher, lectures, attendu: JSON.parse(JSON.stringify(store.db)) };
  }

  test('the first render has the open ones; the rest comes back in the stored order', async () => {
    const { kv, lents, lacher, lectures, attendu } = await stocke();
    await load(/** @type {any} */ (lents));
    assert.ok(lectures[0].includes('tasks:ouverts') && !lectures[0].some((k) => k.startsWith('tasks:2')), 'no month of tasks read first');
    assert.deepEqual(store.db.tasks.map((t) => t.id), ['ouverte', 'en-cours']);
    assert.deepEqual(store.db.decisions.map((x) => x.id), ['attente']);
    const n = kv.pieces.transactions.length;
    lacher();
    await store.complet;
    assert.equal(JSON.stringify(store.db), JSON.stringify(attendu));
    await store.enregistrer();
    assert.equal(kv.pieces.transactions.length, n, 'nothing to write back');
  });

  test('stored before they were kept apart: read whole at first, then grouped once', async () => {
    const { kv } = await stocke();
    // The layout of before: every task in the month it was created in.
    const ouverts = JSON.parse(kv.pieces.map.get('tasks:ouverts').t);
    const mois = JSON.parse(kv.pieces.map.get(`tasks:${ANCIEN.slice(0, 7)}`).t);
    const tous = mois[0].map((r, i) => [r, mois[1][i]]).concat(ouverts[0].map((r, i) => [r, ouverts[1][i]])).sort((a, b) => a[0] - b[0]);
    kv.pieces.map.set(`tasks:${ANCIEN.slice(0, 7)}`, { t: JSON.stringify([tous.map((x) => x[0]), tous.map((x) => x[1])]), v: 9 });
    kv.pieces.map.delete('tasks:ouverts');
    const attendu = JSON.stringify(stored(kv));
    const { lents, lacher } = retenant(kv, 'rien');
    /** @type {string[][]} */
    const lectures = [];
    lents.pieces.lire = (cles) => { lectures.push(cles); return kv.pieces.lire(cles); };
    await load(/** @type {any} */ (lents));
    assert.ok(lectures[0].includes(`tasks:${ANCIEN.slice(0, 7)}`), 'the old month of tasks read first');
    assert.deepEqual(store.db.tasks.map((t) => t.id), ['faite', 'ouverte', 'abandonnee', 'en-cours']);
    lacher();
    await store.complet;
    assert.equal(JSON.stringify(store.db), attendu);
    await store.enregistrer();
    assert.deepEqual(JSON.parse(kv.pieces.map.get('tasks:ouverts').t)[1].map((t) => t.id), ['ouverte', 'en-cours']);
    assert.deepEqual(JSON.parse(kv.pieces.map.get(`tasks:${ANCIEN.slice(0, 7)}`).t)[1].map((t) => t.id), ['faite', 'abandonnee']);
    assert.equal(JSON.stringify(stored(kv)), attendu);
  });

  test('a task closed and a block put in an old month before the rest is read, the page hidden meanwhile: nothing of that month is lost', async () => {
    const { kv, lents, lacher } = await stocke();
    await load(/** @type {any} */ (lents));
    const avant = globalThis.document;
    globalThis.document = /** @type {any} */ ({ visibilityState: 'hidden' });
    try {
      /** @type {any} */ (store.db.tasks.find((t) => t.id === 'ouverte')).status = 'done';
      store.db.blocks.push(bloc('neuf', ANCIEN));
      store.save(); // hidden: written at once, with what the page holds
      await new Promise((r) => setTimeout(r, 20));
    } finally {
      globalThis.document = avant;
    }
    lacher();
    await store.complet;
    await store.enregistrer();
    assert.deepEqual(store.db.tasks.map((t) => [t.id, t.status]), [['faite', 'done'], ['ouverte', 'done'], ['abandonnee', 'killed'], ['en-cours', 'doing']]);
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['vieux', 'jour', 'neuf']);
    assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db));
    await load(kv);
    assert.deepEqual(store.db.tasks.map((t) => [t.id, t.status]), [['faite', 'done'], ['ouverte', 'done'], ['abandonnee', 'killed'], ['en-cours', 'doing']]);
    assert.deepEqual(store.db.blocks.map((b) => b.id), ['vieux', 'jour', 'neuf']);
  });
});

/** @param {Date} d */
function todayKeyOf(d) {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

describe('erasing the history before the old months are read', () => {
  test('they do not come back, and their pieces go', async () => {
    const r = defaults();
    const d = new Date();
    const ancien = todayKeyOf(new Date(d.getFullYear() - 1, 2, 3));
    r.blocks.push({ id: 'vieux', date: ancien, start: 60, end: 90, catId: 'travail', title: '', done: false });
    r.journal = { [ancien]: '<p>x</p>' };
    const kv = memoryStorage();
    load(kv);
    store.replaceAll(r);
    await store.enregistrer();
    const { lents, lacher } = retenant(kv, ancien.slice(0, 7));
    await load(/** @type {any} */ (lents));
    store.effacerHistorique(store.db);
    store.changed();
    lacher();
    await store.complet;
    await store.enregistrer();
    assert.deepEqual(store.db.blocks, []);
    assert.deepEqual(stored(kv).blocks, []);
    assert.deepEqual(stored(kv).journal, {});
    assert.ok(![...kv.pieces.map].some(([k, v]) => k.startsWith('blocks:') && v.t !== null));
  });
});

describe('an edit in the first moments, the page closed before the rest is read', () => {
  const AUJ = todayKeyOf(new Date());
  const ANCIEN = todayKeyOf(new Date(new Date().getFullYear() - 2, 4, 10));
  const VIEUX_MOIS = ANCIEN.slice(0, 7);
  const tache = (id, status, due = '') => ({ id, createdAt: `${ANCIEN}T08:00:00.000Z`, title: id, projectId: '', status, due, estimate: null, note: '' });
  const bloc = (id, date, start) => ({ id, date, start, end: start + 15, catId: 'travail', title: id, done: false });
  // The page's own window: the store listens to it for the page going away.
  const fenetre = new EventTarget();
  const page = Object.assign(new EventTarget(), { visibilityState: 'visible' });

  /** An old month full of tasks, blocks and values, one of its tasks still open and late. */
  async function stocke() {
    const r = defaults();
    for (let i = 0; i < 40; i++) r.tasks.push(tache(`faite${i}`, i % 5 ? 'done' : 'killed'));
    r.tasks.splice(17, 0, tache('en-retard', 'todo', ANCIEN));
    for (let i = 0; i < 60; i++) r.blocks.push(bloc(`vieux${i}`, `${VIEUX_MOIS}-${String(1 + (i % 28)).padStart(2, '0')}`, 60 + i));
    r.blocks.push(bloc('jour', AUJ, 600));
    r.tlog = { [ANCIEN]: { eau: 2, cafe: 1 }, [`${VIEUX_MOIS}-11`]: { eau: 5 }, [AUJ]: { eau: 4 } };
    r.journal = { [ANCIEN]: '<p>il y a deux ans</p>' };
    const kv = memoryStorage();
    load(kv);
    store.replaceAll(r);
    await store.enregistrer();
    return { kv, avant: JSON.parse(JSON.stringify(store.db)) };
  }

  const moisDe = (rec, coll) => (coll === 'tasks' ? rec.tasks.filter((t) => t.createdAt.startsWith(VIEUX_MOIS)) : rec[coll].filter((b) => b.date.startsWith(VIEUX_MOIS))).map((x) => x.id);

  /** @type {[string, () => void, (db: any, avant: any) => void][]} */
  const gestes = [
    ['a late task ticked done', () => {
      const t = store.db.tasks.find((x) => x.id === 'en-retard');
      t.status = 'done';
      t.doneAt = new Date().toISOString();
      store.changed();
    }, (db, avant) => {
      assert.equal(db.tasks.find((x) => x.id === 'en-retard')?.status, 'done', 'the task is done');
      assert.deepEqual(moisDe(db, 'tasks'), moisDe(avant, 'tasks'), 'every task of its month, in order');
      assert.equal(db.tasks.length, avant.tasks.length);
    }],
    ['a block dated in an old month', () => {
      store.db.blocks.push(bloc('neuf', ANCIEN, 900));
      store.changed();
    }, (db, avant) => {
      assert.deepEqual(moisDe(db, 'blocks'), [...moisDe(avant, 'blocks'), 'neuf'], 'the block and every other of its month');
    }],
    ['a value on an old day, a journal on another', () => {
      store.setT('eau', ANCIEN, 7);
      store.db.journal[`${VIEUX_MOIS}-11`] = '<p>écrit tard</p>';
      store.changed();
    }, (db, avant) => {
      assert.deepEqual(db.tlog[ANCIEN], { eau: 7, cafe: 1 }, 'what was typed, and the rest of the day');
      assert.deepEqual(db.tlog[`${VIEUX_MOIS}-11`], { eau: 5 });
      assert.deepEqual(db.journal, { ...avant.journal, [`${VIEUX_MOIS}-11`]: '<p>écrit tard</p>' });
      assert.deepEqual(Object.keys(db.tlog), Object.keys(avant.tlog), 'the days in their order');
    }],
  ];
  const departs = [['its last write lands', false], ['its last write never lands', true]];

  for (const [geste, faire, verifier] of gestes) {
    for (const [depart, coupe] of departs) {
      test(`${geste}, ${depart}: the next start has the edit and the whole month`, async () => {
        const { kv, avant } = await stocke();
        const g = /** @type {any} */ (globalThis);
        g.window = fenetre;
        g.document = page;
        try {
          const { lents } = retenant(kv, VIEUX_MOIS);
          await load(/** @type {any} */ (lents));
          assert.ok(!store.db.blocks.some((b) => b.id === 'vieux0'), 'the old month is not read yet');
          faire();
          await new Promise((r) => setTimeout(r, 100));
          if (coupe) kv.pieces.refuser = new Error('page fermée');
          page.visibilityState = 'hidden';
          page.dispatchEvent(new Event('visibilitychange'));
          fenetre.dispatchEvent(new Event('pagehide'));
          await new Promise((r) => setTimeout(r, 20));
        } finally {
          kv.pieces.refuser = null;
          page.visibilityState = 'visible';
          fenetre.dispatchEvent(new Event('pageshow'));
          delete g.window;
          delete g.document;
        }
        // The page is gone; the next one starts on what it left.
        const suivante = retenant(kv, 'rien');
        await load(/** @type {any} */ (suivante.lents));
        await store.complet;
        verifier(store.db, avant);
        await store.enregistrer();
        assert.equal(JSON.stringify(stored(kv)), JSON.stringify(store.db), 'and stored whole');
        assert.equal(kv.map.get(store.KEY_REPRISE), undefined, 'the copy is forgotten once stored');
        await load(kv);
        verifier(store.db, avant);
      });
    }
  }
});

test('the store in rooms: the record, then its pieces, then persistence, then loading, then the store; one way only', async () => {
  const fs = await import('node:fs');
  const { grapheDeLaPage, APP } = await import('./graphe.js');
  const graphe = grapheDeLaPage();
  const ordre = ['util.js', ...['modele.js', 'pieces.js', 'horodateur.js', 'paragraphes.js', 'groupes.js', 'fusion.js', 'memoire.js', 'recurrence.js', 'apports.js', 'persistance.js', 'chargement.js', 'annuler.js', 'historique.js', 'corbeille.js', 'series.js', 'occurrences.js', 'cumuls.js'].map((f) => `donnees/${f}`), 'store.js'];
  for (const [i, f] of ordre.entries()) {
    const src = fs.readFileSync(new URL(f, APP), 'utf8');
    for (const m of /** @type {string[]} */ (graphe.get(f))) assert.ok(ordre.indexOf(m) >= 0 && ordre.indexOf(m) < i, `${f} imports ${m}: only what lies below it`);
    assert.ok(src.split('\n').length <= 900, `${f}: ${src.split('\n').length} lines`);
  }
});

test('the engine\'s state stays in the engine: only its modules import memoire.js, and none passes P on', async () => {
  const fs = await import('node:fs');
  const { grapheDeLaPage, APP } = await import('./graphe.js');
  const MOTEUR = ['donnees/annuler.js', 'donnees/apports.js', 'donnees/chargement.js', 'donnees/persistance.js'];
  const lecteurs = [...grapheDeLaPage()].filter(([, deps]) => deps.includes('donnees/memoire.js')).map(([f]) => f);
  assert.ok(lecteurs.length, 'the state is read from memoire.js');
  assert.deepEqual(lecteurs.filter((f) => !MOTEUR.includes(f)), [], 'the rest of the page uses the operations persistance.js exports');
  for (const f of MOTEUR) assert.doesNotMatch(fs.readFileSync(new URL(f, APP), 'utf8'), /^export\s*\{[^}]*\bP\b/m, `${f} passes P on`);
});
