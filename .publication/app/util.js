// Small helpers shared by every module: element lookup, identifiers, escaping,
// local dates and day keys, French text forms, colours, the toast, the sparkline.
// Everything but `$`, `$$`, `accent` and `toast` is a pure function of its
// arguments and the clock, so Node can run it without a document.

/**
 * @param {string} sel
 * @param {ParentNode} [root]
 * @returns {any}
 */
export const $ = (sel, root = document) => root.querySelector(sel);

/**
 * @param {string} sel
 * @param {ParentNode} [root]
 * @returns {any[]}
 */
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

const B36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** 8 random base-36 characters. Not cryptographic; one person's records never come close to a clash. */
export function uid() {
  let s = '';
  for (let i = 0; i < 8; i++) s += B36[Math.floor(Math.random() * 36)];
  return s;
}

/** @param {number} n */
export const pad = (n) => String(n).padStart(2, '0');

const ESC = /** @type {Record<string, string>} */ ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' });

/**
 * Markup escaping. The apostrophe is left alone: every attribute we write is double-quoted.
 * @param {unknown} v
 */
export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"]/g, (c) => ESC[c]);
}

/* ---------- dates (all local, weeks start on Monday) ---------- */

/** @param {Date} d */
export const dkey = (d) => `${String(d.getFullYear()).padStart(4, '0')}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

/** @param {string} k "AAAA-MM-JJ" → local midnight of that day */
export function parseKey(k) {
  const [y, m, d] = String(k).split('-').map(Number);
  const r = new Date(y, m - 1, d);
  // The Date constructor maps years 0..99 onto 1900..1999.
  if (y >= 0 && y < 100) r.setFullYear(y);
  return r;
}

/**
 * n calendar days later, same local time of day (setDate keeps the wall clock across DST).
 * @param {Date} d
 * @param {number} n
 */
export function addDays(d, n) {
  const r = new Date(d.getTime());
  r.setDate(r.getDate() + n);
  return r;
}

/** @param {Date} d → the Monday of its week, same time of day */
export const startOfWeek = (d) => addDays(d, -((d.getDay() + 6) % 7));

export function today() {
  const n = new Date();
  return new Date(n.getFullYear(), n.getMonth(), n.getDate());
}

export const todayKey = () => dkey(new Date());

export function nowMin() {
  const n = new Date();
  return n.getHours() * 60 + n.getMinutes();
}

export function nowSec() {
  const n = new Date();
  return n.getHours() * 3600 + n.getMinutes() * 60 + n.getSeconds();
}

/** The French days, Sunday first as `Date#getDay` counts them, and months. */
export const JOURS = ['dimanche', 'lundi', 'mardi', 'mercredi', 'jeudi', 'vendredi', 'samedi'];
export const MOIS = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre'];
/** @param {number} j a day of the month @returns {string} "1er", "2", … as French writes dates */
export const quantieme = (j) => (j === 1 ? '1er' : String(j));
const MOIS_COURTS = ['janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.'];

/** @param {Date} d → "lundi 3 mars": the French day and month, without the year */
export const jourEtMois = (d) => `${JOURS[d.getDay()]} ${d.getDate()} ${MOIS[d.getMonth()]}`;

/** @param {Date} d → "lundi 3 mars 2025" */
export const longDate = (d) => `${jourEtMois(d)} ${d.getFullYear()}`;

/** @param {Date} d → "3 mars", "12 janv." */
export const shortDate = (d) => `${d.getDate()} ${MOIS_COURTS[d.getMonth()]}`;

/* ---------- durations ---------- */

/**
 * Reads a time of day typed by a person: "9", "09:30", "9h30", "930", "24:00".
 * @param {unknown} text
 * @returns {number | null} minutes 0..1440, null when it is not a time (empty text included)
 */
export function lireHeure(text) {
  const t = String(text ?? '').trim().toLowerCase().replace(/\s+/g, '');
  let m = /^(\d{1,2})(?:[:h.](\d{2})?)?$/.exec(t);
  if (!m) m = /^(\d{1,2})(\d{2})$/.exec(t);
  if (!m) return null;
  const h = Number(m[1]);
  const mn = m[2] === undefined ? 0 : Number(m[2]);
  if (mn > 59 || h > 24 || (h === 24 && mn > 0)) return null;
  return h * 60 + mn;
}

/** @param {number} m minutes → "01:15"; hours are not wrapped at 24 */
export function hhmm(m) {
  const t = Math.round(m);
  return `${pad(Math.floor(t / 60))}:${pad(t % 60)}`;
}

/** @param {number} m minutes → "1h05", "2h", "45 min" */
export function dur(m) {
  const t = Math.round(m);
  const h = Math.floor(t / 60);
  const r = t % 60;
  if (h && r) return `${h}h${pad(r)}`;
  if (h) return `${h}h`;
  return `${r} min`;
}

/** @param {number} m minutes → "1,5 h", "2 h" */
export function hours(m) {
  if (m % 60 === 0) return `${m / 60} h`;
  // A tenth of an hour is six minutes: rounding m / 6 keeps the halves exact.
  const dixiemes = Math.round(m / 6);
  return `${Math.floor(dixiemes / 10)},${dixiemes % 10} h`;
}

/**
 * A number in French, as it was written: the decimal point becomes a comma, nothing is
 * rounded (8 → "8", 7.5 → "7,5"). For a rounded figure, the measure screen's `nf`.
 * @param {unknown} v
 */
export const nombreFr = (v) => String(v).replace('.', ',');

/* ---------- colours ---------- */

/**
 * @param {string | null | undefined} hex "#abc", "aabbcc", …
 * @param {number} a alpha, written as given
 */
export function rgba(hex, a) {
  let h = String(hex || '#666').trim().replace(/^#/, '');
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  let r = 0, g = 0, b = 0;
  if (/^[0-9a-f]{6}$/i.test(h)) {
    r = parseInt(h.slice(0, 2), 16);
    g = parseInt(h.slice(2, 4), 16);
    b = parseInt(h.slice(4, 6), 16);
  }
  return `rgba(${r},${g},${b},${a})`;
}

/** The grey of a category or block whose colour cannot be used. */
export const COULEUR_REPLI = '#64748b';

/**
 * A colour from the record, fit for a `style` attribute or a custom property: only a
 * hex colour of 3, 4, 6 or 8 digits, surrounding spaces ignored (" #abc " is #abc,
 * wherever it is drawn). Anything else, which could carry a declaration or an
 * address after a semicolon, gives the fallback.
 * @param {unknown} c @param {string} [repli]
 */
export function couleurSure(c, repli = COULEUR_REPLI) {
  if (typeof c !== 'string') return repli;
  const t = c.trim();
  return /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(t) ? t : repli;
}

/**
 * The value given to a colour input, which takes "#rrggbb" and nothing else: a stored
 * or typed "#rrggbb" or "#rgb" (expanded), in lower case; anything else gives `repli`.
 * @template R @param {unknown} c @param {R} repli
 * @returns {string | R}
 */
export function couleurChamp(c, repli) {
  if (typeof c !== 'string') return repli;
  let t = c.trim().toLowerCase();
  if (/^#[0-9a-f]{3}$/.test(t)) t = `#${t[1]}${t[1]}${t[2]}${t[2]}${t[3]}${t[3]}`;
  return /^#[0-9a-f]{6}$/.test(t) ? t : repli;
}

/**
 * @typedef {'fait' | 'manque' | 'note' | 'video'} GenreEntree
 * @typedef {{ mot: string, couleur: string }} FormeGenre
 */

/** Entry kinds: the word and the colour of their dot. */
export const GENRES_ENTREE = /** @type {Readonly<Record<GenreEntree, Readonly<FormeGenre>>>} */ (Object.freeze({
  fait: Object.freeze({ mot: 'fait', couleur: 'var(--ok)' }),
  manque: Object.freeze({ mot: 'manqué', couleur: 'var(--danger)' }),
  note: Object.freeze({ mot: 'note', couleur: 'var(--accent)' }),
  video: Object.freeze({ mot: 'vidéo', couleur: '#e34948' }),
}));

/**
 * The word and colour of an entry's kind. An unknown kind, "constructor" or
 * "toString" included (the table's own keys only), is drawn as a note.
 * @param {unknown} kind
 * @returns {Readonly<FormeGenre>}
 */
export const genreEntree = (kind) => (typeof kind === 'string' && Object.hasOwn(GENRES_ENTREE, kind)
  ? GENRES_ENTREE[/** @type {GenreEntree} */ (kind)]
  : GENRES_ENTREE.note);

/**
 * Long lists drawn in steps: each "more" element (`selecteur`) inside the view
 * `vueSel` is handed to `deplier` a little before the person scrolls to it, once.
 * `guetter` looks for the elements present now; `arreter` forgets them all.
 * @param {string} vueSel @param {string} selecteur @param {(el: HTMLElement) => void} deplier
 */
export function guetteurDeSuites(vueSel, selecteur, deplier) {
  /** @type {IntersectionObserver | null} */
  let obs = null;
  return {
    guetter() {
      const v = document.querySelector(vueSel);
      if (!v || typeof IntersectionObserver === 'undefined') return;
      obs ||= new IntersectionObserver((entrees) => {
        for (const e of entrees) {
          if (!e.isIntersecting) continue;
          obs?.unobserve(e.target);
          deplier(/** @type {HTMLElement} */ (e.target));
        }
      }, { root: v, rootMargin: '600px 0px' });
      for (const b of v.querySelectorAll(selecteur)) obs.observe(b);
    },
    arreter() {
      obs?.disconnect();
    },
  };
}

/** The accent in force: the theme's, or the person's own when set. */
export function accent() {
  const v = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
  return v || '#6ea8fe';
}

/* ---------- toast ---------- */

/** @type {ReturnType<typeof setTimeout> | undefined} */
let toastTimer;

/** @param {string} msg */
export function toast(msg) {
  const el = montrerToast(msg);
  if (el) toastTimer = setTimeout(() => el.classList.remove('on'), 2200);
}

/**
 * A toast with one button (a deletion's "Annuler"), left long enough to be reached.
 * @param {string} msg @param {string} libelle @param {() => void} faire @param {number} [ms]
 */
export function toastAction(msg, libelle, faire, ms = 8000) {
  const el = montrerToast(msg);
  if (!el) return;
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'toast-action';
  // Drawn by the style sheet: the toast's text stays the message alone, as everything
  // that reads it (and the person's screen reader, through the label) expects.
  b.dataset.libelle = libelle;
  b.setAttribute('aria-label', libelle);
  b.addEventListener('click', () => {
    clearTimeout(toastTimer);
    el.classList.remove('on', 'actionnable');
    faire();
  });
  el.append(b);
  el.classList.add('actionnable');
  // An open modal dialog makes the rest of the page inert: the toast goes inside it
  // while it is open, so that its button can be pressed.
  const dlg = document.querySelector('dialog[open]');
  if (dlg) {
    dlg.append(el);
    dlg.addEventListener('close', () => document.body.append(el), { once: true });
  }
  toastTimer = setTimeout(() => el.classList.remove('on', 'actionnable'), ms);
}

/** @param {string} msg @returns {HTMLElement | null} the toast, showing msg alone */
function montrerToast(msg) {
  if (typeof document === 'undefined') return null;
  const el = document.getElementById('toast');
  if (!el) return null;
  clearTimeout(toastTimer);
  if (!el.closest('dialog[open]')) document.body.append(el);
  el.textContent = msg;
  el.classList.remove('actionnable');
  el.classList.add('on');
  return el;
}

/** @returns {string} what the toast shows now, '' when hidden */
export function texteToast() {
  const el = typeof document === 'undefined' ? null : document.getElementById('toast');
  return el && el.classList.contains('on') ? (el.textContent || '').trim() : '';
}

/* ---------- sparkline ---------- */

/**
 * @param {(number | null | undefined)[]} values one per position; null marks a gap
 * @param {string} color a hex colour; anything else draws in the text colour
 * @param {number} [width]
 * @param {number} [height]
 */
export function sparkline(values, color, width = 260, height = 44) {
  color = couleurSure(color, 'currentColor');
  const pts = [];
  values.forEach((v, i) => {
    if (v !== null && v !== undefined && !Number.isNaN(v)) pts.push([i, Number(v)]);
  });
  if (pts.length < 2) return '<div class="empty">Pas encore assez de points.</div>';
  const ys = pts.map((p) => p[1]);
  const min = Math.min(...ys);
  const span = Math.max(...ys) - min || 1;
  const step = width / (values.length - 1);
  const xy = pts.map(([i, v]) => [(i * step).toFixed(1), (height - 4 - ((v - min) / span) * (height - 10)).toFixed(1)]);
  const line = xy.map(([x, y], k) => `${k ? ' L' : 'M'}${x},${y}`).join('');
  const [x0] = xy[0];
  const [xn, yn] = xy[xy.length - 1];
  const area = `M${x0},${height} L${xy.map(([x, y]) => `${x},${y}`).join(' L')} L${xn},${height} Z`;
  return `<svg class="spark" viewBox="0 0 ${width} ${height}" preserveAspectRatio="none">` +
    `<path d="${area}" fill="${rgba(color, 0.13)}"/>` +
    `<path d="${line}" fill="none" stroke="${esc(color)}" stroke-width="2" stroke-linejoin="round" stroke-linecap="round" vector-effect="non-scaling-stroke"/>` +
    `<circle cx="${xn}" cy="${yn}" r="3" fill="${esc(color)}"/></svg>`;
}

/* ---------- download ---------- */

/**
 * Offers a text as a file download (the record's export: `telecharger(nomExport(), exportJSON())`).
 * @param {string} nom @param {string} texte @param {string} [type]
 */
export function telecharger(nom, texte, type = 'application/json') {
  const url = URL.createObjectURL(new Blob([texte], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = nom;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/* ---------- base64 ---------- */

/** @param {Uint8Array} octets */
export function versBase64(octets) {
  // By slices: String.fromCharCode over a snapshot's megabytes at once overflows the
  // argument stack.
  let s = '';
  for (let i = 0; i < octets.length; i += 0x8000) s += String.fromCharCode(...octets.subarray(i, i + 0x8000));
  return btoa(s);
}

/** @param {string} b64 @returns {Uint8Array<ArrayBuffer> | null} null when it is not base64 */
export function depuisBase64(b64) {
  let s;
  try {
    s = atob(b64);
  } catch {
    return null;
  }
  const o = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) o[i] = s.charCodeAt(i);
  return o;
}
