// The development server (`make serve`, `make run` without a display) beside a plain
// static server, Python's http.server, on the same files and in the same run: every
// module of the page fetched in turn (over one kept-alive connection, and over fresh
// connections), then the page opened afresh in chromium up to its first render.
// Taken in turns, A B A B, so that whatever else the machine does weighs on both.

import http from 'node:http';
import net from 'node:net';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { PUBLICATION } from '../tests/e2e/harness.js';
import { startStaticServer, print, note, median, charge } from './lib.js';

const TOURS = 9;

/** Every module of the page as a path of the site, the vendored library apart. */
function modules() {
  const app = path.join(PUBLICATION, 'app');
  return readdirSync(app, { recursive: true, encoding: 'utf8' })
    .filter((f) => f.endsWith('.js') && !f.startsWith('vendor'))
    .map((f) => `/app/${f.split(path.sep).join('/')}`)
    .sort();
}

const ENTETES = { 'accept-encoding': 'gzip, deflate, br' };

/**
 * Fetches every path in turn, each over a fresh connection, asking for compressed
 * answers as a browser does; answers the milliseconds it took.
 * @param {string} origin @param {string[]} chemins
 */
async function neuves(origin, chemins) {
  const t0 = performance.now();
  for (const c of chemins) {
    await new Promise((ok, ko) => {
      http.get(origin + c, { agent: false, headers: ENTETES }, (res) => {
        if (res.statusCode !== 200) ko(new Error(`${c}: ${res.statusCode}`));
        res.resume();
        res.on('end', ok);
      }).on('error', ko);
    });
  }
  return performance.now() - t0;
}

/**
 * Fetches every path in turn over one connection for as long as the server keeps it,
 * opening another when it ends one, as a browser does. Node's own client is not used:
 * it reads and acknowledges differently from a browser, and hid the wait that a
 * browser met on a kept-alive connection. @param {number} port @param {string[]} chemins
 */
async function uneConnexion(port, chemins) {
  const t0 = performance.now();
  /** @type {net.Socket | null} */
  let sock = null;
  let recu = Buffer.alloc(0);
  /** @type {(() => void) | null} */
  let reveil = null;
  const ouvrir = () => new Promise((ok, ko) => {
    recu = Buffer.alloc(0);
    const s = net.connect(port, '127.0.0.1', () => ok(s));
    s.on('data', (d) => { recu = Buffer.concat([recu, d]); reveil?.(); });
    s.on('close', () => { if (sock === s) sock = null; reveil?.(); });
    s.on('error', ko);
    sock = s;
  });
  for (const c of chemins) {
    if (!sock) await ouvrir();
    sock.write(`GET ${c} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: ${ENTETES['accept-encoding']}\r\n\r\n`);
    for (;;) {
      const fin = recu.indexOf('\r\n\r\n');
      const tete = fin >= 0 ? recu.subarray(0, fin).toString('latin1') : '';
      const longueur = /content-length: *(\d+)/i.exec(tete);
      if (longueur && recu.length >= fin + 4 + Number(longueur[1])) {
        if (!/^HTTP\/1\.[01] 200/.test(tete)) throw new Error(`${c}: ${tete.split('\r\n')[0]}`);
        recu = recu.subarray(fin + 4 + Number(longueur[1]));
        // HTTP/1.0, or told: the server ends the connection after this answer.
        if (/^HTTP\/1\.0|\r\nconnection: *close/i.test(tete)) {
          sock.destroy();
          sock = null;
        }
        break;
      }
      if (!sock) throw new Error(`${c}: the connection ended before the answer`);
      await new Promise((r) => { reveil = r; });
    }
  }
  sock?.destroy();
  return performance.now() - t0;
}

/**
 * The page opened in a fresh context (nothing in its cache), empty record: ms from the
 * navigation to its first render. @param {import('playwright-core').Browser} browser @param {string} origin
 */
async function ouverture(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'fr-FR', timezoneId: 'Europe/Paris', serviceWorkers: 'block' });
  await context.route('**/__reload', (r) => r.abort());
  try {
    const page = await context.newPage();
    await page.goto(origin + '/');
    await page.waitForFunction(() => performance.getEntriesByName('kavelo:rendu').length > 0);
    return await page.evaluate(() => performance.getEntriesByName('kavelo:rendu')[0].startTime);
  } finally {
    await context.close();
  }
}

export default async function ({ browser, server }) {
  const statique = await startStaticServer(PUBLICATION);
  const chemins = modules();
  const chargeAvant = charge();
  try {
    /** @type {Record<string, number[]>} */
    const t = { garde: [], neuves: [], python: [], pageServe: [], pagePython: [] };
    // Once each first: the development server compresses an answer at its first request.
    await neuves(server.origin, chemins);
    await neuves(statique.origin, chemins);
    for (let i = 0; i < TOURS; i++) {
      t.garde.push(await uneConnexion(server.port, chemins));
      t.python.push(await uneConnexion(statique.port, chemins));
      t.neuves.push(await neuves(server.origin, chemins));
    }
    for (let i = 0; i < TOURS; i++) {
      t.pageServe.push(await ouverture(browser, server.origin));
      t.pagePython.push(await ouverture(browser, statique.origin));
    }
    console.log(`${chemins.length} modules, each fetched in turn (ms for all of them)`);
    print('  kavelo-serve, one connection kept alive', t.garde);
    print('  kavelo-serve, a fresh connection for each', t.neuves);
    print('  python3 -m http.server, same files, one per answer', t.python);
    note(`kavelo-serve over one connection against python's: ${(median(t.garde) / median(t.python)).toFixed(2)}×`);
    console.log('the page opened afresh in chromium, empty record (ms from the navigation to the first render)');
    print('  through kavelo-serve', t.pageServe);
    print('  through python3 -m http.server, same files', t.pagePython);
    note(`kavelo-serve against python's: ${(median(t.pageServe) / median(t.pagePython)).toFixed(2)}×; ${TOURS} turns each, A B A B; load average ${chargeAvant} before, ${charge()} after`);
  } finally {
    await statique.stop();
  }
}
