// "Ce jour-là": what was written on the same date in earlier years, beside the day's
// journal. It recalls, it never compares: no count across years, no series, nothing
// that reads as a score. Only the days of that date are read; nothing here is edited.

import * as store from '../store.js';
import { esc, hhmm, longDate, parseKey } from '../util.js';
import { versTexte } from '../editor.js';

/** @typedef {import('../store.js').Db} Db */

/**
 * @typedef {object} Annee
 * @property {string} date the day key
 * @property {string[]} journal the journal's first lines
 * @property {{ time: number, kind: string, text: string }[]} entrees the log's entries, by time
 * @property {{ start: number, end: number, titre: string }[]} blocs the blocks done, by start
 */

/** Lines and characters of a journal shown: enough to recall the day, not to reread it. */
const LIGNES = 2;
const CARACTERES = 160;

/** @param {string} texte the journal as plain text */
export function premieresLignes(texte) {
  const lignes = texte.split('\n').map((l) => l.trim()).filter(Boolean).slice(0, LIGNES);
  return lignes.map((l) => (l.length > CARACTERES ? `${l.slice(0, CARACTERES - 1).trimEnd()}…` : l));
}

/**
 * The earlier days of the same date that hold something, the latest first. On
 * 29 February only leap years answer: the same date, not a neighbour.
 * @param {Db} d @param {string} key
 * @param {{ nomCategorie: (id: string) => string, texte: (html: string) => string }} lire
 * @returns {Annee[]}
 */
export function ceJourLa(d, key, lire) {
  const suffixe = key.slice(4);
  const dela = (/** @type {unknown} */ k) => typeof k === 'string' && k.length === 10 && k < key && k.endsWith(suffixe);
  /** @type {Map<string, Annee>} */
  const jours = new Map();
  const jour = (/** @type {string} */ k) => jours.get(k) || jours.set(k, { date: k, journal: [], entrees: [], blocs: [] }).get(k);
  // One look at each element of the record, grouped as it goes: asking the day readers
  // for each of twenty years would walk the whole record forty times.
  for (const b of d.blocks) {
    if (b.done && dela(b.date)) jour(b.date).blocs.push({ start: b.start, end: b.end, titre: b.title || lire.nomCategorie(b.catId) });
  }
  for (const e of d.events) if (e.text && dela(e.date)) jour(e.date).entrees.push({ time: e.time, kind: e.kind, text: e.text });
  for (const k of Object.keys(d.journal)) {
    if (!dela(k) || !d.journal[k]) continue;
    const lignes = premieresLignes(lire.texte(d.journal[k]));
    if (lignes.length) jour(k).journal = lignes;
  }
  const out = [...jours.values()].sort((a, b) => (a.date < b.date ? 1 : -1));
  // Stable sorts: at equal times, the order they were written in.
  for (const a of out) {
    a.blocs.sort((x, y) => x.start - y.start);
    a.entrees.sort((x, y) => x.time - y.time);
  }
  return out;
}

/** @param {Annee} a */
const article = (a) => `<article class="cjl-an">
  <button type="button" class="cjl-date" data-date="${esc(a.date)}" title="Ouvrir cette journée">${esc(longDate(parseKey(a.date)))}</button>
  ${a.journal.length ? `<p class="cjl-journal">${a.journal.map(esc).join('<br>')}</p>` : ''}
  ${a.entrees.length || a.blocs.length ? `<ul class="cjl-liste">${a.blocs.map((b) => `<li class="cjl-bloc"><span class="cjl-h">${hhmm(b.start)}–${hhmm(b.end)}</span> ✓ ${esc(b.titre)}</li>`).join('')}${
    a.entrees.map((e) => `<li class="cjl-entree" data-k="${esc(e.kind)}"><span class="cjl-h">${hhmm(e.time)}</span> ${esc(e.text)}</li>`).join('')}</ul>` : ''}
</article>`;

/** Changes of the record seen, so that a redraw without one costs nothing here. */
let versionRecord = 0;
store.bus.addEventListener('change', () => { versionRecord += 1; });
let dejaVu = '';
/** @type {Db | null} */
let dbVu = null;

/**
 * Fills the section beside the journal for the day shown; hidden when no earlier year
 * of that date holds anything.
 * @param {string} key
 */
export function renderCeJourLa(key) {
  const hote = document.getElementById('dCeJourLa');
  const section = document.getElementById('dCeJourLaSection');
  if (!hote || !section) return;
  // The day view is drawn again at every change, every minute and every step of a
  // drag; the earlier years only change with the record, so the walk over the whole
  // record is made again only then (the rest of the record read after the first
  // render arrives as a redraw: it shows in the lengths).
  const d = store.db;
  const etat = `${key}|${versionRecord}|${d.blocks.length}|${d.events.length}`;
  if (etat === dejaVu && d === dbVu) return;
  dejaVu = etat;
  dbVu = d;
  const annees = ceJourLa(d, key, { nomCategorie: (id) => store.cat(id).name, texte: versTexte });
  section.hidden = annees.length === 0;
  const html = annees.map(article).join('');
  if (hote.innerHTML !== html) hote.innerHTML = html;
  if (!hote.dataset.branche) {
    hote.dataset.branche = '1';
    // The shell owns the day shown: it is asked, as actions ask it for a tool.
    hote.addEventListener('click', (e) => {
      const b = /** @type {HTMLElement} */ (e.target).closest?.('.cjl-date');
      if (b instanceof HTMLElement) window.dispatchEvent(new CustomEvent('kavelo:jour', { detail: { date: b.dataset.date } }));
    });
  }
}
