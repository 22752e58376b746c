// Synchronisation through the real local backend, at 5 and 20 years of heavy use: two
// devices (two browser contexts) on one account. What travels for one edited block, how
// long the other device takes to show it (twenty edits, the largest told), what a first
// exchange costs (the record sent whole, then received whole by a new device, ten
// devices joining in turn), a device catching up after a month offline while the other
// was used heavily, and the same edits once the account has a secret phrase. Bytes are the network layer's own counts
// (bodies and headers, both ways). `node bench/run.js synchro` (KAVELO_BENCH_ANS=5,20).

import { record, pageWith, print, note, median, FRAME_MS } from './lib.js';
import { serveurEnLigne } from '../tests/e2e/en-ligne.js';
import { startBackend } from '../tests/e2e/backend.js';

/** @param {any} b @param {string} email */
async function session(b, email) {
  const s = await b.signIn(email, { invite: await b.createInvitation() });
  return { access_token: s.access_token, refresh_token: s.refresh_token, expire_le: Date.now() + 3600_000, user: s.user };
}

/**
 * Counts the bytes a page exchanges with the backend.
 * @param {import('playwright-core').Page} page @param {string} base the backend's address
 */
function compteur(page, base) {
  /** @type {Promise<[number, number]>[]} */
  let tailles = [];
  page.on('requestfinished', (r) => {
    if (!r.url().startsWith(base)) return;
    tailles.push(r.sizes().then((t) => [t.requestBodySize + t.requestHeadersSize, t.responseBodySize + t.responseHeadersSize]));
  });
  return {
    remettre() { tailles = []; },
    /** @returns {Promise<{ envoyes: number, recus: number, requetes: number }>} */
    async lire() {
      const l = await Promise.all(tailles);
      return { envoyes: l.reduce((s, x) => s + x[0], 0), recus: l.reduce((s, x) => s + x[1], 0), requetes: l.length };
    },
  };
}

/** @param {import('playwright-core').Page} page @param {any} s */
const connecter = (page, s) => page.evaluate(async (x) => {
  localStorage.setItem('kavelo.session', JSON.stringify(x));
  (await import('/app/supa.js')).relireSession();
}, s);

/** One exchange, timed in the page. @param {import('playwright-core').Page} page */
const echanger = (page) => page.evaluate(async () => {
  const t = performance.now();
  const ok = await (await import('/app/compte/echanges.js')).synchroniser();
  if (!ok) throw new Error('échange manqué');
  return performance.now() - t;
});

/** @param {number} n */
const ko = (n) => `${(n / 1024).toLocaleString('fr-FR', { maximumFractionDigits: 1 })} Ko`;

/**
 * Twenty blocks of the latest months edited on A one after the other: what each of A's
 * exchanges sends and receives, and when B's page says it changed, B exchanging as soon
 * as A's exchange has ended; then a whole exchange after one edit, started at once.
 * @param {string} quoi @param {{ page: import('playwright-core').Page }} A
 * @param {{ page: import('playwright-core').Page }} B @param {ReturnType<typeof compteur>} ca
 */
async function editions(quoi, A, B, ca) {
  const parEdition = [];
  const delais = [];
  const principal = [];
  for (let i = 0; i < 20; i++) {
    ca.remettre();
    // A block of last month (a full one: this month may have begun days ago), and B
    // waiting for the first change event that shows it.
    const id = await A.page.evaluate(async (n) => {
      const st = await import('/app/store.js');
      const u = await import('/app/util.js');
      const d = new Date();
      const mois = u.dkey(new Date(d.getFullYear(), d.getMonth() - 1, 1)).slice(0, 7);
      const l = st.db.blocks.filter((b) => b.date.startsWith(mois));
      return l[(n * 7) % l.length].id;
    }, i);
    const titre = `Modifié sur A (${quoi}, ${i})`;
    await B.page.evaluate(([id, titre]) => {
      window.__vu = new Promise((ok) => import('/app/store.js').then((st) => {
        const voir = () => {
          if (st.db.blocks.find((x) => x.id === id)?.title !== titre) return;
          st.bus.removeEventListener('change', voir);
          ok(performance.timeOrigin + performance.now());
        };
        st.bus.addEventListener('change', voir);
      }));
    }, [id, titre]);
    // The edit, then the exchange it starts (after the store's write and a short wait),
    // to its end: an exchange already under way (the one of every minute) may end
    // first without it.
    const t0 = await A.page.evaluate(async ([id, titre]) => {
      const st = await import('/app/store.js');
      const sy = await import('/app/compte/echanges.js');
      const supa = await import('/app/supa.js');
      const avant = sy.compteurs.echanges;
      const t = performance.timeOrigin + performance.now();
      st.db.blocks.find((x) => x.id === id).title = titre;
      st.changed();
      await st.enregistrer();
      const reste = () => sy.aEnvoyer(sy.lireRegistre(/** @type {string} */ (supa.monId()))).length > 0;
      while (sy.compteurs.echanges <= avant || reste()) await new Promise((r) => setTimeout(r, 5));
      return t;
    }, [id, titre]);
    await echanger(B.page);
    const t1 = await B.page.evaluate(() => window.__vu);
    delais.push(t1 - t0);
    const o = await ca.lire();
    parEdition.push(o.envoyes + o.recus);
    principal.push(await A.page.evaluate(async () => {
      const st = await import('/app/store.js');
      st.db.blocks[0].title += '·';
      st.changed();
      await st.enregistrer();
      const t = performance.now();
      await (await import('/app/compte/echanges.js')).synchroniser();
      return performance.now() - t;
    }));
    await echanger(B.page);
  }
  note(`${quoi} : un bloc d'un mois plein modifié → ${ko(median(parEdition))} échangés par A (envoyés et reçus, médiane de ${parEdition.length}), ${ko(Math.max(...parEdition))} au plus (but < 64 Ko ; ≤ 16 Ko)`);
  print(`${quoi} : de la modification sur A à l'évènement "change" de B (but < 2 s chacune)`, delais);
  print(`${quoi} : un échange après une modification, de bout en bout`, principal);
}

export default async function ({ browser }) {
  const ANS = (process.env.KAVELO_BENCH_ANS || '5,20').split(',').map(Number);
  const backend = await startBackend();
  const site = await serveurEnLigne(backend.url, backend.anonKey);
  try {
    for (const ans of ANS) {
      const s = await session(backend, `synchro${ans}@exemple.fr`);
      const A = await pageWith(browser, site.origin, record(ans), { memory: true });
      const B = await pageWith(browser, site.origin, { blocks: [] }, { memory: true });
      const ca = compteur(A.page, backend.url);
      const cb = compteur(B.page, backend.url);
      await connecter(A.page, s);
      await connecter(B.page, s);

      // The first exchanges: the whole record out from A, then into B.
      ca.remettre();
      const premierA = await echanger(A.page);
      const oa = await ca.lire();
      note(`${ans} ans : premier échange de A (le relevé entier part) ${(premierA / 1000).toFixed(1)} s, ${ko(oa.envoyes)} envoyés en ${oa.requetes} requêtes`);
      cb.remettre();
      const premierB = await echanger(B.page);
      const ob = await cb.lire();
      note(`${ans} ans : premier échange de B (le relevé entier arrive et se fond au sien) ${(premierB / 1000).toFixed(1)} s, ${ko(ob.recus)} reçus`);

      // Ten more devices joining the account, one after the other, each from nothing.
      const joints = [premierB];
      for (let k = 1; k < 10; k++) {
        const C = await pageWith(browser, site.origin, { blocks: [] }, { memory: true });
        await connecter(C.page, s);
        joints.push(await echanger(C.page));
        await C.context.close();
      }
      print(`${ans} ans : un appareil qui rejoint le compte, dix fois de suite (but < 5 s)`, joints);

      await editions(`${ans} ans`, A, B, ca);
      // A month offline on B while A is used heavily: twelve blocks, a journal page and
      // trackers a day, some tasks closed.
      await B.context.setOffline(true);
      await A.page.evaluate(async () => {
        const st = await import('/app/store.js');
        const u = await import('/app/util.js');
        const j0 = new Date();
        for (let d = 0; d < 30; d++) {
          const j = u.dkey(u.addDays(j0, -d));
          for (let k = 0; k < 12; k++) st.db.blocks.push({ id: `m${d}-${k}`, date: j, start: 420 + k * 60, end: 470 + k * 60, catId: 'travail', title: `Mois ${d}.${k}`, done: k % 2 === 0 });
          st.db.journal[j] = `<p>Jour ${d} : une page entière de journal, écrite pendant que l'autre appareil était hors ligne.</p>`.repeat(4);
          st.db.tlog[j] = { ...(st.db.tlog[j] || {}), eau: 6, cafe: 2 };
        }
        for (const t of st.db.tasks.filter((x) => x.status === 'todo').slice(0, 20)) Object.assign(t, { status: 'done', doneAt: new Date().toISOString() });
        st.changed();
        await st.enregistrer();
      });
      await echanger(A.page);
      await B.context.setOffline(false);
      cb.remettre();
      const rattrapage = await echanger(B.page);
      const orb = await cb.lire();
      note(`${ans} ans : B revient après un mois hors ligne → rattrapé en ${(rattrapage / 1000).toFixed(2)} s, ${ko(orb.recus)} reçus, ${ko(orb.envoyes)} envoyés, ${orb.requetes} requêtes`);
      const egaux = await Promise.all([A, B].map((d) => d.page.evaluate(async () => {
        const st = await import('/app/store.js');
        return st.db.blocks.length;
      })));
      note(`${ans} ans : blocs sur A ${egaux[0]}, sur B ${egaux[1]}${egaux[0] === egaux[1] ? ' (égaux)' : ' (DIFFÉRENTS)'}`);

      // The same edits once the account has a secret phrase: every row leaves as an envelope.
      const pose = await A.page.evaluate(async () => {
        const t = performance.now();
        await (await import('/app/compte/echanges.js')).poserPhrase('une phrase pour le banc');
        return performance.now() - t;
      });
      await B.page.evaluate(async () => { await (await import('/app/compte/echanges.js')).saisirPhrase('une phrase pour le banc'); });
      await echanger(B.page);
      note(`${ans} ans : phrase secrète posée sur A (tout chiffré à nouveau) en ${(pose / 1000).toFixed(1)} s`);
      await editions(`${ans} ans, chiffré`, A, B, ca);
      note(`(une image = ${FRAME_MS} ms)`);
      await A.context.close();
      await B.context.close();
    }
  } finally {
    await site.stop();
    await backend.stop();
  }
}
