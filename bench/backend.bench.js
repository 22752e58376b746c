// The local backend: the 5-year snapshot upserted and read back through the
// gateway, and small authenticated reads per second, each beside the same
// statements sent straight to the same database through psql.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startBackend } from '../tests/e2e/backend.js';
import { record, taille, print, note, median } from './lib.js';

/**
 * Runs a psql script with \timing and answers the time of every statement.
 * @param {string} url @param {string} script
 */
async function psqlTimes(url, script) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'kavelo-bench-'));
  const file = path.join(dir, 'b.sql');
  writeFileSync(file, `\\timing on\n${script}`);
  // not spawnSync: the event loop must keep seeing the gateway's connections
  const out = await new Promise((resolve, reject) => {
    const c = spawn('psql', ['-X', '-q', '-o', '/dev/null', '-v', 'ON_ERROR_STOP=1', url, '-f', file]);
    let text = '';
    let err = '';
    c.stdout.on('data', (d) => { text += d; });
    c.stderr.on('data', (d) => { err += d; });
    c.on('exit', (code) => (code === 0 ? resolve(text) : reject(new Error(err))));
  });
  rmSync(dir, { recursive: true, force: true });
  return [...out.matchAll(/Time: ([\d.]+) ms/g)].map((m) => Number(m[1]));
}

/** A transaction as the gateway runs it: the role and the claims, then `stmt`. */
const asUser = (claims, stmt) =>
  `begin;\nselect set_config('role', 'authenticated', true), set_config('request.jwt.claims', '${claims.replace(/'/g, "''")}', true);\n${stmt};\ncommit;\n`;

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
      const rows = await g.json();
      read.push(performance.now() - t);
      if (rows[0].data.blocks.length !== rec.blocks.length) throw new Error('snapshot read back differs');
    }
    const gwUp = print('passerelle : upsert du snapshot de 5 ans (aller-retour)', up);
    const gwRead = print('passerelle : relecture du snapshot de 5 ans', read);

    // the same statements through psql (with their transaction and claims)
    const claims = JSON.stringify({ sub: id, role: 'authenticated' });
    const lit = JSON.stringify(rec).replace(/'/g, "''");
    const upsertSql = `insert into public.snapshots (user_id, data, version, appareil, updated_at) values ('${id}', '${lit}', 2, 'navigateur', now()) on conflict (user_id) do update set data = excluded.data, version = excluded.version, appareil = excluded.appareil, updated_at = excluded.updated_at returning *`;
    const readSql = `select coalesce(json_agg(_w), '[]')::text from (select * from public.snapshots where user_id = '${id}') _w`;
    const per = (times) => {
      // four statements per transaction: begin, claims, the statement, commit
      const out = [];
      for (let i = 0; i + 3 < times.length; i += 4) out.push(times[i] + times[i + 1] + times[i + 2] + times[i + 3]);
      return out;
    };
    const pUp = print('psql : le même upsert', per(await psqlTimes(be.databaseUrl, asUser(claims, upsertSql).repeat(8))));
    const pRead = print('psql : la même relecture', per(await psqlTimes(be.databaseUrl, asUser(claims, readSql).repeat(8))));
    note(`rapport passerelle / psql : upsert ${(gwUp / pUp).toFixed(2)}, relecture ${(gwRead / pRead).toFixed(2)}`);

    // small authenticated reads: one at a time, then eight in flight
    const small = `${be.url}/rest/v1/profiles?id=eq.${id}&select=*`;
    const one = [];
    for (let i = 0; i < 300; i++) {
      const t = performance.now();
      const r = await fetch(small, { headers });
      await r.text();
      one.push(performance.now() - t);
    }
    const gwSmall = print('passerelle : petite lecture authentifiée', one);
    const n = 800;
    const t0 = performance.now();
    let next = 0;
    await Promise.all(Array.from({ length: 8 }, async () => {
      while (next++ < n) await (await fetch(small, { headers })).text();
    }));
    const perSecond = n / ((performance.now() - t0) / 1000);
    const pSmall = print('psql : la même petite lecture (transaction, rôle, lecture)',
      per(await psqlTimes(be.databaseUrl, asUser(claims, `select coalesce(json_agg(_w), '[]')::text from (select * from public.profiles where id = '${id}') _w`).repeat(300))));
    note(`petites lectures : ${Math.round(1000 / median(one))}/s une à la fois, ${Math.round(perSecond)}/s avec 8 en vol ; psql ${Math.round(1000 / pSmall)}/s ; rapport passerelle / psql ${(gwSmall / pSmall).toFixed(2)}`);
  } finally {
    await be.stop();
  }
}
