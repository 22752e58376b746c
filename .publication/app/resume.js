// The day summary: an end-of-day dialog that gathers what was planned and noted
// across the application (blocks, entries from the HUD, the grid, the quick capture,
// watched videos) into one thread, with what got in the way, the rest and the journal;
// and the same as plain text for pasting elsewhere. It tells, it never scores.

import * as store from './store.js';
import { dkey, parseKey, addDays, hhmm, dur, esc, toast, jourEtMois, couleurSure, genreEntree } from './util.js';
import { sanitiser, versTexte, hrefSur } from './editor.js';

/** @typedef {import('./store.js').Block} Block */
/** @typedef {import('./store.js').EventEntry} EventEntry */
/** @typedef {import('./store.js').Category} Category */
/** @typedef {import('./store.js').Task} Task */
/** @typedef {import('./store.js').Decision} Decision */

/**
 * @typedef {{ type: 'bloc', time: number, titre: string, couleur: string, detail: string, fait: boolean, id: string }} ItemBloc
 * @typedef {{ type: 'entree', time: number, kind: string, text: string, url?: string, dedans: boolean, id: string }} ItemEntree
 * @typedef {ItemBloc | ItemEntree} Item
 */

/** @param {EventEntry} e @param {boolean} dedans @returns {ItemEntree} */
const itemEntree = (e, dedans) => ({ type: 'entree', time: e.time, kind: e.kind, text: e.text, url: e.url, dedans, id: e.id });

/**
 * The thread of the day: blocks and entries interleaved by time. An entry attached to a
 * block is placed by its own time, not kept under its block; at equal times a block
 * comes before an entry, and otherwise the order of addition holds (the sort is stable).
 * @param {Block[]} blocs the day's blocks, by start
 * @param {EventEntry[]} entrees the day's entries, by time
 * @param {(blockId: string) => EventEntry[]} entreesDuBloc a block's entries, by time
 * @param {(catId: string) => Category} categorie
 * @returns {Item[]}
 */
export function fil(blocs, entrees, entreesDuBloc, categorie) {
  /** @type {Item[]} */
  const items = [];
  const ids = new Set(blocs.map((b) => b.id));
  for (const b of blocs) {
    const c = categorie(b.catId);
    items.push({
      type: 'bloc', time: b.start, titre: b.title || c.name, couleur: couleurSure(c.color),
      detail: `${hhmm(b.start)}–${hhmm(b.end)} · ${dur(b.end - b.start)}`, fait: !!b.done, id: b.id,
    });
    for (const e of entreesDuBloc(b.id)) items.push(itemEntree(e, true));
  }
  for (const e of entrees) if (!e.blockId || !ids.has(e.blockId)) items.push(itemEntree(e, false));
  const rang = (/** @type {Item} */ i) => (i.type === 'bloc' ? 0 : 1);
  return items.sort((a, b) => a.time - b.time || rang(a) - rang(b));
}

/**
 * A test of "this instant falls on that local day". The UTC date of such an instant is
 * the day itself or one of its neighbours: comparing that text first spares reading a
 * date for every one of years of tasks.
 * @param {string} cle
 */
function surLeJour(cle) {
  const d = parseKey(cle);
  const voisins = new Set([-1, 0, 1].map((n) => addDays(d, n)).map(dkey));
  return (/** @type {unknown} */ instant) => typeof instant === 'string' && voisins.has(instant.slice(0, 10)) && dkey(new Date(instant)) === cle;
}

/**
 * The five figures of the day.
 * @param {{ cle: string, blocs: Block[], entrees: EventEntry[], taches: Task[], decisions: Decision[], categorie: (id: string) => Category }} j
 * @returns {{ cap: string, val: string, sub: string }[]}
 */
export function chiffres({ cle, blocs, entrees, taches, decisions, categorie }) {
  const total = blocs.reduce((s, b) => s + b.end - b.start, 0);
  const combien = (/** @type {string} */ k) => entrees.filter((e) => e.kind === k).length;
  const leJour = surLeJour(cle);
  const finies = taches.filter((t) => t.status === 'done' && leJour(t.doneAt));
  const prises = decisions.filter((d) => leJour(d.takenAt));
  /** @type {Map<string, number>} in the order categories are met, so that the first one wins a tie */
  const parCat = new Map();
  for (const b of blocs) parCat.set(b.catId, (parCat.get(b.catId) || 0) + b.end - b.start);
  let dominante = null;
  for (const [id, m] of parCat) if (!dominante || m > dominante.m) dominante = { id, m };
  return [
    { cap: 'Temps posé', val: blocs.length ? dur(total) : '—', sub: `${blocs.length} bloc(s)` },
    { cap: 'Notes prises', val: String(entrees.length), sub: `${combien('fait')} faits · ${combien('manque')} manqués` },
    { cap: 'Tâches terminées', val: String(finies.length), sub: finies.length ? Array.from(String(finies[0].title ?? '')).slice(0, 26).join('') : '—' },
    { cap: 'Décisions', val: String(prises.length), sub: prises.length ? 'à relire dans 3 mois' : '—' },
    { cap: 'Dominante', val: dominante ? categorie(dominante.id).name : '—', sub: dominante ? dur(dominante.m) : '' },
  ];
}

/**
 * The plain-text summary, lines joined by a line feed.
 * @param {{ date: string, total: number, items: Item[], manques: EventEntry[], journal: string }} r
 *   `date` as in the title, `journal` already as plain text
 */
export function texteResume({ date, total, items, manques, journal }) {
  const l = [`KAVELO · ${date}`, ''];
  if (total > 0) l.push(`Temps posé : ${dur(total)}`);
  for (const i of items) {
    if (i.type === 'bloc') l.push('', `${hhmm(i.time)}  ${i.titre}${i.fait ? ' ✓' : ''}   (${i.detail})`);
    else l.push(`      ${hhmm(i.time)}  · ${i.text}`);
  }
  if (manques.length) l.push('', "Ce qui s'est mis en travers :", ...manques.map((e) => `  – ${e.text}`));
  if (journal) l.push('', journal);
  return l.join('\n');
}

/** Everything the summary shows for one day, read from the store. @param {Date} cur */
export function journee(cur) {
  const cle = dkey(cur);
  const blocs = store.blocksOf(cle);
  const entrees = store.eventsOf(cle);
  const parBloc = store.eventsOfBlocks(blocs.map((b) => b.id));
  return {
    cle,
    date: jourEtMois(cur),
    total: blocs.reduce((s, b) => s + b.end - b.start, 0),
    items: fil(blocs, entrees, (id) => parBloc.get(id) || [], store.cat),
    chiffres: chiffres({ cle, blocs, entrees, taches: store.db.tasks, decisions: store.db.decisions, categorie: store.cat }),
    manques: entrees.filter((e) => e.kind === 'manque'),
    videos: entrees.filter((e) => e.kind === 'video'),
    notes: entrees.filter((e) => e.kind === 'note'),
    journal: typeof store.db.journal[cle] === 'string' ? store.db.journal[cle] : '',
  };
}

/** @param {ReturnType<typeof journee>} j */
const texteDe = (j) => texteResume({ ...j, journal: versTexte(j.journal) });

/** The plain-text summary of a day. @param {Date} cur */
export const resumeTexte = (cur) => texteDe(journee(cur));

/* ---------- the dialog ---------- */

/**
 * One entry line: time, dot, text; the text is a link only when asked for and when the
 * address is a safe one (an address from the record could carry a script scheme).
 * @param {ItemEntree | EventEntry} e @param {{ lien?: boolean, classe?: string }} [o]
 */
function ligneEntree(e, { lien = true, classe = '' } = {}) {
  const href = lien && e.url ? hrefSur(e.url) : null;
  const texte = href ? `<a href="${esc(href)}" target="_blank" rel="noopener noreferrer">${esc(e.text)}</a>` : esc(e.text);
  const g = genreEntree(e.kind);
  return `<div class="rs-e${classe}" style="--c:${g.couleur}"><time>${hhmm(e.time)}</time><i class="dot" title="${esc(g.mot)}"></i><span>${texte}</span></div>`;
}

/** @param {ItemBloc} i */
const ligneBloc = (i) => `<div class="rs-b" style="--c:${i.couleur}"><time>${hhmm(i.time)}</time>` +
  `<span class="t">${esc(i.titre)}${i.fait ? ' <span class="ok" title="fait">✓</span>' : ''}</span><span class="d">${esc(i.detail)}</span></div>`;

/** @param {string} id @param {string} html */
function remplir(id, html) {
  const el = document.getElementById(id);
  if (el) el.innerHTML = html;
}

/** Fills the open summary's sections for the local date cur. @param {Date} cur */
export const renderResume = (cur) => dessiner(journee(cur));

/** @param {ReturnType<typeof journee>} j */
function dessiner(j) {
  remplir('rsKpis', j.chiffres.map((c) => `<div class="rs-kpi"><div class="cap">${esc(c.cap)}</div><div class="val">${esc(c.val)}</div><div class="sub">${esc(c.sub)}</div></div>`).join(''));
  remplir('rsFil', j.items.length
    ? j.items.map((i) => (i.type === 'bloc' ? ligneBloc(i) : ligneEntree(i, { classe: i.dedans ? ' dedans' : '' }))).join('')
    : '<div class="empty">Rien de posé ni de noté ce jour-là.</div>');
  remplir('rsTravers', j.manques.length
    ? j.manques.map((e) => ligneEntree(e, { lien: false })).join('')
    : "<div class=\"empty\">Rien noté comme manqué. Ça ne veut pas dire que rien n'a coincé : c'est le bouton « Manqué » de la capture rapide qui remplit cet encart.</div>");
  let reste = '';
  if (j.videos.length) reste += `<div class="hint">Vidéos regardées</div>${j.videos.map((e) => ligneEntree(e)).join('')}`;
  if (j.notes.length) reste += `<div class="hint">Notes libres</div>${j.notes.map((e) => ligneEntree(e, { lien: false })).join('')}`;
  remplir('rsAutres', reste || '<div class="empty">Rien d\'autre.</div>');
  const journal = sanitiser(j.journal);
  remplir('rsJournal', versTexte(journal)
    ? `<div class="report"><div class="ed-rendu">${journal}</div></div>`
    : '<div class="empty">Pas de journal ce jour-là.</div>');
}

/**
 * Opens the summary of the local date cur. Its content is computed once, now: the
 * dialog tells the day as it stood when opened.
 * @param {Date} cur
 */
export function ouvrirResume(cur) {
  document.getElementById('rsDialog')?.remove();
  const d = document.createElement('dialog');
  d.id = 'rsDialog';
  d.className = 'lg resume';
  d.setAttribute('aria-labelledby', 'rsTitre');
  const carte = (/** @type {string} */ titre, /** @type {string} */ id) => `<section class="card"><h2>${esc(titre)}</h2><div id="${id}"></div></section>`;
  d.innerHTML = `<div class="dlg-h" id="rsTitre">Résumé · ${esc(jourEtMois(cur))}</div>
<div class="dlg-b"><div id="rsKpis" class="rs-kpis"></div>${carte('Le fil de la journée', 'rsFil')}${carte("Qu'est-ce qui s'est mis en travers ?", 'rsTravers')}${carte('Le reste', 'rsAutres')}${carte('Journal', 'rsJournal')}</div>
<div class="dlg-f"><button type="button" id="rsCopier" class="btn sm">Copier en texte</button><span class="rs-etat" role="status"></span><span class="spacer"></span><button type="button" id="rsFermer" class="btn pri" autofocus>Fermer</button></div>`;
  document.body.append(d);
  const j = journee(cur);
  dessiner(j);
  const texte = texteDe(j);
  const etat = /** @type {HTMLElement} */ (d.querySelector('.rs-etat'));
  // The toast sits under the dialog's backdrop: the outcome is told on the dialog too.
  const dire = (/** @type {string} */ m) => {
    toast(m);
    etat.textContent = m;
  };
  d.querySelector('#rsCopier').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(texte);
      dire('Résumé copié');
    } catch {
      dire('Copie refusée');
    }
  });
  d.querySelector('#rsFermer').addEventListener('click', () => d.close());
  d.addEventListener('close', () => d.remove());
  d.showModal();
}
