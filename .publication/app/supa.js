// Backend client: the sign-in session, its tokens, and the few authentication and
// REST calls the application makes, over the page's own Fetch. No client library:
// the page has no dependency and must work offline.

import { SUPABASE } from './config.js';
import { toast } from './util.js';

/**
 * @typedef {object} Session
 * @property {string} access_token
 * @property {string} refresh_token
 * @property {number} expire_le milliseconds since the epoch, computed on this machine
 * @property {{ id?: string, email?: string } | null} user
 */

/**
 * A failed call: the backend's own message, with the status and the decoded body.
 * @typedef {Error & { statut?: number, details?: any }} ErreurAppel
 */

export const CLE_SESSION = 'kavelo.session';
export const HORS_LIGNE = 'hors ligne : aucune clé Supabase renseignée';
/** A token is renewed this long before it ends, so no request leaves with a dying one. */
export const MARGE_MS = 120000;
const DUREE_PAR_DEFAUT = 3600;
export const LIEN_REFUSE = 'Lien de connexion invalide ou expiré : demande un nouveau code.';
/**
 * Said once when the session cannot be renewed: its refresh token was spent on another
 * device, or a sign-out elsewhere revoked it. Nothing on this machine is touched.
 */
/** A renewal that got no answer: the session stays, the request waits for the network. */
export const RENOUVELLEMENT_REPORTE = 'Pas de réseau : la session sera renouvelée au retour de la connexion.';
export const SESSION_FINIE = 'Ta session a pris fin : reconnecte-toi depuis ton profil pour reprendre la sauvegarde. Tes données restent sur cet appareil.';

/** Emits "auth" each time the session is set or cleared. */
export const bus = new EventTarget();

/* ---------- the session record ---------- */

/** @returns {Storage | null} */
function stockage() {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null; // storage refused: the session lives in memory only
  }
}

/** @param {any} v @returns {Session | null} */
function sessionLisible(v) {
  if (!v || typeof v !== 'object' || typeof v.access_token !== 'string' || !v.access_token) return null;
  return {
    access_token: v.access_token,
    refresh_token: typeof v.refresh_token === 'string' ? v.refresh_token : '',
    expire_le: Number.isFinite(v.expire_le) ? v.expire_le : 0,
    user: v.user && typeof v.user === 'object' ? v.user : null,
  };
}

/** @returns {Session | null} */
function lireSession() {
  try {
    const t = stockage()?.getItem(CLE_SESSION);
    return t ? sessionLisible(JSON.parse(t)) : null;
  } catch {
    return null;
  }
}

/** @type {Session | null} */
export let session = lireSession();

function ecrireSession() {
  const s = stockage();
  if (!s) return;
  try {
    if (session) s.setItem(CLE_SESSION, JSON.stringify(session));
    else s.removeItem(CLE_SESSION);
  } catch { /* storage full: the session still holds for this page */ }
}

/** @param {Session | null} s */
function poserSession(s) {
  session = s;
  ecrireSession();
  bus.dispatchEvent(new Event('auth'));
}

/**
 * The session built from an authentication answer.
 * @param {any} r @param {number} [maintenant]
 * @returns {Session}
 */
export function normaliser(r, maintenant = Date.now()) {
  const duree = Number(r?.expires_in) > 0 ? Number(r.expires_in) : DUREE_PAR_DEFAUT;
  return {
    access_token: r.access_token,
    refresh_token: r.refresh_token,
    expire_le: maintenant + duree * 1000,
    user: r.user && typeof r.user === 'object' ? r.user : null,
  };
}

/** Reads the stored session again, as a new page would. For tests. */
export function relireSession() {
  session = lireSession();
}

/* ---------- settings ---------- */

export const enLigne = () => !!SUPABASE.CLE_PUBLIQUE && !!SUPABASE.URL;
export const connecte = () => !!session?.access_token;
/** @returns {string | null} */
export const monId = () => session?.user?.id || null;

/* ---------- the raw call ---------- */

/**
 * The message of a failed answer: the backend's own words when it gave some.
 * @param {any} corps @param {string} texteStatut @param {number} statut
 */
export function messageErreur(corps, texteStatut, statut) {
  if (corps && typeof corps === 'object') {
    for (const k of ['msg', 'message', 'error_description', 'error']) {
      const v = corps[k];
      if (typeof v === 'string' && v.trim()) return v;
    }
  }
  return texteStatut || `HTTP ${statut}`;
}

/** @param {string} texte */
export function decoder(texte) {
  if (!texte) return null;
  try {
    return JSON.parse(texte);
  } catch {
    return texte;
  }
}

/**
 * @typedef {object} OptionsAppel
 * @property {string} [methode]
 * @property {any} [corps] a JSON value; absent means no body
 * @property {boolean} [jeton] send the user's token when there is one (default true)
 * @property {Record<string, string>} [entetes]
 * @property {boolean} [keepalive]
 * @property {string} [texte] the body as JSON text already made, in place of `corps`
 */

/**
 * @param {string} chemin the path with its query, appended to the base address
 * @param {OptionsAppel} [o]
 */
export async function appel(chemin, o = {}) {
  const { methode = 'GET', corps, texte, jeton = true, entetes = {}, keepalive = false } = o;
  if (!enLigne()) throw new Error(HORS_LIGNE);
  /** @type {Record<string, string>} */
  const h = { apikey: SUPABASE.CLE_PUBLIQUE, 'Content-Type': 'application/json', ...entetes };
  if (jeton && session?.access_token) h.Authorization = `Bearer ${session.access_token}`;
  /** @type {RequestInit} */
  const init = { method: methode, headers: h, keepalive };
  if (texte !== undefined) init.body = texte;
  else if (corps !== undefined) init.body = JSON.stringify(corps);
  const r = await fetch(SUPABASE.URL.replace(/\/+$/, '') + chemin, init);
  const valeur = decoder(await r.text());
  if (!r.ok) {
    const e = /** @type {ErreurAppel} */ (new Error(messageErreur(valeur, r.statusText, r.status)));
    e.statut = r.status;
    e.details = valeur;
    throw e;
  }
  return valeur;
}

/* ---------- authentication ---------- */

/**
 * Where the e-mailed sign-in link leads back to: this page, without its query or
 * fragment. The backend checks it against its allowed addresses.
 */
function adresseRetour() {
  if (typeof location === 'undefined' || !/^https?:$/.test(location.protocol || '')) return '';
  return location.origin + location.pathname;
}

/** @param {string} email @param {string} [invitation] */
export function envoyerCode(email, invitation) {
  const retour = adresseRetour();
  return appel(`/auth/v1/otp${retour ? `?redirect_to=${encodeURIComponent(retour)}` : ''}`, {
    methode: 'POST',
    jeton: false,
    corps: { email, create_user: true, data: { invite: String(invitation ?? '').trim() } },
  });
}

/** @param {string} email @param {string | number} code @returns {Promise<Session>} */
export async function verifierCode(email, code) {
  const r = await appel('/auth/v1/verify', {
    methode: 'POST',
    jeton: false,
    corps: { email, token: String(code).trim(), type: 'email' },
  });
  poserSession(normaliser(r));
  return session;
}

export async function monUtilisateur() {
  const u = await appel('/auth/v1/user');
  if (session && u && typeof u === 'object') {
    session.user = u;
    ecrireSession();
  }
  return u;
}

export async function deconnexion() {
  try {
    if (session) await appel('/auth/v1/logout', { methode: 'POST' });
  } catch { /* the local session ends all the same */ }
  poserSession(null);
}

/** @param {string} email @param {string} password @param {string} [invitation] */
export async function inscrire(email, password, invitation) {
  const r = await appel('/auth/v1/signup', {
    methode: 'POST',
    jeton: false,
    corps: { email, password, data: { invite: String(invitation ?? '').trim() } },
  });
  if (r && typeof r === 'object' && r.access_token) poserSession(normaliser(r));
  return r;
}

/** @param {string} email @param {string} password @returns {Promise<Session>} */
export async function connexion(email, password) {
  const r = await appel('/auth/v1/token?grant_type=password', { methode: 'POST', jeton: false, corps: { email, password } });
  poserSession(normaliser(r));
  return session;
}

/** @type {Promise<string | null> | null} */
let renouvellement = null;

async function renouveler() {
  const avant = session;
  try {
    const r = await appel('/auth/v1/token?grant_type=refresh_token', {
      methode: 'POST',
      jeton: false,
      corps: { refresh_token: avant.refresh_token },
    });
    if (!r || typeof r !== 'object' || typeof r.access_token !== 'string') throw new Error('réponse sans jeton');
    const s = normaliser(r);
    // A refresh answer may omit the user: keep the one we know.
    if (!s.user) s.user = avant.user;
    poserSession(s);
    return s.access_token;
  } catch (e) {
    // No answer, or the backend down: the session is not refused, only not renewed
    // yet. A device offline for weeks keeps it and renews it once back.
    if (horsReseau(e)) return null;
    // Signed out while it ran: nothing more to clear, nothing to announce twice.
    if (session === avant) {
      poserSession(null);
      toast(SESSION_FINIE);
    }
    return null;
  }
}

/**
 * The access token to send, renewed when it ends within two minutes. Requests started
 * together share one renewal: a refresh token serves once, so a second renewal with
 * the same token would be refused and sign the person out for nothing.
 * @returns {Promise<string | null>}
 */
export function jetonValide() {
  if (!session) return Promise.resolve(null);
  if (Date.now() < session.expire_le - MARGE_MS) return Promise.resolve(session.access_token);
  if (!renouvellement) renouvellement = renouveler().finally(() => { renouvellement = null; });
  return renouvellement;
}

/* ---------- data ---------- */

/**
 * Renews the token when it ends soon. A session that could not be renewed has just
 * been closed: the request it was for does not leave at all, since without the
 * person's token it could only be refused, and would be sent again at every change.
 * Without any session the request goes with the key alone (an invitation check).
 */
async function pretAEnvoyer() {
  const avait = session !== null;
  if (avait && !(await jetonValide())) throw new Error(session ? RENOUVELLEMENT_REPORTE : SESSION_FINIE);
}

/**
 * Whether a failed call had no answer from the backend itself (no network, the backend
 * or its proxy down): nothing was refused.
 * @param {unknown} e
 */
export function horsReseau(e) {
  const statut = /** @type {ErreurAppel} */ (e)?.statut;
  return typeof statut !== 'number' || statut === 502 || statut === 503 || statut === 504;
}

/** @param {string} table @param {string} [requete] */
export async function lire(table, requete = '') {
  await pretAEnvoyer();
  return appel(`/rest/v1/${table}${requete ? `?${requete}` : ''}`);
}

/**
 * Inserts, or upserts on `surConflit`. The rows may come as their JSON text already
 * made, so that a large record is not turned into text twice. With `minimal` the
 * backend answers nothing (null): no written row travels back when it is not read.
 * @param {string} table @param {object | object[] | string} lignes
 * @param {{ surConflit?: string, keepalive?: boolean, minimal?: boolean }} [o]
 */
export async function ecrire(table, lignes, o = {}) {
  await pretAEnvoyer();
  const { surConflit, keepalive = false, minimal = false } = o;
  const retour = minimal ? 'return=minimal' : 'return=representation';
  return appel(`/rest/v1/${table}${surConflit ? `?on_conflict=${encodeURIComponent(surConflit)}` : ''}`, {
    methode: 'POST',
    ...(typeof lignes === 'string' ? { texte: lignes } : { corps: lignes }),
    keepalive,
    entetes: { Prefer: surConflit ? `resolution=merge-duplicates,${retour}` : retour },
  });
}

/** @param {string} table @param {string} requete @param {object} champs */
export async function modifier(table, requete, champs) {
  await pretAEnvoyer();
  return appel(`/rest/v1/${table}?${requete}`, { methode: 'PATCH', corps: champs, entetes: { Prefer: 'return=representation' } });
}

/** @param {string} nom @param {object} [args] @param {{ keepalive?: boolean }} [o] */
export async function rpc(nom, args = {}, o = {}) {
  await pretAEnvoyer();
  return appel(`/rest/v1/rpc/${nom}`, { methode: 'POST', corps: args, keepalive: o.keepalive });
}

/* ---------- account ---------- */

/** @param {string} code @returns {Promise<boolean>} */
export const codeValide = (code) => rpc('invitation_valide', { code_saisi: code });

/** @param {any} r */
const premiere = (r) => (Array.isArray(r) && r.length ? r[0] : null);

export async function creerInvitation() {
  return premiere(await ecrire('invites', { created_by: monId() }));
}

/** @returns {Promise<{ code: string, used_by: string | null, used_at: string | null, expires_at: string }[]>} */
export const mesInvitations = () => lire('invites', 'select=code,used_by,used_at,expires_at&order=expires_at.desc');

export async function monProfil() {
  const id = monId();
  if (!id) return null;
  return premiere(await lire('profiles', `id=eq.${encodeURIComponent(id)}&select=*`));
}

/** @param {object} champs */
export async function majProfil(champs) {
  const id = monId();
  if (!id) return null;
  return premiere(await modifier('profiles', `id=eq.${encodeURIComponent(id)}`, champs));
}

/** @returns {Promise<{ ok: boolean, raison?: string }>} */
export async function verifierRaccordement() {
  if (!SUPABASE.URL) return { ok: false, raison: 'URL du projet absente de config' };
  if (!SUPABASE.CLE_PUBLIQUE) return { ok: false, raison: 'Clé anon absente de config' };
  try {
    await appel('/rest/v1/profiles?select=id&limit=1', { jeton: false });
    return { ok: true };
  } catch (e) {
    const err = /** @type {ErreurAppel} */ (e);
    return { ok: false, raison: `${err.statut ?? ''} ${err.message ?? ''}`.trim() };
  }
}

/** The address without its fragment, in place of the current entry. */
const oterFragment = () => history.replaceState(history.state, '', location.pathname + location.search);

/**
 * Collects the tokens that a sign-in link leaves in the address fragment. A refused
 * link (spent, expired, unknown) comes back with an error there instead: the person
 * is told, and the fragment goes so that a reload does not say it again.
 * @returns {boolean} whether a session was taken from it
 */
export function ramasserRetourLien() {
  if (!enLigne()) return false;
  const h = location.hash || '';
  if (!h.includes('access_token')) {
    if (h.includes('error_description') && new URLSearchParams(h.replace(/^#/, '')).get('error_description')) {
      oterFragment();
      toast(LIEN_REFUSE);
    }
    return false;
  }
  const p = new URLSearchParams(h.replace(/^#/, ''));
  const access = p.get('access_token');
  const refresh = p.get('refresh_token');
  if (!access || !refresh) return false;
  poserSession(normaliser({ access_token: access, refresh_token: refresh, expires_in: p.get('expires_in') }));
  oterFragment();
  monUtilisateur().catch(() => {});
  return true;
}
