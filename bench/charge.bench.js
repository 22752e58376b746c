// The gateway under the load of many devices, as the page drives it: each
// device reads what the others sent since its cursor, deposits a few pieces
// over the versions it merged (again at once after a conflict), reads what
// came meanwhile and notes itself in the account's devices. 10, 50 and 200
// devices, two to four per account, for a few seconds each, beside the same
// transactions sent straight to PostgreSQL through libpq by the same devices
// at the same concurrency (one connection per device, as pgbench would);
// every acknowledged write is then checked against a journal the database
// kept in each write's own transaction.
//
// Then the same small read while 2 000 connections stay open doing nothing
// and 2 000 more send a header line now and then, and the gateway's memory
// while a 200 MB chunked body is pushed at it.
//
// Loopback only, bounded in time: about two minutes. KAVELO_BACKEND=path
// measures another build of the gateway (an earlier one, say) the same way.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../tests/e2e/backend.js';
import { note, median, charge as loadavg } from './lib.js';

const ROOT = fileURLToPath(new URL('../', import.meta.url));
const CHARGE = process.env.KAVELO_CHARGE || path.join(ROOT, 'build/backend/kavelo-charge');
const LEVELS = [10, 50, 200];
const SECONDS = 6;

/** @param {string[]} args @returns {Promise<any>} the driver's figures */
function driver(args) {
  return new Promise((resolve, reject) => {
    const c = spawn(CHARGE, args);
    let out = '';
    let err = '';
    c.stdout.on('data', (d) => { out += d; });
    c.stderr.on('data', (d) => { err += d; });
    c.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`kavelo-charge (${code}) : ${err}`))));
  });
}

/** @param {number[]} xs @param {number} q */
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(q * (s.length - 1))] ?? NaN; };

/** The process that listens on that port, as ss tells it. @param {string} port */
function listener(port) {
  const out = spawnSync('ss', ['-ltnpH', `sport = :${port}`], { encoding: 'utf8' }).stdout;
  return Number(/pid=(\d+)/.exec(out)?.[1] || 0);
}
/** @param {number} pid @returns {number} resident memory in MB */
function rss(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0) / 1024;
  } catch { return 0; }
}

/**
 * A small authenticated read, one at a time on one kept-alive connection; each
 * answer waited for at most `limit` ms. @returns {Promise<number[]>} the times, NaN for no answer
 */
async function smallReads(url, headers, n, limit = 5000) {
  const u = new URL(url);
  const times = [];
  let sock = null;
  let buf = Buffer.alloc(0);
  let missed = 0;
  for (let i = 0; i < n; i++) {
    // a gateway that answers nothing any more is not waited for n times over
    if (missed >= 5) { times.push(NaN); continue; }
    const t = performance.now();
    const ok = await new Promise((resolve) => {
      const timer = setTimeout(() => { sock?.off('data', onData); sock?.destroy(); sock = null; resolve(false); }, limit);
      const done = (v) => { clearTimeout(timer); resolve(v); };
      if (!sock) {
        sock = net.connect(Number(u.port), u.hostname);
        sock.setNoDelay(true);
        sock.on('error', () => {});
        sock.on('close', () => { sock = null; });
      }
      buf = Buffer.alloc(0);
      const onData = (d) => {
        buf = Buffer.concat([buf, d]);
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const length = Number(/content-length: *(\d+)/i.exec(buf.subarray(0, end).toString('latin1'))?.[1] ?? 0);
        if (buf.length < end + 4 + length) return;
        sock?.off('data', onData);
        done(buf.subarray(9, 12).toString() === '200');
      };
      sock.on('data', onData);
      sock.write(`GET ${u.pathname}${u.search} HTTP/1.1\r\nHost: ${u.host}\r\n${Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('')}\r\n`);
    });
    times.push(ok ? performance.now() - t : NaN);
    missed = ok ? 0 : missed + 1;
  }
  sock?.destroy();
  return times;
}

/** @param {string} what @param {number[]} times */
function printReads(what, times) {
  const got = times.filter((t) => !Number.isNaN(t));
  note(`${what} : ${got.length}/${times.length} réponses, médiane ${median(got).toFixed(2)} ms, p99 ${quantile(got, 0.99).toFixed(2)} ms`);
}

/** `n` connections to the gateway, opened a few at a time; answers them. */
async function connections(port, n) {
  const out = [];
  for (let i = 0; i < n; i += 100) {
    await Promise.all(Array.from({ length: Math.min(100, n - i) }, () => new Promise((resolve) => {
      // a connection the kernel does not take (its queue full) is not waited for
      const timer = setTimeout(() => resolve(null), 3000);
      const s = net.connect(port, '127.0.0.1', () => { clearTimeout(timer); resolve(null); });
      s.on('error', () => { clearTimeout(timer); resolve(null); });
      out.push(s);
    })));
  }
  return out;
}

export default async function () {
  process.env.KAVELO_PG_MAX_CONNECTIONS ||= '300';
  const be = await startBackend();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'kavelo-charge-'));
  try {
    const port = new URL(be.url).port;
    const tokens = [];
    for (let i = 0; i < 50; i++) tokens.push((await be.signIn(`charge-${i}@kavelo.local`, { invite: await be.createInvitation() })).access_token);
    note(`passerelle ${process.env.KAVELO_BACKEND || 'de ce dépôt'} ; ${os.cpus().length} cœurs ; charge ${loadavg()}`);
    note('appareils | échanges/s passerelle | libpq | rapport | p99 passerelle | p99 libpq | conflits | 40P01 (passerelle/libpq) | échecs | écritures acquittées vérifiées | le moins d’échanges d’un appareil (passerelle/libpq)');
    let run = 0;
    for (const devices of LEVELS) {
      const accounts = Math.min(50, Math.ceil(devices / 2));
      const file = path.join(dir, `jetons-${accounts}`);
      writeFileSync(file, tokens.slice(0, accounts).join('\n'));
      const common = ['--db', be.databaseUrl, '--tokens', file, '--devices', String(devices), '--seconds', String(SECONDS), '--warmup', '1'];
      const figures = { http: [], pg: [] };
      // two rounds, each side first once, so that a busy moment weighs on both
      for (const order of [['http', 'pg'], ['pg', 'http']]) {
        for (const mode of order) {
          const args = [...common, '--mode', mode, '--tag', `r${run++}`];
          if (mode === 'http') args.push('--port', port, '--anon', be.anonKey);
          figures[mode].push(await driver(args));
        }
      }
      const sum = (/** @type {any[]} */ fs, /** @type {string} */ k) => fs.reduce((a, f) => a + f[k], 0);
      const rate = (/** @type {any[]} */ fs) => sum(fs, 'exchanges') / sum(fs, 'seconds');
      const p99 = (/** @type {any[]} */ fs) => Math.max(...fs.map((f) => f.p99_ms));
      const all = [...figures.http, ...figures.pg];
      const verified = `${sum(all, 'found')}/${sum(all, 'acknowledged')}${sum(all, 'half_applied') ? `, ${sum(all, 'half_applied')} en partie` : ''}${sum(all, 'rows_off') ? `, ${sum(all, 'rows_off')} lignes autres` : ''}`;
      note(`${String(devices).padStart(9)} | ${rate(figures.http).toFixed(0).padStart(21)} | ${rate(figures.pg).toFixed(0).padStart(5)} | ${(rate(figures.http) / rate(figures.pg)).toFixed(2).padStart(7)} | ${p99(figures.http).toFixed(1).padStart(11)} ms | ${p99(figures.pg).toFixed(1).padStart(6)} ms | ${String(sum(all, 'conflicts')).padStart(8)} | ${`${sum(figures.http, 'deadlocks')}/${sum(figures.pg, 'deadlocks')}`.padStart(5)} | ${String(sum(figures.http, 'failures')).padStart(6)} | ${verified} | ${Math.min(...figures.http.map((f) => f.least))}/${Math.min(...figures.pg.map((f) => f.least))}`);
      for (const f of figures.http) if (f.refusals.length || f.problem) note(`  passerelle : ${[...f.refusals, f.problem].filter(Boolean).join(' ; ')}`);
      note(`  charge ${loadavg()}`);
    }

    // one small read at a time, alone, then with 4 000 connections that send nothing useful
    const s = await be.signIn('charge-lecteur@kavelo.local', { invite: await be.createInvitation() });
    const read = `${be.url}/rest/v1/profiles?id=eq.${s.user.id}&select=id`;
    const headers = { apikey: be.anonKey, Authorization: `Bearer ${s.access_token}` };
    printReads('petite lecture seule', await smallReads(read, headers, 200));
    const idle = await connections(Number(port), 2000);
    const trickling = await connections(Number(port), 2000);
    for (const t of trickling) t.write('GET /rest/v1/profiles HTTP/1.1\r\n');
    let line = 0;
    const drip = setInterval(() => { for (const t of trickling) t.write(`X-Goutte-${line}: 1\r\n`); line += 1; }, 1000);
    try {
      printReads('la même, avec 2 000 connexions muettes et 2 000 qui envoient une ligne par seconde', await smallReads(read, headers, 200));
    } finally {
      clearInterval(drip);
      const closed = [...idle, ...trickling].filter((c) => c.destroyed || c.readyState !== 'open').length;
      note(`  ${closed} de ces 4 000 connexions déjà fermées par la passerelle à la fin`);
      for (const c of [...idle, ...trickling]) c.destroy();
    }

    // memory while a 200 MB chunked body arrives, with a signed-in token
    const pid = listener(port);
    const before = rss(pid);
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, rss(pid)); }, 10);
    const answer = await new Promise((resolve) => {
      const c = net.connect(Number(port), '127.0.0.1');
      let got = '';
      c.on('data', (d) => { got += d; });
      c.on('error', () => resolve(got || 'connexion coupée'));
      c.on('close', () => resolve(got || 'connexion fermée'));
      c.write(`POST /rest/v1/rpc/pieces_deposer HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: ${be.anonKey}\r\nAuthorization: Bearer ${s.access_token}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n`);
      const chunk = Buffer.alloc(1 << 16, 'a');
      const frame = Buffer.concat([Buffer.from(`${chunk.length.toString(16)}\r\n`), chunk, Buffer.from('\r\n')]);
      let sent = 0;
      const push = () => {
        while (sent < 200 * (1 << 20) && !c.destroyed && !got) {
          sent += chunk.length;
          if (!c.write(frame)) return c.once('drain', push);
        }
        if (!c.destroyed && !got) c.end('0\r\n\r\n');
      };
      push();
    });
    clearInterval(sampler);
    await new Promise((r) => setTimeout(r, 200));
    note(`corps de 200 Mo par morceaux : « ${String(answer).split('\r\n')[0]} » ; mémoire de la passerelle ${before.toFixed(0)} Mo avant, ${peak.toFixed(0)} Mo au plus haut, ${rss(pid).toFixed(0)} Mo après`);
    note(`charge ${loadavg()}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
    await be.stop();
  }
}
