process.env.TZ = 'Europe/Paris';

// The slot watch, one pass at a time on a controlled clock: which notices leave, in
// which order, once per transition and once per engagement.

import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../.publication/app/store.js';
import * as hud from '../../.publication/app/hud.js';
import * as veille from '../../.publication/app/journee/veille.js';

/** @type {{ t: string, body: string, tag: string, silent: boolean, renotify: boolean, icon: string }[]} */
let sent = [];
/** The platform's notifications, standing in: every notice is recorded. */
class FakeNotification {
  static permission = 'granted';
  /** @type {() => Promise<string>} */
  static requestPermission = async () => 'granted';
  constructor(t, o) { sent.push({ t, ...o }); }
}

const B = (id, start, end, title = '', catId = 'travail', date = '2026-03-10') => ({ id, date, start, end, catId, title, done: false });
const at = (hm, day = '2026-03-10') => mock.timers.setTime(new Date(`${day}T${hm}+01:00`).getTime());
/** One pass at each of the given local times. */
const passes = (...hms) => { for (const hm of hms) { at(hm); veille.surveiller(); } };
const lus = () => sent.map((n) => `${n.t} | ${n.body}`);

beforeEach(() => {
  mock.timers.enable({ apis: ['Date'], now: new Date('2026-03-10T09:30:00+01:00').getTime() });
  store.load(store.memoryStorage());
  sent = [];
  FakeNotification.permission = 'granted';
  globalThis.Notification = /** @type {any} */ (FakeNotification);
  veille.oublierVeille();
});
afterEach(() => {
  mock.timers.reset();
  delete globalThis.Notification;
});

describe('transitions', () => {
  const cases = [
    ['opened inside a block, then the next block: end first, then the beginning',
      [B('a', 540, 600, 'Compta'), B('b', 600, 660, 'Rédaction')], ['09:30:00', '09:59:59', '10:00:00', '10:00:01'],
      ['Créneau terminé | Compta · 09:00–10:00', 'Nouveau créneau | Rédaction · 10:00–11:00']],
    ['a block ending with nothing after it', [B('a', 540, 600, 'Compta')], ['09:30:00', '10:00:00', '10:30:00'],
      ['Créneau terminé | Compta · 09:00–10:00']],
    ['a block beginning after a gap, titled by its category', [B('a', 600, 630, '', 'repas')], ['09:30:00', '10:00:00'],
      ['Nouveau créneau | Repas · 10:00–10:30']],
    ['overlapping blocks: the first in start order stays current', [B('a', 540, 660, 'Long'), B('b', 600, 630, 'Court')], ['09:30:00', '10:00:00', '10:30:00'],
      []],
    ['nothing is said at start', [B('a', 540, 600, 'Compta')], ['09:30:00', '09:45:00'], []],
  ];
  for (const [nom, blocks, heures, attendu] of cases) {
    test(nom, () => {
      store.db.blocks = blocks;
      passes(...heures);
      assert.deepEqual(lus(), attendu);
    });
  }

  test('a block ending at midnight belongs to the day before: only the new day\'s block is told', () => {
    store.db.blocks = [B('soir', 1380, 1440, 'Lecture'), B('nuit', 0, 60, 'Nuit', 'sommeil', '2026-03-11')];
    passes('23:30:00');
    at('00:00:00', '2026-03-11');
    veille.surveiller();
    assert.deepEqual(lus(), ['Nouveau créneau | Nuit · 00:00–01:00']);
  });

  test('the current block deleted: only the beginning of the one now current', () => {
    store.db.blocks = [B('a', 540, 600, 'Compta'), B('b', 560, 620, 'Appel')];
    passes('09:30:00');
    store.db.blocks = store.db.blocks.filter((b) => b.id !== 'a');
    passes('09:30:01');
    assert.deepEqual(lus(), ['Nouveau créneau | Appel · 09:20–10:20']);
  });

  test('a block moved so that another becomes current is told at the next pass', () => {
    store.db.blocks = [B('a', 540, 600, 'Compta'), B('b', 660, 720, 'Appel')];
    passes('09:30:00');
    store.db.blocks[1].start = 510;
    passes('09:30:01');
    assert.deepEqual(lus(), ['Créneau terminé | Compta · 09:00–10:00', 'Nouveau créneau | Appel · 08:30–12:00'], 'earlier start: first in start order');
    passes('09:30:02');
    assert.equal(sent.length, 2, 'told once');
  });

  test('notice form: one tag, re-notification, icon; silent unless sound is on; none when off', () => {
    store.db.blocks = [B('a', 540, 600, 'Compta'), B('b', 600, 660, 'Rédaction'), B('c', 660, 720, 'Repas')];
    passes('09:30:00', '10:00:00');
    assert.deepEqual(sent.map((n) => [n.tag, n.renotify, n.icon, n.silent]), [['kavelo-creneau', true, '/icons/icon-192.png', true], ['kavelo-creneau', true, '/icons/icon-192.png', true]]);
    sent = [];
    store.db.hud.son = true;
    store.db.hud.notifier = false;
    passes('11:00:00');
    assert.deepEqual(sent, []);
    store.db.hud.notifier = true;
    passes('12:00:00');
    assert.deepEqual(sent.map((n) => [n.t, n.silent]), [['Créneau terminé', false]]);
  });

  test('permission not granted or no API: nothing sent, the watch still follows and lets go of a detached block', () => {
    store.db.blocks = [B('a', 540, 600, 'Compta'), B('b', 600, 660, 'Rédaction')];
    FakeNotification.permission = 'denied';
    passes('09:30:00');
    store.db.hud.ignoreBloc = 'a';
    passes('09:40:00');
    assert.equal(store.db.hud.ignoreBloc, 'a', 'kept while the detached block is current');
    delete globalThis.Notification;
    passes('10:00:00');
    assert.deepEqual(sent, []);
    assert.equal(store.db.hud.ignoreBloc, null);
    assert.equal(hud.cible().bloc.id, 'b');
  });
});

describe('reminders before a block', () => {
  const cases = [
    ['none by default', undefined, [B('a', 495, 585, 'Lecture')], ['08:00:00', '08:05:00', '08:10:00'], []],
    ['the setting: once, when its minutes are left, in the words of the notice', 10, [B('a', 495, 585, 'Lecture')],
      ['08:00:00', '08:04:59', '08:05:00', '08:05:01', '08:10:00', '08:14:59'], ['Dans 10 min : Lecture, 08:15–09:45 | ']],
    ['a block\'s own choice beats the setting; 0 is none', 10, [{ ...B('a', 495, 585, 'Lecture'), rappel: 5 }, { ...B('b', 600, 630, '', 'repas'), rappel: 0 }],
      ['08:00:00', '08:05:00', '08:10:00', '09:50:00', '09:59:59'], ['Dans 5 min : Lecture, 08:15–09:45 | ']],
    ['a block chooses one without the setting', undefined, [{ ...B('a', 600, 660, 'Appel'), rappel: 30 }], ['09:00:00', '09:30:00'], ['Dans 30 min : Appel, 10:00–11:00 | ']],
    ['the page opened once it was due says nothing, as inside a block', 15, [B('a', 495, 585, 'Lecture')], ['08:05:00', '08:10:00'], []],
    ['a pass missed (a machine asleep): told with the minutes left', 15, [B('a', 495, 585, 'Lecture')], ['07:00:00', '08:11:30'], ['Dans 4 min : Lecture, 08:15–09:45 | ']],
    ['too late once the block has begun', 10, [B('a', 495, 585, 'Lecture')], ['08:00:00', '08:15:00'], ['Nouveau créneau | Lecture · 08:15–09:45']],
  ];
  for (const [nom, reglage, blocks, heures, attendu] of cases) {
    test(/** @type {string} */ (nom), () => {
      store.db.blocks = /** @type {any[]} */ (blocks);
      if (reglage !== undefined) store.db.settings.rappel = /** @type {number} */ (reglage);
      passes(.../** @type {string[]} */ (heures));
      assert.deepEqual(lus(), attendu);
    });
  }

  test('a block just after midnight is reminded the evening before; a block moved later is reminded again', () => {
    store.db.settings.rappel = 15;
    store.db.blocks = [B('nuit', 5, 60, 'Garde', 'travail', '2026-03-11'), B('a', 1200, 1260, 'Dîner')];
    passes('19:00:00', '19:45:00');
    store.db.blocks[1].start = 1230;
    passes('19:50:00', '20:15:00', '23:40:00', '23:50:00');
    assert.deepEqual(lus(), ['Dans 15 min : Dîner, 20:00–21:00 | ', 'Dans 15 min : Dîner, 20:30–21:00 | ', 'Dans 15 min : Garde, 00:05–01:00 | ']);
  });
});

describe('overrun', () => {
  beforeEach(() => {
    store.db.tasks = [{ id: 't', createdAt: '', title: 'Devis', projectId: '', status: 'todo', due: '', estimate: 0.5, note: '' }];
  });

  test('once per engagement, never while paused, not again on resume, again when engaged anew', () => {
    passes('09:30:00');
    hud.demarrer('t');
    assert.deepEqual(lus(), ['Tâche engagée | Devis']);
    sent = [];
    passes('09:59:59', '10:00:00');
    assert.deepEqual(lus(), [], 'exactly 30 minutes is not over');
    passes('10:00:01', '10:00:02', '10:05:00');
    assert.deepEqual(lus(), ['Estimation dépassée | Devis · prévu 30 min']);
    hud.basculerPause();
    sent = [];
    passes('10:06:00');
    hud.basculerPause();
    passes('10:07:00', '10:08:00');
    assert.deepEqual(lus(), [], 'resumed: not told again');
    hud.basculerPause();
    hud.demarrer('t');
    passes('10:09:00');
    assert.deepEqual(lus(), ['Tâche engagée | Devis', 'Estimation dépassée | Devis · prévu 30 min']);
  });

  test('a task without estimate, or not running, is never over', () => {
    store.db.tasks[0].estimate = 0;
    hud.demarrer('t');
    passes('12:00:00');
    store.db.tasks[0].estimate = null;
    passes('12:00:01');
    store.db.tasks[0].estimate = 0.5;
    hud.basculerPause();
    passes('12:00:02');
    assert.deepEqual(lus(), ['Tâche engagée | Devis']);
  });

  test('engaging a task that already runs says nothing', () => {
    hud.demarrer('t');
    hud.demarrer('t');
    assert.deepEqual(lus(), ['Tâche engagée | Devis']);
  });
});

describe('permission', () => {
  const cases = [
    ['no API', null, null, 'unsupported'],
    ['granted already', 'granted', null, 'granted'],
    ['denied already', 'denied', null, 'denied'],
    ['asked: granted', 'default', async () => 'granted', 'granted'],
    ['asked: dismissed', 'default', async () => 'default', 'default'],
    ['asked: the request fails', 'default', async () => { throw new Error('x'); }, 'denied'],
  ];
  for (const [nom, perm, req, out] of cases) {
    test(nom, async () => {
      if (perm === null) delete globalThis.Notification;
      else {
        FakeNotification.permission = perm;
        FakeNotification.requestPermission = req || (async () => { throw new Error('must not be asked'); });
      }
      assert.equal(await veille.demanderPermission(), out);
    });
  }
});
