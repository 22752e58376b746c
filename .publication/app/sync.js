// Snapshot backup: a copy of the whole record kept by the backend as one row per
// account, at most once a day and on request; the devices keep in step through
// echanges.js, piece by piece. The backend composes the copy from the pieces it already
// holds, so that nothing of the record travels for it. The record on this machine stays
// the working source. Restoring happens only on request, after a confirmation showing
// both sides and after a file export of what is about to be replaced.

import { toast, telecharger } from './util.js';
import * as store from './store.js';
import * as supa from './supa.js';
import { demarrerSynchro, composerInstantane, lireInstantane, MSG_NON_PARTI } from './compte/echanges.js';

/** After a successful send, changes schedule nothing for this long: a snapshot a day. */
export const CALME_MS = 24 * 3600000;
/** When the last snapshot went, across reloads. */
export const KEY_INSTANTANE = 'kavelo.instantane';
/** Changes within this delay give one send. */
export const REGROUPEMENT_MS = 5000;
/** Marker that the desktop host adds to its web view's user agent. */
export const MARQUE_HOTE = 'KaveloDesktop';

/**
 * @param {string} ua @param {boolean} autonome "(display-mode: standalone)" matches
 * @returns {'application' | 'PWA' | 'navigateur'}
 */
export function typeAppareil(ua, autonome) {
  const u = String(ua || '').toLowerCase();
  if (u.includes(MARQUE_HOTE.toLowerCase()) || u.includes('kavelo')) return 'application';
  return autonome ? 'PWA' : 'navigateur';
}

function autonome() {
  try {
    return typeof matchMedia === 'function' && matchMedia('(display-mode: standalone)').matches;
  } catch {
    return false;
  }
}

export const APPAREIL = typeAppareil(typeof navigator === 'undefined' ? '' : navigator.userAgent, autonome());
export const appareil = () => APPAREIL;

/** @type {number | null} */
let dernierEnvoi = (() => {
  try {
    const v = Number(globalThis.localStorage?.getItem(KEY_INSTANTANE));
    return v > 0 ? v : null;
  } catch { return null; }
})();
const auCalme = () => dernierEnvoi !== null && Date.now() - dernierEnvoi < CALME_MS;
let enAttente = false;
/** @type {Promise<unknown> | null} the background send under way */
let enCours = null;
/** @returns {Promise<unknown> | null} the background send under way, if any */
export const envoiEnCours = () => enCours;
/** @param {Promise<unknown>} p */
const suivre = (p) => {
  const fini = p.catch(() => {}).finally(() => { if (enCours === fini) enCours = null; });
  enCours = fini;
};
/** Set while a restore replaces the record. */
let restauration = false;
export const dernierEnvoiLe = () => dernierEnvoi;

/** @param {string} texte a record's JSON text → "12" (ko) */
export const tailleKo = (texte) => String(Math.round(texte.length / 1024));

const pret = () => supa.enLigne() && supa.connecte();

/** @param {unknown} e */
const messageDe = (e) => (e instanceof Error ? e.message : String(e));

/**
 * @param {{ silencieux?: boolean, keepalive?: boolean }} [o]
 * @returns {Promise<{ ok: true, taille: string } | { ok: false, raison: string }>}
 */
export async function envoyer(o = {}) {
  const { silencieux = false, keepalive = false } = o;
  if (!pret()) return { ok: false, raison: 'pas connecté' };
  // Never a record still partly read: what it has not read yet would not go out first.
  if (!(await store.complet)) return { ok: false, raison: 'une partie de l’historique n’a pas pu être lue' };
  try {
    // What this device changed goes out first (asked for by the person, an exchange
    // now; else once the exchange under way is over; a page going away has no time
    // for either); the backend then composes the snapshot from the pieces it holds (as
    // envelopes when the account is encrypted): nothing of the record travels for it,
    // so the request outlives a page going away.
    // Not asked for: this device's changes did not go out, the last send stays as it was.
    if (!(await composerInstantane(APPAREIL, { keepalive, echanger: !silencieux && !keepalive }))) return { ok: false, raison: MSG_NON_PARTI };
  } catch (e) {
    const m = messageDe(e);
    if (!silencieux) toast(`Sauvegarde impossible · ${m}`);
    return { ok: false, raison: m };
  }
  dernierEnvoi = Date.now();
  try { globalThis.localStorage?.setItem(KEY_INSTANTANE, String(dernierEnvoi)); } catch { /* a day in memory */ }
  const taille = String(Math.round(store.tailleEnregistree() / 1024));
  // Only the record's size here is known, not that of the copy the backend composed.
  if (!silencieux) toast('Sauvegardé dans la base');
  return { ok: true, taille };
}

/** The signed-in person's snapshot row, or null. */
export async function distant() {
  if (!pret()) return null;
  try {
    const rows = await supa.lire('snapshots', `user_id=eq.${encodeURIComponent(supa.monId() ?? '')}&select=*`);
    return Array.isArray(rows) && rows.length ? rows[0] : null;
  } catch {
    return null;
  }
}

/**
 * The six lines of the restore confirmation.
 * @param {{ data: any, updated_at?: string, appareil?: string }} row @param {string} local the local record's JSON text
 * @param {unknown} [donnees] the record the row holds, once read (a snapshot of pieces holds more than the record)
 */
export function texteConfirmation(row, local, donnees = row.data) {
  const quand = new Date(String(row.updated_at ?? '')).toLocaleString('fr-FR');
  return [
    'Remplacer tes données locales par la sauvegarde de la base ?',
    '',
    `  En base  : ${tailleKo(JSON.stringify(donnees))} ko · ${quand} · depuis « ${row.appareil || '?'} »`,
    `  En local : ${tailleKo(local)} ko`,
    '',
    'Un export JSON de l\'état actuel va être téléchargé d\'abord, par sécurité.',
  ].join('\n');
}

/** A snapshot whose data the store can take: a record object with its list of blocks. @param {any} d */
const lisible = (d) => !!d && typeof d === 'object' && !Array.isArray(d) && Array.isArray(d.blocks);

/** @param {number} ms */
const attendre = (ms) => new Promise((r) => setTimeout(r, ms));

/** @returns {Promise<{ ok: true } | { ok: false, raison: string }>} */
export async function recuperer() {
  const row = await distant();
  if (!row) return { ok: false, raison: 'aucune sauvegarde en base' };
  /** @type {unknown} */
  let donnees;
  try {
    donnees = await lireInstantane(row.data);
  } catch (e) {
    return { ok: false, raison: messageDe(e) };
  }
  // A row whose data is not a record would replace months of work by the defaults.
  if (!lisible(donnees)) return { ok: false, raison: 'la sauvegarde en base est illisible' };
  // The safety export holds the whole record, never the part read before the first render.
  if (!(await store.complet)) return { ok: false, raison: 'une partie de l’historique n’a pas pu être lue' };
  if (!confirm(texteConfirmation(row, JSON.stringify(store.db), donnees))) return { ok: false, raison: 'annulé' };
  telecharger(store.nomExport(), store.exportJSON());
  await store.pointDeRestauration('sauvegarde');
  await attendre(400);
  // The restored record is the backup's own content: sending it back, seconds later,
  // would only put it over a newer backup another machine made meanwhile.
  restauration = true;
  try {
    store.replaceAll(/** @type {any} */ (donnees));
  } finally {
    restauration = false;
  }
  toast('Données récupérées depuis la base');
  return { ok: true };
}

/**
 * The send when the page goes to the background: the backend composes what the account
 * holds. Other requests that outlive the page share one quota: when ours is refused, it
 * goes again as a plain request.
 */
async function envoyerEnPartant() {
  const r = await envoyer({ silencieux: true, keepalive: true });
  if (!r.ok && pret()) await envoyer({ silencieux: true });
}

let installe = false;

export function demarrerSauvegarde() {
  if (installe) return;
  installe = true;
  demarrerSynchro(APPAREIL);
  store.bus.addEventListener('change', () => {
    if (restauration || enAttente || !pret() || auCalme()) return;
    enAttente = true;
    setTimeout(() => {
      enAttente = false;
      suivre(envoyer({ silencieux: true }));
    }, REGROUPEMENT_MS);
  });
  if (typeof document === 'undefined') return;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'hidden' || !pret() || auCalme()) return;
    suivre(envoyerEnPartant());
  });
}
