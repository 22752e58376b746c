import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { memoire, enregistreur, reponse, BASE, CLE } from './reseau.js';

globalThis.localStorage = memoire();
// The page's visibility, as the background sender listens to it.
const doc = Object.assign(new EventTarget(), { visibilityState: 'visible', getElementById: () => null });
globalThis.document = /** @type {any} */ (doc);

const { SUPABASE } = await import('../../.publication/app/config.js');
const supa = await import('../../.publication/app/supa.js');
const store = await import('../../.publication/app/store.js');
const sync = await import('../../.publication/app/sync.js');
const { MSG_NON_PARTI } = await import('../../.publication/app/compte/echanges.js');

/** @type {ReturnType<typeof enregistreur>} */
let net;
const envois = () => net.appels.filter((a) => a.url.includes('/rest/v1/rpc/instantane_composer'));

function connecter() {
  localStorage.setItem(supa.CLE_SESSION, JSON.stringify({ access_token: 'AT', refresh_token: 'RT', expire_le: Date.now() + 3600_000, user: { id: 'u-1' } }));
  supa.relireSession();
}

function changer() {
  store.db.events.push({ id: Math.random().toString(36).slice(2, 10), date: '2026-01-01', time: 600, kind: 'note', text: 'x' });
  store.changed();
}

const vider = () => new Promise((r) => setImmediate(r));

beforeEach(() => {
  store.load(store.memoryStorage());
  localStorage.clear();
  supa.relireSession();
  SUPABASE.URL = BASE;
  SUPABASE.CLE_PUBLIQUE = CLE;
  net = enregistreur();
  // The account has no secret phrase: its snapshot goes in the clear.
  const repondre = net.repondre.bind(net);
  net.repondre = (f) => repondre((a) => (a.url.includes('/rest/v1/phrases') ? reponse(200, '[]') : f(a)));
  net.repondre(() => reponse(201, '[{}]'));
});
afterEach(() => net.retirer());

describe('device kind', () => {
  const cas = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 KaveloDesktop/1.0', false, 'application'],
    ['Mozilla/5.0 … KAVELO/2', true, 'application'],
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/140.0', true, 'PWA'],
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/140.0', false, 'navigateur'],
    ['', false, 'navigateur'],
  ];
  for (const [ua, autonome, attendu] of cas) {
    test(`${ua || '(empty)'} standalone=${autonome} → ${attendu}`, () => assert.equal(sync.typeAppareil(ua, autonome), attendu));
  }
});

describe('sending', () => {
  test('signed out or not configured: refused silently, nothing sent', async () => {
    assert.deepEqual(await sync.envoyer(), { ok: false, raison: 'pas connecté' });
    connecter();
    SUPABASE.CLE_PUBLIQUE = '';
    assert.deepEqual(await sync.envoyer(), { ok: false, raison: 'pas connecté' });
    assert.equal(net.appels.length, 0);
  });

  test('one request asks the backend to compose the snapshot from its pieces: nothing of the record travels', async () => {
    connecter();
    store.db.journal['2026-01-02'] = `<p>${'jour '.repeat(400)}</p>`;
    const avant = Date.now();
    const r = await sync.envoyer({ silencieux: true });
    assert.equal(r.ok, true);
    assert.equal(r.taille, String(Math.round(store.tailleEnregistree() / 1024)), 'the size shown is the record\'s here');
    const [a] = envois();
    assert.equal(a.method, 'POST');
    assert.equal(a.url, `${BASE}/rest/v1/rpc/instantane_composer`);
    assert.equal(a.headers.authorization, 'Bearer AT');
    assert.deepEqual(JSON.parse(a.body), { appareil: 'navigateur' });
    assert.ok(!String(a.body).includes('jour jour'), 'the record itself is not in it');
    assert.ok(sync.dernierEnvoiLe() >= avant);
  });

  test('a failure answers the backend message and leaves the last send as it was', async () => {
    connecter();
    await sync.envoyer({ silencieux: true });
    const dernier = sync.dernierEnvoiLe();
    net.repondre(() => reponse(403, '{"message":"new row violates row-level security policy"}'));
    assert.deepEqual(await sync.envoyer({ silencieux: true }), { ok: false, raison: 'new row violates row-level security policy' });
    assert.equal(sync.dernierEnvoiLe(), dernier);
  });

  test('a session whose renewal is refused: signed out, nothing sent, and the background stays quiet', async () => {
    localStorage.setItem(supa.CLE_SESSION, JSON.stringify({ access_token: 'AT', refresh_token: 'RT', expire_le: Date.now() - 1000, user: { id: 'u-1' } }));
    supa.relireSession();
    const dernier = sync.dernierEnvoiLe();
    net.repondre((a) => (a.url.includes('refresh_token') ? reponse(400, '{"code":400,"error_code":"session_not_found","msg":"Invalid Refresh Token: Session Not Found"}') : reponse(201, '')));
    assert.deepEqual(await sync.envoyer({ silencieux: true }), { ok: false, raison: supa.SESSION_FINIE });
    assert.deepEqual(await sync.envoyer({ silencieux: true }), { ok: false, raison: 'pas connecté' });
    assert.deepEqual(net.appels.map((a) => a.url), [`${BASE}/auth/v1/token?grant_type=refresh_token`]);
    assert.equal(sync.dernierEnvoiLe(), dernier);
    assert.equal(supa.connecte(), false);
  });

  test('changes of this device that cannot go out: no snapshot over them, the failure told when asked for, the last send as it was', async () => {
    connecter();
    const dernier = sync.dernierEnvoiLe();
    // The account's rows cannot be read: the exchange before the snapshot fails.
    net.repondre((a) => (a.url.includes('/rest/v1/pieces') ? reponse(503, '{"message":"indisponible"}') : reponse(201, '[{}]')));
    changer();
    assert.deepEqual(await sync.envoyer({ silencieux: true }), { ok: false, raison: MSG_NON_PARTI });
    assert.deepEqual(await sync.envoyer(), { ok: false, raison: MSG_NON_PARTI }, 'asked for: told, not shown as saved');
    assert.equal(envois().length, 0, 'no snapshot asked for');
    assert.equal(sync.dernierEnvoiLe(), dernier);
  });

  test('going away, the request outlives the page whatever the record\'s size: it carries none of it', async () => {
    connecter();
    store.db.journal['2026-02-02'] = 'é'.repeat(40000); // 80 000 bytes once encoded
    assert.equal((await sync.envoyer({ silencieux: true, keepalive: true })).ok, true);
    assert.deepEqual(envois().map((a) => a.keepalive), [true]);
  });
});

describe('reading and restoring', () => {
  test('the own row is read by user identifier; any error reads as none', async () => {
    assert.equal(await sync.distant(), null);
    assert.equal(net.appels.length, 0);
    connecter();
    net.repondre(() => reponse(200, '[{"user_id":"u-1","data":{"blocks":[]}}]'));
    assert.equal((await sync.distant()).user_id, 'u-1');
    assert.equal(net.appels[0].url, `${BASE}/rest/v1/snapshots?user_id=eq.u-1&select=*`);
    net.repondre(() => reponse(500, '{"message":"boom"}'));
    assert.equal(await sync.distant(), null);
  });

  test('the six lines of the confirmation', () => {
    const data = { blocks: [], pad: 'x'.repeat(3000) };
    const local = 'y'.repeat(10 * 1024 + 600);
    const t = sync.texteConfirmation({ data, updated_at: '2026-03-04T08:09:10.000Z', appareil: 'PWA' }, local);
    const lignes = t.split('\n');
    assert.equal(lignes.length, 6);
    assert.equal(lignes[0], 'Remplacer tes données locales par la sauvegarde de la base ?');
    assert.equal(lignes[1], '');
    assert.match(lignes[2], /^ {2}En base {2}: 3 ko · 04\/03\/2026 \d\d:09:10 · depuis « PWA »$/);
    assert.equal(lignes[3], '  En local : 11 ko');
    assert.equal(lignes[4], '');
    assert.equal(lignes[5], 'Un export JSON de l\'état actuel va être téléchargé d\'abord, par sécurité.');
    assert.match(sync.texteConfirmation({ data }, ''), /depuis « \? »/);
  });

  test('no row, an unreadable row and a declined confirmation leave the record untouched', async (t) => {
    connecter();
    let questions = 0;
    globalThis.confirm = () => { questions += 1; return false; };
    t.after(() => { delete globalThis.confirm; });
    const avant = JSON.stringify(store.db);
    net.repondre(() => reponse(200, '[]'));
    assert.deepEqual(await sync.recuperer(), { ok: false, raison: 'aucune sauvegarde en base' });
    net.repondre(() => reponse(200, '[{"user_id":"u-1","data":"pas un enregistrement"}]'));
    assert.deepEqual(await sync.recuperer(), { ok: false, raison: 'la sauvegarde en base est illisible' });
    assert.equal(questions, 0);
    net.repondre(() => reponse(200, '[{"user_id":"u-1","data":{"blocks":[]},"appareil":"navigateur","updated_at":"2026-01-01T00:00:00.000Z"}]'));
    assert.deepEqual(await sync.recuperer(), { ok: false, raison: 'annulé' });
    assert.equal(questions, 1);
    assert.equal(JSON.stringify(store.db), avant);
  });
});

describe('background sending', () => {
  sync.demarrerSauvegarde();

  // Each test starts well after the previous one's sends, whose quiet period would hold.
  let horloge = Date.now();
  beforeEach((t) => {
    horloge += 1e9;
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: horloge });
  });

  /**
   * Lets the scheduled send run to its answer (an exchange of the pieces first).
   * @param {any} t @param {number} ms
   */
  async function avancer(t, ms) {
    t.mock.timers.tick(ms);
    for (let i = 0; i < 10; i++) {
      await vider();
      await sync.envoiEnCours();
    }
  }

  test('signed out: changes schedule nothing and hiding sends nothing', async (t) => {
    for (let i = 0; i < 5; i++) changer();
    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    doc.visibilityState = 'visible';
    await avancer(t, 10000);
    assert.equal(net.appels.length, 0);
  });

  test('twenty changes give one send, five seconds after the first; then nothing for a day', async (t) => {
    connecter();
    for (let i = 0; i < 20; i++) {
      changer();
      await avancer(t, 200);
    }
    assert.equal(envois().length, 0, 'nothing before the five seconds');
    await avancer(t, 1000);
    assert.equal(envois().length, 1, 'sent 5 s after the first change');
    await avancer(t, 60000);
    changer();
    await avancer(t, 10000);
    assert.equal(envois().length, 1, 'a change a minute after a send schedules nothing');
    changer();
    await avancer(t, 3 * 3600000);
    assert.equal(envois().length, 1, 'nor a change hours later: a snapshot a day');
    await avancer(t, sync.CALME_MS);
    connecter(); // a day later, with a fresh session
    changer();
    await avancer(t, 4999);
    assert.equal(envois().length, 1);
    await avancer(t, 1);
    assert.equal(envois().length, 2, 'the first change after the quiet period does');
    assert.equal(envois()[1].keepalive, false);
  });

  test('a redraw without a write (a sign-in on a fresh machine) sends nothing over the backup', async (t) => {
    connecter();
    store.redessiner();
    await avancer(t, 10000);
    assert.equal(envois().length, 0);
    changer();
    await avancer(t, 5000);
    assert.equal(envois().length, 1);
  });

  test('hiding the page sends the day\'s snapshot at once, outliving the page; not a second one that day', async (t) => {
    connecter();
    const cacher = () => {
      doc.visibilityState = 'hidden';
      doc.dispatchEvent(new Event('visibilitychange'));
      doc.visibilityState = 'visible';
    };
    cacher();
    await avancer(t, 0);
    assert.equal(envois().length, 1);
    assert.equal(envois()[0].keepalive, true);
    cacher();
    await avancer(t, 0);
    assert.equal(envois().length, 1, 'the day has its snapshot');
  });

  test('a failed send leaves the next change free to schedule another', async (t) => {
    connecter();
    await avancer(t, 400000);
    net.repondre((a) => (a.url.includes('instantane_composer') ? reponse(503, '{"message":"indisponible"}') : reponse(201, '[{}]')));
    changer();
    await avancer(t, 5000);
    assert.equal(envois().length, 1);
    net.repondre(() => reponse(201, '[{}]'));
    changer();
    await avancer(t, 5000);
    assert.equal(envois().length, 2);
  });
});
