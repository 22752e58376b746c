// The Friends view: requests received and sent, friends and their declared status,
// the request by exact user name (which reveals nothing about other accounts), and
// one's own status, declared by hand.

import { $, esc, toast, couleurSure } from './util.js';
import * as store from './store.js';
import * as supa from './supa.js';
import { adresseWeb } from './kit/adresses.js';
import { redessiner } from './store.js';

export const ETATS = /** @type {const} */ ({
  disponible: { nom: 'Disponible', couleur: 'var(--ok)' },
  concentre: { nom: 'Concentré', couleur: 'var(--warn)' },
  absent: { nom: 'Absent', couleur: 'var(--txt-faint)' },
});

export const REPONSES = /** @type {Record<string, string>} */ ({
  envoye: 'Demande envoyée.',
  accepte: 'Vous êtes amis.',
  deja_ami: 'Vous êtes déjà amis.',
  deja_demande: 'Demande déjà envoyée, en attente de réponse.',
  inconnu: 'Aucun compte à ce nom.',
  soi_meme: 'C\'est toi.',
  non_connecte: 'Il faut être connecté.',
});

const COULEUR_DEFAUT = '#6ea8fe';
const SQL_AMIS = '003-amis.sql';

/**
 * @typedef {object} Ami
 * @property {string} id
 * @property {string} username
 * @property {string} [avatar_url]
 * @property {string} [color]
 * @property {string} [presence]
 * @property {'pending' | 'accepted'} statut
 * @property {string} demande_par
 */

/** @type {Ami[] | { erreur: string } | null} */
let liste = null;
/** @type {string | null} */
let moi = null;
let chargement = false;

// A new account, or none: the list is loaded again, and the view says so at once
// (a refused token renewal signs out in the middle of any request).
supa.bus.addEventListener('auth', () => {
  liste = null;
  redessiner();
});

/** @param {unknown} e */
const presenceLue = (e) => (typeof e === 'string' && e in ETATS ? /** @type {keyof typeof ETATS} */ (e) : 'absent');

/** @param {unknown} e */
const messageDe = (e) => (e instanceof Error ? e.message : String(e));

/**
 * The three groups of the list, each in the order received.
 * @param {Ami[]} rows @param {string | null} moiId
 */
export function repartir(rows, moiId) {
  const recues = rows.filter((r) => r.statut === 'pending' && r.demande_par !== moiId);
  const envoyees = rows.filter((r) => r.statut === 'pending' && r.demande_par === moiId);
  const amis = rows.filter((r) => r.statut === 'accepted');
  return { recues, envoyees, amis };
}

/** The text of an error that means the friends functions are missing on the backend. @param {string} m */
export const fonctionAbsente = (m) => /function.*does not exist/i.test(m) || /could not find the function/i.test(m);

async function charger() {
  if (chargement) return;
  chargement = true;
  moi = supa.monId();
  try {
    const r = await supa.rpc('mes_amis');
    // Anything but a list is shown as an error: taking it for "to be loaded" would
    // make every render ask again, without end.
    liste = Array.isArray(r) ? r : { erreur: 'réponse inattendue du serveur' };
  } catch (e) {
    liste = { erreur: messageDe(e) };
  }
  chargement = false;
  redessiner();
}

function recharger() {
  liste = null;
  charger();
}

/** @param {string} html */
const carteVide = (html) => `<div class="card"><div class="empty">${html}</div></div>`;

/** @param {Ami} r @param {'recue' | 'envoyee' | 'ami'} genre */
function ligne(r, genre) {
  const couleur = couleurSure(r.color, COULEUR_DEFAUT);
  const nom = String(r.username ?? '');
  const img = adresseWeb(r.avatar_url);
  const e = presenceLue(r.presence);
  const sous = genre === 'recue' ? 't\'a envoyé une demande' : genre === 'envoyee' ? 'demande en attente' : ETATS[e].nom;
  const actions = genre === 'recue'
    ? '<button type="button" class="btn sm pri" data-a="accepter">Accepter</button><button type="button" class="btn sm" data-a="refuser">Refuser</button>'
    : '<button type="button" class="btn sm ami-x" data-a="retirer" title="Retirer" aria-label="Retirer">×</button>';
  return `<div class="ami" data-id="${esc(r.id)}" style="--c:${esc(couleur)}">`
    + `<div class="ami-av">${img ? `<img src="${esc(img)}" alt="">` : esc((nom.slice(0, 2) || '?').toUpperCase())}</div>`
    + '<div class="ami-t">'
    + `<div class="ami-n">${esc(nom)} <i class="dot ami-dot" style="--c:${ETATS[e].couleur}" title="${ETATS[e].nom}"></i></div>`
    + `<div class="ami-s">${esc(sous)}</div>`
    + '</div>'
    + `<div class="ami-a">${actions}</div>`
    + '</div>';
}

/** @param {string} titre @param {Ami[]} rows @param {'recue' | 'envoyee' | 'ami'} genre @param {string} [vide] */
const carte = (titre, rows, genre, vide = '') => `<div class="card"><h2>${titre} <small>· ${rows.length}</small></h2>`
  + (rows.length ? rows.map((r) => ligne(r, genre)).join('') : `<div class="empty">${vide}</div>`)
  + '</div>';

function marquerStatut() {
  const e = store.db.profile.presence || 'disponible';
  for (const b of document.querySelectorAll('#monStatut [data-e]')) {
    const on = /** @type {HTMLElement} */ (b).dataset.e === e;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
}

export function renderAmis() {
  const el = $('#amisList');
  if (!el) return;
  marquerStatut();
  if (!supa.enLigne()) {
    el.innerHTML = carteVide('KAVELO tourne en mode local · aucun compte, aucun ami.<br>Les amis arrivent avec le raccordement à la base.');
    return;
  }
  if (!supa.connecte()) {
    el.innerHTML = carteVide('Il faut être connecté pour voir tes amis.<br>Clique sur ton profil en haut à droite.');
    return;
  }
  if (liste === null) {
    charger();
    el.innerHTML = carteVide('Chargement…');
    return;
  }
  if (!Array.isArray(liste)) {
    el.innerHTML = carteVide(`Impossible de charger la liste · ${esc(liste.erreur)}<br>As-tu exécuté <b>${SQL_AMIS}</b> dans Supabase ?`);
    return;
  }
  const { recues, envoyees, amis } = repartir(liste, moi);
  el.innerHTML = (recues.length ? carte('Demandes reçues', recues, 'recue') : '')
    + carte('Amis', amis, 'ami', 'Personne encore. Celui qui utilise ton code d\'invitation devient automatiquement ton ami · pour les autres, cherche-les par leur nom d\'utilisateur ci-dessus.')
    + (envoyees.length ? carte('Demandes envoyées', envoyees, 'envoyee') : '');
}

/** @param {string} nom @param {object} args @param {string} succes */
async function agir(nom, args, succes) {
  try {
    await supa.rpc(nom, args);
  } catch (e) {
    toast(messageDe(e));
    return;
  }
  toast(succes);
  recharger();
}

async function demander() {
  const champ = /** @type {HTMLInputElement} */ ($('#amiNom'));
  const nom = String(champ?.value ?? '').trim().toLowerCase();
  if (!nom) return;
  if (!supa.enLigne() || !supa.connecte()) {
    toast('Connecte-toi d\'abord');
    return;
  }
  let r;
  try {
    r = await supa.rpc('demander_ami', { nom });
  } catch (e) {
    const m = messageDe(e);
    toast(fonctionAbsente(m) ? `Exécute d'abord ${SQL_AMIS} dans Supabase` : m);
    return;
  }
  toast(REPONSES[String(r)] ?? String(r));
  if (r === 'envoye' || r === 'accepte') {
    champ.value = '';
    recharger();
  }
}

/** @param {string} e */
async function declarer(e) {
  store.db.profile.presence = /** @type {any} */ (e);
  try {
    store.changed();
  } catch { /* the store already said the record is not written */ }
  try {
    await supa.ecrire('presence', { user_id: supa.monId(), state: e, updated_at: new Date().toISOString() }, { surConflit: 'user_id' });
  } catch (err) {
    toast(messageDe(err));
  }
}

export function wireAmis() {
  $('#amiChercher')?.addEventListener('click', demander);
  $('#amiNom')?.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    demander();
  });
  $('#monStatut')?.addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const b = /** @type {HTMLElement} */ (ev.target).closest('[data-e]');
    if (!(b instanceof HTMLElement) || !(b.dataset.e in ETATS)) return;
    if (!supa.enLigne() || !supa.connecte()) return;
    declarer(b.dataset.e);
  });
  $('#amisList')?.addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const b = /** @type {HTMLElement} */ (ev.target).closest('button[data-a]');
    const row = b?.closest('.ami[data-id]');
    if (!(b instanceof HTMLElement) || !(row instanceof HTMLElement)) return;
    const autre = row.dataset.id;
    if (b.dataset.a === 'accepter') agir('repondre_ami', { autre, accepter: true }, 'Demande acceptée');
    else if (b.dataset.a === 'refuser') agir('repondre_ami', { autre, accepter: false }, 'Demande refusée');
    else if (b.dataset.a === 'retirer' && confirm('Retirer cette personne de tes amis ?')) agir('retirer_ami', { autre }, 'Retiré');
  });
}
