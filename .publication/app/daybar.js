// The day bar above the hour grid: the whole day shown at a glance whatever the grid's
// scroll position (what is planned, what time has passed, where the present minute
// lies), a click that brings the grid to the time clicked, and the buttons that open
// the day summary and bring the grid to the present.

import * as store from './store.js';
import { dkey, dur, hhmm, esc, pad, todayKey, nowMin, jourEtMois, couleurSure } from './util.js';
import { ouvrirResume } from './resume.js';

/**
 * @typedef {{ t: string, b?: boolean }} Morceau a piece of the summary line, bold or not
 * @typedef {{ left: number, width: number, couleur: string, fini: boolean, titre: string, id: string }} Segment
 * @typedef {{ left: number, fort: boolean }} Graduation
 * @typedef {{ left: number, texte: string, align: 'debut' | 'milieu' | 'fin' }} Etiquette
 * @typedef {{
 *   titre: string, meta: Morceau[], segments: Segment[], graduations: Graduation[], etiquettes: Etiquette[],
 *   live: boolean, maintenant: number | null,
 * }} Modele
 */

/**
 * The bar of one day, as numbers and texts; positions are percentages of the track.
 * @param {{
 *   cle: string, aujourdhui: string, minute: number, dayStart: number, dayEnd: number, date: Date,
 *   blocs: import('./store.js').Block[], categorie: (id: string) => import('./store.js').Category,
 * }} j
 * @returns {Modele}
 */
export function modeleBarre({ cle, aujourdhui, minute, dayStart, dayEnd, date, blocs, categorie }) {
  const lo = dayStart * 60;
  const hi = dayEnd * 60;
  const span = hi - lo;
  const pos = (/** @type {number} */ m) => ((m - lo) / span) * 100;
  const occupe = blocs.reduce((s, b) => s + b.end - b.start, 0);
  const estAujourdhui = cle === aujourdhui;
  const passe = cle < aujourdhui;
  const live = estAujourdhui && lo <= minute && minute <= hi;
  const point = Math.min(hi, Math.max(lo, minute));

  /** @type {Morceau[]} */
  let meta;
  const pose = occupe ? [{ t: ' · ' }, { t: dur(occupe), b: true }, { t: ' de posé' }] : [{ t: ' · rien de posé' }];
  const ilEst = [{ t: 'Il est ' }, { t: hhmm(minute), b: true }];
  if (live) {
    meta = [...ilEst, { t: ' · ' }, { t: dur(Math.max(0, point - lo)), b: true }, { t: ' écoulées, ' },
      { t: dur(Math.max(0, hi - point)), b: true }, { t: ' devant toi' }, ...pose];
  } else if (estAujourdhui && minute < lo) {
    meta = [...ilEst, { t: ' · la journée affichée commence à ' }, { t: hhmm(lo), b: true }, ...pose];
  } else if (estAujourdhui) {
    meta = [...ilEst, { t: " · la journée affichée s'arrête à " }, { t: hhmm(hi), b: true }, ...(occupe ? pose : [])];
  } else if (occupe) {
    meta = [{ t: dur(occupe), b: true }, { t: ` sur ${dur(span)} · ` }, { t: `${Math.round((occupe / span) * 100)} %`, b: true }, { t: ' de la journée' }];
  } else {
    meta = [{ t: 'journée vide' }];
  }

  /** @type {Segment[]} */
  const segments = [];
  for (const b of blocs) {
    const a = Math.max(lo, b.start);
    const z = Math.min(hi, b.end);
    if (z <= a) continue;
    const c = categorie(b.catId);
    segments.push({
      left: pos(a),
      width: ((z - a) / span) * 100,
      couleur: couleurSure(c.color),
      // Once its end has passed a block is drawn finished, on the hours shown and after
      // them alike: past the end of the displayed day, the day is over.
      fini: !!b.done || passe || (estAujourdhui && b.end <= minute),
      titre: `${b.title || c.name} · ${hhmm(b.start)}–${hhmm(b.end)}`,
      id: b.id,
    });
  }

  /** @type {Graduation[]} */
  const graduations = [];
  /** @type {Etiquette[]} */
  const etiquettes = [];
  const pas = dayEnd - dayStart > 16 ? 2 : 1;
  for (let h = dayStart; h <= dayEnd; h++) {
    if (h > dayStart && h < dayEnd) graduations.push({ left: pos(h * 60), fort: h % 6 === 0 });
    if ((h - dayStart) % pas === 0 || h === dayEnd) {
      etiquettes.push({ left: pos(h * 60), texte: `${pad(h)}h`, align: h === dayStart ? 'debut' : h === dayEnd ? 'fin' : 'milieu' });
    }
  }

  return {
    titre: estAujourdhui ? "Aujourd'hui" : jourEtMois(date),
    meta,
    segments,
    graduations,
    etiquettes,
    live,
    maintenant: live ? pos(point) : null,
  };
}

/** The summary line as plain text. @param {Morceau[]} meta */
export const texteMeta = (meta) => meta.map((m) => m.t).join('');

/**
 * The minute under a click on the track.
 * @param {number} x the click's horizontal position @param {number} gauche the track's left edge
 * @param {number} largeur the track's width @param {number} dayStart @param {number} dayEnd
 */
export const minuteAuClic = (x, gauche, largeur, dayStart, dayEnd) => dayStart * 60 + ((x - gauche) / largeur) * (dayEnd - dayStart) * 60;

/**
 * The grid's scroll position that brings a minute to the top of the visible area, or,
 * centred, one third of the way down it; never above the top.
 * @param {number} minute @param {number} dayStart @param {number} pxPerHour
 * @param {number} hauteur the visible height @param {boolean} centre
 */
export const defilementPour = (minute, dayStart, pxPerHour, hauteur, centre) =>
  Math.max(0, ((minute - dayStart * 60) * pxPerHour) / 60 - (centre ? hauteur / 3 : 0));

/** @param {number} x */
const pc = (x) => `${+x.toFixed(4)}%`;

/** Rebuilds the bar for the local date cur. @param {Date} cur */
export function renderDayBar(cur) {
  const hote = document.getElementById('dayBar');
  if (!hote) return;
  const { dayStart, dayEnd } = store.S();
  const cle = dkey(cur);
  const m = modeleBarre({
    cle, aujourdhui: todayKey(), minute: nowMin(), dayStart, dayEnd, date: cur,
    blocs: store.blocksOf(cle), categorie: store.cat,
  });
  const meta = m.meta.map((x) => (x.b ? `<b>${esc(x.t)}</b>` : esc(x.t))).join('');
  const piste = [
    m.live ? `<div class="db-elapsed" style="width:${pc(m.maintenant)}"></div>` : '',
    ...m.graduations.map((g) => `<div class="db-tick${g.fort ? ' fort' : ''}" style="left:${pc(g.left)}"></div>`),
    ...m.segments.map((s) => `<div class="db-seg${s.fini ? '' : ' todo'}" data-id="${esc(s.id)}" style="left:${pc(s.left)};width:${pc(s.width)};--c:${s.couleur}" title="${esc(s.titre)}"></div>`),
    m.live ? `<div class="db-now" style="left:${pc(m.maintenant)}"></div>` : '',
  ].join('');
  const echelle = m.etiquettes.map((e) => `<span class="${e.align}" style="left:${pc(e.left)}">${esc(e.texte)}</span>`).join('');
  // Redrawn every minute: a button reached from the keyboard keeps the focus.
  const focus = hote.contains(document.activeElement) ? document.activeElement.id : '';
  hote.innerHTML = `<div class="db-head"><span class="t">${esc(m.titre)}</span><span class="m">${meta}</span>` +
    `<button type="button" id="dbResume" class="jump" title="Ce qui s'est passé ce jour-là">Résumé</button>` +
    (m.live ? '<button type="button" id="dbJump" class="jump">Aller à maintenant</button>' : '') +
    `</div><div class="db-track" id="dbTrack" title="Clique pour aller à cette heure">${piste}</div>` +
    `<div class="db-scale">${echelle}</div>`;
  if (focus) document.getElementById(focus)?.focus();
}

/**
 * Scrolls the Day view's grid to a minute: at the top of the visible area, or one third
 * of the way down it when centred.
 * @param {number} minute @param {boolean} [centre]
 */
export function scrollTo(minute, centre = false) {
  const wrap = document.getElementById('gridwrap');
  if (!wrap) return;
  const { dayStart, pxPerHour } = store.S();
  wrap.scrollTop = defilementPour(minute, dayStart, pxPerHour, wrap.clientHeight, centre);
}

/** Changing day always brings the grid back to the start of the day, never to the current hour. */
export function scrollToStart() {
  const wrap = document.getElementById('gridwrap');
  if (wrap) wrap.scrollTop = 0;
}

/** Attaches the bar's one click listener. @param {() => Date} getDate the date shown */
export function wireDayBar(getDate) {
  const hote = document.getElementById('dayBar');
  if (!hote) return;
  hote.addEventListener('click', (e) => {
    const cible = /** @type {HTMLElement} */ (e.target);
    if (cible.closest('#dbResume')) {
      ouvrirResume(getDate());
      return;
    }
    if (cible.closest('#dbJump')) {
      scrollTo(nowMin(), true);
      return;
    }
    const piste = cible.closest('#dbTrack');
    if (!piste) return;
    const r = piste.getBoundingClientRect();
    const { dayStart, dayEnd } = store.S();
    scrollTo(minuteAuClic(/** @type {MouseEvent} */ (e).clientX, r.left, r.width, dayStart, dayEnd), true);
  });
}
