// Decision journal: what was decided, what was believed true at the time and the inner
// state it was decided in, so that the review judges the reasoning, not the outcome.
// This view only reads; the dialogs create, edit and review.

import { $, esc, parseKey, todayKey, guetteurDeSuites, couleurSure } from './util.js';
import * as store from './store.js';
import { openDecision, openReview } from './dialogs.js';

/** @typedef {import('./store.js').Decision} Decision */

export const VERDICTS = /** @type {Record<string, string>} */ ({
  justes: 'Hypothèses justes',
  partiel: 'Hypothèses partiellement justes',
  fausses: 'Hypothèses fausses',
});

const MOIS = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre'];

/**
 * "3 mars 2025"; a timestamp is read in local time, a day key as its local midnight.
 * @param {string | undefined} v
 */
export function dateFr(v) {
  if (!v) return '';
  const d = /^\d{4}-\d{2}-\d{2}$/.test(v) ? parseKey(v) : new Date(v);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getDate()} ${MOIS[d.getMonth()]} ${d.getFullYear()}`;
}

/**
 * Not yet reviewed, with a review date that is today or past.
 * @param {Decision} d @param {string} [auj] today's day key
 */
export const aRelire = (d, auj = todayKey()) => !d.reviewedAt && !!d.reviewDate && d.reviewDate <= auj;

/**
 * Newest first by the moment taken; equal moments keep their stored order.
 * @param {Decision[]} list
 */
export const parDate = (list) => list.map((d, i) => ({ d, i }))
  .sort((a, b) => (a.d.takenAt < b.d.takenAt ? 1 : a.d.takenAt > b.d.takenAt ? -1 : a.i - b.i))
  .map((x) => x.d);

/** @param {Decision} d "énergie 3/5 · clarté 4/5", only the values that are set */
export function etatInterieur(d) {
  const ok = (/** @type {unknown} */ v) => typeof v === 'number' && v >= 1 && v <= 5;
  return [['énergie', d.energie], ['clarté', d.clarte], ['pression', d.pression]]
    .filter(([, v]) => ok(v)).map(([n, v]) => `${n} ${v}/5`).join(' · ');
}

/**
 * @param {Decision} d @param {string} auj today's day key
 * @param {(id: string) => import('./store.js').Project | null} projet
 */
export function carte(d, auj, projet) {
  const p = projet(d.projectId);
  const due = aRelire(d, auj);
  const bord = p ? couleurSure(p.color, 'var(--accent)') : 'var(--accent)';
  const faits = [esc(dateFr(d.takenAt))];
  if (p) faits.push(esc(p.name));
  const etat = etatInterieur(d);
  if (etat) faits.push(etat);
  // Only web addresses become links: a stored "javascript:" address would run on a click.
  if (d.miroUrl && /^https?:\/\//i.test(d.miroUrl.trim())) faits.push(`<a href="${esc(d.miroUrl)}" target="_blank" rel="noopener noreferrer">frame Miro ↗</a>`);
  let h = `<article class="dec${due ? ' arelire' : ''}" data-id="${esc(d.id)}" style="--dc:${bord}">` +
    `<div class="dec-tete"><div class="dec-txt">${esc(d.decision)}</div><button type="button" class="icon dec-menu" title="Modifier" aria-label="Modifier la décision">⋯</button></div>` +
    `<div class="dec-faits">${faits.join(' · ')}</div>`;
  if (d.assumptions) h += `<div class="dec-bloc"><div class="dec-lbl">Ce que je croyais vrai</div><div class="dec-t">${esc(d.assumptions)}</div></div>`;
  if (d.falsification) h += `<div class="dec-bloc"><div class="dec-lbl">Ce qui me donnerait tort</div><div class="dec-t">${esc(d.falsification)}</div></div>`;
  if (d.reviewedAt) {
    const v = d.verdict && VERDICTS[d.verdict] ? d.verdict : null;
    h += `<div class="dec-bloc verdict v-${v || 'partiel'}"><div class="dec-lbl">Relu le ${esc(dateFr(d.reviewedAt))} · ${v ? VERDICTS[v] : 'sans verdict'}</div>` +
      `${d.bilan ? `<div class="dec-t">${esc(d.bilan)}</div>` : ''}</div>`;
  } else if (due) {
    h += `<div class="dec-due"><span>Prévu pour relecture depuis le ${esc(dateFr(d.reviewDate))}. On juge le raisonnement, pas le résultat.</span>` +
      '<button type="button" class="btn pri dec-relire">Relire</button></div>';
  } else if (d.reviewDate) {
    h += `<div class="dec-prevue">relecture prévue le ${esc(dateFr(d.reviewDate))}</div>`;
  }
  return `${h}</article>`;
}

const VIDE = '<div class="card"><h2>Registre</h2><p class="dec-vide">Rien encore. Une entrée par semaine suffit largement.<br>' +
  'Si tu en as dix, c\'est que tu appelles « décision » des choses qui n\'en sont pas.<br><br>' +
  '« Envoyé 3 mails » ne vaut rien. « Passé au devis seul, parce que je croyais que personne ne commande sans voir une maquette » vaut cent fois plus.</p></div>';

/** Cards drawn at once in each list: years of decisions follow as the person scrolls down to them. */
export const PAS = 20;

/** @typedef {'dues' | 'registre'} Liste */

/**
 * The decisions of one list, newest first: those due for review, or the register's others.
 * @param {Decision[]} list @param {Liste} quelle @param {string} auj
 */
export const laListe = (list, quelle, auj) => parDate(list).filter((d) => aRelire(d, auj) === (quelle === 'dues'));

/**
 * A list's cards from `de` on, `PAS` of them, then the button that draws the next ones.
 * @param {Decision[]} items @param {Liste} quelle @param {number} de @param {string} auj
 * @param {(id: string) => import('./store.js').Project | null} projet
 */
export function pasDeListe(items, quelle, de, auj, projet) {
  const fin = Math.min(items.length, de + PAS);
  let h = '';
  for (let i = de; i < fin; i++) h += carte(items[i], auj, projet);
  if (fin < items.length) h += `<button type="button" class="fo-suite dec-suite" data-liste="${quelle}" data-de="${fin}">Afficher la suite (${items.length - fin})</button>`;
  return h;
}

/**
 * The whole list: the decisions due for review first, then the register.
 * @param {Decision[]} list @param {string} auj
 * @param {(id: string) => import('./store.js').Project | null} projet
 */
export function listeHTML(list, auj, projet) {
  if (!list.length) return VIDE;
  const dues = laListe(list, 'dues', auj);
  const autres = laListe(list, 'registre', auj);
  let h = '';
  if (dues.length) h += `<div class="card"><h2>À relire maintenant <small>· ${dues.length}</small></h2>${pasDeListe(dues, 'dues', 0, auj, projet)}</div>`;
  h += `<div class="card"><h2>Registre <small>· ${list.length} décision(s)</small></h2>` +
    `${autres.length ? pasDeListe(autres, 'registre', 0, auj, projet) : '<div class="empty">Tout est en attente de relecture.</div>'}</div>`;
  return h;
}

/** Replaces a "suite" button by the next cards of its list, as it stands now. @param {HTMLElement} b */
function deplier(b) {
  if (!b.isConnected) return;
  const auj = todayKey();
  const quelle = b.dataset.liste === 'dues' ? 'dues' : 'registre';
  b.outerHTML = pasDeListe(laListe(store.db.decisions, quelle, auj), quelle, Number(b.dataset.de) || 0, auj, store.project);
  suites.guetter();
}

/** Draws the next cards a little before the person scrolls to them. */
const suites = guetteurDeSuites('#view-decisions', '.dec-suite', deplier);

export function renderDecisions() {
  suites.arreter();
  $('#decList').innerHTML = listeHTML(store.db.decisions, todayKey(), store.project);
  suites.guetter();
}

export function wireDecisions() {
  $('#decNew').addEventListener('click', () => openDecision(null));
  // The cards are redrawn at each change: one listener on the list serves them all.
  $('#decList').addEventListener('click', (/** @type {MouseEvent} */ e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    const suite = /** @type {HTMLElement | null} */ (t.closest('.dec-suite'));
    if (suite) return void deplier(suite);
    const b = t.closest('.dec-menu, .dec-relire');
    if (!b) return;
    const id = b.closest('.dec')?.getAttribute('data-id');
    const d = store.db.decisions.find((x) => x.id === id);
    if (!d) return;
    if (b.classList.contains('dec-relire')) openReview(d);
    else openDecision(d);
  });
}
