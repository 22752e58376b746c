// Pages configured for a backend: the publication step writes the backend's address and
// key into a copy of the page's folder, and the development server serves that copy.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ROOT, startServer } from './harness.js';

const run = promisify(execFile);

/**
 * The page published for a backend, served on a free port.
 * @param {string} url the backend's address @param {string} cle its public key
 */
export async function serveurEnLigne(url, cle) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavelo-en-ligne-'));
  const site = path.join(dir, 'site');
  await run(path.join(ROOT, 'tools/publish.sh'), [site], { env: { ...process.env, KAVELO_SUPABASE_URL: url, KAVELO_SUPABASE_CLE: cle } });
  const server = await startServer({ root: site });
  return {
    ...server,
    stop: async () => {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** @param {import('playwright-core').Page} page */
export const toast = (page) => page.locator('#toast').textContent();

/** The account dialog, opened from the header's profile button. @param {import('playwright-core').Page} page */
export async function ouvrirCompte(page) {
  await page.locator('#profil').click();
  const dlg = page.locator('dialog.adlg');
  await dlg.waitFor();
  return dlg;
}
