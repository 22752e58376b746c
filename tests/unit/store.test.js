import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';

const { memoryStorage, load, migrate, defaults, KEY, KEY_ILLISIBLE } = store;

/** A fresh memory storage holding `rec` (as JSON unless it is already text), loaded. */
function loaded(rec) {
  const kv = memoryStorage(rec === undefined ? {} : { [KEY]: typeof rec === 'string' ? rec : JSON.stringify(rec) });
  load(kv);
  return kv;
}

const stored = (kv) => JSON.parse(kv.map.get(KEY));
const byLabel = (links, label) => links.find((l) => l.label === label);

/** @param {Date} at */
function atClock(t, at) {
  t.mock.timers.enable({ apis: ['Date'], now: at.getTime() });
}

describe('load', () => {
  test('first start: the defaults, already written', () => {
    const kv = loaded();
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
    ['malformed content the migration cannot walk', JSON.stringify({ blocks: [], trackers: [null] })],
  ];
  for (const [name, text] of unreadable) {
    test(`unreadable text (${name}) is kept aside and the person is told`, () => {
      const kv = loaded(text);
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

  test('an older record is brought to the current shape and already rewritten', (t) => {
    atClock(t, new Date(2025, 0, 10, 12, 0));
    const kv = loaded(older());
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

  test('a range changed after the switch is respected', () => {
    const rec = defaults();
    Object.assign(rec.settings, { pleines24h: true, dayStart: 7, dayEnd: 21 });
    loaded(rec);
    assert.deepEqual([store.db.settings.dayStart, store.db.settings.dayEnd], [7, 21]);
  });

  test('a range changed on the very first day survives the next start', () => {
    const kv = loaded();
    Object.assign(store.S(), { dayStart: 7, dayEnd: 21 });
    store.changed();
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

  test('replaceAll migrates, saves and announces', () => {
    const kv = loaded();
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
    assert.equal(stored(kv).blocks[0].id, 'z');
  });
});

describe('saving', () => {
  test('a storage failure is told and still reaches the caller, without a change event', () => {
    const kv = loaded();
    kv.write = () => { throw new Error('QuotaExceededError'); };
    let fired = 0;
    const on = () => fired++;
    store.bus.addEventListener('change', on);
    try {
      assert.throws(() => store.changed(), /Quota/);
      assert.equal(fired, 0);
    } finally {
      store.bus.removeEventListener('change', on);
    }
  });

  test('changed writes the record and runs listeners before returning', () => {
    const kv = loaded();
    let seen = null;
    const on = () => { seen = stored(kv).settings.snap; };
    store.bus.addEventListener('change', on);
    store.S().snap = 30;
    store.changed();
    store.bus.removeEventListener('change', on);
    assert.equal(seen, 30);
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
