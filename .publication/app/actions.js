// Block automations: what a block's pictogram launches. Either set by hand on the
// block, or deduced: an address written in its note, else a tool named by a whole word
// of its title ("Miroir" never opens "Miro"). Tools are opened through window events
// that only the shell handles, so this module knows nothing of the views.

import * as store from './store.js';
import { toast } from './util.js';
import { adresseOuvrable } from './kit/adresses.js';

/**
 * @typedef {{ kind: 'lien', lien: import('./store.js').Link, explicite: boolean }
 *   | { kind: 'url', url: string, explicite: boolean }} Action
 */

/** The first web address of a text: up to the first space or one of ) < > " '. */
export const URL_DANS_TEXTE = /https?:\/\/[^\s)<>"']+/i;

/**
 * The keys by which a title names a link: its label in lower case, and the first word
 * of a label of several words when that word has at least 4 characters.
 * @param {{ label?: string }} l
 * @returns {string[]}
 */
export function clefs(l) {
  const label = String(l.label ?? '').trim().toLowerCase();
  if (!label) return [];
  const mots = label.split(/\s+/);
  return mots.length > 1 && [...mots[0]].length >= 4 ? [label, mots[0]] : [label];
}

/** @type {Map<string, RegExp>} compiled once per key: renders resolve every block each time */
const motifs = new Map();

/**
 * What a word is made of. Kept apart from the keys' patterns: a class of every letter
 * compiled ignoring case costs about a millisecond per key, paid on the first render.
 */
const DE_MOT = /[\p{L}\p{N}\p{M}]/u;

/** @param {string} t @param {number} i @returns {string} the character (code point) ending at `i` */
function avant(t, i) {
  const c = t.charCodeAt(i - 1);
  return i >= 2 && c >= 0xdc00 && c <= 0xdfff ? t.slice(i - 2, i) : t.slice(i - 1, i);
}

/**
 * Whether `key` occurs in `title` as a whole word: ignoring case, not accents, between
 * the edges of the title or characters that belong to no word of any script (a
 * combining accent belongs to its letter).
 * @param {string} key @param {string} title
 */
export function motEntier(key, title) {
  if (!key) return false;
  let re = motifs.get(key);
  if (!re) {
    // With the `u` flag only the syntax characters (and the slash) may be escaped:
    // "\-" or "\," are refused there, and every other character is already literal.
    re = new RegExp(key.replace(/[\^$\\.*+?()[\]{}|/]/g, '\\$&'), 'giu');
    motifs.set(key, re);
  }
  const t = String(title ?? '');
  re.lastIndex = 0;
  for (let m = re.exec(t); m; m = re.exec(t)) {
    const fin = m.index + m[0].length;
    const apres = fin < t.length ? String.fromCodePoint(/** @type {number} */ (t.codePointAt(fin))) : '';
    if ((m.index === 0 || !DE_MOT.test(avant(t, m.index))) && !DE_MOT.test(apres)) return true;
    // The next try starts one character further: occurrences may overlap.
    re.lastIndex = m.index + 1;
  }
  return false;
}

/** @param {import('./store.js').Link | undefined | null} l */
const avecAdresse = (l) => !!l && typeof l.url === 'string' && l.url.trim() !== '';

/**
 * The link a title names, or null: the longest matching key wins; at equal key length
 * the shorter label ("YouTube" before "YouTube connecté"); then the first in order.
 * @param {string} title @param {import('./store.js').Link[]} links
 */
export function lienDuTitre(title, links) {
  if (!title || !title.trim()) return null;
  /** @type {import('./store.js').Link | null} */
  let best = null;
  let bestKey = 0;
  let bestLabel = 0;
  for (const l of links) {
    if (!avecAdresse(l)) continue;
    const labelLen = String(l.label ?? '').trim().length;
    for (const k of clefs(l)) {
      if (k.length < bestKey || (k.length === bestKey && labelLen >= bestLabel)) continue;
      if (!motEntier(k, title)) continue;
      best = l;
      bestKey = k.length;
      bestLabel = labelLen;
    }
  }
  return best;
}

/**
 * The resolved action of a block, or null.
 * @param {import('./store.js').Block | null | undefined} b
 * @returns {Action | null}
 */
export function actionDe(b) {
  if (!b) return null;
  const a = /** @type {any} */ (b.action);
  if (a && a.type === 'lien') {
    const l = store.db.links.find((x) => x.id === a.id);
    if (avecAdresse(l)) return { kind: 'lien', lien: l, explicite: true };
  }
  if (a && a.type === 'url' && typeof a.url === 'string' && a.url.trim()) return { kind: 'url', url: a.url.trim(), explicite: true };
  if (a && a.type === 'aucune') return null;
  const m = typeof b.note === 'string' ? URL_DANS_TEXTE.exec(b.note) : null;
  if (m) return { kind: 'url', url: m[0], explicite: false };
  const l = lienDuTitre(b.title, store.db.links);
  return l ? { kind: 'lien', lien: l, explicite: false } : null;
}

/** The pictogram drawn on the block. @param {Action | null} a */
export function iconeAction(a) {
  if (!a) return '';
  return a.kind === 'lien' ? a.lien.emoji || '🔗' : '🔗';
}

/** The pictogram's tooltip. @param {Action | null} a */
export function libelleAction(a) {
  if (!a) return '';
  return a.kind === 'lien' ? `Ouvrir ${a.lien.label}` : `Ouvrir ${[...a.url].slice(0, 48).join('')}`;
}

/**
 * Opens an address in a new tab that gets no reference to this page and no referrer.
 * Only web addresses: a "javascript:" or file address from a stored record is refused.
 * @param {string} url
 */
function nouvelOnglet(url) {
  const r = adresseOuvrable(url);
  if (!r.ok) {
    toast(r.raison);
    return;
  }
  window.open(r.href, '_blank', 'noopener,noreferrer');
}

/**
 * Performs an action: an address opens in a new tab; a tool opens in its own mode,
 * through the shell for the frame ("app") and the separate window ("fenetre").
 * @param {Action | null | undefined} a
 */
export function lancer(a) {
  if (!a) return;
  if (a.kind === 'url') {
    nouvelOnglet(a.url);
    return;
  }
  const l = a.lien;
  if (l.mode === 'app') window.dispatchEvent(new CustomEvent('kavelo:outil', { detail: { id: l.id } }));
  else if (l.mode === 'fenetre') window.dispatchEvent(new CustomEvent('kavelo:fenetre', { detail: { id: l.id } }));
  else nouvelOnglet(l.url);
}
