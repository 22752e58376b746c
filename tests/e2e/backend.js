// The local backend for tests: a throwaway PostgreSQL cluster with the schema,
// and kavelo-backend on a free port in front of it.
//
//   const be = await startBackend();
//   // be.url and be.anonKey go where the page's config expects them
//   const code = await be.createInvitation();    // for the first account
//   const sixDigits = await be.readCode('a@b.fr'); // the last code mailed there
//   const link = await be.readLink('a@b.fr');     // the sign-in link of that mail
//   await be.restart({ args: ['--site-url', u] }); // same port, database and key
//   await be.stopDatabase(); await be.startDatabase(); // PostgreSQL down and up
//   await be.stop();                               // everything gone
//
// Needs build/backend/kavelo-backend (make native) and PostgreSQL 15
// (make setup). As root the database server runs as the `postgres` user.

import { spawn, spawnSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const CLUSTER = path.join(ROOT, 'backend/cluster.sh');
export const BACKEND = process.env.KAVELO_BACKEND || path.join(ROOT, 'build/backend/kavelo-backend');

/**
 * Runs cluster.sh without blocking the event loop (requests may be in flight meanwhile).
 * @param {string[]} args
 * @returns {Promise<string>}
 */
function cluster(args) {
  return new Promise((resolve, reject) => {
    const c = spawn(CLUSTER, args, { env: { ...process.env, KAVELO_PG_THROWAWAY: '1' } });
    let out = '';
    c.stdout.on('data', (d) => { out += d; });
    c.stderr.on('data', (d) => { out += d; });
    c.on('error', reject);
    c.on('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error(`cluster.sh ${args[0]} : ${out}`))));
  });
}

/** @param {string} s */
const b64url = (s) => Buffer.from(s).toString('base64url');

/** A key of the given role signed with the gateway's secret (same claims as the gateway's own). */
function roleKey(secret, role) {
  const head = b64url('{"alg":"HS256","typ":"JWT"}');
  const body = b64url(JSON.stringify({ exp: 2082758400, iat: 1767225600, iss: 'supabase', ref: 'kavelo-local', role }));
  const sig = createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}

/**
 * @typedef {{
 *   url: string, anonKey: string, outbox: string, databaseUrl: string,
 *   stop: () => Promise<void>, stopDatabase: () => Promise<void>, startDatabase: () => Promise<void>,
 *   createInvitation: (o?: { expiresAt?: string }) => Promise<string>,
 *   readCode: (email: string, o?: { after?: number, timeout?: number }) => Promise<string>,
 *   readLink: (email: string, o?: { after?: number, timeout?: number }) => Promise<string>,
 *   restart: (o?: { args?: string[] }) => Promise<void>,
 *   signIn: (email: string, o?: { invite?: string }) => Promise<any>,
 *   sql: (query: string) => string,
 *   serviceKey: () => string,
 * }} Backend
 */

/**
 * Starts a throwaway cluster, applies the migrations and starts the gateway.
 * @param {{ args?: string[] }} [o] extra options for kavelo-backend
 * @returns {Promise<Backend>}
 */
export async function startBackend({ args = [] } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'kavelo-backend-'));
  chmodSync(dir, 0o755); // the database server runs as another user
  const pg = path.join(dir, 'pg');
  const outbox = path.join(dir, 'outbox');
  const secretFile = path.join(dir, 'jwt-secret');
  let child = null;
  let stopped = false;
  const cleanup = () => {
    if (child && child.exitCode === null) child.kill('SIGKILL');
    spawnSync(CLUSTER, ['stop', pg], { stdio: 'ignore' });
    rmSync(dir, { recursive: true, force: true });
  };
  process.once('exit', () => { if (!stopped) cleanup(); });
  try {
    await cluster(['init', pg]);
    await cluster(['start', pg]);
    await cluster(['migrate', pg, 'kavelo']);
  } catch (e) {
    cleanup();
    throw e;
  }
  const databaseUrl = await cluster(['url', pg, 'kavelo']);
  /**
   * Starts the gateway and waits for the address and key it prints.
   * @param {string} port @param {string[]} extra
   * @returns {Promise<{ url: string, anonKey: string }>}
   */
  const lancer = (port, extra) => new Promise((resolve, reject) => {
    child = spawn(BACKEND, ['--port', port, '--db', databaseUrl, '--jwt-secret-file', secretFile, '--outbox', outbox, ...extra],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`kavelo-backend did not start: ${err}`)), 15000);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`kavelo-backend exited (${code}): ${err}`)); });
    child.stdout.on('data', (d) => {
      out += d;
      const u = /KAVELO backend : (http:\/\/[\d.]+:\d+)/.exec(out);
      const k = /Clé anon : (\S+)/.exec(out);
      if (!u || !k) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      // the gateway's console is not read further; drain it so it never blocks
      child.stdout.resume();
      child.stderr.on('data', (e) => { if (process.env.KAVELO_BACKEND_LOG) process.stderr.write(e); });
      resolve({ url: u[1], anonKey: k[1] });
    });
  });
  /** Stops the gateway alone. */
  const arreter = () => new Promise((done) => {
    const c = child; // not the one a restart puts in its place
    if (c.exitCode !== null || c.signalCode !== null) return done();
    c.once('exit', () => done());
    c.kill('SIGTERM');
    setTimeout(() => c.kill('SIGKILL'), 3000).unref();
  });
  const { url, anonKey } = await lancer('0', args).catch((e) => { cleanup(); throw e; });
  const secret = readFileSync(secretFile, 'utf8').trim();

  /** @param {string} p @param {RequestInit} init */
  const call = async (p, init = {}) => {
    const r = await fetch(url + p, init);
    const text = await r.text();
    const body = text ? JSON.parse(text) : null;
    if (!r.ok) throw new Error(`${r.status} ${body?.msg || body?.message || text}`);
    return body;
  };

  /**
   * Waits for a mail to that address (newer than `after`, ms since the epoch) and
   * answers what `motif` captures in it.
   * @param {string} email @param {RegExp} motif @param {{ after?: number, timeout?: number }} [o]
   */
  async function lireCourrier(email, motif, { after = 0, timeout = 10000 } = {}) {
    const end = Date.now() + timeout;
    const wanted = email.trim().toLowerCase();
    for (;;) {
      let files = [];
      try { files = readdirSync(outbox).sort(); } catch { /* no mail yet */ }
      for (const f of files.reverse()) {
        if (!f.endsWith(`-${wanted}.eml`) || Number(f.slice(0, 13)) < after) continue;
        const m = motif.exec(readFileSync(path.join(outbox, f), 'utf8'));
        if (m) return m[1];
      }
      if (Date.now() > end) throw new Error(`nothing like ${motif} mailed to ${email}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  /** @type {Backend} */
  const backend = {
    url,
    anonKey,
    outbox,
    databaseUrl,
    serviceKey: () => roleKey(secret, 'service_role'),
    async stop() {
      if (stopped) return;
      stopped = true;
      await arreter();
      cleanup();
    },
    /** The gateway stopped and started again on the same port, database and secret, with other options. */
    async restart({ args: autres = [] } = {}) {
      await arreter();
      await lancer(new URL(url).port, autres);
    },
    async stopDatabase() { await cluster(['stop', pg]); },
    async startDatabase() { await cluster(['start', pg]); },
    /** An invitation made with the service role, as an administrator makes the first one. */
    async createInvitation({ expiresAt } = {}) {
      const key = roleKey(secret, 'service_role');
      const rows = await call('/rest/v1/invites', {
        method: 'POST',
        headers: { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/json', Prefer: 'return=representation' },
        body: JSON.stringify(expiresAt ? { expires_at: expiresAt } : {}),
      });
      return rows[0].code;
    },
    /** Waits for a mail to that address (newer than `after`, ms since the epoch) and answers its code. */
    readCode: (email, o) => lireCourrier(email, /Ton code KAVELO : (\d{6})/, o),
    /** The same for the sign-in link the mail carries. */
    readLink: (email, o) => lireCourrier(email, /(http:\/\/\S+\/auth\/v1\/verify\?\S+)/, o),
    /** Signs in through the e-mail code (creating the account with `invite` when new); answers the session answer. */
    async signIn(email, { invite = '' } = {}) {
      const headers = { apikey: anonKey, 'Content-Type': 'application/json' };
      const after = Date.now() - 1;
      await call('/auth/v1/otp', { method: 'POST', headers, body: JSON.stringify({ email, create_user: true, data: { invite } }) });
      const token = await backend.readCode(email, { after });
      return call('/auth/v1/verify', { method: 'POST', headers, body: JSON.stringify({ email, token, type: 'email' }) });
    },
    /** One SQL statement through psql as the database owner (bypasses every policy); answers its unaligned output. */
    sql(query) {
      const r = spawnSync('psql', ['-X', '-q', '-tA', '-v', 'ON_ERROR_STOP=1', databaseUrl, '-c', query], { encoding: 'utf8' });
      if (r.status !== 0) throw new Error(r.stderr);
      return r.stdout.trim();
    },
  };
  return backend;
}
