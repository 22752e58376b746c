// French text as people type it: case, accents and ligatures folded, words cut at
// anything that is not a letter or a digit, a query read into words (each a word
// beginning) and quoted phrases, and the excerpt of a found item with its words
// marked. Pure functions: the index, the dialog and Node's tests share them.

import { esc } from '../util.js';

/** A word of the text: letters and digits, with the accents written as separate marks. */
const MOT = /[\p{L}\p{N}\p{M}]+/gu;
const MARQUES = /\p{M}+/gu;
const LIGATURES = /** @type {Record<string, string>} */ ({ œ: 'oe', æ: 'ae', ß: 'ss', ﬁ: 'fi', ﬂ: 'fl' });

/**
 * Lower case, without accents, ligatures spelled out: "École" → "ecole", "Œuvre" → "oeuvre".
 * @param {string} s
 */
export function plier(s) {
  return String(s).toLowerCase().normalize('NFD').replace(MARQUES, '').replace(/[œæßﬁﬂ]/g, (c) => LIGATURES[c]);
}

/**
 * The words of a text, as written (the index folds them itself).
 * @param {string} s @returns {string[]}
 */
export const decouper = (s) => String(s).match(MOT) || [];

/**
 * The words of a text, folded: what a phrase is compared with.
 * @param {string} s @returns {string[]}
 */
export const motsPlies = (s) => decouper(s).map(plier).filter(Boolean);

/**
 * A word the index keeps: a single letter ("l", "d" of "l’école", "d’abord") would
 * stand in nearly every item for nothing.
 * @param {string} mot as written @returns {string | null}
 */
export function terme(mot) {
  const p = plier(mot);
  return p.length > 1 ? p : null;
}

/**
 * @typedef {object} Phrase
 * @property {string[]} mots folded, in order
 * @property {boolean} ouverte its closing quote is not typed yet: its last word is still a beginning
 */
/**
 * What the person asked for: words that must each begin a word of the item, and
 * phrases whose words must follow one another there.
 * @typedef {object} Requete
 * @property {string[]} mots folded word beginnings, single letters left out
 * @property {Phrase[]} phrases
 */

const OUVRANTS = '"“«„';
const FERMANTS = /** @type {Record<string, string>} */ ({ '"': '"', '“': '”', '«': '»', '„': '“' });

/**
 * Reads what was typed: "demen ecole" is two word beginnings, « rendez-vous chez » or
 * "rendez-vous chez" a phrase. A quote not closed yet is a phrase being typed.
 * @param {string} saisie @returns {Requete}
 */
export function lireRequete(saisie) {
  const s = String(saisie ?? '');
  /** @type {string[]} */
  const mots = [];
  /** @type {Phrase[]} */
  const phrases = [];
  const libres = (/** @type {string} */ t) => {
    for (const m of decouper(t)) {
      const p = terme(m);
      if (p && !mots.includes(p)) mots.push(p);
    }
  };
  let i = 0;
  while (i < s.length) {
    let j = i;
    while (j < s.length && !OUVRANTS.includes(s[j])) j++;
    libres(s.slice(i, j));
    if (j >= s.length) break;
    const fin = s.indexOf(FERMANTS[s[j]], j + 1);
    const dedans = s.slice(j + 1, fin < 0 ? s.length : fin);
    const ms = motsPlies(dedans);
    if (ms.length) phrases.push({ mots: ms, ouverte: fin < 0 && !/[^\p{L}\p{N}\p{M}]$/u.test(dedans) });
    i = fin < 0 ? s.length : fin + 1;
  }
  return { mots, phrases };
}

/** Whether a query asks for anything the index can look up. @param {Requete} r */
export const requeteVide = (r) => !r.mots.length && !r.phrases.some((p) => p.mots.some((m) => m.length > 1));

/**
 * Whether an item's words hold the phrase: its words one after another, the last a
 * beginning while the phrase is being typed. @param {string[]} mots the item's, folded
 * @param {Phrase} ph @returns {number} where it starts, or -1
 */
export function trouverPhrase(mots, ph) {
  const n = ph.mots.length;
  const dernier = n - 1;
  for (let i = 0; i + n <= mots.length; i++) {
    let k = 0;
    while (k < n && (k === dernier && ph.ouverte ? mots[i + k].startsWith(ph.mots[k]) : mots[i + k] === ph.mots[k])) k++;
    if (k === n) return i;
  }
  return -1;
}

/**
 * The rule itself, on an item's folded words: every word asked for begins one of them,
 * every phrase is found in them. The index finds the candidates; this decides phrases.
 * @param {string[]} mots @param {Requete} r
 */
export function correspond(mots, r) {
  for (const m of r.mots) if (!mots.some((x) => x.startsWith(m))) return false;
  for (const ph of r.phrases) if (trouverPhrase(mots, ph) < 0) return false;
  return true;
}

/* ---------- rich text ---------- */

/** An element's tag, quoted attributes included: "<a href="x>y">" is one tag. */
const BALISE = /<\/?[a-zA-Z][^\s/>]*(?:[^>"']|"[^"]*"|'[^']*')*>/g;
/** Elements that start a new line of text: a word never runs over their edge. */
const BLOC = /^<\/?(?:p|div|li|ul|ol|br|h[1-6]|tr|td|th|table|blockquote|pre)\b/i;
const ENTITES = /** @type {Record<string, string>} */ ({
  amp: '&', lt: '<', gt: '>', quot: '"', apos: '\'', nbsp: '\u00a0', laquo: '«', raquo: '»', rsquo: '’', lsquo: '‘',
  hellip: '…', ndash: '–', mdash: '—', eacute: 'é', egrave: 'è', ecirc: 'ê', agrave: 'à', acirc: 'â', ccedil: 'ç',
  ocirc: 'ô', ucirc: 'û', ugrave: 'ù', icirc: 'î', iuml: 'ï', euml: 'ë', oelig: 'œ', Eacute: 'É',
});

/** @param {string} s */
function decoder(s) {
  return s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (tout, e) => {
    if (e[0] === '#') {
      const n = e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
      return n > 0 && n <= 0x10ffff && !(n >= 0xd800 && n <= 0xdfff) ? String.fromCodePoint(n) : tout;
    }
    return Object.hasOwn(ENTITES, e) ? ENTITES[e] : tout;
  });
}

/**
 * The plain text of a journal's rich text, without a document: the text between the
 * tags, a line per paragraph or list item, entities read. Only ever shown escaped.
 * @param {unknown} html @returns {string}
 */
export function texteDeHtml(html) {
  if (typeof html !== 'string' || !html) return '';
  const sans = html.replace(/<!--[\s\S]*?(?:-->|$)/g, ' ').replace(BALISE, (t) => (BLOC.test(t) ? '\n' : ''));
  return decoder(sans).replace(/[ \t\r\f\u00a0]+/g, ' ').replace(/ ?\n[\s]*/g, '\n').trim();
}

/* ---------- excerpts ---------- */

/**
 * The words of a text to mark for a query: those a word asked for begins, and those
 * of each phrase where it stands. @param {string[]} plies the text's words, folded
 * @param {Requete} r @returns {boolean[]}
 */
function aMarquer(plies, r) {
  const out = plies.map((p) => r.mots.some((m) => p.startsWith(m)));
  for (const ph of r.phrases) {
    // Every place it stands, not only the first.
    for (let de = 0; de < plies.length;) {
      const i = trouverPhrase(plies.slice(de), ph);
      if (i < 0) break;
      for (let k = 0; k < ph.mots.length; k++) out[de + i + k] = true;
      de += i + ph.mots.length;
    }
  }
  return out;
}

/**
 * A short excerpt of a text, escaped, with the words found in `<mark>`: all of it when
 * short, else the stretch around the first word found, cut at word edges.
 * @param {string} texte plain text @param {Requete} r @param {number} [largeur] characters at most, about
 * @returns {{ html: string, trouve: boolean }}
 */
export function extrait(texte, r, largeur = 160) {
  const t = String(texte ?? '').replace(/\s+/g, ' ').trim();
  /** @type {[number, number][]} */
  const spans = [];
  for (const m of t.matchAll(MOT)) spans.push([/** @type {number} */ (m.index), /** @type {number} */ (m.index) + m[0].length]);
  const marques = aMarquer(spans.map(([a, b]) => plier(t.slice(a, b))), r);
  const premier = marques.indexOf(true);
  let debut = 0;
  let fin = t.length;
  if (t.length > largeur) {
    const ancre = premier < 0 ? 0 : spans[premier][0];
    debut = Math.max(0, Math.min(ancre - Math.floor(largeur / 3), t.length - largeur));
    fin = Math.min(t.length, debut + largeur);
    // Cut between words: never half a word at either end.
    if (debut > 0) {
      const s = spans.find(([a, b]) => b > debut);
      if (s && s[0] < debut) debut = s[1];
    }
    if (fin < t.length) {
      const s = spans.find(([a, b]) => b > fin);
      if (s && s[0] < fin) fin = s[0];
    }
  }
  let html = debut > 0 ? '…' : '';
  let pos = debut;
  spans.forEach(([a, b], k) => {
    if (!marques[k] || a < debut || b > fin) return;
    html += `${esc(t.slice(pos, a))}<mark>${esc(t.slice(a, b))}</mark>`;
    pos = b;
  });
  html += esc(t.slice(pos, fin).trimEnd()) + (fin < t.length ? '…' : '');
  return { html: html.replace(/^…\s+/, '…'), trouve: premier >= 0 };
}
