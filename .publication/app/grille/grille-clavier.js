// The hour grids without a pointer: one place of the grid holds the focus at a time
// (a free step of a day, or a block), the arrows move it, and keys create, open, move,
// stretch and delete blocks. Every render rebuilds the grid, so the place is kept here
// as a day, a minute and perhaps a block id, and given back to the new elements.

import { pad, parseKey, jourEtMois } from '../util.js';
import * as store from '../store.js';
import { openBlock, supprimerBloc, demanderPortee } from '../dialogs.js';
import { pasGeste } from './grille-pas.js';

/** @typedef {import('../store.js').Block} Block */
/** @typedef {{ dayStart: number, dayEnd: number, snap: number }} Plage */
/** @typedef {{ id: string, start: number, end: number }} Occupant */
/** A stop of the arrows in one day: a block at its start, or a free step. @typedef {{ min: number, id: string | null }} Arret */
/** Where the focus of a grid is, or goes back to. @typedef {{ date: string, min: number, id: string | null }} Position */

/* ---------- words (pure) ---------- */

/** "9 h 30", "10 h", "9 h 05" @param {number} m minute of day */
export function nomHeure(m) {
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r ? `${h} h ${pad(r)}` : `${h} h`;
}

/** "mercredi 16 décembre", "mardi 1er décembre" @param {string} cle day key */
export function nomJour(cle) {
  return jourEtMois(parseKey(cle)).replace(/^(\S+) 1 /, '$1 1er ');
}

/** "mercredi 16 décembre, 9 h 30": a free place of the grid. @param {string} cle @param {number} m */
export const nomPlace = (cle, m) => `${nomJour(cle)}, ${nomHeure(m)}`;

/**
 * "Lecture, 8 h 15 à 9 h 45, Perso, fait": title, hours, category, and "fait" when
 * done. An untitled block is named by its category, said once.
 * @param {{ title?: string, start: number, end: number, done?: boolean }} b @param {string} categorie
 */
export function nomBloc(b, categorie) {
  const titre = (b.title || '').trim();
  const mots = [titre || categorie, `${nomHeure(b.start)} à ${nomHeure(b.end)}`];
  if (titre) mots.push(categorie);
  if (b.done) mots.push('fait');
  return mots.join(', ');
}

/* ---------- stops and moves (pure) ---------- */

/** The first block (latest start) covering a minute. @param {Occupant[]} blocs @param {number} m */
const couvrant = (blocs, m) => blocs.filter((b) => b.start <= m && m < b.end).sort((a, b) => b.start - a.start)[0];

/**
 * The stops of one day, in time order: each block at its start, and each step of the
 * grid that no block covers. A block stands for the steps it covers, so that ↓ leaves
 * a long block in one press; overlapping blocks each keep a stop of their own.
 * @param {Occupant[]} blocs sorted by start @param {Plage} s
 * @returns {Arret[]}
 */
export function arrets(blocs, s) {
  /** @type {Arret[]} */
  const out = blocs.map((b) => ({ min: b.start, id: b.id }));
  for (let m = s.dayStart * 60; m < s.dayEnd * 60; m += s.snap) {
    if (!blocs.some((b) => b.start <= m && m < b.end)) out.push({ min: m, id: null });
  }
  // Stable: blocks starting together keep their order, and come before nothing free.
  return out.sort((a, b) => a.min - b.min);
}

/**
 * The stop standing for a minute of a day: the block covering it, else the last stop
 * at or before it, else the first stop.
 * @param {Occupant[]} blocs @param {Plage} s @param {number} m
 * @returns {Arret}
 */
export function arretA(blocs, s, m) {
  const b = couvrant(blocs, m);
  if (b) return { min: b.start, id: b.id };
  const l = arrets(blocs, s);
  let choisi = l[0];
  for (const a of l) if (a.min <= m) choisi = a;
  return choisi;
}

/**
 * The stop `delta` stops away from the current one in the same day, bounded by the
 * day's first and last stops.
 * @param {Occupant[]} blocs @param {Plage} s @param {Arret} ici @param {number} delta
 * @returns {Arret}
 */
export function voisin(blocs, s, ici, delta) {
  const l = arrets(blocs, s);
  let i = l.findIndex((a) => (ici.id ? a.id === ici.id : !a.id && a.min === ici.min));
  if (i < 0) {
    const a = arretA(blocs, s, ici.min);
    i = l.findIndex((x) => x.id === a.id && x.min === a.min);
  }
  return l[Math.max(0, Math.min(l.length - 1, i + delta))];
}

/**
 * @typedef {'haut' | 'bas' | 'gauche' | 'droite' | 'debut' | 'fin' | 'ouvrir' | 'cocher'
 *   | 'avancer' | 'reculer' | 'allonger' | 'raccourcir' | 'supprimer' | null} Commande
 */

/**
 * What a key asks of the grid, on a free place or on a block; null leaves the key to
 * the page (Tab, Ctrl+Z, and ← → of the day view, which change the day).
 * @param {{ key: string, altKey?: boolean, shiftKey?: boolean, ctrlKey?: boolean, metaKey?: boolean }} e
 * @param {boolean} surBloc @param {boolean} semaine
 * @returns {Commande}
 */
export function commande(e, surBloc, semaine) {
  if (e.ctrlKey || e.metaKey) return null;
  const { key, altKey: alt, shiftKey: maj } = e;
  if (surBloc && alt !== maj && (key === 'ArrowUp' || key === 'ArrowDown')) {
    const bas = key === 'ArrowDown';
    return alt ? (bas ? 'avancer' : 'reculer') : (bas ? 'allonger' : 'raccourcir');
  }
  if (key === 'Enter' || key === ' ') return alt ? (surBloc ? 'cocher' : null) : (maj ? null : 'ouvrir');
  if (alt || maj) return null;
  switch (key) {
    case 'ArrowUp': return 'haut';
    case 'ArrowDown': return 'bas';
    case 'ArrowLeft': return semaine ? 'gauche' : null;
    case 'ArrowRight': return semaine ? 'droite' : null;
    case 'Home': return 'debut';
    case 'End': return 'fin';
    case 'Delete': case 'Backspace': return surBloc ? 'supprimer' : null;
    default: return null;
  }
}

/* ---------- the page ---------- */

/** @type {Map<HTMLElement, Position>} */
const positions = new Map();

/** @returns {Plage} */
const plage = () => {
  const { dayStart, dayEnd, snap } = store.S();
  return { dayStart, dayEnd, snap };
};

/** The day columns of a grid: the day grid itself, or the week's columns. @param {HTMLElement} host */
const colonnes = (host) => /** @type {HTMLElement[]} */ (host.dataset.date ? [host] : [...host.querySelectorAll('.wk-col[data-date]')]);

/** The element of a column that holds its cells. @param {HTMLElement} col */
const rangee = (col) => /** @type {HTMLElement} */ (col.getAttribute('role') === 'row' ? col : col.querySelector('[role="row"]') || col);

/** @param {HTMLElement} host @param {string} id */
const elementBloc = (host, id) => /** @type {HTMLElement | null} */ (host.querySelector(`.blk[data-id="${CSS.escape(id)}"]:not(.ghost)`));

/**
 * Says in words, to a screen reader, what a key changed. The same words twice in a
 * row are still said: a space is added or taken away.
 * @param {string} texte
 */
export function annoncer(texte) {
  const el = document.getElementById('annonce');
  if (!el) return;
  el.textContent = el.textContent === texte ? `${texte}\u00a0` : texte;
}

/**
 * Where the focus of a grid goes: its kept position, resolved against what the render
 * drew (a block gone leaves the focus where it started; a place a block now covers is
 * that block). With nothing kept, the current minute of today, or the start of the
 * first block, or the first hour. `dessines`, the blocks the render drew by day in
 * start order, spares reading them again from years of blocks.
 * @param {HTMLElement} host @param {Map<string, Block[]>} [dessines]
 * @returns {Position | null}
 */
function resoudre(host, dessines) {
  const cols = colonnes(host);
  if (!cols.length) return null;
  const s = plage();
  const p = positions.get(host);
  if (p && p.id && elementBloc(host, p.id)) {
    const id = p.id;
    let b = null;
    if (dessines) for (const l of dessines.values()) b ||= l.find((x) => x.id === id) || null;
    b ||= store.blocParId(id);
    if (b) return { date: b.date, min: b.start, id: b.id };
  }
  const col = cols.find((c) => c.dataset.date === p?.date) || cols.find((c) => c.classList.contains('today')) || cols[0];
  const date = col.dataset.date;
  const blocs = dessines?.get(date) || store.blocksOf(date);
  // Another day shown (← → of the day view): the same hour on that day.
  const min = p ? p.min : (blocs[0]?.start ?? s.dayStart * 60);
  const a = arretA(blocs, s, Math.max(s.dayStart * 60, Math.min(s.dayEnd * 60 - s.snap, min)));
  return { date, min: a.min, id: a.id };
}

/**
 * Draws the free place that holds the focus, or finds the block that does, and makes
 * it the grid's one element in the tab order. Every other day gets its place at the
 * same hour out of the tab order: a day with no block still has a cell to be read.
 * @param {HTMLElement} host @param {Position} p @param {number} px pixels per hour
 * @returns {HTMLElement | null}
 */
function poser(host, p, px) {
  for (const el of host.querySelectorAll('.place')) el.remove();
  for (const el of host.querySelectorAll('.blk[tabindex="0"]')) el.setAttribute('tabindex', '-1');
  positions.set(host, p);
  const s = plage();
  /** @type {HTMLElement | null} */
  let cible = p.id ? elementBloc(host, p.id) : null;
  if (cible) cible.setAttribute('tabindex', '0');
  for (const col of colonnes(host)) {
    const date = col.dataset.date;
    const el = document.createElement('div');
    el.className = 'place';
    el.setAttribute('role', 'gridcell');
    el.tabIndex = !p.id && date === p.date ? 0 : -1;
    el.dataset.date = date;
    el.dataset.min = String(p.min);
    el.setAttribute('aria-label', nomPlace(date, p.min));
    el.style.top = `${((p.min - s.dayStart * 60) * px) / 60}px`;
    el.style.height = `${(s.snap * px) / 60}px`;
    rangee(col).append(el);
    if (el.tabIndex === 0) cible = el;
  }
  return cible;
}

/** Whether the focus is inside a grid, before a render replaces its elements. @param {HTMLElement} host */
export const retenir = (host) => host.contains(document.activeElement);

/**
 * After a render: the kept place is drawn again, and takes the focus back when the
 * grid had it and the render took it away.
 * @param {HTMLElement} host @param {boolean} avait @param {number} px
 * @param {Map<string, Block[]>} [dessines] the blocks drawn, by day in start order
 */
export function rendre(host, avait, px, dessines) {
  const p = resoudre(host, dessines);
  if (!p) return;
  const el = poser(host, p, px);
  if (el && avait && !host.contains(document.activeElement)) el.focus({ preventScroll: true });
}

/**
 * Gives the focus back to the grid once a dialog opened from it closes, after the
 * render that follows a save.
 * @param {HTMLElement} host @param {HTMLDialogElement | void} dlg @param {() => number} px
 */
function revenirApres(host, dlg, px) {
  if (!dlg) return;
  dlg.addEventListener('close', () => setTimeout(() => {
    if (document.querySelector('dialog[open]')) return;
    rendre(host, true, px());
    const el = /** @type {HTMLElement | null} */ (host.querySelector('[tabindex="0"]'));
    if (el && !host.contains(document.activeElement)) el.focus();
  }, 0));
}

/**
 * Attaches the keys to a grid container that outlives renders (`#grid` or `#wkCols`).
 * Keys the grid uses stop there: the shell's own (← → between days) act only
 * outside the grid, except ← → of the day view, which change the day with the focus
 * kept at the same hour.
 * @param {HTMLElement} host @param {() => number} px
 */
export function brancherClavier(host, px) {
  const semaine = !host.dataset.date && host.id === 'wkCols';

  host.addEventListener('focusin', (e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    const blk = /** @type {HTMLElement | null} */ (t.closest('.blk[data-id]'));
    if (blk && t === blk) {
      const b = store.blocParId(blk.dataset.id);
      if (b && positions.get(host)?.id !== b.id) poser(host, { date: b.date, min: b.start, id: b.id }, px());
    }
  });

  host.addEventListener('keydown', (e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    const surPlace = t.classList.contains('place');
    const surBloc = t.classList.contains('blk') && !!t.dataset.id;
    if (!surPlace && !surBloc) return;
    const c = commande(e, surBloc, semaine);
    if (!c) return;
    const s = plage();
    const b = surBloc ? store.blocParId(t.dataset.id) : undefined;
    if (surBloc && !b) return;
    const ici = /** @type {Position} */ (b ? { date: b.date, min: b.start, id: b.id } : { date: t.dataset.date, min: Number(t.dataset.min), id: null });
    e.preventDefault();
    e.stopPropagation();

    /** @param {Position} p */
    const aller = (p) => {
      const el = poser(host, p, px());
      if (el) {
        el.focus({ preventScroll: true });
        el.scrollIntoView({ block: 'nearest' });
      }
    };
    /** @param {{ start: number, end: number }} v @param {string} dit */
    const ecrire = async (v, dit) => {
      if (v.start === b.start && v.end === b.end) return;
      if (b.serieId) {
        // One occurrence of a repeating block: alone, the following ones, or all?
        const portee = await demanderPortee(b);
        if (!portee) return;
        store.changerOccurrence({ ...b }, { ...b, start: v.start, end: v.end }, portee);
      } else {
        b.start = v.start;
        b.end = v.end;
        store.changed();
      }
      annoncer(dit);
    };
    const blocs = store.blocksOf(ici.date);

    switch (c) {
      case 'haut': case 'bas': case 'debut': case 'fin': {
        const l = arrets(blocs, s);
        const a = c === 'debut' ? l[0] : c === 'fin' ? l[l.length - 1] : voisin(blocs, s, ici, c === 'bas' ? 1 : -1);
        if (a) aller({ date: ici.date, ...a });
        return;
      }
      case 'gauche': case 'droite': {
        const cols = colonnes(host);
        const i = cols.findIndex((x) => x.dataset.date === ici.date) + (c === 'droite' ? 1 : -1);
        if (i < 0 || i >= cols.length) return;
        const date = cols[i].dataset.date;
        aller({ date, ...arretA(store.blocksOf(date), s, ici.min) });
        return;
      }
      case 'ouvrir': {
        if (b) return void revenirApres(host, openBlock(b), px);
        const fin = Math.min(s.dayEnd * 60, ici.min + 30);
        return void revenirApres(host, openBlock(null, ici.date, Math.max(s.dayStart * 60, fin - 30), fin), px);
      }
      case 'cocher': {
        const fait = !b.done;
        store.marquerFait(b, fait);
        annoncer(fait ? 'Bloc fait' : 'Bloc prévu');
        return;
      }
      case 'avancer': case 'reculer': {
        const v = pasGeste('move', b, c === 'avancer' ? s.snap : -s.snap, s);
        void ecrire(v, `Bloc déplacé à ${nomHeure(v.start)}`);
        return;
      }
      case 'allonger': case 'raccourcir': {
        const v = pasGeste('bot', b, c === 'allonger' ? s.snap : -s.snap, s);
        void ecrire(v, `Bloc terminé à ${nomHeure(v.end)}`);
        return;
      }
      case 'supprimer':
        positions.set(host, { date: b.date, min: b.start, id: null });
        void Promise.resolve(supprimerBloc(b.id)).then((fait) => { if (fait) annoncer('Bloc supprimé'); });
        return;
    }
  });
}
