// Measure screen: the history of one tracker that logs numbers. Raw daily readings
// and their seven-day moving average share one chart and one vertical axis (two
// axes would let the eye compare scales instead of values); six figures below; the
// table of readings on demand. It only reads the record.

import { db, tracker, tcolor, dayKeys } from './store.js';
import { esc, dkey, parseKey, addDays, today, longDate, shortDate, couleurSure } from './util.js';

/** @typedef {import('./store.js').Tracker} Tracker */
/** @typedef {{ k: string, v: number | null }} Point one calendar day and its reading */

/** Period buttons, in order; 0 days means the whole history. */
export const PERIODES = [
  { d: 30, label: '30 j' },
  { d: 90, label: '3 mois' },
  { d: 180, label: '6 mois' },
  { d: 365, label: '1 an' },
  { d: 0, label: 'Tout' },
];

/* The chart's coordinate box and its margins, in units of the box. */
const W = 720;
const H = 280;
const GAUCHE = 52;
const DROITE = 18;
const HAUT = 18;
const BAS = 30;
const LARGEUR = W - GAUCHE - DROITE;
const HAUTEUR = H - HAUT - BAS;

/** Beyond this many points the dots would tread on each other. */
const DOTS_MAX = 45;

const CLE = /^\d{4}-\d{2}-\d{2}$/;

/* ---------- numbers ---------- */

/**
 * A stored value as a reading: numbers, and texts that are plainly numbers (an
 * imported record may carry "72.5"); anything else is no reading.
 * @param {unknown} v @returns {number | null}
 */
export function lecture(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/**
 * French number with a decimal comma, halves rounded up.
 * @param {number | null | undefined} v @param {number} [dec]
 */
export function nf(v, dec = 1) {
  if (v === null || v === undefined || !Number.isFinite(v)) return '—';
  const f = 10 ** dec;
  // 72.45 is 72.4499… in binary: trimming the product to 12 significant digits puts
  // the half back where the person wrote it before rounding.
  const r = Math.round(Number((v * f).toPrecision(12)));
  return (r / f).toFixed(dec).replace('.', ',');
}

/** @param {number | null | undefined} v → "+0,35", "-1,20", "0,00" */
export function signe(v) {
  const t = nf(v, 2);
  return v > 0 && t !== '0,00' ? `+${t}` : t;
}

/** @param {Tracker} t */
export const unite = (t) => (t.kind === 'scale' ? '/5' : t.unit || '');

/** @param {string} valeur @param {string} u */
const avecUnite = (valeur, u) => (u && valeur !== '—' ? `${valeur} ${u}` : valeur);

/* ---------- dates ---------- */

/** @param {Date} d → "3 mars" */
const jourMois = (d) => longDate(d).split(' ').slice(1, 3).join(' ');
/** @param {Date} d → "lundi 3 mars" */
const jourComplet = (d) => longDate(d).split(' ').slice(0, 3).join(' ');
/** @param {Date} d → "lun. 3 mars" */
const jourCourt = (d) => `${longDate(d).slice(0, 3)}. ${shortDate(d)}`;

/* ---------- series ---------- */

/**
 * The earliest day with a reading of this tracker, or null.
 * @param {string} id
 */
export function premierJour(id) {
  let min = null;
  for (const k in db.tlog) {
    if ((min === null || k < min) && CLE.test(k) && lecture(db.tlog[k]?.[id]) !== null) min = k;
  }
  return min;
}

/**
 * One point per calendar day, from the period's first day to `fin` included.
 * @param {Tracker} t @param {number} jours 0 for the whole history
 * @param {Date} [fin] local midnight of the last day
 * @returns {Point[]}
 */
export function serie(t, jours, fin = today()) {
  let debut = fin;
  if (jours > 0) debut = addDays(fin, -(jours - 1));
  else {
    const k = premierJour(t.id);
    if (k && k < dkey(fin)) debut = parseKey(k);
  }
  return dayKeys(debut, fin).map((k) => ({ k, v: lecture(db.tlog[k]?.[t.id]) }));
}

/**
 * Mean of the readings of the window ending at each point. Days without a reading
 * are left out rather than counted as zero, and nothing before the series is used.
 * @param {Point[]} points @param {number} [n]
 * @returns {(number | null)[]}
 */
export function lissage(points, n = 7) {
  const out = [];
  for (let i = 0; i < points.length; i++) {
    let s = 0;
    let c = 0;
    for (let j = Math.max(0, i - n + 1); j <= i; j++) {
      const v = points[j].v;
      if (v !== null) {
        s += v;
        c += 1;
      }
    }
    out.push(c ? s / c : null);
  }
  return out;
}

/**
 * Least-squares slope over the last `jours` points, per week; null with fewer than
 * three readings in that slice.
 * @param {Point[]} points @param {number} jours
 */
export function tendance(points, jours) {
  const xs = [];
  const ys = [];
  points.slice(-jours).forEach((p, x) => {
    if (p.v !== null) {
      xs.push(x);
      ys.push(p.v);
    }
  });
  if (xs.length < 3) return null;
  const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
  const my = ys.reduce((a, b) => a + b, 0) / ys.length;
  let num = 0;
  let den = 0;
  for (let i = 0; i < xs.length; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den ? (num / den) * 7 : null;
}

/**
 * The six tiles under the chart.
 * @param {Point[]} points @param {string} u unit shown
 * @returns {{ label: string, valeur: string, sous: string }[]}
 */
export function chiffres(points, u) {
  const lus = points.filter((p) => p.v !== null);
  const vs = lus.map((p) => /** @type {number} */ (p.v));
  const n = vs.length;
  const dernier = n ? lus[n - 1] : null;
  let lo = null;
  let hi = null;
  for (const v of vs) {
    if (lo === null || v < lo) lo = v;
    if (hi === null || v > hi) hi = v;
  }
  const semaine = (/** @type {number} */ j) => avecUnite(signe(tendance(points, j)), u);
  return [
    { label: 'Dernier relevé', valeur: avecUnite(nf(dernier?.v), u), sous: dernier ? jourMois(parseKey(dernier.k)) : '' },
    { label: 'Depuis le début', valeur: avecUnite(n ? signe(vs[n - 1] - vs[0]) : '—', u), sous: `sur ${n} relevé(s)` },
    { label: 'Tendance 7 jours', valeur: semaine(7), sous: 'par semaine' },
    { label: 'Tendance 30 jours', valeur: semaine(30), sous: 'par semaine' },
    { label: 'Moyenne', valeur: avecUnite(n ? nf(vs.reduce((a, b) => a + b, 0) / n) : '—', u), sous: 'sur la période' },
    { label: 'Amplitude', valeur: n ? `${nf(lo)} – ${nf(hi)}` : '—', sous: u },
  ];
}

/* ---------- chart ---------- */

/**
 * @typedef {object} Echelle
 * @property {number} lo
 * @property {number} hi
 * @property {(i: number) => number} x
 * @property {(v: number) => number} y
 */

/**
 * The one vertical scale of both series, and the position of each day. The chart
 * and the pointing both use it, so the crosshair can never drift off the curve.
 * @param {Point[]} points @param {(number | null)[]} moy
 * @returns {Echelle}
 */
export function echelle(points, moy) {
  let lo = Infinity;
  let hi = -Infinity;
  const voir = (/** @type {number | null} */ v) => {
    if (v === null) return;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  };
  for (const p of points) voir(p.v);
  for (const v of moy) voir(v);
  let marge = (hi - lo) * 0.12;
  if (marge === 0) marge = Math.max(0.5, Math.abs(hi) * 0.02);
  lo -= marge;
  hi += marge;
  const n = points.length;
  return {
    lo,
    hi,
    x: (i) => GAUCHE + (i / Math.max(1, n - 1)) * LARGEUR,
    y: (v) => HAUT + (1 - (v - lo) / (hi - lo)) * HAUTEUR,
  };
}

/**
 * Indices of the date labels: about five marks along the series.
 * @param {number} n number of points
 */
export function indicesDates(n) {
  const pas = Math.max(1, Math.floor((n - 1) / 4));
  const out = [];
  for (let i = 0; i < n; i += pas) out.push(i);
  return out;
}

/** @param {number} v */
const c1 = (v) => v.toFixed(1);

/**
 * A path through the values, lifting the pen over every missing one.
 * @param {(number | null)[]} vals @param {Echelle} e
 */
function trace(vals, e) {
  let d = '';
  let pose = false;
  vals.forEach((v, i) => {
    if (v === null) {
      pose = false;
      return;
    }
    d += `${pose ? 'L' : 'M'}${c1(e.x(i))},${c1(e.y(v))}`;
    pose = true;
  });
  return d;
}

export const TROP_PEU = 'Il faut au moins deux relevés pour tracer une courbe.';

/**
 * @param {Point[]} points @param {(number | null)[]} moy @param {string} u
 * @param {Echelle} e
 * @returns {string} the chart's markup, or the sentence that replaces it
 */
export function chartSVG(points, moy, u, e) {
  const n = points.length;
  let dernier = -1;
  let lus = 0;
  points.forEach((p, i) => {
    if (p.v !== null) {
      lus += 1;
      dernier = i;
    }
  });
  if (lus < 2) return `<div class="empty m-vide">${TROP_PEU}</div>`;
  let s = `<svg class="m-svg" viewBox="0 0 ${W} ${H}" role="img" aria-label="Évolution, ${n} jours">`;
  for (let k = 0; k <= 4; k++) {
    const v = e.lo + ((e.hi - e.lo) * k) / 4;
    const y = e.y(v);
    s += `<line class="gl" x1="${GAUCHE}" x2="${W - DROITE}" y1="${c1(y)}" y2="${c1(y)}"/>`;
    s += `<text class="ax" x="44" y="${c1(y + 3.5)}" text-anchor="end">${nf(v, 1)}</text>`;
  }
  for (const i of indicesDates(n)) {
    s += `<text class="ax" x="${c1(e.x(i))}" y="271" text-anchor="middle">${esc(shortDate(parseKey(points[i].k)))}</text>`;
  }
  s += `<path class="raw" d="${trace(points.map((p) => p.v), e)}"/>`;
  if (n <= DOTS_MAX) {
    points.forEach((p, i) => {
      if (p.v !== null) s += `<circle class="dot" cx="${c1(e.x(i))}" cy="${c1(e.y(p.v))}" r="3"/>`;
    });
  }
  s += `<path class="avg" d="${trace(moy, e)}"/>`;
  const lx = e.x(dernier);
  const ly = e.y(/** @type {number} */ (points[dernier].v));
  const fin = dernier / Math.max(1, n - 1) > 0.8;
  s += `<circle class="last" cx="${c1(lx)}" cy="${c1(ly)}" r="4.5"/>`;
  s += `<text class="dl" x="${c1(Math.min(W - DROITE, lx + 9))}" y="${c1(ly - 9)}" text-anchor="${fin ? 'end' : 'start'}">${esc(avecUnite(nf(points[dernier].v), u))}</text>`;
  s += `<line class="xh" x1="0" x2="0" y1="${HAUT}" y2="${H - BAS}" visibility="hidden"/>`;
  s += `<circle class="pt" cx="0" cy="0" r="5" visibility="hidden"/>`;
  s += `<rect class="zone" x="${GAUCHE}" y="${HAUT}" width="${LARGEUR}" height="${HAUTEUR}"/>`;
  return `${s}</svg>`;
}

/**
 * The day under the pointer: px is in units of the box. A pointer exactly halfway
 * between two days counts for the earlier one, like a tie between two readings.
 * @param {number} px @param {number} n
 */
export function indexPointe(px, n) {
  const f = ((px - GAUCHE) / LARGEUR) * (n - 1);
  const i = Math.ceil(f - 0.5);
  return Math.min(n - 1, Math.max(0, i));
}

/**
 * The reading nearest to index i, the earlier day on a tie; -1 when there is none.
 * @param {Point[]} points @param {number} i
 */
export function lectureProche(points, i) {
  for (let d = 0; d < points.length; d++) {
    if (i - d >= 0 && points[i - d].v !== null) return i - d;
    if (i + d < points.length && points[i + d].v !== null) return i + d;
  }
  return -1;
}

/* ---------- the dialog ---------- */

/**
 * @param {Point[]} points @param {(number | null)[]} moy @param {string} u
 */
function tableau(points, moy, u) {
  let rows = '';
  for (let i = points.length - 1; i >= 0; i--) {
    const p = points[i];
    if (p.v === null) continue;
    rows += `<tr><td>${esc(jourCourt(parseKey(p.k)))}</td><td class="num">${esc(avecUnite(nf(p.v), u))}</td><td class="num">${nf(moy[i], 2)}</td></tr>`;
  }
  return `<div class="card m-releves"><h2>Relevés</h2><table class="m-tab"><thead><tr><th>Date</th><th>Valeur</th><th>Moyenne 7 j</th></tr></thead><tbody>${rows}</tbody></table></div>`;
}

/** A colour from the record goes into a style attribute only when it is one. @param {string} c */

/**
 * Opens the measure screen of one tracker; an unknown id does nothing.
 * @param {string} id
 */
export function openMeasure(id) {
  const t = tracker(id);
  if (!t) return;
  let jours = 90;
  let avecTableau = false;
  const u = unite(t);
  const titre = `${t.emoji || '⭐'} ${t.name}`;

  const dlg = document.createElement('dialog');
  dlg.className = 'lg mesure';
  dlg.setAttribute('aria-label', titre);
  dlg.innerHTML = `<div class="dlg-h">${esc(titre)}</div><div class="dlg-b m-body"></div>` +
    '<div class="dlg-f"><button type="button" class="btn m-table" aria-pressed="false">Tableau</button>' +
    '<span class="spacer"></span><button type="button" class="btn pri m-close">Fermer</button></div>';
  const corps = /** @type {HTMLElement} */ (dlg.querySelector('.m-body'));

  const paint = () => {
    const points = serie(t, jours);
    const moy = lissage(points);
    const e = echelle(points, moy);
    const boutons = PERIODES.map((p) => `<button type="button" data-d="${p.d}" class="${p.d === jours ? 'on' : ''}" aria-pressed="${p.d === jours}">${p.label}</button>`).join('');
    const tuiles = chiffres(points, u).map((c) => `<div class="m-fig"><div class="l">${c.label}</div><div class="v num">${esc(c.valeur)}</div><div class="s">${esc(c.sous)}</div></div>`).join('');
    corps.innerHTML = `<div class="seg range m-range">${boutons}</div>` +
      `<div class="viz" style="--serie:${esc(couleurSure(tcolor(t), 'var(--accent)'))}">` +
      '<div class="m-legend"><span class="m-l-raw"><i></i>Relevé quotidien</span><span class="m-l-avg"><i></i>Moyenne glissante 7 jours</span></div>' +
      `<div class="m-chart">${chartSVG(points, moy, u, e)}<div class="m-tip" hidden></div></div></div>` +
      `<div class="m-figs">${tuiles}</div>` +
      (avecTableau ? tableau(points, moy, u) : '');
    dlg.querySelector('.m-table').setAttribute('aria-pressed', String(avecTableau));
    wireHover(corps, points, moy, u, e);
  };
  // The scrolling body would otherwise take the first focus, and a repaint would drop
  // the focus of the period button just pressed.
  const focusPeriode = () => /** @type {HTMLElement} */ (corps.querySelector('.m-range .on')).focus();

  const fermer = () => {
    if (dlg.open) dlg.close();
    dlg.remove();
  };
  dlg.addEventListener('click', (ev) => {
    const el = /** @type {HTMLElement} */ (ev.target);
    const p = el.closest('[data-d]');
    if (p instanceof HTMLElement) {
      jours = Number(p.dataset.d);
      paint();
      focusPeriode();
    } else if (el.closest('.m-table')) {
      avecTableau = !avecTableau;
      paint();
    } else if (el.closest('.m-close')) fermer();
  });
  dlg.addEventListener('close', () => dlg.remove());
  dlg.addEventListener('cancel', () => dlg.remove());

  paint();
  document.body.appendChild(dlg);
  dlg.showModal();
  focusPeriode();
}

/**
 * Pointing at the chart shows the nearest day's reading. The chart is rebuilt at
 * every paint, so its listeners go with it.
 * @param {HTMLElement} corps @param {Point[]} points @param {(number | null)[]} moy
 * @param {string} u @param {Echelle} e
 */
function wireHover(corps, points, moy, u, e) {
  const svg = corps.querySelector('.m-svg');
  if (!svg) return;
  const boite = /** @type {HTMLElement} */ (corps.querySelector('.m-chart'));
  const tip = /** @type {HTMLElement} */ (corps.querySelector('.m-tip'));
  const xh = svg.querySelector('.xh');
  const pt = svg.querySelector('.pt');
  const cacher = () => {
    xh.setAttribute('visibility', 'hidden');
    pt.setAttribute('visibility', 'hidden');
    tip.hidden = true;
  };
  svg.addEventListener('pointermove', (ev) => {
    const r = svg.getBoundingClientRect();
    if (!r.width) return;
    const px = ((/** @type {PointerEvent} */ (ev).clientX - r.left) / r.width) * W;
    const j = lectureProche(points, indexPointe(px, points.length));
    if (j < 0) {
      cacher();
      return;
    }
    const v = /** @type {number} */ (points[j].v);
    const x = c1(e.x(j));
    xh.setAttribute('x1', x);
    xh.setAttribute('x2', x);
    xh.setAttribute('visibility', 'visible');
    pt.setAttribute('cx', x);
    pt.setAttribute('cy', c1(e.y(v)));
    pt.setAttribute('visibility', 'visible');
    tip.innerHTML = `<b>${esc(jourComplet(parseKey(points[j].k)))}</b><div class="num">${esc(avecUnite(nf(v), u))}</div><div class="num m-tip-moy">moyenne 7 j · ${nf(moy[j], 2)}</div>`;
    tip.hidden = false;
    const larg = boite.clientWidth;
    const tw = tip.offsetWidth;
    const centre = (e.x(j) / W) * larg;
    tip.style.left = `${Math.max(6, Math.min(larg - tw - 6, centre - tw / 2))}px`;
  });
  svg.addEventListener('pointerleave', cacher);
}
