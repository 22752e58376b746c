// Snapshot backup through the real local backend: sending and restoring the 5-year
// record (the whole record each way), with the sizes that travel.

import { record, taille, pageWith, print, note } from './lib.js';
import { serveurEnLigne } from '../tests/e2e/en-ligne.js';
import { startBackend } from '../tests/e2e/backend.js';

/**
 * The session record the page keeps, from a sign-in over the wire on a new invitation.
 * @param {any} b the local backend @param {string} email
 */
async function session(b, email) {
  const s = await b.signIn(email, { invite: await b.createInvitation() });
  return { access_token: s.access_token, refresh_token: s.refresh_token, expire_le: Date.now() + 3600_000, user: s.user };
}

export default async function ({ browser }) {
  const backend = await startBackend();
  const site = await serveurEnLigne(backend.url, backend.anonKey);
  try {
    const rec = record(5);
    const { page, context } = await pageWith(browser, site.origin, rec, { memory: true });
    await page.evaluate(async (s) => {
      localStorage.setItem('kavelo.session', JSON.stringify(s));
      (await import('/app/supa.js')).relireSession();
    }, await session(backend, 'bench@exemple.fr'));

    const octets = await page.evaluate(async () => new TextEncoder().encode(JSON.stringify((await import('/app/store.js')).db)).length);
    note(`5 ans : ${taille(rec).toLocaleString('fr-FR')} caractères de JSON, ${octets.toLocaleString('fr-FR')} octets envoyés à chaque sauvegarde`);

    // What each backup brings back: the answer's body and headers, as the network
    // layer counted them. The page does not use the answer: every byte here is waste.
    /** @type {Promise<number>[]} */
    const recus = [];
    page.on('requestfinished', (r) => {
      if (r.method() !== 'POST' || !r.url().includes('/rest/v1/snapshots')) return;
      recus.push(r.sizes().then((t) => t.responseBodySize + t.responseHeadersSize));
    });

    const mesures = await page.evaluate(async () => {
      const sync = await import('/app/sync.js');
      const store = await import('/app/store.js');
      const envoi = [];
      const lecture = [];
      const remplacement = [];
      for (let i = 0; i < 7; i++) {
        let t = performance.now();
        const r = await sync.envoyer({ silencieux: true });
        if (!r.ok) throw new Error(r.raison);
        envoi.push(performance.now() - t);
        t = performance.now();
        const row = await sync.distant();
        lecture.push(performance.now() - t);
        if (!row) throw new Error('aucune ligne relue');
        t = performance.now();
        store.replaceAll(row.data);
        remplacement.push(performance.now() - t);
      }
      return { envoi: envoi.slice(2), lecture: lecture.slice(2), remplacement: remplacement.slice(2) };
    });
    const parEnvoi = await Promise.all(recus);
    if (!parEnvoi.length) throw new Error('aucune sauvegarde vue sur le réseau');
    note(`5 ans : ${Math.max(...parEnvoi).toLocaleString('fr-FR')} octets reçus par sauvegarde (réponse entière, ${parEnvoi.length} envois)`);
    print('envoyer : 5 ans, copie + upsert + réponse', mesures.envoi);
    print('distant : 5 ans, lecture de la ligne', mesures.lecture);
    print('récupérer : 5 ans, replaceAll de la ligne relue', mesures.remplacement);
    await context.close();
  } finally {
    await site.stop();
    await backend.stop();
  }
}
