// Focus view: goals by horizon, tasks by project with the time really spent on them.
// A late task never moves by itself: it waits at the top until it is replanned or
// killed. A goal is never turned into a score: its ticked steps say where it stands.

import * as store from './store.js';
import { $, esc, uid, dur, rgba, todayKey, parseKey, shortDate, nowMin, toast, pad, couleurSure, guetteurDeSuites } from './util.js';
import { openTask, openGoal, openRetard } from './dialogs.js';
import { engager, basculerPause, terminer } from './hud.js';

/** @typedef {import('./store.js').Task} Task */
/** @typedef {import('./store.js').Goal} Goal */

export const HORIZONS = Object.freeze([
  { cle: 'quotidien', titre: "Aujourd'hui", aide: 'vu aussi dans la colonne du Jour et sur la Semaine' },
  { cle: 'court', titre: 'Court terme', aide: 'cette semaine, ce mois' },
  { cle: 'moyen', titre: 'Moyen terme', aide: 'ce trimestre' },
  { cle: 'long', titre: 'Long terme', aide: "l'année, au-delà" },
]);

/** Colours of the projects created here, taken in turn. */
export const PALETTE = Object.freeze(['#6ea8fe', '#22c55e', '#f59e0b', '#ec4899', '#8b5cf6', '#14b8a6', '#f97316']);

const GRIS = '#64748b';

/** The project the view is filtered on; "" for all. Lives as long as the page. */
let filter = '';
export const filtre = () => filter;
/** @param {string} id */
export function filtrer(id) {
  filter = id || '';
}

/* ---------- pure parts ---------- */

/** @param {string} due a day key, or "" → the wording relative to today */
export function fmtDue(due) {
  if (!due) return '';
  const jour = parseKey(due);
  // Rounding absorbs the hour a daylight-saving change adds or removes.
  const n = Math.round((jour.getTime() - parseKey(todayKey()).getTime()) / 86400000);
  if (n === 0) return "aujourd'hui";
  if (n === 1) return 'demain';
  if (n === -1) return 'hier';
  if (n < -1) return `en retard de ${-n} j`;
  if (n <= 14) return `dans ${n} j`;
  return shortDate(jour);
}

/** @param {string} due */
export const isLate = (due) => !!due && due < todayKey();

/** @param {string} a @param {string} b day keys compared as text */
const compare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/** @param {string} k a due date, "9999" when there is none, so undated ones come last */
const cleDue = (k) => k || '9999';

/**
 * Goals of one horizon: not done first, then by due date; stored order between equals.
 * @param {string} f the filter @param {string} horizon @returns {Goal[]}
 */
export function goalsOf(f, horizon) {
  return store.db.goals
    .filter((g) => g.horizon === horizon && (!f || g.projectId === f))
    .map((g, i) => ({ g, i }))
    .sort((a, b) => (Number(a.g.done) - Number(b.g.done)) || compare(cleDue(a.g.due), cleDue(b.g.due)) || a.i - b.i)
    .map((x) => x.g);
}

/** @param {string} f @returns {Task[]} overdue tasks under the filter, in stored order */
export const retardsOf = (f) => store.enRetard().filter((t) => !f || t.projectId === f);

/**
 * The three lists of the task card. Overdue tasks are left out: they wait in their own card.
 * @param {string} f @returns {{ enCours: Task[], aFaire: Task[], terminees: Task[] }}
 */
export function taskGroups(f) {
  const retard = new Set(store.enRetard().map((t) => t.id));
  const candidats = store.db.tasks.filter((t) => t.status !== 'killed' && (!f || t.projectId === f));
  const ilYa7j = new Date(Date.now() - 7 * 86400000).toISOString();
  return {
    enCours: candidats.filter((t) => t.status === 'doing' && !retard.has(t.id)),
    aFaire: candidats.filter((t) => t.status === 'todo' && !retard.has(t.id))
      .map((t, i) => ({ t, i }))
      .sort((a, b) => compare(cleDue(a.t.due), cleDue(b.t.due)) || a.i - b.i)
      .map((x) => x.t),
    terminees: candidats.filter((t) => t.status === 'done' && (!t.doneAt || t.doneAt >= ilYa7j)),
  };
}

/** @param {Task} t "todo" → "doing" → "done" → "todo"; leaves the HUD's engagement alone */
export function cycleStatut(t) {
  store.changerStatut(t, t.status === 'todo' ? 'doing' : t.status === 'doing' ? 'done' : 'todo');
  store.changed();
}

/**
 * Puts a one-hour block for the task on today's grid, at the current minute brought to
 * the grid step and kept inside the day's range.
 * @param {Task} t @returns {import('./store.js').Block}
 */
export function placerBloc(t) {
  const s = store.debutBlocUneHeure(nowMin(), store.S());
  /** @type {import('./store.js').Block} */
  const b = { id: uid(), date: todayKey(), start: s, end: s + 60, catId: store.db.cats[0]?.id || '', title: t.title, taskId: t.id, projectId: t.projectId, done: false };
  store.db.blocks.push(b);
  if (t.status === 'todo') t.status = 'doing';
  store.changed();
  toast(`Bloc posé à ${pad(Math.floor(s / 60))}h`);
  return b;
}

/** @param {string | null} nom @returns {import('./store.js').Project | null} */
export function creerProjet(nom) {
  const n = String(nom ?? '').trim();
  if (!n) return null;
  const p = { id: uid(), name: n, color: PALETTE[store.db.projects.length % PALETTE.length] };
  store.db.projects.push(p);
  store.changed();
  return p;
}

/**
 * Minutes of the blocks booked for each task, in one pass over the grid: asking the
 * store task by task would walk every block once per task.
 * @returns {Map<string, number>}
 */
export function minutesParTache() {
  const m = new Map();
  for (const b of store.db.blocks) if (b.taskId) m.set(b.taskId, (m.get(b.taskId) || 0) + b.end - b.start);
  return store.minutesSeriesParTache(m);
}

/** @type {Map<string, number> | null} set for the length of one render */
let blocsParTache = null;

/** @param {Task} t the segments' time when there is any, else the booked blocks' */
const reelDe = (t) => (blocsParTache ? store.segmentsMinutes(t) || blocsParTache.get(t.id) || 0 : store.tempsReel(t));

/** @param {Task} t the time part of a task's meta line, or "" */
export function tempsTexte(t) {
  const reel = reelDe(t);
  const estime = t.estimate ? dur(t.estimate * 60) : '';
  if (reel > 0) return `${dur(reel)} passées${estime ? ` / ${estime}` : ''}`;
  return estime ? `estimé ${estime}` : '';
}

/* ---------- drawing ---------- */

/** Rows drawn at once in each list: five years of tasks and goals weigh hundreds of
 * kilobytes of markup, so the rest follow as the person scrolls down to them. */
export const PAS = 20;

/** @typedef {{ items: any[], rendu: (x: any) => string }} Liste */
/** @type {Map<string, Liste>} every long list of the last render, by a name stable across renders */
const listes = new Map();

/** @param {string} cle @param {number} de @param {number} reste */
const suite = (cle, de, reste) =>
  `<button type="button" class="fo-suite" data-suite="${esc(cle)}" data-de="${de}">Afficher la suite (${reste})</button>`;

/**
 * The first rows of a list and, when there are more, the button that draws the next ones.
 * @template T @param {string} cle @param {T[]} items @param {(x: T) => string} rendu @param {number} [de]
 */
function parPas(cle, items, rendu, de = 0) {
  listes.set(cle, { items, rendu });
  const fin = Math.min(items.length, de + PAS);
  let html = '';
  for (let i = de; i < fin; i++) html += rendu(items[i]);
  return fin < items.length ? html + suite(cle, fin, items.length - fin) : html;
}

/** @param {HTMLElement} btn a "suite" button, replaced by the next rows */
function deplier(btn) {
  const l = listes.get(btn.dataset.suite || '');
  if (!l || !btn.isConnected) return;
  blocsParTache = minutesParTache();
  try {
    btn.outerHTML = parPas(btn.dataset.suite || '', l.items, l.rendu, Number(btn.dataset.de) || 0);
  } finally {
    blocsParTache = null;
  }
  suites.guetter();
}

/** Draws the next rows a little before the person scrolls to them. */
const suites = guetteurDeSuites('#view-focus', '.fo-suite', deplier);

/** @param {Element} el @param {string} html assigned only when it changed, so what was unfolded stays */
function poser(el, html) {
  if (/** @type {any} */ (el).__html === html) return;
  el.innerHTML = html;
  /** @type {any} */ (el).__html = html;
}

/** @param {string} id @returns {string} the project's dot and name, or "" */
function projetHtml(id) {
  const p = store.project(id);
  return p ? `<span class="fo-pj"><i class="dot" style="--c:${couleurSure(p.color, GRIS)}"></i>${esc(p.name)}</span>` : '';
}

function barreProjets() {
  const chips = [{ id: '', name: 'Tous', color: GRIS }, ...store.db.projects].map((p) => {
    const c = couleurSure(p.color, GRIS);
    const on = p.id === filter;
    return `<button type="button" class="chip${on ? ' on' : ''}" data-pj="${esc(p.id)}"${on ? ` style="--c:${c};--cbg:${rgba(c, 0.17)}"` : ''}><i class="dot sq" style="--c:${c}"></i>${esc(p.name)}</button>`;
  });
  return `${chips.join('')}<button type="button" class="chip" data-a="projet" title="Nouveau projet">+</button>`;
}

function carteRetards() {
  const l = retardsOf(filter);
  if (!l.length) return '';
  const rows = parPas('retards', l, (t) => {
    const meta = [projetHtml(t.projectId), `<span class="late">${esc(fmtDue(t.due))}</span>`];
    if (t.reports > 0) meta.push(`reportée ${t.reports} fois`);
    if (t.pourquoiGarde) meta.push(`<span title="${esc(t.pourquoiGarde)}">motif noté</span>`);
    return `<div class="fo-task" data-t="${esc(t.id)}"><span class="fo-st late">!</span><div class="fo-main"><div class="fo-ti">${esc(t.title)}</div>` +
      `<div class="fo-meta">${meta.filter(Boolean).join('')}</div></div><button type="button" class="btn sm" data-a="trancher">Trancher</button></div>`;
  });
  return `<div class="card retard"><h2>Échéance passée <small>· rien ne se reporte tout seul</small></h2>` +
    `<p class="hint">Pour chacune : un nouveau créneau, ou tu la tues.</p>${rows}</div>`;
}

/** @param {Goal} g */
function objectif(g) {
  const p = store.project(g.projectId);
  const bord = p ? couleurSure(p.color, 'var(--accent)') : 'var(--accent)';
  const date = g.due ? `<span class="${isLate(g.due) && !g.done ? 'late' : ''}">${esc(fmtDue(g.due))}</span>` : '';
  const etapes = (g.steps || []).map((s, i) => `<label class="fo-step${s.done ? ' done' : ''}"><input type="checkbox" data-s="${i}"${s.done ? ' checked' : ''}> <span>${esc(s.t)}</span></label>`).join('');
  return `<div class="fo-goal${g.done ? ' done' : ''}" data-g="${esc(g.id)}" style="border-left-color:${bord}">` +
    // The box in a label of its own: a finger finds the room around it.
    `<div class="fo-gh"><label class="fo-fin" title="Condition de fin atteinte"><input type="checkbox" data-a="fin" aria-label="Condition de fin atteinte : ${esc(g.title)}"${g.done ? ' checked' : ''}></label>` +
    `<span class="fo-ti">${esc(g.title)}</span><button type="button" class="fo-act" data-a="objectif" title="Modifier">⋯</button></div>` +
    `<div class="fo-meta">${p ? `<span>${esc(p.name)}</span>` : ''}${date}</div>${etapes}</div>`;
}

function colonnes() {
  return HORIZONS.map((hz) => {
    const l = goalsOf(filter, hz.cle);
    return `<div class="card fo-col" data-h="${hz.cle}"><h2>${esc(hz.titre)} <small>${esc(hz.aide)}</small>` +
      `<button type="button" class="add" data-a="nouvelObjectif">+ Objectif</button></h2>` +
      (l.length ? parPas(`h-${hz.cle}`, l, objectif) : '<div class="empty">Rien pour cet horizon.</div>') + '</div>';
  }).join('');
}

/** @param {Task} t */
function tache(t) {
  const fini = t.status === 'done';
  const carre = fini ? '✓' : t.status === 'doing' ? '•' : '';
  const meta = [projetHtml(t.projectId)];
  if (t.due) meta.push(`<span class="${isLate(t.due) && !fini ? 'late' : ''}">${esc(fmtDue(t.due))}</span>`);
  if (t.rrule) meta.push(`<span class="fo-rep" title="Se répète">↻ ${esc(store.decrireRegle(t.rrule, t.rdebut || t.due))}</span>`);
  if (store.db.hud.taskId === t.id) meta.push('<span class="fo-eng">engagée</span>');
  const temps = tempsTexte(t);
  if (temps) meta.push(`<span class="${reelDe(t) > 0 && t.estimate ? 'fo-eng' : ''}">${esc(temps)}</span>`);
  return `<div class="fo-task${fini ? ' done' : ''}" data-t="${esc(t.id)}">` +
    `<button type="button" class="fo-st ${esc(t.status)}" data-a="statut" title="À faire → en cours → terminée">${carre}</button>` +
    `<div class="fo-main"><div class="fo-ti">${esc(t.title)}</div><div class="fo-meta">${meta.filter(Boolean).join('')}</div></div>` +
    arret(t) +
    '<span class="fo-acts"><button type="button" class="fo-act" data-a="engager" title="Engager cette tâche dans le HUD">◉</button>' +
    '<button type="button" class="fo-act" data-a="bloc" title="Poser un bloc d\'une heure maintenant">⏱</button>' +
    '<button type="button" class="fo-act" data-a="modifier" title="Modifier">⋯</button></span></div>';
}

/**
 * The engaged task's own way to stop, in sight: the HUD's pause (or resume) and
 * finish, which its countdown alone offered, unannounced.
 * @param {Task} t
 */
function arret(t) {
  if (store.db.hud.taskId !== t.id || t.status === 'done' || t.status === 'killed') return '';
  const pause = store.enMarche(t) ? 'Pause' : 'Reprendre';
  return `<span class="fo-arret"><button type="button" class="btn sm" data-a="pause">${pause}</button>`
    + '<button type="button" class="btn sm" data-a="terminer">Terminer</button></span>';
}

function carteTaches() {
  const g = taskGroups(filter);
  const nom = filter ? ` <small>· ${esc(store.project(filter)?.name || '')}</small>` : '';
  /** @type {[string, string, Task[]][]} */
  const listesT = [['enCours', 'En cours', g.enCours], ['aFaire', 'À faire', g.aFaire], ['terminees', 'Terminées · 7 derniers jours', g.terminees]];
  const groupes = listesT
    .filter(([, , l]) => l.length)
    .map(([cle, lib, l]) => `<div class="hint fo-grp">${lib} (${l.length})</div>${parPas(cle, l, tache)}`).join('');
  const vide = `<div class="empty">Aucune tâche${filter ? ' sur ce projet' : ''}. Ajoute la première.</div>`;
  return `<div class="card"><h2>Tâches${nom}<button type="button" class="btn sm" data-a="nouvelleTache">+ Tâche</button></h2>${groupes || vide}</div>`;
}

/** Redraws the whole view from the record. */
export function renderFocus() {
  const bar = $('#pjBar');
  if (!bar) return;
  wireFocus();
  blocsParTache = minutesParTache();
  try {
    poser(bar, barreProjets());
    poser($('#retards'), carteRetards());
    poser($('#goals'), colonnes());
    poser($('#tasks'), carteTaches());
  } finally {
    blocsParTache = null;
  }
  suites.guetter();
}

/* ---------- gestures ---------- */

/** @param {string} id */
const tacheParId = (id) => store.db.tasks.find((t) => t.id === id) || null;
/** @param {string} id */
const objectifParId = (id) => store.db.goals.find((g) => g.id === id) || null;

/** @param {MouseEvent} e */
function clic(e) {
  const el = /** @type {HTMLElement} */ (e.target);
  const plus = /** @type {HTMLElement | null} */ (el.closest('[data-suite]'));
  if (plus) {
    deplier(plus);
    return;
  }
  const chip = /** @type {HTMLElement | null} */ (el.closest('[data-pj]'));
  if (chip) {
    filter = chip.dataset.pj || '';
    // A filter is not data: redraw without writing.
    store.redessiner();
    return;
  }
  const a = /** @type {HTMLElement | null} */ (el.closest('[data-a]'))?.dataset.a;
  if (!a) return;
  const tid = /** @type {HTMLElement | null} */ (el.closest('[data-t]'))?.dataset.t;
  const t = tid ? tacheParId(tid) : null;
  const gid = /** @type {HTMLElement | null} */ (el.closest('[data-g]'))?.dataset.g;
  const projet = filter ? { projectId: filter } : {};
  switch (a) {
    case 'projet': creerProjet(prompt('Nom du projet ?')); break;
    case 'trancher': if (t) openRetard(t); break;
    case 'statut': if (t) cycleStatut(t); break;
    case 'engager': if (t) engager(t.id); break;
    // The HUD's own gestures, on the task it holds.
    case 'pause': if (t && store.db.hud.taskId === t.id) basculerPause(); break;
    case 'terminer': if (t && store.db.hud.taskId === t.id) terminer(); break;
    case 'bloc': if (t) placerBloc(t); break;
    case 'modifier': if (t) openTask(t); break;
    case 'nouvelleTache': openTask(null, projet); break;
    case 'nouvelObjectif': {
      const horizon = /** @type {Goal['horizon']} */ (/** @type {HTMLElement} */ (el.closest('[data-h]')).dataset.h);
      openGoal(null, { horizon, ...projet });
      break;
    }
    case 'objectif': { const g = objectifParId(gid); if (g) openGoal(g); break; }
    default: break;
  }
}

/** @param {Event} e */
function coche(e) {
  const el = /** @type {HTMLInputElement} */ (e.target);
  const g = objectifParId(/** @type {HTMLElement | null} */ (el.closest('[data-g]'))?.dataset.g);
  if (!g) return;
  if (el.dataset.a === 'fin') g.done = el.checked;
  else if (el.dataset.s !== undefined) {
    const s = g.steps?.[Number(el.dataset.s)];
    if (!s) return;
    s.done = el.checked;
  } else return;
  store.changed();
}

let branche = false;
/** Listeners on the view's section, once: they outlive every render. */
export function wireFocus() {
  const v = $('#view-focus');
  if (!v || branche) return;
  branche = true;
  v.addEventListener('click', clic);
  v.addEventListener('change', coche);
}
