// The local profile: a name, a photo reduced before it is stored, a birth date shown
// as an age. An identity set on this machine, not an account: no password, nothing
// to check it against.

import { esc, toast } from './util.js';
import * as store from './store.js';

/** Side of the stored square avatar, in pixels. */
export const COTE = 256;
/** Largest stored data URL, in characters: the whole record shares one storage quota. */
export const POIDS_MAX = 180000;
export const QUALITES_WEBP = [0.85, 0.7, 0.55, 0.4];
export const QUALITE_JPEG = 0.8;

/** @param {string | null | undefined} nom */
export function initiales(nom) {
  const t = String(nom ?? '').trim() || '?';
  return Array.from(t).slice(0, 2).join('').toUpperCase();
}

/**
 * The largest centred square of a picture.
 * @param {number} w @param {number} h
 * @returns {{ x: number, y: number, cote: number }}
 */
export function carreCentre(w, h) {
  const cote = Math.min(w, h);
  return { x: (w - cote) / 2, y: (h - cote) / 2, cote };
}

/**
 * Picks the encoding: WebP at falling qualities until one fits, the last one when none
 * does; JPEG when the platform answers no WebP at all.
 * @param {(type: string, qualite: number) => string} encoder canvas.toDataURL
 */
export function encoderAvatar(encoder) {
  let url = '';
  for (const q of QUALITES_WEBP) {
    url = encoder('image/webp', q);
    if (url.length <= POIDS_MAX) break;
  }
  if (!url || url.startsWith('data:image/png')) url = encoder('image/jpeg', QUALITE_JPEG);
  return url;
}

/** @param {File} fichier @returns {Promise<HTMLImageElement>} */
function decoder(fichier) {
  const url = URL.createObjectURL(fichier);
  return new Promise((resolve, reject) => {
    const img = new Image();
    const fin = () => URL.revokeObjectURL(url);
    img.onload = () => { fin(); resolve(img); };
    img.onerror = () => { fin(); reject(new Error('image illisible')); };
    img.src = url;
  });
}

/**
 * A picture file as a small square data URL.
 * @param {File} fichier
 * @returns {Promise<string>}
 */
export async function reduire(fichier) {
  const img = await decoder(fichier);
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!w || !h) throw new Error('image illisible');
  const { x, y, cote } = carreCentre(w, h);
  const c = document.createElement('canvas');
  c.width = COTE;
  c.height = COTE;
  const ctx = c.getContext('2d');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(img, x, y, cote, cote, 0, 0, COTE, COTE);
  return encoderAvatar((type, q) => c.toDataURL(type, q));
}

/** A data URL we produced ourselves, safe in a src attribute. @param {unknown} v */
const imageSure = (v) => (typeof v === 'string' && /^data:image\/(webp|jpeg|png);base64,[a-z0-9+/=]+$/i.test(v) ? v : '');

/** @param {string} avatar @param {string} nom */
const rond = (avatar, nom) => (imageSure(avatar) ? `<img src="${esc(imageSure(avatar))}" alt="">` : `<span class="ini">${esc(initiales(nom))}</span>`);

/** @type {WeakMap<Element, string>} what the badge holds, written by the function below */
const badgeEcrit = new WeakMap();

export function renderProfileBadge() {
  if (typeof document === 'undefined') return;
  const b = document.getElementById('profil');
  if (!b) return;
  const p = store.db.profile;
  const nom = String(p.username || '').trim();
  const html = rond(p.avatar, nom) + (nom ? `<span class="nom">${esc(nom)}</span>` : '');
  // Drawn again on every render: only a change is written (and repainted).
  if (badgeEcrit.get(b) === html) return;
  badgeEcrit.set(b, html);
  b.innerHTML = html;
  b.title = nom ? `${nom} · modifier le profil` : 'Créer ton profil';
  b.setAttribute('aria-label', b.title);
  b.classList.toggle('vide', !nom);
  b.classList.toggle('nomme', !!nom);
}

/** @param {number} longueur */
const infoPhoto = (longueur) => `Photo enregistrée · ${Math.round(longueur / 1024)} ko sur les 5 Mo du navigateur.`;

/**
 * The profile dialog's markup: the picture waiting to be saved (or none), the stored name.
 * @param {import('./store.js').Profile} p @param {string} enAttente @param {string} nomStocke
 */
function htmlProfil(p, enAttente, nomStocke) {
  return `<div class="dlg-h" id="pfTitre">${nomStocke ? 'Ton profil' : 'Créer ton profil'}</div>`
    + '<div class="dlg-b">'
    + '<div class="pf-haut">'
    + `<button type="button" class="pf-av" id="pfAvatar" title="Choisir une photo" aria-label="Choisir une photo">${rond(enAttente, nomStocke)}<span class="pf-band">Changer</span></button>`
    + '<div class="pf-champs">'
    + `<div class="f"><label for="pfName">Nom d'utilisateur</label><input id="pfName" type="text" placeholder="sorvel" autocomplete="off" value="${esc(nomStocke)}"></div>`
    + `<div class="f"><label for="pfNaissance">Date de naissance <small>· facultatif</small></label><input id="pfNaissance" type="date" value="${esc(p.birthdate || '')}"></div>`
    + '<div class="hint" id="pfAge"></div>'
    + `<div class="hint">Clique sur le rond pour choisir une photo. Elle est réduite à ${COTE}×${COTE} et ne quitte jamais cette machine.</div>`
    + '</div></div>'
    + '<p class="hint" id="pfInfo"></p>'
    + '<input id="pfFichier" type="file" accept="image/*" hidden>'
    + '</div>'
    + '<div class="dlg-f">'
    + (enAttente ? '<button type="button" class="btn dgr" data-a="retirer">Retirer la photo</button>' : '')
    + '<span class="spacer"></span>'
    + '<button type="button" class="btn" data-a="annuler">Annuler</button>'
    + '<button type="button" class="btn pri" data-a="enregistrer">Enregistrer</button>'
    + '</div>';
}

/**
 * What the profile dialog's parts share; `enAttente` is the picture the next save keeps.
 * @typedef {{ dlg: HTMLDialogElement, q: (s: string) => any, champNom: HTMLInputElement, champDate: HTMLInputElement, fichier: HTMLInputElement, enAttente: string }} Profil
 */

export function openProfile() {
  const p = store.db.profile;
  const enAttente = imageSure(p.avatar);
  const nomStocke = String(p.username || '').trim();
  const dlg = document.createElement('dialog');
  dlg.className = 'pfdlg';
  dlg.setAttribute('aria-labelledby', 'pfTitre');
  dlg.innerHTML = htmlProfil(p, enAttente, nomStocke);
  const q = (/** @type {string} */ s) => /** @type {any} */ (dlg.querySelector(s));
  /** @type {Profil} */
  const c = { dlg, q, champNom: q('#pfName'), champDate: q('#pfNaissance'), fichier: q('#pfFichier'), enAttente };
  peindreRond(c);
  peindreAge(c);
  ecouterProfil(c);
  dlg.addEventListener('close', () => dlg.remove());
  document.body.append(dlg);
  dlg.showModal();
  // A person already in another field keeps it (on a busy machine the timer comes late).
  const auDepart = document.activeElement;
  setTimeout(() => { if (dlg.open && document.activeElement === auDepart) c.champNom.focus(); }, 30);
  return dlg;
}

/** @param {Profil} c */
function peindreRond({ q, champNom, enAttente }) {
  q('#pfAvatar').innerHTML = `${rond(enAttente, champNom.value)}<span class="pf-band">Changer</span>`;
  q('#pfInfo').textContent = enAttente ? infoPhoto(enAttente.length) : 'Aucune photo. Les initiales serviront d\'avatar.';
}

/** @param {Profil} c */
function peindreAge({ q, champDate }) {
  const a = store.age(champDate.value);
  q('#pfAge').textContent = a === null ? '' : `${a} ans`;
}

/** @param {Profil} c */
function fermer({ dlg }) {
  if (dlg.open) dlg.close();
  dlg.remove();
}

/** @param {Profil} c */
function enregistrer(c) {
  const { champNom, champDate } = c;
  const nom = champNom.value.trim();
  if (!nom) {
    toast('Il faut au moins un nom');
    return;
  }
  // Merged, not replaced: the declared presence lives in the same record.
  const prof = store.db.profile;
  prof.username = nom;
  prof.avatar = c.enAttente;
  prof.birthdate = /** @type {any} */ (champDate.value || '');
  prof.createdAt ||= new Date().toISOString();
  try {
    store.changed();
  } catch {
    prof.avatar = '';
    try {
      store.changed();
      toast('Photo trop lourde pour le stockage · nom conservé');
    } catch { /* the store has already said that nothing could be written */ }
  }
  fermer(c);
}

/** The dialog's clicks, keys and fields. @param {Profil} c */
function ecouterProfil(c) {
  const { dlg, champNom, champDate, fichier } = c;
  dlg.addEventListener('click', (e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    if (t.closest('#pfAvatar')) {
      fichier.click();
      return;
    }
    const a = /** @type {HTMLElement | null} */ (t.closest('[data-a]'))?.dataset.a;
    if (a === 'annuler') fermer(c);
    else if (a === 'enregistrer') enregistrer(c);
    else if (a === 'retirer') {
      c.enAttente = '';
      peindreRond(c);
    }
  });
  dlg.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    const t = e.target;
    if (t instanceof HTMLButtonElement) return;
    e.preventDefault();
    enregistrer(c);
  });
  champDate.addEventListener('input', () => peindreAge(c));
  champNom.addEventListener('input', () => { if (!c.enAttente) peindreRond(c); });
  fichier.addEventListener('change', async () => {
    const f = fichier.files?.[0];
    fichier.value = '';
    if (!f) return;
    if (!String(f.type || '').startsWith('image/')) {
      toast('Ce fichier n\'est pas une image');
      return;
    }
    try {
      c.enAttente = await reduire(f);
      peindreRond(c);
    } catch {
      toast('Image illisible');
    }
  });
}
