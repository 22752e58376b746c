// The day and week hour grids: blocks as coloured rectangles on an hour scale, lanes
// for overlaps, the now line, and the pointer gestures that create, move, resize and
// tick blocks. Every render rebuilds from `db`; gestures live on the stable containers
// the shell wires once, never on the elements a render replaces.

import { esc, dkey, addDays, startOfWeek, hhmm, dur, rgba, todayKey, nowMin, pad, longDate, couleurSure, lireHeure, parseKey, jourEtMois, toast, toastAction } from './util.js';
import * as store from './store.js';
import { openBlock } from './dialogs.js';
import { formDialog } from './kit/formulaire.js';
import { demanderPortee } from './kit/question.js';
import { actionDe, iconeAction, libelleAction, lancer } from './actions.js';
import { brancherClavier, retenir, rendre, nomBloc, nomJour } from './grille/grille-clavier.js';
import { snapMin, clampMin, pasGeste } from './grille/grille-pas.js';
import { appuiDebut, appuiPas, appuiTemps, defilementBord, APPUI_LONG_MS } from './grille/appui.js';

export { snapMin, clampMin, pasGeste };

/** @typedef {import('./store.js').Block} Block */
/** @typedef {{ dayStart: number, dayEnd: number, snap: number }} Plage */
/** @typedef {{ b: Block, lane: number, total: number }} Place */

/** Below this full height (pixels), a week block shows its title only. */
export const TINY_PX = 26;
/** Shorter than this (minutes), a block hides its notes list. */
const COURT_MIN = 45;
const JOURS_COURTS = ['dim', 'lun', 'mar', 'mer', 'jeu', 'ven', 'sam'];

/* ---------- scales and minutes (pure) ---------- */

export const gridPxDay = () => store.S().pxPerHour;
export const gridPxWeek = () => Math.max(26, store.S().pxPerHour * 0.62);


/** Minute at y pixels below the top of a column; neither snapped nor bounded. @param {number} y @param {number} px @param {Plage} s */
export const yToMin = (y, px, s) => s.dayStart * 60 + y / (px / 60);

/** The snapped, bounded minute at y pixels below the top of a column. @param {number} y @param {number} px @param {Plage} s */
export const minAt = (y, px, s) => snapMin(clampMin(yToMin(y, px, s), s), s.snap);

/**
 * Lanes for overlapping blocks. Blocks come sorted by start; a cluster runs while the
 * next block starts before the largest end seen; inside it each block takes the lowest
 * lane free at its start, and all share the cluster's lane count.
 * @param {Block[]} blocks
 * @returns {Place[]}
 */
export function lanes(blocks) {
  /** @type {Place[]} */
  const out = [];
  /** @type {Block[]} */
  let grappe = [];
  let finMax = -Infinity;
  const fermer = () => {
    /** @type {number[]} */
    const fins = [];
    const places = grappe.map((b) => {
      let lane = fins.findIndex((f) => f <= b.start);
      if (lane < 0) lane = fins.length;
      fins[lane] = b.end;
      return { b, lane, total: 0 };
    });
    for (const p of places) p.total = fins.length;
    out.push(...places);
    grappe = [];
  };
  for (const b of blocks) {
    if (grappe.length && b.start >= finMax) fermer();
    if (!grappe.length) finMax = -Infinity;
    grappe.push(b);
    finMax = Math.max(finMax, b.end);
  }
  if (grappe.length) fermer();
  return out;
}

/**
 * Where a block is drawn. Left and width are fractions of the column, to which the
 * style adds 3 pixels and removes 6.
 * @param {Block} b @param {number} lane @param {number} total @param {number} px @param {Plage} s @param {boolean} semaine
 */
export function layout(b, lane, total, px, s, semaine) {
  const plein = ((b.end - b.start) * px) / 60;
  return {
    top: ((b.start - s.dayStart * 60) * px) / 60,
    height: Math.max(11, plein - 2),
    left: lane / total,
    width: 1 / total,
    tiny: semaine && plein < TINY_PX,
  };
}

/**
 * "done", "todo-past" (its day is over, or it ended at or before now) or "todo".
 * @param {Block} b @param {string} aujourdhui day key @param {number} maintenant minute of day
 */
export function etatBloc(b, aujourdhui, maintenant) {
  if (b.done) return 'done';
  if (b.date < aujourdhui || (b.date === aujourdhui && b.end <= maintenant)) return 'todo-past';
  return 'todo';
}

/**
 * The new block proposed by a drag on empty grid, upward or downward. Shorter than one
 * step (a click), it lasts 30 minutes, cut at the end of the day; a click on the very
 * end of the day proposes the half hour before it.
 * @param {number} origin @param {number} m both snapped and bounded @param {Plage} s
 * @returns {[number, number]}
 */
export function proposition(origin, m, s) {
  let a = Math.min(origin, m);
  let b = Math.max(origin, m);
  if (b - a < s.snap) {
    b = Math.min(s.dayEnd * 60, a + 30);
    if (b - a < s.snap) a = Math.max(s.dayStart * 60, b - 30);
  }
  return [a, b];
}

/**
 * The state of one gesture, as plain data: what is pressed, where, and what is drawn now.
 * @typedef {object} Trace
 * @property {'new'|'move'|'top'|'bot'} mode
 * @property {string} date the day key of the column pressed
 * @property {number} origin minute under the press: snapped and bounded on empty grid, raw on a block
 * @property {{ start: number, end: number } | null} ob a block's times at the press
 * @property {{ start: number, end: number }} vue the ghost's span, or the block's times, as drawn now
 * @property {boolean} moved a block has followed the pointer at least once
 */

/**
 * @typedef {{ action: 'creer', date: string, start: number, end: number }
 *   | { action: 'enregistrer', start: number, end: number }
 *   | { action: 'ouvrir' }
 *   | { action: 'remettre', start: number, end: number }
 *   | { action: 'rien' }} FinDeGeste what the end of a gesture asks for
 */

/**
 * A gesture begins: on empty grid ("new") or on a block's body or edges, y pixels
 * below the top of the column.
 * @param {Trace['mode']} mode @param {string} date @param {number} y @param {number} px @param {Plage} s
 * @param {{ start: number, end: number }} [bloc] the block pressed
 * @returns {Trace}
 */
export function debutGeste(mode, date, y, px, s, bloc) {
  if (mode === 'new' || !bloc) {
    const m = minAt(y, px, s);
    return { mode: 'new', date, origin: m, ob: null, vue: { start: m, end: m }, moved: false };
  }
  const ob = { start: bloc.start, end: bloc.end };
  return { mode, date, origin: yToMin(y, px, s), ob, vue: { ...ob }, moved: false };
}

/**
 * The pointer moved to y: the ghost spans from the press to the step under the
 * pointer, upward or downward; a block moves or stretches by whole steps.
 * @param {Trace} t @param {number} y @param {number} px @param {Plage} s
 * @returns {Trace}
 */
export function pasDuGeste(t, y, px, s) {
  const m = minAt(y, px, s);
  if (t.mode === 'new') return { ...t, vue: { start: Math.min(t.origin, m), end: Math.max(t.origin, m) } };
  return { ...t, moved: true, vue: pasGeste(t.mode, t.ob, m - snapMin(t.origin, s.snap), s) };
}

/**
 * The gesture ends, released at y or cancelled (by the platform or by Escape).
 * Released on empty grid it proposes a block; on a block it keeps where the block was
 * drawn last, or opens it when the block never moved. Cancelled, a moved block goes
 * back to its times at the press.
 * @param {Trace} t @param {number} y @param {number} px @param {Plage} s @param {boolean} annule
 * @returns {FinDeGeste}
 */
export function finGeste(t, y, px, s, annule) {
  if (annule) return t.mode !== 'new' && t.moved ? { action: 'remettre', ...t.ob } : { action: 'rien' };
  if (t.mode === 'new') {
    const [start, end] = proposition(t.origin, minAt(y, px, s), s);
    return { action: 'creer', date: t.date, start, end };
  }
  return t.moved ? { action: 'enregistrer', ...t.vue } : { action: 'ouvrir' };
}

/* ---------- markup ---------- */

/** The label of a block: its title, or its category's name. @param {Block} b */
const libelle = (b) => (b.title && b.title.trim() ? b.title : store.cat(b.catId).name);

/** "09:00–10:30 · 1h30" @param {Block} b */
const horaires = (b) => `${hhmm(b.start)}–${hhmm(b.end)} · ${dur(b.end - b.start)}`;

/**
 * @typedef {object} Contexte
 * @property {number} px
 * @property {Plage} s
 * @property {boolean} semaine
 * @property {string} auj today's key
 * @property {number} now current minute
 * @property {Map<string, import('./store.js').EventEntry[]>} notes
 * @property {Set<string>} glisses ids of blocks being dragged
 */

/** @param {Place} p @param {Contexte} cx */
function blocHTML({ b, lane, total }, cx) {
  const g = layout(b, lane, total, cx.px, cx.s, cx.semaine);
  const c = store.cat(b.catId);
  const col = couleurSure(c.color);
  const label = libelle(b);
  const pj = store.project(b.projectId);
  let bulle = `${label}\n${horaires(b)}`;
  const serie = store.serieDe(b);
  if (serie) bulle += `\n${store.decrireRegle(serie.rrule, serie.debut)}`;
  if (pj) bulle += `\nProjet : ${pj.name}`;
  if (b.note) bulle += `\n\n${b.note}`;
  const classes = `blk${g.tiny ? ' tiny' : ''}${pj ? ' pj-on' : ''}${serie ? ' rep' : ''}${cx.glisses.has(b.id) ? ' dragging' : ''}`;
  const style = `top:${g.top}px;height:${g.height}px;left:calc(${g.left * 100}% + 3px);width:calc(${g.width * 100}% - 6px);--c:${col};--cbg:${rgba(col, 0.17)}`;
  const pjHTML = pj ? `<span class="pj" style="background:${couleurSure(pj.color, '#888')}" title="${esc(pj.name)}"></span>` : '';
  const attrs = `class="${classes}" data-id="${esc(b.id)}" data-state="${etatBloc(b, cx.auj, cx.now)}" data-court="${b.end - b.start < COURT_MIN ? 1 : 0}"`
    + ` style="${style}" title="${esc(bulle)}" tabindex="-1" role="cell" aria-label="${esc(nomBloc(b, c.name))}"`;
  // What the block shows is said by its name, in words: read again inside, it would be
  // said twice. A cell rather than a gridcell: a gridcell's name must hold its shown
  // text word for word, and the block shows its hours as clock text.
  if (g.tiny) return `<div ${attrs}><div class="t" aria-hidden="true">${esc(label)}</div>${pjHTML}</div>`;
  const notes = cx.notes.get(b.id) || [];
  const a = actionDe(b);
  let h = `<div ${attrs}><div class="hd top"></div><div class="t" aria-hidden="true">${esc(label)}</div>${pjHTML}<div class="m" aria-hidden="true">${horaires(b)}</div>`;
  if (notes.length) {
    h += `<div class="notes" aria-hidden="true">${notes.map((e) => `<span class="n" data-k="${esc(e.kind)}" title="${esc(`${hhmm(e.time)} · ${e.text}`)}"><i></i>${esc(e.text)}</span>`).join('')}</div>`;
  }
  if (a) h += `<button type="button" class="go" data-a="lancer" title="${esc(libelleAction(a))}" aria-label="${esc(libelleAction(a))}">${esc(iconeAction(a))}</button>`;
  h += '<button type="button" class="plus" data-a="noter" title="Noter ce que j\'ai fait pendant ce créneau" aria-label="Noter ce que j\'ai fait pendant ce créneau">+</button>';
  if (notes.length) h += `<span class="cpt" aria-hidden="true">${notes.length}</span>`;
  return `${h}<div class="hd bot"></div></div>`;
}

/** The hour labels of a gutter. @param {number} px @param {Plage} s */
function gouttiereHTML(px, s) {
  let h = '';
  for (let x = s.dayStart; x <= s.dayEnd; x++) h += `<div class="h" style="top:${(x - s.dayStart) * px}px">${pad(x)}:00</div>`;
  return h;
}

/** Whole-hour lines, and dotted half-hour lines in the day view. @param {number} px @param {Plage} s @param {boolean} demi */
function lignesHTML(px, s, demi) {
  let h = '';
  for (let x = s.dayStart; x <= s.dayEnd; x++) {
    const top = (x - s.dayStart) * px;
    h += `<div class="hline" style="top:${top}px"></div>`;
    if (demi && x < s.dayEnd) h += `<div class="hline half" style="top:${top + px / 2}px"></div>`;
  }
  return h;
}

/**
 * The now line, only inside the hours shown.
 * @param {number} px @param {Plage} s @param {number} now
 */
export function addNowLine(px, s, now) {
  if (now < s.dayStart * 60 || now > s.dayEnd * 60) return '';
  return `<div class="nowline" style="top:${((now - s.dayStart * 60) * px) / 60}px"></div>`;
}

/** @param {Place[]} places @param {Contexte} cx */
const blocsHTML = (places, cx) => places.map((p) => blocHTML(p, cx)).join('');

/* ---------- gestures: state per container ---------- */

/**
 * What the wiring keeps of a gesture beside its pure state: the elements and the
 * pointer it follows.
 * @typedef {object} Geste
 * @property {Trace} trace
 * @property {HTMLElement} host
 * @property {HTMLElement} col
 * @property {number} pointer
 * @property {number} decalage the column's top below the container's, measured at the press
 * @property {() => number} px
 * @property {HTMLElement} [ghost]
 * @property {Block} [b]
 * @property {boolean} [doigt] begun by a finger's long press
 * @property {string} [jourAvant] the block's day at the press, once carried to another
 * @property {number} [x] @property {number} [y] where the pointer was last
 * @property {number} [defile] the frame that scrolls the grid under a finger at its edge
 */

/** @type {Map<HTMLElement, Geste>} */
const gestes = new Map();
/** @type {WeakSet<HTMLElement>} */
const cables = new WeakSet();

/** Ids of blocks being dragged, so that a render during the drag keeps their mark. */
const glisses = () => new Set([...gestes.values()].filter((g) => g.b).map((g) => g.b.id));

/**
 * After a render replaced the container's content, puts a creation ghost back in its
 * column and the focus back on the block (or its button) that had it.
 * @param {HTMLElement} host @param {{ id: string, a: string } | null} focus
 */
function apresRendu(host, focus) {
  const g = gestes.get(host);
  if (g && g.ghost) {
    const col = g.col === host ? host : host.querySelector(`.wk-col[data-date="${g.trace.date}"]`);
    if (col) col.append(g.ghost);
  }
  if (focus) {
    const el = host.querySelector(`.blk[data-id="${CSS.escape(focus.id)}"]`);
    const cible = el && focus.a ? el.querySelector(`[data-a="${focus.a}"]`) : el;
    if (cible instanceof HTMLElement) cible.focus({ preventScroll: true });
  }
}

/** The block (and button) holding the focus inside a container, to give it back after a render. @param {HTMLElement} host */
function focusDans(host) {
  const f = document.activeElement;
  if (!(f instanceof HTMLElement) || !host.contains(f)) return null;
  const blk = /** @type {HTMLElement | null} */ (f.closest('.blk[data-id]'));
  return blk ? { id: blk.dataset.id, a: f === blk ? '' : f.dataset.a || '' } : null;
}

/* ---------- views ---------- */

/** @param {number} px @param {boolean} semaine @param {Set<string>} ids @returns {Contexte} */
function contexte(px, semaine, ids) {
  const { dayStart, dayEnd, snap } = store.S();
  return { px, s: { dayStart, dayEnd, snap }, semaine, auj: todayKey(), now: nowMin(), notes: store.eventsOfBlocks(ids), glisses: glisses() };
}

/**
 * The Day view of one date: the gutter, the hour lines, the blocks, the now line.
 * @param {Date} cur
 */
export function renderDay(cur) {
  const grid = /** @type {HTMLElement | null} */ (document.getElementById('grid'));
  const gutter = document.getElementById('gutter');
  if (!grid || !gutter) return;
  const k = dkey(cur);
  const blocs = store.blocksOf(k);
  const cx = contexte(gridPxDay(), false, new Set(blocs.map((b) => b.id)));
  const haut = `${((cx.s.dayEnd - cx.s.dayStart) * 60 * cx.px) / 60}px`;
  const focus = focusDans(grid);
  const avait = retenir(grid);
  gutter.style.height = haut;
  gutter.innerHTML = gouttiereHTML(cx.px, cx.s);
  grid.style.height = haut;
  grid.dataset.date = k;
  grid.innerHTML = `<div class="rang" role="row" aria-label="${esc(nomJour(k))}">`
    + `${lignesHTML(cx.px, cx.s, true)}${blocsHTML(lanes(blocs), cx)}${k === cx.auj ? addNowLine(cx.px, cx.s, cx.now) : ''}</div>`;
  apresRendu(grid, focus);
  rendre(grid, avait, cx.px, new Map([[k, blocs]]));
}

/**
 * The Week view, Monday to Sunday, of any date of that week.
 * @param {Date} cur
 */
export function renderWeek(cur) {
  const head = document.getElementById('wkHead');
  const gutter = document.getElementById('wkGutter');
  const cols = /** @type {HTMLElement | null} */ (document.getElementById('wkCols'));
  if (!head || !gutter || !cols) return;
  const lundi = startOfWeek(cur);
  const jours = [0, 1, 2, 3, 4, 5, 6].map((i) => addDays(lundi, i));
  const cles = jours.map(dkey);
  const dansSemaine = new Set(cles);
  /** @type {Map<string, Block[]>} */
  const parJour = new Map(cles.map((k) => [k, []]));
  for (const b of store.blocsEntre(cles[0], cles[6])) parJour.get(b.date)?.push(b);
  const ids = new Set();
  for (const l of parJour.values()) {
    l.sort((a, b) => a.start - b.start);
    for (const b of l) ids.add(b.id);
  }
  /** @type {Map<string, import('./store.js').Goal[]>} */
  const objectifs = new Map();
  for (const g of store.db.goals) {
    if (!dansSemaine.has(g.due)) continue;
    (objectifs.get(g.due) || objectifs.set(g.due, []).get(g.due)).push(g);
  }
  const cx = contexte(gridPxWeek(), true, ids);
  const haut = `${((cx.s.dayEnd - cx.s.dayStart) * 60 * cx.px) / 60}px`;

  gutter.style.height = haut;
  gutter.innerHTML = gouttiereHTML(cx.px, cx.s);

  let tete = '<div class="pad"></div>';
  jours.forEach((d, i) => {
    const k = cles[i];
    const minutes = parJour.get(k).reduce((s, b) => s + b.end - b.start, 0);
    const tot = minutes ? dur(minutes) : '—';
    const gs = objectifs.get(k) || [];
    const obj = gs.length
      ? `<span class="wk-obj" title="${esc(gs.map((g) => g.title).join(' · '))}">${gs.map((g) => `<i${g.done ? ' class="fait"' : ''}></i>`).join('')}</span>`
      : '';
    tete += `<button type="button" class="d${k === cx.auj ? ' today' : ''}" data-date="${k}" title="${esc(longDate(d))}">`
      + `<span class="dn">${JOURS_COURTS[d.getDay()]}</span><span class="dd">${d.getDate()}</span><span class="tot">${tot}</span>${obj}</button>`;
  });
  head.innerHTML = tete;

  const focus = focusDans(cols);
  const avait = retenir(cols);
  const lignes = lignesHTML(cx.px, cx.s, false);
  cols.innerHTML = cles.map((k) => `<div class="wk-col${k === cx.auj ? ' today' : ''}" data-date="${k}" role="row" aria-label="${esc(nomJour(k))}" style="height:${haut}">${lignes}`
    + `${blocsHTML(lanes(parJour.get(k)), cx)}${k === cx.auj ? addNowLine(cx.px, cx.s, cx.now) : ''}</div>`).join('');
  apresRendu(cols, focus);
  rendre(cols, avait, cx.px, parJour);
}

/* ---------- the slot note ---------- */

/**
 * Notes what happened during a block: proposed at the current minute when the block
 * is in progress, else at its start (a note written in the evening about the morning
 * must not land at 20:00).
 * @param {Block} bloc
 */
export function ouvrirNote(bloc) {
  const now = nowMin();
  const minute = bloc.date === todayKey() && bloc.start <= now && now < bloc.end ? now : bloc.start;
  const textes = store.db.events.filter((e) => e.text).slice(-60).map((e) => e.text);
  return formDialog({
    title: `Pendant « ${libelle(bloc)} »`,
    saveLabel: 'Noter',
    values: { texte: '', kind: 'fait', heure: hhmm(minute) },
    fields: [
      { k: 'texte', label: "Qu'est-ce que tu as fait ?", placeholder: 'ouvert une Monster · mangé un sandwich · appelé Jorvan', list: textes },
      {
        row: [
          { k: 'kind', label: 'Nature', type: 'seg', options: [{ v: 'fait', label: 'Fait' }, { v: 'manque', label: 'Manqué' }, { v: 'note', label: 'Note' }] },
          { k: 'heure', label: 'À', type: 'time', step: 300 },
        ],
      },
    ],
    onSave: (v) => {
      const text = String(v.texte ?? '').trim();
      if (!text) return false;
      const time = lireHeure(v.heure) ?? 0;
      store.ajouterNote({ date: bloc.date, time, kind: v.kind, text, blockId: bloc.id });
      return true;
    },
  });
}

/* ---------- gestures ---------- */

/** A bare "change": the views redraw, nothing is written. */
const redessiner = () => store.redessiner();

/** Pixels below the top of the gesture's column. @param {Geste} g @param {{ clientY: number }} e */
const ySous = (g, e) => e.clientY - g.host.getBoundingClientRect().top - g.decalage;

/** Draws the ghost over its span and tells its hours. @param {Geste} g */
function poserFantome(g) {
  const s = store.S();
  const px = g.px();
  const { start: a, end: b } = g.trace.vue;
  g.ghost.style.top = `${((a - s.dayStart * 60) * px) / 60}px`;
  g.ghost.style.height = `${Math.max(2, ((b - a) * px) / 60)}px`;
  g.ghost.firstElementChild.textContent = `${hhmm(a)}–${hhmm(b)}`;
}

/**
 * Where a grid's gestures read the pixels per hour, the day and the column under the pointer.
 * @typedef {{ px: () => number, dateAt: (e: Event) => string | undefined, colAt: (e: Event) => HTMLElement | null | undefined }} Grille
 */

/**
 * Attaches the gestures to a container that outlives renders: `#grid` (one column, the
 * container itself) or `#wkCols` (its `.wk-col` children). Once per container. The
 * pointer events are read here (and a finger's touch events, to hold its scroll back
 * once the grid has taken it); what a gesture does is decided by `debutGeste`,
 * `pasDuGeste` and `finGeste`, when a finger's press becomes a gesture by `appui.js`.
 * @param {HTMLElement} host @param {Grille} o
 */
export function wireGrid(host, o) {
  if (!host || cables.has(host)) return;
  cables.add(host);

  // A finger waits for a long press; a mouse or a pen acts at once.
  host.addEventListener('pointerdown', (e) => (e.pointerType === 'touch' ? toucher(host, o, e) : presser(host, o, e)));
  host.addEventListener('pointermove', (e) => {
    if (!attendre(host, o, e)) suivreGeste(host, e);
  });
  host.addEventListener('pointerup', (e) => {
    if (taper(host, e)) return;
    const g = gestes.get(host);
    if (!g || e.pointerId !== g.pointer) return;
    finir(host, g, ySous(g, e), false);
  });

  /** @param {PointerEvent} e */
  const annuler = (e) => {
    if (attentes.get(host)?.pointer === e.pointerId) oublierAttente(host);
    const g = gestes.get(host);
    if (!g || e.pointerId !== g.pointer) return;
    finir(host, g, 0, true);
  };
  host.addEventListener('pointercancel', annuler);
  host.addEventListener('lostpointercapture', annuler);

  // Once the grid has taken a finger the page no longer scrolls under it (see
  // `suivreDoigt`); this listener, not passive, is what makes the platform ask first.
  host.addEventListener('touchmove', retenirDefilement(host), { passive: false });
  // Nor does the platform's menu of a long press open.
  host.addEventListener('contextmenu', (e) => {
    if (attentes.has(host) || gestes.get(host)?.doigt) e.preventDefault();
  });

  // Escape drops a gesture in progress: the block goes back where it was.
  window.addEventListener('keydown', (e) => {
    const g = gestes.get(host);
    if (!g || e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    finir(host, g, 0, true);
  }, true);

  // The keyboard reaches every free place and block of the grid.
  brancherClavier(host, o.px);

  // A button of a block pressed from the keyboard (the pointer acts at the press already).
  host.addEventListener('click', (e) => {
    if (e.detail !== 0) return;
    const bouton = /** @type {HTMLElement} */ (e.target).closest('.blk [data-a]');
    const el = bouton && /** @type {HTMLElement} */ (bouton.closest('.blk[data-id]'));
    const b = el && store.blocParId(el.dataset.id);
    if (!b) return;
    if (/** @type {HTMLElement} */ (bouton).dataset.a === 'noter') ouvrirNote(b);
    else lancer(actionDe(b));
  });
}

/** The gesture let go: its ghost gone, the pointer released. @param {HTMLElement} host @param {Geste} g */
function lacher(host, g) {
  gestes.delete(host);
  if (g.ghost) g.ghost.remove();
  try {
    if (host.hasPointerCapture(g.pointer)) host.releasePointerCapture(g.pointer);
  } catch { /* nothing held */ }
}

/**
 * Ends the gesture and does what its end asks.
 * @param {HTMLElement} host @param {Geste} g @param {number} y @param {boolean} annule
 */
function finir(host, g, y, annule) {
  lacher(host, g);
  if (g.doigt) sansClic.add(host);
  const fin = finGeste(g.trace, y, g.px(), store.S(), annule);
  // The block moved under the pointer since the press: one step, from where it was.
  store.fermerGeste();
  switch (fin.action) {
    case 'creer': openBlock(null, fin.date, fin.start, fin.end); return;
    case 'enregistrer':
      if (g.b.serieId) return void occurrenceBougee(g.b, /** @type {{ start: number, end: number }} */ (g.trace.ob), fin);
      store.changed();
      if (g.doigt) direChangement(g);
      break;
    case 'ouvrir': openBlock(g.b); break;
    case 'remettre':
      // A gesture the platform cancelled did not happen: the block goes back.
      g.b.start = fin.start;
      g.b.end = fin.end;
      if (g.jourAvant) g.b.date = g.jourAvant;
      break;
  }
  redessiner();
}

/**
 * An occurrence of a repeating block moved or stretched: drawn where it was let go
 * while the person says whether it is alone, with the following ones, or all of them;
 * back where it was when the question is cancelled.
 * @param {Block} b @param {{ start: number, end: number }} avant its hours at the press @param {{ start: number, end: number }} apres
 */
async function occurrenceBougee(b, avant, apres) {
  redessiner();
  const portee = await demanderPortee({ ...b, ...avant });
  // The block drawn from its series goes back as it was: the change is the series' own.
  b.start = avant.start;
  b.end = avant.end;
  if (portee) store.changerOccurrence({ ...b }, { ...b, start: apres.start, end: apres.end }, portee);
  else redessiner();
}

/**
 * A press on the grid: on a block, a move or a stretch begins (or its buttons act, or
 * Alt ticks it); on a free place, a new block is drawn from there.
 * @param {HTMLElement} host @param {Grille} o @param {PointerEvent} e
 */
function presser(host, o, e) {
  if (e.button !== 0 || gestes.has(host)) return;
  const col = o.colAt(e);
  if (!col) return;
  const date = o.dateAt(e);
  if (!date) return;
  const t = /** @type {HTMLElement} */ (e.target);
  const el = /** @type {HTMLElement | null} */ (t.closest('.blk[data-id]'));
  const decalage = col === host ? 0 : col.getBoundingClientRect().top - host.getBoundingClientRect().top;
  const y = e.clientY - host.getBoundingClientRect().top - decalage;
  /** @type {Geste} */
  let g;
  if (el && !el.classList.contains('ghost')) {
    const b = store.blocParId(el.dataset.id);
    if (!b) return;
    e.preventDefault();
    const bouton = /** @type {HTMLElement | null} */ (t.closest('[data-a]'));
    if (bouton && bouton.dataset.a === 'noter') return void ouvrirNote(b);
    if (bouton && bouton.dataset.a === 'lancer') return void lancer(actionDe(b));
    if (e.altKey) {
      store.marquerFait(b, !b.done);
      return;
    }
    const mode = t.classList.contains('hd') ? (t.classList.contains('top') ? 'top' : 'bot') : 'move';
    g = { trace: debutGeste(mode, date, y, o.px(), store.S(), b), host, col, pointer: e.pointerId, decalage, px: o.px, b };
    el.classList.add('dragging');
  } else {
    e.preventDefault();
    g = { trace: debutGeste('new', date, y, o.px(), store.S()), host, col, pointer: e.pointerId, decalage, px: o.px };
    g.ghost = document.createElement('div');
    g.ghost.className = 'blk ghost';
    g.ghost.innerHTML = '<div class="m"></div>';
    col.append(g.ghost);
    poserFantome(g);
  }
  gestes.set(host, g);
  store.ouvrirGeste();
  try {
    host.setPointerCapture(e.pointerId);
  } catch { /* the gesture goes on without capture */ }
}

/**
 * The pointer moves during a gesture: the ghost, or the block, follows by whole steps;
 * in the week a block moved follows the pointer to another day's column.
 * @param {HTMLElement} host @param {{ pointerId: number, clientX: number, clientY: number }} e
 */
function suivreGeste(host, e) {
  const g = gestes.get(host);
  if (!g || e.pointerId !== g.pointer) return;
  g.x = e.clientX;
  g.y = e.clientY;
  if (g.doigt) defilerAuBord(host, g);
  g.trace = pasDuGeste(g.trace, ySous(g, e), g.px(), store.S());
  if (g.ghost) {
    poserFantome(g);
    return;
  }
  // An occurrence stays on its day: the series says which days it falls on.
  const jour = g.col !== host && g.trace.mode === 'move' && !g.b.serieId ? jourSous(host, e.clientX, e.clientY) : null;
  const { start, end } = g.trace.vue;
  if (start === g.b.start && end === g.b.end && (!jour || jour === g.b.date)) return;
  g.b.start = start;
  g.b.end = end;
  if (jour && jour !== g.b.date) {
    g.jourAvant ??= g.b.date;
    g.b.date = jour;
  }
  redessiner();
}

/** The day of the week's column under a point, if any. @param {HTMLElement} host @param {number} x @param {number} y */
function jourSous(host, x, y) {
  const col = document.elementFromPoint(x, y)?.closest('.wk-col[data-date]');
  return col instanceof HTMLElement && host.contains(col) ? col.dataset.date || null : null;
}

/* ---------- fingers ---------- */

/**
 * A finger on a container, before the grid takes it (a long press) or lets it go to
 * the scroll (a slide).
 * @typedef {{ appui: import('./grille/appui.js').Appui, pointer: number, cible: EventTarget | null, minuterie: ReturnType<typeof setTimeout> }} Attente
 */

/** @type {Map<HTMLElement, Attente>} */
const attentes = new Map();
/** Containers whose last touch was acted on as a tap: its click is not wanted. */
const sansClic = new WeakSet();

/** Holds the page's scroll back while the grid has a finger. @param {HTMLElement} host */
const retenirDefilement = (host) => (/** @type {TouchEvent} */ e) => {
  if (gestes.get(host)?.doigt && e.cancelable) e.preventDefault();
};

/**
 * A touch's events go to the element first touched even once a render has taken it out
 * of the page, where they no longer reach the container: they are heard on it. A tap
 * or a gesture acted on makes no click afterwards, which would land on what it opened.
 * @param {HTMLElement} host @param {EventTarget | null} cible
 */
function suivreDoigt(host, cible) {
  if (!cible) return;
  const bouger = retenirDefilement(host);
  const lever = (/** @type {Event} */ e) => {
    if (e.type === 'touchend' && sansClic.delete(host) && e.cancelable) e.preventDefault();
    cible.removeEventListener('touchmove', bouger);
    cible.removeEventListener('touchend', lever);
    cible.removeEventListener('touchcancel', lever);
  };
  cible.addEventListener('touchmove', bouger, { passive: false });
  cible.addEventListener('touchend', lever, { passive: false });
  cible.addEventListener('touchcancel', lever);
}

/** A finger touches the grid: nothing happens until it has stayed still long enough. @param {HTMLElement} host @param {Grille} o @param {PointerEvent} e */
function toucher(host, o, e) {
  if (!e.isPrimary || gestes.has(host) || attentes.has(host) || !o.colAt(e)) return;
  sansClic.delete(host);
  suivreDoigt(host, e.target);
  attentes.set(host, {
    appui: appuiDebut(e.clientX, e.clientY, performance.now()),
    pointer: e.pointerId,
    cible: e.target,
    minuterie: setTimeout(() => prendre(host, o, true), APPUI_LONG_MS),
  });
}

/** @param {HTMLElement} host */
function oublierAttente(host) {
  const a = attentes.get(host);
  if (a) clearTimeout(a.minuterie);
  attentes.delete(host);
  return a;
}

/**
 * The finger moved while it waits: beyond a few pixels it is a slide, left to the
 * scroll for the rest of the touch. Answers whether the move was the wait's.
 * @param {HTMLElement} host @param {Grille} o @param {PointerEvent} e
 */
function attendre(host, o, e) {
  const a = attentes.get(host);
  if (!a || a.pointer !== e.pointerId) return false;
  a.appui = appuiPas(a.appui, e.clientX, e.clientY, performance.now());
  if (a.appui.etat === 'laisse') oublierAttente(host);
  else if (a.appui.etat === 'pris') prendre(host, o);
  return true;
}

/**
 * Held long enough: the gesture begins where the finger touched, as a press would, and
 * the block lifts (or the new block's outline appears) before anything moves. The timer
 * set at the touch is its own proof of the time held: the clock a page reads is coarse
 * and may say a hair less when it rings.
 * @param {HTMLElement} host @param {Grille} o @param {boolean} [sonne] called by that timer
 */
function prendre(host, o, sonne = false) {
  const a = attentes.get(host);
  if (!a) return;
  const maintenant = performance.now();
  a.appui = appuiTemps(a.appui, sonne ? Math.max(maintenant, a.appui.t0 + APPUI_LONG_MS) : maintenant);
  if (a.appui.etat !== 'pris') return;
  oublierAttente(host);
  const { x0, y0 } = a.appui;
  // Read again under the finger: a render may have replaced what it touched.
  const sous = document.elementFromPoint(x0, y0);
  const appui = {
    button: 0, altKey: false, pointerId: a.pointer, pointerType: 'touch', clientX: x0, clientY: y0,
    target: sous && host.contains(sous) ? sous : a.cible, preventDefault() {},
  };
  presser(host, o, /** @type {PointerEvent} */ (/** @type {unknown} */ (appui)));
  const g = gestes.get(host);
  if (!g) return;
  g.doigt = true;
  g.x = x0;
  g.y = y0;
  try {
    navigator.vibrate?.(12);
  } catch { /* felt or not, it is seen */ }
}

/**
 * The finger lifts while it waits: a tap. On a block it opens it (or presses the
 * block's button); on a free place it says how a block is made.
 * @param {HTMLElement} host @param {PointerEvent} e
 */
function taper(host, e) {
  const a = attentes.get(host);
  if (!a || a.pointer !== e.pointerId) return false;
  oublierAttente(host);
  sansClic.add(host);
  const t = /** @type {HTMLElement} */ (a.cible);
  const el = /** @type {HTMLElement | null} */ (t.closest?.('.blk[data-id]'));
  // Found stored or drawn from its series: an occurrence opens as a block does.
  const b = el && !el.classList.contains('ghost') && el.dataset.id ? store.blocParId(el.dataset.id) : null;
  if (!b) {
    toast('Appui long sur la grille pour y poser un bloc, puis glisse pour choisir sa fin.');
    return true;
  }
  const bouton = /** @type {HTMLElement | null} */ (t.closest('[data-a]'));
  if (bouton?.dataset.a === 'noter') ouvrirNote(b);
  else if (bouton?.dataset.a === 'lancer') lancer(actionDe(b));
  else openBlock(b);
  return true;
}

/**
 * While a finger holds a block or a new block near an edge of the grid's scroll area,
 * the grid scrolls under it, frame after frame, and the gesture follows as if the
 * finger had moved.
 * @param {HTMLElement} host @param {Geste} g
 */
function defilerAuBord(host, g) {
  if (g.defile) return;
  const zone = /** @type {HTMLElement | null} */ (host.closest('.gridwrap, .wk-body'));
  if (!zone) return;
  const image = () => {
    g.defile = 0;
    if (gestes.get(host) !== g) return;
    const r = zone.getBoundingClientRect();
    const gouttiere = /** @type {HTMLElement | null} */ (zone.querySelector('.gutter'));
    const dy = defilementBord(g.y, r.top, r.bottom);
    const dx = zone.scrollWidth > zone.clientWidth ? defilementBord(g.x, r.left + (gouttiere?.offsetWidth || 0), r.right) : 0;
    const avant = [zone.scrollTop, zone.scrollLeft];
    zone.scrollTop += dy;
    zone.scrollLeft += dx;
    if (zone.scrollTop === avant[0] && zone.scrollLeft === avant[1]) return;
    suivreGeste(host, { pointerId: g.pointer, clientX: g.x, clientY: g.y });
  };
  g.defile = requestAnimationFrame(image);
}

/**
 * A change made by a finger is told with its "Annuler", a finger's size, for a touch
 * screen has no Ctrl+Z.
 * @param {Geste} g
 */
function direChangement(g) {
  const b = g.b;
  const nom = `Bloc « ${libelle(b)} »`;
  let texte;
  if (g.jourAvant && g.jourAvant !== b.date) texte = `${nom} déplacé au ${jourEtMois(parseKey(b.date))}, ${hhmm(b.start)}–${hhmm(b.end)}`;
  else texte = `${nom} ${g.trace.mode === 'move' ? 'déplacé' : 'étiré'} : ${hhmm(b.start)}–${hhmm(b.end)}`;
  toastAction(texte, 'Annuler', () => store.annuler());
}
