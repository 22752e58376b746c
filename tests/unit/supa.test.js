import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { memoire, enregistreur, reponse, BASE, CLE } from './reseau.js';

// The client reads the stored session when it loads: the storage must exist first.
globalThis.localStorage = memoire();
const { SUPABASE } = await import('../../.publication/app/config.js');
const supa = await import('../../.publication/app/supa.js');

/** @type {ReturnType<typeof enregistreur>} */
let net;
let authCount = 0;
supa.bus.addEventListener('auth', () => { authCount += 1; });

function configurer(url = BASE, cle = CLE) {
  SUPABASE.URL = url;
  SUPABASE.CLE_PUBLIQUE = cle;
}

/** A signed-in session whose token ends `dans` ms from now. */
function connecter(dans = 3600_000, user = { id: 'u-1', email: 'a@exemple.fr' }) {
  localStorage.setItem(supa.CLE_SESSION, JSON.stringify({ access_token: 'AT', refresh_token: 'RT', expire_le: Date.now() + dans, user }));
  supa.relireSession();
}

beforeEach(() => {
  localStorage.clear();
  supa.relireSession();
  configurer();
  net = enregistreur();
  authCount = 0;
});
afterEach(() => net.retirer());

describe('configuration', () => {
  for (const [url, cle, attendu] of [['', '', false], [BASE, '', false], ['', CLE, false], [BASE, CLE, true]]) {
    test(`URL ${url ? 'set' : 'empty'}, key ${cle ? 'set' : 'empty'} → enLigne ${attendu}`, async () => {
      configurer(url, cle);
      assert.equal(supa.enLigne(), attendu);
      if (attendu) return;
      connecter();
      const ops = [
        () => supa.appel('/rest/v1/profiles'), () => supa.lire('profiles'), () => supa.ecrire('snapshots', {}),
        () => supa.rpc('mes_amis'), () => supa.envoyerCode('a@b.fr', ''), () => supa.verifierCode('a@b.fr', '123456'),
        () => supa.modifier('profiles', 'id=eq.x', {}), () => supa.codeValide('X'),
      ];
      for (const op of ops) await assert.rejects(op(), { message: 'hors ligne : aucune clé Supabase renseignée' });
      assert.equal(net.appels.length, 0);
    });
  }

  test('the probe names what is missing without sending anything', async () => {
    configurer('', CLE);
    assert.deepEqual(await supa.verifierRaccordement(), { ok: false, raison: 'URL du projet absente de config' });
    configurer(BASE, '');
    assert.deepEqual(await supa.verifierRaccordement(), { ok: false, raison: 'Clé anon absente de config' });
    assert.equal(net.appels.length, 0);
  });
});

describe('raw call', () => {
  test('headers: key and JSON type always, bearer only with a session and when asked', async () => {
    net.repondre(() => reponse(200, '[]'));
    await supa.appel('/rest/v1/a');
    connecter();
    await supa.appel('/rest/v1/b');
    await supa.appel('/rest/v1/c', { jeton: false, entetes: { Prefer: 'x' } });
    const [a, b, c] = net.appels;
    assert.equal(a.url, `${BASE}/rest/v1/a`);
    assert.equal(a.method, 'GET');
    assert.deepEqual(a.headers, { apikey: CLE, 'content-type': 'application/json' });
    assert.equal(a.body, undefined);
    assert.equal(b.headers.authorization, 'Bearer AT');
    assert.deepEqual(c.headers, { apikey: CLE, 'content-type': 'application/json', prefer: 'x' });
  });

  test('a trailing slash on the base address does not double the one of the path', async () => {
    configurer(`${BASE}/`);
    net.repondre(() => reponse(200, ''));
    await supa.appel('/rest/v1/a');
    assert.equal(net.appels[0].url, `${BASE}/rest/v1/a`);
  });

  test('answers: empty → null, JSON → value, other text stays text', async () => {
    for (const [texte, attendu] of [['', null], ['{"a":1}', { a: 1 }], ['true', true], ['pas du json', 'pas du json']]) {
      net.repondre(() => reponse(200, texte));
      assert.deepEqual(await supa.appel('/x'), attendu);
    }
  });

  const cas = [
    [{ msg: 'M', message: 'ME', error_description: 'ED', error: 'E' }, 'M'],
    [{ msg: '', message: 'ME', error_description: 'ED', error: 'E' }, 'ME'],
    [{ error_description: 'ED', error: 'E' }, 'ED'],
    [{ error: 'E' }, 'E'],
    [null, 'Bad Request'],
    ['<html>oops</html>', 'Bad Request'],
  ];
  for (const [corps, attendu] of cas) {
    test(`error message from ${JSON.stringify(corps)} → ${attendu}`, async () => {
      const texte = corps === null ? '' : typeof corps === 'string' ? corps : JSON.stringify(corps);
      net.repondre(() => reponse(400, texte, 'Bad Request'));
      await assert.rejects(supa.appel('/x'), (e) => {
        assert.equal(e.message, attendu);
        assert.equal(e.statut, 400);
        assert.deepEqual(e.details, corps);
        return true;
      });
    });
  }

  test('a network failure surfaces as the platform error', async () => {
    net.repondre(() => { throw new TypeError('Failed to fetch'); });
    await assert.rejects(supa.lire('profiles'), { message: 'Failed to fetch' });
  });
});

describe('request shapes', () => {
  test('authentication calls never carry the user token, except user and logout', async () => {
    connecter();
    net.repondre((a) => (a.url.includes('/verify') ? reponse(200, JSON.stringify({ access_token: 'N', refresh_token: 'NR', expires_in: 60, user: { id: 'u-2' } })) : reponse(200, '{}')));
    await supa.envoyerCode('b@exemple.fr', '  INV-1 ');
    await supa.envoyerCode('b@exemple.fr');
    const avant = Date.now();
    const s = await supa.verifierCode('b@exemple.fr', ' 123456 ');
    await supa.monUtilisateur();
    const [otp, otp2, verify, user] = net.appels;
    assert.equal(otp.url, `${BASE}/auth/v1/otp`);
    assert.equal(otp.method, 'POST');
    assert.deepEqual(JSON.parse(otp.body), { email: 'b@exemple.fr', create_user: true, data: { invite: 'INV-1' } });
    assert.deepEqual(JSON.parse(otp2.body).data, { invite: '' });
    assert.equal(otp.headers.authorization, undefined);
    assert.deepEqual(JSON.parse(verify.body), { email: 'b@exemple.fr', token: '123456', type: 'email' });
    assert.equal(verify.headers.authorization, undefined);
    assert.equal(s.access_token, 'N');
    assert.ok(s.expire_le >= avant + 60000 && s.expire_le <= Date.now() + 60000);
    assert.equal(user.url, `${BASE}/auth/v1/user`);
    assert.equal(user.headers.authorization, 'Bearer N');
  });

  test('data calls: paths, queries, bodies and Prefer headers', async () => {
    connecter();
    net.repondre(() => reponse(200, '[{"code":"C1"}]'));
    await supa.lire('profiles');
    await supa.lire('profiles', 'select=id');
    await supa.ecrire('invites', { created_by: 'u-1' });
    await supa.ecrire('snapshots', [{ user_id: 'u-1' }], { surConflit: 'user_id', keepalive: true });
    await supa.modifier('profiles', 'id=eq.u-1', { username: 'tevak' });
    await supa.rpc('mes_amis');
    await supa.rpc('demander_ami', { nom: 'jorvan' });
    const vu = net.appels.map((a) => [a.method, a.url.slice(BASE.length), a.headers.prefer ?? null, a.body ? JSON.parse(a.body) : null, a.keepalive]);
    assert.deepEqual(vu, [
      ['GET', '/rest/v1/profiles', null, null, false],
      ['GET', '/rest/v1/profiles?select=id', null, null, false],
      ['POST', '/rest/v1/invites', 'return=representation', { created_by: 'u-1' }, false],
      ['POST', '/rest/v1/snapshots?on_conflict=user_id', 'resolution=merge-duplicates,return=representation', [{ user_id: 'u-1' }], true],
      ['PATCH', '/rest/v1/profiles?id=eq.u-1', 'return=representation', { username: 'tevak' }, false],
      ['POST', '/rest/v1/rpc/mes_amis', null, {}, false],
      ['POST', '/rest/v1/rpc/demander_ami', null, { nom: 'jorvan' }, false],
    ]);
  });

  test('account operations', async () => {
    connecter();
    net.repondre((a) => reponse(200, a.url.includes('invitation_valide') ? 'false' : '[{"id":"u-1","code":"K7"}]'));
    assert.equal(await supa.codeValide('ZZ'), false);
    assert.deepEqual(await supa.creerInvitation(), { id: 'u-1', code: 'K7' });
    await supa.mesInvitations();
    assert.deepEqual(await supa.monProfil(), { id: 'u-1', code: 'K7' });
    await supa.majProfil({ username: 'a' });
    const vu = net.appels.map((a) => [a.method, a.url.slice(BASE.length), a.body ? JSON.parse(a.body) : null]);
    assert.deepEqual(vu, [
      ['POST', '/rest/v1/rpc/invitation_valide', { code_saisi: 'ZZ' }],
      ['POST', '/rest/v1/invites', { created_by: 'u-1' }],
      ['GET', '/rest/v1/invites?select=code,used_by,used_at,expires_at&order=expires_at.desc', null],
      ['GET', '/rest/v1/profiles?id=eq.u-1&select=*', null],
      ['PATCH', '/rest/v1/profiles?id=eq.u-1', { username: 'a' }],
    ]);
  });

  test('an empty answer gives no invitation and no profile row', async () => {
    connecter();
    net.repondre(() => reponse(200, '[]'));
    assert.equal(await supa.creerInvitation(), null);
    assert.equal(await supa.monProfil(), null);
    assert.equal(await supa.majProfil({ color: '#fff' }), null);
  });

  test('without a user identifier the profile row is neither read nor written', async () => {
    connecter(3600_000, null);
    assert.equal(await supa.monProfil(), null);
    assert.equal(await supa.majProfil({ username: 'x' }), null);
    assert.equal(net.appels.length, 0);
  });

  test('writing: the rows as given or as their text, the written rows asked back or not', async () => {
    connecter();
    net.repondre((a) => (a.headers.prefer.includes('minimal') ? reponse(201, '') : reponse(201, '[{"id":1}]')));
    assert.deepEqual(await supa.ecrire('invites', { created_by: 'u-1' }), [{ id: 1 }]);
    assert.equal(await supa.ecrire('snapshots', '{"user_id":"u-1","data":{"a":1}}', { surConflit: 'user_id', minimal: true }), null);
    assert.equal(await supa.ecrire('presence', [{ state: 'absent' }], { minimal: true }), null);
    assert.deepEqual(net.appels.map((a) => [a.url.slice(BASE.length), a.headers.prefer, a.body]), [
      ['/rest/v1/invites', 'return=representation', '{"created_by":"u-1"}'],
      ['/rest/v1/snapshots?on_conflict=user_id', 'resolution=merge-duplicates,return=minimal', '{"user_id":"u-1","data":{"a":1}}'],
      ['/rest/v1/presence', 'return=minimal', '[{"state":"absent"}]'],
    ]);
  });

  test('sign-up stores a session only when the answer holds a token; password sign-in always', async () => {
    net.repondre(() => reponse(200, JSON.stringify({ id: 'u-9', email: 'c@d.fr' })));
    await supa.inscrire('c@d.fr', 'secret', ' I ');
    assert.equal(supa.connecte(), false);
    assert.deepEqual(JSON.parse(net.appels[0].body), { email: 'c@d.fr', password: 'secret', data: { invite: 'I' } });
    net.repondre(() => reponse(200, JSON.stringify({ access_token: 'P', refresh_token: 'PR', user: { id: 'u-9' } })));
    await supa.inscrire('c@d.fr', 'secret');
    assert.equal(supa.session.access_token, 'P');
    await supa.connexion('c@d.fr', 'secret');
    assert.equal(net.appels[2].url, `${BASE}/auth/v1/token?grant_type=password`);
    assert.equal(authCount, 2);
  });
});

describe('session', () => {
  test('written whole at each change, read back by a new page, removed at sign-out', async () => {
    net.repondre((a) => (a.url.includes('/verify') ? reponse(200, JSON.stringify({ access_token: 'A', refresh_token: 'R', user: { id: 'u-3', email: 'e@f.fr' } })) : reponse(500, '{"msg":"down"}')));
    const avant = Date.now();
    await supa.verifierCode('e@f.fr', '111111');
    const stocke = JSON.parse(localStorage.getItem('kavelo.session'));
    assert.equal(stocke.access_token, 'A');
    assert.ok(stocke.expire_le >= avant + 3600_000, 'an answer without expires_in lives an hour');
    supa.relireSession();
    assert.equal(supa.monId(), 'u-3');
    await supa.deconnexion();
    assert.equal(localStorage.getItem('kavelo.session'), null);
    assert.equal(supa.session, null);
    assert.equal(authCount, 2);
    assert.equal(net.appels[1].url, `${BASE}/auth/v1/logout`);
  });

  test('unreadable stored JSON counts as no session', () => {
    for (const t of ['{pas du json', '"texte"', '{"refresh_token":"R"}']) {
      localStorage.setItem('kavelo.session', t);
      supa.relireSession();
      assert.equal(supa.session, null, t);
      assert.equal(supa.connecte(), false);
    }
  });

  test('the user record fills in without an "auth" event', async () => {
    connecter(3600_000, null);
    net.repondre(() => reponse(200, JSON.stringify({ id: 'u-5', email: 'g@h.fr' })));
    await supa.monUtilisateur();
    assert.equal(supa.monId(), 'u-5');
    assert.equal(JSON.parse(localStorage.getItem('kavelo.session')).user.email, 'g@h.fr');
    assert.equal(authCount, 0);
  });
});

describe('token refresh', () => {
  test('119 s from the end it is renewed before the request; 121 s it is used as is', async () => {
    net.repondre((a) => (a.url.includes('refresh_token') ? reponse(200, JSON.stringify({ access_token: 'NEUF', refresh_token: 'RT2', expires_in: 3600 })) : reponse(200, '[]')));
    connecter(121_000);
    await supa.lire('profiles');
    assert.deepEqual(net.appels.map((a) => a.headers.authorization), ['Bearer AT']);
    connecter(119_000);
    await supa.lire('profiles');
    const [, refresh, apres] = net.appels;
    assert.equal(refresh.url, `${BASE}/auth/v1/token?grant_type=refresh_token`);
    assert.deepEqual(JSON.parse(refresh.body), { refresh_token: 'RT' });
    assert.equal(refresh.headers.authorization, undefined);
    assert.equal(apres.headers.authorization, 'Bearer NEUF');
    assert.equal(supa.monId(), 'u-1', 'the user is kept when the answer omits it');
    assert.equal(JSON.parse(localStorage.getItem('kavelo.session')).refresh_token, 'RT2');
  });

  // The hosted service's refusals: the token spent on another device, or revoked by a
  // sign-out elsewhere; and a renewal that gets no answer at all.
  const refus = [
    ['spent elsewhere', () => reponse(400, '{"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used","error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"}')],
    ['revoked by a sign-out elsewhere', () => reponse(400, '{"code":400,"error_code":"session_not_found","msg":"Invalid Refresh Token: Session Not Found"}')],
    ['unknown', () => reponse(400, '{"error_description":"Invalid Refresh Token"}')],
  ];
  for (const [quoi, refuser] of refus) {
    test(`a refused refresh (${quoi}) signs out once; the requests waiting for it never leave`, async () => {
      net.repondre((a) => (a.url.includes('refresh_token') ? refuser() : reponse(200, '[]')));
      connecter(-1000);
      const issues = await Promise.allSettled([supa.lire('a'), supa.rpc('b'), supa.ecrire('c', {}), supa.modifier('d', 'id=eq.x', {})]);
      assert.deepEqual(issues.map((i) => i.status === 'rejected' && i.reason.message), Array(4).fill(supa.SESSION_FINIE));
      assert.deepEqual(net.appels.map((a) => a.url), [`${BASE}/auth/v1/token?grant_type=refresh_token`]);
      assert.equal(authCount, 1);
      assert.equal(supa.connecte(), false);
      assert.equal(localStorage.getItem('kavelo.session'), null);
      // Signed out now: nothing more to renew, and a check that needs no account goes as before.
      await supa.codeValide('K7');
      assert.deepEqual(net.appels.slice(1).map((a) => [a.url, a.headers.authorization]), [[`${BASE}/rest/v1/rpc/invitation_valide`, undefined]]);
      assert.equal(authCount, 1);
    });
  }

  // A device offline (or the backend down) when its token ends keeps its session: it
  // was not refused, and the person must not sign in again after a week away.
  const sansReponse = [
    ['no network', () => { throw new TypeError('Failed to fetch'); }],
    ['the backend down behind its proxy', () => reponse(503, '{"message":"indisponible"}')],
  ];
  for (const [quoi, panne] of sansReponse) {
    test(`a refresh without an answer (${quoi}) keeps the session; the requests wait, and go once it is renewed`, async () => {
      net.repondre((a) => (a.url.includes('refresh_token') ? panne() : reponse(200, '[]')));
      connecter(-1000);
      const issues = await Promise.allSettled([supa.lire('a'), supa.ecrire('c', {})]);
      assert.deepEqual(issues.map((i) => i.status === 'rejected' && i.reason.message), Array(2).fill(supa.RENOUVELLEMENT_REPORTE));
      assert.deepEqual(net.appels.map((a) => a.url), [`${BASE}/auth/v1/token?grant_type=refresh_token`], 'nothing left without a token');
      assert.equal(supa.connecte(), true, 'still signed in');
      assert.notEqual(localStorage.getItem('kavelo.session'), null);
      assert.equal(authCount, 0, 'nothing announced');
      net.repondre((a) => (a.url.includes('refresh_token')
        ? reponse(200, '{"access_token":"NEUF","refresh_token":"RT2","expires_in":3600}') : reponse(200, '[]')));
      await supa.lire('a');
      assert.equal(net.appels.at(-1).headers.authorization, 'Bearer NEUF', 'back online: renewed, and the request goes');
    });
  }

  test('no session: no refresh, the request goes with the key alone', async () => {
    net.repondre(() => reponse(200, '[]'));
    assert.equal(await supa.jetonValide(), null);
    await supa.lire('profiles');
    assert.equal(net.appels.length, 1);
  });
});

describe('probe', () => {
  test('a wrong key reports the status and the backend message; a healthy project is ok', async () => {
    net.repondre(() => reponse(401, '{"message":"Invalid API key"}', 'Unauthorized'));
    connecter();
    assert.deepEqual(await supa.verifierRaccordement(), { ok: false, raison: '401 Invalid API key' });
    const a = net.appels[0];
    assert.equal(a.url, `${BASE}/rest/v1/profiles?select=id&limit=1`);
    assert.equal(a.headers.authorization, undefined);
    net.repondre(() => reponse(200, '[]'));
    assert.deepEqual(await supa.verifierRaccordement(), { ok: true });
    net.repondre(() => { throw new TypeError('Failed to fetch'); });
    assert.deepEqual(await supa.verifierRaccordement(), { ok: false, raison: 'Failed to fetch' });
  });
});

describe('sign-in link', () => {
  /** @param {string} hash */
  function adresse(hash) {
    const etat = { pathname: '/', search: '?v=amis', hash, remplace: /** @type {string | null} */ (null) };
    globalThis.location = /** @type {any} */ (etat);
    globalThis.history = /** @type {any} */ ({ state: null, replaceState: (_s, _t, url) => { etat.remplace = url; etat.hash = ''; } });
    return etat;
  }
  afterEach(() => {
    delete globalThis.location;
    delete globalThis.history;
  });

  test('without both tokens the fragment is left alone', () => {
    for (const h of ['', '#section', '#access_token=A', '#access_token=&refresh_token=R']) {
      const a = adresse(h);
      assert.equal(supa.ramasserRetourLien(), false, h);
      assert.equal(a.remplace, null);
      assert.equal(supa.session, null);
    }
    assert.equal(net.appels.length, 0);
  });

  test('a complete fragment becomes the session and leaves the address', async () => {
    net.repondre(() => reponse(200, JSON.stringify({ id: 'u-7', email: 'l@m.fr' })));
    const a = adresse('#access_token=LA&refresh_token=LR&expires_in=120&token_type=bearer');
    const avant = Date.now();
    assert.equal(supa.ramasserRetourLien(), true);
    assert.equal(a.remplace, '/?v=amis');
    assert.equal(supa.session.access_token, 'LA');
    assert.equal(supa.session.refresh_token, 'LR');
    assert.ok(supa.session.expire_le >= avant + 120_000 && supa.session.expire_le <= Date.now() + 120_000);
    assert.equal(supa.monId(), null, 'the user is not known yet');
    assert.equal(authCount, 1);
    await net.attendre(1);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(supa.monId(), 'u-7');
  });

  test('a refused link: the person is told and the error leaves the address', () => {
    const toast = { textContent: '', closest: () => null, classList: { add() {}, remove() {} } };
    globalThis.document = /** @type {any} */ ({ getElementById: (/** @type {string} */ id) => (id === 'toast' ? toast : null), body: { append() {} } });
    try {
      const a = adresse('#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired');
      assert.equal(supa.ramasserRetourLien(), false);
      assert.equal(a.remplace, '/?v=amis');
      assert.equal(toast.textContent, 'Lien de connexion invalide ou expiré : demande un nouveau code.');
      assert.equal(supa.session, null);
      // a fragment of the page's own, even one naming that word, stays
      toast.textContent = '';
      for (const h of ['#section', '#error_description=', '#note-error_description']) {
        const b = adresse(h);
        assert.equal(supa.ramasserRetourLien(), false, h);
        assert.equal(b.remplace, null, h);
      }
      assert.equal(toast.textContent, '');
    } finally {
      delete globalThis.document;
    }
    assert.equal(net.appels.length, 0);
  });

  test('asking for a code gives the page\'s own address for the link to lead back to', async () => {
    net.repondre(() => reponse(200, '{}'));
    for (const [protocol, attendu] of [
      ['http:', `${BASE}/auth/v1/otp?redirect_to=http%3A%2F%2F127.0.0.1%3A8420%2Findex.html`],
      ['kavelo:', `${BASE}/auth/v1/otp`],
    ]) {
      globalThis.location = /** @type {any} */ ({ protocol, origin: 'http://127.0.0.1:8420', pathname: '/index.html', search: '?v=amis', hash: '#x' });
      await supa.envoyerCode('c@exemple.fr');
      assert.equal(net.appels.at(-1).url, attendu);
    }
  });

  test('not configured: nothing collected', () => {
    configurer('', '');
    adresse('#access_token=A&refresh_token=R');
    assert.equal(supa.ramasserRetourLien(), false);
    assert.equal(supa.session, null);
  });
});
