// The local backend: the 5-year snapshot upserted and read back through the
// gateway, and small authenticated reads, each beside the same transaction
// sent straight to the same database through psql.
//
// Like with like: psql's \timing counts libpq's exchange alone, over a
// connection already open, and psql is given the gateway's own transaction
// (the same settings, claims and statement; for the small read, prepared once
// per connection as the gateway's are) in one round trip, as the gateway sends
// it. So the gateway's figure is an HTTP exchange alone too, over a connection
// kept alive, read by its Content-Length. What Node's fetch adds (about as
// much again towards a server that does nothing, far more than a browser's)
// is printed beside it, not mixed into the ratio. The small reads of both
// sides take turns, so that a busy machine weighs on both alike.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startBackend } from '../tests/e2e/backend.js';
import { record, taille, print, note, median } from './lib.js';

/**
 * Runs a psql script with \timing and answers the time of every query sent
 * after `setup`.
 * @param {string} url @param {string} script @param {string} [setup]
 */
async function psqlTimes(url, script, setup = '') {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'kavelo-bench-'));
  const file = path.join(dir, 'b.sql');
  writeFileSync(file, `${setup}\\timing on\n${script}`);
  // not spawnSync: the event loop must keep seeing the gateway's connections;
  // unaligned output, so that formatting a snapshot for /dev/null costs little
  const out = await new Promise((resolve, reject) => {
    const c = spawn('psql', ['-X', '-q', '-A', '-t', '-o', '/dev/null', '-v', 'ON_ERROR_STOP=1', url, '-f', file]);
    let text = '';
    let err = '';
    c.stdout.on('data', (d) => { text += d; });
    c.stderr.on('data', (d) => { err += d; });
    c.on('exit', (code) => (code === 0 ? resolve(text) : reject(new Error(err))));
  });
  rmSync(dir, { recursive: true, force: true });
  return [...out.matchAll(/Time: ([\d.]+) ms/g)].map((m) => Number(m[1]));
}

/** @param {string} s */
const lit = (s) => `'${s.replace(/'/g, "''")}'`;

/** The settings the gateway makes before each request's statement, with their parameters. */
const SETTINGS = "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), " +
  "set_config('request.method', $3, true), set_config('request.path', $4, true)";

/**
 * The gateway's transaction for one request, as one query (\\; joins them into
 * one message): begin, the settings, the statement, commit. The settings and
 * the statement are SQL, or the `execute` of statements prepared beforehand
 * as the gateway prepares its own once per connection.
 * @param {boolean} readOnly @param {string} settings @param {string} stmt
 */
const transaction = (readOnly, settings, stmt) =>
  `${readOnly ? 'begin read only' : 'begin'} \\; ${settings} \\; ${stmt} \\; commit;\n`;

/**
 * The settings' values for one request as SQL literals: the role, the claims,
 * the request's method and path.
 * @param {{ claims: string, method: string, path: string }} who
 */
const settingsOf = ({ claims, method, path: p }) => ['authenticated', claims, method, p].map(lit);

/** @param {{ claims: string, method: string, path: string }} who */
const inlineSettings = (who) => {
  const values = settingsOf(who);
  return SETTINGS.replace(/\$(\d)/g, (m, i) => values[Number(i) - 1]);
};

/** The statement the gateway builds around the rows a request reads or writes. */
const rows = (inner) => `with _w as (${inner}) select coalesce(json_agg(_w), '[]')::text, count(*) from _w`;

/** JSON text with its keys sorted, as the gateway writes the claims it passes on. */
const sorted = (v) => (v && typeof v === 'object' && !Array.isArray(v)
  ? `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${sorted(v[k])}`).join(',')}}`
  : Array.isArray(v) ? `[${v.map(sorted).join(',')}]` : JSON.stringify(v));

/**
 * One GET at a time on one kept-alive connection, the answer read by its
 * Content-Length: an HTTP exchange with as little client around it as psql
 * puts around libpq. Opens a new connection when the gateway closes one.
 * @param {string} url @param {string} target @param {Record<string, string>} headers
 */
function keptAlive(url, target, headers) {
  const u = new URL(url);
  const request = Buffer.from(`GET ${target} HTTP/1.1\r\nHost: ${u.host}\r\n${
    Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('')}\r\n`);
  /** @type {net.Socket | null} */
  let sock = null;
  /** @type {{ resolve: (status: number) => void, reject: (e: Error) => void } | null} */
  let waiting = null;
  let buf = Buffer.alloc(0);
  const fail = (e) => { sock = null; const w = waiting; waiting = null; w?.reject(e); };
  const open = () => {
    const s = net.connect(Number(u.port), u.hostname);
    s.setNoDelay(true);
    s.on('data', (d) => {
      buf = buf.length ? Buffer.concat([buf, d]) : d;
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = buf.subarray(0, end).toString('latin1');
      if (/transfer-encoding:/i.test(head)) return fail(new Error('réponse sans longueur'));
      const length = Number(/content-length: *(\d+)/i.exec(head)?.[1] ?? 0);
      if (buf.length < end + 4 + length) return;
      buf = Buffer.alloc(0);
      if (/connection: *close/i.test(head)) { s.destroy(); sock = null; }
      const w = waiting;
      waiting = null;
      w?.resolve(Number(head.slice(9, 12)));
    });
    s.on('error', fail);
    s.on('close', () => { if (sock === s) sock = null; if (waiting) fail(new Error('connexion fermée')); });
    return s;
  };
  return {
    /** @returns {Promise<number>} the status */
    get: () => new Promise((resolve, reject) => {
      waiting = { resolve, reject };
      if (!sock) sock = open();
      sock.write(request);
    }),
    close: () => sock?.destroy(),
  };
}

export default async function () {
  // generated first: a long synchronous pause would outlive the gateway's
  // idle keep-alive (5 s) and the next request would meet a closed socket
  const rec = record(5);
  const be = await startBackend();
  try {
    const s = await be.signIn('bench@kavelo.local', { invite: await be.createInvitation() });
    const id = s.user.id;
    const token = s.access_token;
    const headers = { apikey: be.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
    const body = JSON.stringify({ user_id: id, data: rec, version: 2, appareil: 'navigateur', updated_at: new Date().toISOString() });
    note(`snapshot de 5 ans : ${Math.round(taille(rec) / 1024)} ko`);
    // the claims as the gateway passes them on: the token's own, keys sorted
    const claims = sorted(JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString()));

    const up = [];
    const read = [];
    for (let i = 0; i < 8; i++) {
      let t = performance.now();
      const r = await fetch(`${be.url}/rest/v1/snapshots?on_conflict=user_id`, {
        method: 'POST', headers: { ...headers, Prefer: 'resolution=merge-duplicates,return=representation' }, body,
      });
      await r.text();
      if (r.status !== 201) throw new Error(`upsert ${r.status}`);
      up.push(performance.now() - t);
      t = performance.now();
      const g = await fetch(`${be.url}/rest/v1/snapshots?user_id=eq.${id}&select=*`, { headers });
      const text = await g.text();
      read.push(performance.now() - t);
      // parsed outside the time: psql does not parse the JSON it receives either
      if (JSON.parse(text)[0].data.blocks.length !== rec.blocks.length) throw new Error('snapshot read back differs');
    }
    const gwUp = print('passerelle : upsert du snapshot de 5 ans (aller-retour)', up);
    const gwRead = print('passerelle : relecture du snapshot de 5 ans', read);

    // the same transactions through psql
    const cols = 'user_id, data, version, appareil, updated_at';
    const upsertSql = rows(`insert into public.snapshots (${cols}) values ('${id}', ${lit(JSON.stringify(rec))}, 2, 'navigateur', now()) ` +
      'on conflict (user_id) do update set data = excluded.data, version = excluded.version, appareil = excluded.appareil, ' +
      'updated_at = excluded.updated_at returning public.snapshots.*');
    const readSql = rows(`select * from public.snapshots where user_id = '${id}'`);
    const snapPath = '/rest/v1/snapshots';
    const pUp = print('psql : le même upsert', await psqlTimes(be.databaseUrl,
      transaction(false, inlineSettings({ claims, method: 'POST', path: snapPath }), upsertSql).repeat(8)));
    const pRead = print('psql : la même relecture', await psqlTimes(be.databaseUrl,
      transaction(true, inlineSettings({ claims, method: 'GET', path: snapPath }), readSql).repeat(8)));
    note(`rapport passerelle / psql : upsert ${(gwUp / pUp).toFixed(2)}, relecture ${(gwRead / pRead).toFixed(2)}`);

    // small authenticated reads, the three clients in turns
    const target = `/rest/v1/profiles?id=eq.${id}&select=*`;
    const small = be.url + target;
    const lean = keptAlive(be.url, target, { apikey: be.anonKey, Authorization: `Bearer ${token}` });
    // both planned once per connection: the gateway's statements are prepared
    const prepare = `prepare reglages as ${SETTINGS};\nprepare lecture as ${rows('select * from public.profiles where id = $1')};\n`;
    const smallSql = transaction(true, `execute reglages(${settingsOf({ claims, method: 'GET', path: '/rest/v1/profiles' }).join(', ')})`,
      `execute lecture('${id}')`);
    // fetch's own cost in Node: the same size of answer from a server that does nothing
    const answer = await (await fetch(small, { headers })).text();
    const idle = http.createServer((q, r) => r.writeHead(200, { 'Content-Type': 'application/json' }).end(answer));
    await new Promise((resolve) => { idle.listen(0, '127.0.0.1', () => resolve(null)); });
    const idleUrl = `http://127.0.0.1:${/** @type {net.AddressInfo} */ (idle.address()).port}/`;
    const raw = [];
    const viaFetch = [];
    const fetchAlone = [];
    const direct = [];
    const warm = 20;
    for (let round = 0; round < 5; round++) {
      for (let i = 0; i < warm + 100; i++) {
        const t = performance.now();
        const status = await lean.get();
        if (i >= warm) raw.push(performance.now() - t);
        if (status !== 200) throw new Error(`petite lecture ${status}`);
      }
      for (let i = 0; i < warm + 100; i++) {
        const t = performance.now();
        const r = await fetch(small, { headers });
        await r.text();
        if (i >= warm) viaFetch.push(performance.now() - t);
      }
      for (let i = 0; i < warm + 100; i++) {
        const t = performance.now();
        await (await fetch(idleUrl)).text();
        if (i >= warm) fetchAlone.push(performance.now() - t);
      }
      // a new psql connection each round: its first transactions warm it up
      direct.push(...(await psqlTimes(be.databaseUrl, smallSql.repeat(warm + 100), prepare)).slice(warm));
    }
    lean.close();
    idle.close();
    const gwSmall = print('passerelle : petite lecture authentifiée', raw);
    const gwFetch = print('passerelle : la même, par fetch', viaFetch);
    print('fetch seul, vers un serveur qui ne fait rien', fetchAlone);
    const pSmall = print('psql : la même petite lecture (même transaction)', direct);
    const n = 800;
    const t0 = performance.now();
    let next = 0;
    await Promise.all(Array.from({ length: 8 }, async () => {
      while (next++ < n) await (await fetch(small, { headers })).text();
    }));
    const perSecond = n / ((performance.now() - t0) / 1000);
    note(`petites lectures : ${Math.round(1000 / gwSmall)}/s une à la fois, ${Math.round(perSecond)}/s avec 8 en vol par fetch ; psql ${Math.round(1000 / pSmall)}/s`);
    note(`rapport passerelle / psql ${(gwSmall / pSmall).toFixed(2)} (par fetch ${(gwFetch / pSmall).toFixed(2)}) ; charge ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  } finally {
    await be.stop();
  }
}
