// HUD, the always-on-top display of the current commitment. It lives in a floating
// window when the platform grants one (Document Picture-in-Picture; the desktop host
// supplies the same object), otherwise in a panel at the corner of the page, with the
// reason told. The slot watch that notifies the changes of time block is its own
// module; the shell starts it through this one.

import * as store from './store.js';
import { esc, dur, hhmm, nowSec, nowMin, todayKey, toast } from './util.js';
import { notifier, demanderPermission, nouvelEngagement, aChaquePasse } from './journee/veille.js';

export { demarrerVeille } from './journee/veille.js';

/** @typedef {import('./store.js').Task} Task */
/** @typedef {import('./store.js').Block} Block */
/** @typedef {import('./store.js').HudState} HudState */
/** @typedef {import('./store.js').EventEntry} EventEntry */
/** @typedef {null | { type: 'tache', tache: Task } | { type: 'bloc', bloc: Block }} Cible */
/** @typedef {'' | 'taches' | 'capture' | 'menu-chrono' | 'menu'} Panneau */

/* ---------- appearance ---------- */

const SANS = 'Segoe UI, -apple-system, sans-serif';
const MONO = 'Cascadia Mono, Consolas, SF Mono, ui-monospace, monospace';

/**
 * The four looks of the HUD, in the order the style button cycles through them.
 * A style changes only variables: structure and prohibitions are the same in each.
 */
export const STYLES = Object.freeze({
  tactique: { nom: 'Tactique', fond: '6,6,5', accent: '#FFC700', texte: '#f2f0ea', second: '#7d7d78', bord: 'rgba(255,199,0,.16)', coupe: '9px', rail: '2px', police: SANS, casse: 'uppercase', suivi: '.9px' },
  sobre: { nom: 'Sobre', fond: '14,14,16', accent: '#9aa4b2', texte: '#e8e8ea', second: '#7b7b83', bord: 'rgba(255,255,255,.09)', coupe: '12px', rail: '0px', police: SANS, casse: 'none', suivi: '.2px' },
  terminal: { nom: 'Terminal', fond: '2,8,4', accent: '#4ade80', texte: '#c9f5d6', second: '#5d8a6c', bord: 'rgba(74,222,128,.22)', coupe: '0px', rail: '3px', police: 'Cascadia Mono, Consolas, ui-monospace, monospace', casse: 'uppercase', suivi: '1px' },
  papier: { nom: 'Papier', fond: '248,247,243', accent: '#b45309', texte: '#1c1917', second: '#78716c', bord: 'rgba(28,25,23,.14)', coupe: '12px', rail: '3px', police: SANS, casse: 'none', suivi: '.2px' },
});

/** @typedef {keyof typeof STYLES} CleStyle */
const CLES_STYLE = /** @type {CleStyle[]} */ (Object.keys(STYLES));

/** @param {unknown} k @returns {CleStyle} an unknown stored key is drawn as the first style */
export const cleStyle = (k) => (CLES_STYLE.includes(/** @type {any} */ (k)) ? /** @type {CleStyle} */ (k) : 'tactique');

/** @param {unknown} k the style after k; an unknown key counts as the one before the first */
export function styleSuivant(k) {
  const i = CLES_STYLE.indexOf(/** @type {any} */ (k));
  return CLES_STYLE[(i + 1) % CLES_STYLE.length];
}

/** @param {number} o 90 → 100 → 60 → 70 → 80 → 90 */
export const opaciteSuivante = (o) => (o >= 100 ? 60 : o + 10);

/**
 * The declarations put on the HUD's root at each redraw.
 * @param {Pick<HudState, 'style' | 'opacity'>} h
 */
export function varsStyle(h) {
  const s = STYLES[cleStyle(h.style)];
  const op = Number.isFinite(h.opacity) ? h.opacity / 100 : 0.9;
  return `--fond:${s.fond};--accent:${s.accent};--texte:${s.texte};--second:${s.second};--bord:${s.bord};` +
    `--coupe:${s.coupe};--rail:${s.rail};--police:${s.police};--casse:${s.casse};--suivi:${s.suivi};--op:${op}`;
}

const COUPE = (c) => `polygon(${c} 0, 100% 0, 100% calc(100% - ${c}), calc(100% - ${c}) 100%, 0 100%, 0 ${c})`;

/**
 * The HUD's one style sheet. Nothing in it moves: no animation, no transition, and the
 * overrun takes the secondary colour, never an alert colour.
 */
export const CSS = `
* { box-sizing: border-box; margin: 0; padding: 0; animation: none !important; transition: none !important; }
body { background: transparent; overflow: hidden; font: 13px/1.35 'Segoe UI', -apple-system, BlinkMacSystemFont, Roboto, sans-serif; -webkit-font-smoothing: antialiased; color: #f2f0ea; }
.hud { position: relative; width: 100%; background: rgba(var(--fond), var(--op, .9)); border: 1px solid var(--bord); overflow: hidden; user-select: none; -webkit-user-select: none; color: var(--texte); font-family: var(--police); clip-path: ${COUPE('var(--coupe)')}; }
.hud::before { content: ""; position: absolute; left: 0; top: 0; bottom: 0; width: var(--rail); background: var(--accent); opacity: .85; }
.hud.replie { width: 14px; height: 14px; border: 0; clip-path: polygon(50% 0, 100% 50%, 50% 100%, 0 50%); background: var(--accent); cursor: pointer; }
.hud.replie.sans { background: var(--second); }
.hud.replie::before { display: none; }
.barre { display: flex; align-items: center; gap: 10px; padding: 7px 11px 7px 13px; min-height: 52px; }
.compact .barre { min-height: 34px; padding: 5px 11px 5px 13px; }
.pastille { flex: 0 0 8px; width: 8px; height: 8px; background: var(--accent); clip-path: polygon(50% 0, 100% 50%, 50% 100%, 0 50%); cursor: pointer; }
.pastille.creuse { background: var(--second); }
.corps { flex: 1; min-width: 0; }
.t1 { display: flex; align-items: center; gap: 10px; }
.titre { flex: 1; min-width: 0; font-size: 13px; font-weight: 600; letter-spacing: .2px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; cursor: pointer; }
.titre.vide { color: var(--second); font-weight: 400; }
.chrono { flex: 0 0 auto; font-size: 14px; font-variant-numeric: tabular-nums; letter-spacing: .5px; color: var(--accent); font-family: ${MONO}; cursor: pointer; }
.chrono.depasse { color: var(--second); }
.t2 { display: flex; gap: 8px; font-size: 10px; color: var(--second); margin-top: 3px; text-transform: var(--casse); letter-spacing: var(--suivi); }
.compact .t2 { display: none; }
.t2 .parent { flex: 1; min-width: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.plus { background: none; border: 0; color: var(--second); font-size: 16px; padding: 0 4px; line-height: 1; cursor: pointer; }
.chrono:hover, .plus:hover, .titre:hover { color: var(--accent); }
.saisie { display: flex; align-items: center; gap: 8px; padding: 6px 11px 8px 13px; border-top: 1px solid var(--bord); }
.compact .saisie { display: none; }
.fleche { flex: 0 0 auto; color: var(--accent); font-size: 11px; font-family: ${MONO}; }
.saisie input { flex: 1; min-width: 0; background: transparent; border: 0; outline: none; color: var(--texte); font: inherit; font-size: 12.5px; }
.saisie input::placeholder { color: var(--second); }
.cpt { flex: 0 0 auto; font-size: 10px; color: var(--second); letter-spacing: .6px; cursor: pointer; }
.outils { display: flex; align-items: center; gap: 2px; padding: 3px 8px 4px 11px; border-top: 1px solid var(--bord); }
.compact .outils { display: none; }
.outils .ecart { flex: 1; }
.outils button { background: none; border: 0; color: var(--second); font-size: 12px; padding: 2px 7px; line-height: 1; border-radius: 4px; cursor: pointer; }
.outils button:hover { color: var(--accent); background: rgba(128,128,128,.14); }
.panneau { border-top: 1px solid var(--bord); max-height: 240px; overflow-y: auto; padding: 8px 11px 8px 13px; }
.panneau .vide { color: var(--second); font-size: 11.5px; padding: 6px 0; line-height: 1.5; }
.ligne { display: block; width: 100%; text-align: left; background: none; border: 0; color: var(--texte); font: inherit; font-size: 12.5px; padding: 6px 7px; cursor: pointer; clip-path: ${COUPE('5px')}; }
.ligne:hover { background: rgba(128,128,128,.16); }
.ligne[hidden] { display: none; }
.lignes .ligne { content-visibility: auto; contain-intrinsic-size: auto 30px; }
.ligne small { color: var(--second); font-size: 11px; margin-left: 6px; }
.champ { width: 100%; background: rgba(128,128,128,.12); border: 1px solid var(--bord); padding: 6px 9px; color: var(--texte); font: inherit; font-size: 12.5px; outline: none; }
.champ:focus { border-color: var(--accent); }
.note { display: flex; gap: 9px; font-size: 12px; padding: 4px 0; color: var(--texte); line-height: 1.45; }
.note .q { flex: 0 0 44px; width: 44px; color: var(--second); font-family: ${MONO}; font-size: 11px; }
.note i { flex: 0 0 5px; width: 5px; height: 5px; margin-top: 6px; background: #4ade80; clip-path: polygon(50% 0, 100% 50%, 50% 100%, 0 50%); }
.note[data-k="manque"] i { background: #ff6b6b; }
.note[data-k="note"] i { background: var(--accent); }
.sep { height: 1px; background: var(--bord); margin: 5px 0; }
.coche { float: right; color: var(--accent); }
`;

/**
 * The sheet for the HUD shown inside the application page: no rule for the body, and
 * every rule confined to the container so the page keeps its own look.
 * @param {string} portee the container's selector
 */
export function cssDansLaPage(portee = '#hudLocal') {
  return CSS.split('\n').filter((l) => l.trim() && !l.startsWith('body ')).map((l) => {
    const i = l.indexOf('{');
    const sel = l.slice(0, i).split(',').map((s) => (s.trim() === '*' ? `${portee}, ${portee} *` : `${portee} ${s.trim()}`)).join(', ');
    return `${sel} ${l.slice(i)}`;
  }).join('\n');
}

/* ---------- module state (never stored) ---------- */

/** @type {Window | null} */ let win = null;
/** @type {HTMLElement | null} */ let host = null;
/** @type {Document | null} */ let doc = null;
/** @type {ReturnType<typeof setInterval> | null} */ let tick = null;
/** @type {Panneau} */ let panneau = '';
/** @type {ReturnType<typeof setTimeout> | null} */ let fermeturePanneau = null;
/** @type {string | null} */ let derniereErreur = null;
let brouillon = '';
let saisieActive = false;
let recherche = '';
/** @type {Promise<void> | null} */ let ouverture = null;
let hauteurPosee = 0;

/* ---------- target and chrono ---------- */

const h = () => store.db.hud;

/** What the HUD shows: the task engaged by hand first, then the agenda's block. @returns {Cible} */
export function cible() {
  const t = store.tacheActive();
  if (t) return { type: 'tache', tache: t };
  if (!h().autoCreneau) return null;
  const b = store.creneauCourant();
  if (!b || b.id === h().ignoreBloc) return null;
  return { type: 'bloc', bloc: b };
}

const deux = (n) => String(n).padStart(2, '0');

/** @param {number} s seconds → "59:59", "1:00:00"; never signed */
export function horloge(s) {
  const a = Math.round(Math.abs(s));
  const hh = Math.floor(a / 3600);
  const mm = Math.floor((a % 3600) / 60);
  const ss = a % 60;
  return hh ? `${hh}:${deux(mm)}:${deux(ss)}` : `${deux(mm)}:${deux(ss)}`;
}

/**
 * Computed from the clock and the segments' instants each time, never by counting
 * refreshes: a machine that slept or a slowed tab still shows the right figure.
 * @param {Cible} c @returns {{ texte: string, depasse: boolean }}
 */
export function chrono(c) {
  if (!c) return { texte: '', depasse: false };
  const maintenant = nowSec();
  if (c.type === 'bloc') {
    const b = c.bloc;
    return { texte: horloge(h().decompte ? b.end * 60 - maintenant : maintenant - b.start * 60), depasse: false };
  }
  const t = c.tache;
  const fait = store.segmentsMinutes(t) * 60;
  const prevu = t.estimate ? t.estimate * 3600 : 0;
  if (!prevu) return { texte: horloge(fait), depasse: false };
  if (h().decompte) {
    const r = prevu - fait;
    return r < 0 ? { texte: `+${horloge(r)}`, depasse: true } : { texte: horloge(r), depasse: false };
  }
  return { texte: horloge(fait), depasse: fait > prevu };
}

/** @param {Task} t the goal the task serves, else its project, else nothing */
export function objetParent(t) {
  const g = store.db.goals.find((x) => x.projectId && x.projectId === t.projectId && !x.done);
  if (g) return g.title;
  return store.project(t.projectId)?.name || '';
}

/* ---------- engagement and work segments ---------- */

const instant = () => new Date().toISOString();

/** @param {Task} t closes its open segment, if any */
export function stopper(t) {
  const s = t?.segments?.find((x) => !x[1]);
  if (s) s[1] = instant();
}

/** @param {string} taskId */
export function demarrer(taskId) {
  const t = store.db.tasks.find((x) => x.id === taskId);
  if (!t) return;
  const avant = store.tacheActive();
  if (avant && avant !== t) stopper(avant);
  h().taskId = t.id;
  if (!Array.isArray(t.segments)) t.segments = [];
  let nouveau = false;
  if (!store.enMarche(t)) {
    t.segments.push([instant(), null]);
    nouveau = true;
  }
  if (t.status === 'todo') t.status = 'doing';
  panneau = '';
  store.changed();
  if (nouveau) {
    nouvelEngagement(t.id);
    notifier('Tâche engagée', t.title);
  }
}

export function basculerPause() {
  const t = store.tacheActive();
  if (!t) return;
  if (store.enMarche(t)) stopper(t);
  else (t.segments ||= []).push([instant(), null]);
  panneau = '';
  store.changed();
}

export function terminer() {
  const t = store.tacheActive();
  if (!t) return;
  stopper(t);
  store.changerStatut(t, 'done', instant());
  h().taskId = null;
  panneau = '';
  store.changed();
}

export function abandonner() {
  const t = store.tacheActive();
  if (!t) return;
  stopper(t);
  h().taskId = null;
  panneau = '';
  store.changed();
}

/* ---------- notes ---------- */

/** @param {Cible} c @returns {EventEntry[]} */
export function notesDuContexte(c) {
  if (!c) return [];
  if (c.type === 'bloc') return store.eventsOfBlock(c.bloc.id);
  const id = c.tache.id;
  return store.db.events.filter((e) => e.taskId === id).sort((a, b) => a.time - b.time);
}

/** @param {string} texte @returns {EventEntry | undefined} */
export function noter(texte) {
  const t = String(texte ?? '').trim();
  if (!t) return undefined;
  const c = cible();
  const date = todayKey();
  const time = nowMin();
  const blockId = c?.type === 'bloc' ? c.bloc.id : store.blocAt(date, time)?.id;
  const taskId = c?.type === 'tache' ? c.tache.id : undefined;
  return store.ajouterNote({ date, time, kind: 'fait', text: t, blockId, taskId });
}

/** @param {number} n "1 NOTE", "3 NOTES", "JOURNAL" */
export const compteNotes = (n) => (n ? `${n} NOTE${n > 1 ? 'S' : ''}` : 'JOURNAL');

/* ---------- drawing ---------- */

const ATTR = 'data-slot';

/**
 * Puts one part of the HUD in place, in the order of `ORDRE`, and touches it only when
 * its markup changed: the per-second redraws then leave fields, caret and focus alone.
 * @param {HTMLElement} root @param {string} nom @param {string | null} cls @param {string} [inner]
 * @returns {HTMLElement | null} the part, and whether it is new through `dataset.neuf`
 */
function partie(root, nom, cls, inner = '') {
  let el = /** @type {HTMLElement | null} */ (root.querySelector(`:scope > [${ATTR}="${nom}"]`));
  if (cls === null) {
    el?.remove();
    return null;
  }
  const neuf = !el || el.dataset.cle !== cls;
  if (neuf) {
    el?.remove();
    el = root.ownerDocument.createElement('div');
    el.setAttribute(ATTR, nom);
    el.dataset.cle = cls;
    el.className = cls.split('#')[0];
    const suivant = ORDRE.slice(ORDRE.indexOf(nom) + 1).map((n) => root.querySelector(`:scope > [${ATTR}="${n}"]`)).find(Boolean);
    root.insertBefore(el, suivant || null);
  }
  if (neuf || /** @type {any} */ (el).__html !== inner) {
    el.innerHTML = inner;
    /** @type {any} */ (el).__html = inner;
  }
  el.dataset.neuf = neuf ? '1' : '';
  return el;
}
const ORDRE = ['barre', 'saisie', 'panneau', 'outils'];

/** @param {string} texte @param {string} action @param {string} [extra] */
const ligne = (texte, action, extra = '') => `<button type="button" class="ligne" data-a="${action}">${texte}${extra}</button>`;
const coche = (on) => (on ? '<span class="coche">✓</span>' : '');

/** @param {Cible} c */
function htmlPanneau(c) {
  const o = h();
  if (panneau === 'capture') {
    const notes = notesDuContexte(c);
    if (!notes.length) return '<div class="vide">Rien de noté sur ce créneau.<br>Ce qui te traverse, ce que tu bois, ce qui bloque : tape en dessous.</div>';
    return notes.map((e) => `<div class="note" data-k="${esc(e.kind)}"><i></i><span class="q">${hhmm(e.time)}</span><span>${esc(e.text)}</span></div>`).join('');
  }
  if (panneau === 'menu-chrono') {
    if (c?.type === 'bloc') return ligne('Marquer fait', 'fait') + ligne('Détacher ce créneau', 'detacher');
    if (c?.type === 'tache') {
      return ligne(store.enMarche(c.tache) ? 'Pause' : 'Reprendre', 'pause') + ligne('Terminer', 'terminer') + ligne('Abandonner', 'abandonner');
    }
    return '<div class="vide">Rien en cours.</div>';
  }
  if (panneau === 'menu') {
    return ligne('Replier', 'replier') + ligne('Changer de tâche', 'choisir') + '<div class="sep"></div>' +
      ligne("Suivre l'agenda", 'autoCreneau', coche(o.autoCreneau)) + ligne('Décompte', 'decompte', coche(o.decompte)) +
      ligne('Notifications', 'notifier', coche(o.notifier)) + ligne('Son des notifications', 'son', coche(o.son)) +
      '<div class="sep"></div>' + ligne('Mode compact', 'compact', coche(o.compact)) + ligne(`Opacité · ${esc(o.opacity)} %`, 'opacite') +
      '<div class="sep"></div>' + ligne('Masquer le HUD', 'masquer');
  }
  return '';
}

/** Picker rows drawn at once: the panel shows a handful, five years hold hundreds of open
 * tasks; the next ones come as the panel is scrolled to its end or as the search narrows. */
export const PAS_CHOIX = 30;
/** How many picker rows are drawn; back to one step whenever the search changes. */
let montrees = PAS_CHOIX;

/** The picker's rows: the open tasks the search finds (title or project), in stored order. */
function htmlTaches() {
  const ouvertes = store.db.tasks.filter((t) => t.status !== 'done' && t.status !== 'killed');
  if (!ouvertes.length) return '<div class="vide">Aucune tâche ouverte. Crée-la dans Focus.</div>';
  const q = recherche.toLowerCase();
  const noms = new Map(store.db.projects.map((p) => [p.id, p.name]));
  let html = '';
  let n = 0;
  for (const t of ouvertes) {
    const nom = noms.get(t.projectId);
    if (q && !`${t.title} ${nom ?? ''}`.toLowerCase().includes(q)) continue;
    if (++n > montrees) continue;
    html += `<button type="button" class="ligne" data-t="${esc(t.id)}">${esc(t.title)}${nom !== undefined ? `<small>${esc(nom)}</small>` : ''}</button>`;
  }
  if (n > montrees) html += `<button type="button" class="ligne suite" data-a="plusTaches">Afficher la suite (${n - montrees})</button>`;
  return html;
}

/** @param {Element} liste the picker's list, redrawn when its rows changed */
function filtrer(liste) {
  const rows = htmlTaches();
  if (/** @type {any} */ (liste).__html !== rows) {
    liste.innerHTML = rows;
    /** @type {any} */ (liste).__html = rows;
  }
}

/** @param {Element | null | undefined} liste */
function plusDeTaches(liste) {
  if (!liste || !liste.querySelector('[data-a="plusTaches"]')) return;
  montrees += PAS_CHOIX;
  filtrer(liste);
}

/** @param {Cible} c @returns {{ titre: string, contexte: string }} */
function libelles(c) {
  if (c.type === 'bloc') {
    const b = c.bloc;
    const categorie = store.cat(b.catId).name;
    return { titre: b.title || categorie, contexte: `${categorie} · ${hhmm(b.start)}–${hhmm(b.end)}` };
  }
  const t = c.tache;
  const parent = objetParent(t);
  const prevu = t.estimate ? `prévu ${dur(t.estimate * 60)}` : '';
  return { titre: t.title, contexte: parent + (parent && prevu ? ' · ' : '') + prevu };
}

/** Writes the chrono text and its overrun mark; the only thing a refresh changes while typing. */
function poserChrono(root, c) {
  const el = root?.querySelector('.chrono');
  if (!el) return;
  const { texte, depasse } = chrono(c);
  if (el.textContent !== texte) el.textContent = texte;
  el.classList.toggle('depasse', depasse);
}

/** Redraws the HUD from the current state. */
export function dessiner() {
  if (!host || !doc) return;
  const o = h();
  const c = cible();
  let root = /** @type {HTMLElement | null} */ (host.firstElementChild);
  if (!root) {
    root = doc.createElement('div');
    host.append(root);
  }
  const replie = !!o.collapsed;
  root.className = `hud${o.compact ? ' compact' : ''}${replie ? ` replie${c ? '' : ' sans'}` : ''}`;
  const vars = varsStyle(o);
  if (root.getAttribute('style') !== vars) root.setAttribute('style', vars);
  if (replie) {
    root.title = 'Déplier';
    root.setAttribute('data-a', 'deplier');
    for (const n of ORDRE) partie(root, n, null);
    ajusterTaille();
    return;
  }
  root.removeAttribute('title');
  root.removeAttribute('data-a');

  if (!c) {
    partie(root, 'barre', 'barre#vide', '<span class="pastille creuse" data-a="replier" title="Replier"></span>' +
      '<div class="corps"><div class="t1"><span class="titre vide" data-a="choisir">Pas de tâche définie</span>' +
      '<button type="button" class="plus" data-a="choisir" title="Choisir une tâche">+</button></div></div>');
    partie(root, 'saisie', null);
  } else {
    const { titre, contexte } = libelles(c);
    const plein = c.type === 'bloc' || store.enMarche(c.tache);
    partie(root, 'barre', 'barre', `<span class="pastille${plein ? '' : ' creuse'}" data-a="replier" title="Replier"></span>` +
      `<div class="corps"><div class="t1"><span class="titre" data-a="choisir" title="${esc(titre)}">${esc(titre.slice(0, 32))}</span>` +
      '<span class="chrono" data-a="menu-chrono"></span></div>' +
      `<div class="t2"><span class="parent">${esc(contexte)}</span></div></div>`);
    poserChrono(root, c);
    const s = partie(root, 'saisie', 'saisie', '<span class="fleche">&gt;</span>' +
      '<input type="text" data-a="note" placeholder="noter ce que je fais…" autocomplete="off" spellcheck="false" aria-label="Note">' +
      '<span class="cpt" data-a="capture" title="Voir les notes du créneau"></span>');
    const champ = /** @type {HTMLInputElement} */ (s.querySelector('input'));
    if (s.dataset.neuf) {
      champ.value = brouillon;
      if (saisieActive) {
        champ.focus();
        champ.setSelectionRange(brouillon.length, brouillon.length);
      }
    }
    const cpt = compteNotes(notesDuContexte(c).length);
    const el = s.querySelector('.cpt');
    if (el.textContent !== cpt) el.textContent = cpt;
  }

  if (panneau === 'taches') {
    const p = partie(root, 'panneau', 'panneau#taches', '<input type="text" class="champ" data-a="recherche" placeholder="Chercher une tâche…" autocomplete="off" aria-label="Chercher une tâche"><div class="lignes"></div>');
    const champ = /** @type {HTMLInputElement} */ (p.querySelector('.champ'));
    const liste = p.querySelector('.lignes');
    if (p.dataset.neuf) {
      champ.value = recherche;
      champ.focus();
      montrees = PAS_CHOIX;
    }
    filtrer(liste);
  } else {
    partie(root, 'panneau', panneau ? `panneau#${panneau}` : null, htmlPanneau(c));
  }

  const nom = STYLES[cleStyle(o.style)].nom;
  partie(root, 'outils', 'outils', `<button type="button" data-a="style" title="Changer de style · ${esc(nom)}">◈</button>` +
    '<button type="button" data-a="retour" title="Revenir à la fenêtre KAVELO">⤢</button><span class="ecart"></span>' +
    '<button type="button" data-a="masquer" title="Fermer le HUD">✕</button>');
  ajusterTaille();
}

/** Fits the floating window's height to the HUD; only when it changed, failures ignored. */
export function ajusterTaille() {
  if (!win || !host) return;
  try {
    const r = /** @type {HTMLElement | null} */ (host.firstElementChild);
    const mesure = r ? r.getBoundingClientRect().height : 0;
    const haut = Math.ceil(mesure || 52) + 24;
    // A platform may refuse a resize outside a gesture: try again until it has taken.
    if (haut === hauteurPosee && win.outerHeight === haut) return;
    hauteurPosee = haut;
    win.resizeTo(win.outerWidth || 340, haut);
  } catch { /* the platform may refuse a resize without a gesture */ }
}

/** The per-second refresh: while a field has the focus only the chrono moves. */
function rafraichir() {
  if (!host || !doc) return;
  const actif = doc.activeElement;
  if (saisieActive || (actif && host.contains(actif) && actif.matches('input'))) {
    poserChrono(host.firstElementChild, cible());
    return;
  }
  dessiner();
}

/* ---------- gestures ---------- */

/** @param {Panneau} p */
function basculerPanneau(p) {
  panneau = panneau === p ? '' : p;
  if (p !== 'taches') recherche = panneau === 'taches' ? recherche : '';
  dessiner();
}

/** Brings the application window forward; a refusal changes nothing. */
function retour() {
  try { window.focus(); } catch { /* nothing to do */ }
}

/** @param {string} a */
async function agir(a) {
  const o = h();
  const c = cible();
  switch (a) {
    case 'replier': o.collapsed = !o.collapsed; panneau = ''; store.changed(); break;
    case 'choisir': basculerPanneau('taches'); break;
    case 'capture': basculerPanneau('capture'); armerFermeture(); break;
    case 'menu-chrono': basculerPanneau('menu-chrono'); break;
    case 'pause': basculerPause(); break;
    case 'terminer': terminer(); break;
    case 'abandonner': abandonner(); break;
    case 'fait':
    case 'detacher':
      if (c?.type !== 'bloc') break;
      o.ignoreBloc = c.bloc.id;
      panneau = '';
      // An occurrence of a repeating block is stored done for its day alone.
      if (a === 'fait') store.marquerFait(c.bloc, true);
      else store.changed();
      break;
    case 'autoCreneau': case 'decompte': case 'son': case 'compact':
      o[/** @type {'autoCreneau' | 'decompte' | 'son' | 'compact'} */ (a)] = !o[/** @type {'autoCreneau' | 'decompte' | 'son' | 'compact'} */ (a)];
      store.changed();
      break;
    case 'notifier':
      o.notifier = !o.notifier;
      if (o.notifier) await demanderPermission();
      store.changed();
      break;
    case 'opacite': o.opacity = opaciteSuivante(o.opacity); store.changed(); break;
    case 'masquer': fermerHUD(); break;
    case 'style':
      o.style = styleSuivant(o.style);
      store.changed();
      toast(`HUD · ${STYLES[o.style].nom}`);
      break;
    case 'retour': retour(); break;
    default: break;
  }
}

/** @param {HTMLElement} el the container; its listeners outlive every redraw */
function brancher(el) {
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    const cibleClic = /** @type {HTMLElement} */ (e.target);
    const rangee = /** @type {HTMLElement | null} */ (cibleClic.closest('[data-t]'));
    if (rangee) {
      recherche = '';
      demarrer(rangee.dataset.t);
      return;
    }
    const a = /** @type {HTMLElement | null} */ (cibleClic.closest('[data-a]'))?.dataset.a;
    if (a === 'plusTaches') plusDeTaches(cibleClic.closest('.lignes'));
    else if (a === 'deplier') {
      // The folded mark says "Déplier": a plain click does what it says.
      h().collapsed = false;
      store.changed();
    } else if (a && a !== 'note' && a !== 'recherche') agir(a);
  });
  el.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (h().collapsed) {
      h().collapsed = false;
      panneau = 'menu';
      store.changed();
      return;
    }
    basculerPanneau('menu');
  });
  el.addEventListener('dblclick', (e) => {
    e.stopPropagation();
    retour();
  });
  el.addEventListener('keydown', (e) => {
    const champ = /** @type {HTMLInputElement} */ (e.target);
    if (!(champ instanceof champ.ownerDocument.defaultView.HTMLInputElement)) return;
    e.stopPropagation();
    if (champ.dataset.a !== 'note') return;
    if (e.key === 'Enter') {
      e.preventDefault();
      const texte = champ.value;
      champ.value = '';
      brouillon = '';
      noter(texte);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      champ.value = '';
      brouillon = '';
      champ.blur();
    }
  });
  el.addEventListener('input', (e) => {
    const champ = /** @type {HTMLInputElement} */ (e.target);
    if (champ.dataset.a === 'note') brouillon = champ.value;
    else if (champ.dataset.a === 'recherche') {
      recherche = champ.value;
      montrees = PAS_CHOIX;
      const liste = champ.parentElement?.querySelector('.lignes');
      if (liste) filtrer(liste);
    }
  });
  // Scroll does not bubble: caught on the way down, for the picker's panel.
  el.addEventListener('scroll', (e) => {
    const p = /** @type {HTMLElement} */ (e.target);
    if (p.classList?.contains('panneau') && p.scrollTop + p.clientHeight >= p.scrollHeight - 120) plusDeTaches(p.querySelector('.lignes'));
  }, true);
  el.addEventListener('focusin', (e) => {
    if (/** @type {HTMLElement} */ (e.target).dataset?.a === 'note') saisieActive = true;
  });
  el.addEventListener('focusout', (e) => {
    if (/** @type {HTMLElement} */ (e.target).dataset?.a === 'note') saisieActive = false;
  });
}

/** (Re)arms the idle close of the notes panel: an empty note line closes it after 20 s. */
export function armerFermeture() {
  if (fermeturePanneau) clearTimeout(fermeturePanneau);
  fermeturePanneau = setTimeout(() => {
    fermeturePanneau = null;
    const champ = /** @type {HTMLInputElement | null} */ (host?.querySelector('[data-a="note"]'));
    if (panneau === 'capture' && champ && !champ.value.trim()) {
      panneau = '';
      dessiner();
    }
  }, 20000);
}

/* ---------- window ---------- */

export const hudOuvert = () => host !== null;
export const raisonRepli = () => derniereErreur;

/** Releases the window, the container and the timers. */
export function nettoyer() {
  if (tick) clearInterval(tick);
  if (fermeturePanneau) clearTimeout(fermeturePanneau);
  tick = null;
  fermeturePanneau = null;
  if (!win && doc) {
    doc.getElementById('hudLocalCSS')?.remove();
    host?.remove();
  }
  win = null;
  host = null;
  doc = null;
  panneau = '';
  saisieActive = false;
  hauteurPosee = 0;
}

/** @returns {Promise<Window | null>} the floating window, or null with the reason kept */
async function fenetreFlottante() {
  const dpip = /** @type {any} */ (globalThis).documentPictureInPicture;
  if (!dpip || typeof dpip.requestWindow !== 'function') {
    derniereErreur = 'API Document Picture-in-Picture absente';
    return null;
  }
  try {
    return await dpip.requestWindow({ width: 340, height: 76 });
  } catch (e) {
    derniereErreur = `${e?.name || 'Error'} · ${e?.message || String(e)}`;
    console.warn('HUD flottant refusé :', derniereErreur);
    return null;
  }
}

/** Shows the HUD; from a person's gesture only (the floating window needs one). */
export function ouvrirHUD() {
  if (host) return Promise.resolve();
  if (ouverture) return ouverture;
  ouverture = (async () => {
    const o = h();
    o.enabled = true;
    // Both requests leave in the same turn as the click: waiting for the person to
    // answer the permission prompt first would let the gesture expire before the
    // floating window is asked for, and the HUD would fall back into the page.
    const permission = o.notifier ? demanderPermission() : null;
    const w = await fenetreFlottante();
    await permission;
    if (w) {
      win = w;
      doc = w.document;
      const meta = doc.createElement('meta');
      meta.setAttribute('charset', 'utf-8');
      const titre = doc.createElement('title');
      titre.textContent = 'KAVELO';
      const feuille = doc.createElement('style');
      feuille.textContent = CSS;
      doc.head.append(meta, titre, feuille);
      host = doc.createElement('div');
      doc.body.append(host);
      w.addEventListener('pagehide', () => {
        if (win !== w) return;
        nettoyer();
        store.changed();
      });
    } else {
      doc = document;
      host = doc.createElement('div');
      host.id = 'hudLocal';
      const feuille = doc.createElement('style');
      feuille.id = 'hudLocalCSS';
      feuille.textContent = `#hudLocal { position: fixed; right: 16px; bottom: 16px; width: 340px; z-index: 200; }\n${cssDansLaPage('#hudLocal')}`;
      doc.head.append(feuille);
      doc.body.append(host);
      toast(`HUD affiché dans l'app · ${derniereErreur || 'fenêtre flottante indisponible'}`);
    }
    brancher(host);
    dessiner();
    if (tick) clearInterval(tick);
    tick = setInterval(rafraichir, 1000);
    try { store.save(); } catch { /* told by the store */ }
    // Nothing was changed that needs a write, but the shell's button shows the HUD open.
    store.redessiner();
  })();
  return ouverture.finally(() => { ouverture = null; });
}

/** Closes the HUD because the person asked to. */
export function fermerHUD() {
  h().enabled = false;
  const w = win;
  nettoyer();
  if (w) {
    try { w.close(); } catch { /* already gone */ }
  }
  store.changed();
}

/** @param {string} taskId opens the HUD when needed, then engages the task */
export async function engager(taskId) {
  await ouvrirHUD();
  demarrer(taskId);
}

/** What the HUD shows follows the record's changes and the redraws alike (a block dragged). */
const suivre = () => {
  if (host) dessiner();
};
store.bus.addEventListener('change', suivre);
store.bus.addEventListener('redessin', suivre);

// An open HUD follows each pass of the slot watch too (a detached block let go, say).
aChaquePasse(() => {
  if (host) rafraichir();
});
