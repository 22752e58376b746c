// A day's journal written on two devices while apart, merged as text: paragraph by
// paragraph, three ways from the last text both devices had. A paragraph added or
// changed on one side only is kept; where both changed the same paragraphs differently,
// both versions are kept one after the other, the second introduced by a short line
// saying where and when it was written. Nothing is dropped. Works on the journal's
// sanitised rich text without a DOM: its markup is the short list the sanitiser keeps,
// attributes in double quotes, text escaped. Pure.

import { esc, jourEtMois, hhmm } from '../util.js';

/** The elements that make a paragraph of their own when they stand at the top. */
const BLOCS = new Set(['p', 'div', 'ul', 'ol', 'li']);
/** Elements without an end tag. */
const VIDES = new Set(['br', 'img', 'hr', 'wbr']);
/** Paragraph counts above which the two sides are not aligned line by line (quadratic). */
const ALIGNEMENT_MAX = 4_000_000;

/**
 * The paragraphs of a rich text, in order: each block element at the top (a `p`, a
 * `div`, a list) on its own, and each run of text and inline markup between them as
 * one. Joined back, they give the text as it was. Markup that does not close where it
 * should (text not sanitised) ends in one last paragraph.
 * @param {string} html @returns {string[]}
 */
export function paragraphes(html) {
  const s = typeof html === 'string' ? html : '';
  /** @type {string[]} */
  const out = [];
  const balise = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)\b[^>]*>/g;
  let debut = 0;
  let profondeur = 0;
  let bloc = false;
  /** @param {number} fin */
  const couper = (fin) => {
    if (fin > debut && s.slice(debut, fin).trim()) out.push(s.slice(debut, fin));
    debut = fin;
  };
  for (let m = balise.exec(s); m; m = balise.exec(s)) {
    const nom = m[2].toLowerCase();
    const fermante = m[1] === '/';
    if (VIDES.has(nom)) continue;
    if (!fermante) {
      if (profondeur === 0 && BLOCS.has(nom)) {
        couper(m.index);
        bloc = true;
      }
      profondeur += 1;
      continue;
    }
    profondeur = Math.max(0, profondeur - 1);
    if (profondeur === 0 && bloc) {
      couper(m.index + m[0].length);
      bloc = false;
    }
  }
  couper(s.length);
  return out;
}

/**
 * The pairs of indices of a longest common run of two lists (equal elements in the
 * same order), leftmost first.
 * @param {string[]} a @param {string[]} b @returns {[number, number][]}
 */
function communs(a, b) {
  // Equal ends first: most texts differ in a few paragraphs only.
  let d = 0;
  while (d < a.length && d < b.length && a[d] === b[d]) d++;
  let f = 0;
  while (f < a.length - d && f < b.length - d && a[a.length - 1 - f] === b[b.length - 1 - f]) f++;
  /** @type {[number, number][]} */
  const paires = [];
  for (let i = 0; i < d; i++) paires.push([i, i]);
  const x = a.slice(d, a.length - f);
  const y = b.slice(d, b.length - f);
  if (x.length && y.length && x.length * y.length <= ALIGNEMENT_MAX) {
    const n = x.length;
    const m = y.length;
    // Lengths of the longest common runs of the suffixes.
    const l = new Uint32Array((n + 1) * (m + 1));
    for (let i = n - 1; i >= 0; i--) {
      for (let j = m - 1; j >= 0; j--) {
        l[i * (m + 1) + j] = x[i] === y[j] ? l[(i + 1) * (m + 1) + j + 1] + 1 : Math.max(l[(i + 1) * (m + 1) + j], l[i * (m + 1) + j + 1]);
      }
    }
    for (let i = 0, j = 0; i < n && j < m;) {
      if (x[i] === y[j]) { paires.push([d + i, d + j]); i++; j++; } else if (l[(i + 1) * (m + 1) + j] >= l[i * (m + 1) + j + 1]) i++; else j++;
    }
  }
  for (let i = f; i > 0; i--) paires.push([a.length - i, b.length - i]);
  return paires;
}

/**
 * What one side changed from the base, as pieces of the base replaced: `[debut, fin)`
 * of the base became `[de, a)` of the side (an insertion when debut = fin).
 * @param {string[]} base @param {string[]} cote
 * @returns {{ debut: number, fin: number, de: number, a: number }[]}
 */
function ecarts(base, cote) {
  const out = [];
  let i = 0;
  let j = 0;
  for (const [bi, cj] of [...communs(base, cote), [base.length, cote.length]]) {
    if (bi > i || cj > j) out.push({ debut: i, fin: bi, de: j, a: cj });
    i = bi + 1;
    j = cj + 1;
  }
  return out;
}

/**
 * Two texts changed from one base into one. Where both sides changed the same stretch
 * of the base into different paragraphs, `premier`'s come first, then the line that
 * introduces `second`'s, then `second`'s. Without a base (two texts that never had one
 * in common, as when a device joins an account), the paragraphs both hold are the base.
 * @param {string | null | undefined} base @param {string} premier @param {string} second
 * @param {string} ligne the markup of the line put before the second version of a stretch
 * @returns {{ texte: string, conflit: boolean }}
 */
export function fusionnerTextes(base, premier, second, ligne) {
  if (premier === second) return { texte: premier, conflit: false };
  if (typeof base === 'string') {
    if (base === premier) return { texte: second, conflit: false };
    if (base === second) return { texte: premier, conflit: false };
  }
  const a = paragraphes(premier);
  const b = paragraphes(second);
  const o = typeof base === 'string' ? paragraphes(base) : communs(a, b).map(([i]) => a[i]);
  /** @type {{ debut: number, fin: number, de: number, a: number, cote: 0 | 1 }[]} */
  const tous = [
    ...ecarts(o, a).map((e) => ({ ...e, cote: /** @type {0} */ (0) })),
    ...ecarts(o, b).map((e) => ({ ...e, cote: /** @type {1} */ (1) })),
  ].sort((x, y) => x.debut - y.debut || (x.fin - x.debut) - (y.fin - y.debut) || x.cote - y.cote);
  /** @type {string[]} */
  const out = [];
  let conflit = false;
  let i = 0;
  let k = 0;
  while (k < tous.length) {
    // The changes of both sides that touch one stretch of the base: overlapping ones,
    // or insertions at the same place.
    const region = [tous[k]];
    let fin = tous[k].fin;
    const point = tous[k].debut === tous[k].fin;
    for (k++; k < tous.length; k++) {
      const h = tous[k];
      const insertionAuMeme = point && h.debut === h.fin && h.debut === region[0].debut;
      if (!(h.debut < fin || insertionAuMeme)) break;
      region.push(h);
      fin = Math.max(fin, h.fin);
    }
    const debut = region[0].debut;
    for (; i < debut; i++) out.push(o[i]);
    /** @param {0 | 1} c @param {string[]} src */
    const versionDe = (c, src) => {
      const siens = region.filter((h) => h.cote === c);
      if (!siens.length) return null;
      /** @type {string[]} */
      const v = [];
      let p = debut;
      for (const h of siens) {
        for (; p < h.debut; p++) v.push(o[p]);
        v.push(...src.slice(h.de, h.a));
        p = h.fin;
      }
      for (; p < fin; p++) v.push(o[p]);
      return v;
    };
    const va = versionDe(0, a);
    const vb = versionDe(1, b);
    if (!vb) out.push(.../** @type {string[]} */ (va));
    else if (!va) out.push(...vb);
    else if (va.join('') === vb.join('')) out.push(...va);
    else {
      conflit = true;
      out.push(...va, ligne, ...vb);
    }
    i = fin;
  }
  for (; i < o.length; i++) out.push(o[i]);
  return { texte: out.join(''), conflit };
}

/**
 * The line that introduces the other device's version of a stretch of a journal.
 * @param {string} appareil the device's name ("Chromium sur Linux"), or "" when unknown
 * @param {number} ms when that version was written
 */
export function ligneProvenance(appareil, ms) {
  const d = new Date(ms);
  const quand = Number.isFinite(d.getTime()) ? `, ${jourEtMois(d)} à ${hhmm(d.getHours() * 60 + d.getMinutes())}` : '';
  const nom = appareil ? ` (${esc(appareil)})` : '';
  return `<p><i>Version de l’autre appareil${nom}${quand} :</i></p>`;
}
