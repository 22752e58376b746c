// The shell: navigation state (view and date), one render per turn of changes, the
// header controls, the keyboard, and the start-up order. No domain logic lives here:
// views draw from `db`, dialogs change it, the store announces each change.

import { $, $$, dkey, parseKey, addDays, startOfWeek, today, longDate, shortDate, nowMin, toast, toastAction, texteToast, couleurSure, esc } from './util.js';
import * as store from './store.js';
import { renderDay, renderWeek, wireGrid, gridPxDay, gridPxWeek } from './timeline.js';
import { openBlock } from './dialogs.js';
import { renderDayBar, wireDayBar, scrollToStart } from './daybar.js';
import { renderCockpit, wireCockpit } from './cockpit.js';
import { sanitiser } from './editor.js';
import * as focusMod from './focus.js';
import * as decisionsMod from './decisions.js';
import * as reportMod from './report.js';
import * as linksMod from './links.js';
import * as hudMod from './hud.js';
import * as profileMod from './profile.js';
import * as authMod from './auth.js';
import * as supaMod from './supa.js';
import * as syncMod from './sync.js';
import * as amisMod from './amis.js';
import * as visionMod from './vision.js';
import * as settingsMod from './settings.js';
import { ouvrirRecherche, demarrerRecherche } from './recherche/vue.js';

/* ---------- what the shell asks of the views ----------
   Each module is seen through the operations the shell calls, with their signatures:
   an operation missing, exported under another name or with another signature fails
   the type check. The shell's contract test checks its recording fakes against the
   same types. */

/** @typedef {import('./store.js').Link} Link */
/**
 * @typedef {object} FocusOps
 * @property {() => void} renderFocus
 */
/**
 * @typedef {object} DecisionsOps
 * @property {() => void} renderDecisions
 * @property {() => void} wireDecisions
 */
/**
 * @typedef {object} ReportOps
 * @property {(cur: Date) => void} renderReport
 * @property {(mode: string) => void} setMode period code: "day", "week", "prevweek", "month", "prevmonth", "30", "90", "all"
 * @property {() => void} copyReport
 * @property {(cur: Date, sens: -1 | 1) => Date} pasRapport the day one period back or forward
 */
/**
 * @typedef {object} LinksOps
 * @property {() => void} renderLinks
 * @property {() => void} wireLinks
 * @property {() => boolean} frameOpen
 * @property {() => void} closeFrame
 * @property {() => Link | null} embedCharge
 * @property {() => boolean} embedVisible
 * @property {() => void} revenirAuCadre
 * @property {(id: string) => void} ouvrirOutil
 * @property {(link: Link) => boolean | void} ouvrirFenetre
 * @property {(id: string) => Link | null} lienParId
 */
/**
 * @typedef {object} HudOps
 * @property {() => void | Promise<void>} ouvrirHUD
 * @property {() => void} fermerHUD
 * @property {() => boolean} hudOuvert
 * @property {() => void} demarrerVeille
 */
/**
 * @typedef {object} ProfileOps
 * @property {() => void} openProfile
 * @property {() => void} renderProfileBadge
 */
/**
 * @typedef {object} AuthOps
 * @property {() => void} ouvrirCompte
 */
/**
 * @typedef {object} SupaOps
 * @property {() => boolean} enLigne
 * @property {() => boolean | void} ramasserRetourLien
 */
/**
 * @typedef {object} SyncOps
 * @property {() => void} demarrerSauvegarde
 */
/**
 * @typedef {object} AmisOps
 * @property {() => void} renderAmis
 * @property {() => void} wireAmis
 */
/**
 * @typedef {object} VisionOps
 * @property {() => void | Promise<void>} renderVision
 * @property {() => void} wireVision
 */
/**
 * @typedef {object} SettingsOps
 * @property {() => void} openSettings
 */

/** @type {FocusOps} */ const focus = focusMod;
/** @type {DecisionsOps} */ const decisions = decisionsMod;
/** @type {ReportOps} */ const report = reportMod;
/** @type {LinksOps} */ const links = linksMod;
/** @type {HudOps} */ const hud = hudMod;
/** @type {ProfileOps} */ const profile = profileMod;
/** @type {AuthOps} */ const auth = authMod;
/** @type {SupaOps} */ const supa = supaMod;
/** @type {SyncOps} */ const sync = syncMod;
/** @type {AmisOps} */ const amis = amisMod;
/** @type {VisionOps} */ const vision = visionMod;
/** @type {SettingsOps} */ const settings = settingsMod;

/** @typedef {'day'|'week'|'focus'|'decisions'|'report'|'links'|'amis'|'vision'} View */

/** @type {View[]} the order is also the number-key order */
export const VUES = ['day', 'week', 'focus', 'decisions', 'report', 'links', 'amis', 'vision'];

const TITRES = /** @type {Record<string, string>} */ ({
  focus: 'Objectifs et tâches',
  decisions: 'Journal des décisions',
  report: 'Rapport',
  links: 'Mes outils',
  amis: 'Amis',
  vision: 'Tableau de vision',
});

/** Views whose header keeps the previous / next / today group visible. */
const AVEC_NAV = new Set(['day', 'week', 'report']);

const JOURS_COURTS = ['dim', 'lun', 'mar', 'mer', 'jeu', 'ven', 'sam'];

/** @type {View} */
let view = 'day';
let cur = today();
let pending = false;

/* ---------- rendering ---------- */

/** The header title of the current view. */
export function label() {
  if (view === 'day') return longDate(cur);
  if (view === 'week') {
    const lundi = startOfWeek(cur);
    const dimanche = addDays(lundi, 6);
    return `${shortDate(lundi)} – ${shortDate(dimanche)} ${dimanche.getFullYear()}`;
  }
  return TITRES[view];
}

/**
 * The title in a few characters, for a phone's header: "mar. 10 mars", "9 – 15 mars";
 * empty where the long one is short already.
 */
export function labelCourt() {
  if (view === 'day') return `${JOURS_COURTS[cur.getDay()]}. ${shortDate(cur)}`;
  if (view === 'week') {
    const lundi = startOfWeek(cur);
    const dimanche = addDays(lundi, 6);
    const debut = lundi.getMonth() === dimanche.getMonth() ? String(lundi.getDate()) : shortDate(lundi);
    return `${debut} – ${shortDate(dimanche)}`;
  }
  return '';
}

/**
 * White text on the accent when it reads at 4.5:1 or better, else the darkest ink.
 * @param {string} hex "#rrggbb"
 */
export function texteSurAccent(hex) {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex || '');
  if (!m) return '#ffffff';
  const lin = (/** @type {string} */ h) => {
    const c = parseInt(h, 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const l = 0.2126 * lin(m[1]) + 0.7152 * lin(m[2]) + 0.0722 * lin(m[3]);
  return 1.05 / (l + 0.05) >= 4.5 ? '#ffffff' : '#0f1115';
}

export function appliquerAccent() {
  // A custom property takes any text, an address included: only a hex colour goes in.
  const c = couleurSure(store.S().accentColor, '');
  const root = document.documentElement.style;
  // Only when it changes: a property set again, even to the same value, restyles and
  // repaints the whole page.
  if (root.getPropertyValue('--accent') === c) return;
  if (c) {
    root.setProperty('--accent', c);
    root.setProperty('--on-accent', texteSurAccent(c));
  } else {
    root.removeProperty('--accent');
    root.removeProperty('--on-accent');
  }
}

/** The theme the browser's bar was last given the colour of. */
let barrePour = '';

/**
 * An installed application's bar (the phone's status bar, the window's title bar)
 * takes the colour of the header, in the application's theme rather than the
 * system's.
 */
function couleurDeBarre() {
  const theme = document.documentElement.dataset.theme || '';
  if (barrePour === theme) return;
  barrePour = theme;
  const c = getComputedStyle(/** @type {Element} */ (document.querySelector('header'))).backgroundColor;
  for (const m of $$('meta[name="theme-color"]')) m.setAttribute('content', c);
}

export function render() {
  appliquerAccent();
  // The theme may come from another device, with the rest of the settings.
  const theme = store.S().theme;
  if (theme && document.documentElement.dataset.theme !== theme) document.documentElement.dataset.theme = theme;
  couleurDeBarre();
  const titre = label();
  const lbl = $('#dateLbl');
  if (lbl.textContent !== titre) lbl.textContent = titre;
  const court = labelCourt();
  if ((lbl.dataset.court || '') !== court) {
    if (court) lbl.dataset.court = court;
    else delete lbl.dataset.court;
  }
  $('#nav').classList.toggle('invisible', !AVEC_NAV.has(view));
  for (const b of $$('.tabs [data-view]')) {
    const on = b.dataset.view === view;
    b.classList.toggle('on', on);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  for (const s of $$('main > .view')) s.classList.toggle('on', s.id === `view-${view}`);
  ongletEnVue();
  $('#defaire').disabled = !store.peutAnnuler();
  profile.renderProfileBadge();
  $('#hud').classList.toggle('on', !!hud.hudOuvert());

  // A framed tool keeps playing after one leaves it: say so in the header.
  const charge = links.embedCharge();
  const marque = $('#enLecture');
  const surLeCadre = view === 'links' && links.embedVisible();
  if (charge && !surLeCadre) {
    const texte = `♪ ${charge.label}`;
    if (marque.textContent !== texte) marque.textContent = texte;
    marque.hidden = false;
  } else {
    marque.hidden = true;
  }

  switch (view) {
    case 'day':
      renderDay(cur);
      renderDayBar(cur);
      renderCockpit(cur);
      break;
    case 'week':
      renderWeek(cur);
      jourEnVue();
      break;
    case 'focus': focus.renderFocus(); break;
    case 'decisions': decisions.renderDecisions(); break;
    case 'report': report.renderReport(cur); break;
    case 'links': links.renderLinks(); break;
    case 'amis': amis.renderAmis(); break;
    case 'vision': vision.renderVision(); break;
  }
}

/**
 * One render per turn of the event loop, however many changes it brought. A zero-delay
 * timer rather than an animation frame: frames do not run while the window is hidden
 * or minimised, which would leave the page stale when the person comes back.
 */
export function schedule() {
  if (pending) return;
  pending = true;
  setTimeout(() => {
    pending = false;
    render();
  }, 0);
}

/* ---------- navigation ---------- */

/** @param {string} name */
export function setView(name) {
  if (!VUES.includes(/** @type {View} */ (name))) return;
  view = /** @type {View} */ (name);
  history.replaceState(history.state, '', view === 'day' ? '/' : `/?v=${view}`);
  render();
}

/** @param {Date} d */
function allerAu(d) {
  cur = d;
  render();
  scrollToStart();
}

/** @param {-1 | 1} sens the report steps by the period it shows */
const pasDeVue = (sens) => (view === 'report' ? report.pasRapport(cur, sens) : addDays(cur, (view === 'week' ? 7 : 1) * sens));
const precedent = () => allerAu(pasDeVue(-1));
const suivant = () => allerAu(pasDeVue(1));
const aujourdhui = () => allerAu(today());

/**
 * The hour proposed by "+ Bloc": now, snapped to the grid step, kept inside the range
 * shown so that the new block is always visible.
 * @param {number} minute @param {number} snap @param {number} dayStart @param {number} dayEnd
 * @returns {[number, number]}
 */
export function propositionBloc(minute, snap, dayStart, dayEnd) {
  const a = store.debutBlocUneHeure(minute, { snap, dayStart, dayEnd });
  return [a, a + 60];
}

function nouveauBloc() {
  const { snap, dayStart, dayEnd } = store.S();
  const [a, b] = propositionBloc(nowMin(), snap, dayStart, dayEnd);
  openBlock(null, dkey(cur), a, b);
}

/** @param {number} delta */
function zoom(delta) {
  const s = store.S();
  s.pxPerHour = Math.min(160, Math.max(28, s.pxPerHour + delta));
  store.changed();
}

function basculerTheme() {
  const s = store.S();
  s.theme = s.theme === 'dark' ? 'light' : 'dark';
  document.documentElement.dataset.theme = s.theme;
  store.changed();
}

function basculerHUD() {
  $('#hud').classList.remove('rappel');
  if (hud.hudOuvert()) hud.fermerHUD();
  else hud.ouvrirHUD();
  render();
}

function capture() {
  if (view !== 'day') setView('day');
  if (!$('#capText').offsetParent) basculerPanneaux(true);
  $('#capText').focus();
}

/* ---------- small screens ---------- */

/** The view whose tab was last brought into the tab bar's sight. */
let ongletMontre = '';

/**
 * Where the tabs are a bar that scrolls sideways, the current view's tab is brought
 * into sight when the view changes (and only then: the person's own swipe of the bar
 * stays where they left it).
 */
function ongletEnVue() {
  if (ongletMontre === view) return;
  // Noted before measuring: the measure lays the page out, once per change of view
  // rather than at every render; the week's day is brought into sight again too.
  ongletMontre = view;
  jourMontre = '';
  const barre = /** @type {HTMLElement} */ (document.querySelector('.tabs'));
  const b = /** @type {HTMLElement | null} */ (barre.querySelector(`[data-view="${view}"]`));
  if (!b || barre.scrollWidth <= barre.clientWidth) return;
  const gauche = b.offsetLeft - barre.offsetLeft;
  const droite = gauche + b.offsetWidth;
  if (gauche < barre.scrollLeft) barre.scrollLeft = gauche - 24;
  else if (droite > barre.scrollLeft + barre.clientWidth) barre.scrollLeft = droite - barre.clientWidth + 24;
}

/** The day (its key) the week view last brought into sight. */
let jourMontre = '';

/**
 * Where the week is wider than the screen (a phone shows three days), the current
 * day's column is brought into sight when the day or the view changes.
 */
function jourEnVue() {
  const corps = /** @type {HTMLElement} */ (document.querySelector('.wk-body'));
  const cle = dkey(cur);
  if (jourMontre === cle) return;
  jourMontre = cle;
  if (corps.scrollWidth <= corps.clientWidth) return;
  const col = /** @type {HTMLElement | null} */ (corps.querySelector(`.wk-col[data-date="${cle}"]`));
  const gouttiere = /** @type {HTMLElement} */ (corps.querySelector('.gutter'));
  if (col) corps.scrollLeft = col.getBoundingClientRect().left - corps.getBoundingClientRect().left + corps.scrollLeft - gouttiere.offsetWidth - col.offsetWidth;
}

/**
 * On a phone the day's panels (totals, routines, trackers, capture, journal) lie
 * behind a control, over the grid when open, so that the grid keeps the whole width.
 * @param {boolean} [ouvrir]
 */
function basculerPanneaux(ouvrir = !$('#view-day').classList.contains('panneaux-ouverts')) {
  $('#view-day').classList.toggle('panneaux-ouverts', ouvrir);
  const b = $('#panneaux');
  b.setAttribute('aria-expanded', String(ouvrir));
  b.textContent = ouvrir ? '✕ Fermer' : '☰ Journée';
  if (ouvrir) $('#dPanneaux').scrollTop = 0;
}

/**
 * What a header button is called in the "plus" menu: its own words, or its sign
 * followed by its name.
 * @param {HTMLElement} b
 */
function libelleMenu(b) {
  if (b.dataset.menu) return b.dataset.menu;
  const texte = (b.textContent || '').trim();
  if (b.classList.contains('wide')) return texte;
  return `${texte} ${b.getAttribute('aria-label') || b.title}`;
}

/**
 * The "plus" menu lists the header's buttons that the header has no room for on this
 * screen (the style sheet hides them), in the header's order; each item presses its
 * button. Read at each opening: what the header hides depends on the width.
 */
function remplirMenu() {
  const menu = $('#menuPlus');
  const caches = [...document.querySelectorAll('#today, header > button:not(#plus)')]
    .filter((b) => b instanceof HTMLElement && !b.hidden && getComputedStyle(b).display === 'none');
  menu.replaceChildren(...caches.map((b) => {
    const cible = /** @type {HTMLButtonElement} */ (b);
    const [signe, ...mots] = libelleMenu(cible).split(' ');
    const l = document.createElement('button');
    l.type = 'button';
    l.className = 'menu-l';
    l.dataset.cible = cible.id;
    l.innerHTML = `<span class="ic" aria-hidden="true">${esc(signe)}</span>${esc(mots.join(' '))}`;
    l.classList.toggle('on', cible.classList.contains('on'));
    l.classList.toggle('rappel', cible.classList.contains('rappel'));
    l.disabled = cible.disabled;
    l.addEventListener('click', () => {
      // The zoom and the theme are tried a few times in a row: the menu stays.
      if (!cible.hasAttribute('data-garder')) menu.hidePopover();
      cible.click();
    });
    return l;
  }));
  const plus = $('#plus').getBoundingClientRect();
  menu.style.top = `${Math.round(plus.bottom + 4)}px`;
}

/* ---------- keyboard ---------- */

const NON_TEXTE = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

/** @param {EventTarget | null} t */
function editable(t) {
  if (!(t instanceof HTMLElement)) return false;
  if (t.isContentEditable) return true;
  if (t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement) return true;
  return t instanceof HTMLInputElement && !NON_TEXTE.has(t.type);
}

function dialogueOuvert() {
  try {
    return !!document.querySelector('dialog:modal');
  } catch {
    return !!document.querySelector('dialog[open]');
  }
}

/** @param {KeyboardEvent} e */
function clavier(e) {
  if (dialogueOuvert()) return;
  // Ctrl+K (⌘K) opens the search from anywhere on the page, a field being typed in
  // included; "/" only where it would not be typed.
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
    e.preventDefault();
    ouvrirRecherche();
    return;
  }
  if (e.key === 'Escape' && links.frameOpen()) {
    links.closeFrame();
    render();
    return;
  }
  if (e.key === 'Escape' && $('#view-day').classList.contains('panneaux-ouverts')) {
    basculerPanneaux(false);
    return;
  }
  if (editable(e.target)) return;
  // Ctrl+Z (⌘Z) undoes this window's last gesture, Ctrl+Shift+Z and Ctrl+Y redo; in a
  // field, the field's own undo was left to act above.
  const lettre = e.key.length === 1 ? e.key.toLowerCase() : '';
  if ((e.ctrlKey || e.metaKey) && !e.altKey && (lettre === 'z' || lettre === 'y')) {
    e.preventDefault();
    if (lettre === 'y' || e.shiftKey) store.refaire();
    else store.annuler();
    return;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  // Before the digits: on some keyboards "/" is Shift and a digit key.
  if (e.key === '/') {
    e.preventDefault();
    ouvrirRecherche();
    return;
  }
  // On a French keyboard the digit row gives & é " ' ( - è _ without Shift: the
  // physical key counts as its digit.
  const chiffre = /^Digit([1-8])$/.exec(e.code)?.[1] ?? (/^[1-8]$/.test(e.key) ? e.key : null);
  if (chiffre) {
    e.preventDefault();
    setView(VUES[Number(chiffre) - 1]);
    return;
  }
  switch (e.key.toLowerCase()) {
    case 'arrowleft': e.preventDefault(); precedent(); break;
    case 'arrowright': e.preventDefault(); suivant(); break;
    case 't': e.preventDefault(); aujourdhui(); break;
    case 'n': e.preventDefault(); nouveauBloc(); break;
    case 'c': e.preventDefault(); capture(); break;
  }
}

/* ---------- served over HTTP: offline cache, updates, installation ---------- */

/** Served from this machine: the development server pushes reloads. */
const enDeveloppement = () => ['localhost', '127.0.0.1', '[::1]', '::1'].includes(location.hostname);

const MARQUE_HUD = 'hudAReouvrir';

function rechargerApresMiseAJour() {
  if (store.db.hud.enabled) {
    try { sessionStorage.setItem(MARQUE_HUD, '1'); } catch { /* the reminder is a courtesy */ }
  }
  location.reload();
}

/** @returns {Promise<string | null>} */
async function lireVersion() {
  try {
    const r = await fetch('/version.json', { cache: 'no-store' });
    if (!r.ok) return null;
    const v = await r.json();
    return typeof v?.build === 'string' ? v.build : null;
  } catch {
    return null;
  }
}

export async function veilleVersion() {
  const depart = await lireVersion();
  if (!depart) return;
  setInterval(async () => {
    const v = await lireVersion();
    if (v && v !== depart) rechargerApresMiseAJour();
  }, 120000);
}

export function veilleSSE() {
  const es = new EventSource('/__reload');
  es.onmessage = rechargerApresMiseAJour;
  es.onerror = () => {
    es.close();
    setTimeout(veilleSSE, 1500);
  };
}

function rappelApresMiseAJour() {
  let marque = null;
  try {
    marque = sessionStorage.getItem(MARQUE_HUD);
    sessionStorage.removeItem(MARQUE_HUD);
  } catch { /* no session storage: nothing to remind */ }
  if (!marque) return;
  $('#hud').classList.add('rappel');
  toast('Mise à jour appliquée · le HUD a été fermé, clique ◉ pour le rouvrir');
}

function offreInstallation() {
  window.addEventListener('beforeinstallprompt', (ev) => {
    ev.preventDefault();
    const offre = /** @type {any} */ (ev);
    $('#installer')?.remove();
    const b = document.createElement('button');
    b.type = 'button';
    b.id = 'installer';
    b.className = 'icon wide';
    // Where the header's row has no room for the words, the arrow alone (styles.css).
    b.innerHTML = '⤓<span class="texte"> Installer KAVELO</span>';
    b.setAttribute('aria-label', 'Installer KAVELO');
    b.title = "Installer l'application sur ce bureau";
    b.addEventListener('click', async () => {
      try {
        await offre.prompt();
        await offre.userChoice;
      } catch { /* the platform withdrew its offer */ }
      b.remove();
    });
    $('#add').before(b);
  });
}

function demarrerWeb() {
  if (!/^https?:$/.test(location.protocol)) return;
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js').catch(() => {});
  if (enDeveloppement()) veilleSSE();
  else veilleVersion();
  rappelApresMiseAJour();
  offreInstallation();
}

/* ---------- the desktop program ---------- */

/**
 * What the desktop program asks of the page (desktop/src/gtk/resident.cpp), by name:
 * `aujourdhui`, the window is shown again: today's day view, unless the page still
 * shows it under the header `garde` it was left with when hidden (then its first frame
 * is the page as it was laid out); `reposer`, the window is hidden: today's day view
 * drawn and laid out now, while nobody waits, its header answered for the next
 * `aujourdhui`, after which the host lets the page's process give memory back; `hud`,
 * the tray's "HUD", as the header's button; `quitter`, what is pending written (the
 * page's own leaving first, for what editors keep until then, then the store's flush).
 * @typedef {'aujourdhui' | 'reposer' | 'hud' | 'quitter'} DemandeDuBureau
 */

/**
 * The one way the desktop program reaches the page. It imports this module, which
 * resolves once the first render is done, and asks.
 * @param {DemandeDuBureau} demande @param {string} [garde] with `aujourdhui`: the header kept, or empty
 * @returns {Promise<boolean | string>} with `reposer`, the header shown
 */
export async function hote(demande, garde = '') {
  switch (demande) {
    case 'aujourdhui':
      if (garde && view === 'day' && $('#dateLbl').textContent === garde) return true;
      setView('day');
      aujourdhui();
      return true;
    case 'reposer':
      setView('day');
      aujourdhui();
      // The render "Aujourd'hui" schedules comes a timer turn later; then the layout.
      await new Promise((fin) => { setTimeout(fin, 0); });
      document.body.getBoundingClientRect();
      return $('#dateLbl').textContent ?? '';
    case 'hud':
      basculerHUD();
      return true;
    case 'quitter':
      dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
      await store.enregistrer();
      return true;
    default:
      return false;
  }
}

/* ---------- start-up ---------- */

function brancher() {
  for (const b of $$('.tabs [data-view]')) b.addEventListener('click', () => setView(b.dataset.view));
  $('#prev').addEventListener('click', precedent);
  $('#next').addEventListener('click', suivant);
  $('#today').addEventListener('click', aujourdhui);
  $('#add').addEventListener('click', nouveauBloc);
  $('#zoomIn').addEventListener('click', () => zoom(12));
  $('#zoomOut').addEventListener('click', () => zoom(-12));
  $('#settings').addEventListener('click', () => settings.openSettings());
  $('#profil').addEventListener('click', () => (supa.enLigne() ? auth.ouvrirCompte() : profile.openProfile()));
  $('#hud').addEventListener('click', basculerHUD);
  $('#enLecture').addEventListener('click', () => {
    setView('links');
    links.revenirAuCadre();
    render();
  });
  window.addEventListener('kavelo:outil', (e) => {
    setView('links');
    links.ouvrirOutil(/** @type {CustomEvent} */ (e).detail?.id);
    render();
  });
  window.addEventListener('kavelo:fenetre', (e) => {
    const l = links.lienParId(/** @type {CustomEvent} */ (e).detail?.id);
    if (l) links.ouvrirFenetre(l);
  });
  // "Ce jour-là" asks for a day of an earlier year.
  window.addEventListener('kavelo:jour', (e) => {
    const k = /** @type {CustomEvent} */ (e).detail?.date;
    if (typeof k === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(k)) allerAu(parseKey(k));
  });
  // The search opens a found item in its view, on its day when it has one; a tool on
  // the tools' grid, not behind another one in the frame.
  window.addEventListener('kavelo:aller', (e) => {
    const { vue, date } = /** @type {CustomEvent} */ (e).detail || {};
    if (typeof date === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(date)) cur = parseKey(date);
    if (vue === 'links' && links.frameOpen()) links.closeFrame();
    setView(vue);
  });
  $('#rechercher').addEventListener('click', () => ouvrirRecherche());
  $('#theme').addEventListener('click', basculerTheme);
  $('#defaire').addEventListener('click', () => store.annuler());
  $('#panneaux').addEventListener('click', () => basculerPanneaux());
  // The days' heads follow the columns swiped sideways.
  const corpsSemaine = /** @type {HTMLElement} */ (document.querySelector('.wk-body'));
  corpsSemaine.addEventListener('scroll', () => { $('#wkHead').scrollLeft = corpsSemaine.scrollLeft; }, { passive: true });
  $('#menuPlus').addEventListener('beforetoggle', (e) => {
    if (/** @type {ToggleEvent} */ (e).newState === 'open') remplirMenu();
  });
  $('#wkHead').addEventListener('click', (e) => {
    const d = /** @type {HTMLElement} */ (e.target).closest('.d[data-date]');
    if (!(d instanceof HTMLElement)) return;
    cur = parseKey(d.dataset.date);
    setView('day');
    scrollToStart();
  });
  $('#range').addEventListener('click', (e) => {
    const b = /** @type {HTMLElement} */ (e.target).closest('[data-m]');
    if (!(b instanceof HTMLElement)) return;
    for (const x of $$('#range [data-m]')) x.classList.toggle('on', x === b);
    report.setMode(b.dataset.m);
    render();
  });
  $('#copyReport').addEventListener('click', () => report.copyReport());

  const grid = $('#grid');
  wireGrid(grid, {
    px: gridPxDay,
    dateAt: () => dkey(cur),
    colAt: () => grid,
  });
  /** @param {Event} e @returns {HTMLElement | null} */
  const colonne = (e) => /** @type {HTMLElement} */ (e.target)?.closest?.('.wk-col') || null;
  wireGrid($('#wkCols'), {
    px: gridPxWeek,
    dateAt: (/** @type {Event} */ e) => colonne(e)?.dataset.date,
    colAt: colonne,
  });
  const quand = () => cur;
  wireCockpit(quand);
  wireDayBar(quand);
  links.wireLinks();
  decisions.wireDecisions();
  amis.wireAmis();
  vision.wireVision();

  document.addEventListener('keydown', clavier);
  // Before any handler of the page: a gesture already done is closed as a step of its
  // own, before the next one changes the record.
  for (const type of ['pointerdown', 'keydown', 'click', 'input', 'change', 'drop']) {
    window.addEventListener(type, (e) => { if (e.isTrusted) store.avantEvenement(type, editable(e.target)); }, true);
  }
  store.surEtape((suppression) => {
    $('#defaire').disabled = !store.peutAnnuler();
    if (suppression) toastAction(texteToast() || 'Supprimé.', 'Annuler', () => store.annuler());
  });
  setInterval(() => {
    if (view === 'day' || view === 'week') render();
  }, 60000);
}

function demarrer() {
  store.bus.addEventListener('change', schedule);
  store.bus.addEventListener('redessin', schedule);
  brancher();
  if (supa.enLigne()) supa.ramasserRetourLien();
  document.documentElement.dataset.theme = store.S().theme;
  const v = new URLSearchParams(location.search).get('v');
  if (v && VUES.includes(/** @type {View} */ (v))) view = /** @type {View} */ (v);
  // A fresh page's grid is already at the start of the day: asking it again would lay
  // the page out here, in the middle of start-up, for nothing.
  render();
  if (store.avisChargement) toast(store.avisChargement);
  hud.demarrerVeille();
  sync.demarrerSauvegarde();
  demarrerWeb();
  demarrerRecherche();
}

// The record is read before the first render: no empty day flashes before the person's own.
performance.mark('kavelo:lecture');
store.nettoyerJournaux(sanitiser);
await store.load();
performance.mark('kavelo:lu');
// Repeating blocks are drawn from their rules by a parser of their own, fetched only
// for a record that holds some: without it their first render would come empty.
if (store.aDesSeries(store.db)) {
  await store.preparerSeries();
  performance.mark('kavelo:series');
}
demarrer();
performance.mark('kavelo:rendu');
